/*
 * Turns the command line of vorncat into a checked Args, or into a one-line error. ParseArgs walks
 * the words once: the first is the command, words starting with -- are options, and one other word
 * is the URL. An option must pass Known, Applies and the TakesValue check before ApplyOption
 * converts its value and stores it. OptionScopes is the table behind the first two, so a new
 * option needs a row there and a branch in ApplyOption. Rules that span the whole line are checked
 * after the loop, when the order of the words no longer matters.
 */
#include "Args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace vorncat {

namespace {

// Accepts plain decimal digits up to and including `max`; `value` is left alone on failure. The
// digit check comes first because strtoull would skip leading spaces and take a sign, turning "-1"
// into a huge number.
bool ParseUnsigned(const std::string& text, Vorn::uint64 max, Vorn::uint64& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull reports overflow through errno and does not clear it on success, so an old ERANGE
    // would make a good number fail.
    errno = 0;
    unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || parsed > max) return false;
    value = parsed;
    return true;
}

// Accepts fractions such as "0.5", above 0 and up to 365 days (31536000 seconds); `value` is left
// alone on failure.
bool ParseSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double parsed = std::strtod(text.c_str(), &end);
    // `end` must reach the terminator, so "5s" fails at the s. The isfinite test is needed for
    // "nan", which strtod accepts and which would pass both range comparisons, as comparing with
    // NaN is false.
    if (errno == ERANGE || *end != '\0' || !std::isfinite(parsed) || parsed <= 0 ||
        parsed > 86400.0 * 365) {
        return false;
    }
    value = parsed;
    return true;
}

// Looks up the exact spelling, case included: "odd" is found, "Odd" is not. `code` changes only
// when the name is known.
bool ParseCode(const std::string& text, const std::map<std::string, unsigned char>& names,
               unsigned char& code) {
    auto found = names.find(text);
    if (found == names.end()) return false;
    code = found->second;
    return true;
}

// Which commands take an option; the rest refuse it, so a misplaced flag is not silently ignored.
const std::map<std::string, std::string>& OptionScopes() {
    // Each value is a list of commands separated by single spaces, which Applies relies on. No row
    // names demo, so that command refuses every option except the help words, which ParseArgs
    // handles earlier.
    static const std::map<std::string, std::string> scope = {
        {"--hex", "listen connect"},
        {"--echo", "listen connect"},
        {"--count", "listen connect"},
        {"--timeout", "listen connect bench"},
        {"--baud", "listen connect bench"},
        {"--data-bits", "listen connect bench"},
        {"--parity", "listen connect bench"},
        {"--stop-bits", "listen connect bench"},
        {"--flow", "listen connect bench"},
        {"--cert", "listen connect"},
        {"--key", "listen connect"},
        {"--ca", "listen connect"},
        {"--size", "bench"},
        {"--duration", "bench"},
        {"--peer", "bench"},
    };
    return scope;
}

// Kept apart from Applies so that a misspelled option and a misplaced one get different messages.
bool Known(const std::string& option) { return OptionScopes().count(option) != 0; }

bool Applies(const std::string& option, const std::string& command) {
    auto found = OptionScopes().find(option);
    if (found == OptionScopes().end()) return false;
    // Spaces are put around both the list and the command so that only whole words match: " bench
    // " is found in " listen connect bench " but not in " listen connect ".
    std::string words = " " + found->second + " ";
    return words.find(" " + command + " ") != std::string::npos;
}

// An option counts as taking a value unless it is named here. A new flag must be added, or
// ParseArgs would swallow the word after it as its value.
bool TakesValue(const std::string& option) {
    return option != "--hex" && option != "--echo" && option != "--peer";
}

