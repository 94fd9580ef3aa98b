#include "Platform/ComService/Impl/ComServiceImpl.h"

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
    return OpenSession(transport->second, host, port, sessionId, option);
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
        return OpenSession(entry.second, WithoutIpv6Brackets(lowered.substr(scheme.size())), port,
                           sessionId, option);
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

// Creates the client session, enters it in the connecting table and starts its connect. The id
// check, the creation and the entry happen under one hold of sessionLock, so two live sessions
// never share an id. The caller's id is written back before the session's Connect runs, since
// the transport may report the outcome before Connect returns.
int ComServiceImpl::OpenSession(ComIoService* ioService, const std::wstring& host,
                                const std::wstring& port, uint64* sessionId,
                                ComSessionOption* option) try {
    boost::shared_ptr<ComSession> session;
    {
        CsLocker locker(sessionLock);
        const bool idGiven = sessionId != nullptr && *sessionId != 0;
        if (idGiven && IsHeldLocked(*sessionId)) return 1;
        ioService->CreateSession(session, idGiven ? sessionId : nullptr);
        if (!session) return 102;
        session->SetObserver(this);
        connectingSessions.emplace(session->GetSessionId(), session);
    }
    if (sessionId != nullptr) *sessionId = session->GetSessionId();
    int result = 1;
    try {
        result = session->Connect(host, port, option);
    } catch (...) {
    }
    if (result != 0) {
        CsLocker locker(sessionLock);
        EraseIfSameLocked(connectingSessions, session, false);
    }
    return result;
} catch (...) {
    return 102;
}

std::vector<boost::shared_ptr<ComSession>> ComServiceImpl::SnapshotLocked(
    int type, bool connecting) const {
    std::vector<boost::shared_ptr<ComSession>> sessions;
    if (connecting) {
        for (const auto& entry : connectingSessions) {
            if (IsOfType(entry.second, type)) sessions.push_back(entry.second);
        }
    }
    for (const auto& entry : connectedSessions) {
        if (IsOfType(entry.second, type)) sessions.push_back(entry.second);
    }
    return sessions;
}

bool ComServiceImpl::IsHeldLocked(uint64 sessionId) const {
    return connectingSessions.count(sessionId) != 0 || connectedSessions.count(sessionId) != 0;
}

boost::shared_ptr<ComSession> ComServiceImpl::FindSessionLocked(const uint64& sessionId) const {
    auto found = connectingSessions.find(sessionId);
    if (found != connectingSessions.end()) return found->second;
    found = connectedSessions.find(sessionId);
    if (found != connectedSessions.end()) return found->second;
    return boost::shared_ptr<ComSession>();
}

int ComServiceImpl::IsConnected(const uint64& sessionId) try {
    boost::shared_ptr<ComSession> session;
    {
        CsLocker locker(sessionLock);
        session = FindSessionLocked(sessionId);
    }
    return session ? session->IsConnected() : 0;
} catch (...) {
    return 0;
}

int ComServiceImpl::CloseSession(const uint64& sessionId) try {
    CsLocker locker(sessionLock);
    const boost::shared_ptr<ComSession> session = FindSessionLocked(sessionId);
    if (session) session->Close();
    return 0;
} catch (...) {
    return 0;
}

// The walk runs over a snapshot: a session that reports its end from inside Close, on this
// thread, changes the tables while they are walked.
int ComServiceImpl::CloseAllSessions() try {
    CsLocker locker(sessionLock);
    for (const auto& session : SnapshotLocked(kAllTypes, true)) CloseQuietly(session);
    return 0;
} catch (...) {
    return 0;
}

int ComServiceImpl::CloseSessionsByType(int type) {
    if (!IsValidType(type)) return 104;
    CsLocker locker(sessionLock);
    CloseAndEraseLocked(connectingSessions, type);
    CloseAndEraseLocked(connectedSessions, type);
    return 0;
}

void ComServiceImpl::CloseAndEraseLocked(SessionTable& table, int type) {
    for (auto it = table.begin(); it != table.end();) {
        if (!IsOfType(it->second, type)) {
            ++it;
            continue;
        }
        // The entry goes before Close, so that a disconnect reported from inside Close finds
        // the table consistent.
        const boost::shared_ptr<ComSession> session = it->second;
        it = table.erase(it);
        CloseQuietly(session);
    }
}

void ComServiceImpl::CloseQuietly(const boost::shared_ptr<ComSession>& session) {
    try {
        session->Close();
    } catch (...) {
    }
}

// Removes the session's entry only when it is this very session: an entry under the same id may
// belong to a later session once this one was dropped from the tables.
void ComServiceImpl::EraseIfSameLocked(SessionTable& table,
                                       const boost::shared_ptr<ComSession>& session, bool close) {
    const auto found = table.find(session->GetSessionId());
    if (found == table.end() || found->second != session) return;
    table.erase(found);
    if (close) CloseQuietly(session);
}

