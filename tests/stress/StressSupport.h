#pragma once

// What the stress tests share: their scale, the leak checks that follow every test (descriptors,
// named objects, live session ids), a ledger that checks that every buffer handed to Send comes
// back exactly once, an observer with hooks, and a byte stream whose every byte can be checked.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Support/UniqueName.h"

namespace VornStress {

using Vorn::ComService;
using Vorn::uint64;

const int Heap = 2;
const int Shm = 3;
const int Tcp = 4;
const int Udp = 5;
const int Http = 6;
const int Serial = 7;

// The bound of every wait on an event.
const std::chrono::seconds kBound(20);

// VORN_STRESS_SCALE (default 1) multiplies the counts of every stress loop; at least 1 of each.
int Scale(int count);

using Vorn::Testing::UniqueName;

// Polls `condition` every millisecond up to kBound, for states that no event announces.
bool Eventually(const std::function<bool()>& condition);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago; 0 when none was found.
unsigned short FreeTcpPort();

// The descriptors this process has open and what they refer to.
std::map<int, std::string> OpenDescriptors();

// The named objects in the user's objects' folder whose full name contains `token`: their file
// and full names. Only their headers are read; no lock is taken, so other processes are not
// disturbed.
struct NamedObjectFile {
    std::string file;
    std::string name;
};
std::vector<NamedObjectFile> NamedObjectsContaining(const std::wstring& token);

// Takes what a test starts with and, at the end, asserts that it came back: no descriptor left
// open, no session id left live, no named object whose name has the test's token in the
// objects' folder (a partner killed with SIGKILL leaves none either: the survivor that held its
// objects removes them as the last holder).
class LeakCheck {
public:
    explicit LeakCheck(std::wstring token = std::wstring());
    // Call once every service of the test is destroyed.
    void Verify() const;

private:
    std::wstring token_;
    std::map<int, std::string> descriptors_;
    uint64 liveIds_;
};

// Every buffer handed to a session, keyed by session id and data pointer, until the session
// reports it back. A test gives each outstanding buffer of a session its own pointer.
class Ledger {
public:
    // Hands `data` to the session through service->Send, registered before the call so that a
    // report racing with the return is matched; returns Send's result (a refused buffer is
    // forgotten: it is never reported).
    int Send(ComService* service, uint64 sessionId, unsigned char* data, uint64 size);
    // OnSessionSent (sent) and OnSessionSendCanceled: notes a report and what is wrong with it.
    void Reported(uint64 sessionId, unsigned char* data, uint64 size, uint64 written, bool sent);

    uint64 Outstanding() const;
    uint64 Handed() const;
    uint64 SentCount() const;
    uint64 CanceledCount() const;
    // Asserts that nothing is outstanding and that no report was wrong: of an unknown buffer, of
    // one buffer twice, with a wrong size or written count.
    void ExpectBalanced() const;

private:
    mutable std::mutex lock_;                                          // guards everything below
    std::map<std::pair<uint64, unsigned char*>, uint64> outstanding_;  // -> size
    uint64 handed_ = 0;
    uint64 sent_ = 0;
    uint64 canceled_ = 0;
    std::vector<std::string> problems_;
};

// An observer that counts every event, feeds a ledger and calls optional hooks. The hooks are set
// before the service can report and run on the reporting thread without the observer's lock.
class Observer : public Vorn::ComServiceObserver {
public:
    explicit Observer(Ledger& book) : ledger(book) {}

