#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace vorncat {

// A pseudo-terminal pair that stands in for a serial line with a loopback plug: the library opens
// the terminal end as a serial port, and a thread on the controlling end sends back every byte it
// reads. The pair stays open as long as this object.
class PtyPair {
public:
    PtyPair() = default;
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair();

    // Whether this system has pseudo-terminals at all (Windows has none).
    static bool Available();
    // Opens the pair, puts the terminal end in raw mode; false with the reason in `error`.
    bool Open(std::string& error);
    // The terminal end's device path, as a serial URL names it (/dev/pts/N).
    const std::string& DevicePath() const { return devicePath; }
    // Starts the echo thread on the controlling end.
    void StartEcho();
    // Ends the echo thread and closes both ends.
    void Close();

private:
    void Echo();

    int master = -1;
    // Held open so that the controlling end keeps working while the library reopens the device.
    int terminal = -1;
    std::string devicePath;
    std::atomic<bool> stopping{false};
    std::thread echo;
};

}  // namespace vorncat
