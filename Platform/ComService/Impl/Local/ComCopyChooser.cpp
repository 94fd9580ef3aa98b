#include "Platform/ComService/Impl/Local/ComCopyChooser.h"

#include <limits>

namespace Vorn {

ComCopyChooser::ComCopyChooser()
    : phase(MeasurePlain),
      streaming(false),
      windowsLeft(0),
      windowOpen(false),
      windowBytes(0),
      plainRate(0) {}

// The clock starts at a window's first piece, so the window counts the bytes published after it.
void ComCopyChooser::Published(uint64 bytes, Clock::time_point now) {
    if (!windowOpen) {
        windowOpen = true;
        windowStart = now;
        windowBytes = 0;
        return;
    }
    windowBytes += bytes;
    if (windowBytes < WindowBytes) return;
    windowOpen = false;
    EndWindow(now - windowStart);
}

void ComCopyChooser::EndWindow(Clock::duration took) {
    if (took > WindowLimit) return;
    const double seconds = std::chrono::duration<double>(took).count();
    // A window too short for the clock counts as the fastest there can be.
    const double rate = seconds > 0 ? static_cast<double>(windowBytes) / seconds
                                    : std::numeric_limits<double>::infinity();
    switch (phase) {
        case MeasurePlain:
            plainRate = rate;
            phase = MeasureStreaming;
            streaming = true;
            break;
        case MeasureStreaming:
            streaming = rate > plainRate;
            phase = Keep;
            windowsLeft = KeepWindows;
            break;
        case Keep:
            if (--windowsLeft > 0) break;
            phase = MeasurePlain;
            streaming = false;
            break;
    }
}

}  // namespace Vorn
