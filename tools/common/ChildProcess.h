#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace VornTools {

using Clock = std::chrono::steady_clock;

// Which of the child's standard streams comes back through a pipe.
enum class ChildReport {
    Output,  // its standard output; its standard error stays this process's
    Errors,  // its standard error; its standard output goes to /dev/null
};

// This program started again with other arguments: the far end of a shared-memory pair for
// vorncat, one case or one peer for the benchmark. The child dies with the thread that started
// it, so nothing outlives an aborted run; the destructor kills a child that still runs (by its
// pid) and reaps it. Every wait is bounded by a deadline. One thread uses an object.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts the child with `arguments` (program name excluded), `report` coming back to this
    // process. With `withInput` its standard input is a pipe that CloseInput ends, else
    // /dev/null. False with the reason in `error`.
    bool Start(const std::vector<std::string>& arguments, ChildReport report, bool withInput,
               std::string& error);
    // The next line the child reports, without its newline; false at the deadline or at its end.
    bool ReadLine(std::string& line, Clock::time_point deadline);
    // Reads lines until one contains `text`; false at the deadline or at the child's end.
    bool WaitForLine(const std::string& text, Clock::time_point deadline);
    // All the child reported so far.
    const std::string& Output() const { return output; }
    // Closes the child's standard input, which tells a peer to stop.
    void CloseInput();
    // Waits for the child to end, reading what it reports meanwhile (a chatty child never
    // blocks on the pipe) and what is left in the pipe after; false at the deadline, the child
    // then still running.
    bool Wait(Clock::time_point deadline);
    // Kills a child that still runs and reaps it, reading what is left in the pipe.
    void Kill();
    // How the child ended ("exit 0", "signal 9"); empty while it runs or before it started.
    const std::string& Ending() const { return ending; }
    // Its exit code, or 128 + the signal that ended it; -1 while it runs or before it started.
    int ExitCode() const { return exitCode; }

private:
    // Reads what is there within `wait` ms; false at the end of the pipe.
    bool ReadSome(int wait);
    // Takes the child's end (its status as the system reports it) and what it left in the pipe.
    void Reaped(int status);
    // Reads what is left in the pipe after the child ended, for a second at most.
    void Drain();

    // The system's handles, -1 for none: the child's pid or process handle, the read end of the
    // reported stream, the write end of the child's standard input.
    std::intptr_t child = -1;
    std::intptr_t reports = -1;
    std::intptr_t input = -1;
    std::string output;
    size_t scanned = 0;  // bytes of `output` already handed out or searched as lines
    std::string ending;
    int exitCode = -1;
};

}  // namespace VornTools
