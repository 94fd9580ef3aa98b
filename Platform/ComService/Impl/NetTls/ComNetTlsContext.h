#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Vorn {

class ComSessionOption;

typedef boost::shared_ptr<boost::asio::ssl::context> ComTlsContextPtr;

// What a TLS client checks of its server, copied from the connect's option.
struct ComTlsClientSetup {
    ComTlsContextPtr context;
    bool verifyPeer = true;
    std::string hostName;  // the name or address the server's certificate must carry
};

// The TLS layer of one opening of a TCP session: OpenSSL's stream over the session's socket.
// Made anew for each opening (a TLS connection cannot be reused), and held by every handler of
// its operations, so it outlives them; the context outlives the stream. Run thread only.
struct ComNetTlsStream {
    ComNetTlsStream(boost::asio::ip::tcp::socket& socket, ComTlsContextPtr tlsContext)
        : context(tlsContext), stream(socket, *tlsContext) {}
    ComTlsContextPtr context;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream;
};

// Caller's thread. The contexts of a client (from a ComNetTlsSessionOption, or the defaults for
// any other option) and of a listener (which needs a certificate and a key). On failure the
// pointer is empty and `failure` tells why (a file named, never its contents).
bool MakeTlsClientSetup(ComSessionOption* option, const std::string& connectHost,
                        ComTlsClientSetup& setup, std::wstring& failure);
ComTlsContextPtr MakeTlsServerContext(ComSessionOption* option, std::wstring& failure);

// Before a client's handshake: the name for the server to choose its certificate by, and the
// name or address its certificate must carry when `setup` verifies.
bool PrepareTlsClient(ComNetTlsStream& tls, const ComTlsClientSetup& setup);

// The cause of a failed handshake: the error, and what the verification found when it failed.
std::wstring TlsFailureText(ComNetTlsStream& tls, const boost::system::error_code& error);

}  // namespace Vorn
