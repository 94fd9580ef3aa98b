/*
 * Sets a TCP socket's keep-alive idle time, probe interval and probe count through setsockopt, in
 * that order. The chain stops at the first failure and returns its Winsock error; options set
 * before it stay set.
 */
#include "Bases/TcpKeepAlive.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <limits>

namespace Vorn {

namespace {

// The TCP-level names of Windows 10 1709 and later, which mingw-w64's headers do not all have.
const int kKeepIdle = 3;       // TCP_KEEPALIVE, named TCP_KEEPIDLE in later headers
const int kKeepCount = 16;     // TCP_KEEPCNT
const int kKeepInterval = 17;  // TCP_KEEPINTVL

bool SetTcpInteger(SOCKET socket, int name, unsigned int setting,
                   boost::system::error_code& error) {
    // Zero leaves the socket's present setting alone and counts as success, so the next option is
    // still tried.
    if (setting == 0) return true;
    // Capped at the largest int: 4000000000 is passed as 2147483647.
    const DWORD value = std::min<unsigned int>(setting, std::numeric_limits<int>::max());
    if (setsockopt(socket, IPPROTO_TCP, name, reinterpret_cast<const char*>(&value),
                   sizeof value) == 0) {
        return true;
    }
    error.assign(WSAGetLastError(), boost::system::system_category());
    return false;
}

}  // namespace

boost::system::error_code SetTcpKeepAliveTiming(boost::asio::ip::tcp::socket& socket,
                                                unsigned int idleSeconds,
                                                unsigned int intervalSeconds, unsigned int count) {
    const SOCKET handle = socket.native_handle();
    boost::system::error_code error;
    SetTcpInteger(handle, kKeepIdle, idleSeconds, error) &&
        SetTcpInteger(handle, kKeepInterval, intervalSeconds, error) &&
        SetTcpInteger(handle, kKeepCount, count, error);
    return error;
}

}  // namespace Vorn
