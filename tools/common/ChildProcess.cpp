#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

int MillisecondsUntil(Clock::time_point deadline, int most) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count() + 1, most)));
}

}  // namespace

ChildProcess::~ChildProcess() {
    CloseInput();
    Kill();
    if (reports >= 0) ::close(reports);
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
    std::vector<std::string> texts{SelfPath()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    const int reported = report == ChildReport::Output ? STDOUT_FILENO : STDERR_FILENO;

    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(withInput ? in[0] : ::open("/dev/null", O_RDONLY), STDIN_FILENO);
        if (report == ChildReport::Errors) ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        ::dup2(out[1], reported);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    int failure = errno;
    ::close(out[1]);
    if (withInput) ::close(in[0]);
    if (pid < 0) {
        ::close(out[0]);
        if (withInput) ::close(in[1]);
        error = "cannot start " + texts[0] + ": " + std::strerror(failure);
        return false;
    }
    reports = out[0];
    input = withInput ? in[1] : -1;
    return true;
}

bool ChildProcess::ReadSome(int wait) {
    if (reports < 0) return false;
    pollfd ready = {reports, POLLIN, 0};
    int polled = ::poll(&ready, 1, wait);
    if (polled <= 0) return polled == 0 || errno == EINTR;
    char buffer[4096];
    ssize_t got = ::read(reports, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        ::close(reports);
        reports = -1;
        return false;
    }
    output.append(buffer, static_cast<size_t>(got));
    return true;
}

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

void ChildProcess::CloseInput() {
    if (input >= 0) {
        ::close(input);
        input = -1;
    }
}

bool ChildProcess::Wait(Clock::time_point deadline) {
    while (pid > 0) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            Reaped(status);
            return true;
        }
        if (done < 0 && errno != EINTR) {
            pid = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        if (!ReadSome(10)) ::poll(nullptr, 0, 10);
    }
    return true;
}

void ChildProcess::Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done == pid) Reaped(status);
    pid = -1;
}

void ChildProcess::Reaped(int status) {
    pid = -1;
    // What it wrote last is in the pipe already; the pipe ends with the child.
    Clock::time_point drained = Clock::now() + std::chrono::seconds(1);
    while (ReadSome(20) && Clock::now() < drained) {
    }
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
        ending = "exit " + std::to_string(exitCode);
    } else if (WIFSIGNALED(status)) {
        exitCode = 128 + WTERMSIG(status);
        ending = "signal " + std::to_string(WTERMSIG(status));
    }
}

}  // namespace VornTools
