#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/shared_ptr.hpp>

#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"
#include "ShmTestSupport.h"

namespace Vorn {
namespace ShmTest {

// A listener on one shared-memory transport and clients on a second one, as two processes would
// have; each test gets its own address. TearDown stops both transports, drops every session and
// checks that no kernel object of the address is left.
class ShmFixture : public ::testing::Test {
protected:
    ShmFixture()
        : serverService(3),
          clientService(3),
          address(Testing::UniqueName(
              std::string("shm-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {}

    void TearDown() override {
        if (listener) listener->StopListen();
        serverService.Stop();
        clientService.Stop();
        listener.reset();
        clients.clear();
        server.ForgetAccepted();
        EXPECT_FALSE(AnyObjectLeft(address));
    }

    // Starts the listener under `address`; its reports go to `server`.
    int Listen() {
        serverService.CreateListener(listener);
        listener->SetObserver(&server);
        return listener->StartListen(address);
    }

    // A client session on the client transport whose reports go to `client`.
    boost::shared_ptr<ComSession> NewClient() {
        boost::shared_ptr<ComSession> session;
        clientService.CreateSession(session, nullptr);
        session->SetObserver(&client);
        clients.push_back(session);
        return session;
    }

    // Waits until the listener publishes `accepting` (and, for 1, no pending request); false
    // after 20 s. The listener rewrites the flag at every pass, so it follows a change late.
    bool WaitForAccepting(std::uint32_t accepting) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        BlockFields fields{};
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadBlock(address, fields) && fields.accepting == accepting &&
                (accepting == 0 || fields.requestPending == 0)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool WaitUntilFree() { return WaitForAccepting(1); }

    boost::shared_ptr<ComSession> Accepted(std::size_t index) {
        const std::vector<boost::shared_ptr<ComSession>> accepted = server.Accepted();
        return index < accepted.size() ? accepted[index] : nullptr;
    }

    // The recorders outlive the transports whose threads report to them.
    Recorder server;
    Recorder client;
    ComShmIoService serverService;
    ComShmIoService clientService;
    std::wstring address;
    boost::shared_ptr<ComListener> listener;
    std::vector<boost::shared_ptr<ComSession>> clients;
};

}  // namespace ShmTest
}  // namespace Vorn
