#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "SessionEvents.h"

namespace vorncat {

// A second vorncat, started by the demo and bench for the far end of a shared-memory pair. Its
// standard input and output are /dev/null; its standard error comes back through a pipe, so the
// caller can wait for its event lines. Every wait is bounded; a child still running when this
// object goes is killed.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts this program again with `arguments`; false with the reason in `error`.
    bool Start(const std::vector<std::string>& arguments, std::string& error);
    // Reads its standard error until a line contains `text`; false at `deadline` or at its end.
    bool WaitForLine(const std::string& text, Clock::time_point deadline);
    // Its exit code once it has ended; -1 when it had not ended by `deadline` (it is then
    // killed), 128 + the signal when a signal ended it.
    int Wait(Clock::time_point deadline);
    // What it wrote to standard error so far.
    const std::string& Output() const { return output; }

private:
    // Reads what is there within `wait` ms; false at the end of the pipe.
    bool ReadSome(int wait);

    pid_t pid = -1;
    int errors = -1;  // read end of the child's standard error
    std::string output;
    size_t scanned = 0;  // bytes of `output` already searched for complete lines
};

// The path of the running vorncat, for starting it again.
std::string SelfPath();

}  // namespace vorncat
