#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "Bases/Types.h"
#include "Platform/ComService/ComSessionCause.h"

namespace Vorn {

// The causes of the last sessions of a service that ended or whose connect failed at once, by
// session id, so that GetSessionCause can tell them during OnSessionDisconnected and after the
// session is gone. The oldest goes once `Capacity` are kept; a session that ends again replaces
// its own entry.
//
// Threads and lock: any thread (a transport's thread as it reports an end, the caller of a
// connect, the application's queries); `lock` guards `kept`, and is never held while anything
// else is called.
class ComSessionCauses {
public:
    static const std::size_t Capacity = 256;

    ComSessionCauses() = default;
    ComSessionCauses(const ComSessionCauses&) = delete;
    ComSessionCauses& operator=(const ComSessionCauses&) = delete;

    void Keep(uint64 sessionId, const ComSessionCause& cause);
    // False, leaving `cause` alone, when none is kept for the id.
    bool Find(uint64 sessionId, ComSessionCause& cause) const;
    // A new session under the id: the cause of the one before is no longer its.
    void Forget(uint64 sessionId);

private:
    mutable std::mutex lock;
    std::deque<std::pair<uint64, ComSessionCause>> kept;  // guarded by lock; the newest last
};

}  // namespace Vorn
