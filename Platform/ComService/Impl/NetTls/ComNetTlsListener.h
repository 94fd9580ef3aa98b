#pragma once

#include <mutex>

#include "Platform/ComService/Impl/NetTcp/ComNetTcpListener.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsContext.h"

namespace Vorn {

class ComNetTlsIoService;

// Accepts TLS connections: the TCP listener, whose accepted sessions are reported only once their
// server handshake has succeeded. A connection whose handshake fails (no TLS, a client without the
// certificate that mutual TLS requires, no handshake within the limit) is closed and logged, and
// never becomes a session. Its certificate comes from the option given with
// SetListenerSessionOption (a ComNetTlsSessionOption); without one it cannot listen.
//
// Threads as for the TCP listener; `context` is written by the control thread and read by the
// accept completions, both under contextLock. The next accept is issued while a handshake goes
// on, so a slow peer holds up no other.
class ComNetTlsListener : public ComNetTcpListener {
public:
    explicit ComNetTlsListener(ComNetTlsIoService* ioService);

    // As the TCP listener's; 105 (after a log record) when no certificate was given.
    int StartListen(const std::wstring& address) override;
    // A ComNetTlsSessionOption with a certificate and a key that can be read: 0; any other class
    // 104; files that cannot be used 104, after a log record. The TCP settings as for TCP.
    int SetAcceptOption(ComSessionOption* option) override;

private:
    void Hand(AcceptorPtr owner, boost::shared_ptr<ComNetTcpSession> session,
              const ComNetTcpSettings& settings) override;

    std::mutex contextLock;  // guards context
    ComTlsContextPtr context;
};

}  // namespace Vorn
