// The TLS steps of a secure TCP session: the client's setup and handshake, and the server's
// handshake on an accepted socket. Everything else a secure session does is the plain session's,
// with its reads and writes through the TLS stream (see ComNetTcpSession.cpp).

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/ComSessionCauseOf.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpLog.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsContext.h"

namespace Vorn {

bool ComNetTcpSession::PrepareTlsConnect(ConnectPlan& plan, ComSessionOption* sessionOption) {
    auto setup = boost::make_shared<ComTlsClientSetup>();
    std::wstring failure;
    if (!MakeTlsClientSetup(sessionOption, plan.host, *setup, failure)) {
        RecordCause(CauseOf(ComSessionStep::Handshake, tcs_to_mbs(failure), mbs_to_tcs(plan.host)));
        WriteComLog(L"Vorn::ComNetTcpSession::PrepareTlsConnect", __FILE__, __LINE__,
                    L"TLS connect to " + mbs_to_tcs(plan.host) + L" refused: " + failure);
        return false;
    }
    plan.tls = setup;
    return true;
}

void ComNetTcpSession::StartClientHandshake(uint64 opening, boost::shared_ptr<ConnectPlan> plan) {
    try {
        tls = boost::make_shared<ComNetTlsStream>(socket, plan->tls->context);
    } catch (...) {
        End();
        return;
    }
    if (!PrepareTlsClient(*tls, *plan->tls)) {
        RecordCause(CauseOf(ComSessionStep::Handshake,
                            "the name " + plan->tls->hostName + " cannot be checked",
                            mbs_to_tcs(plan->host)));
        WriteComLog(L"Vorn::ComNetTcpSession::StartClientHandshake", __FILE__, __LINE__,
                    L"TLS connect to " + mbs_to_tcs(plan->host) + L" failed: the name " +
                        mbs_to_tcs(plan->tls->hostName) + L" cannot be checked");
        End();
        return;
    }
    tls->stream.async_handshake(boost::asio::ssl::stream_base::client,
                                [self = shared_from_this(), opening,
                                 layer = tls](const boost::system::error_code& error) {
                                    self->HandleClientHandshake(opening, error);
                                });
}

void ComNetTcpSession::HandleClientHandshake(uint64 opening,
                                             const boost::system::error_code& error) {
    if (!IsCurrent(opening)) return;
    if (error) {
        boost::system::error_code ignored;
        RecordCause(CauseOf(ComSessionStep::Handshake, error,
                            TcpEndpointText(socket.remote_endpoint(ignored)),
                            TlsFailureText(*tls, error)));
        WriteComLog(L"Vorn::ComNetTcpSession::HandleClientHandshake", __FILE__, __LINE__,
                    L"TLS handshake with " + TcpEndpointText(socket.remote_endpoint(ignored)) +
                        L" failed: " + TlsFailureText(*tls, error));
        End();
        return;
    }
    BeginConnected(opening);
}

void ComNetTcpSession::StartTlsRead(IoHandler handler) {
    tls->stream.async_read_some(boost::asio::buffer(receiveBuffer),
                                [handler, layer = tls](const boost::system::error_code& error,
                                                       size_t count) { handler(error, count); });
}

void ComNetTcpSession::StartTlsWrite(const WriteBuffers& buffers, IoHandler handler) {
    boost::asio::async_write(tls->stream, buffers, WholeWrite(),
                             [handler, layer = tls](const boost::system::error_code& error,
                                                    size_t count) { handler(error, count); });
}

void ComNetTcpSession::SayTlsGoodbye() {
    // The socket does not block (PrepareWire), so the shutdown writes the closing alert if the
    // socket takes it at once and returns instead of waiting for the peer's: the end is never
    // held up by the peer.
    boost::system::error_code ignored;
    tls->stream.shutdown(ignored);
}

void ComNetTcpSession::HandshakeAccepted(boost::shared_ptr<boost::asio::ssl::context> context,
                                         uint64 limitMs, std::function<void(bool)> done) {
    boost::system::error_code ignored;
    const std::wstring peer = TcpEndpointText(socket.remote_endpoint(ignored));
    tls = boost::make_shared<ComNetTlsStream>(socket, context);
    // A peer that says nothing must not hold the socket for ever.
    connectTimer.expires_after(std::chrono::milliseconds(limitMs));
    connectTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        // A handshake that completed just before the limit has opened the session, which stays.
        if (error || self->GetStatus() != StatusCreated) return;
        boost::system::error_code closeError;
        self->socket.close(closeError);
    });
    tls->stream.async_handshake(
        boost::asio::ssl::stream_base::server, [self = shared_from_this(), layer = tls, peer,
                                                done](const boost::system::error_code& error) {
            const bool expired = self->connectTimer.expiry() <= std::chrono::steady_clock::now();
            self->connectTimer.cancel();
            if (error) {
                WriteComLog(L"Vorn::ComNetTcpSession::HandshakeAccepted", __FILE__, __LINE__,
                            L"TLS handshake with " + peer + L" failed: " +
                                (expired ? std::wstring(L"no handshake in time")
                                         : TlsFailureText(*layer, error)));
                boost::system::error_code closeError;
                self->socket.close(closeError);
                self->tls.reset();
            }
            done(!error);
        });
}

}  // namespace Vorn
