// The partner process of the shared-memory stress test, which kills it with SIGKILL while data
// flows both ways.
//
//   ShmStressPeer listen NAME    listens under NAME; prints "listening" once it does
//   ShmStressPeer connect NAME   connects to the listener NAME; prints "connected" once it is
//
// Every session it has sends without pause: each buffer reported back is sent again. It ends
// when its standard input closes (the test ended) or after a minute, whichever comes first.

#include "Platform/ComService/ComService.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorn::ComService;
using Vorn::uint64;

const int Shm = 3;
const int BufferCount = 4;

std::vector<unsigned char> payload(64 * 1024, 0x5A);

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class Pump : public Vorn::ComServiceObserver {
public:
    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService* service, int, const std::wstring&,
                          const uint64& id) override {
        return Start(service, id);
    }
    int OnSessionConnected(ComService* service, const uint64& id) override {
        Say("connected");
        return Start(service, id);
    }
    int OnSessionDisconnected(ComService*, const uint64&, int) override { return 0; }
    int OnSessionSent(ComService* service, const uint64& id, unsigned char* data, uint64 size,
                      uint64) override {
        service->Send(id, data, size);
        return 0;
    }
    int OnMsgReceived(ComService*, const uint64&, Vorn::ComMsg*) override { return 0; }
    int OnDataReceived(ComService*, const uint64&, unsigned char*, uint64) override { return 0; }
    int OnMsgSending(ComService*, const uint64&, Vorn::ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnSessionSendCanceled(ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return 0;
    }

private:
    // An accepted session reports connected after it was accepted, and may refuse buffers
    // until then; the first start whose buffers are taken is the one that sends.
    int Start(ComService* service, uint64 id) {
        std::lock_guard<std::mutex> guard(lock);
        if (started == id) return 0;
        for (int k = 0; k < BufferCount; ++k) {
            if (service->Send(id, payload.data() + k, payload.size() - k) == 0) started = id;
        }
        return 0;
    }

    std::mutex lock;     // the session's reports come on several threads
    uint64 started = 0;  // the session whose buffers are flowing; guarded by lock
};

// Returns when standard input closes or after a minute.
void AwaitEndOfInput() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char byte;
    while (::poll(&input, 1, 60000) == 1 && ::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string action = argv[1];
    const std::string text = argv[2];
    const std::wstring name(text.begin(), text.end());

    Pump pump;
    ComService* service = nullptr;
    if (Vorn::CreateComService(service) != 0) return 1;
    service->Initialize();
    service->SetObserver(&pump);
    if (service->AddIoService(Shm) != 0) return 1;
    if (action == "listen") {
        if (service->AddListener(Shm, name) != 0 || service->Start() != 0) return 1;
        Say("listening");
    } else if (action == "connect") {
        // The listener takes the next partner only once it has seen the last one gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        uint64 id = 0;
        while (service->Connect(Shm, L"", name, &id, nullptr) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            id = 0;
        }
    } else {
        return 2;
    }
    AwaitEndOfInput();
    Vorn::DestroyComService(service);
    return 0;
}
