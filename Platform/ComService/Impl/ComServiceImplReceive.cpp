#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Platform/ComService/Impl/ComApplicationCall.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

// On the thread that delivers the session's bytes, one call per session at a time; several
// sessions' threads may be here at once. No lock is taken: the switcher guards itself, and
// observer, dispatcher and switcher are set before transports run. No copy of the bytes is made.
// An exception of the parsers, the dispatcher or the observer ends here: it is logged and the
// session is closed, since its stream can no longer be trusted to be parsed in step.
int ComServiceImpl::OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                                      uint64 size) {
    if (!session) return 104;
    int result = 1;
    if (CallApplication(L"Vorn::ComServiceImpl::OnSessionReceived", session->GetSessionId(),
                        [&] { result = Receive(session, data, size); })) {
        return result;
    }
    ComSessionTable::CloseQuietly(session);
    return 1;
}

int ComServiceImpl::Receive(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                            uint64 size) {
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
// no one, so they are destroyed here; 105 then. When a receiver throws, the message it was
// given is its own, and those after it, which no one will receive, are destroyed.
int ComServiceImpl::DeliverMsgs(const boost::shared_ptr<ComSession>& session,
                                std::list<ComMsg*>& msgs) {
    int result = 105;
    for (auto it = msgs.begin(); it != msgs.end(); ++it) {
        try {
            if (DeliverMsg(session, *it)) result = 0;
        } catch (...) {
            for (++it; it != msgs.end(); ++it) delete *it;
            throw;
        }
    }
    return result;
}

// Whether a receiver took `msg`; a null entry is skipped.
bool ComServiceImpl::DeliverMsg(const boost::shared_ptr<ComSession>& session, ComMsg* msg) {
    if (msg == nullptr) return false;
    const uint64& sessionId = session->GetSessionId();
    msg->SetService(this);
    msg->SetSession(session.get());
    if (dispatcher != nullptr) {
        dispatcher->DispatchMsg(this, sessionId, msg);
        return true;
    }
    if (observer != nullptr) {
        observer->OnMsgReceived(this, sessionId, msg);
        return true;
    }
    delete msg;
    return false;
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
