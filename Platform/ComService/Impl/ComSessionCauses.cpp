/*
 * Remembers the latest end causes by session id in a deque ordered from oldest to newest. Each
 * operation searches it from the front under the lock, which stays cheap because Keep bounds the
 * length.
 */
#include "Platform/ComService/Impl/ComSessionCauses.h"

#include <algorithm>

namespace Vorn {

namespace {

template <typename Entries>
auto EntryOf(Entries& entries, uint64 sessionId) {
    return std::find_if(entries.begin(), entries.end(),
                        [sessionId](const auto& entry) { return entry.first == sessionId; });
}

}  // namespace

void ComSessionCauses::Keep(uint64 sessionId, const ComSessionCause& cause) {
    // Copied before locking, so a copy that throws leaves the kept causes untouched.
    std::pair<uint64, ComSessionCause> entry(sessionId, cause);
    std::lock_guard<std::mutex> guard(lock);
    const auto found = EntryOf(kept, sessionId);
    if (found != kept.end()) kept.erase(found);
    kept.push_back(std::move(entry));
    // A new id on top of 256 entries makes 257, and the oldest goes. A known id was erased first,
    // so 256 drops to 255 and returns to 256 with nothing else lost.
    if (kept.size() > Capacity) kept.pop_front();
}

bool ComSessionCauses::Find(uint64 sessionId, ComSessionCause& cause) const {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = EntryOf(kept, sessionId);
    if (found == kept.end()) return false;
    cause = found->second;
    return true;
}

void ComSessionCauses::Forget(uint64 sessionId) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = EntryOf(kept, sessionId);
    if (found != kept.end()) kept.erase(found);
}

}  // namespace Vorn
