/*
 * Moves bytes over one loopback TCP connection and reports each step to the base class. The
 * constructor listens or connects, then starts the run thread; from there a read chain restarts
 * itself after every delivery, and a write chain lives as long as the queue holds buffers. Post
 * only hands a buffer over to the run thread, so queue and writing need no lock.
 */
#include "AsioTcpEndpoint.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <vector>

namespace VornBench {

namespace ip = boost::asio::ip;

namespace {

// The receive buffer of the library's TCP sessions.
const std::size_t kReadSize = 51200;
// Buffers gathered into one write at most; the system takes a bounded vector per call.
const std::size_t kGather = 64;

}  // namespace

AsioTcpEndpoint::AsioTcpEndpoint(bool server, const Address& address)
    : work(boost::asio::make_work_guard(io)), acceptor(io), socket(io), buffer(kReadSize) {
    const ip::tcp::endpoint endpoint(ip::address_v4::loopback(), address.serverPort);
    boost::system::error_code error;
    if (server) {
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(ip::tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(ip::tcp::socket::max_listen_connections, error);
        if (!error)
            acceptor.async_accept(socket, [this](const boost::system::error_code& accepted) {
                if (accepted) return Broken("accept: " + accepted.message());
                Ready();
                Read();
            });
    } else {
        socket.connect(endpoint, error);
        if (!error) {
            Ready();
            // The first read is posted, not called, so that it starts on the run thread like those
            // after it.
            boost::asio::post(io, [this] { Read(); });
        }
    }
    if (error) Broken(error.message());
    // Started last, when the members and first handlers are ready, and also after an error, since
    // the destructor joins it. The work guard keeps run going while nothing is pending.
    runner = std::thread([this] { io.run(); });
}

AsioTcpEndpoint::~AsioTcpEndpoint() {
    Quiesce();
    // Without stop the work guard would keep run from returning and join would wait forever. The
    // join must come before the members go, because the handlers use them.
    io.stop();
    runner.join();
}

bool AsioTcpEndpoint::Post(const unsigned char* data, std::size_t size) {
    boost::asio::post(io, [this, data, size] {
        queue.emplace_back(data, size);
        // A write under way picks up the new buffer when it completes; a second async_write now
        // could mix its bytes into the first.
        if (writing == 0) WriteQueued();
    });
    return true;
}

void AsioTcpEndpoint::Read() {
    socket.async_read_some(boost::asio::buffer(buffer),
                           [this](const boost::system::error_code& error, std::size_t count) {
                               if (error) return Broken("read: " + error.message());
                               Delivered(count);
                               Read();
                           });
}

void AsioTcpEndpoint::WriteQueued() {
    // With 100 buffers queued the first write takes 64 and the next 36. The entries stay queued
    // until the write completes, and their bytes are not copied, so the memory must stay valid
    // until then.
    writing = std::min(queue.size(), kGather);
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(writing);
    for (std::size_t i = 0; i < writing; ++i) buffers.emplace_back(queue[i].first, queue[i].second);
    boost::asio::async_write(socket, buffers,
                             [this](const boost::system::error_code& error, std::size_t) {
                                 if (error) return Broken("write: " + error.message());
                                 // Buffers go back in the order they were posted, and writing ends
                                 // at 0, which lets the next post start a write.
                                 for (; writing > 0; --writing) {
                                     queue.pop_front();
                                     Returned();
                                 }
                                 if (!queue.empty()) WriteQueued();
                             });
}

}  // namespace VornBench