// Converts one option and stores it in `args`. Several branches store before `ok` is tested, so
// after a false return the fields may hold rejected values and `args` must not be used. An option
// given twice keeps its last value. One that has a row in OptionScopes but no branch here would be
// accepted without effect.
bool ApplyOption(const std::string& option, const std::string& value, Args& args,
                 std::string& error) {
    Vorn::uint64 number = 0;
    bool ok = true;
    if (option == "--hex") {
        args.hex = true;
    } else if (option == "--echo") {
        args.echo = true;
    } else if (option == "--peer") {
        args.peer = true;
    } else if (option == "--count") {
        // Zero is refused because a count of 0 in Args means no limit; leaving the option out is
        // the way to ask for that.
        ok = ParseUnsigned(value, ~Vorn::uint64(0), number) && number > 0;
        args.count = number;
    } else if (option == "--timeout") {
        ok = ParseSeconds(value, args.timeout);
    } else if (option == "--duration") {
        ok = ParseSeconds(value, args.duration);
    } else if (option == "--size") {
        // The limit is 64 * 1048576 = 67108864 bytes per message.
        ok = ParseUnsigned(value, 64u << 20, number) && number > 0;
        args.size = number;
    } else if (option == "--baud") {
        // The upper bound also makes the narrowing cast below lossless.
        ok = ParseUnsigned(value, 4000000, number) && number > 0;
        args.baud = static_cast<unsigned int>(number);
    } else if (option == "--data-bits") {
        // ParseUnsigned checks the upper bound and the second test the lower one, so 5 to 8 pass
        // while "4" and "9" fail.
        ok = ParseUnsigned(value, 8, number) && number >= 5;
        args.dataBits = static_cast<unsigned char>(number);
    } else if (option == "--parity") {
        ok = ParseCode(value,
                       {{"none", Vorn::ComSerialParity::None},
                        {"odd", Vorn::ComSerialParity::Odd},
                        {"even", Vorn::ComSerialParity::Even}},
                       args.parity);
    } else if (option == "--stop-bits") {
        // Compared as text, not as a number: "1.5" is known, "1.0" and "2.0" are not.
        ok = ParseCode(value,
                       {{"1", Vorn::ComSerialStopBits::One},
                        {"1.5", Vorn::ComSerialStopBits::OnePointFive},
                        {"2", Vorn::ComSerialStopBits::Two}},
                       args.stopBits);
    } else if (option == "--cert") {
        // An empty value can arrive as "--cert=" or as an empty quoted word. It is refused, so an
        // empty string in Args can only mean that the option was not given. The same goes for the
        // key and the CA.
        args.cert = value;
        ok = !value.empty();
    } else if (option == "--key") {
        args.key = value;
        ok = !value.empty();
    } else if (option == "--ca") {
        args.ca = value;
        ok = !value.empty();
    } else if (option == "--flow") {
        ok = ParseCode(value,
                       {{"none", Vorn::ComSerialFlowControl::None},
                        {"software", Vorn::ComSerialFlowControl::Software},
                        {"hardware", Vorn::ComSerialFlowControl::Hardware}},
                       args.flow);
    }
    if (!ok) error = "bad value '" + value + "' for " + option + " (see vorncat --help)";
    return ok;
}

}  // namespace

// `args` must come in with its defaults: fields without an option are not reset, and a URL left
// from an earlier call would make the new one an unexpected argument.
bool ParseArgs(int argc, char** argv, Args& args, std::string& error) {
    // Skips the program name, so argc must be at least 1.
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        error = "no command given (see vorncat --help)";
        return false;
    }
    // A reference into `words`, which therefore must not be changed while the loop runs.
    const std::string& command = words[0];
    if (command == "help" || command == "--help" || command == "-h") {
        args.command = "help";
        return true;
    }
    if (command != "listen" && command != "connect" && command != "demo" && command != "bench") {
        error = "unknown command '" + command + "' (see vorncat --help)";
        return false;
    }
    args.command = command;
    for (size_t i = 1; i < words.size(); ++i) {
        // A copy, because the part from the equals sign on is cut off below.
        std::string word = words[i];
        // Help ends the parse at once and skips the checks after the loop, so "listen --help"
        // works without a URL. Errors in earlier words still come first, and a --help that
        // directly follows an option needing a value is taken as that value.
        if (word == "--help" || word == "-h") {
            args.command = "help";
            return true;
        }
        if (word.compare(0, 2, "--") != 0) {
            // The URL may stand before, between or after the options, but only once; demo takes
            // none.
            if (command == "demo" || !args.url.empty()) {
                error = "unexpected argument '" + word + "'";
                return false;
            }
            args.url = word;
            continue;
        }
        std::string value;
        // Only the first equals sign splits, so "--cert=a=b.pem" gives the option --cert and the
        // value "a=b.pem".
        size_t equals = word.find('=');
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        if (!Known(word)) {
            error = "unknown option " + word + " (see vorncat --help)";
            return false;
        }
        if (!Applies(word, command)) {
            error = "option " + word + " does not apply to " + command + " (see vorncat --help)";
            return false;
        }
        // The test is whether an equals sign was there, not whether the value is empty: "--key="
        // counts as given and is refused later by ApplyOption, instead of taking the next word.
        if (TakesValue(word) && equals == std::string::npos) {
            if (i + 1 == words.size()) {
                error = "option " + word + " needs a value";
                return false;
            }
            // Moving `i` on keeps the loop from reading the value again as an option or a URL. The
            // word is taken as it is, even when it starts with --.
            value = words[++i];
        } else if (!TakesValue(word) && equals != std::string::npos) {
            error = "option " + word + " takes no value";
            return false;
        }
        if (!ApplyOption(word, value, args, error)) return false;
    }
    // Can be checked only now, as the URL may be the last word.
    if (command != "demo" && args.url.empty()) {
        error = command + " needs a URL (see vorncat --help)";
        return false;
    }
    if (args.hex && args.echo) {
        error = "--hex and --echo exclude each other: an echoing peer writes nothing out";
        return false;
    }
    return true;
}

