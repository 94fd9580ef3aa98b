#pragma once

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Bases/Cs.h"
#include "Bases/Types.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

// The service's two session tables, connecting and connected, each keyed by session id and walked
// in ascending id order, and the lock that guards them. A session is in at most one of them.
//
// Threads and lock: every operation may run on any thread (the application's control thread, a
// transport's thread reporting an event) and takes `lock` itself for its whole length; no caller
// holds it or knows of it. `lock` guards the two tables and nothing else. It is recursive, and
// what must stay true of it:
// - The table calls no observer and no dispatcher, and the service calls them outside its
//   operations. What runs under the lock is the sessions' own code (Close, the address queries,
//   the pending figures, the Sends a caller's ForEach makes) and, in a message broadcast, each
//   message's Marshal.
// - A session may report to the service from inside such a call, on the same thread (a Close that
//   reports the end at once); the report's own operations then take the lock again without
//   deadlock, and the walks run over snapshots so that such a report may change the tables.
// - Lock order: this lock before the sessions' own locks, which the calls under it take.
class ComSessionTable {
public:
    // Stands for "every type" where an operation takes a type number.
    static const int kAllTypes = 0;

    // Which of the tables an operation looks at.
    enum Tables { kConnecting = 1, kConnected = 2, kBoth = kConnecting | kConnected };

    ComSessionTable() = default;
    ComSessionTable(const ComSessionTable&) = delete;
    ComSessionTable& operator=(const ComSessionTable&) = delete;

    // Makes a session with `create` and enters it in the connecting table, both under one hold
    // of the lock, so that two live sessions never share an id. 1 when `sessionId` is non-zero
    // and held by a session already (`create` is not called), 102 when `create` made none, else
    // 0 with the session in `session`. `create` returns a boost::shared_ptr<ComSession>.
    template <typename Create>
    int EnterConnecting(uint64 sessionId, Create create, boost::shared_ptr<ComSession>& session);
    // Enters an accepted session in the connected table.
    void EnterConnected(const boost::shared_ptr<ComSession>& session);
    // Moves the session from the connecting to the connected table. False, with the session in
    // neither table, when its end was reported already (status closed): the end's report sets
    // that status before it removes the session here, so the check sees every end whose entry is
    // already gone, and the session is not entered again for good.
    bool MoveToConnected(const boost::shared_ptr<ComSession>& session);
    // Removes the session's connecting entry, without closing it.
    void DropConnectingIfSame(const boost::shared_ptr<ComSession>& session);
    // Removes the session's entry, whichever table holds it, and closes it. An entry under the
    // same id that belongs to another session (a later one, once this one was dropped) stays.
    void EndIfSame(const boost::shared_ptr<ComSession>& session);

    // The session under `sessionId`, connecting or connected; null when none.
    boost::shared_ptr<ComSession> Find(uint64 sessionId) const;
    // The connected session under `sessionId`; null when none or still connecting.
    boost::shared_ptr<ComSession> FindConnected(uint64 sessionId) const;
    // Releases the id through DestroyHandle and zeroes it, unless a session holds it; true when
    // released.
    bool DestroyIdUnlessHeld(uint64& sessionId);

    // The sessions of a type (kAllTypes: every type) in the tables asked for.
    uint64 Count(Tables tables, int type) const;
    // `figure(ComSession&)` of the connected session under `sessionId`, 0 when none; an exception
    // of the figure passes to the caller.
    template <typename Figure>
    uint64 FigureOfConnected(uint64 sessionId, Figure figure) const;
    // The sum of `figure(ComSession&)` over the connected sessions of a type; a session whose
    // figure throws adds nothing.
    template <typename Figure>
    uint64 SumConnected(int type, Figure figure) const;
    // Calls `visit(const boost::shared_ptr<ComSession>&)` for each session of a type in the tables
    // asked for, connecting ones first, each in id order, under the lock for the whole walk. The
    // walk runs over a snapshot taken at its start.
    template <typename Visit>
    void ForEach(Tables tables, int type, Visit visit);

    // Closes the session under `sessionId`, if any; its entry stays until its end is reported.
    void Close(uint64 sessionId);
    // Removes the sessions of a type from both tables and closes them, each entry going before
    // its Close so that an end reported from inside Close finds the tables consistent.
    void CloseAndRemove(int type);
    // Removes the sessions of a type (kAllTypes: all) without closing them.
    void Purge(int type);

    // The session's address query, or 1 when no session has `sessionId`.
    int GetRemoteAddress(uint64 sessionId, std::wstring& address, std::wstring& port) const;
    int GetLocalAddress(uint64 sessionId, std::wstring& address, std::wstring& port) const;
    // Adds to `sessionIds` each session whose remote address text is one of `addresses` and,
    // when `port` is given, whose remote port text equals it. A session whose query fails or
    // throws does not match.
    void FindByRemote(const std::list<std::wstring>& addresses, const std::wstring* port,
                      std::set<uint64>& sessionIds) const;

    // Close, with an exception of the transport taken as done.
    static void CloseQuietly(const boost::shared_ptr<ComSession>& session);

private:
    typedef std::map<uint64, boost::shared_ptr<ComSession>> Table;

    // Whether the session's transport has `type` (kAllTypes matches every session).
    static bool IsOfType(const boost::shared_ptr<ComSession>& session, int type);
    static uint64 CountIn(const Table& table, int type);
    // The rest expect `lock` held.
    bool IsHeld(uint64 sessionId) const;
    boost::shared_ptr<ComSession> FindHeld(uint64 sessionId) const;
    std::vector<boost::shared_ptr<ComSession>> Snapshot(Tables tables, int type) const;
    // Removes the entry only when it is this very session.
    static bool EraseIfSame(Table& table, const boost::shared_ptr<ComSession>& session);
    static void CloseAndEraseIn(Table& table, int type);

    Table connecting;  // guarded by lock
    Table connected;   // guarded by lock
    Cs lock;           // guards the two tables, nothing else
};

template <typename Create>
int ComSessionTable::EnterConnecting(uint64 sessionId, Create create,
                                     boost::shared_ptr<ComSession>& session) {
    CsLocker locker(lock);
    if (sessionId != 0 && IsHeld(sessionId)) return 1;
    session = create();
    if (!session) return 102;
    connecting.emplace(session->GetSessionId(), session);
    return 0;
}

template <typename Figure>
uint64 ComSessionTable::FigureOfConnected(uint64 sessionId, Figure figure) const {
    CsLocker locker(lock);
    const auto found = connected.find(sessionId);
    return found != connected.end() ? figure(*found->second) : 0;
}

template <typename Figure>
uint64 ComSessionTable::SumConnected(int type, Figure figure) const {
    CsLocker locker(lock);
    uint64 sum = 0;
    for (const auto& entry : connected) {
        if (!IsOfType(entry.second, type)) continue;
        try {
            sum += figure(*entry.second);
        } catch (...) {
        }
    }
    return sum;
}

template <typename Visit>
void ComSessionTable::ForEach(Tables tables, int type, Visit visit) {
    CsLocker locker(lock);
    for (const auto& session : Snapshot(tables, type)) visit(session);
}

}  // namespace Vorn
