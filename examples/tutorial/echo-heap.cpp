// The echo program in one process (heap://): the transport and the address changed, nothing else.
// Run: echo-heap [NAME]
#include <cstdio>
#include <future>

#include "Platform/ComService/ComService.h"
using namespace Vorn;

// One observer serves both ends of the connection: the id chosen in advance marks the client's
// session, which sends the greeting and fulfils the promise, while any other session sends back
// what it receives.
struct Echo : ComServiceObserverBase {
    const uint64 client = NewSessionId();
    std::promise<std::string> reply;
    int OnSessionConnected(ComService* service, const uint64& id) override {
        return id == client ? SendCopy(service, id, std::string("hello")) : 0;
    }
    int OnDataReceived(ComService* service, const uint64& id, unsigned char* data,
                       uint64 size) override {
        if (id != client) return SendCopy(service, id, data, size);
        // A promise can be set only once, so a second delivery to the client would make set_value
        // throw.
        reply.set_value(std::string(reinterpret_cast<char*>(data), size));
        return 0;
    }
};

int main(int argc, char** argv) {
    const int transport = ComTransport::Heap;
    const std::wstring host = L"";
    std::wstring address = L"echo";
    if (argc > 1 && Utf8ToWide(argv[1], address) != ComResult::Ok) return 2;
    Echo echo;
    ComService* service = nullptr;
    CreateComService(service);
    service->SetObserver(&echo);
    service->AddIoService(transport);
    service->AddListener(transport, address);
    if (service->Start() != ComResult::Ok) return 1;
    // Connect is given the id that Echo already compares against, so the callbacks can recognise
    // this session.
    uint64 id = echo.client;
    service->Connect(transport, host, address, &id, nullptr);
    // Blocks until OnDataReceived sets the reply, so the service is not destroyed before the echo
    // arrives.
    std::printf("echoed: %s\n", echo.reply.get_future().get().c_str());
    DestroyComService(service);
}
