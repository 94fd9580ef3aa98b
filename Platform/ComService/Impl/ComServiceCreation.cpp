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
    ComServiceImpl* const impl = dynamic_cast<ComServiceImpl*>(service);
    // Its destructor would stop the transport whose thread this is and wait for itself, or
    // change the tables under a removal that runs.
    if (impl != nullptr && !impl->MayRemoveTransports()) return 1;
    delete impl;
    service = nullptr;
    return 0;
}

}  // namespace Vorn
