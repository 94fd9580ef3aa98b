#pragma once

#include <string>

#include "Platform/ComService/ComService.h"

namespace vorncat {

// One service object, made with its switcher and observer and destroyed when the handle goes.
// Destroy it from the control thread only, never from inside a callback.
class ServiceHandle {
public:
    ServiceHandle() = default;
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle();

    // Creates and initialises the service, sets `observer` and enables the transport `type`.
    // False with a message in `error`.
    bool Create(Vorn::ComServiceObserver* observer, int type, std::string& error);
    // Enables one more transport.
    bool AddTransport(int type, std::string& error);
    // Closes every session, stops every listener and transport, frees the service.
    void Destroy();

    Vorn::ComService* operator->() const { return service; }
    Vorn::ComService* Get() const { return service; }

private:
    Vorn::ComService* service = nullptr;
};

}  // namespace vorncat
