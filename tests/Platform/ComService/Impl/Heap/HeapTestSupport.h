#pragma once

// What the in-process transport's own tests share: unique names and a fixture with one transport
// object and one listener, reporting to the one recorder.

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
#include "Platform/ComService/Support/Recorder.h"
#include "Platform/ComService/Support/UniqueName.h"

namespace Vorn {
namespace HeapTest {

using Testing::UniqueName;

using Testing::Pattern;
using Testing::PatternByte;

using Testing::Event;
using Testing::Recorder;
using Testing::SessionLog;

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
