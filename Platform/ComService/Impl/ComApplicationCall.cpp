#include "Platform/ComService/Impl/ComApplicationCall.h"

#include <string>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComLog.h"

namespace Vorn {

void LogApplicationException(const wchar_t* relay, uint64 sessionId, const char* what) noexcept {
    try {
        std::wstring text = L"exception caught in ";
        text += relay;
        if (sessionId != 0) text += L" for session " + std::to_wstring(sessionId);
        text +=
            what != nullptr ? L": " + mbs_to_tcs(what) : std::wstring(L" (not a std::exception)");
        WriteComLog(relay, __FILE__, __LINE__, text);
    } catch (...) {
        // Out of memory for the record: the exception is still contained.
    }
}

}  // namespace Vorn
