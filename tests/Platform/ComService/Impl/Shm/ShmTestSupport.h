#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Bases/Types.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Support/Pattern.h"

namespace Vorn {
namespace ShmTest {

using Testing::Pattern;
using Testing::PatternChecker;

// An address no other test (nor another run under ctest -j) uses: pid and a counter.
std::wstring UniqueAddress(const std::string& tag);
std::string Narrow(const std::wstring& text);

// Reads the rendezvous block of a listening address; false when it cannot be read.
struct BlockFields {
    std::uint32_t accepting, requestPending, peerGone, serverProcessId, clientProcessId;
    std::uint32_t listenerProcessId;
};
bool ReadBlock(const std::wstring& address, BlockFields& fields);

// Whether any kernel object of the address (listener or either channel) can still be opened.
bool AnyObjectLeft(const std::wstring& address);

// Records everything a listener and its sessions report. Waits are generous bounds on events.
class Recorder : public ComListenerObserver, public ComSessionObserver {
public:
    struct Report {
        unsigned char* data;
        uint64 size;
        uint64 written;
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

    // Optional hooks, called without the recorder's lock; set them before any report can come.
    std::function<void(ComListener*, boost::shared_ptr<ComSession>)> onAccepted;
    std::function<void(boost::shared_ptr<ComSession>, unsigned char*, uint64)> onSent;

    // All guarded by lock; read them inside WaitFor or under Lock().
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(lock); }
    int listenStarted = 0;
    int listenStopped = 0;
    std::vector<boost::shared_ptr<ComSession>> accepted;
    int connected = 0;
    int disconnected = 0;
    std::vector<int> disconnectStatus;
    PatternChecker received;
    bool receivedAfterEnd = false;
    std::vector<Report> sent;
    std::vector<Report> canceled;
    std::map<unsigned char*, int> reportsPerBuffer;

private:
    void Changed();

    std::mutex lock;
    std::condition_variable changed;
};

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
