/*
 * Answers questions about ports by binding a real socket and closing it again at once.
 * FindFreePort lets the system choose a port, while DescribeListenFailure repeats a bind on a
 * given port to learn its error. Either answer holds only for the moment of the probe.
 */
#include "Ports.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "TransportTraits.h"

namespace vorncat {

namespace {

// Binds a socket of the transport's kind to 0.0.0.0:port as the library does (the TCP listener
// sets reuse-address; the UDP one does not); the failure, or none with the bound port in `bound`.
boost::system::error_code TryBind(int type, unsigned int port, unsigned int& bound) {
    const TransportTraits* transport = FindTransport(type);
    const unsigned short number = static_cast<unsigned short>(port);
    boost::asio::io_context io;
    boost::system::error_code error;
    // A type that FindTransport does not know is probed as UDP.
    if (transport != nullptr && transport->stream) {
        boost::asio::ip::tcp::acceptor acceptor(io);
        acceptor.open(boost::asio::ip::tcp::v4(), error);
        // Each step runs only while `error` is clear, so the first failure is the one returned.
        if (!error) acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
        if (!error) acceptor.bind({boost::asio::ip::tcp::v4(), number}, error);
        // On Linux two sockets with reuse-address can both bind a port while neither listens, so a
        // bind alone would not prove the port usable.
        if (!error) acceptor.listen(1, error);
        if (!error) bound = acceptor.local_endpoint(error).port();
    } else {
        boost::asio::ip::udp::socket socket(io);
        socket.open(boost::asio::ip::udp::v4(), error);
        if (!error) socket.bind({boost::asio::ip::udp::v4(), number}, error);
        if (!error) bound = socket.local_endpoint(error).port();
    }
    return error;
}

}  // namespace

unsigned int FindFreePort(int type) {
    unsigned int bound = 0;
    // Port 0 asks the system to pick one. An error code converts to true on failure, hence the
    // negation.
    return !TryBind(type, 0, bound) ? bound : 0;
}

std::string DescribeListenFailure(int type, unsigned int port) {
    unsigned int bound = 0;
    const boost::system::error_code error = TryBind(type, port, bound);
    const std::string number = std::to_string(port);
    // The bind works by now, so the probe has no reason to offer and the text stays empty.
    if (!error) return "";
    if (error == boost::asio::error::address_in_use) return "port " + number + " is in use";
    if (error == boost::asio::error::access_denied) {
        return "no permission to listen on port " + number;
    }
    return "port " + number + ": " + error.message();
}

}  // namespace vorncat
