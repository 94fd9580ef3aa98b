#pragma once

#include <string>

namespace vorncat {

// How bench rigs the far end that echoes what it measures.
enum class BenchEcho {
    None,           // the transport carries nothing to measure
    InProcess,      // a listener in this process echoes
    SecondVorncat,  // a second vorncat listens and echoes (its own process)
    Loopback,       // a listener in this process on a free or given loopback port echoes
    OneWayPairs,    // one one-way pair carries the stream out, a second brings the echo back
    Line,           // whatever is on the line echoes (a pseudo-terminal's far end for "pty")
};

// What a URL names after its scheme.
enum class UrlForm {
    HostPort,  // HOST:PORT, [IPV6]:PORT or PORT
    Name,      // a listener name
    Device,    // a serial device: ttyS0 or a path
    None,      // nothing: the transport is a placeholder
};

// What vorncat needs to know of one transport of the library. Every such question is answered
// here, from the one table in TransportTraits.cpp; the rows are constant for the program's life.
struct TransportTraits {
    int type;            // the library's transport type number
    const char* scheme;  // in small letters, with "://"
    UrlForm form;
    bool inProcess;  // both ends live in one process: only bench and the demo use it
    // A socket byte stream: its listener binds with reuse-address and listens; an accepted
    // session has a remote address and takes bytes at once; a connect resolves its host.
    bool stream;
    // A session sends or receives, never both: a listener's sessions only receive, so there is
    // nothing to echo on them.
    bool oneWay;
    // "listen" makes a listener; false where it opens the device like a connect.
    bool listens;
    // The Connect result that says no listener took the connection; 0 where there is none.
    int refusedResult;
    BenchEcho benchEcho;
};

// The row of the transport with `type`; nullptr for a number the library does not have.
const TransportTraits* FindTransport(int type);
// The row of the transport with `scheme` (small letters, with "://"); nullptr for an unknown one.
const TransportTraits* FindTransport(const std::string& scheme);

}  // namespace vorncat
