/*
 * Drives and checks the traffic of the stress tests. A buffer is entered in the ledger before the
 * service gets it, and the observer takes each sent or canceled report back to the ledger, then
 * runs the hook, then wakes waiting tests. An exchange plugs into the observer's hooks to send one
 * stream per session and to check what arrives. Ledger, observer and exchange each have their own
 * mutex, and none of them is held while the service is asked to send or a hook runs, so reports
 * may arrive on other threads or inside the call.
 */
#include "StressSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "Bases/Handle.h"
#include "Bases/NamedObject.h"

namespace VornStress {

int Scale(int count) {
    // Read once, on the first call; later changes of the environment have no effect. atoi gives 0
    // for text that is no number, so "abc", "0" and "-3" all count as 1, while "5" turns Scale(10)
    // into 50.
    static const int scale = [] {
        const char* text = std::getenv("VORN_STRESS_SCALE");
        const int value = text != nullptr ? std::atoi(text) : 1;
        return value > 0 ? value : 1;
    }();
    return count * scale;
}

// The condition is tested before the clock, so it runs at least once and a state already reached
// costs no sleep. No lock is held around it: it must do its own locking.
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

unsigned short FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // The port stays zero, which makes bind pick a free one; getsockname then tells which. The
    // socket is closed before the return so that the caller can bind the port, but another process
    // may take it first.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

std::map<int, std::string> OpenDescriptors() {
    std::map<int, std::string> open;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return open;
    // The listing includes the descriptor that reads the folder. It is closed on return, so it
    // would show up in every snapshot as one that no longer exists.
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so the string is built from the returned length. A target
        // longer than 511 bytes is cut, and one that cannot be read is listed as "?".
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        open[fd] = length > 0 ? std::string(target, length) : std::string("?");
    }
    ::closedir(dir);
    return open;
}

namespace {

// The start of every named object's segment: magic, kind, layout, ABI tag, payload offset and
// size, then the name's length and its units as 32-bit numbers.
const std::uint32_t NamedObjectMagic = 0x4E524F56;
const size_t NameLengthOffset = 32;
const size_t NameOffset = 36;
const size_t MaxNameUnits = 255;

bool ReadName(int fd, std::wstring& name) {
    // Room for the longest name: (36 + 4 * 255) / 4 = 264 words, or 1056 bytes. Read as 32-bit
    // words, the name's length is word 8 and its first unit word 9.
    std::vector<std::uint32_t> header((NameOffset + 4 * MaxNameUnits) / 4);
    const ssize_t length = ::pread(fd, header.data(), header.size() * 4, 0);
    // The cast keeps the comparison signed: a failed pread returns -1, which would pass as a huge
    // unsigned length. The header is looked at only once enough bytes are known to be there.
    if (length < static_cast<ssize_t>(NameOffset) || header[0] != NamedObjectMagic) return false;
    const std::uint32_t units = header[NameLengthOffset / 4];
    // The cap is tested first because 4 * units is computed in 32 bits and could wrap for a large
    // count. A name of 10 units needs 36 + 40 = 76 bytes.
    if (units > MaxNameUnits || NameOffset + 4 * units > static_cast<size_t>(length)) return false;
    name.clear();
    for (std::uint32_t i = 0; i < units; ++i)
        name += static_cast<wchar_t>(header[NameOffset / 4 + i]);
    return true;
}

}  // namespace

