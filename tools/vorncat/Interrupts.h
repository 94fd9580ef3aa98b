#pragma once

#include <csignal>

namespace vorncat {

// Set when the user interrupts the program (Ctrl-C, a termination request); the pumps and the
// benchmark end at their next look.
extern volatile std::sig_atomic_t interrupted;

// Sets `interrupted` on an interruption instead of ending the program, and keeps a reader that
// went away from ending it either: that shows up as a failed write.
void InstallInterruptHandlers();

}  // namespace vorncat
