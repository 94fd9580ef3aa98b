/*
 * Puts a TLS handshake between accepting a connection and reporting it. SetAcceptOption has to
 * store a context before StartListen will go on to the TCP listener. For each accepted session,
 * Hand takes the context of that moment, starts the handshake under a time limit, and leaves the
 * reporting to its completion.
 */
#include "Platform/ComService/Impl/NetTls/ComNetTlsListener.h"

#include "Platform/ComService/ComNetTlsSessionOption.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsIoService.h"

namespace Vorn {

namespace {

// How long an accepted connection may take for its handshake when the listener's option sets no
// connect timeout.
const uint64 kHandshakeLimitMs = 30000;

}  // namespace

ComNetTlsListener::ComNetTlsListener(ComNetTlsIoService* service) : ComNetTcpListener(service) {}

int ComNetTlsListener::StartListen(const std::wstring& value) {
    {
        // The inner block frees the lock before listening starts, as Hand takes the same lock.
        std::lock_guard<std::mutex> guard(contextLock);
        if (!context) {
            WriteComLog(L"Vorn::ComNetTlsListener::StartListen", __FILE__, __LINE__,
                        L"TLS listener on " + value +
                            L" cannot listen: no certificate and key were given");
            return 105;
        }
    }
    return ComNetTcpListener::StartListen(value);
}

int ComNetTlsListener::SetAcceptOption(ComSessionOption* option) {
    // A null option fails this cast too and gets 104 without a log record.
    if (dynamic_cast<ComNetTlsSessionOption*>(option) == nullptr) return 104;
    std::wstring failure;
    ComTlsContextPtr made = MakeTlsServerContext(option, failure);
    if (!made) {
        WriteComLog(L"Vorn::ComNetTlsListener::SetAcceptOption", __FILE__, __LINE__,
                    L"TLS listener option refused: " + failure);
        return 104;
    }
    {
        // The files were read before the lock was taken, so accept completions do not wait for
        // them. A refused option has returned already, leaving the earlier context in use.
        std::lock_guard<std::mutex> guard(contextLock);
        context = made;
    }
    return ComNetTcpListener::SetAcceptOption(option);
}

void ComNetTlsListener::Hand(AcceptorPtr owner, boost::shared_ptr<ComNetTcpSession> session,
                             const ComNetTcpSettings& settings) {
    ComTlsContextPtr current;
    {
        // The copy keeps this context alive for the handshake even if a new option replaces it
        // meanwhile; later connections get the new one.
        std::lock_guard<std::mutex> guard(contextLock);
        current = context;
    }
    // A connect timeout of 5000 gives the handshake 5 seconds; 0 gives it 30.
    const uint64 limit =
        settings.connectTimeoutMs != 0 ? settings.connectTimeoutMs : kHandshakeLimitMs;
    auto self = boost::static_pointer_cast<ComNetTlsListener>(shared_from_this());
    try {
        session->HandshakeAccepted(current, limit, [self, owner, session, settings](bool done) {
            // A listener stopped meanwhile reports nothing more; the session goes unreported.
            if (done && self->IsListeningWith(owner)) self->Report(session, settings);
        });
    } catch (...) {
        // Out of memory: this connection goes; the listener accepts the next.
    }
}

}  // namespace Vorn
