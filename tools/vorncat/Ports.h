#pragma once

#include <string>

namespace vorncat {

// A port of every IPv4 interface that nobody holds at this moment, for TCP (type 4) or UDP
// (type 5); 0 when the system gives none. Someone may take it before it is used: callers retry.
unsigned int FindFreePort(int type);

// Why listening on `port` failed, found by trying to bind it the way the library does: "port
// 5000 is in use", "no permission to listen on port 80", or empty when the bind works now.
std::string DescribeListenFailure(int type, unsigned int port);

}  // namespace vorncat
