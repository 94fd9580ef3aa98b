// Uses the installed headers and library only, as an application does: creates a service,
// registers the transport that carries nothing, checks a few fixed answers, compares the version of
// the headers with the library's, routes the library's log records to a sink of its own, and uses
// the additions beside the service's interface (names, texts, observer, copies, UTF-8, causes).
#include "Bases/SysLog.h"
#include "Platform/ComService/ComService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int CheckService() {
    Vorn::ComService* service = nullptr;
    if (Vorn::CreateComService(service) != 0 || service == nullptr) return 1;
    int failures = 0;
    failures += service->Initialize() != 0;
    failures += service->AddIoService(6) != 0;
    failures += service->AddIoService(6) != 115;
    failures += service->AddIoService(9) != 104;
    std::wstring host;
    std::wstring port;
    failures += Vorn::ComService::FullAddressToAddressPort(L"127.0.0.1:5000", host, port) != 1;
    failures += host != L"127.0.0.1" || port != L"5000";
    Vorn::uint64 id = Vorn::NewSessionId();
    failures += id == 0;
    Vorn::DestroySessionId(id);
    failures += Vorn::DestroyComService(service) != 0;
    return failures;
}

// The additions beside the service's interface, through the installed headers and library.
class QuietObserver : public Vorn::ComServiceObserverBase {};

int CheckAdditions() {
    Vorn::ComService* service = nullptr;
    if (Vorn::CreateComService(service) != Vorn::ComResult::Ok) return 1;
    QuietObserver observer;
    service->SetObserver(&observer);
    int failures = service->AddIoService(Vorn::ComTransport::Http) != Vorn::ComResult::Ok;
    failures += Vorn::SendCopy(service, 1, std::string("x")) != Vorn::ComResult::Failed;
    Vorn::ComSessionCause cause;
    failures += Vorn::GetSessionCause(service, 1, cause) != Vorn::ComResult::Failed;
    failures +=
        Vorn::ComSessionStepText(Vorn::ComSessionStep::ClosedByPeer) != "closed by the peer";
    failures += Vorn::ComResultText(Vorn::ComResult::BadArgument) != "bad argument";
    failures += Vorn::ComStatusText(Vorn::ComSessionStatus::Closed) != "closed";
    std::wstring wide;
    failures += Vorn::Utf8ToWide("caf\xC3\xA9", wide) != Vorn::ComResult::Ok;
    failures += Vorn::WideToUtf8(wide) != "caf\xC3\xA9";
    Vorn::DestroyComService(service);
    return failures;
}

int CheckVersion() {
    const std::string headers = std::to_string(VORN_COMSERVICE_VERSION_MAJOR) + "." +
                                std::to_string(VORN_COMSERVICE_VERSION_MINOR) + "." +
                                std::to_string(VORN_COMSERVICE_VERSION_PATCH);
    return headers != VORN_COMSERVICE_VERSION_TEXT || headers != Vorn::GetComServiceVersion();
}

class CountingSink : public Vorn::SysLog::Sink {
public:
    int errors = 0;
    bool IsEnabled(const std::wstring&, int) override { return true; }
    void Write(const std::wstring& module, int level, const Vorn::Location&,
               const std::wstring& text) override {
        errors += module == L"Vorn" && level == Vorn::SysLog::Error && !text.empty();
    }
};

// A port on every IPv4 interface that a socket of this process listens on, or 0.
int ListenOnFreePort(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A TCP listener that cannot take its port writes an error record, which must reach the sink
// the application installed and not the system log.
int CheckLogSink() {
    int fd = -1;
    const int port = ListenOnFreePort(fd);
    CountingSink sink;
    Vorn::SysLog::Sink* former = Vorn::SysLog::SetSink(&sink);
    Vorn::ComService* service = nullptr;
    int failures = port == 0;
    if (port != 0 && Vorn::CreateComService(service) == 0) {
        service->Initialize();
        service->AddIoService(4);
        failures += service->AddListener(4, std::to_wstring(port)) != 0;
        failures += service->StartListenByType(4) != 105;
        Vorn::DestroyComService(service);
    }
    Vorn::SysLog::SetSink(former);
    if (fd >= 0) ::close(fd);
    return failures + (sink.errors != 1);
}

}  // namespace

int main() {
    const int service = CheckService();
    const int version = CheckVersion();
    const int log = CheckLogSink();
    const int additions = CheckAdditions();
    std::printf("consumer: service %s, version %s %s, log sink %s, additions %s\n",
                service ? "FAILED" : "ok", Vorn::GetComServiceVersion(), version ? "FAILED" : "ok",
                log ? "FAILED" : "ok", additions ? "FAILED" : "ok");
    return service + version + log + additions == 0 ? 0 : 1;
}
