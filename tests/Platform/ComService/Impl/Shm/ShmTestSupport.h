#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Bases/Types.h"
#include "Platform/ComService/Impl/Shm/ComShmChannel.h"
#include "Platform/ComService/Support/Pattern.h"
#include "Platform/ComService/Support/Recorder.h"
#include "Platform/ComService/Support/UniqueName.h"

namespace Vorn {
namespace ShmTest {

using Testing::Pattern;
using Testing::PatternChecker;

std::string Narrow(const std::wstring& text);

// Reads the rendezvous block of a listening address; false when it cannot be read.
struct BlockFields {
    std::uint32_t accepting, requestPending, peerGone, serverProcessId, clientProcessId;
    std::uint32_t listenerProcessId;
};
bool ReadBlock(const std::wstring& address, BlockFields& fields);

// Whether any kernel object of the address (listener or either channel) can still be opened.
bool AnyObjectLeft(const std::wstring& address);

using Testing::Recorder;

// What every session of a recorder reported together: a listener's sessions, one after another,
// or a transport's clients.
int Connected(const Recorder& recorder);
int Disconnected(const Recorder& recorder);
// The statuses the end reports carried, in order.
std::vector<int> EndStatuses(const Recorder& recorder);
std::vector<Testing::Event> Sent(const Recorder& recorder);
std::vector<Testing::Event> Canceled(const Recorder& recorder);
// How often each buffer came back, sent or canceled.
std::map<unsigned char*, int> ReportsPerBuffer(const Recorder& recorder);
uint64 ReceivedCount(const Recorder& recorder);
// One channel of `address` that a writer of this process makes and a reader of it opens, both
// ready for their passes.
struct ChannelPair {
    ComShmChannel writer;
    ComShmChannel reader;
    // False when a step failed.
    bool Open(const std::wstring& address);
};

// Whether the bytes received, session after session, are the test stream from its start.
bool ReceivedIntact(const Recorder& recorder);
// Whether a session received bytes after it reported its end.
bool ReceivedAfterEnd(const Recorder& recorder);

// A peer process (the ComShmPeer executable) started with `args`, talked to through its stdin
// and stdout. The destructor asks it to quit, and kills it if it has not ended within 20 s.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool IsRunning() const { return pid > 0; }
    int GetPid() const { return pid; }
    // Reads lines until one starts with `prefix` (stored in `line`); false after `limit`.
    bool Expect(const std::string& prefix, std::string* line = nullptr,
                std::chrono::seconds limit = std::chrono::seconds(20));
    void Tell(const std::string& command);
    // SIGKILL, then waits for the process to be gone.
    void Kill();
    // Closes its stdin and waits for its exit code; -1 when killed or not ended in time.
    int Quit();

private:
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    int pid = -1;
    int toPeer = -1;
    int fromPeer = -1;
    std::string pending;
};

}  // namespace ShmTest
}  // namespace Vorn
