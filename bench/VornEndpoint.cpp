#include "VornEndpoint.h"

#include <exception>
#include <memory>

#include "Platform/ComService/ComHeapSessionOption.h"
#include "Platform/ComService/ComShmSessionOption.h"

namespace VornBench {

namespace {

const int kHeap = 2;
const int kShm = 3;
const int kUdp = 5;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The option of a connect that asks for a channel of `bytes`; null for the defaults.
std::unique_ptr<Vorn::ComSessionOption> ChannelOption(int type, std::size_t bytes) {
    if (bytes != 0 && type == kHeap) {
        auto option = std::make_unique<Vorn::ComHeapSessionOption>();
        option->SetChannelSize(bytes);
        return option;
    }
    if (bytes != 0 && type == kShm) {
        auto option = std::make_unique<Vorn::ComShmSessionOption>();
        option->SetChannelSize(bytes);
        return option;
    }
    return nullptr;
}

}  // namespace

VornEndpoint::VornEndpoint(int serviceType, bool server, const Address& address,
                           std::size_t rotatingBuffers, std::size_t channelBytes)
    : type(serviceType) {
    if (rotatingBuffers != 0) RotateBuffers(rotatingBuffers);
    try {
        Open(server, address, channelBytes);
    } catch (const std::exception& error) {
        Broken(std::string("exception: ") + error.what());
    }
}

VornEndpoint::~VornEndpoint() {
    Quiesce();
    if (service != nullptr) Vorn::DestroyComService(service);
}

void VornEndpoint::Open(bool server, const Address& address, std::size_t channelBytes) {
    if (!Check(Vorn::CreateComService(service), "CreateComService")) return;
    service->Initialize();
    service->SetObserver(this);
    if (!Check(service->AddIoService(type), "AddIoService")) return;

    std::wstring listenAddress;
    std::wstring connectPort;
    if (type == kUdp) {
        listenAddress = std::to_wstring(server ? address.serverPort : address.clientPort);
        connectPort = std::to_wstring(server ? address.clientPort : address.serverPort);
    } else if (server) {
        listenAddress = type == 4 ? std::to_wstring(address.serverPort) : Wide(address.name);
    } else {
        connectPort = type == 4 ? std::to_wstring(address.serverPort) : Wide(address.name);
    }
    if (!listenAddress.empty()) {
        if (!Check(service->AddListener(type, listenAddress), "AddListener") ||
            !Check(service->Start(), "Start"))
            return;
    }
    if (!connectPort.empty()) {
        Vorn::uint64 id = 0;
        const std::unique_ptr<Vorn::ComSessionOption> option = ChannelOption(type, channelBytes);
        Check(service->Connect(type, L"127.0.0.1", connectPort, &id, option.get()), "Connect");
    }
}

bool VornEndpoint::Check(int result, const char* operation) {
    if (result == 0) return true;
    Broken(std::string(operation) + " gave " + std::to_string(result));
    return false;
}

void VornEndpoint::NoteSession(const Vorn::uint64& sessionId, bool isAccepted) {
    bool nowReady = false;
    {
        std::lock_guard<std::mutex> guard(idLock);
        bool wasReady = type == kUdp ? accepted && connected : accepted || connected;
        if (isAccepted) {
            accepted = true;
            if (type != kUdp) sendId = sessionId;
        } else if (!connected) {
            connected = true;
            // An accepted in-process or shared-memory session reports connected too; it keeps
            // its id.
            if (type == kUdp || sendId == 0) sendId = sessionId;
        }
        nowReady = !wasReady && (type == kUdp ? accepted && connected : accepted || connected);
    }
    if (nowReady) Ready();
}

bool VornEndpoint::Post(const unsigned char* data, std::size_t size) {
    Vorn::uint64 id;
    {
        std::lock_guard<std::mutex> guard(idLock);
        id = sendId;
    }
    // The service takes a non-const pointer but only reads the bytes.
    return service->Send(id, const_cast<unsigned char*>(data), size) == 0;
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
    Returned();
    return 0;
}

}  // namespace VornBench
