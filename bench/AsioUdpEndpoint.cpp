/*
 * Moves datagrams between two loopback ports and reports progress to the base class. After the
 * constructor has bound both sockets, the run thread keeps one receive outstanding and sends the
 * queue one datagram at a time. The queue's front is the datagram in flight, so the queue itself
 * shows whether a send is running.
 */
#include "AsioUdpEndpoint.h"

#include <boost/asio/post.hpp>

namespace VornBench {

namespace ip = boost::asio::ip;

namespace {

// The receive buffer of the library's datagram sessions, and so its largest whole datagram.
const std::size_t kReceiveSize = 51200;

}  // namespace

AsioUdpEndpoint::AsioUdpEndpoint(bool server, const Address& address)
    : work(boost::asio::make_work_guard(io)), receiver(io), sender(io), buffer(kReceiveSize) {
    const ip::address loopback = ip::address_v4::loopback();
    // With ports 5000 and 5001 the server receives on 5000 and sends to 5001, and the client does
    // the reverse.
    const unsigned short own = server ? address.serverPort : address.clientPort;
    const unsigned short other = server ? address.clientPort : address.serverPort;
    destination = ip::udp::endpoint(loopback, other);
    boost::system::error_code error;
    receiver.open(ip::udp::v4(), error);
    if (!error) receiver.bind(ip::udp::endpoint(loopback, own), error);
    if (!error) sender.open(ip::udp::v4(), error);
    // Port 0 gives the sending socket a port of its own, so datagrams do not come from the port
    // that the end receives on.
    if (!error) sender.bind(ip::udp::endpoint(loopback, 0), error);
    if (error) {
        Broken(error.message());
    } else {
        // Ready means only that the own sockets are bound; UDP has no connection that would show
        // whether the other end exists.
        Ready();
        boost::asio::post(io, [this] { Receive(); });
    }
    runner = std::thread([this] { io.run(); });
}

AsioUdpEndpoint::~AsioUdpEndpoint() {
    Quiesce();
    io.stop();
    runner.join();
}

bool AsioUdpEndpoint::Post(const unsigned char* data, std::size_t size) {
    boost::asio::post(io, [this, data, size] {
        queue.emplace_back(data, size);
        // Size 1 means that the queue was empty and no send is running. At 2 or more the
        // completion of the current send goes on with the next.
        if (queue.size() == 1) SendFront();
    });
    return true;
}

void AsioUdpEndpoint::Receive() {
    receiver.async_receive_from(boost::asio::buffer(buffer), from,
                                [this](const boost::system::error_code& error, std::size_t count) {
                                    if (error) return Broken("receive: " + error.message());
                                    // An empty datagram is valid in UDP; it is not reported, but
                                    // receiving goes on.
                                    if (count > 0) Delivered(count);
                                    Receive();
                                });
}

void AsioUdpEndpoint::SendFront() {
    sender.async_send_to(boost::asio::buffer(queue.front().first, queue.front().second),
                         destination, [this](const boost::system::error_code& error, std::size_t) {
                             if (error) return Broken("send: " + error.message());
                             // The entry is removed only now because the send used its memory
                             // until completion, and Returned follows for that buffer.
                             queue.pop_front();
                             Returned();
                             if (!queue.empty()) SendFront();
                         });
}

}  // namespace VornBench
