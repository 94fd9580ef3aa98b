#include "Platform/ComService/Impl/NetUdp/ComNetUdpListener.h"

#include "Platform/ComService/Impl/Asio/ComAsioListenAddress.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpIoService.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpSession.h"

namespace Vorn {

ComNetUdpListener::ComNetUdpListener(ComNetUdpIoService* service)
    : ComListener(service), transport(*service) {}

int ComNetUdpListener::StartListen(const std::wstring& value) {
    try {
        if (value == requested) return requested.empty() ? 1007 : 0;
        boost::asio::ip::address listenAddress;
        unsigned short requestedPort = 0;
        if (!ComAsioListenAddress::Parse(value, listenAddress, requestedPort)) return 104;
        boost::shared_ptr<ComNetUdpSession> session(
            static_cast<ComNetUdpSession*>(transport.NewSession(nullptr)));
        // Bound before anything is reported, so that a port in use changes nothing.
        unsigned short port = 0;
        const int bound =
            session->BindReceiveSocket(boost::asio::ip::udp::endpoint(listenAddress, requestedPort),
                                       port);
        if (bound != 0) return bound;
        requested = value;
        SetAddress(ComAsioListenAddress::WithPort(value, port));
        if (observer != nullptr) observer->OnListenStarted(this);
        // Connected before it is reported, so that the observer may read its address or close
        // it; receiving begins with Accept, once the observer has taken the session.
        const int admitted = session->Admit();
        if (admitted != 0) return admitted;
        if (observer != nullptr) observer->OnSessionAccepted(this, session);
        return session->Accept(this);
    } catch (...) {
        return 1;
    }
}

int ComNetUdpListener::StopListen() { return 0; }

}  // namespace Vorn
