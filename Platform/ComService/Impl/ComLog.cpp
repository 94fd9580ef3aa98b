/*
 * Writes one error record to the system log, converting no path while that level is off and
 * swallowing every exception.
 */
#include "Platform/ComService/Impl/ComLog.h"

#include "Bases/SysLog.h"
#include "Bases/Text.h"

namespace Vorn {

void WriteComLog(const wchar_t* function, const char* sourcePath, int line,
                 const std::wstring& text) noexcept {
    try {
        if (!SysLog::IsEnabled(L"Vorn", SysLog::Error)) return;
        // a/Impl/NetTcp/X.cpp is recorded as Impl/NetTcp/X.cpp; a null tail keeps the whole path.
        const char* tail = strrnthchr(sourcePath, '/', 3);
        const std::wstring file = mbs_to_tcs(tail != nullptr ? tail + 1 : sourcePath);
        const Location location = {function, file.c_str(), line};
        SysLog::WriteLog(L"Vorn", SysLog::Error, location, text);
    } catch (...) {
        // Out of memory for the record: nothing else is lost.
    }
}

}  // namespace Vorn
