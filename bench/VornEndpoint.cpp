/*
 * Brings up one end of a link on a service of its own and turns what the service reports into the
 * calls that drive PushEndpoint. The constructor runs Open, which creates the service, registers
 * the observer, then listens, connects or, for UDP, does both. Session reports meet in
 * NoteSession, which picks the id to send on and calls Ready once the end has what its transport
 * needs. After that, arrivals go to Delivered, buffers handed back go to Returned, and any failed
 * step or ended session goes to Broken.
 */
#include "VornEndpoint.h"

#include <exception>
#include <memory>
#include <thread>

#include "Certificates.h"
#include "Platform/ComService/ComHeapSessionOption.h"
#include "Platform/ComService/ComListenerSessionOption.h"
#include "Platform/ComService/ComNetTlsSessionOption.h"
#include "Platform/ComService/ComSendCopy.h"
#include "Platform/ComService/ComServiceConstants.h"
#include "Platform/ComService/ComShmSessionOption.h"

namespace VornBench {

namespace {

using Vorn::ComTransport::Heap;
using Vorn::ComTransport::Shm;
using Vorn::ComTransport::Tcp;
using Vorn::ComTransport::Tls;
using Vorn::ComTransport::Udp;

// How often an end that sends copies looks at its pending bytes while it waits for them to drop.
const std::chrono::microseconds kPendingPoll(20);

// Widens char by char with no decoding, so names and paths must be plain ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The option of a connect, and of a TLS listener, for this case; null for the defaults. A
// connect that asks for a channel of `channelBytes` takes it in its heap:// or shm:// option;
// a TLS end takes the certificate, its key and the CA from `certificates`, the same on both
// sides.
std::unique_ptr<Vorn::ComSessionOption> SessionOption(int type, std::size_t channelBytes,
                                                      const std::string& certificates) {
    // A size of 0 falls through to the null at the end, and so does a nonzero size for TCP or UDP,
    // which have no channel to size here.
    if (channelBytes != 0 && type == Heap) {
        auto option = std::make_unique<Vorn::ComHeapSessionOption>();
        option->SetChannelSize(channelBytes);
        return option;
    }
    if (channelBytes != 0 && type == Shm) {
        auto option = std::make_unique<Vorn::ComShmSessionOption>();
        option->SetChannelSize(channelBytes);
        return option;
    }
    if (type == Tls) {
        auto option = std::make_unique<Vorn::ComNetTlsSessionOption>();
        option->SetCertificateFile(Wide(Certificates::CertificateFile(certificates)));
        option->SetPrivateKeyFile(Wide(Certificates::KeyFile(certificates)));
        option->SetCaFile(Wide(Certificates::CaFile(certificates)));
        return option;
    }
    return nullptr;
}

}  // namespace

VornEndpoint::VornEndpoint(int serviceType, bool server, const Address& address,
                           std::size_t rotatingBuffers, std::size_t channelBytes, bool copies)
    : type(serviceType), sendsCopies(copies) {
    // Set before Open, because the transport's threads may report a session as soon as Open has
    // started or connected the service.
    if (rotatingBuffers != 0) RotateBuffers(rotatingBuffers);
    try {
        // An exception must not leave the constructor: the destructor would then not run and the
        // service would stay behind. Caught here, it becomes the end's failure text instead.
        Open(server, address, channelBytes);
    } catch (const std::exception& error) {
        Broken(std::string("exception: ") + error.what());
    }
}

VornEndpoint::~VornEndpoint() {
    // Both steps belong in this body, while idLock, sendId and the overrides still exist for
    // callbacks that are running. The service is null when CreateComService failed.
    Quiesce();
    if (service != nullptr) Vorn::DestroyComService(service);
}

void VornEndpoint::Open(bool server, const Address& address, std::size_t channelBytes) {
    if (!Check(Vorn::CreateComService(service), "CreateComService")) return;
    service->Initialize();
    // The observer goes in before Start and Connect, so that no session report comes before there
    // is someone to take it.
    service->SetObserver(this);
    if (!Check(service->AddIoService(type), "AddIoService")) return;

    const bool net = type == Tcp || type == Tls;
    std::wstring listenAddress;
    std::wstring connectPort;
    // A UDP end fills both strings and so runs both blocks below. With serverPort 5000 and
    // clientPort 5001, the server listens on 5000 and connects to 5001, and the client does the
    // reverse. For the other transports one string stays empty and its block is skipped.
    if (type == Udp) {
        listenAddress = std::to_wstring(server ? address.serverPort : address.clientPort);
        connectPort = std::to_wstring(server ? address.clientPort : address.serverPort);
    } else if (server) {
        listenAddress = net ? std::to_wstring(address.serverPort) : Wide(address.name);
    } else {
        connectPort = net ? std::to_wstring(address.serverPort) : Wide(address.name);
    }
    // Of the listeners only a TLS one is given this option, so a channel size has an effect only
    // on the end that connects.
    const std::unique_ptr<Vorn::ComSessionOption> option =
        SessionOption(type, channelBytes, address.certificates);
    if (!listenAddress.empty()) {
        if (!Check(service->AddListener(type, listenAddress), "AddListener")) return;
        // Set between AddListener and Start, so the certificate is in place before the first
        // client can be accepted.
        if (type == Tls &&
            !Check(Vorn::SetListenerSessionOption(service, type, listenAddress, option.get()),
                   "SetListenerSessionOption"))
            return;
        if (!Check(service->Start(), "Start")) return;
    }
    if (!connectPort.empty()) {
        // The id returned here is not kept: sendId is set from the session reports, in
        // NoteSession.
        Vorn::uint64 id = 0;
        Check(service->Connect(type, L"127.0.0.1", connectPort, &id, option.get()), "Connect");
    }
}

bool VornEndpoint::Check(int result, const char* operation) {
    if (result == 0) return true;
    Broken(std::string(operation) + " gave " + std::to_string(result));
    return false;
}

// Ready must be called once, at the change from not ready to ready, hence the state is taken
// before and after. A heap end whose accept reports id 7 stores 7 and becomes ready; if connected
// is then reported with id 9, sendId is no longer 0 and stays 7, and wasReady prevents a second
// Ready. In the other order, 9 is stored first and the accept replaces it with 7.
void VornEndpoint::NoteSession(const Vorn::uint64& sessionId, bool isAccepted) {
    bool nowReady = false;
    {
        std::lock_guard<std::mutex> guard(idLock);
        bool wasReady = type == Udp ? accepted && connected : accepted || connected;
        if (isAccepted) {
            accepted = true;
            // An accepted UDP session only receives, so its id must not become the one to send on.
            if (type != Udp) sendId = sessionId;
        } else if (!connected) {
            connected = true;
            // An accepted in-process or shared-memory session reports connected too; it keeps
            // its id.
            if (type == Udp || sendId == 0) sendId = sessionId;
        }
        nowReady = !wasReady && (type == Udp ? accepted && connected : accepted || connected);
    }
    // Called with idLock released, so whatever Ready locks or wakes cannot run into it.
    if (nowReady) Ready();
}

Vorn::uint64 VornEndpoint::SendId() { return sendId.load(); }

bool VornEndpoint::Post(const unsigned char* data, std::size_t size) {
    // The service takes a non-const pointer but only reads the bytes.
    return service->Send(SendId(), const_cast<unsigned char*>(data), size) == 0;
}

bool VornEndpoint::Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) {
    return sendsCopies ? SendCopy(data, size, deadline) : PushEndpoint::Send(data, size, deadline);
}

