/*
 * Fetches the recorded cause of a session's end and turns it into one line of text. The lookup
 * goes through the service's implementation class, which keeps the records; the two text functions
 * use only their arguments, so a cause already fetched can be formatted without the service.
 */
#include "Platform/ComService/ComSessionCause.h"

#include "Platform/ComService/ComServiceConstants.h"
#include "Platform/ComService/Impl/ComServiceImpl.h"

namespace Vorn {

int GetSessionCause(ComService* service, const uint64& sessionId, ComSessionCause& cause) {
    // The cast gives null for a null service as well as for another class, so one test refuses
    // both.
    ComServiceImpl* const impl = dynamic_cast<ComServiceImpl*>(service);
    if (impl == nullptr) return ComResult::BadArgument;
    return impl->GetSessionCause(sessionId, cause);
}

std::string ComSessionStepText(int step) {
    switch (step) {
        case ComSessionStep::Resolve:
            return "resolve";
        case ComSessionStep::Connect:
            return "connect";
        case ComSessionStep::Open:
            return "open";
        case ComSessionStep::LineSetting:
            return "line setting";
        case ComSessionStep::Handshake:
            return "handshake";
        case ComSessionStep::Read:
            return "read";
        case ComSessionStep::Write:
            return "write";
        case ComSessionStep::PartnerGone:
            return "partner gone";
        case ComSessionStep::ClosedHere:
            return "closed by this side";
        case ComSessionStep::ClosedByPeer:
            return "closed by the peer";
    }
    // A default-constructed cause ends here too: its step is 0, giving "unknown step 0".
    return "unknown step " + std::to_string(step);
}

std::string ComSessionCauseText(const ComSessionCause& cause) {
    std::string text = ComSessionStepText(cause.step);
    // An empty part drops its separator as well: step 2 with text "refused" and no detail gives
    // "connect: refused".
    if (!cause.text.empty()) text += ": " + cause.text;
    if (!cause.detail.empty()) text += " (" + cause.detail + ")";
    return text;
}

}  // namespace Vorn
