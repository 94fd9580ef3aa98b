#pragma once

// A service with the in-process transport and one listener under a fresh name, reporting to the
// one recorder. Public API only.

#include <gtest/gtest.h>

#include <string>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Support/Recorder.h"
#include "Platform/ComService/Support/UniqueName.h"
#include "Platform/ComService/Support/Waits.h"

namespace Vorn {
namespace HeapServiceTest {

using Testing::UniqueName;

// Polls for states that no event announces (table entries go after the disconnect report).
using Testing::Eventually;

using Testing::Event;
using Testing::Recorder;

class HeapServiceFixture : public ::testing::Test {
protected:
    HeapServiceFixture();
    void SetUp() override;
    void TearDown() override;

    struct Pair {
        uint64 client = 0;
        uint64 server = 0;
    };
    // A client connected under `name` once the block is free, and the session the listener
    // accepted for it.
    Pair ConnectPair();
    bool WaitEnded(uint64 sessionId);

    Recorder recorder;
    ComService* service = nullptr;
    std::wstring name;
};

}  // namespace HeapServiceTest
}  // namespace Vorn
