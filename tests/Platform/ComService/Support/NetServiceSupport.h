#pragma once

// A service for the tests that drive the TCP and UDP transports through the service's public
// interface, reporting to the one recorder.

#include <string>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Support/RawSockets.h"
#include "Platform/ComService/Support/Recorder.h"

namespace Vorn {
namespace NetTest {

using Testing::Event;

// A service with the TCP and UDP transports and the one recorder as its observer.
class NetService {
public:
    NetService() {
        CreateComService(service);
        service->Initialize();
        service->SetObserver(&events);
        service->AddIoService(4);
        service->AddIoService(5);
    }
    ~NetService() { Destroy(); }

    // Ends the service; every report it makes comes before this returns.
    void Destroy() {
        if (service == nullptr) return;
        DestroyComService(service);
        service = nullptr;
    }

    ComService* operator->() { return service; }

    Testing::Recorder events;
    ComService* service = nullptr;
};

// The port of a listen address as a listener reports it ("5000", "127.0.0.1:5000", "[::1]:5000").
inline unsigned short PortOf(const std::wstring& address) {
    return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(L':') + 1)));
}

}  // namespace NetTest
}  // namespace Vorn
