#pragma once

// Services for the tests of the public interface: one made with a transport and an observer,
// and a listener of it that a client of another service connects to.

#include <string>
#include <vector>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/ComServiceConstants.h"
#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Support/Recorder.h"
#include "Platform/ComService/Support/UniqueName.h"

namespace Vorn {
namespace Testing {

// An initialized service with `observer` as its observer and the transport of `type`; null, with
// nothing left over, when a step failed. The test destroys it with DestroyComService.
inline ComService* MakeService(ComServiceObserver& observer, int type) {
    ComService* service = nullptr;
    if (CreateComService(service) != 0) return nullptr;
    if (service->Initialize() != 0) {
        DestroyComService(service);
        return nullptr;
    }
    service->SetObserver(&observer);
    if (service->AddIoService(type) != 0) {
        DestroyComService(service);
        return nullptr;
    }
    return service;
}

// Starts `service`, whose observer is `events`, listening for `type`: heap and shm under a fresh
// name made from `tag`, the others on a port of 127.0.0.1 that the system chooses. Returns what
// a client connects to, the name or the port the listener reported; empty when it failed or when
// the start reported other than this one listener. `listenerOption`, when given, is the
// listener's option (a TLS listener's certificate).
inline std::wstring ListenForClients(ComService& service, const Recorder& events, int type,
                                     const std::string& tag,
                                     ComSessionOption* listenerOption = nullptr) {
    const bool named = type == ComTransport::Heap || type == ComTransport::Shm;
    const std::wstring address = named ? UniqueName(tag) : L"127.0.0.1:0";
    const size_t before = events.ListenAddresses().size();
    if (service.AddListener(type, address) != 0) return std::wstring();
    if (listenerOption != nullptr &&
        SetListenerSessionOption(&service, type, address, listenerOption) != 0) {
        return std::wstring();
    }
    if (service.Start() != 0) return std::wstring();
    const std::vector<std::wstring> started = events.ListenAddresses();
    if (started.size() != before + 1) return std::wstring();
    const std::wstring& reported = started.back();
    return named ? reported : reported.substr(reported.rfind(L':') + 1);
}

}  // namespace Testing
}  // namespace Vorn
