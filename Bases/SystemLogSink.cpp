#include "Bases/SystemLogSink.h"

#include <syslog.h>

#include <string>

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

}  // namespace

SysLog::Sink& SystemLogSink() {
    static SystemSink* sink = new SystemSink;  // records may be written while the process exits
    return *sink;
}

}  // namespace Vorn