std::vector<NamedObjectFile> NamedObjectsContaining(const std::wstring& token) {
    std::vector<NamedObjectFile> found;
    const std::string folder = Vorn::NamedObject::FolderPath();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        if (entry->d_type != DT_REG) continue;
        const int fd = ::open((folder + "/" + file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // A file can vanish between the listing and the open, as other processes remove their
        // objects; it is passed over.
        if (fd < 0) continue;
        std::wstring name;
        if (ReadName(fd, name) && name.find(token) != std::wstring::npos) {
            found.push_back({file, std::string(name.begin(), name.end())});
        }
        ::close(fd);
    }
    ::closedir(dir);
    return found;
}

// Build this before the services of the test: whatever is open or live at this point is the
// baseline and is not reported later.
LeakCheck::LeakCheck(std::wstring token)
    : token_(std::move(token)),
      descriptors_(OpenDescriptors()),
      liveIds_(Vorn::GetLiveHandleCount()) {}

void LeakCheck::Verify() const {
    EXPECT_EQ(liveIds_, Vorn::GetLiveHandleCount()) << "session ids left live";
    // Descriptors are closed by the transports' threads as they end; those have been joined by
    // now, so the count is compared at once.
    const std::map<int, std::string> now = OpenDescriptors();
    // Only text for the failure message; the verdict is the comparison of the counts. Starting
    // with 0, 1 and 2 and ending with 0, 1, 2 and 7 lists 7 and its target.
    std::ostringstream added;
    for (const auto& entry : now) {
        if (descriptors_.count(entry.first) == 0)
            added << " " << entry.first << "->" << entry.second;
    }
    EXPECT_EQ(descriptors_.size(), now.size()) << "descriptors left open:" << added.str();
    // An empty token is found in every name, so the search would blame the test for the objects of
    // other processes.
    if (token_.empty()) return;
    for (const NamedObjectFile& object : NamedObjectsContaining(token_)) {
        ADD_FAILURE() << "named object left in the objects' folder: " << object.name << " ("
                      << object.file << ")";
    }
}

int Ledger::Send(ComService* service, uint64 sessionId, unsigned char* data, uint64 size) {
    const auto key = std::make_pair(sessionId, data);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // emplace leaves an existing entry alone and says so. The buffer is then not passed on,
        // since two reports with the same key could not be told apart.
        if (!outstanding_.emplace(key, size).second) {
            problems_.push_back("the test handed one buffer twice to session " +
                                std::to_string(sessionId));
            return 1;
        }
        ++handed_;
    }
    // Called without the lock, because Reported takes it and may run before this call returns.
    const int result = service->Send(sessionId, data, size);
    if (result != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        // A refused buffer is never reported; if it was, the report already removed it and
        // the problem is noted here.
        if (outstanding_.erase(key) == 0) {
            problems_.push_back("a buffer refused with " + std::to_string(result) +
                                " was reported on session " + std::to_string(sessionId));
        }
        // Takes back the count made before the call, so that handed_ covers accepted buffers only
        // and can equal sent_ + canceled_ in the end.
        --handed_;
    }
    return result;
}

void Ledger::Reported(uint64 sessionId, unsigned char* data, uint64 size, uint64 written,
                      bool sent) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string what =
        std::string(sent ? "sent" : "canceled") + " report on session " + std::to_string(sessionId);
    const auto found = outstanding_.find(std::make_pair(sessionId, data));
    if (found == outstanding_.end()) {
        problems_.push_back(what + " names a buffer that is not outstanding (twice or unknown)");
        return;
    }
    if (found->second != size) problems_.push_back(what + " with the wrong size");
    // A sent buffer must be written whole, while a canceled one may have got part of the way: 40
    // of 100 bytes is fine for a cancel and a problem for a send.
    if (sent && written != size) problems_.push_back(what + " with written != size");
    if (!sent && written > size) problems_.push_back(what + " with written > size");
    // The entry goes even when the report had a wrong size, so one mistake is not also counted as
    // a missing report. From here on the same buffer may be handed to the session again, even from
    // the onReported hook.
    outstanding_.erase(found);
    ++(sent ? sent_ : canceled_);
}

uint64 Ledger::Outstanding() const {
    std::lock_guard<std::mutex> guard(lock_);
    return outstanding_.size();
}

uint64 Ledger::Handed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return handed_;
}

uint64 Ledger::SentCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
}

uint64 Ledger::CanceledCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return canceled_;
}

// Call this when no more reports can come, such as after the service is destroyed: a buffer still
// under way counts as never reported. The message names a session once for each buffer it still
// owes.
void Ledger::ExpectBalanced() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::ostringstream left;
    for (const auto& entry : outstanding_) left << " " << entry.first.first;
    EXPECT_TRUE(outstanding_.empty())
        << outstanding_.size() << " buffers never reported, on sessions" << left.str();
    for (const std::string& problem : problems_) ADD_FAILURE() << problem;
    EXPECT_EQ(handed_, sent_ + canceled_);
}

int Observer::OnSessionAccepted(ComService* service, int type, const std::wstring&,
                                const uint64& sessionId) {
    const uint64 id = sessionId;
    Changed([&] {
        ++accepted;
        acceptedTypes[id] = type;
        open.insert(id);
        opened.insert(id);
    });
    // Runs after the counters changed, so a waiting test can see the session in `open` before the
    // hook has finished.
    if (onOpened) onOpened(service, id);
    return 0;
}

