#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bases/Types.h"

namespace Vorn {

// One named kernel object as this process holds it: a file in the user's objects' folder (a
// folder only the user can make names in, see ObjectFolder.h) on shared memory that starts with a
// header carrying the object's kind and full name, followed by the payload (a block's bytes, a
// mutex or an event). Shm, Mutex and Event are handles on it. Every file is opened relative to
// the folder's descriptor, never through a symbolic link, and must be the user's own with no
// permission for others; a refusal is written to the system log.
//
// The file's name is derived from a hash of the application's text, so no text reaches the file
// system; the full name in the header is compared on every Create and Open, and a mismatch is a
// refusal. Every process takes one shared flock on each object it holds, however many handles it
// has, and the kernel drops that flock when the process dies: an object nobody holds any more
// counts as gone, whether its holders closed it or died. A per-user registry object, locked
// exclusively, serialises every Create, Open and Release of all processes, so that the step from
// "nobody holds it" to "remove it" cannot interleave with somebody joining it.
//
// On Windows the object is a file mapping of the same header and payload in the session's local
// namespace, under "Local\vorn.<user's SID>." followed by the derived name, made with a security
// descriptor that admits only the user; an object of the name with another owner or other rights
// is refused. The kernel counts its holders and drops a dead process's: it vanishes with its last
// holder by nature. A per-user named mutex in place of the registry object serialises Create and
// Open. A mutex or an event is a kernel object of its own beside the mapping (the mapping keeps
// the full name that is compared), named like it with ".object" appended; GetKernelHandle gives
// it.
//
// A private object (no name) lives in this process's memory only and has one handle.
//
// Threads: Create, Open and Release are thread-safe; the payload may be used from any thread.
class NamedObject {
public:
    enum Kind { KindShm = 1, KindMutex = 2, KindEvent = 3 };
    // Fills the payload of an object made anew, which is zero-filled before. Nonzero on success.
    typedef std::function<int(void* payload)> Initializer;

    // The longest name, in wide units.
    static constexpr unsigned MaxNameLength = 255;

    // Makes the object, or joins the one of this kind and name. A joined block must have at least
    // payloadSize bytes and keeps its own size; a mutex or an event has exactly payloadSize.
    // init runs only on an object made anew, before any other process can see it. Null when
    // refused: no or empty name, one longer than MaxNameLength, a system name taken by an object
    // of another name, another owner or loose permissions, or no room.
    static NamedObject* Create(Kind kind, const wchar_t* name, uint64 payloadSize,
                               const Initializer& init);
    // Joins an existing object, under the same size rule; null when nobody holds one.
    static NamedObject* Open(Kind kind, const wchar_t* name, uint64 payloadSize);
    // An object of this process only, made anew.
    static NamedObject* CreatePrivate(Kind kind, uint64 payloadSize, const Initializer& init);
    // Drops one handle; the process's last one drops its hold, and the last holder anywhere
    // removes the object. Null does nothing.
    static void Release(NamedObject* object);

    // The file in the objects' folder that stands for this kind and name; empty when the name is
    // refused.
    static std::string SystemName(Kind kind, const wchar_t* name);
    // The folder that holds this user's objects (see ObjectFolder.h); empty when it is refused,
    // which is logged.
    static std::string FolderPath();

    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    bool IsNamed() const { return named_; }
    uint64 GetPayloadSize() const { return payloadSize_; }
    // The payload of a mutex or an event, mapped once for the process; null for a block.
    void* GetPayload() const { return payload_; }
    // A block's payload at a new address on every call; null on failure.
    void* MapPayload();
    // Unmaps an address that MapPayload gave; any other address does nothing.
    void UnmapPayload(void* address);

#if defined(_WIN32)
    // What the creator of an event writes into its payload, for the kernel event to be made with.
    struct EventParameters {
        std::uint32_t manualReset;
        std::uint32_t initialState;
    };
    // The kernel mutex or event (a HANDLE) of a mutex or event object, valid while it is held.
    void* GetKernelHandle() const { return kernel_; }
#endif

private:
    friend struct std::default_delete<NamedObject>;

    NamedObject(Kind kind, const wchar_t* name, uint64 payloadSize);
    ~NamedObject();

    // Create (init given) or Open (init null); TakeLocked does it under the registry's locks.
    static NamedObject* Take(Kind kind, const wchar_t* name, uint64 payloadSize,
                             const Initializer* init);
    static NamedObject* TakeLocked(Kind kind, const wchar_t* name, uint64 payloadSize,
                                   const Initializer* init);
#if defined(_WIN32)
    bool Make(const Initializer& init, void* security);
    bool Join();
    bool TakeKernelObject(void* security, bool mayMake);
#else
    bool MakeOrJoin(const Initializer& init);
    bool OpenExisting();
    bool Format(const Initializer& init);
    bool Join();
    bool MapWhole();
    bool Hold();
    void Drop(bool mayRemove);
    void ReopenInChild();
    static void InstallForkHandlers();
    static void OnForkChild();
#endif

    const Kind kind_;
    const bool named_;
    const std::wstring name_;
    const std::string systemName_;
    const uint64 payloadOffset_;
    uint64 payloadSize_;  // fixed once the object is made or joined
#if defined(_WIN32)
    // Set while the object is made or joined, under the registry's locks; fixed afterwards.
    void* section_ = nullptr;  // the file mapping's HANDLE
    void* kernel_ = nullptr;   // a mutex's or an event's kernel object HANDLE
#else
    // fd_ and ownLock_ change only under the registry's process-local lock.
    int fd_ = -1;
    bool ownLock_ = false;  // this process holds its own flock on fd_
#endif
    // The whole object, for a mutex, an event or a private object (on Windows a private object's
    // payload is process memory of its own).
    void* mapping_ = nullptr;
    uint64 mappingSize_ = 0;
    void* payload_ = nullptr;  // inside mapping_
    int handles_ = 1;          // guarded by the registry's process-local lock
    std::mutex mapsLock_;
    std::vector<void*> maps_;  // guarded by mapsLock_
};

}  // namespace Vorn
