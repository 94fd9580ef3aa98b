/*
 * Gives messages their default behaviour and their link to where they came from. A subclass that
 * overrides neither conversion can be neither sent nor read, since both report failure here.
 */
#include "Platform/ComService/ComMsg.h"

#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

ComMsg::ComMsg() : service(nullptr), session(nullptr), sessionId(0) {}
ComMsg::ComMsg(const ComMsg& other) = default;
ComMsg& ComMsg::operator=(const ComMsg& other) = default;
ComMsg::~ComMsg() = default;

int ComMsg::Marshal(unsigned char*&, uint64&) const { return 1; }

int ComMsg::Unmarshal(unsigned char*, uint64) { return 1; }

int ComMsg::IsVariableLength() const { return 0; }

void ComMsg::Execute() {}

// The reference points into the message: it ends with the message and shows the new id after
// another SetSession.
const uint64& ComMsg::GetSessionId() const { return sessionId; }

ComService* ComMsg::GetService() const { return service; }

void ComMsg::SetService(ComService* value) { service = value; }

void ComMsg::SetSession(ComSession* value) {
    session = value;
    // Copied while the session exists, so later reads of the id never go through the pointer.
    sessionId = value != nullptr ? value->GetSessionId() : 0;
}

}  // namespace Vorn
