#pragma once

#include <string>

namespace boost {
namespace asio {
namespace ip {
class address;
}  // namespace ip
}  // namespace asio
}  // namespace boost

namespace Vorn {

// A listen address of the TCP and UDP transports, read from the text the application gave:
// - "PORT": every IPv4 interface (0.0.0.0);
// - "HOST:PORT", HOST a numeric IPv4 address: that address only;
// - "[V6]:PORT", V6 a numeric IPv6 address: that address only ("[::]" also takes IPv4 where the
//   system lets an IPv6 socket do so).
// PORT is decimal digits only, 0 to 65535; 0 lets the system choose. Every other text (letters,
// signs, spaces, host names, an IPv6 address without brackets, a port out of range) is refused.
struct ComAsioListenAddress {
    // False, and `address` and `port` untouched, when `text` is not a listen address.
    static bool Parse(const std::wstring& text, boost::asio::ip::address& address,
                      unsigned short& port);
    static bool IsValid(const std::wstring& text);
    // `text` (a valid listen address) with its port replaced by `port`: how a listener that was
    // given port 0 reports the port the system chose, in the form the application wrote.
    static std::wstring WithPort(const std::wstring& text, unsigned short port);
};

}  // namespace Vorn
