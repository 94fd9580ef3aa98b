/*
 * Turns the text of a URL into a Url, or into an error message for the user. ParseUrl cuts off the
 * scheme, finds its transport row, and lets the row's form decide how the rest is read: host and
 * port, a name or a device. The intended use (listen, connect or bench) then narrows what is
 * accepted. Whatever the form, the main part ends up in the port field, which Text and DevicePath
 * read back.
 */
#include "Url.h"

#include <cctype>

#include "SerialDevice.h"
#include "WideText.h"

#include "Platform/ComService/ComServiceConstants.h"
#include "Platform/ComService/ComUtf8Text.h"

namespace vorncat {

namespace {

// Listener names become parts of named objects whose names the library limits.
const size_t maxNameLength = 209;

std::string Lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ParsePort(const std::string& text, bool allowZero, unsigned int& port) {
    // Five digits at most keep std::stoul far from overflow, and the digit check keeps it from
    // throwing. "00080" passes as 80, while "000080" is refused for its length.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = std::stoul(text);
    if (value > 65535 || (value == 0 && !allowZero)) return false;
    port = static_cast<unsigned int>(value);
    return true;
}

// Splits "HOST:PORT", "[IPV6]:PORT" or "PORT" (host then empty).
bool SplitHostPort(const std::string& rest, std::string& host, std::string& port) {
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return false;
        }
        // For "[::1]:5000" the bracket closes at index 4, so the host is the 3 characters from
        // index 1, "::1", and the port starts at index 6.
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        return !host.empty();
    }
    // The last colon divides, so an unbracketed "::1:5000" still gives host "::1" and port "5000".
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        host.clear();
        port = rest;
        return true;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    return true;
}

bool ParseNet(const std::string& rest, UrlUse use, Url& url, std::string& error) {
    std::string example = url.scheme + (use == UrlUse::Listen ? "5000" : "127.0.0.1:5000");
    std::string host, port;
    if (!SplitHostPort(rest, host, port)) {
        error = "cannot read host and port in '" + url.scheme + rest + "'; expected " + example;
        return false;
    }
    if (!ParsePort(port, use == UrlUse::Bench, url.portNumber)) {
        error = "bad port '" + port + "' in '" + url.scheme + rest + "'; a port is 1 to 65535" +
                (use == UrlUse::Bench ? " (or 0 for a free one)" : "") + ", as in " + example;
        return false;
    }
    // Written back from the number, so leading zeros go: "0080" becomes "80" in messages and in
    // what the service is given.
    url.port = std::to_string(url.portNumber);
    if (use == UrlUse::Listen) {
        // The accepted wildcards are dropped, not stored: a listener's host stays empty, and Text
        // then prints scheme and port alone.
        if (!host.empty() && host != "0.0.0.0" && host != "*") {
            error = "a " + url.scheme +
                    " listener takes every IPv4 interface; give only the port, as in " + example;
            return false;
        }
        return true;
    }
    if (use == UrlUse::Connect && host.empty()) {
        error = "'" + url.scheme + rest + "' names no host; expected " + example;
        return false;
    }
    // Only a bench URL can still lack a host here; it gets the loopback address.
    url.host = host.empty() ? "127.0.0.1" : host;
    return true;
}

bool ParseName(const std::string& rest, Url& url, std::string& error) {
    if (rest.empty()) {
        error = "'" + url.scheme + "' names no listener; expected " + url.scheme + "NAME, as in " +
                url.scheme + "pipe1";
        return false;
    }
    // Counted in wide characters, not UTF-8 bytes: an "é" takes two bytes of the URL but one of
    // the 209.
    if (Widen(rest).size() > maxNameLength) {
        error = "the name in '" + url.scheme + "...' is longer than " +
                std::to_string(maxNameLength) + " characters";
        return false;
    }
    url.port = rest;
    return true;
}

}  // namespace

std::string Url::Text() const {
    if (transport != nullptr && transport->form == UrlForm::HostPort) {
        if (host.empty()) return scheme + port;
        // Only an IPv6 host contains a colon; the brackets that SplitHostPort removed come back,
        // so that the text can be parsed again.
        bool ipv6 = host.find(':') != std::string::npos;
        return scheme + (ipv6 ? "[" + host + "]" : host) + ":" + port;
    }
    return scheme + port;
}

std::string Url::DevicePath() const { return SerialDevicePath(port); }

bool ParseUrl(const std::string& text, UrlUse use, Url& url, std::string& error) {
    // Clears what an earlier parse left. After a failure the fields may be partly filled, so only
    // a true result makes them usable.
    url = Url();
    std::wstring wide;
    if (Vorn::Utf8ToWide(text, wide) != Vorn::ComResult::Ok) {
        error = "the URL is not UTF-8 text";
        return false;
    }
    size_t separator = text.find("://");
    if (separator == std::string::npos) {
        error = "'" + text +
                "' is not a URL; expected SCHEME://..., with the scheme net.tcp, "
                "net.udp, shm or serial (see vorncat --help)";
        return false;
    }
    url.scheme = Lowered(text.substr(0, separator + 3));
    std::string rest = text.substr(separator + 3);
    url.transport = FindTransport(url.scheme);
    if (url.transport == nullptr) {
        error = "unknown scheme '" + url.scheme +
                "'; vorncat knows net.tcp://, net.udp://, shm://, "
                "serial:// and heap:// (see vorncat --help)";
        return false;
    }
    if (url.transport->inProcess && use != UrlUse::Bench) {
        error = url.scheme +
                " is in-process: both ends live in one process, so it serves only "
                "'vorncat bench " +
                url.scheme + "NAME' and the demo";
        return false;
    }
    switch (url.transport->form) {
        case UrlForm::HostPort:
            return ParseNet(rest, use, url, error);
        case UrlForm::Name:
            return ParseName(rest, url, error);
        case UrlForm::Device:
            if (rest.empty()) {
                error = "'" + url.scheme +
                        "' names no device; expected serial://ttyUSB0 or "
                        "serial:///dev/ttyS0";
                return false;
            }
            url.port = rest;
            return true;
        case UrlForm::None:
            break;
    }
    error =
        url.scheme + " is a placeholder transport that carries nothing; 'vorncat demo' shows it";
    return false;
}

}  // namespace vorncat
