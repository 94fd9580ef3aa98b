#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "Address.h"
#include "PushEndpoint.h"

namespace VornBench {

// Plain boost.asio UDP on loopback, as the library's datagram transport is built: a receiving
// socket with one receive of 51200 bytes outstanding, a sending socket with one datagram in
// flight, no socket option. Each end receives on its own port and sends to the other's.
// Everything but Post's posting runs on the run thread.
class AsioUdpEndpoint : public PushEndpoint {
public:
    AsioUdpEndpoint(bool server, const Address& address);
    ~AsioUdpEndpoint() override;

protected:
    bool Post(const unsigned char* data, std::size_t size) override;

private:
    void Receive();
    void SendFront();

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    boost::asio::ip::udp::socket receiver;
    boost::asio::ip::udp::socket sender;
    boost::asio::ip::udp::endpoint destination;
    boost::asio::ip::udp::endpoint from;                             // run thread only
    std::vector<unsigned char> buffer;                               // run thread only
    std::deque<std::pair<const unsigned char*, std::size_t>> queue;  // run thread only
    std::thread runner;
};

}  // namespace VornBench
