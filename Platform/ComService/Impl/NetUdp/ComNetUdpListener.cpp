#include "Platform/ComService/Impl/NetUdp/ComNetUdpListener.h"

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpIoService.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpSession.h"

namespace Vorn {

ComNetUdpListener::ComNetUdpListener(ComNetUdpIoService* ioService)
    : ComListener(ioService), transport(*ioService) {}

int ComNetUdpListener::StartListen(const std::wstring& address) {
    try {
        const std::wstring current = GetAddress();
        if (address == current) return current.empty() ? 1007 : 0;
        boost::shared_ptr<ComNetUdpSession> session(
            static_cast<ComNetUdpSession*>(transport.NewSession(nullptr)));
        // Bound before anything is reported, so that a port in use changes nothing.
        const int bound = session->BindReceiveSocket(static_cast<unsigned short>(wtoi(address) & 0xFFFF));
        if (bound != 0) return bound;
        SetAddress(address);
        if (observer != nullptr) observer->OnListenStarted(this);
        if (observer != nullptr) observer->OnSessionAccepted(this, session);
        return session->Accept(this);
    } catch (...) {
        return 1;
    }
}

int ComNetUdpListener::StopListen() { return 0; }

}  // namespace Vorn
