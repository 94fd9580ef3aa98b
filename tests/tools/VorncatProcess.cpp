/*
 * Runs the vorncat binary as a child process and talks to it over three pipes. Start spawns it and
 * leaves one thread feeding its input and two collecting its output and errors, so that a full
 * pipe does not stall the test. The collected strings are shared under one mutex, and a condition
 * variable wakes WaitForError as they grow. Wait reaps or kills the child and joins the threads,
 * after which Output and Errors are complete.
 */
#include "VorncatProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

VorncatProcess::~VorncatProcess() {
    // A zero limit reaps a child that has already ended and kills one that has not. No thread may
    // stay joinable, as destroying a joinable std::thread terminates the program.
    if (pid > 0) Wait(std::chrono::milliseconds(0));
    if (feeder.joinable()) feeder.join();
    if (outputReader.joinable()) outputReader.join();
    if (errorReader.joinable()) errorReader.join();
}

bool VorncatProcess::Start(const std::vector<std::string>& arguments, const std::string& input) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of another child started meanwhile: a copy of in[1] held
    // there would keep this child's input from ending. dup2 clears the flag on descriptors 0, 1
    // and 2.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VORNCAT_PATH));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    int spawned = ::posix_spawn(&pid, VORNCAT_PATH, &actions, nullptr, argv.data(), environ);
    // The child's ends are closed here next: while the parent held out[1] or err[1], the readers
    // would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        // After a failed spawn the value of pid is unspecified, and a positive one would make Wait
        // look for a child.
        pid = -1;
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    int feed = in[1];
    // The input is captured by copy, since the caller's string may be gone while the thread still
    // writes.
    feeder = std::thread([feed, input] {
        // A write to a process that ended early fails with EPIPE; the test sees its exit code.
        std::signal(SIGPIPE, SIG_IGN);
        for (size_t done = 0; done < input.size();) {
            ssize_t put = ::write(feed, input.data() + done, input.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        ::close(feed);
    });
    int outFd = out[0], errFd = err[0];
    outputReader = std::thread([this, outFd] { Collect(outFd, output); });
    errorReader = std::thread([this, errFd] { Collect(errFd, errors); });
    return true;
}

void VorncatProcess::Collect(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Locked only after the read, so a blocked read keeps nobody from the strings.
        std::lock_guard<std::mutex> guard(lock);
        into.append(buffer, static_cast<size_t>(got));
        grown.notify_all();
    }
    ::close(fd);
}

bool VorncatProcess::WaitForError(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    // Searching all of errors finds text that came earlier or in pieces.
    return grown.wait_for(guard, limit, [&] { return errors.find(text) != std::string::npos; });
}

int VorncatProcess::Wait(std::chrono::milliseconds limit) {
    if (pid <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    int code = -1;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Death by a signal gives 128 plus its number: SIGSEGV, 11, becomes 139.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Checked after waitpid, so even a zero limit returns the code of a child that has ended.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
    // The pipes end with the process; the readers then have everything it wrote.
    if (outputReader.joinable()) outputReader.join();
    if (errorReader.joinable()) errorReader.join();
    if (feeder.joinable()) feeder.join();
    return code;
}

std::string VorncatProcess::Output() {
    std::lock_guard<std::mutex> guard(lock);
    return output;
}

std::string VorncatProcess::Errors() {
    std::lock_guard<std::mutex> guard(lock);
    return errors;
}

int RunVorncat(const std::vector<std::string>& arguments, std::string* errors, std::string* output,
               std::chrono::milliseconds limit) {
    VorncatProcess process;
    // A failed start also gives -1 and leaves both strings untouched.
    if (!process.Start(arguments)) return -1;
    int code = process.Wait(limit);
    if (errors != nullptr) *errors = process.Errors();
    if (output != nullptr) *output = process.Output();
    return code;
}

unsigned int FreePort(int socketType) {
    int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    unsigned int port = 0;
    // Port 0, left by the memset, lets the kernel choose; getsockname reads the choice back. On
    // failure the result stays 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

std::string UniqueName(const std::string& what) {
    static std::atomic<int> counter{0};
    return "vorncat-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           what;
}
