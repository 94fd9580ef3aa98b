/*
 * Checks the log front end that passes records to one replaceable sink. Tests install a capturing
 * sink, log through the static calls and then inspect what arrived: which levels pass, whether the
 * text is unchanged and whether calls from several threads overlap. The installed sink is state
 * shared by the whole program, so it has to be replaced before a local sink goes out of scope.
 */
#include "Bases/SysLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Vorn {
namespace {

// Owns copies of the strings, so a record stays valid after the Write call that delivered it.
// Building one needs non-null function and file names.
struct Record {
    std::wstring module;
    int level;
    std::wstring function;
    std::wstring file;
    int line;
    std::wstring text;
};

// Keeps what it is given; enabled for levels up to `upTo`. Counts calls that overlap.
class CapturingSink : public SysLog::Sink {
public:
    explicit CapturingSink(int upTo) : upTo_(upTo) {}

    // Lower numbers are more severe: a limit of Error lets Error through and stops Warning and
    // Debug.
    bool IsEnabled(const std::wstring&, int level) override { return level <= upTo_; }
    void Write(const std::wstring& module, int level, const Location& location,
               const std::wstring& text) override {
        // fetch_add returns the count before this call, so anything but 0 means that another
        // thread is inside Write. The counters are atomic, but `records` is a plain vector and
        // relies on calls coming one at a time.
        if (inside_.fetch_add(1) != 0) ++overlaps;
        records.push_back({module, level, location.function, location.file, location.line, text});
        inside_.fetch_sub(1);
    }

    std::vector<Record> records;
    std::atomic<int> overlaps{0};

private:
    int upTo_;
    std::atomic<int> inside_{0};
};

// Installs a sink for one test and puts the former one back.
class SysLogTest : public ::testing::Test {
protected:
    // Also covers a test that stops at a failed ASSERT before it has put the former sink back.
    void TearDown() override { SysLog::SetDefaultSink(); }
};

TEST_F(SysLogTest, InstalledSinkGetsEnabledRecordsVerbatim) {
    CapturingSink sink(SysLog::Error);
    SysLog::Sink* former = SysLog::SetSink(&sink);
    EXPECT_NE(nullptr, former) << "the default sink";
    EXPECT_TRUE(SysLog::IsEnabled(L"Vorn", SysLog::Error));
    EXPECT_FALSE(SysLog::IsEnabled(L"Vorn", SysLog::Warning));

    const Location here{L"StartListen", L"ComNetTcpListener.cpp", 42};
    SysLog::WriteLog(L"Vorn", SysLog::Error, here, L"listen failed %s%n%x");
    // WriteLog applies the level check itself, so only the Error record arrives even though the
    // caller did not ask IsEnabled first.
    SysLog::WriteLog(L"Vorn", SysLog::Debug, here, L"not enabled");
    ASSERT_EQ(1u, sink.records.size());
    const Record& record = sink.records[0];
    EXPECT_EQ(L"Vorn", record.module);
    EXPECT_EQ(2, record.level);
    EXPECT_EQ(L"StartListen", record.function);
    EXPECT_EQ(L"ComNetTcpListener.cpp", record.file);
    EXPECT_EQ(42, record.line);
    EXPECT_EQ(L"listen failed %s%n%x", record.text);
    // SetSink returns the sink it replaces, here the capturing one, which is out of use before it
    // is destroyed.
    EXPECT_EQ(&sink, SysLog::SetSink(former));
}

TEST_F(SysLogTest, NoSinkEnablesNothing) {
    SysLog::SetSink(nullptr);
    EXPECT_FALSE(SysLog::IsEnabled(L"Vorn", SysLog::Fatal));
    SysLog::WriteLog(L"Vorn", SysLog::Fatal, Location{L"f", L"g", 1}, L"dropped");
    SysLog::SetDefaultSink();
    EXPECT_TRUE(SysLog::IsEnabled(L"Vorn", SysLog::Error));
}

TEST_F(SysLogTest, CallsFromManyThreadsReachTheSinkOneAtATime) {
    CapturingSink sink(SysLog::Debug);
    SysLog::SetSink(&sink);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                SysLog::WriteLog(L"Vorn", SysLog::Info, Location{L"f", L"g", i}, L"x");
        });
    }
    for (auto& writer : writers) writer.join();
    // The writers are joined first, so no call can still be using the local sink when it is
    // removed.
    SysLog::SetSink(nullptr);
    // Four threads with 500 records each; a smaller count would mean that records were lost.
    EXPECT_EQ(2000u, sink.records.size());
    EXPECT_EQ(0, sink.overlaps.load());
}

// The default sink hands the text to syslog(3) as an argument: format directives in it are
// written, never interpreted.
TEST_F(SysLogTest, DefaultSinkTakesFormatDirectivesAsText) {
    SysLog::SetDefaultSink();
    // Nothing is read back: the test passes if the call returns normally. It also covers a
    // location without function or file name.
    SysLog::WriteLog(L"Vorn", SysLog::Debug, Location{nullptr, nullptr, 0}, L"bases test %n%n%s%s");
}

}  // namespace
}  // namespace Vorn
