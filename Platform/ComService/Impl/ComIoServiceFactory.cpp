/*
 * Turns a transport type number into a newly made transport object. Create looks in a table of
 * test makers first and reaches the built-in switch only when the number has no entry there;
 * SetMakerForTests edits that table.
 */
#include "Platform/ComService/Impl/ComIoServiceFactory.h"

#include <map>

#include "Platform/ComService/Impl/Heap/ComHeapIoService.h"
#include "Platform/ComService/Impl/NetHttp/ComNetHttpIoService.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsIoService.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpIoService.h"
#include "Platform/ComService/Impl/SerialPort/ComSerialPortIoService.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"

namespace Vorn {

namespace {

// Built on first use, so it is ready even for a call made during static initialisation.
std::map<int, ComIoServiceFactory::Maker>& TestMakers() {
    static std::map<int, ComIoServiceFactory::Maker> makers;
    return makers;
}

}  // namespace

ComIoService* ComIoServiceFactory::Create(int type) {
    const auto found = TestMakers().find(type);
    // The maker's result is final: a null from it is returned without trying the built-in case.
    if (found != TestMakers().end()) return found->second(type);
    return CreateBuiltIn(type);
}

void ComIoServiceFactory::SetMakerForTests(int type, Maker maker) {
    if (maker) {
        TestMakers()[type] = maker;
    } else {
        // An empty maker must not stay in the map, because Create would find it and calling it
        // would throw std::bad_function_call.
        TestMakers().erase(type);
    }
}

ComIoService* ComIoServiceFactory::CreateBuiltIn(int type) {
    switch (type) {
        case 2:
            return new ComHeapIoService(type);
        case 3:
            return new ComShmIoService(type);
        case 4:
            return new ComNetTcpIoService(type);
        case 5:
            return new ComNetUdpIoService(type);
        case 6:
            return new ComNetHttpIoService(type);
        case 7:
            return new ComSerialPortIoService(type);
        case 8:
            return NewTlsIoService(type);
        default:
            return nullptr;
    }
}

}  // namespace Vorn
