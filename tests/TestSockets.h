#pragma once

// The BSD socket calls that the tests' own peers make, on Linux and on Windows (Winsock): the
// headers, and the few calls whose names or types differ. Socket handles are kept as int (a
// Winsock handle fits it; INVALID_SOCKET becomes -1).

#include <cstddef>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace VornTest {

#if defined(_WIN32)
// Winsock counts its users: the first socket of the tests starts it once for the process.
inline int OpenSocket(int family, int type) {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? static_cast<int>(::socket(family, type, 0)) : -1;
}
inline void CloseSocket(int socket) { ::closesocket(static_cast<SOCKET>(socket)); }
// Whether `socket` has something to read (or its end) within `ms`.
inline bool Readable(int socket, int ms) {
    WSAPOLLFD ready{static_cast<SOCKET>(socket), POLLIN, 0};
    return WSAPoll(&ready, 1, ms) == 1;
}
// Winsock raises no signal on a broken connection.
const int NoSignal = 0;
// The byte count of send, recv and sendto: an int for Winsock.
inline int IoLength(size_t count) { return static_cast<int>(count); }
#else
inline int OpenSocket(int family, int type) { return ::socket(family, type, 0); }
inline void CloseSocket(int socket) { ::close(socket); }
inline bool Readable(int socket, int ms) {
    pollfd ready{socket, POLLIN, 0};
    return ::poll(&ready, 1, ms) == 1;
}
const int NoSignal = MSG_NOSIGNAL;
inline size_t IoLength(size_t count) { return count; }
#endif

}  // namespace VornTest
