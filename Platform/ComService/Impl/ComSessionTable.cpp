/*
 * Keeps sessions by id in two tables, connecting and connected, and answers lookups, counts and
 * closes over them. MoveToConnected takes a session from the first to the second, and EndIfSame
 * removes it from whichever holds it. Removals for a given session compare the stored pointer as
 * well as the id, so a late report from an old session cannot remove a newer one under the same
 * id. FindHeld, IsHeld, EraseIfSame and CloseAndEraseIn take no lock themselves and rely on their
 * caller holding it.
 */
#include "Platform/ComService/Impl/ComSessionTable.h"

#include "Bases/Handle.h"
#include "Platform/ComService/Impl/ComIoService.h"

namespace Vorn {

// A null pointer matches no type, not even kAllTypes, so callers may use a session that passed
// without a further null check.
bool ComSessionTable::IsOfType(const boost::shared_ptr<ComSession>& session, int type) {
    return session && (type == kAllTypes || session->GetIoService()->GetType() == type);
}

// Swallows whatever Close throws, so that one failing session does not stop a loop over the rest
// or escape from an end report.
void ComSessionTable::CloseQuietly(const boost::shared_ptr<ComSession>& session) {
    try {
        session->Close();
    } catch (...) {
    }
}

void ComSessionTable::EnterConnected(const boost::shared_ptr<ComSession>& session) {
    CsLocker locker(lock);
    connected.emplace(session->GetSessionId(), session);
}

bool ComSessionTable::MoveToConnected(const boost::shared_ptr<ComSession>& session) {
    CsLocker locker(lock);
    EraseIfSame(connecting, session);
    // ReportEnd sets 1010 before it notifies the observer, so a session whose end was already
    // reported is refused here instead of staying in the table as a dead entry. It has left the
    // connecting table either way, and false tells the caller that it was not entered.
    if (session->GetStatus() == ComSession::StatusClosed) return false;
    connected.emplace(session->GetSessionId(), session);
    return true;
}

void ComSessionTable::DropConnectingIfSame(const boost::shared_ptr<ComSession>& session) {
    CsLocker locker(lock);
    EraseIfSame(connecting, session);
}

void ComSessionTable::EndIfSame(const boost::shared_ptr<ComSession>& session) {
    CsLocker locker(lock);
    // Close is called only if this very session was still in the table; one that was already
    // removed or replaced is left alone.
    if (EraseIfSame(connecting, session)) CloseQuietly(session);
    if (EraseIfSame(connected, session)) CloseQuietly(session);
}

bool ComSessionTable::EraseIfSame(Table& table, const boost::shared_ptr<ComSession>& session) {
    const auto found = table.find(session->GetSessionId());
    // The id alone is not enough: another session may be stored under it by now, and that one must
    // stay.
    if (found == table.end() || found->second != session) return false;
    table.erase(found);
    return true;
}

boost::shared_ptr<ComSession> ComSessionTable::Find(uint64 sessionId) const {
    CsLocker locker(lock);
    return FindHeld(sessionId);
}

boost::shared_ptr<ComSession> ComSessionTable::FindConnected(uint64 sessionId) const {
    CsLocker locker(lock);
    const auto found = connected.find(sessionId);
    return found != connected.end() ? found->second : boost::shared_ptr<ComSession>();
}

// The id is released under the lock, so that no Connect takes it between the check and the
// release.
bool ComSessionTable::DestroyIdUnlessHeld(uint64& sessionId) {
    CsLocker locker(lock);
    if (IsHeld(sessionId)) return false;
    DestroyHandle(sessionId);
    // Clears the caller's variable too, so it no longer names a released handle.
    sessionId = 0;
    return true;
}

bool ComSessionTable::IsHeld(uint64 sessionId) const {
    return connecting.count(sessionId) != 0 || connected.count(sessionId) != 0;
}

// Expects the lock to be held. Connecting is searched before connected, and an unknown id gives a
// null pointer.
boost::shared_ptr<ComSession> ComSessionTable::FindHeld(uint64 sessionId) const {
    auto found = connecting.find(sessionId);
    if (found != connecting.end()) return found->second;
    found = connected.find(sessionId);
    if (found != connected.end()) return found->second;
    return boost::shared_ptr<ComSession>();
}

uint64 ComSessionTable::Count(Tables tables, int type) const {
    CsLocker locker(lock);
    uint64 count = 0;
    // The tables argument is a set of flags, so one call can count either table or the sum of
    // both.
    if (tables & kConnecting) count += CountIn(connecting, type);
    if (tables & kConnected) count += CountIn(connected, type);
    return count;
}

uint64 ComSessionTable::CountIn(const Table& table, int type) {
    // Without a type filter the size is the answer, which saves walking the table and asking each
    // session's service.
    if (type == kAllTypes) return table.size();
    uint64 count = 0;
    for (const auto& entry : table) {
        if (IsOfType(entry.second, type)) ++count;
    }
    return count;
}

std::vector<boost::shared_ptr<ComSession>> ComSessionTable::Snapshot(Tables tables,
                                                                     int type) const {
    std::vector<boost::shared_ptr<ComSession>> sessions;
    const auto take = [&](const Table& table) {
        for (const auto& entry : table) {
            if (IsOfType(entry.second, type)) sessions.push_back(entry.second);
        }
    };
    if (tables & kConnecting) take(connecting);
    if (tables & kConnected) take(connected);
    return sessions;
}

void ComSessionTable::Close(uint64 sessionId) {
    CsLocker locker(lock);
    // The local copy keeps the session alive through Close, even if its table entry goes
    // meanwhile. Unlike CloseQuietly, this lets an exception from Close reach the caller.
    const boost::shared_ptr<ComSession> session = FindHeld(sessionId);
    if (session) session->Close();
}

void ComSessionTable::CloseAndRemove(int type) {
    CsLocker locker(lock);
    CloseAndEraseIn(connecting, type);
    CloseAndEraseIn(connected, type);
}

void ComSessionTable::CloseAndEraseIn(Table& table, int type) {
    for (auto it = table.begin(); it != table.end();) {
        if (!IsOfType(it->second, type)) {
            ++it;
            continue;
        }
        // The copy must be taken before the erase, which drops the table's reference and could
        // otherwise destroy the session before Close runs on it.
        const boost::shared_ptr<ComSession> session = it->second;
        it = table.erase(it);
        CloseQuietly(session);
    }
}

// Drops entries without calling Close, unlike CloseAndRemove. A session lives on if someone else
// still holds a reference; otherwise it is destroyed here, under the lock.
void ComSessionTable::Purge(int type) {
    CsLocker locker(lock);
    for (Table* table : {&connecting, &connected}) {
        for (auto it = table->begin(); it != table->end();) {
            it = type == kAllTypes || IsOfType(it->second, type) ? table->erase(it) : std::next(it);
        }
    }
}

int ComSessionTable::GetRemoteAddress(uint64 sessionId, std::wstring& address,
                                      std::wstring& port) const {
    CsLocker locker(lock);
    const boost::shared_ptr<ComSession> session = FindHeld(sessionId);
    // 1 means that no session has the id; otherwise the result is the session's own, such as 1003
    // when it is not connected.
    return session ? session->GetRemoteAddress(address, port) : 1;
}

int ComSessionTable::GetLocalAddress(uint64 sessionId, std::wstring& address,
                                     std::wstring& port) const {
    CsLocker locker(lock);
    const boost::shared_ptr<ComSession> session = FindHeld(sessionId);
    return session ? session->GetLocalAddress(address, port) : 1;
}

// Adds the ids of sessions in both tables whose remote address equals one of the given texts
// exactly. A null port matches any port, and ids already in the set stay there.
void ComSessionTable::FindByRemote(const std::list<std::wstring>& addresses,
                                   const std::wstring* port, std::set<uint64>& sessionIds) const {
    CsLocker locker(lock);
    for (const Table* table : {&connecting, &connected}) {
        for (const auto& entry : *table) {
            std::wstring remoteAddress;
            std::wstring remotePort;
            try {
                // A session that cannot tell its address, by result or by exception, is skipped so
                // that the search still covers the others.
                if (entry.second->GetRemoteAddress(remoteAddress, remotePort) != 0) continue;
            } catch (...) {
                continue;
            }
            if (port != nullptr && remotePort != *port) continue;
            for (const std::wstring& address : addresses) {
                if (address == remoteAddress) {
                    sessionIds.insert(entry.first);
                    // One match is enough, since the id is already in the set.
                    break;
                }
            }
        }
    }
}

}  // namespace Vorn
