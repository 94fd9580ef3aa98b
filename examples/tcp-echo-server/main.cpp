// A TCP echo server for length-prefixed messages.
//
// Every message on the wire is a 4-byte big-endian length followed by that many payload bytes.
// The parser below cuts the byte stream of each session into such messages, the dispatcher
// answers each one with the same message, and the observer reports the sessions and frees the
// buffers the service has finished sending.
//
// Run:   tcp_echo_server [PORT]          (default 7000; Ctrl-C ends it)
// Try:   printf '\0\0\0\5hello' | vorncat connect net.tcp://127.0.0.1:7000 --count 9 --hex

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/ComService/ComService.h"

namespace {

const int tcp = Vorn::ComTransport::Tcp;
const Vorn::uint64 maxPayload = 1 << 20;  // larger frames are refused: the peer is untrusted

// One length-prefixed message. Made by the parser from received bytes, and turned back into
// bytes by Marshal when it is sent.
class FrameMsg : public Vorn::ComMsg {
public:
    explicit FrameMsg(std::string payload) : payload(std::move(payload)), refused(false) {}
    // A stand-in for a frame that announced more than maxPayload bytes.
    static FrameMsg* Refused() {
        FrameMsg* msg = new FrameMsg("");
        msg->refused = true;
        return msg;
    }

    // The buffer is allocated with new[]; the service hands it to the session and the observer
    // frees it once the session reports it sent or canceled.
    int Marshal(unsigned char*& data, Vorn::uint64& size) const override {
        size = 4 + payload.size();
        data = new unsigned char[size];
        Vorn::uint64 length = payload.size();
        for (int i = 0; i < 4; ++i) data[i] = static_cast<unsigned char>(length >> (24 - 8 * i));
        std::memcpy(data + 4, payload.data(), payload.size());
        return 0;
    }

    const std::string& Payload() const { return payload; }
    bool IsRefused() const { return refused; }

private:
    std::string payload;
    bool refused;
};

// Cuts a session's stream into frames. The service calls Parse on the session's transport
// thread, one call at a time per session, and passes the session's own parse buffer, which
// keeps the bytes of an incomplete frame until the next call.
class FrameParser : public Vorn::ComMsgParser {
public:
    // Every session of this server speaks frames.
    int CanParse(const Vorn::ComService&, const Vorn::uint64&, unsigned char*,
                 Vorn::uint64&) override {
        return 1;
    }

    int Parse(const Vorn::ComService&, const Vorn::uint64&, unsigned char* data, Vorn::uint64& size,
              Vorn::SerialBuffer& buffer, std::list<Vorn::ComMsg*>& msgs) override {
        // `data` is valid only during this call: what is kept must be copied.
        if (!buffer.AddBuffer(data, size)) return Refuse(buffer, msgs);
        const unsigned char* bytes = buffer.GetBuffer();
        Vorn::uint64 held = buffer.GetSize(), used = 0;
        while (held - used >= 4) {
            Vorn::uint64 length = 0;
            for (int i = 0; i < 4; ++i) length = (length << 8) | bytes[used + i];
            if (length > maxPayload) return Refuse(buffer, msgs);
            if (held - used - 4 < length) break;
            const char* payload = reinterpret_cast<const char*>(bytes + used + 4);
            msgs.push_back(new FrameMsg(std::string(payload, length)));
            used += 4 + length;
        }
        buffer.RemoveFront(used);
        return msgs.empty() ? 0 : 1;
    }

private:
    static int Refuse(Vorn::SerialBuffer& buffer, std::list<Vorn::ComMsg*>& msgs) {
        buffer.Clear();
        msgs.push_back(FrameMsg::Refused());
        return 1;
    }
};

// Receives every message the parser makes, on the session's transport thread; it owns each one.
class EchoDispatcher : public Vorn::ComDispatcher {
public:
    int DispatchMsg(Vorn::ComService* service, const Vorn::uint64& sessionId,
                    Vorn::ComMsg* msg) override {
        FrameMsg* frame = static_cast<FrameMsg*>(msg);
        if (frame->IsRefused()) {
            std::printf("session %llu: frame too large, closing\n", Id(sessionId));
            service->CloseSession(sessionId);
        } else {
            std::printf("session %llu: %zu bytes, echoing\n", Id(sessionId),
                        frame->Payload().size());
            // SendMsg marshals the frame into a new buffer; the message itself stays ours.
            service->SendMsg(sessionId, frame);
        }
        std::fflush(stdout);
        delete msg;
        return 0;
    }

