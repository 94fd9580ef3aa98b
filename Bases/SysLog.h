#pragma once

#include <string>

#include "Bases/BasesExport.h"

namespace Vorn {

// Where a log record was written.
struct Location {
    const wchar_t* function;
    const wchar_t* file;
    int line;
};

// The process-wide system log. The default sink writes to the system's log (syslog(3) on Linux,
// the debugger's output on Windows); an application may install its own sink or none (then
// nothing is enabled). Thread-safe.
class VORN_BASES_API SysLog {
public:
    enum Level { Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5 };

    // A replacement for the default sink. Calls may come from any thread.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual bool IsEnabled(const std::wstring& module, int level) = 0;
        virtual void Write(const std::wstring& module, int level, const Location& location,
                           const std::wstring& text) = 0;
    };

    // Installs `sink` (not owned; null switches logging off) and returns the former one.
    // SetDefaultSink restores the system's sink.
    static Sink* SetSink(Sink* sink);
    static void SetDefaultSink();

    static bool IsEnabled(const std::wstring& module, int level);
    // `text` is written verbatim, never read as a format.
    static void WriteLog(const std::wstring& module, int level, const Location& location,
                         const std::wstring& text);
};

}  // namespace Vorn
