#include "Platform/ComService/Impl/ComServiceImpl.h"

#include <new>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComAddressText.h"
#include "Platform/ComService/Impl/ComApplicationCall.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

int ComServiceImpl::Connect(int type, const std::wstring& host, const std::wstring& port,
                            uint64* sessionId, ComSessionOption* option) {
    if (!IsValidType(type)) return 104;
    const auto transport = ioServices.find(type);
    if (transport == ioServices.end()) return 1;
    return OpenSession(transport->second.get(), host, port, sessionId, option);
}

int ComServiceImpl::ConnectByFullAddress(int type, const std::wstring& fullAddress,
                                         uint64* sessionId, ComSessionOption* option) {
    std::wstring host;
    std::wstring port;
    if (FullAddressToAddressPort(fullAddress, host, port) == 0) return 104;
    return Connect(type, host, port, sessionId, option);
}

int ComServiceImpl::ConnectByUrl(const std::wstring& url, const std::wstring& port,
                                 uint64* sessionId, ComSessionOption* option) try {
    const std::wstring lowered = AsciiToLower(url);
    for (auto& entry : ioServices) {
        const std::wstring scheme = entry.second->GetScheme();
        if (lowered.compare(0, scheme.size(), scheme) != 0) continue;
        return OpenSession(entry.second.get(), WithoutIpv6Brackets(lowered.substr(scheme.size())),
                           port, sessionId, option);
    }
    return 1;
} catch (...) {
    return 1;
}

int ComServiceImpl::ConnectByFullUrl(const std::wstring& fullUrl, uint64* sessionId,
                                     ComSessionOption* option) {
    std::wstring url;
    std::wstring port;
    if (FullAddressToAddressPort(fullUrl, url, port) == 0) return 104;
    return ConnectByUrl(url, port, sessionId, option);
}

// Creates the client session, enters it in the connecting table and starts its connect. The
// caller's id is written back before the session's Connect runs, since the transport may report
// the outcome before Connect returns. The boundary of the connect operations: a session that
// could not be made gives 102, one whose Connect failed or threw leaves the table again and
// gives 1. A connect that fails at once leaves the cause its session recorded, under the id written
// back; one under a given id forgets the cause of the session that had the id before.
int ComServiceImpl::OpenSession(ComIoService* ioService, const std::wstring& host,
                                const std::wstring& port, uint64* sessionId,
                                ComSessionOption* option) {
    const bool idGiven = sessionId != nullptr && *sessionId != 0;
    boost::shared_ptr<ComSession> session;
    bool entered = false;  // the session is in the connecting table
    try {
        if (idGiven) causes.Forget(*sessionId);
        const int enterResult = sessions.EnterConnecting(
            idGiven ? *sessionId : 0,
            [&] {
                boost::shared_ptr<ComSession> made;
                ioService->CreateSession(made, idGiven ? sessionId : nullptr);
                if (made) made->SetObserver(this);
                return made;
            },
            session);
        if (enterResult != 0) return enterResult;
        entered = true;
        if (sessionId != nullptr) *sessionId = session->GetSessionId();
        const int result = session->Connect(host, port, option);
        if (result != 0) {
            sessions.DropConnectingIfSame(session);
            KeepCause(*session);
        }
        return result;
    } catch (...) {
        if (!entered) return 102;
        sessions.DropConnectingIfSame(session);
        return 1;
    }
}

int ComServiceImpl::IsConnected(const uint64& sessionId) try {
    const boost::shared_ptr<ComSession> session = sessions.Find(sessionId);
    return session ? session->IsConnected() : 0;
} catch (...) {
    return 0;
}

int ComServiceImpl::CloseSession(const uint64& sessionId) try {
    sessions.Close(sessionId);
    return 0;
} catch (...) {
    return 0;
}

int ComServiceImpl::CloseAllSessions() try {
    sessions.ForEach(ComSessionTable::kBoth, kAllTypes, ComSessionTable::CloseQuietly);
    return 0;
} catch (...) {
    return 0;
}

int ComServiceImpl::CloseSessionsByType(int type) {
    if (!IsValidType(type)) return 104;
    sessions.CloseAndRemove(type);
    return 0;
}

uint64 ComServiceImpl::GetConnectedSessionCountByType(int type) {
    return IsValidType(type) ? sessions.Count(ComSessionTable::kConnected, type) : 0;
}

uint64 ComServiceImpl::GetConnectedSessionCount() {
    return sessions.Count(ComSessionTable::kConnected, kAllTypes);
}

