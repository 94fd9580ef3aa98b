/*
 * Runs the child on Linux with fork and exec and follows it through a pipe. Start leaves behind
 * `child`, `reports` and, if asked for, `input`; -1 marks each as gone, so CloseInput and Kill can
 * be called again without harm. Wait and Kill collect the exit status with waitpid and hand it to
 * Reaped, which drains the pipe before it records the ending. The destructor closes the input,
 * then kills, then closes the pipe if it is still open.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace VornTools {

namespace {

// The path of the running program, as its child's argv[0].
std::string SelfPath() {
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "/proc/self/exe";
    return std::string(path, static_cast<size_t>(length));
}

}  // namespace

ChildProcess::~ChildProcess() {
    CloseInput();
    Kill();
    if (reports >= 0) ::close(static_cast<int>(reports));
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, ChildReport report,
                         bool withInput, std::string& error) {
    int out[2];
    int in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (withInput && ::pipe2(in, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    // The argument list is built before the fork, because allocating memory after it is not
    // async-signal-safe. `argv` points into `texts`, which must not change until exec.
    std::vector<std::string> texts{SelfPath()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    const int reported = report == ChildReport::Output ? STDOUT_FILENO : STDERR_FILENO;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(withInput ? in[0] : ::open("/dev/null", O_RDONLY), STDIN_FILENO);
        if (report == ChildReport::Errors) ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        ::dup2(out[1], reported);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    // Saved at once, since close may overwrite errno. The parent must drop its copy of the write
    // end, or the read end would never report the end of the pipe.
    int failure = errno;
    ::close(out[1]);
    if (withInput) ::close(in[0]);
    if (pid < 0) {
        ::close(out[0]);
        if (withInput) ::close(in[1]);
        error = "cannot start " + texts[0] + ": " + std::strerror(failure);
        return false;
    }
    child = pid;
    reports = out[0];
    input = withInput ? in[1] : -1;
    return true;
}

bool ChildProcess::ReadSome(int wait) {
    if (reports < 0) return false;
    pollfd ready = {static_cast<int>(reports), POLLIN, 0};
    int polled = ::poll(&ready, 1, wait);
    // A timeout or an interrupting signal is not the end of the pipe: true here means keep going,
    // not that bytes arrived.
    if (polled <= 0) return polled == 0 || errno == EINTR;
    char buffer[4096];
    ssize_t got = ::read(static_cast<int>(reports), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        ::close(static_cast<int>(reports));
        reports = -1;
        return false;
    }
    output.append(buffer, static_cast<size_t>(got));
    return true;
}

void ChildProcess::CloseInput() {
    if (input >= 0) {
        ::close(static_cast<int>(input));
        input = -1;
    }
}

bool ChildProcess::Wait(Clock::time_point deadline) {
    while (child > 0) {
        const pid_t pid = static_cast<pid_t>(child);
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            Reaped(status);
            return true;
        }
        if (done < 0 && errno != EINTR) {
            child = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        // Once the pipe has ended, ReadSome returns at once, so a plain 10 ms sleep keeps this
        // loop from spinning.
        if (!ReadSome(10)) ::poll(nullptr, 0, 10);
    }
    return true;
}

void ChildProcess::Kill() {
    if (child <= 0) return;
    const pid_t pid = static_cast<pid_t>(child);
    ::kill(pid, SIGKILL);
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done == pid) Reaped(status);
    child = -1;
}

void ChildProcess::Reaped(int status) {
    // Cleared first, since a reaped pid may be reused: a later Kill must not signal a stranger.
    child = -1;
    Drain();
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
        ending = "exit " + std::to_string(exitCode);
    } else if (WIFSIGNALED(status)) {
        exitCode = 128 + WTERMSIG(status);
        ending = "signal " + std::to_string(WTERMSIG(status));
    }
}

}  // namespace VornTools
