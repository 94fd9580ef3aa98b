#pragma once

// A pseudo-terminal pair that stands in for a serial device: the transport opens the slave side by
// its name or path, the test reads and writes the master side and reads the slave's settings.

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "Waits.h"

namespace Vorn {
namespace SerialPortTest {

using Testing::kBound;

class PtyPair {
public:
    PtyPair() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        char name[256];
        if (ttyname_r(slave, name, sizeof name) != 0) throw std::runtime_error("ttyname_r failed");
        path = name;
    }
    ~PtyPair() {
        if (master >= 0) close(master);
        close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // "/dev/pts/N", and the same below /dev/: "pts/N".
    std::wstring Path() const { return std::wstring(path.begin(), path.end()); }
    std::wstring Name() const { return Path().substr(5); }

    // The device's line settings as the kernel holds them.
    termios Settings() const {
        termios settings{};
        tcgetattr(slave, &settings);
        return settings;
    }
    // False when the device refuses them.
    bool SetSettings(const termios& settings) { return tcsetattr(slave, TCSANOW, &settings) == 0; }

    void Write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("write to the pty master failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until `count` bytes have come or the bound has passed.
    std::string Read(std::size_t count) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(master, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    // The far end goes away: the slave side then reads end of file or an error.
    void HangUp() {
        close(master);
        master = -1;
    }

private:
    int master = -1;
    int slave = -1;
    std::string path;
};

// A device path that cannot exist: its directory does not.
inline std::wstring MissingDevicePath() {
    return L"/vorn-no-such-dir-" + std::to_wstring(getpid()) + L"/ttyS0";
}

}  // namespace SerialPortTest
}  // namespace Vorn
