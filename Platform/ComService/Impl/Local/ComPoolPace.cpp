#include "Platform/ComService/Impl/Local/ComPoolPace.h"

#include <algorithm>
#include <thread>

namespace Vorn {

ComPoolPace::ComPoolPace()
    : queued(0),
      signals(0),
      pausing(0),
      pausingOn(nullptr),
      stepSignals(0),
      roundSignals(0),
      idleSteps(0),
      lastRoundSteps(0),
      roundPause(0),
      stepIdled(false) {
    wake.Create(1, 0, static_cast<const wchar_t*>(nullptr));
}

void ComPoolPace::Posted() { queued.fetch_add(1); }

// The signal count is taken before the step looks at anything, so that whatever it misses
// afterwards shows as a signal since its start.
void ComPoolPace::Started() {
    queued.fetch_sub(1);
    stepSignals = signals.load();
    stepIdled = false;
}

void ComPoolPace::Finished() {
    if (stepIdled) return;
    idleSteps = 0;
    lastWork = std::chrono::steady_clock::now();
}

unsigned int ComPoolPace::Idle(unsigned int ms) {
    stepIdled = true;
    if (idleSteps == 0) {
        roundSignals = stepSignals;
        roundPause = ms;
    } else {
        roundPause = std::min(roundPause, ms);
    }
    ++idleSteps;
    // Steps still queued have not all looked yet. A count that is off (a step posted while the
    // pool stopped) only moves the pause within the round.
    if (idleSteps <= queued.load()) return 0;
    lastRoundSteps = idleSteps;
    idleSteps = 0;
    if (std::chrono::steady_clock::now() - lastWork < SpinLimit) {
        std::this_thread::yield();
        return 0;
    }
    return roundPause;
}

bool ComPoolPace::ParkDue() const {
    return std::chrono::steady_clock::now() - lastWork >= SpinLimit;
}

void ComPoolPace::Parked() { stepIdled = true; }

// Pause announces itself and resets the event before it compares the count; Signal counts
// before it looks whether anybody pauses. So either the comparison sees the signal, or Signal
// sees the pause and sets the event after the reset; with nobody pausing it needs no wake-up.
// The Signal that sees the pause also takes the announcement: one wake-up ends the pause, and the
// Signals that follow it (a Send each, while the pool wakes) find nobody pausing.
void ComPoolPace::Pause(unsigned int ms) {
    pausing.store(1);
    wake.Reset();
    if (signals.load() == roundSignals) wake.Wait(ms);
    pausing.store(0);
}

// PauseOn as Pause, with the event published under pausingOnLock before the comparison.
int ComPoolPace::PauseOn(Event& event, unsigned int ms) {
    {
        std::lock_guard<std::mutex> guard(pausingOnLock);
        pausingOn = &event;
    }
    pausing.store(1);
    const int set = signals.load() == roundSignals ? event.Wait(ms) : event.Wait(0);
    pausing.store(0);
    std::lock_guard<std::mutex> guard(pausingOnLock);
    pausingOn = nullptr;
    return set;
}

void ComPoolPace::Signal() {
    signals.fetch_add(1);
    if (pausing.load() == 0 || pausing.exchange(0) == 0) return;
    wake.Set();
    std::lock_guard<std::mutex> guard(pausingOnLock);
    if (pausingOn != nullptr) pausingOn->Set();
}

void ComPoolPace::Reset() {
    queued.store(0);
    idleSteps = 0;
}

}  // namespace Vorn
