#include "Platform/ComService/Impl/ComApplicationCall.h"

#include <string>

#include "Bases/SysLog.h"
#include "Bases/Text.h"

namespace Vorn {

void LogApplicationException(const wchar_t* relay, uint64 sessionId, const char* what) noexcept {
    try {
        if (!SysLog::IsEnabled(L"Vorn", SysLog::Error)) return;
        std::wstring text = L"exception caught in ";
        text += relay;
        if (sessionId != 0) text += L" for session " + std::to_wstring(sessionId);
        text += what != nullptr ? L": " + mbs_to_tcs(what) : std::wstring(L" (not a std::exception)");
        const Location location = {relay, L"ComService/Impl/ComApplicationCall.cpp", __LINE__};
        SysLog::WriteLog(L"Vorn", SysLog::Error, location, text);
    } catch (...) {
        // Out of memory for the record: the exception is still contained.
    }
}

}  // namespace Vorn
