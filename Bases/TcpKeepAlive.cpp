/*
 * Sets up to three keep-alive options on the socket's native handle, one setsockopt call each, and
 * reports a failure as a system error code.
 */
#include "Bases/TcpKeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace Vorn {

namespace {

// True when the option was set or when setting is 0, which makes no call; false with errno stored
// in error.
bool SetTcpInteger(int socket, int name, unsigned int setting, boost::system::error_code& error) {
    if (setting == 0) return true;
    // The option is passed as an int: 3000000000 becomes 2147483647 instead of a negative number.
    const int value =
        static_cast<int>(std::min<unsigned int>(setting, std::numeric_limits<int>::max()));
    if (setsockopt(socket, IPPROTO_TCP, name, &value, sizeof value) == 0) return true;
    error.assign(errno, boost::system::system_category());
    return false;
}

}  // namespace

boost::system::error_code SetTcpKeepAliveTiming(boost::asio::ip::tcp::socket& socket,
                                                unsigned int idleSeconds,
                                                unsigned int intervalSeconds, unsigned int count) {
    const int handle = socket.native_handle();
    boost::system::error_code error;
    // The && chain ends at the first refusal; options set before it stay set.
    SetTcpInteger(handle, TCP_KEEPIDLE, idleSeconds, error) &&
        SetTcpInteger(handle, TCP_KEEPINTVL, intervalSeconds, error) &&
        SetTcpInteger(handle, TCP_KEEPCNT, count, error);
    return error;
}

}  // namespace Vorn
