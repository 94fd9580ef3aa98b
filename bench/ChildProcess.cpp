/*
 * Runs this same executable again as a child, its standard output, and on request its standard
 * input, joined to pipes held here. ReadLine cuts the output into lines, while Wait and Kill reap
 * the child and reset pid to -1, after which both return at once.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

namespace VornBench {

ChildProcess::~ChildProcess() {
    CloseInput();
    Kill();
    if (output >= 0) close(output);
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, bool withInput) {
    int out[2];
    int in[2] = {-1, -1};
    // Close-on-exec leaves the child only the copies on 0 and 1; if it inherited the write end of
    // its own input, it would never see that input end.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (withInput && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    // Built before the fork because allocating is not async-signal-safe; argv points into these
    // strings, so they must not change afterwards.
    std::vector<std::string> texts{"vornbench"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect sends no signal, but the changed parent pid
        // gives it away.
        if (getppid() != parent) _exit(127);
        int stdinSource = withInput ? in[0] : open("/dev/null", O_RDONLY);
        dup2(stdinSource, 0);
        dup2(out[1], 1);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    // While this process held the write end, reading would never report the end of the child's
    // output.
    close(out[1]);
    if (withInput) close(in[0]);
    if (pid < 0) {
        close(out[0]);
        if (withInput) close(in[1]);
        return false;
    }
    output = out[0];
    input = withInput ? in[1] : -1;
    return true;
}

// Bytes past a newline stay in pending: if one read brings "READY 12\nIDLE\n", this call gives
// "READY 12" and the next gives "IDLE" without reading, even past its deadline.
bool ChildProcess::ReadLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
        std::size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (output < 0 || left.count() <= 0) return false;
        pollfd ready{output, POLLIN, 0};
        // The cap of one second keeps the value within int; the loop polls again until the
        // deadline.
        int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) continue;
        char chunk[4096];
        ssize_t count = read(output, chunk, sizeof chunk);
        if (count == 0 || (count < 0 && errno != EINTR)) return false;
        if (count > 0) pending.append(chunk, static_cast<std::size_t>(count));
    }
}

void ChildProcess::CloseInput() {
    if (input >= 0) {
        close(input);
        input = -1;
    }
}

bool ChildProcess::Wait(Clock::time_point deadline) {
    while (pid > 0) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            Reaped(status);
            return true;
        }
        // With no such child left to wait for, it counts as gone and ending stays empty.
        if (done < 0 && errno != EINTR) {
            pid = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ChildProcess::Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    pid_t done;
    // An exited child keeps its pid until reaped here, and ending then tells its own exit, not the
    // kill.
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done == pid) Reaped(status);
    pid = -1;
}

const std::string& ChildProcess::Ending() const { return ending; }

void ChildProcess::Reaped(int status) {
    pid = -1;
    if (WIFEXITED(status))
        ending = "exit " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        ending = "signal " + std::to_string(WTERMSIG(status));
}

}  // namespace VornBench
