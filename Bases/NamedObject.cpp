#include "Bases/NamedObject.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "Bases/FutexLock.h"
#include "Bases/NamedObjectName.h"
#include "Bases/ObjectFolder.h"
#include "Bases/SysLog.h"
#include "Bases/Text.h"

namespace Vorn {

namespace {

const std::uint32_t HeaderMagic = 0x4E524F56;  // "VORN"
const std::uint32_t LayoutVersion = 2;
// Two builds whose payloads differ in binary form must never join each other's objects.
const std::uint32_t AbiTag =
    static_cast<std::uint32_t>(sizeof(void*) | sizeof(FutexLockWords) << 8 | sizeof(wchar_t) << 16);

// The start of every named object. Another process may write it at any time: it is read once
// into a copy, and the copy is checked before anything in it is used.
struct Header {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t layoutVersion;
    std::uint32_t abiTag;
    std::uint64_t payloadOffset;
    std::uint64_t payloadSize;
    std::uint32_t nameLength;
    std::uint32_t name[NamedObject::MaxNameLength];  // the application's units, unchanged
};

// The registry object's file in the objects' folder.
const char* const RegistryFile = "registry";

uint64 PageSize() { return static_cast<uint64>(sysconf(_SC_PAGESIZE)); }

// A block's bytes start on a page, so that each mapping of them is a mapping of the file; a mutex
// or an event sits right after the header.
uint64 PayloadOffset(NamedObject::Kind kind) {
    if (kind == NamedObject::KindShm) return PageSize();
    return (sizeof(Header) + 63) / 64 * 64;
}

bool SizeFits(NamedObject::Kind kind, uint64 have, uint64 want) {
    return kind == NamedObject::KindShm ? have >= want : have == want;
}

int FlockRetry(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Ours alone: a regular file of this user that nobody else may read or write.
bool IsOwned(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// Opens an existing object file of the folder; a symbolic link is never followed.
int OpenExistingFile(int folder, const char* name) {
    return openat(folder, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

// Opens `name` in the folder, making it when absent; -1 unless the result is ours alone, with
// *foreign set when the file is there but not ours.
int OpenOwned(int folder, const char* name, bool* made, bool* foreign) {
    *made = false;
    *foreign = false;
    int fd = -1;
    // The registry object may be removed between the two opens; then it is made again.
    for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
        fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *made = true;
            // The umask may have filtered the mode on creation, never widened it; this makes sure.
            fchmod(fd, 0600);
        } else if (errno == EEXIST) {
            fd = OpenExistingFile(folder, name);
            if (fd < 0 && errno != ENOENT) {
                *foreign = errno == ELOOP || errno == EACCES;
                return -1;
            }
        } else {
            return -1;
        }
    }
    if (fd >= 0 && !IsOwned(fd)) {
        if (*made) unlinkat(folder, name, 0);
        *foreign = true;
        close(fd);
        fd = -1;
    }
    return fd;
}

typedef std::pair<int, std::wstring> TableKey;

struct Registry {
    // Serialises this process's Create, Open and Release: the registry's flock belongs to an
    // open file description, not to a thread. Always taken before the flock.
    std::mutex lock;
    // The objects' folder, open while the process holds named objects (it is chosen afresh
    // when the process next needs one), and the registry object in it. Guarded by lock.
    int folder = -1;
    std::string folderPath;
    int fd = -1;
    bool swept = false;                      // guarded by lock
    std::map<TableKey, NamedObject*> table;  // guarded by lock; the process's named objects
    // Why the current Create or Open was refused, logged once the locks are let go (the log's
    // sink is the application's code). Guarded by lock.
    std::string refusal;
};

Registry& TheRegistry() {
    // Never destroyed: handles in static objects may be released while the process exits.
    static Registry* registry = new Registry;
    return *registry;
}

void OnForkPrepare() { TheRegistry().lock.lock(); }

void OnForkParent() { TheRegistry().lock.unlock(); }

// Removes objects of this user that nobody holds, left behind when their last holders died.
// Runs once per process, under the registry's flock.
void SweepStale(int folder) {
    const int listed = dup(folder);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) close(listed);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (entry->d_type != DT_REG || std::strcmp(name, RegistryFile) == 0) continue;
        int fd = OpenExistingFile(folder, name);
        if (fd < 0) continue;
        if (IsOwned(fd) && flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(folder, name, 0);
        close(fd);
    }
    closedir(dir);
}

// Why an object file could not be taken.
std::string ForeignText(const std::string& folder, const char* file, bool foreign) {
    const int error = errno;
    const std::string path = folder + "/" + file;
    if (foreign) return path + " is not this user's own file: refused";
    return path + ": " + std::strerror(error);
}

// The objects' folder and the refusal of the current call; only under the registry's locks.
int Folder() { return TheRegistry().folder; }

void RefuseObject(const char* file, bool foreign) {
    TheRegistry().refusal = ForeignText(TheRegistry().folderPath, file, foreign);
}

void LogRefusal(const std::string& text) {
    const Location location = {L"Vorn::NamedObject", L"Bases/NamedObject.cpp", __LINE__};
    if (SysLog::IsEnabled(L"Vorn", SysLog::Error)) {
        SysLog::WriteLog(L"Vorn", SysLog::Error, location, mbs_to_tcs(text));
    }
}

// Holds the registry's process-local lock for its scope and, when it can be had, the per-user
// registry object's exclusive flock.
class RegistryGuard {
public:
    RegistryGuard() : registry_(TheRegistry()), lock_(registry_.lock) { held_ = Acquire(); }
    ~RegistryGuard() {
        if (held_) Finish();
        std::string refusal;
        refusal.swap(registry_.refusal);
        lock_.unlock();
        if (refusal.empty()) return;
        try {
            LogRefusal("named objects: " + refusal);
        } catch (const std::bad_alloc&) {
        }
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

    bool Held() const { return held_; }
    std::map<TableKey, NamedObject*>& Table() { return registry_.table; }
    const std::string& FolderPath() const { return registry_.folderPath; }

private:
    // Records why the current call is refused; the guard logs it as it ends. A reason that finds
    // no memory is dropped: a Release may come here and never throws.
    template <typename MakeText>
    void Refuse(MakeText makeText) {
        try {
            registry_.refusal = makeText();
        } catch (const std::bad_alloc&) {
        }
    }

    // The folder is only ever opened while the process holds no named object, so a Release,
    // which never throws, never comes here.
    bool OpenFolder() {
        std::string refusal;
        registry_.folder =
            OpenObjectFolder(RuntimeFoldersRoot, SharedMemoryRoot, &registry_.folderPath, &refusal);
        if (registry_.folder < 0) {
            Refuse([&] { return refusal + "; no named object can be made or opened"; });
        }
        return registry_.folder >= 0;
    }

    bool Acquire() {
        if (registry_.folder < 0 && !OpenFolder()) return false;
        // A registry object removed while we waited for it serialises nothing any more: only a
        // holder of its lock removes it, so whoever finds it removed after locking opens afresh.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (registry_.fd < 0) {
                bool made, foreign;
                registry_.fd = OpenOwned(registry_.folder, RegistryFile, &made, &foreign);
                if (registry_.fd < 0) {
                    Refuse(
                        [&] { return ForeignText(registry_.folderPath, RegistryFile, foreign); });
                    return false;
                }
            }
            if (FlockRetry(registry_.fd, LOCK_EX) != 0) {
                CloseRegistry();
                return false;
            }
            struct stat st;
            if (fstat(registry_.fd, &st) == 0 && st.st_nlink > 0) {
                if (!registry_.swept) {
                    registry_.swept = true;
                    SweepStale(registry_.folder);
                }
                return true;
            }
            CloseRegistry();
        }
        return false;
    }

    // A process without named objects leaves no registry object behind either, and lets the
    // folder go.
    void Finish() {
        if (registry_.table.empty()) {
            unlinkat(registry_.folder, RegistryFile, 0);
            CloseRegistry();
            close(registry_.folder);
            registry_.folder = -1;
        } else {
            flock(registry_.fd, LOCK_UN);
        }
    }

    void CloseRegistry() {
        close(registry_.fd);
        registry_.fd = -1;
    }

    Registry& registry_;
    std::unique_lock<std::mutex> lock_;
    bool held_;
};

}  // namespace

NamedObject::NamedObject(Kind kind, const wchar_t* name, uint64 payloadSize)
    : kind_(kind),
      named_(name != nullptr),
      name_(name != nullptr ? name : L""),
      systemName_(name != nullptr ? DeriveObjectName(kind, name_) : std::string()),
      payloadOffset_(name != nullptr ? PayloadOffset(kind) : 0),
      payloadSize_(payloadSize) {}

NamedObject::~NamedObject() {
    if (mapping_ != nullptr) munmap(mapping_, mappingSize_);
    if (fd_ >= 0) close(fd_);
}

NamedObject* NamedObject::TakeLocked(Kind kind, const wchar_t* name, uint64 payloadSize,
                                     const Initializer* init) {
    InstallForkHandlers();
    RegistryGuard guard;
    if (!guard.Held()) return nullptr;
    TableKey key(kind, name);
    auto found = guard.Table().find(key);
    if (found != guard.Table().end()) {
        // The process holds it already: one more handle on the same hold and mapping.
        NamedObject* object = found->second;
        if (!SizeFits(kind, object->payloadSize_, payloadSize)) return nullptr;
        ++object->handles_;
        return object;
    }
    std::unique_ptr<NamedObject> object(new NamedObject(kind, name, payloadSize));
    if (!(init != nullptr ? object->MakeOrJoin(*init) : object->OpenExisting())) return nullptr;
    guard.Table()[key] = object.get();
    return object.release();
}

NamedObject* NamedObject::CreatePrivate(Kind kind, uint64 payloadSize, const Initializer& init) {
    if (payloadSize == 0) return nullptr;
    std::unique_ptr<NamedObject> object(new (std::nothrow) NamedObject(kind, nullptr, payloadSize));
    if (!object) return nullptr;
    void* memory =
        mmap(nullptr, payloadSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    object->mapping_ = memory;
    object->mappingSize_ = payloadSize;
    object->payload_ = memory;
    if (init && !init(memory)) return nullptr;
    return object.release();
}

void NamedObject::Release(NamedObject* object) {
    if (object == nullptr) return;
    if (!object->named_) {
        delete object;
        return;
    }
    // Without the registry's flock the hold is still dropped, but removing is left to whoever
    // next finds the object unheld.
    RegistryGuard guard;
    if (--object->handles_ > 0) return;
    for (auto it = guard.Table().begin(); it != guard.Table().end(); ++it) {
        if (it->second == object) {
            guard.Table().erase(it);
            break;
        }
    }
    object->Drop(guard.Held());
    delete object;
}

std::string NamedObject::SystemName(Kind kind, const wchar_t* name) {
    return ValidObjectName(name) ? DeriveObjectName(kind, name) : std::string();
}

std::string NamedObject::FolderPath() {
    RegistryGuard guard;
    return guard.Held() ? guard.FolderPath() : std::string();
}

void* NamedObject::MapPayload() {
    if (fd_ < 0) return nullptr;
    void* address = mmap(nullptr, payloadSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                         static_cast<off_t>(payloadOffset_));
    if (address == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> lock(mapsLock_);
    try {
        maps_.push_back(address);
    } catch (const std::bad_alloc&) {
        munmap(address, payloadSize_);
        return nullptr;
    }
    return address;
}

void NamedObject::UnmapPayload(void* address) {
    std::lock_guard<std::mutex> lock(mapsLock_);
    for (auto it = maps_.begin(); it != maps_.end(); ++it) {
        if (*it == address) {
            munmap(address, payloadSize_);
            maps_.erase(it);
            return;
        }
    }
}

// Under the registry's flock. Makes the object when the name is free or its object is held by
// nobody alive; otherwise joins it.
bool NamedObject::MakeOrJoin(const Initializer& init) {
    if (payloadSize_ > static_cast<uint64>(INT64_MAX) - payloadOffset_) return false;
    bool made, foreign;
    fd_ = OpenOwned(Folder(), systemName_.c_str(), &made, &foreign);
    if (fd_ < 0) {
        RefuseObject(systemName_.c_str(), foreign);
        return false;
    }
    // An object left by holders that died is made anew: truncating clears it.
    if (made || flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        if (Format(init) && Hold()) return true;
        unlinkat(Folder(), systemName_.c_str(), 0);
        return false;
    }
    return Join() && Hold();
}

bool NamedObject::Format(const Initializer& init) {
    uint64 total = payloadOffset_ + payloadSize_;
    if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(total)) != 0) return false;
    // Reserve every page now: on a full tmpfs a sparse page raises SIGBUS when first touched.
    int reserved;
    do {
        reserved = posix_fallocate(fd_, 0, static_cast<off_t>(total));
    } while (reserved == EINTR);
    if (reserved != 0) return false;
    Header header{};
    header.magic = HeaderMagic;
    header.kind = kind_;
    header.layoutVersion = LayoutVersion;
    header.abiTag = AbiTag;
    header.payloadOffset = payloadOffset_;
    header.payloadSize = payloadSize_;
    header.nameLength = static_cast<std::uint32_t>(name_.size());
    for (size_t i = 0; i < name_.size(); ++i) header.name[i] = static_cast<std::uint32_t>(name_[i]);
    if (pwrite(fd_, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    if (kind_ == KindShm) return true;
    return MapWhole() && (!init || init(payload_));
}

// Under the registry's flock. Joins the object when somebody alive holds it.
bool NamedObject::OpenExisting() {
    fd_ = OpenExistingFile(Folder(), systemName_.c_str());
    if (fd_ < 0) {
        if (errno != ENOENT) RefuseObject(systemName_.c_str(), errno == ELOOP || errno == EACCES);
        return false;
    }
    if (!IsOwned(fd_)) {
        RefuseObject(systemName_.c_str(), true);
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        // Nobody alive holds it: its last holders died. It counts as gone.
        unlinkat(Folder(), systemName_.c_str(), 0);
        return false;
    }
    return Join() && Hold();
}

// Takes the object only when its header names exactly this kind and name, and its sizes fit the
// file.
bool NamedObject::Join() {
    struct stat st;
    Header header;
    if (fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    if (pread(fd_, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    uint64 fileSize = static_cast<uint64>(st.st_size);
    if (header.magic != HeaderMagic || header.kind != static_cast<std::uint32_t>(kind_) ||
        header.layoutVersion != LayoutVersion || header.abiTag != AbiTag ||
        header.payloadOffset != payloadOffset_ || header.payloadOffset > fileSize ||
        header.payloadSize == 0 || header.payloadSize > fileSize - header.payloadOffset ||
        !SizeFits(kind_, header.payloadSize, payloadSize_) || header.nameLength != name_.size())
        return false;
    for (size_t i = 0; i < name_.size(); ++i) {
        if (header.name[i] != static_cast<std::uint32_t>(name_[i])) return false;
    }
    payloadSize_ = header.payloadSize;
    return kind_ == KindShm || MapWhole();
}

bool NamedObject::MapWhole() {
    uint64 total = payloadOffset_ + payloadSize_;
    void* address = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (address == MAP_FAILED) return false;
    mapping_ = address;
    mappingSize_ = total;
    payload_ = static_cast<char*>(address) + payloadOffset_;
    return true;
}

bool NamedObject::Hold() {
    // Also turns the exclusive lock of a freshly made object into the shared one.
    ownLock_ = flock(fd_, LOCK_SH | LOCK_NB) == 0;
    return ownLock_;
}

// The process's last handle is gone: if it was the last holder anywhere, the object goes too.
void NamedObject::Drop(bool mayRemove) {
    if (!ownLock_) return;
    flock(fd_, LOCK_UN);
    ownLock_ = false;
    if (mayRemove && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        unlinkat(Folder(), systemName_.c_str(), 0);
    }
}

// A forked child shares its parent's open file descriptions, and with them the parent's flocks:
// dropping one would drop the parent's hold. The child takes a description and a hold of its own.
// If it cannot, it leaves the parent's hold alone for good.
void NamedObject::ReopenInChild() {
    if (!ownLock_) return;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    int fresh = open(path, O_RDWR | O_CLOEXEC);
    bool own =
        fresh >= 0 && flock(fresh, LOCK_SH | LOCK_NB) == 0 && dup3(fresh, fd_, O_CLOEXEC) >= 0;
    if (fresh >= 0) close(fresh);
    ownLock_ = own;
}

void NamedObject::InstallForkHandlers() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(OnForkPrepare, OnForkParent, OnForkChild); });
}

// Runs in the child of fork, while the registry's process-local lock is held since the prepare
// handler; only calls that are safe after fork.
void NamedObject::OnForkChild() {
    Registry& registry = TheRegistry();
    if (registry.fd >= 0) {
        close(registry.fd);
        registry.fd = -1;
    }
    for (auto& entry : registry.table) entry.second->ReopenInChild();
    registry.lock.unlock();
}

}  // namespace Vorn
