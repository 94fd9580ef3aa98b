#include "Platform/ComService/Impl/ComServiceImpl.h"

#include <vector>

#include "Platform/ComService/Impl/ComApplicationCall.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

// 0 with a buffer in `data`, else 1; an exception of the message is logged and counts as a
// failure (a buffer it may have made is lost with it).
int ComServiceImpl::MarshalMsg(const ComMsg* msg, uint64 sessionId, unsigned char*& data,
                               uint64& size) {
    data = nullptr;
    size = 0;
    int result = 1;
    if (!CallApplication(L"Vorn::ComMsg::Marshal", sessionId,
                         [&] { result = msg->Marshal(data, size); })) {
        return 1;
    }
    return result == 0 && data != nullptr ? 0 : 1;
}

// The session's Send result; an exception counts as a refusal.
int ComServiceImpl::SendTo(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                           uint64 size) {
    try {
        return session->Send(data, size);
    } catch (...) {
        return 1;
    }
}

int ComServiceImpl::SendMsg(const uint64& sessionId, ComMsg* msg) try {
    if (msg == nullptr) return 104;
    // Only connected sessions can be sent to; a connecting one is not found.
    const boost::shared_ptr<ComSession> session = sessions.FindConnected(sessionId);
    if (!session) return 1;
    ComServiceObserver* const listening = observer;
    if (listening != nullptr && !CallApplication(L"Vorn::ComServiceImpl::SendMsg", sessionId, [&] {
            listening->OnMsgSending(this, sessionId, msg);
        })) {
        return 1;
    }
    unsigned char* data = nullptr;
    uint64 size = 0;
    if (MarshalMsg(msg, sessionId, data, size) != 0) return 1;
    const int result = SendTo(session, data, size);
    if (result != 0) delete[] data;
    return result;
} catch (...) {
    return 1;
}

int ComServiceImpl::Send(const uint64& sessionId, unsigned char* data, uint64 size) try {
    if (data == nullptr || size == 0) return 104;
    const boost::shared_ptr<ComSession> session = sessions.FindConnected(sessionId);
    if (!session) return 1;
    return SendTo(session, data, size);
} catch (...) {
    return 1;
}

int ComServiceImpl::BroadcastMsgByType(int type, ComMsg* msg) {
    if (!IsValidType(type) || msg == nullptr) return 104;
    return BroadcastMsgTo(type, msg);
}

int ComServiceImpl::BroadcastMsg(ComMsg* msg) {
    if (msg == nullptr) return 104;
    return BroadcastMsgTo(kAllTypes, msg);
}

// One Marshal per destination, within one walk of the session table; a destination whose
// Marshal fails is skipped, a buffer a destination refuses is freed.
int ComServiceImpl::BroadcastMsgTo(int type, ComMsg* msg) try {
    sessions.ForEach(ComSessionTable::kConnected, type,
                     [msg](const boost::shared_ptr<ComSession>& session) {
                         unsigned char* data = nullptr;
                         uint64 size = 0;
                         if (MarshalMsg(msg, session->GetSessionId(), data, size) != 0) return;
                         if (SendTo(session, data, size) != 0) delete[] data;
                     });
    return 0;
} catch (...) {
    return 0;
}

int ComServiceImpl::BroadcastByType(int type, unsigned char* data, uint64 size) {
    if (!IsValidType(type) || data == nullptr || size == 0) return 104;
    return BroadcastTo(type, data, size);
}

int ComServiceImpl::Broadcast(unsigned char* data, uint64 size) {
    if (data == nullptr || size == 0) return 104;
    return BroadcastTo(kAllTypes, data, size);
}

// The caller learns of a buffer's end only from its reports, one per destination: a destination
// that refuses the buffer will never report it, so the service reports it as canceled with
// nothing written, once the walk of the session table is over.
int ComServiceImpl::BroadcastTo(int type, unsigned char* data, uint64 size) try {
    std::vector<uint64> refused;
    sessions.ForEach(ComSessionTable::kConnected, type,
                     [&](const boost::shared_ptr<ComSession>& session) {
                         if (SendTo(session, data, size) != 0) {
                             refused.push_back(session->GetSessionId());
                         }
                     });
    ComServiceObserver* const listening = observer;
    if (listening == nullptr) return 0;
    for (const uint64 sessionId : refused) {
        CallApplication(L"Vorn::ComServiceImpl::Broadcast", sessionId,
                        [&] { listening->OnSessionSendCanceled(this, sessionId, data, size, 0); });
    }
    return 0;
} catch (...) {
    return 0;
}

namespace {

uint64 PendingBytes(ComSession& session) { return session.GetPendingSendBytes(); }
uint64 PendingCount(ComSession& session) { return session.GetPendingSendCount(); }

}  // namespace

uint64 ComServiceImpl::GetPendingSendBytes(const uint64& sessionId) try {
    return sessions.FigureOfConnected(sessionId, PendingBytes);
} catch (...) {
    return 0;
}

uint64 ComServiceImpl::GetPendingSendBytesByType(int type) {
    return IsValidType(type) ? sessions.SumConnected(type, PendingBytes) : 0;
}

uint64 ComServiceImpl::GetTotalPendingSendBytes() {
    return sessions.SumConnected(kAllTypes, PendingBytes);
}

uint64 ComServiceImpl::GetPendingSendCount(const uint64& sessionId) try {
    return sessions.FigureOfConnected(sessionId, PendingCount);
} catch (...) {
    return 0;
}

uint64 ComServiceImpl::GetPendingSendCountByType(int type) {
    return IsValidType(type) ? sessions.SumConnected(type, PendingCount) : 0;
}

uint64 ComServiceImpl::GetTotalPendingSendCount() {
    return sessions.SumConnected(kAllTypes, PendingCount);
}

// The send reports go on after an observer that throws: the buffer is the application's again
// either way, and the session's other buffers still need their reports.
int ComServiceImpl::OnSessionSent(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                                  uint64 size, uint64 written) {
    if (!session) return 1;
    if (SettleCopy(data)) return 0;
    ComServiceObserver* const listening = observer;
    if (listening == nullptr) return 0;
    const uint64 sessionId = session->GetSessionId();
    CallApplication(L"Vorn::ComServiceImpl::OnSessionSent", sessionId,
                    [&] { listening->OnSessionSent(this, sessionId, data, size, written); });
    return 0;
}

int ComServiceImpl::OnSessionSendCanceled(const boost::shared_ptr<ComSession>& session,
                                          unsigned char* data, uint64 size, uint64 written) {
    if (!session) return 1;
    if (SettleCopy(data)) return 0;
    ComServiceObserver* const listening = observer;
    if (listening == nullptr) return 0;
    const uint64 sessionId = session->GetSessionId();
    CallApplication(L"Vorn::ComServiceImpl::OnSessionSendCanceled", sessionId, [&] {
        listening->OnSessionSendCanceled(this, sessionId, data, size, written);
    });
    return 0;
}

}  // namespace Vorn
