#include "Platform/ComService/ComService.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StressSupport.h"

namespace VornStress {
namespace {

// A pseudo-terminal standing in for a serial device. A thread reads everything the service
// writes to it and writes bytes back without pause until it is stopped.
class PtyPump {
public:
    PtyPump() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        char name[256];
        if (::ttyname_r(slave, name, sizeof name) != 0) return;
        path = std::wstring(name, name + std::strlen(name));
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        thread = std::thread([this] { Run(); });
    }
    ~PtyPump() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    const std::wstring& Path() const { return path; }

private:
    void Run() {
        const std::vector<char> bytes(4096, 'p');
        char chunk[65536];
        while (!stop) {
            pollfd ready{master, POLLIN | POLLOUT, 0};
            if (::poll(&ready, 1, 10) <= 0) continue;
            if (ready.revents & POLLIN) (void)!::read(master, chunk, sizeof chunk);
            if (ready.revents & POLLOUT) (void)!::write(master, bytes.data(), bytes.size());
            // Enough to keep bytes flowing without taking a core of a small machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int master = -1;
    int slave = -1;  // kept open so that the master side stays usable between sessions
    std::wstring path;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Every buffer reported back is sent again at once, from inside the report, so that traffic
// flows on every session until its transport stops it; counts what each session sent and got.
class Traffic {
public:
    Traffic(Ledger& book, Observer& events) : ledger(book) {
        events.onOpened = [this](ComService* service, uint64 id) { Start(service, id); };
        events.onReported = [this](ComService* service, uint64 id, unsigned char* data, uint64 size,
                                   uint64, bool sent) {
            if (!sent) return;
            Note(id, [](Counts& tally) { ++tally.sent; });
            this->ledger.Send(service, id, data, size);
        };
        events.onData = [this](ComService*, uint64 id, unsigned char*, uint64 size) {
            Note(id, [size](Counts& tally) { tally.received += size; });
        };
    }

    struct Counts {
        bool started = false;
        uint64 sent = 0;      // buffers reported sent
        uint64 received = 0;  // bytes received
    };
    Counts Of(uint64 id) {
        std::lock_guard<std::mutex> guard(lock);
        return counts[id];
    }

private:
    // In-process and shared-memory sessions report connected after they were accepted, and a
    // shared-memory one refuses buffers until then: the first start whose buffers are taken is
    // the one that sends.
    void Start(ComService* service, uint64 id) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (counts[id].started) return;
        }
        bool taken = false;
        for (int k = 0; k < 4; ++k) {
            taken |= ledger.Send(service, id, payload.data() + k, payload.size() - k) == 0;
        }
        Note(id, [taken](Counts& tally) { tally.started |= taken; });
    }
    void Note(uint64 id, const std::function<void(Counts&)>& change) {
        std::lock_guard<std::mutex> guard(lock);
        change(counts[id]);
    }

    Ledger& ledger;
    std::vector<unsigned char> payload = MakeStream(5, 32 * 1024);
    std::mutex lock;  // guards counts
    std::map<uint64, Counts> counts;
};

// Sets up sessions with traffic on the transports of one round of the test below.
class Rig {
public:
    Rig(ComService& comService, const std::wstring& name, const std::wstring& path)
        : service(comService), token(name), serialPath(path) {
        serialOption.SetBauRate(115200);
    }

    // Adds the transport, a listener where it has one, and a client session; the number of
    // session ends this makes (heap, shared memory and TCP two, UDP a sender and the listener's
    // receiver, serial one, the HTTP placeholder none), -1 on failure.
    int Open(int type) {
        if (service.AddIoService(type) != 0) return -1;
        switch (type) {
            case Heap:
            case Shm: {
                const std::wstring name = token + (type == Heap ? L"-heap" : L"-shm");
                if (service.AddListener(type, name) != 0 || service.StartListenByType(type) != 0) {
                    return -1;
                }
                return Connect(type, L"", name, nullptr) ? 2 : -1;
            }
            case Tcp:
            case Udp: {
                const std::wstring port = Listen(type);
                return !port.empty() && Connect(type, L"127.0.0.1", port, nullptr) ? 2 : -1;
            }
            case Serial:
                return Connect(type, L"", serialPath, &serialOption) ? 1 : -1;
            case Http:
                return 0;
            default:
                return -1;
        }
    }

