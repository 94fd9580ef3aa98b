#include "Interrupts.h"

namespace vorncat {

volatile std::sig_atomic_t interrupted = 0;

namespace {

void OnSignal(int) { interrupted = 1; }

}  // namespace

// Without SA_RESTART, so that a wait on standard input returns at the signal.
void InstallInterruptHandlers() {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vorncat