// The defaults and limits in this text are written out by hand. A change to the defaults in Args,
// to the choices in ApplyOption or to the rows of OptionScopes must be repeated here, for example
// 115200 for --baud or 16384 for --size.
std::string HelpText() {
    static const char text[] =
        "vorncat: pipes bytes through the communications library's transports.\n"
        "\n"
        "Usage:\n"
        "  vorncat listen URL [options]   wait for one peer at URL, then pipe standard input to\n"
        "                                 it and its bytes to standard output\n"
        "  vorncat connect URL [options]  connect to URL and pipe the same way\n"
        "  vorncat demo                   run every transport on this machine, print one table;\n"
        "                                 exits non-zero when any transport fails\n"
        "  vorncat bench URL [options]    round trip and throughput of one transport\n"
        "  vorncat --help                 this text\n"
        "  vorncat --version              the version of the library in use\n"
        "\n"
        "URL forms:\n"
        "  net.tcp://PORT          listen for TCP on PORT of every IPv4 interface\n"
        "                            vorncat listen net.tcp://5000\n"
        "  net.tcp://HOST:PORT     connect over TCP; HOST is a name, an IPv4 address or [IPv6]\n"
        "                            vorncat connect net.tcp://127.0.0.1:5000\n"
        "  net.tls://PORT          listen for TLS over TCP; needs --cert and --key\n"
        "                            vorncat listen net.tls://5443 --cert srv.pem --key srv.key\n"
        "  net.tls://HOST:PORT     connect over TLS; the server's certificate must lead to --ca\n"
        "                          (default: the system's trusted certificates) and name HOST\n"
        "                            vorncat connect net.tls://localhost:5443 --ca ca.pem\n"
        "  net.udp://PORT          receive UDP datagrams on PORT of every IPv4 interface\n"
        "                            vorncat listen net.udp://5001\n"
        "  net.udp://HOST:PORT     send standard input as UDP datagrams to HOST:PORT\n"
        "                            vorncat connect net.udp://127.0.0.1:5001\n"
        "                          (UDP sessions are one-way: the listener only receives,\n"
        "                          the connecting side only sends)\n"
        "  shm://NAME              shared memory between processes of this machine, under a\n"
        "                          listener NAME of up to 209 characters\n"
        "                            vorncat listen shm://pipe1    vorncat connect shm://pipe1\n"
        "  serial://DEVICE         a serial port; listen and connect both open it. ttyUSB0 and\n"
        "                          pts/3 are taken under /dev/, a name that begins with / as is\n"
        "                            vorncat connect serial://ttyUSB0 --baud 9600 --parity even\n"
        "                            vorncat connect serial:///dev/ttyS0\n"
        "  heap://NAME             in-process: both ends live in one process (bench only)\n"
        "                            vorncat bench heap://bench\n"
        "  net.http://HOST:PORT    the placeholder transport: registered, carries nothing\n"
        "                          (vorncat demo shows it)\n"
        "\n"
        "Options of listen and connect:\n"
        "  --hex             write received bytes to standard output as a hex dump\n"
        "  --echo            send received bytes back to the peer instead of writing them out\n"
        "                    (standard input is not read)\n"
        "  --count N         stop once N bytes were received and standard input has ended and\n"
        "                    was sent (a terminal is not waited for)\n"
        "  --timeout S       give up after S seconds (exit code 4)\n"
        "  Without --count, the connecting side closes once standard input has ended and all\n"
        "  of it was sent (--echo keeps it receiving); the listening side ends with its first\n"
        "  session. Events (listening, accepted, connected, disconnected) go to standard\n"
        "  error, one line each.\n"
        "\n"
        "TLS settings (listen, connect of net.tls://):\n"
        "  --cert FILE       this end's certificate chain (PEM); a listener needs one, a client\n"
        "                    gives one when its server asks (mutual TLS)\n"
        "  --key FILE        the private key of --cert (PEM, without a password)\n"
        "  --ca FILE         connect: the certificates the server's must lead to; listen: clients\n"
        "                    must present a certificate that leads to these (mutual TLS)\n"
        "\n"
        "Serial line settings (listen, connect, bench):\n"
        "  --baud N                       bits per second (default 115200)\n"
        "  --data-bits 5|6|7|8            (default 8)\n"
        "  --parity none|odd|even         (default none)\n"
        "  --stop-bits 1|1.5|2            (default 1)\n"
        "  --flow none|software|hardware  (default none)\n"
        "\n"
        "Options of bench:\n"
        "  --size BYTES      bytes per message while streaming (default 16384)\n"
        "  --duration S      seconds of streaming (default 3)\n"
        "  --peer            an echo peer already runs at URL (vorncat listen URL --echo);\n"
        "                    without it bench runs the echoing end itself: in this process for\n"
        "                    heap://, net.tcp:// and net.udp:// (port 0 picks a free one), as a\n"
        "                    second vorncat for shm://, over a pseudo-terminal for serial://pty\n"
        "  --timeout S       give up after S seconds\n"
        "\n"
        "Exit codes:\n"
        "  0 success   1 failure (port in use, missing device, failed demo row, ...)\n"
        "  2 bad usage or URL   3 refused (nobody takes the connection)   4 timed out\n"
        "  130 interrupted\n";
    return text;
}

}  // namespace vorncat
