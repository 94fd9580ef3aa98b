#include "Platform/ComService/ComService.h"

#include "Platform/ComService/Impl/ComServiceImpl.h"

namespace Vorn {

// The public functions that make and end a service: of the public functions, only these need the
// service's concrete class.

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

}  // namespace Vorn