uint64 ComServiceImpl::CountLocked(const SessionTable& table, int type) const {
    if (type == kAllTypes) return table.size();
    uint64 count = 0;
    for (const auto& entry : table) {
        if (IsOfType(entry.second, type)) ++count;
    }
    return count;
}

uint64 ComServiceImpl::GetConnectedSessionCountByType(int type) {
    if (!IsValidType(type)) return 0;
    CsLocker locker(sessionLock);
    return CountLocked(connectedSessions, type);
}

uint64 ComServiceImpl::GetConnectedSessionCount() {
    CsLocker locker(sessionLock);
    return CountLocked(connectedSessions, kAllTypes);
}

uint64 ComServiceImpl::GetConnectingSessionCountByType(int type) {
    if (!IsValidType(type)) return 0;
    CsLocker locker(sessionLock);
    return CountLocked(connectingSessions, type);
}

uint64 ComServiceImpl::GetConnectingSessionCount() {
    CsLocker locker(sessionLock);
    return CountLocked(connectingSessions, kAllTypes);
}

uint64 ComServiceImpl::GetSessionCountByType(int type) {
    if (!IsValidType(type)) return 0;
    CsLocker locker(sessionLock);
    return CountLocked(connectingSessions, type) + CountLocked(connectedSessions, type);
}

uint64 ComServiceImpl::GetSessionCount() {
    CsLocker locker(sessionLock);
    return connectingSessions.size() + connectedSessions.size();
}

int ComServiceImpl::GetSessionRemoteAddress(const uint64& sessionId, std::wstring& address,
                                            std::wstring& port) try {
    CsLocker locker(sessionLock);
    const boost::shared_ptr<ComSession> session = FindSessionLocked(sessionId);
    return session ? session->GetRemoteAddress(address, port) : 1;
} catch (...) {
    return 1;
}

int ComServiceImpl::GetSessionLocalAddress(const uint64& sessionId, std::wstring& address,
                                           std::wstring& port) try {
    CsLocker locker(sessionLock);
    const boost::shared_ptr<ComSession> session = FindSessionLocked(sessionId);
    return session ? session->GetLocalAddress(address, port) : 1;
} catch (...) {
    return 1;
}

int ComServiceImpl::FindSessionsByRemoteEndpoint(const std::wstring& host,
                                                 const std::wstring& port,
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
    CsLocker locker(sessionLock);
    for (const SessionTable* table : {&connectingSessions, &connectedSessions}) {
        for (const auto& entry : *table) {
            std::wstring remoteAddress;
            std::wstring remotePort;
            try {
                if (entry.second->GetRemoteAddress(remoteAddress, remotePort) != 0) continue;
            } catch (...) {
                continue;
            }
            if (port != nullptr && remotePort != *port) continue;
            for (const std::wstring& address : resolved) {
                if (address == remoteAddress) {
                    sessionIds.insert(entry.first);
                    break;
                }
            }
        }
    }
    return sessionIds.empty() ? 1 : 0;
} catch (...) {
    return 1;
}

// A connected session whose observer threw is closed: the application may not have set up what
// it needs for it. The entry moves before the observer hears of it; should the move itself fail
// (out of memory), the session is closed as well. A report that comes after the session's end was
// reported (an accepted session closed and ended inside OnSessionAccepted) is dropped: entering
// the session again would keep it in the table for good. The end's report sets 1010 before it
// takes sessionLock, so the check under the lock sees every end whose entry is already gone.
int ComServiceImpl::OnSessionConnected(boost::shared_ptr<ComSession> session) try {
    if (!session) return 104;
    const uint64 sessionId = session->GetSessionId();
    {
        CsLocker locker(sessionLock);
        EraseIfSameLocked(connectingSessions, session, false);
        if (session->GetStatus() == ComSession::StatusClosed) return 1;
        connectedSessions.emplace(sessionId, session);
    }
    ComServiceObserver* const listening = observer;
    if (listening == nullptr) return 0;
    if (CallApplication(L"Vorn::ComServiceImpl::OnSessionConnected", sessionId,
                        [&] { listening->OnSessionConnected(this, sessionId); })) {
        return 0;
    }
    CloseQuietly(session);
    return 1;
} catch (...) {
    CloseQuietly(session);
    return 1;
}

// The observer hears of the end first, while the session is still counted; then the switcher
// forgets its parser and the entries go, whether or not the observer threw.
int ComServiceImpl::OnSessionDisconnected(boost::shared_ptr<ComSession> session) {
    if (!session) return 104;
    const uint64 sessionId = session->GetSessionId();
    ComServiceObserver* const listening = observer;
    if (listening != nullptr) {
        const int status = session->GetStatus();
        CallApplication(L"Vorn::ComServiceImpl::OnSessionDisconnected", sessionId,
                        [&] { listening->OnSessionDisconnected(this, sessionId, status); });
    }
    if (switcher != nullptr) switcher->SetDisconnectedSession(sessionId);
    CsLocker locker(sessionLock);
    EraseIfSameLocked(connectingSessions, session, true);
    EraseIfSameLocked(connectedSessions, session, true);
    return 0;
}

}  // namespace Vorn
