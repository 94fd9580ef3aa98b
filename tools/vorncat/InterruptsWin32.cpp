#include "Interrupts.h"

namespace vorncat {

volatile std::sig_atomic_t interrupted = 0;

namespace {

void OnSignal(int) { interrupted = 1; }

}  // namespace

// The runtime calls the handler on a thread of its own at Ctrl-C or Ctrl-Break; Windows raises
// no signal for a reader that went away.
void InstallInterruptHandlers() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGBREAK, OnSignal);
}

}  // namespace vorncat
