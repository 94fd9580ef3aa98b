/*
 * Turns the meeting place of a case into one line of text and back, and finds loopback ports.
 * Encode and Decode share one layout, four fields parted by commas, so they must change together.
 */
#include "Address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <stdexcept>

namespace VornBench {

std::string Address::Encode() const {
    return name + "," + std::to_string(serverPort) + "," + std::to_string(clientPort) + "," +
           certificates;
}

// The first three commas part the fields, so only certificates may hold commas itself:
// "a,5000,5001," gives empty certificates. On false, address may already be partly filled.
bool Address::Decode(const std::string& text, Address& address) {
    const std::size_t first = text.find(',');
    if (first == std::string::npos) return false;
    const std::size_t second = text.find(',', first + 1);
    if (second == std::string::npos) return false;
    const std::size_t third = text.find(',', second + 1);
    if (third == std::string::npos) return false;
    try {
        address.name = text.substr(0, first);
        address.serverPort =
            static_cast<unsigned short>(std::stoul(text.substr(first + 1, second - first - 1)));
        address.clientPort =
            static_cast<unsigned short>(std::stoul(text.substr(second + 1, third - second - 1)));
        address.certificates = text.substr(third + 1);
    } catch (const std::logic_error&) {
        // std::stoul throws invalid_argument or out_of_range, both logic errors.
        return false;
    }
    return true;
}

unsigned short FreePort(bool datagram) {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    const ip::address loopback = ip::address_v4::loopback();
    if (datagram) {
        // Port 0 lets the system choose. The socket closes on return, so nothing reserves the port
        // afterwards.
        ip::udp::socket socket(io, ip::udp::endpoint(loopback, 0));
        return socket.local_endpoint().port();
    }
    ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(loopback, 0));
    return acceptor.local_endpoint().port();
}

}  // namespace VornBench
