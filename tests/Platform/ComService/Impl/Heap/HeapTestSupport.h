#pragma once

// What the in-process transport's own tests share: unique names, a recording observer for
// listeners and sessions, and a fixture with one transport object and one listener.

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bases/Types.h"
#include "Platform/ComService/ComSessionOption.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/Heap/ComHeapIoService.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"
#include "Platform/ComService/Support/Pattern.h"

namespace Vorn {
namespace HeapTest {

// A listener name no other test (nor another run under ctest -j) uses: pid and a counter.
std::wstring UniqueName(const std::string& tag);

using Testing::Pattern;
using Testing::PatternByte;

// Records what a listener and its sessions report. Waits are generous bounds on events.
class Recorder : public ComListenerObserver, public ComSessionObserver {
public:
    struct Buffer {
        unsigned char* data;
        uint64 size;
        uint64 written;
    };
    struct SessionLog {
        int connected = 0;
        int disconnected = 0;
        int statusAtDisconnect = 0;
        std::vector<unsigned char> received;
        uint64 receivedAtDisconnect = 0;
        std::vector<Buffer> sent;
        std::vector<Buffer> canceled;
    };

    int OnListenStarted(ComListener* listener) override;
    int OnListenStopped(ComListener* listener) override;
    int OnSessionAccepted(ComListener* listener, boost::shared_ptr<ComSession> session) override;
    int OnSessionConnected(boost::shared_ptr<ComSession> session) override;
    int OnSessionDisconnected(boost::shared_ptr<ComSession> session) override;
    int OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                          uint64 size) override;
    int OnSessionSent(boost::shared_ptr<ComSession> session, unsigned char* data, uint64 size,
                      uint64 written) override;
    int OnSessionSendCanceled(boost::shared_ptr<ComSession> session, unsigned char* data,
                              uint64 size, uint64 written) override;

    // Waits up to `limit` for `condition`, which runs under the recorder's lock.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(20));
    // A copy, taken under the lock.
    SessionLog Snapshot(const boost::shared_ptr<ComSession>& session);
    std::vector<boost::shared_ptr<ComSession>> Accepted();
    // Makes room for `size` received bytes of a session.
    void Reserve(const boost::shared_ptr<ComSession>& session, uint64 size);
    int ListenStarted();
    int ListenStopped();

    // Optional hooks, called without the recorder's lock before the report is recorded; set them
    // before any report can come.
    std::function<void(boost::shared_ptr<ComSession>)> onAccepted;
    std::function<void(boost::shared_ptr<ComSession>, unsigned char*, uint64)> onSent;
    std::function<void(boost::shared_ptr<ComSession>)> onDisconnected;

    // Guarded by the recorder's lock: read them inside WaitFor conditions.
    std::map<uint64, SessionLog> logs;  // by session id
    std::vector<boost::shared_ptr<ComSession>> accepted;
    int listenStarted = 0;
    int listenStopped = 0;

private:
    void Changed();

    std::mutex lock;
    std::condition_variable changed;
};

// One transport object and one listener under a fresh name; every session made here reports to
// `recorder`. TearDown closes what is still open, waits for the ends and stops the pools.
class HeapFixture : public ::testing::Test {
public:
    // A connected client and its accepted partner.
    struct Pair {
        boost::shared_ptr<ComSession> client;
        boost::shared_ptr<ComSession> server;
    };

protected:
    HeapFixture();
    void TearDown() override;

    // Starts the listener under `name` and asserts success.
    void Listen();
    boost::shared_ptr<ComSession> NewSession();
    // A client that connects under `name` (0 asserted).
    boost::shared_ptr<ComSession> Connect(ComSessionOption* option = nullptr);
    // A connected client and its accepted partner, made under `name` once the block is free.
    Pair ConnectPair(ComSessionOption* option = nullptr);
    // Connects `session` under `name` once the block is free for a new client (the former pair
    // has ended).
    bool ConnectWhenFree(const boost::shared_ptr<ComSession>& session,
                         ComSessionOption* option = nullptr);
    // Waits for the session's OnSessionDisconnected.
    bool WaitEnded(const boost::shared_ptr<ComSession>& session);

    Recorder recorder;
    std::unique_ptr<ComHeapIoService> io;
    boost::shared_ptr<ComListener> listener;
    std::wstring name;
    std::vector<boost::shared_ptr<ComSession>> made;
};

// A rendezvous block that accepts a request but that no listener thread serves: the state a
// client finds when the listener stops right after the request was placed.
class OrphanBlock {
public:
    explicit OrphanBlock(const std::wstring& name);
    ~OrphanBlock();
    // Reads or changes the block under its listener mutex.
    void With(const std::function<void(ComHeapRendezvousBlock&)>& action);
    // Drops the test's hold: the "listener" is gone.
    void Close();

private:
    ComHeapRendezvous objects;
};

}  // namespace HeapTest
}  // namespace Vorn
