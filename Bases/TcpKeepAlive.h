#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace Vorn {

// The keep-alive timing of a TCP socket whose keep-alive is on: seconds of silence before the
// first probe, seconds between probes, and the probes unanswered before the connection is given
// up. A 0 leaves that setting as the system has it; a value past what the system takes is set
// as its largest. The first setting the system refuses stops the rest and is returned; an empty
// error code when all were set. Linux and Windows 10 (from 1709) take the three alike.
boost::system::error_code SetTcpKeepAliveTiming(boost::asio::ip::tcp::socket& socket,
                                                unsigned int idleSeconds,
                                                unsigned int intervalSeconds, unsigned int count);

}  // namespace Vorn
