/*
 * Starts the running program a second time and follows it through its standard error. Start leaves
 * the read end of a pipe in `errors`, ReadSome moves what arrives there into `output`, and both
 * WaitForLine and Wait read through it, so text drained by one is kept for the other. A positive
 * `pid` stands for a child not yet reaped; `errors` is -1 while there is no pipe to read.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorncat {

ChildProcess::~ChildProcess() {
    // A deadline of now makes Wait look once and then kill and reap a child that still runs, so no
    // zombie stays behind.
    if (pid > 0) Wait(Clock::now());
    if (errors >= 0) ::close(errors);
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, std::string& error) {
    int pipe[2];
    // Close-on-exec keeps both pipe ends out of the child; the duplicate placed on its standard
    // error does not inherit the flag and stays open.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::string path = SelfPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        pid = -1;
        ::close(pipe[0]);
        error = "cannot start " + path + ": " + std::strerror(spawned);
        return false;
    }
    // This process has closed its write end by now, so reading reaches the end of the pipe once
    // the child's side is closed.
    errors = pipe[0];
    return true;
}

bool ChildProcess::ReadSome(int wait) {
    if (errors < 0) return false;
    pollfd ready = {errors, POLLIN, 0};
    int polled = ::poll(&ready, 1, wait);
    // An interrupted or timed-out poll also returns true: it means nothing yet, not the end.
    if (polled < 0 && errno == EINTR) return true;
    if (polled <= 0) return true;
    char buffer[4096];
    ssize_t got = ::read(errors, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        ::close(errors);
        errors = -1;
        return false;
    }
    output.append(buffer, static_cast<size_t>(got));
    return true;
}

bool ChildProcess::WaitForLine(const std::string& text, Clock::time_point deadline) {
    for (;;) {
        size_t end;
        while ((end = output.find('\n', scanned)) != std::string::npos) {
            // The search may hit a later line, hence the check against `end`. In "ab\nlistening on
            // x\n" the text is found at 3, past the first newline at 2, so it counts only on the
            // next pass.
            size_t at = output.find(text, scanned);
            bool found = at != std::string::npos && at + text.size() <= end;
            scanned = end + 1;
            if (found) return true;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The added millisecond rounds up, so a remainder below 1 ms does not turn into a busy
        // loop of zero waits.
        if (!ReadSome(static_cast<int>(std::min<long long>(left.count() + 1, 100)))) return false;
    }
}

int ChildProcess::Wait(Clock::time_point deadline) {
    if (pid <= 0) return -1;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            pid = -1;
            return -1;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            pid = -1;
            return -1;
        }
        // Drains its standard error meanwhile, so that a chatty child never blocks on the pipe.
        if (!ReadSome(10)) ::poll(nullptr, 0, 10);
    }
    pid = -1;
    // What it wrote last is in the pipe already; the pipe ends with the child.
    Clock::time_point drained = Clock::now() + std::chrono::seconds(1);
    while (ReadSome(20) && Clock::now() < drained) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string SelfPath() {
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "vorncat";
    return std::string(path, static_cast<size_t>(length));
}

}  // namespace vorncat
