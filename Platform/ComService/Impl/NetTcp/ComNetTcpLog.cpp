#include "Platform/ComService/Impl/NetTcp/ComNetTcpLog.h"

#include "Bases/SysLog.h"
#include "Bases/Text.h"

namespace Vorn {

void WriteTcpLog(const wchar_t* function, const char* sourcePath, int line,
                 const std::wstring& text) {
    if (!SysLog::IsEnabled(L"Vorn", SysLog::Error)) return;
    const char* tail = strrnthchr(sourcePath, '/', 3);
    const std::wstring file = mbs_to_tcs(tail != nullptr ? tail + 1 : sourcePath);
    const Location location = {function, file.c_str(), line};
    SysLog::WriteLog(L"Vorn", SysLog::Error, location, text);
}

std::wstring TcpEndpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
    const std::wstring address = mbs_to_tcs(endpoint.address().to_string());
    const std::wstring port = std::to_wstring(endpoint.port());
    return endpoint.address().is_v6() ? L"[" + address + L"]:" + port : address + L":" + port;
}

std::wstring TcpReasonText(const boost::system::error_code& error) {
    return mbs_to_tcs(error.message());
}

}  // namespace Vorn
