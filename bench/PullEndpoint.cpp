#include "PullEndpoint.h"

#include <vector>

namespace VornBench {

namespace {

// How often the echo thread looks at its stop flag while nothing arrives.
const std::chrono::milliseconds kEchoPoll(100);

}  // namespace

PullEndpoint::~PullEndpoint() { StopEcho(); }

void PullEndpoint::StartEcho(std::size_t size) {
    StopEcho();
    stopping = false;
    echoThread = std::thread([this, size] { EchoLoop(size); });
}

void PullEndpoint::StopEcho() {
    stopping = true;
    if (echoThread.joinable()) echoThread.join();
}

void PullEndpoint::EchoLoop(std::size_t size) {
    const std::vector<unsigned char> answer(size, 0x5a);
    while (!stopping) {
        if (!Receive(size, Clock::now() + kEchoPoll)) continue;
        while (!stopping && !Send(answer.data(), answer.size(), Clock::now() + kEchoPoll)) {
        }
    }
}

}  // namespace VornBench
