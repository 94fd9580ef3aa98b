#pragma once

// Takes the system log's records for the lifetime of the object and gives them back to the test.

#include <mutex>
#include <string>
#include <vector>

#include "Bases/SysLog.h"
#include "Bases/Text.h"

namespace VornTest {

class LogCapture : public Vorn::SysLog::Sink {
public:
    struct Record {
        std::wstring module;
        int level;
        std::wstring text;
    };

    LogCapture() : former_(Vorn::SysLog::SetSink(this)) {}
    ~LogCapture() override { Vorn::SysLog::SetSink(former_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool IsEnabled(const std::wstring&, int) override { return true; }
    void Write(const std::wstring& module, int level, const Vorn::Location&,
               const std::wstring& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        records_.push_back({module, level, text});
    }

    std::vector<Record> Records() const {
        std::lock_guard<std::mutex> guard(lock_);
        return records_;
    }

    // Every record's text in UTF-8, one per line.
    std::string Texts() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::string texts;
        for (const Record& record : records_) texts += Vorn::tcs_to_mbs(record.text) + "\n";
        return texts;
    }

private:
    Vorn::SysLog::Sink* former_;
    mutable std::mutex lock_;
    std::vector<Record> records_;
};

}  // namespace VornTest
