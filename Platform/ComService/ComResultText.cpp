/*
 * Turns result and status numbers into text through two switches. A number with a case returns
 * from inside its switch, so the line after the switch is reached only by the others and puts
 * their decimal value into the text.
 */
#include "Platform/ComService/ComResultText.h"

#include "Platform/ComService/ComServiceConstants.h"

namespace Vorn {

std::string ComResultText(int result) {
    switch (result) {
        case ComResult::Ok:
            return "success";
        case ComResult::Failed:
            return "refused, not found or failed";
        case ComResult::NotObtained:
            return "an object was not obtained";
        // For example, the 104 that SendCopy returns for a null service ends up here.
        case ComResult::BadArgument:
            return "bad argument";
        // One number stands for two outcomes, so the text names both; the caller must tell them
        // apart by the operation it called.
        case ComResult::ListenFailed:
            return "the system refused to listen, or nothing was delivered";
        case ComResult::AlreadyPresent:
            return "already present";
        case ComResult::NotAccepting:
            return "a serial session cannot be accepted";
        case ComResult::NotConnected:
            return "the session is not connected";
        case ComResult::OtherAddress:
            return "the listener has another address";
        case ComResult::HostNotFound:
            return "host not found";
    }
    // A negative number keeps its minus sign in the text.
    return "unknown result " + std::to_string(result);
}

// Results and statuses are both plain int, so the compiler does not catch a status passed to
// ComResultText, which would describe it as a result.
std::string ComStatusText(int status) {
    switch (status) {
        case ComSessionStatus::Created:
            return "created";
        case ComSessionStatus::Connected:
            return "connected";
        case ComSessionStatus::Opening:
            return "opening";
        case ComSessionStatus::Closed:
            return "closed";
        case ComSessionStatus::Closing:
            return "closing";
    }
    return "unknown session status " + std::to_string(status);
}

}  // namespace Vorn
