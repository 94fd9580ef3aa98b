// Two processes that talk through shared memory ("shm://").
//
// One process listens under a name; the other connects under the same name. The listener
// answers every chunk of bytes it receives with "ack: " and the same bytes.
//
// Run both ends at once:     shm_pair
//   (starts itself a second time as the listener, then connects to it)
// Or one end per terminal:   shm_pair listen NAME
//                            shm_pair connect NAME "some text"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/ComService/ComService.h"

extern char** environ;

namespace {

const int shm = Vorn::ComTransport::Shm;
typedef std::chrono::steady_clock Clock;

// Collects the events of one session for the main thread. The shared-memory transport calls
// it from its own pool threads, so everything here is guarded by `lock`.
class Peer : public Vorn::ComServiceObserverBase {
public:
    bool answers = false;  // the listener's role: answer what arrives; set before listening

    // Waits until `done` holds; false when `limit` passes first.
    template <typename Condition>
    bool WaitFor(Condition done, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return done(*this); });
    }

    // Read under `lock` only (inside WaitFor).
    Vorn::uint64 session = 0;
    bool connected = false;
    bool disconnected = false;
    std::string received;

    int OnSessionAccepted(Vorn::ComService*, int, const std::wstring&,
                          const Vorn::uint64& id) override {
        std::lock_guard<std::mutex> guard(lock);
        if (session == 0) session = id;
        return 0;
    }
    // Both ends of a shared-memory pair report connected once the partner's channel is open.
    int OnSessionConnected(Vorn::ComService*, const Vorn::uint64&) override {
        return Change([this] { connected = true; });
    }
    int OnSessionDisconnected(Vorn::ComService*, const Vorn::uint64&, int) override {
        return Change([this] { disconnected = true; });
    }
    // The bytes are valid only during the call.
    int OnDataReceived(Vorn::ComService* service, const Vorn::uint64& id, unsigned char* data,
                       Vorn::uint64 size) override {
        std::string text(reinterpret_cast<char*>(data), size);
        if (answers) Vorn::SendCopy(service, id, "ack: " + text);
        return Change([&] { received += text; });
    }
    // The other events keep the defaults, which do nothing. Only copies are sent, which the
    // library frees itself, so no buffer comes back to free.

private:
    template <typename Update>
    int Change(Update update) {
        std::lock_guard<std::mutex> guard(lock);
        update();
        changed.notify_all();
        return 0;
    }

    std::mutex lock;
    std::condition_variable changed;
};

// The name in the library's wide text; main has made sure that it is UTF-8.
std::wstring Wide(const std::string& text) {
    std::wstring wide;
    Vorn::Utf8ToWide(text, wide);
    return wide;
}

int Listen(const std::string& name) {
    Peer peer;
    peer.answers = true;
    Vorn::ComService* service = nullptr;
    if (Vorn::CreateComService(service) != 0) return 1;
    service->Initialize();
    service->SetObserver(&peer);
    service->AddIoService(shm);
    service->AddListener(shm, Wide(name));
    if (service->Start() != 0) {
        std::fprintf(stderr, "listener: cannot listen under '%s'\n", name.c_str());
        Vorn::DestroyComService(service);
        return 1;
    }
    std::printf("listener: listening under '%s'\n", name.c_str());
    std::fflush(stdout);
    // One session, then the end: when the client closes, or after 30 s at the latest.
    bool ended = peer.WaitFor([](Peer& p) { return p.disconnected; }, std::chrono::seconds(30));
    std::printf("listener: %s\n", ended ? "the client has gone" : "nobody came");
    Vorn::DestroyComService(service);
    return ended ? 0 : 1;
}

int Connect(const std::string& name, const std::string& text) {
    Peer peer;
    Vorn::ComService* service = nullptr;
    if (Vorn::CreateComService(service) != 0) return 1;
    service->Initialize();
    service->SetObserver(&peer);
    service->AddIoService(shm);

    // Connect gives 1 while nobody listens under the name: the listener may still be starting.
    Vorn::uint64 id = 0;
    int result = 1;
    for (Clock::time_point until = Clock::now() + std::chrono::seconds(5);
         result != 0 && Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        id = 0;
        result = service->Connect(shm, L"", Wide(name), &id, nullptr);
    }
    bool ok =
        result == 0 && peer.WaitFor([](Peer& p) { return p.connected; }, std::chrono::seconds(5));
    if (ok) {
        ok = Vorn::SendCopy(service, id, text) == Vorn::ComResult::Ok;
        std::string expected = "ack: " + text;
        ok = ok && peer.WaitFor([&](Peer& p) { return p.received.size() >= expected.size(); },
                                std::chrono::seconds(5));
        std::printf("client: sent '%s', got back '%s'\n", text.c_str(),
                    ok ? expected.c_str() : "nothing");
        service->CloseSession(id);
        peer.WaitFor([](Peer& p) { return p.disconnected; }, std::chrono::seconds(5));
    } else {
        std::fprintf(stderr, "client: nobody listens under '%s'\n", name.c_str());
    }
    Vorn::DestroyComService(service);
    return ok ? 0 : 1;
}

// Starts this program again as the listener and connects to it.
int RunBoth() {
    std::string name = "shm-pair-" + std::to_string(getpid());
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    char listen[] = "listen";
    char* argv[] = {self, listen, const_cast<char*>(name.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self, nullptr, nullptr, argv, environ) != 0) return 1;
    int code = Connect(name, "hello through shared memory");
    int status = 0;
    waitpid(child, &status, 0);
    return code == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string role = argc > 1 ? argv[1] : "";
    if (role.empty()) return RunBoth();
    std::wstring name;
    if (argc > 2 && Vorn::Utf8ToWide(argv[2], name) != Vorn::ComResult::Ok) {
        std::fprintf(stderr, "shm_pair: the name is not UTF-8\n");
        return 2;
    }
    if (role == "listen" && argc == 3) return Listen(argv[2]);
    if (role == "connect" && argc == 4) return Connect(argv[2], argv[3]);
    std::fprintf(stderr, "usage: shm_pair | shm_pair listen NAME | shm_pair connect NAME TEXT\n");
    return 2;
}