    // type -> its client session
    std::map<int, uint64> clients;

private:
    std::wstring Listen(int type) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const std::wstring port = std::to_wstring(FreeTcpPort());
            if (service.AddListener(type, port) == 0 && service.StartListenByType(type) == 0) {
                return port;
            }
        }
        return std::wstring();
    }

    // An in-process or shared-memory listener takes requests from its first pass on.
    bool Connect(int type, const std::wstring& host, const std::wstring& port,
                 Vorn::ComSessionOption* option) {
        uint64 id = 0;
        const bool made = Eventually([&] {
            id = 0;
            return service.Connect(type, host, port, &id, option) == 0;
        });
        clients[type] = id;
        return made;
    }

    ComService& service;
    const std::wstring token;
    const std::wstring serialPath;
    Vorn::ComSerialPortSessionOption serialOption;
};

struct TransportSet {
    const char* name;
    std::vector<int> types;
};

void PrintTo(const TransportSet& set, std::ostream* out) { *out << set.name; }

class RemoveAllStress : public ::testing::TestWithParam<TransportSet> {};

// Sessions with buffers flowing both ways (a UDP receiving session only receives, a serial one
// talks to a pseudo-terminal), and then RemoveAllIoServices from the control thread: each
// transport alone, where a close it queued races with its own stop, and all at once. Once it
// returns nothing may be left: every session has reported its end once, every buffer has come
// back exactly once, the tables are empty. Then again with the transports added anew.
TEST_P(RemoveAllStress, RemoveAllIoServicesWhileTrafficFlows) {
    const std::vector<int>& types = GetParam().types;
    const int rounds = Scale(3);
    PtyPump pty;  // before the leak check's baseline: its descriptors are the test's own
    ASSERT_FALSE(pty.Path().empty());
    const std::wstring token = UniqueName("removeall");
    LeakCheck leaks(token);
    Ledger ledger;
    Observer events(ledger);
    Traffic traffic(ledger, events);
    ServicePtr service = MakeService(events, {});
    ASSERT_TRUE(service);

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Rig rig(*service, token + L"-" + std::to_wstring(round), pty.Path());
        const std::set<uint64> before = events.Opened();
        size_t ends = 0;
        for (int type : types) {
            const int made = rig.Open(type);
            ASSERT_GE(made, 0) << "type " << type;
            ends += made;
        }
        ASSERT_TRUE(events.WaitFor([&] { return events.opened.size() == before.size() + ends; }))
            << events.Opened().size() - before.size() << " of " << ends << " sessions open";
        std::set<uint64> open;
        for (uint64 id : events.Opened()) {
            if (before.count(id) == 0) open.insert(id);
        }
        const uint64 udpSender = rig.clients.count(Udp) != 0 ? rig.clients[Udp] : 0;
        uint64 udpReceiver = 0;
        for (const auto& accepted : events.AcceptedTypes()) {
            if (accepted.second == Udp && open.count(accepted.first) != 0)
                udpReceiver = accepted.first;
        }
        EXPECT_TRUE(Eventually([&] {
            for (uint64 id : open) {
                const Traffic::Counts counts = traffic.Of(id);
                if (id != udpReceiver && counts.sent == 0) return false;
                if (id != udpSender && counts.received == 0) return false;
            }
            return true;
        })) << "traffic did not reach every session";

        const int endedBefore = events.Disconnected();
        EXPECT_EQ(0, service->RemoveAllIoServices());

        // Nothing can report any more: every transport has stopped.
        EXPECT_EQ(0u, ledger.Outstanding()) << "buffers never reported";
        EXPECT_EQ(0u, service->GetSessionCount());
        EXPECT_EQ(static_cast<int>(ends), events.Disconnected() - endedBefore)
            << "sessions whose end was not reported";
        for (uint64 id : open) EXPECT_EQ(1u, events.TimesEnded(id)) << "session " << id;
    }
    service.reset();
    ledger.ExpectBalanced();
    leaks.Verify();
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoveAllStress,
                         ::testing::Values(TransportSet{"Heap", {Heap}}, TransportSet{"Shm", {Shm}},
                                           TransportSet{"Tcp", {Tcp}}, TransportSet{"Udp", {Udp}},
                                           TransportSet{"Serial", {Serial}},
                                           TransportSet{"Every",
                                                        {Heap, Shm, Tcp, Udp, Http, Serial}}),
                         [](const ::testing::TestParamInfo<TransportSet>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace VornStress
