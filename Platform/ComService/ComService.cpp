#include "Platform/ComService/ComService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Bases/Handle.h"
#include "Bases/Text.h"

namespace Vorn {

namespace {

// Appends the numeric texts of the addresses `host` resolves to. Resolution asks for stream
// sockets over TCP of any family, with only the address-configured flag. Every failure ends the
// lookup and keeps what was collected.
void AppendResolved(const std::string& host, std::list<std::wstring>& addresses) {
    try {
        boost::asio::io_context ioContext;
        boost::asio::ip::tcp::resolver resolver(ioContext);
        for (const auto& entry :
             resolver.resolve(host, "", boost::asio::ip::tcp::resolver::address_configured)) {
            addresses.push_back(mbs_to_tcs(entry.endpoint().address().to_string()));
        }
    } catch (...) {
    }
}

}  // namespace

ComService::ComService() = default;
ComService::ComService(const ComService&) = default;
ComService& ComService::operator=(const ComService&) = default;
ComService::~ComService() = default;

int ComService::ResolveAddress(const std::wstring& host, std::list<std::wstring>& addresses) {
    addresses.clear();
    AppendResolved(tcs_to_mbs(host), addresses);
    return addresses.empty() ? 1 : 0;
}

int ComService::GetLocalAddress(std::list<std::wstring>& addresses) {
    addresses.clear();
    std::string hostName;
    try {
        hostName = boost::asio::ip::host_name();
    } catch (...) {
        return 1;
    }
    AppendResolved(hostName, addresses);
    return addresses.empty() ? 1 : 0;
}

uint64 NewSessionId() { return CreateHandle(); }

void DestroySessionId(uint64& sessionId) {
    DestroyHandle(sessionId);
    sessionId = 0;
}

}  // namespace Vorn
