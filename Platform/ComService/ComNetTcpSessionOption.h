#pragma once

#include <string>

#include "Platform/ComService/ComSessionOption.h"

namespace Vorn {

// Option of a TCP ("net.tcp://") connect, and of the sessions a TCP listener accepts (see
// SetListenerSessionOption): the socket settings beside the receive buffer size of the base.
// The session copies the settings during Connect, so the option may be changed or destroyed once
// Connect has returned; a listener keeps its own copy. No member validates its argument: a
// setting the system refuses ends that connect as failed (and turns that accepted connection
// away), with a record in the system log.
//
// A connect without this option (none, or a plain ComSessionOption) gets the defaults below.
class VORN_COMSERVICE_API ComNetTcpSessionOption : public ComSessionOption {
public:
    // No connect timeout, keep-alive off, no-delay on, any local address, the system's socket
    // buffer sizes, buffer size 0.
    ComNetTcpSessionOption();
    ComNetTcpSessionOption(const ComNetTcpSessionOption& other);
    ComNetTcpSessionOption& operator=(const ComNetTcpSessionOption& other);

    // Milliseconds from Connect until the session must be connected (name resolution and every
    // address tried included); once they pass, the connect ends as failed. 0: the system's own
    // limits.
    uint64 GetConnectTimeout();
    void SetConnectTimeout(uint64 milliseconds);
    // TCP keep-alive probes on an idle connection; a peer that stops answering ends the session.
    bool GetKeepAlive();
    void SetKeepAlive(bool on);
    // Seconds of silence before the first probe, seconds between probes, and the unanswered
    // probes after which the peer counts as gone. 0: the system's value.
    unsigned int GetKeepAliveIdle();
    void SetKeepAliveIdle(unsigned int seconds);
    unsigned int GetKeepAliveInterval();
    void SetKeepAliveInterval(unsigned int seconds);
    unsigned int GetKeepAliveCount();
    void SetKeepAliveCount(unsigned int probes);
    // On: every write goes out at once (no waiting to coalesce small writes). The session already
    // gathers what is queued into one write, so only a reason of the peer's turns it off.
    bool GetNoDelay();
    void SetNoDelay(bool on);
    // The numeric address (IPv4, or IPv6 without brackets) and port a connect binds its socket
    // to before connecting. Empty and 0: any. Listeners ignore them.
    std::wstring GetLocalAddress();
    void SetLocalAddress(const std::wstring& address);
    unsigned short GetLocalPort();
    void SetLocalPort(unsigned short port);
    // The system's socket buffers (SO_SNDBUF, SO_RCVBUF) in bytes; 0: the system's default. The
    // system may round or bound them.
    uint64 GetSocketSendBufferSize();
    void SetSocketSendBufferSize(uint64 size);
    uint64 GetSocketReceiveBufferSize();
    void SetSocketReceiveBufferSize(uint64 size);

private:
    uint64 connectTimeout;
    bool keepAlive;
    unsigned int keepAliveIdle;
    unsigned int keepAliveInterval;
    unsigned int keepAliveCount;
    bool noDelay;
    std::wstring localAddress;
    unsigned short localPort;
    uint64 socketSendBufferSize;
    uint64 socketReceiveBufferSize;
};

}  // namespace Vorn
