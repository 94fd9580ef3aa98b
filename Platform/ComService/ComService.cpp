#include "Platform/ComService/ComService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Bases/Handle.h"
#include "Bases/Text.h"

namespace Vorn {

namespace {

// Appends the numeric texts of the addresses `host` resolves to. Resolution asks for stream
// sockets over TCP of any family, with only the address-configured flag; a name that does not
// resolve appends nothing. Out of memory, it throws and keeps what was collected.
void AppendResolved(const std::string& host, std::list<std::wstring>& addresses) {
    boost::asio::io_context ioContext;
    boost::asio::ip::tcp::resolver resolver(ioContext);
    boost::system::error_code error;
    const auto results =
        resolver.resolve(host, "", boost::asio::ip::tcp::resolver::address_configured, error);
    if (error) return;
    for (const auto& entry : results) {
        addresses.push_back(mbs_to_tcs(entry.endpoint().address().to_string()));
    }
}

}  // namespace

ComService::ComService() = default;
ComService::ComService(const ComService&) = default;
ComService& ComService::operator=(const ComService&) = default;
ComService::~ComService() = default;

// Whatever stops a lookup (the system's resolver, out of memory) ends it with what was collected.
int ComService::ResolveAddress(const std::wstring& host, std::list<std::wstring>& addresses) {
    addresses.clear();
    try {
        AppendResolved(tcs_to_mbs(host), addresses);
    } catch (...) {
    }
    return addresses.empty() ? 1 : 0;
}

int ComService::GetLocalAddress(std::list<std::wstring>& addresses) {
    addresses.clear();
    try {
        boost::system::error_code error;
        const std::string hostName = boost::asio::ip::host_name(error);
        if (!error) AppendResolved(hostName, addresses);
    } catch (...) {
    }
    return addresses.empty() ? 1 : 0;
}

uint64 NewSessionId() { return CreateHandle(); }

void DestroySessionId(uint64& sessionId) {
    DestroyHandle(sessionId);
    sessionId = 0;
}

}  // namespace Vorn