    // Bytes that no parser took; with the parser above that never happens.
    int DispatchData(Vorn::ComService*, const Vorn::uint64&, unsigned char*,
                     Vorn::uint64) override {
        return 0;
    }

private:
    static unsigned long long Id(const Vorn::uint64& id) {
        return static_cast<unsigned long long>(id);
    }
};

// Transport events. Each call comes on the thread of the transport that reports it (here the
// TCP transport's one run thread; OnListenStarted on the thread that called Start).
class ServerObserver : public Vorn::ComServiceObserverBase {
public:
    int OnListenStarted(Vorn::ComService*, int, const std::wstring& address) override {
        std::printf("listening on TCP port %s\n", Vorn::WideToUtf8(address).c_str());
        return Flush();
    }
    // The session can be sent to from here on; it starts reading right after this call.
    int OnSessionAccepted(Vorn::ComService*, int, const std::wstring& address,
                          const Vorn::uint64& sessionId) override {
        std::printf("session %llu: accepted on port %s\n", Id(sessionId),
                    Vorn::WideToUtf8(address).c_str());
        return Flush();
    }
    int OnSessionDisconnected(Vorn::ComService*, const Vorn::uint64& sessionId, int) override {
        std::printf("session %llu: disconnected\n", Id(sessionId));
        return Flush();
    }
    // The session has written the buffer that Marshal made: it is ours again to free.
    int OnSessionSent(Vorn::ComService*, const Vorn::uint64&, unsigned char* data, Vorn::uint64,
                      Vorn::uint64) override {
        delete[] data;
        return 0;
    }
    // The session closed before the buffer was written: ours again as well.
    int OnSessionSendCanceled(Vorn::ComService*, const Vorn::uint64&, unsigned char* data,
                              Vorn::uint64, Vorn::uint64) override {
        delete[] data;
        return 0;
    }
    // The other events keep the defaults, which do nothing: with a dispatcher set, messages and
    // unparsed bytes go to it, never here.

private:
    static unsigned long long Id(const Vorn::uint64& id) {
        return static_cast<unsigned long long>(id);
    }
    static int Flush() {
        std::fflush(stdout);
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string port = argc > 1 ? argv[1] : "7000";
    std::wstring widePort;
    if (Vorn::Utf8ToWide(port, widePort) != Vorn::ComResult::Ok) {
        std::fprintf(stderr, "the port is not UTF-8\n");
        return 2;
    }

    // Ctrl-C is taken with sigwait below; blocked first so that the library's threads, which
    // inherit this mask, never receive it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // The observer, dispatcher and parser must outlive the service: it does not own them.
    ServerObserver observer;
    EchoDispatcher dispatcher;
    FrameParser parser;

    Vorn::ComService* service = nullptr;
    if (Vorn::CreateComService(service) != 0) return 1;
    // Configure from this one thread, before listening.
    service->Initialize();  // makes the switcher that AddParser registers with
    service->SetObserver(&observer);
    service->SetDispatcher(&dispatcher);
    service->AddParser(&parser);
    service->AddIoService(tcp);
    service->AddListener(tcp, widePort);
    int result = service->Start();
    if (result != Vorn::ComResult::Ok) {
        std::fprintf(stderr, "cannot listen on port %s: %s\n", port.c_str(),
                     Vorn::ComResultText(result).c_str());
        Vorn::DestroyComService(service);
        return 1;
    }

    int signal = 0;
    sigwait(&stop, &signal);

    // Closes the sessions, stops the listener and joins the transport's thread; buffers still
    // queued come back through OnSessionSendCanceled first.
    Vorn::DestroyComService(service);
    return 0;
}
