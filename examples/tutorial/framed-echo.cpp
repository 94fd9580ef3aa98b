// Messages over a byte stream: each one is a 4-byte big-endian length and that many bytes. A
// parser cuts the messages out of every session's stream, and a dispatcher receives each one:
// the server's end echoes it, the client prints it. Run: framed-echo [PORT]
#include <cstdio>
#include <future>
#include <memory>

#include "Platform/ComService/ComService.h"
using namespace Vorn;

const uint64 maxLength = 1 << 20;  // a longer frame ends the session: the peer is not trusted

std::string Frame(const std::string& text) {
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(text.size() >> (24 - 8 * i));
    return frame + text;
}

struct TextMsg : ComMsg {
    explicit TextMsg(std::string bytes, bool over = false) : text(bytes), tooLong(over) {}
    const std::string text;
    const bool tooLong;  // stands for a frame longer than maxLength
};

// Called on the session's transport thread, one call at a time per session. `data` is valid
// during the call only; the session's own parse buffer keeps an unfinished frame until the next.
struct FrameParser : ComMsgParser {
    int CanParse(const ComService&, const uint64&, unsigned char*, uint64&) override { return 1; }
    int Parse(const ComService&, const uint64&, unsigned char* data, uint64& size,
              SerialBuffer& buffer, std::list<ComMsg*>& msgs) override {
        buffer.AddBuffer(data, size, 0);
        uint64 used = 0;
        while (buffer.GetSize() - used >= 4) {
            const unsigned char* frame = buffer.GetBuffer() + used;
            const uint64 length =
                uint64(frame[0]) << 24 | frame[1] << 16 | frame[2] << 8 | frame[3];
            if (length > maxLength) {
                buffer.Clear();
                msgs.push_back(new TextMsg("", true));
                return 1;
            }
            if (buffer.GetSize() - used - 4 < length) break;
            msgs.push_back(
                new TextMsg(std::string(reinterpret_cast<const char*>(frame + 4), length)));
            used += 4 + length;
        }
        buffer.RemoveFront(used);
        return msgs.empty() ? 0 : 1;
    }
};

// Owns every message it is given.
struct Dispatcher : ComDispatcher {
    const uint64 client = NewSessionId();
    int expected = 3;
    std::promise<void> done;
    int DispatchMsg(ComService* service, const uint64& id, ComMsg* msg) override {
        std::unique_ptr<TextMsg> text(static_cast<TextMsg*>(msg));
        if (text->tooLong) return service->CloseSession(id);
        if (id != client) return SendCopy(service, id, Frame(text->text));
        std::printf("message: %s\n", text->text.c_str());
        if (--expected == 0) done.set_value();
        return 0;
    }
    int DispatchData(ComService*, const uint64&, unsigned char*, uint64) override { return 0; }
};

// Three frames in two pieces: the second piece completes the third frame.
struct Sender : ComServiceObserverBase {
    explicit Sender(uint64 clientId) : client(clientId) {}
    const uint64 client;
    int OnSessionConnected(ComService* service, const uint64& id) override {
        if (id != client) return 0;
        const std::string bytes = Frame("one") + Frame("two") + Frame("three");
        SendCopy(service, id, bytes.substr(0, 15));
        return SendCopy(service, id, bytes.substr(15));
    }
};

int main(int argc, char** argv) {
    std::wstring port = L"7000";
    if (argc > 1 && Utf8ToWide(argv[1], port) != ComResult::Ok) return 2;
    Dispatcher dispatcher;
    Sender sender(dispatcher.client);
    FrameParser parser;
    ComService* service = nullptr;
    CreateComService(service);
    service->Initialize();  // the switcher that parsers register with
    service->SetObserver(&sender);
    service->SetDispatcher(&dispatcher);
    service->AddParser(&parser);
    service->AddIoService(ComTransport::Tcp);
    service->AddListener(ComTransport::Tcp, port);
    if (int result = service->Start()) {
        std::printf("cannot listen: %s\n", ComResultText(result).c_str());
        return 1;
    }
    uint64 id = dispatcher.client;
    service->Connect(ComTransport::Tcp, L"127.0.0.1", port, &id, nullptr);
    dispatcher.done.get_future().wait();
    DestroyComService(service);
}
