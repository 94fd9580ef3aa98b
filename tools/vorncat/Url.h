#pragma once

#include <string>

#include "TransportTraits.h"

namespace vorncat {

// What the URL is for: the forms allowed differ (a TCP listener takes only a port, a connect
// needs a host, bench may pick a free port with 0).
enum class UrlUse { Listen, Connect, Bench };

// A checked URL, split into what the service's listen and connect operations take.
struct Url {
    const TransportTraits* transport = nullptr;  // the scheme's row; set for every URL accepted
    std::string scheme;                          // "net.tcp://" and so on, in small letters
    std::string host;  // tcp, udp: the host to connect to, brackets removed; else empty
    std::string port;  // tcp, udp: the decimal port; shm, heap: the name; serial: the device
    unsigned int portNumber = 0;  // tcp, udp: the port as a number

    // The URL written back in its plain form, for messages and event lines.
    std::string Text() const;
    // serial: the file the device name stands for (the library opens the same one).
    std::string DevicePath() const;
};

// Parses `text` for `use`; false with a message that says what is wrong and what is expected.
bool ParseUrl(const std::string& text, UrlUse use, Url& url, std::string& error);

}  // namespace vorncat
