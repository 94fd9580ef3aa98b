#include "Platform/ComService/ComService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Bases/Handle.h"
#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComAddressText.h"
#include "Platform/ComService/Impl/ComServiceImpl.h"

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

int ComService::FullAddressToAddressPort(const std::wstring& fullAddress, std::wstring& address,
                                         std::wstring& port) {
    const std::wstring::size_type colon = fullAddress.rfind(L':');
    if (colon == std::wstring::npos) return 0;
    address = WithoutIpv6Brackets(fullAddress.substr(0, colon));
    port = fullAddress.substr(colon + 1);
    return 1;
}

int ComService::AddressPortToFullAddress(const std::wstring& address, const std::wstring& port,
                                         std::wstring& fullAddress) {
    fullAddress = WithIpv6Brackets(address) + L":" + port;
    return 1;
}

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

int CreateComService(ComService*& service) {
    try {
        service = new ComServiceImpl;
        return 0;
    } catch (...) {
        return 102;
    }
}

int DestroyComService(ComService*& service) {
    delete dynamic_cast<ComServiceImpl*>(service);
    service = nullptr;
    return 0;
}

uint64 NewSessionId() { return CreateHandle(); }

void DestroySessionId(uint64& sessionId) {
    DestroyHandle(sessionId);
    sessionId = 0;
}

}  // namespace Vorn
