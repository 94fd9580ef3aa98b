#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One run of the built vorncat binary: standard input fed from a string (then closed), standard
// output and standard error collected as they come. Every wait is bounded; a process still
// running when the object goes is killed.
class VorncatProcess {
public:
    VorncatProcess() = default;
    VorncatProcess(const VorncatProcess&) = delete;
    VorncatProcess& operator=(const VorncatProcess&) = delete;
    ~VorncatProcess();

    // Starts vorncat with `arguments`; `input` is written to its standard input, which is then
    // closed. False when it cannot be started.
    bool Start(const std::vector<std::string>& arguments, const std::string& input = "");
    // True once its standard error holds `text`; false when it does not within `limit`.
    bool WaitForError(const std::string& text, std::chrono::milliseconds limit);
    // Its exit code; -1 when it did not end within `limit` (it is then killed).
    int Wait(std::chrono::milliseconds limit);

    std::string Output();
    std::string Errors();

private:
    void Collect(int fd, std::string& into);

    pid_t pid = -1;
    std::mutex lock;  // guards output and errors
    std::condition_variable grown;
    std::string output;
    std::string errors;
    std::thread feeder;
    std::thread outputReader;
    std::thread errorReader;
};

// Runs vorncat to its end and returns the exit code (-1 when it hangs past `limit`).
int RunVorncat(const std::vector<std::string>& arguments, std::string* errors = nullptr,
               std::string* output = nullptr,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// A TCP or UDP port of every IPv4 interface that is free at this moment.
unsigned int FreePort(int socketType);

// A name no other test run uses: the pid and a counter.
std::string UniqueName(const std::string& what);
