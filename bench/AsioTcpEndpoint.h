#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "Address.h"
#include "PushEndpoint.h"

namespace VornBench {

// Plain boost.asio TCP on loopback, built the way an asio-based transport is built: one run
// thread, one read of 51200 bytes outstanding, the queued buffers gathered into one write
// without a copy, no socket option. It shows the floor under such a transport's cost.
// Everything but Post's posting runs on the run thread.
class AsioTcpEndpoint : public PushEndpoint {
public:
    AsioTcpEndpoint(bool server, const Address& address);
    ~AsioTcpEndpoint() override;

protected:
    bool Post(const unsigned char* data, std::size_t size) override;

private:
    void Read();
    void WriteQueued();

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::socket socket;
    std::vector<unsigned char> buffer;                               // run thread only
    std::deque<std::pair<const unsigned char*, std::size_t>> queue;  // run thread only
    std::size_t writing = 0;  // buffers at the queue's front in the write under way; run thread
    std::thread runner;
};

}  // namespace VornBench
