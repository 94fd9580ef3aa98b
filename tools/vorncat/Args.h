#pragma once

#include <string>

#include "Platform/ComService/ComService.h"

namespace vorncat {

// The command line, checked. Numbers keep their defaults unless given.
struct Args {
    std::string command;  // "listen", "connect", "demo", "bench" or "help"
    std::string url;      // the URL of listen, connect and bench, as typed

    bool hex = false;        // received bytes as a hex dump
    bool echo = false;       // received bytes go back to the peer instead of to stdout
    Vorn::uint64 count = 0;  // stop after this many received bytes; 0: no limit
    double timeout = 0;      // seconds until giving up; 0: no limit

    unsigned int baud = 115200;  // serial line settings, in the codes of the serial option
    unsigned char dataBits = 8;
    unsigned char parity = Vorn::ComSerialParity::None;
    unsigned char stopBits = Vorn::ComSerialStopBits::One;
    unsigned char flow = Vorn::ComSerialFlowControl::None;

    std::string cert;  // TLS: this end's certificate chain, its key, and the CA to check by
    std::string key;
    std::string ca;

    Vorn::uint64 size = 16384;  // bench: bytes per message
    double duration = 3;        // bench: seconds of streaming
    bool peer = false;          // bench: an echo peer runs at the URL already
};

// Fills `args` from argv; false with a one-line reason in `error` when the line is not valid.
bool ParseArgs(int argc, char** argv, Args& args, std::string& error);

// The text of --help: every command, every URL form with an example, the options, the exit codes.
std::string HelpText();

}  // namespace vorncat
