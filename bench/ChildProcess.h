#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Endpoint.h"

namespace VornBench {

// This program started again with other arguments, talking through its standard input and
// output. The child dies with the thread that started it, so nothing outlives an aborted run;
// the destructor kills a child that is still running (by its pid) and reaps it.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts the child with `arguments` (program name excluded); false when it cannot start.
    // Without `withInput` the child's standard input is /dev/null.
    bool Start(const std::vector<std::string>& arguments, bool withInput);
    // The next line the child writes, without its newline; false at the deadline or at its end.
    bool ReadLine(std::string& line, Clock::time_point deadline);
    // Closes the child's standard input, which tells a peer to stop.
    void CloseInput();
    // Waits for the child to exit; false at the deadline.
    bool Wait(Clock::time_point deadline);
    void Kill();
    // How the child ended ("exit 0", "signal 11"); empty while it runs or before it started.
    const std::string& Ending() const;

  private:
    void Reaped(int status);

    pid_t pid = -1;
    std::string ending;
    int output = -1;  // read end of the child's standard output
    int input = -1;   // write end of the child's standard input
    std::string pending;
};

}  // namespace VornBench
