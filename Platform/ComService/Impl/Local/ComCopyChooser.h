#pragma once

#include <chrono>

#include "Bases/Types.h"

namespace Vorn {

// Chooses how one writer's ring passes store large pieces: with plain copies or with streaming
// (non-temporal) stores. Which is faster depends on where the system runs the writer and the
// reader (cores that share a cache or not) and on whether the reader reads the bytes where they
// lie, none of which the writer knows; so it measures. It runs each kind for a window of
// WindowBytes, then the faster of the two for KeepWindows windows, then measures both again.
// A window's rate is bytes over the time from its first piece to its last, waits for room
// included: while the writer has more to write that is the rate the reader lets it have, and
// when the application is the slower side both kinds measure alike and either will do. A window
// that lasts longer than WindowLimit measured a pause of the application, not the ring, and is
// measured again.
//
// Threads: used by the one write pass under way at a time, so it takes no lock.
class ComCopyChooser {
public:
    typedef std::chrono::steady_clock Clock;

    static constexpr uint64 WindowBytes = uint64(4) << 20;
    static constexpr int KeepWindows = 16;
    static constexpr Clock::duration WindowLimit = std::chrono::milliseconds(50);

    ComCopyChooser();

    // Whether the next piece is stored with streaming stores.
    bool Streaming() const { return streaming; }
    // A piece of `bytes` was copied with the kind Streaming gave and published at `now`.
    void Published(uint64 bytes, Clock::time_point now);

private:
    enum Phase { MeasurePlain, MeasureStreaming, Keep };

    void EndWindow(Clock::duration took);

    Phase phase;
    bool streaming;
    int windowsLeft;                // Keep: windows before both kinds are measured again
    bool windowOpen;                // a window has begun
    uint64 windowBytes;             // published in the window after its first piece
    Clock::time_point windowStart;  // when the window's first piece was published
    double plainRate;               // bytes per second of the last plain window
};

}  // namespace Vorn
