#pragma once

#include <exception>

#include "Bases/Types.h"

namespace Vorn {

// The boundary between the service and application code (observer, dispatcher, parsers,
// messages). The service is the one place that calls application code, from the transports'
// threads in its relays and from the application's own threads in a few API calls; an exception
// of that code must reach neither a transport's thread nor the API's caller. Each such call runs
// through CallApplication. Any thread; no lock is taken.

// Writes one system-log record (module "Vorn", level 2) saying that an exception ended the
// application code `relay` ran for `sessionId` (0: no session), with `what` when it is not null.
// Never throws.
void LogApplicationException(const wchar_t* relay, uint64 sessionId, const char* what) noexcept;

// Runs `call`; true when it returned, false when it threw (the exception is logged and ends here).
template <typename Call>
bool CallApplication(const wchar_t* relay, uint64 sessionId, Call&& call) noexcept {
    try {
        call();
        return true;
    } catch (const std::exception& failure) {
        LogApplicationException(relay, sessionId, failure.what());
    } catch (...) {
        LogApplicationException(relay, sessionId, nullptr);
    }
    return false;
}

}  // namespace Vorn
