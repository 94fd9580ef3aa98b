#pragma once

#include <atomic>
#include <string>

#include "Address.h"
#include "Platform/ComService/ComService.h"
#include "PushEndpoint.h"
#include "common/RawBytesObserver.h"

namespace VornBench {

// One end on this library's public interface: a service of its own with one transport, raw
// bytes only (no parser), and the observer's callbacks driving the end. A stream end has one
// session: the server end the one its listener accepts, the client end the one it connects. A
// datagram session sends or receives, never both, so a datagram end listens on its own port
// and connects a sending session to the other end's port. A TLS end's listener presents the
// case's certificate and its client verifies it against the case's CA (Address::certificates).
//
// An end that sends copies hands each message to SendCopy. The service frees a copy itself and
// reports nothing of it, so no buffer comes back to count: such an end bounds what it has queued
// by the session's pending bytes instead, as an application that sends copies would. Once they
// pass the bytes of the end's window it polls them, on the driver thread, until half have gone.
class VornEndpoint : public PushEndpoint, public VornTools::RawBytesObserver {
public:
    // `type` is the transport type number (2 heap, 3 shm, 4 TCP, 5 UDP, 8 TLS). `rotatingBuffers`
    // other than 0 has the end send from that many buffers in turn; `channelBytes` other than 0
    // is the channel size a connecting heap:// or shm:// end asks for in its session option;
    // `copies` has it send copies.
    VornEndpoint(int type, bool server, const Address& address, std::size_t rotatingBuffers,
                 std::size_t channelBytes, bool copies);
    ~VornEndpoint() override;

    bool Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) override;

    int OnSessionAccepted(Vorn::ComService* service, int type, const std::wstring& listenAddress,
                          const Vorn::uint64& sessionId) override;
    int OnSessionConnected(Vorn::ComService* service, const Vorn::uint64& sessionId) override;
    int OnSessionDisconnected(Vorn::ComService* service, const Vorn::uint64& sessionId,
                              int status) override;
    int OnSessionSent(Vorn::ComService* service, const Vorn::uint64& sessionId, unsigned char* data,
                      Vorn::uint64 size, Vorn::uint64 written) override;
    int OnDataReceived(Vorn::ComService* service, const Vorn::uint64& sessionId,
                       unsigned char* data, Vorn::uint64 size) override;
    int OnSessionSendCanceled(Vorn::ComService* service, const Vorn::uint64& sessionId,
                              unsigned char* data, Vorn::uint64 size,
                              Vorn::uint64 written) override;

protected:
    bool Post(const unsigned char* data, std::size_t size) override;

private:
    void Open(bool server, const Address& address, std::size_t channelBytes);
    bool Check(int result, const char* operation);
    void NoteSession(const Vorn::uint64& sessionId, bool accepted);
    Vorn::uint64 SendId();
    bool SendCopy(const unsigned char* data, std::size_t size, Clock::time_point deadline);

    const int type;
    const bool sendsCopies;
    Vorn::ComService* service = nullptr;
    std::mutex idLock;
    // The session this end sends on: written under idLock, read by each Send without it, as an
    // application keeps the id of the session it sends on.
    std::atomic<Vorn::uint64> sendId{0};
    // Guarded by idLock: the transport's threads set them, the driver reads them.
    bool accepted = false;   // a listener of this end accepted its session
    bool connected = false;  // this end's client session reported connected
};

}  // namespace VornBench
