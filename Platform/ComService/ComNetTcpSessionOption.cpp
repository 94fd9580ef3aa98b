/*
 * Stores the TCP settings of a connect or listener: each setter overwrites one field and its
 * getter hands the value back, with no check, conversion or lock. No socket is touched here, so an
 * unusable value shows up only when a session applies it.
 */
#include "Platform/ComService/ComNetTcpSessionOption.h"

namespace Vorn {

// Zero leaves a number to the system, so no-delay is the one setting a fresh option switches on.
// The local address is not listed because a string starts empty by itself, which means any
// address.
ComNetTcpSessionOption::ComNetTcpSessionOption()
    : connectTimeout(0),
      keepAlive(false),
      keepAliveIdle(0),
      keepAliveInterval(0),
      keepAliveCount(0),
      noDelay(true),
      localPort(0),
      socketSendBufferSize(0),
      socketReceiveBufferSize(0) {}

ComNetTcpSessionOption::ComNetTcpSessionOption(const ComNetTcpSessionOption& other) = default;

ComNetTcpSessionOption& ComNetTcpSessionOption::operator=(const ComNetTcpSessionOption& other) =
    default;

uint64 ComNetTcpSessionOption::GetConnectTimeout() { return connectTimeout; }
// Milliseconds, unlike the keep-alive times: 5000 here is five seconds, but 5000 given to
// SetKeepAliveIdle is over 83 minutes.
void ComNetTcpSessionOption::SetConnectTimeout(uint64 milliseconds) {
    connectTimeout = milliseconds;
}

bool ComNetTcpSessionOption::GetKeepAlive() { return keepAlive; }
void ComNetTcpSessionOption::SetKeepAlive(bool on) { keepAlive = on; }

// The three keep-alive numbers work together: with idle 60, interval 10 and count 5, a silent peer
// counts as gone after about 60 + 5 * 10 = 110 seconds. They are kept even while keep-alive is
// off, so the setters may be called in any order.
unsigned int ComNetTcpSessionOption::GetKeepAliveIdle() { return keepAliveIdle; }
void ComNetTcpSessionOption::SetKeepAliveIdle(unsigned int seconds) { keepAliveIdle = seconds; }

unsigned int ComNetTcpSessionOption::GetKeepAliveInterval() { return keepAliveInterval; }
void ComNetTcpSessionOption::SetKeepAliveInterval(unsigned int seconds) {
    keepAliveInterval = seconds;
}

unsigned int ComNetTcpSessionOption::GetKeepAliveCount() { return keepAliveCount; }
void ComNetTcpSessionOption::SetKeepAliveCount(unsigned int probes) { keepAliveCount = probes; }

bool ComNetTcpSessionOption::GetNoDelay() { return noDelay; }
void ComNetTcpSessionOption::SetNoDelay(bool on) { noDelay = on; }

std::wstring ComNetTcpSessionOption::GetLocalAddress() { return localAddress; }
void ComNetTcpSessionOption::SetLocalAddress(const std::wstring& address) {
    localAddress = address;
}

unsigned short ComNetTcpSessionOption::GetLocalPort() { return localPort; }
void ComNetTcpSessionOption::SetLocalPort(unsigned short port) { localPort = port; }

uint64 ComNetTcpSessionOption::GetSocketSendBufferSize() { return socketSendBufferSize; }
void ComNetTcpSessionOption::SetSocketSendBufferSize(uint64 size) { socketSendBufferSize = size; }

uint64 ComNetTcpSessionOption::GetSocketReceiveBufferSize() { return socketReceiveBufferSize; }
void ComNetTcpSessionOption::SetSocketReceiveBufferSize(uint64 size) {
    socketReceiveBufferSize = size;
}

}  // namespace Vorn