// A session that was accepted and then reports connected passes through both methods. The sets
// keep one entry for it, but both counters rise and onOpened runs twice, so a hook must cope with
// a repeat.
int Observer::OnSessionConnected(ComService* service, const uint64& sessionId) {
    const uint64 id = sessionId;
    Changed([&] {
        ++connected;
        open.insert(id);
        opened.insert(id);
    });
    if (onOpened) onOpened(service, id);
    return 0;
}

int Observer::OnSessionDisconnected(ComService*, const uint64& sessionId, int) {
    const uint64 id = sessionId;
    Changed([&] {
        ++disconnected;
        open.erase(id);
        // A multiset, so that a session reported as disconnected twice shows up as 2 in
        // TimesEnded.
        ended.insert(id);
    });
    return 0;
}

int Observer::OnSessionSent(ComService* service, const uint64& sessionId, unsigned char* data,
                            uint64 size, uint64 written) {
    // The ledger comes first: it forgets the buffer before the hook runs, which lets the hook send
    // it again without being taken for a duplicate.
    ledger.Reported(sessionId, data, size, written, true);
    if (onReported) onReported(service, sessionId, data, size, written, true);
    // Nothing of the observer changes, but waiting conditions may read the ledger or what the hook
    // changed. Taking the lock before the notify keeps a waiter from missing it between its test
    // and its sleep.
    Changed([] {});
    return 0;
}

int Observer::OnSessionSendCanceled(ComService* service, const uint64& sessionId,
                                    unsigned char* data, uint64 size, uint64 written) {
    ledger.Reported(sessionId, data, size, written, false);
    if (onReported) onReported(service, sessionId, data, size, written, false);
    Changed([] {});
    return 0;
}

int Observer::OnDataReceived(ComService* service, const uint64& sessionId, unsigned char* data,
                             uint64 size) {
    // The hook sees the bytes before they are counted, so a test that waits for receivedBytes
    // finds them already processed.
    if (onData) onData(service, sessionId, data, size);
    Changed([&] { receivedBytes += size; });
    return 0;
}

bool Observer::WaitFor(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> guard(lock);
    // The condition is tested before the first sleep and after each wake, and its last result is
    // returned on timeout. It must read the fields directly: Accepted() and the other getters lock
    // the same mutex, which is not recursive.
    return changed.wait_for(guard, kBound, condition);
}

void Observer::Changed(const std::function<void()>& change) {
    {
        std::lock_guard<std::mutex> guard(lock);
        change();
    }
    // Notified after the lock is released, so that a woken thread can take it at once.
    changed.notify_all();
}

int Observer::Accepted() {
    std::lock_guard<std::mutex> guard(lock);
    return accepted;
}

int Observer::Connected() {
    std::lock_guard<std::mutex> guard(lock);
    return connected;
}

int Observer::Disconnected() {
    std::lock_guard<std::mutex> guard(lock);
    return disconnected;
}

uint64 Observer::ReceivedBytes() {
    std::lock_guard<std::mutex> guard(lock);
    return receivedBytes;
}

ServicePtr MakeService(Observer& observer, std::initializer_list<int> types) {
    ComService* made = nullptr;
    if (Vorn::CreateComService(made) != 0) return ServicePtr();
    // Owned from here on, so each early return below destroys the service. The observer is set
    // before any transport is added, and Start is left to the caller, who may want to add
    // listeners first.
    ServicePtr service(made);
    if (service->Initialize() != 0) return ServicePtr();
    service->SetObserver(&observer);
    for (int type : types) {
        if (service->AddIoService(type) != 0) return ServicePtr();
    }
    return service;
}

std::set<uint64> Observer::Opened() {
    std::lock_guard<std::mutex> guard(lock);
    return opened;
}

std::map<uint64, int> Observer::AcceptedTypes() {
    std::lock_guard<std::mutex> guard(lock);
    return acceptedTypes;
}

size_t Observer::TimesEnded(uint64 sessionId) {
    std::lock_guard<std::mutex> guard(lock);
    return ended.count(sessionId);
}

unsigned char StreamByte(uint64 tag, uint64 offset) {
    // The tag goes out lowest byte first: tag 0x0102 gives 0x02, 0x01 and then six zeros.
    if (offset < 8) return static_cast<unsigned char>(tag >> (8 * offset));
    // The shift and the products bind tighter than ^, and the 64-bit products may wrap without
    // harm. For tag 3 at offset 8 the left side ends in 0x9B and 3 * 31 is 0x5D, which gives 0xC6.
    return static_cast<unsigned char>((offset * 2654435761u) >> 7 ^ tag * 31);
}

