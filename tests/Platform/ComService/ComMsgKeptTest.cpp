// A message the application keeps still names its session after that session has ended and been
// destroyed. Run through a real in-process pair; under AddressSanitizer a read through the gone
// session fails the test.
#include "Platform/ComService/ComMsg.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/ComService/ComService.h"

namespace {

using Vorn::uint64;

// Upper limit for each wait, so a lost event fails the test instead of hanging it.
const auto kBound = std::chrono::seconds(20);

// Adds nothing, so the session id read at the end comes from ComMsg itself.
class ByteMsg : public Vorn::ComMsg {};

// One message for every delivery, whatever its bytes.
class OneMsgParser : public Vorn::ComMsgParser {
public:
    // Accepts whatever arrives, so each session gets this parser.
    int CanParse(const Vorn::ComService&, const uint64&, unsigned char*, uint64&) override {
        return 1;
    }
    int Parse(const Vorn::ComService&, const uint64&, unsigned char*, uint64&, Vorn::SerialBuffer&,
              std::list<Vorn::ComMsg*>& msgs) override {
        // The message is passed on through the list. The observer that receives it becomes its
        // owner.
        msgs.push_back(new ByteMsg());
        return 1;
    }
};

// Keeps every message it is given; counts the sessions' events.
class KeepingObserver : public Vorn::ComServiceObserver {
public:
    int OnListenStarted(Vorn::ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(Vorn::ComService*, int, const std::wstring&) override { return 0; }
    // Only the accepting end reports here, so `accepted` is the server side's id, the session on
    // which the client's bytes arrive.
    int OnSessionAccepted(Vorn::ComService*, int, const std::wstring&, const uint64& id) override {
        Note([&] { accepted = id; });
        return 0;
    }
    int OnSessionConnected(Vorn::ComService*, const uint64&) override {
        Note([&] { ++connected; });
        return 0;
    }
    int OnSessionDisconnected(Vorn::ComService*, const uint64&, int) override {
        Note([&] { ++disconnected; });
        return 0;
    }
    int OnSessionSent(Vorn::ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return 0;
    }
    int OnMsgReceived(Vorn::ComService*, const uint64& id, Vorn::ComMsg* msg) override {
        // The unique_ptr takes the message over, so it outlives its session and is freed with the
        // observer.
        Note([&] { kept.push_back({id, std::unique_ptr<Vorn::ComMsg>(msg)}); });
        return 0;
    }
    int OnDataReceived(Vorn::ComService*, const uint64&, unsigned char*, uint64) override {
        return 0;
    }
    int OnMsgSending(Vorn::ComService*, const uint64&, Vorn::ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnSessionSendCanceled(Vorn::ComService*, const uint64&, unsigned char*, uint64,
                              uint64) override {
        return 0;
    }

    // `done` runs with the lock held, so it may read the fields directly but must not lock again.
    // The result is false if the condition still does not hold after kBound.
    template <typename Done>
    bool WaitFor(Done done) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kBound, done);
    }

    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    uint64 accepted = 0;
    int connected = 0;
    int disconnected = 0;
    // The id reported with the delivery, next to the message, so that the two can be compared
    // later.
    std::vector<std::pair<uint64, std::unique_ptr<Vorn::ComMsg>>> kept;

private:
    // Makes the change under the lock and notifies after letting go of it, so a woken waiter does
    // not run straight into a held lock.
    template <typename Change>
    void Note(Change change) {
        {
            std::lock_guard<std::mutex> guard(lock);
            change();
        }
        changed.notify_all();
    }
};

TEST(ComMsgKeptTest, KeptMessageNamesItsSessionAfterTheSessionIsGone) {
    // The service gets the addresses of these two locals, so it has to be destroyed before they go
    // out of scope, as the last line of the test does.
    KeepingObserver observer;
    OneMsgParser parser;
    Vorn::ComService* service = nullptr;
    ASSERT_EQ(0, Vorn::CreateComService(service));
    ASSERT_EQ(0, service->Initialize());
    // Observer and parser are in place before Start, so the first event already finds them.
    service->SetObserver(&observer);
    service->AddParser(&parser);
    ASSERT_EQ(0, service->AddIoService(2));
    // The process id keeps the name apart from that of another run at the same time.
    const std::wstring name = L"kept-msg-" + std::to_wstring(::getpid());
    ASSERT_EQ(0, service->AddListener(2, name));
    ASSERT_EQ(0, service->Start());

    uint64 client = 0;
    ASSERT_EQ(0, service->Connect(2, L"", name, &client, nullptr));
    // Both ends live in this one service and each reports for itself, so one connection counts as
    // 2; the same holds for the disconnects below.
    ASSERT_TRUE(observer.WaitFor([&] { return observer.connected == 2; }));
    unsigned char bytes[] = {1, 2, 3};
    ASSERT_EQ(0, service->Send(client, bytes, sizeof(bytes)));
    ASSERT_TRUE(observer.WaitFor([&] { return !observer.kept.empty(); }));

    // Closing the client end also ends the accepted one, which is the session the kept message
    // came from.
    service->CloseSession(client);
    ASSERT_TRUE(observer.WaitFor([&] { return observer.disconnected == 2; }));
    // The tables let go of both sessions once the disconnects were reported.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // The count may fall a little after the last report, so it is polled; the assertion below
    // catches a timeout.
    while (service->GetSessionCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(0u, service->GetSessionCount());

    {
        // The service still runs at this point, so the fields are read under the lock.
        std::lock_guard<std::mutex> guard(observer.lock);
        ASSERT_EQ(1u, observer.kept.size());
        EXPECT_EQ(observer.accepted, observer.kept[0].first);
        // The point of the test: the session no longer exists, yet the message still gives its id.
        EXPECT_EQ(observer.accepted, observer.kept[0].second->GetSessionId());
    }
    Vorn::DestroyComService(service);
}

}  // namespace
