/*
 * Sorts host texts before any lookup: numeric addresses by parsing, hopeless names by their
 * lengths alone.
 */
#include "Platform/ComService/Impl/NetTcp/ComNetTcpHostName.h"

#include <boost/asio/ip/address.hpp>

namespace Vorn {

bool IsNumericHost(const std::string& host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

bool IsImpossibleHostName(const std::string& host) {
    const size_t longestName = 253;
    const size_t longestLabel = 63;
    std::string name = host;
    // Only one dot is dropped, and never the sole character: "." and "a.." both still end in an
    // empty label and are refused.
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    if (name.size() > longestName) return true;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        const size_t end = dot == std::string::npos ? name.size() : dot;
        if (end == start || end - start > longestLabel) return true;
        if (dot == std::string::npos) return false;
        start = dot + 1;
    }
}

}  // namespace Vorn
