#pragma once

// What the tests of the platform layer share: forked child processes that report their steps,
// names unique to a test, and a look at the objects' folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Bases/NamedObject.h"
#include "Bases/Text.h"
#include "BasesWaits.h"

namespace Vorn {
namespace Testing {

// A name no other test, run or process uses: the pid and a counter, then `what`.
inline std::wstring UniqueName(const std::wstring& what) {
    static std::atomic<int> counter{0};
    return L"bases test " + std::to_wstring(getpid()) + L"." + std::to_wstring(++counter) + L" " +
           what;
}

// The file of the system object standing for this kind and name.
inline std::string ObjectPath(NamedObject::Kind kind, const std::wstring& name) {
    return NamedObject::FolderPath() + "/" + NamedObject::SystemName(kind, name.c_str());
}

// Whether the system object standing for this kind and name exists.
inline bool SystemObjectExists(NamedObject::Kind kind, const std::wstring& name) {
    return !NamedObject::SystemName(kind, name.c_str()).empty() &&
           access(ObjectPath(kind, name).c_str(), F_OK) == 0;
}

// Waits until the thread `tid` of this process, or the process `tid` when `ofProcess`, sleeps
// (state S in /proc): a waiter that said it is about to block has blocked. False after Patience.
inline bool AwaitSleeping(pid_t tid, bool ofProcess = false) {
    std::string path = ofProcess ? "/proc/" + std::to_string(tid) + "/stat"
                                 : "/proc/self/task/" + std::to_string(tid) + "/stat";
    auto start = std::chrono::steady_clock::now();
    while (ElapsedMs(start) < Patience) {
        if (FILE* file = std::fopen(path.c_str(), "r")) {
            char text[512];
            size_t length = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            text[length] = 0;
            const char* close = std::strrchr(text, ')');
            if (close != nullptr && close[1] == ' ' && close[2] == 'S') return true;
        }
        usleep(1000);
    }
    return false;
}

// One end of the two pipes between a parent and its child: one byte per step each way.
class StepPipe {
public:
    StepPipe(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}

    void Tell(char step) {
        ssize_t written;
        do {
            written = write(writeFd_, &step, 1);
        } while (written < 0 && errno == EINTR);
    }

    // True when the next step that arrives within ms is `step`.
    bool Await(char step, int ms = Patience) {
        char got;
        return Next(&got, ms) == 1 && got == step;
    }

    // 1 with a byte, 0 at the end of the pipe, -1 when nothing came within ms.
    int Next(char* got, int ms) {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            long long left = ms - ElapsedMs(start);
            if (left < 0) return -1;
            pollfd entry{readFd_, POLLIN, 0};
            int ready = poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return -1;
            ssize_t n = read(readFd_, got, 1);
            if (n < 0 && errno == EINTR) continue;
            return n == 1 ? 1 : 0;
        }
    }

private:
    int readFd_;
    int writeFd_;
};

// A child made with fork that runs `body` and exits with its result (0 for success, another
// number for the check that failed). Fork children only from a test's own thread while no other
// thread of the test runs. The child never returns into the test framework.
class ForkedChild {
public:
    explicit ForkedChild(const std::function<int(StepPipe&)>& body) {
        // A child that died must fail the test through its result, not end it as a step told
        // to the child's closed pipe raises SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        int toParent[2];
        int toChild[2];
        if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(toChild, O_CLOEXEC) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent[0]);
            close(toChild[1]);
            StepPipe link(toChild[0], toParent[1]);
            int result = 100;
            try {
                result = body(link);
            } catch (...) {
                result = 101;
            }
            _exit(result);
        }
        close(toParent[1]);
        close(toChild[0]);
        pipe_ = new StepPipe(toParent[0], toChild[1]);
        readFd_ = toParent[0];
        writeFd_ = toChild[1];
    }

    ~ForkedChild() {
        if (running()) Kill();
        delete pipe_;
        if (readFd_ >= 0) close(readFd_);
        if (writeFd_ >= 0) close(writeFd_);
    }

    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    bool Await(char step, int ms = Patience) { return pipe_ != nullptr && pipe_->Await(step, ms); }
    void Tell(char step) {
        if (pipe_ != nullptr) pipe_->Tell(step);
    }

    // Kills the child with SIGKILL and reaps it.
    void Kill() {
        if (!running()) return;
        kill(pid_, SIGKILL);
        Reap();
    }

    // The child's exit code once it ended by itself within ms; -1 when it was killed by a signal
    // or had to be killed because it did not end in time.
    int Join(int ms = Patience) {
        if (!running()) return status_;
        char got;
        int next;
        auto start = std::chrono::steady_clock::now();
        while ((next = pipe_->Next(&got, static_cast<int>(ms - ElapsedMs(start)))) == 1) {
        }
        if (next < 0) kill(pid_, SIGKILL);
        Reap();
        return status_;
    }

private:
    bool running() const { return pid_ > 0 && !reaped_; }

    void Reap() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    StepPipe* pipe_ = nullptr;
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace Testing
}  // namespace Vorn
