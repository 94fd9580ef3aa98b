// Uses the installed headers and library only: creates a service, registers the transport that
// carries nothing, and checks a few fixed answers.
#include "Platform/ComService/ComService.h"

#include <cstdio>

int main() {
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
    std::printf("consumer: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
