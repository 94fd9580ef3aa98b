/*
 * Makes the sessions and listeners of the serial transport, each first as a raw object and then
 * wrapped in a shared pointer of its concrete class.
 */
#include "Platform/ComService/Impl/SerialPort/ComSerialPortIoService.h"

#include "Platform/ComService/Impl/SerialPort/ComSerialPortListener.h"
#include "Platform/ComService/Impl/SerialPort/ComSerialPortSession.h"

namespace Vorn {

ComSerialPortIoService::ComSerialPortIoService(int serviceType) : ComAsioIoService(serviceType) {}

void ComSerialPortIoService::CreateListener(boost::shared_ptr<ComListener>& listener) {
    listener = boost::shared_ptr<ComSerialPortListener>(
        static_cast<ComSerialPortListener*>(NewListener()));
}

ComListener* ComSerialPortIoService::NewListener() { return new ComSerialPortListener(this); }

void ComSerialPortIoService::CreateSession(boost::shared_ptr<ComSession>& session,
                                           const uint64* sessionId) {
    // The shared pointer is built from the concrete type so that shared_from_this works in the
    // session; the cast holds only while NewSession returns a ComSerialPortSession.
    session = boost::shared_ptr<ComSerialPortSession>(
        static_cast<ComSerialPortSession*>(NewSession(sessionId)));
}

ComSession* ComSerialPortIoService::NewSession(const uint64* sessionId) {
    return new ComSerialPortSession(this, sessionId);
}

std::wstring ComSerialPortIoService::GetScheme() { return L"serial://"; }

}  // namespace Vorn