// Waits in two steps so that it does not poll for each message. If WindowFor(1024) were 64, the
// window would be 65536 bytes: below that a copy goes out at once, and from there on the end waits
// until 32768 or fewer are pending.
bool VornEndpoint::SendCopy(const unsigned char* data, std::size_t size,
                            Clock::time_point deadline) {
    const Vorn::uint64 id = SendId();
    const Vorn::uint64 window = WindowFor(size) * size;
    if (service->GetPendingSendBytes(id) >= window) {
        while (service->GetPendingSendBytes(id) > window / 2) {
            // A broken end may never drain, so a failure ends the wait as the deadline does.
            // Nothing has been queued at this point.
            if (!Failure().empty() || Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPendingPoll);
        }
    }
    // The qualifier is needed: a plain SendCopy would name this member function.
    return Vorn::SendCopy(service, id, data, size) == 0;
}

int VornEndpoint::OnSessionAccepted(Vorn::ComService*, int, const std::wstring&,
                                    const Vorn::uint64& sessionId) {
    NoteSession(sessionId, true);
    return 0;
}

int VornEndpoint::OnSessionConnected(Vorn::ComService*, const Vorn::uint64& sessionId) {
    NoteSession(sessionId, false);
    return 0;
}

int VornEndpoint::OnSessionDisconnected(Vorn::ComService*, const Vorn::uint64&, int status) {
    // Each end has only the sessions it carries bytes on, so any end of one ends the link.
    Broken("session ended with status " + std::to_string(status));
    return 0;
}

int VornEndpoint::OnSessionSent(Vorn::ComService*, const Vorn::uint64&, unsigned char*,
                                Vorn::uint64, Vorn::uint64) {
    Returned();
    return 0;
}

int VornEndpoint::OnDataReceived(Vorn::ComService*, const Vorn::uint64&, unsigned char*,
                                 Vorn::uint64 size) {
    Delivered(static_cast<std::size_t>(size));
    return 0;
}

int VornEndpoint::OnSessionSendCanceled(Vorn::ComService*, const Vorn::uint64&, unsigned char*,
                                        Vorn::uint64, Vorn::uint64) {
    // A canceled send gives its buffer back just as a completed one does, so both count as
    // returned.
    Returned();
    return 0;
}

}  // namespace VornBench
