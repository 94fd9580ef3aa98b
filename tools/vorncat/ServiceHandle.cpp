/*
 * Owns one library service through a raw pointer that is null whenever there is nothing to
 * destroy. Create must succeed before the handle is used to reach the service.
 */
#include "ServiceHandle.h"

namespace vorncat {

ServiceHandle::~ServiceHandle() { Destroy(); }

bool ServiceHandle::Create(Vorn::ComServiceObserver* observer, int type, std::string& error) {
    int result = Vorn::CreateComService(service);
    // A null service counts as a failure even with result 0.
    if (result != 0 || service == nullptr) {
        service = nullptr;
        error = "the service could not be created (result " + std::to_string(result) + ")";
        return false;
    }
    service->Initialize();
    service->SetObserver(observer);
    // If this fails, the service still exists and is freed by Destroy or the destructor.
    return AddTransport(type, error);
}

bool ServiceHandle::AddTransport(int type, std::string& error) {
    int result = service->AddIoService(type);
    if (result != 0) {
        error = "transport " + std::to_string(type) + " could not be enabled (result " +
                std::to_string(result) + ")";
        return false;
    }
    return true;
}

void ServiceHandle::Destroy() {
    if (service == nullptr) return;
    Vorn::DestroyComService(service);
    service = nullptr;
}

}  // namespace vorncat