std::vector<unsigned char> MakeStream(uint64 tag, uint64 size) {
    std::vector<unsigned char> stream(size);
    for (uint64 i = 0; i < size; ++i) stream[i] = StreamByte(tag, i);
    return stream;
}

bool StreamChecker::Add(const unsigned char* data, uint64 size) {
    // size_ carries the position from call to call, so a stream may arrive in pieces of any length
    // but must arrive in order. The first wrong byte is still counted and then everything stops:
    // one at offset 20 leaves Size() at 21 for good.
    for (uint64 i = 0; i < size && sound_; ++i, ++size_) {
        if (size_ < 8) {
            // The first 8 bytes cannot be wrong here, as they define the tag that the rest is
            // checked against.
            tag_ |= static_cast<uint64>(data[i]) << (8 * size_);
        } else if (data[i] != StreamByte(tag_, size_)) {
            sound_ = false;
        }
    }
    return sound_;
}

Exchange::Exchange(Ledger& ledger, uint64 streamSize, int pieces)
    : ledger_(ledger), streamSize_(streamSize), pieces_(pieces) {}

// The hooks keep a pointer to this exchange, so it must outlive the observer's last report. They
// replace any onOpened and onData set before; onReported stays free for the test.
void Exchange::Install(Observer& observer) {
    observer.onOpened = [this](ComService* service, uint64 id) { Opened(service, id); };
    observer.onData = [this](ComService*, uint64 id, unsigned char* data, uint64 size) {
        Data(id, data, size);
    };
}

void Exchange::Opened(ComService* service, uint64 sessionId) {
    unsigned char* stream;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An accepted in-process or shared-memory session reports connected after it was
        // accepted: it sends once.
        const auto made = streams_.emplace(sessionId, std::vector<unsigned char>());
        if (!made.second) return;
        made.first->second = MakeStream(sessionId, streamSize_);
        // Stays valid without the lock: map entries do not move, and the vector is neither resized
        // nor erased while the exchange lives. The session needs these bytes until it reports them
        // back.
        stream = made.first->second.data();
    }
    // Rounded up so that at most pieces_ buffers are needed: 10 bytes in 4 pieces makes 3, 3, 3
    // and 1. pieces_ must not be zero; an empty stream sends nothing.
    const uint64 piece = (streamSize_ + pieces_ - 1) / pieces_;
    for (uint64 offset = 0; offset < streamSize_; offset += piece) {
        const uint64 size = std::min(piece, streamSize_ - offset);
        // lock_ is free here, as data that arrives during the send ends up in Data, which takes
        // it.
        EXPECT_EQ(0, ledger_.Send(service, sessionId, stream + offset, size))
            << "session " << sessionId;
    }
}

void Exchange::Data(uint64 sessionId, const unsigned char* data, uint64 size) {
    std::lock_guard<std::mutex> guard(lock_);
    // The first piece of a session creates its checker.
    received_[sessionId].Add(data, size);
}

int Exchange::Complete() const {
    std::lock_guard<std::mutex> guard(lock_);
    int complete = 0;
    for (const auto& entry : received_) {
        // Adds 1 or 0. A sound stream that is still too short counts neither here nor in Corrupt;
        // it is simply not finished.
        complete += entry.second.Sound() && entry.second.Size() == streamSize_;
    }
    return complete;
}

int Exchange::Corrupt() const {
    std::lock_guard<std::mutex> guard(lock_);
    int corrupt = 0;
    for (const auto& entry : received_) {
        // Bytes past the end count as corrupt even when they continue the pattern correctly.
        corrupt += !entry.second.Sound() || entry.second.Size() > streamSize_;
    }
    return corrupt;
}

std::multiset<uint64> Exchange::TagsReceived() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A multiset, so that one stream delivered to two sessions shows its tag twice.
    std::multiset<uint64> tags;
    for (const auto& entry : received_) {
        if (entry.second.Size() == streamSize_) tags.insert(entry.second.Tag());
    }
    return tags;
}

std::set<uint64> Exchange::SessionsSending() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::set<uint64> sessions;
    // A session is listed from the moment its stream is made, which is before its buffers are
    // handed over.
    for (const auto& entry : streams_) sessions.insert(entry.first);
    return sessions;
}

}  // namespace VornStress
