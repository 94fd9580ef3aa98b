#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "Bases/Event.h"
#include "Bases/Types.h"

namespace Vorn {

// Paces the idle steps of the session chains that share one task pool. A pool thread serves the
// chains of every session of a transport in turn, so a step that sleeps through its pause holds
// up every other session's step as well: with many sessions one round would take a pause per
// session. Instead an idle step goes on at once while steps that have not yet looked since the
// last work or pause are queued behind it, and only the step that ends an idle round pauses, for
// the shortest pause any step of that round asked for. Every session is thus looked at once per
// round, and a round lasts at most one pause longer than its work.
//
// The pause ends early at Signal: whatever a waiting step of the pool may be waiting for (a
// record queued, a session ending) signals it, and a signal given since the round's first step
// began keeps the round from pausing at all.
//
// A pool that had work a moment ago does not pause yet: it yields the core and goes round again
// for up to SpinLimit. Waking a sleeping thread costs several microseconds, so a partner that
// answers within that time is served without one; an idle pool still sleeps.
//
// A step that can be woken by whatever gives it work parks instead, once the pool has been idle
// for SpinLimit (ParkDue, Parked): it is not posted again, and so costs nothing until it is.
//
// Threads: Posted and Signal from any thread; the rest on the pool's thread, around and inside
// the steps it runs; Reset only while the pool does not run.
class alignas(64) ComPoolPace {
public:
    static constexpr std::chrono::microseconds SpinLimit{50};

    ComPoolPace();
    ComPoolPace(const ComPoolPace&) = delete;
    ComPoolPace& operator=(const ComPoolPace&) = delete;

    // A chain step was posted to the pool.
    void Posted();
    // A posted step begins; what it looks at from now on counts for this round.
    void Started();
    // The step has returned: unless it went idle, it had work, and a new round begins.
    void Finished();
    // The step found nothing to do and would pause up to `ms`. The pause to take now, 0 to go on
    // (after a yield when the whole round was idle but the pool had work within SpinLimit).
    unsigned int Idle(unsigned int ms);
    // After Idle gave a pause: whether the round it ends had this one step only, so that a pause
    // on one session's own event delays no other session.
    bool RoundWasAlone() const { return lastRoundSteps == 1; }
    // Whether a step that found nothing to do may park, to be posted again by whatever gives it
    // work, rather than go idle: once the pool has had no work for SpinLimit. Until then the step
    // goes idle (Idle), which keeps the pool spinning while a partner may answer at once.
    bool ParkDue() const;
    // The running step parks: it counts as idle, and takes no part in the pool's idle rounds.
    void Parked();
    // Takes the pause that Idle gave: waits up to `ms` for a Signal, not at all when one came
    // since the round began.
    void Pause(unsigned int ms);
    // As Pause, but waits on `event` (nonzero when it was set), which Signal then sets too: a
    // spurious set must be harmless to whoever else waits on it.
    int PauseOn(Event& event, unsigned int ms);
    // Something that a step of this pool may be waiting for has happened.
    void Signal();
    // The pool has stopped and dropped what was queued: nothing is counted any more.
    void Reset();

private:
    // Three groups on cache lines of their own, so that the words a poster or a signaller writes
    // and those the pool's thread writes at every step do not share a line (nor, the pace being
    // aligned, with a neighbouring pace).
    std::atomic<int> queued;                  // steps posted and not yet begun
    alignas(64) std::atomic<uint64> signals;  // Signals given so far
    std::atomic<int> pausing;  // 1 from a Pause's start until it ends or a Signal takes it
    Event wake;                // private, manual reset: set by Signal, reset by Pause
    std::mutex pausingOnLock;  // guards pausingOn, so that Signal never sets a closed event
    Event* pausingOn;          // the event PauseOn waits on, or null
    // Pool thread only.
    alignas(64) uint64 stepSignals;  // signals when the running step began
    uint64 roundSignals;             // signals when the first idle step of the round began
    int idleSteps;                   // idle steps since the last work or pause
    int lastRoundSteps;              // the steps of the idle round that ended last
    unsigned int roundPause;         // the shortest pause asked for in this round
    bool stepIdled;                  // the running step went idle
    std::chrono::steady_clock::time_point lastWork;  // when a step last had work
};

}  // namespace Vorn