    std::function<void(ComService*, uint64)> onOpened;  // accepted or connected
    std::function<void(ComService*, uint64, unsigned char*, uint64)> onData;
    std::function<void(ComService*, uint64, unsigned char*, uint64, uint64, bool)> onReported;

    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService* service, int, const std::wstring&,
                          const uint64& sessionId) override;
    int OnSessionConnected(ComService* service, const uint64& sessionId) override;
    int OnSessionDisconnected(ComService*, const uint64& sessionId, int) override;
    int OnSessionSent(ComService* service, const uint64& sessionId, unsigned char* data,
                      uint64 size, uint64 written) override;
    int OnMsgReceived(ComService*, const uint64&, Vorn::ComMsg*) override { return 0; }
    int OnDataReceived(ComService* service, const uint64& sessionId, unsigned char* data,
                       uint64 size) override;
    int OnMsgSending(ComService*, const uint64&, Vorn::ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnSessionSendCanceled(ComService* service, const uint64& sessionId, unsigned char* data,
                              uint64 size, uint64 written) override;

    // Waits up to kBound for `condition`, which runs under the observer's lock and may read the
    // counters below.
    bool WaitFor(const std::function<bool()>& condition);

    // Guarded by the observer's lock.
    int accepted = 0;
    int connected = 0;
    int disconnected = 0;
    uint64 receivedBytes = 0;
    std::set<uint64> open;    // opened and not yet disconnected
    std::set<uint64> opened;  // every session that ever opened
    std::multiset<uint64> ended;
    std::map<uint64, int> acceptedTypes;  // accepted session -> its transport type

    int Accepted();
    int Connected();
    int Disconnected();
    uint64 ReceivedBytes();
    std::set<uint64> Opened();
    std::map<uint64, int> AcceptedTypes();
    size_t TimesEnded(uint64 sessionId);

private:
    void Changed(const std::function<void()>& change);

    Ledger& ledger;
    std::mutex lock;
    std::condition_variable changed;
};

struct ServiceDeleter {
    void operator()(ComService* service) const { Vorn::DestroyComService(service); }
};
typedef std::unique_ptr<ComService, ServiceDeleter> ServicePtr;

// An initialised service with `observer` set and the transports of `types` added; null when any
// step fails. Declare it after everything its sessions use, so that it is destroyed first.
ServicePtr MakeService(Observer& observer, std::initializer_list<int> types);

// The byte at `offset` of the stream that the session with tag `tag` sends: the first 8 bytes
// are the tag itself (so that the receiver knows which stream it reads), the rest a pattern of
// the tag and the offset.
unsigned char StreamByte(uint64 tag, uint64 offset);
std::vector<unsigned char> MakeStream(uint64 tag, uint64 size);

// Checks a received stream byte by byte as it arrives, without keeping it.
class StreamChecker {
public:
    // Adds what arrived; false from the first byte that is not what the stream should hold.
    bool Add(const unsigned char* data, uint64 size);
    uint64 Size() const { return size_; }
    // The sender's tag, once its 8 bytes have arrived.
    uint64 Tag() const { return tag_; }
    bool Sound() const { return sound_; }

private:
    uint64 size_ = 0;
    uint64 tag_ = 0;
    bool sound_ = true;
};

// Both ends of many sessions sending each other one stream of `streamSize` bytes in `pieces`
// buffers, the session id as the tag, and checking what they receive. Install it on the
// observers of the services before they report; every session that opens sends its stream once.
class Exchange {
public:
    Exchange(Ledger& ledger, uint64 streamSize, int pieces);
    void Install(Observer& observer);

    // Sessions that have received a whole stream, all of it as it should be.
    int Complete() const;
    // Sessions that received bytes that do not belong to the stream.
    int Corrupt() const;
    // The tags of the streams received in full, one per session.
    std::multiset<uint64> TagsReceived() const;
    std::set<uint64> SessionsSending() const;

private:
    void Opened(ComService* service, uint64 sessionId);
    void Data(uint64 sessionId, const unsigned char* data, uint64 size);

    Ledger& ledger_;
    const uint64 streamSize_;
    const int pieces_;
    mutable std::mutex lock_;                               // guards the two maps
    std::map<uint64, std::vector<unsigned char>> streams_;  // the bytes each session sends
    std::map<uint64, StreamChecker> received_;
};

}  // namespace VornStress
