#include <windows.h>

#include <string>

#include "Bases/SystemLogSink.h"

namespace Vorn {

namespace {

// Writes each record to the debugger's output (DebugView, a debugger, Wine's debug channel), one
// string per call; the text is written as it is, never read as a format.
class SystemSink : public SysLog::Sink {
public:
    bool IsEnabled(const std::wstring&, int level) override {
        return level >= SysLog::Fatal && level <= SysLog::Debug;
    }
    void Write(const std::wstring& module, int level, const Location& location,
               const std::wstring& text) override {
        static const wchar_t* const levels[] = {L"",        L"fatal", L"error",
                                                L"warning", L"info",  L"debug"};
        const wchar_t* levelText =
            level >= SysLog::Fatal && level <= SysLog::Debug ? levels[level] : L"notice";
        const std::wstring record =
            module + L": " + levelText + L": " + (location.file != nullptr ? location.file : L"") +
            L":" + std::to_wstring(location.line) + L" " +
            (location.function != nullptr ? location.function : L"") + L": " + text + L"\n";
        OutputDebugStringW(record.c_str());
    }
};

}  // namespace

SysLog::Sink& SystemLogSink() {
    static SystemSink* sink = new SystemSink;  // records may be written while the process exits
    return *sink;
}

}  // namespace Vorn
