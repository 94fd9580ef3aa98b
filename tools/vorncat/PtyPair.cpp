/*
 * Builds a pseudo-terminal pair and echoes on its controlling end. Open must succeed before
 * StartEcho, whose thread then uses `master` until Close sets `stopping` and joins it. Failed
 * opens and the destructor go through Close as well, so it copes with a pair that is only partly
 * open.
 */
#include "PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorncat {

PtyPair::~PtyPair() { Close(); }

bool PtyPair::Available() { return true; }

bool PtyPair::Open(std::string& error) {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    // The order is fixed: the terminal end can be opened only after grantpt and unlockpt.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        // The text is made before Close, whose calls may change errno.
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        Close();
        return false;
    }
    devicePath = name;
    terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings;
    if (terminal < 0 || ::tcgetattr(terminal, &settings) != 0) {
        error = "cannot open " + devicePath + ": " + std::strerror(errno);
        Close();
        return false;
    }
    // Raw from the start: bytes that arrive before the library opens the port are not echoed
    // or translated by the terminal's line discipline.
    ::cfmakeraw(&settings);
    ::tcsetattr(terminal, TCSANOW, &settings);
    return true;
}

void PtyPair::StartEcho() {
    // Close leaves the flag set, and a thread started with it set would end at once.
    stopping = false;
    echo = std::thread([this] { Echo(); });
}

void PtyPair::Close() {
    stopping = true;
    // Joined before the descriptors are closed, so the thread never works on a closed or reused
    // one.
    if (echo.joinable()) echo.join();
    if (terminal >= 0) ::close(terminal);
    if (master >= 0) ::close(master);
    // Makes a second Close, such as the destructor's, do nothing.
    terminal = master = -1;
}

void PtyPair::Echo() {
    unsigned char buffer[4096];
    while (!stopping) {
        pollfd ready = {master, POLLIN, 0};
        // The 50 ms limit lets the loop look at `stopping` even when no data comes.
        if (::poll(&ready, 1, 50) <= 0) continue;
        ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // EIO: no terminal end is open at the moment; wait for the next open.
        if (got <= 0) {
            ::poll(nullptr, 0, 10);
            continue;
        }
        // A write may take only part of the bytes; the loop sends the rest from `done` on.
        for (ssize_t done = 0; done < got && !stopping;) {
            ssize_t put = ::write(master, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR && errno != EAGAIN) break;
            if (put > 0) done += put;
        }
    }
}

}  // namespace vorncat
