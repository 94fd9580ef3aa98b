#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

// On the thread that delivers the session's bytes, one call per session at a time; several
// sessions' threads may be here at once. No lock is taken: the switcher guards itself, and
// observer, dispatcher and switcher are set before transports run. No copy of the bytes is made.
int ComServiceImpl::OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                                      uint64 size) {
    if (!session) return 104;
    const uint64& sessionId = session->GetSessionId();
    ComMsgParser* parser =
        switcher != nullptr ? switcher->SwitchParser(*this, sessionId, data, size) : nullptr;
    if (parser == nullptr) return DeliverData(sessionId, data, size);
    std::list<ComMsg*> msgs;
    uint64 parseSize = size;
    if (parser->Parse(*this, sessionId, data, parseSize, session->GetParseBuffer(), msgs) == 0) {
        return 105;
    }
    return DeliverMsgs(session, msgs);
}

// Each message goes out carrying the service and the session, in the parser's order; the
// receiver owns it from then on. With no receiver set the parser's new messages would belong to
// no one, so they are destroyed here; 105 then.
int ComServiceImpl::DeliverMsgs(const boost::shared_ptr<ComSession>& session,
                                std::list<ComMsg*>& msgs) {
    const uint64& sessionId = session->GetSessionId();
    int result = 105;
    for (ComMsg* msg : msgs) {
        if (msg == nullptr) continue;
        msg->SetService(this);
        msg->SetSession(session.get());
        if (dispatcher != nullptr) {
            dispatcher->DispatchMsg(this, sessionId, msg);
            result = 0;
        } else if (observer != nullptr) {
            observer->OnMsgReceived(this, sessionId, msg);
            result = 0;
        } else {
            delete msg;
        }
    }
    return result;
}

int ComServiceImpl::DeliverData(const uint64& sessionId, unsigned char* data, uint64 size) {
    if (dispatcher != nullptr) {
        dispatcher->DispatchData(this, sessionId, data, size);
        return 0;
    }
    if (observer != nullptr) {
        observer->OnDataReceived(this, sessionId, data, size);
        return 0;
    }
    return 105;
}

}  // namespace Vorn
