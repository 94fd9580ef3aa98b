#pragma once

#include <string>

namespace VornBench {

// Where the two ends of one case meet: a name unique to the case (listener names, ipc paths)
// and two loopback ports, picked free by the case process before either end exists, and for a
// TLS case the folder of its certificates (Certificates). Datagram ends listen on one port each;
// stream ends use only the first.
struct Address {
    std::string name;
    unsigned short serverPort = 0;
    unsigned short clientPort = 0;
    std::string certificates;  // empty but for a TLS case

    std::string Encode() const;
    static bool Decode(const std::string& text, Address& address);
};

// A loopback port that nothing listens on right now (stream or datagram).
unsigned short FreePort(bool datagram);

}  // namespace VornBench
