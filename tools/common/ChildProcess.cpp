/*
 * Splits what ReadSome appends to `output` into lines. `scanned` marks where the next line starts
 * and moves only past a complete one. Unfinished text stays put, and a last line without a newline
 * is not handed out.
 */
#include "ChildProcess.h"

#include <algorithm>

namespace VornTools {

namespace {

int MillisecondsUntil(Clock::time_point deadline, int most) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so one is added: 0.4 ms left gives 1, not a busy loop of zero
    // waits.
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count() + 1, most)));
}

}  // namespace

bool ChildProcess::ReadLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
        size_t end = output.find('\n', scanned);
        if (end != std::string::npos) {
            line = output.substr(scanned, end - scanned);
            scanned = end + 1;
            return true;
        }
        if (Clock::now() >= deadline || !ReadSome(MillisecondsUntil(deadline, 100))) return false;
    }
}

bool ChildProcess::WaitForLine(const std::string& text, Clock::time_point deadline) {
    std::string line;
    while (ReadLine(line, deadline)) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// What it wrote last is in the pipe already; the pipe ends with the child.
void ChildProcess::Drain() {
    Clock::time_point drained = Clock::now() + std::chrono::seconds(1);
    while (ReadSome(20) && Clock::now() < drained) {
    }
}

}  // namespace VornTools