uint64 ComServiceImpl::GetConnectingSessionCountByType(int type) {
    return IsValidType(type) ? sessions.Count(ComSessionTable::kConnecting, type) : 0;
}

uint64 ComServiceImpl::GetConnectingSessionCount() {
    return sessions.Count(ComSessionTable::kConnecting, kAllTypes);
}

uint64 ComServiceImpl::GetSessionCountByType(int type) {
    return IsValidType(type) ? sessions.Count(ComSessionTable::kBoth, type) : 0;
}

uint64 ComServiceImpl::GetSessionCount() {
    return sessions.Count(ComSessionTable::kBoth, kAllTypes);
}

int ComServiceImpl::GetSessionRemoteAddress(const uint64& sessionId, std::wstring& address,
                                            std::wstring& port) try {
    return sessions.GetRemoteAddress(sessionId, address, port);
} catch (...) {
    return 1;
}

int ComServiceImpl::GetSessionLocalAddress(const uint64& sessionId, std::wstring& address,
                                           std::wstring& port) try {
    return sessions.GetLocalAddress(sessionId, address, port);
} catch (...) {
    return 1;
}

int ComServiceImpl::FindSessionsByRemoteEndpoint(const std::wstring& host, const std::wstring& port,
                                                 std::set<uint64>& sessionIds) {
    return FindSessions(host, &port, sessionIds);
}

int ComServiceImpl::FindSessionsByRemoteHost(const std::wstring& host,
                                             std::set<uint64>& sessionIds) {
    return FindSessions(host, nullptr, sessionIds);
}

// A session matches when its remote address text is one of those `host` resolves to and, when
// `port` is given, its remote port text equals it. A session whose query fails does not match.
int ComServiceImpl::FindSessions(const std::wstring& host, const std::wstring* port,
                                 std::set<uint64>& sessionIds) try {
    sessionIds.clear();
    std::list<std::wstring> resolved;
    const int result = ResolveAddress(host, resolved);
    if (result != 0) return result;
    sessions.FindByRemote(resolved, port, sessionIds);
    return sessionIds.empty() ? 1 : 0;
} catch (...) {
    return 1;
}

// A connected session whose observer threw is closed: the application may not have set up what
// it needs for it. The entry moves before the observer hears of it; should the move itself fail
// (out of memory), the session is closed as well. A report that comes after the session's end was
// reported (an accepted session closed and ended inside OnSessionAccepted) is dropped.
int ComServiceImpl::OnSessionConnected(boost::shared_ptr<ComSession> session) try {
    if (!session) return 104;
    const uint64 sessionId = session->GetSessionId();
    if (!sessions.MoveToConnected(session)) return 1;
    ComServiceObserver* const listening = observer;
    if (listening == nullptr) return 0;
    if (CallApplication(L"Vorn::ComServiceImpl::OnSessionConnected", sessionId,
                        [&] { listening->OnSessionConnected(this, sessionId); })) {
        return 0;
    }
    ComSessionTable::CloseQuietly(session);
    return 1;
} catch (...) {
    ComSessionTable::CloseQuietly(session);
    return 1;
}

int ComServiceImpl::GetSessionCause(const uint64& sessionId, ComSessionCause& cause) const try {
    return causes.Find(sessionId, cause) ? 0 : 1;
} catch (const std::bad_alloc&) {
    return 1;
}

void ComServiceImpl::KeepCause(const ComSession& session) {
    ComSessionCause cause;
    if (session.GetCause(cause)) causes.Keep(session.GetSessionId(), cause);
}

// The cause is kept first, so that the observer can read it; the observer hears of the end
// next, while the session is still counted; then the switcher forgets its parser and the entries
// go, whether or not the observer threw.
int ComServiceImpl::OnSessionDisconnected(boost::shared_ptr<ComSession> session) {
    if (!session) return 104;
    const uint64 sessionId = session->GetSessionId();
    try {
        KeepCause(*session);
    } catch (const std::bad_alloc&) {
        // Out of memory: the end is reported without its cause.
    }
    ComServiceObserver* const listening = observer;
    if (listening != nullptr) {
        const int status = session->GetStatus();
        CallApplication(L"Vorn::ComServiceImpl::OnSessionDisconnected", sessionId,
                        [&] { listening->OnSessionDisconnected(this, sessionId, status); });
    }
    if (switcher != nullptr) switcher->SetDisconnectedSession(sessionId);
    sessions.EndIfSame(session);
    return 0;
}

}  // namespace Vorn
