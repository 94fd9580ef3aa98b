#include "Bases/SysLog.h"

#include <syslog.h>
#include <mutex>

#include "Bases/Text.h"

namespace Vorn {

namespace {

// Writes to syslog(3), one record per call; the text goes in as an argument, never as a format.
class SystemSink : public SysLog::Sink {
public:
    bool IsEnabled(const std::wstring&, int level) override {
        return level >= SysLog::Fatal && level <= SysLog::Debug;
    }
    void Write(const std::wstring& module, int level, const Location& location,
               const std::wstring& text) override {
        static const int priorities[] = {LOG_CRIT,    LOG_CRIT, LOG_ERR,
                                         LOG_WARNING, LOG_INFO, LOG_DEBUG};
        const int priority =
            level >= SysLog::Fatal && level <= SysLog::Debug ? priorities[level] : LOG_NOTICE;
        const std::string where =
            tcs_to_mbs(location.file != nullptr ? location.file : L"") + ":" +
            std::to_string(location.line) + " " +
            tcs_to_mbs(location.function != nullptr ? location.function : L"");
        ::syslog(LOG_USER | priority, "%s: %s: %s", tcs_to_mbs(module).c_str(), where.c_str(),
                 tcs_to_mbs(text).c_str());
    }
};

SystemSink systemSink;

// Guards the sink pointer and serialises calls into the sink; recursive so that a sink may log.
std::recursive_mutex& SinkLock() {
    static std::recursive_mutex lock;
    return lock;
}

SysLog::Sink* currentSink = &systemSink;  // guarded by SinkLock()

}  // namespace

SysLog::Sink* SysLog::SetSink(Sink* sink) {
    std::lock_guard<std::recursive_mutex> guard(SinkLock());
    Sink* former = currentSink;
    currentSink = sink;
    return former;
}

void SysLog::SetDefaultSink() { SetSink(&systemSink); }

bool SysLog::IsEnabled(const std::wstring& module, int level) {
    std::lock_guard<std::recursive_mutex> guard(SinkLock());
    return currentSink != nullptr && currentSink->IsEnabled(module, level);
}

void SysLog::WriteLog(const std::wstring& module, int level, const Location& location,
                      const std::wstring& text) {
    std::lock_guard<std::recursive_mutex> guard(SinkLock());
    if (currentSink != nullptr && currentSink->IsEnabled(module, level))
        currentSink->Write(module, level, location, text);
}

}  // namespace Vorn
