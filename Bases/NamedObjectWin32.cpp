#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "Bases/NamedObject.h"
#include "Bases/NamedObjectName.h"
#include "Bases/SysLog.h"
#include "Bases/Text.h"

namespace Vorn {

namespace {

const std::uint32_t HeaderMagic = 0x4E524F56;  // "VORN"
const std::uint32_t LayoutVersion = 2;
// Two builds whose payloads differ in binary form must never join each other's objects; the top
// byte tells these objects from the POSIX form's.
const std::uint32_t AbiTag = static_cast<std::uint32_t>(sizeof(void*) | sizeof(wchar_t) << 16 |
                                                        static_cast<std::uint32_t>('W') << 24);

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

// The process's user and what is made for it; fixed once made.
struct User {
    std::wstring sidText;
    std::unique_ptr<unsigned char[]> sid;
    PSECURITY_DESCRIPTOR descriptor = nullptr;  // owner and only grantee: the user
    SECURITY_ATTRIBUTES attributes{};
    bool valid = false;
};

User* MakeUser() {
    User* user = new User;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> info(new unsigned char[size]);
    if (GetTokenInformation(token, TokenUser, info.get(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid;
        const DWORD sidSize = GetLengthSid(sid);
        user->sid.reset(new unsigned char[sidSize]);
        LPWSTR text = nullptr;
        if (CopySid(sidSize, user->sid.get(), sid) && ConvertSidToStringSidW(sid, &text)) {
            user->sidText = text;
            LocalFree(text);
            // Owner the user; a protected DACL that grants everything to the user and nothing
            // to anybody else.
            const std::wstring sddl =
                L"O:" + user->sidText + L"D:P(A;;GA;;;" + user->sidText + L")";
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &user->descriptor, nullptr)) {
                user->attributes.nLength = sizeof user->attributes;
                user->attributes.lpSecurityDescriptor = user->descriptor;
                user->attributes.bInheritHandle = FALSE;
                user->valid = true;
            }
        }
    }
    CloseHandle(token);
    return user;
}

// Never destroyed: handles in static objects may be released while the process exits.
const User& TheUser() {
    static const User* user = MakeUser();
    return *user;
}

// "Local\vorn.<SID>.": the start of every name of this user's objects.
std::wstring NamePrefix() { return L"Local\\vorn." + TheUser().sidText + L"."; }

std::wstring KernelName(const std::string& systemName) {
    return NamePrefix() + mbs_to_tcs(systemName);
}

// Ours alone: owned by the user, and a DACL that grants nothing to anybody else. The handle must
// have been opened with READ_CONTROL.
bool OwnedByUser(HANDLE handle) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    PSID self = TheUser().sid.get();
    bool own = owner != nullptr && EqualSid(owner, self) && dacl != nullptr;
    for (DWORD i = 0; own && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
            own = false;
        } else if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            own = EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, self) != 0;
        } else {
            own = ace->AceType == ACCESS_DENIED_ACE_TYPE;
        }
    }
    LocalFree(descriptor);
    return own;
}

uint64 AllocationGranularity() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

// A block's bytes start on the allocation granularity, where a view of them may begin; a mutex or
// an event sits right after the header.
uint64 PayloadOffset(NamedObject::Kind kind) {
    if (kind == NamedObject::KindShm) return AllocationGranularity();
    return (sizeof(Header) + 63) / 64 * 64;
}

bool SizeFits(NamedObject::Kind kind, uint64 have, uint64 want) {
    return kind == NamedObject::KindShm ? have >= want : have == want;
}

DWORD High(uint64 value) { return static_cast<DWORD>(value >> 32); }
DWORD Low(uint64 value) { return static_cast<DWORD>(value & 0xFFFFFFFFu); }

std::string ErrorText(const std::wstring& name, DWORD error) {
    if (error == ERROR_ACCESS_DENIED) {
        return tcs_to_mbs(name) + " is not this user's own object: refused";
    }
    return tcs_to_mbs(name) + ": system error " + std::to_string(error);
}

void LogRefusal(const std::string& text) {
    const Location location = {L"Vorn::NamedObject", L"Bases/NamedObjectWin32.cpp", __LINE__};
    if (SysLog::IsEnabled(L"Vorn", SysLog::Error)) {
        SysLog::WriteLog(L"Vorn", SysLog::Error, location, mbs_to_tcs("named objects: " + text));
    }
}

// Serialises the Create and Open of all processes of the user: a per-user named mutex (a dead
// holder's passes on, WAIT_ABANDONED) under a process-local lock, so that nobody joins an object
// before its maker has written its header. The reason of a refusal is logged as the guard ends,
// once the locks are let go (the log's sink is the application's code).
class RegistryGuard {
public:
    RegistryGuard() : lock_(Lock()) {
        static HANDLE registry = nullptr;  // kept for the process's life; under Lock()
        if (!TheUser().valid) {
            refusal_ = "the user's security descriptor could not be made";
            return;
        }
        if (registry == nullptr) {
            const std::wstring name = NamePrefix() + L"registry";
            HANDLE made = CreateMutexW(const_cast<SECURITY_ATTRIBUTES*>(&TheUser().attributes),
                                       FALSE, name.c_str());
            const DWORD error = GetLastError();
            if (made == nullptr) {
                refusal_ = ErrorText(name, error);
                return;
            }
            if (error == ERROR_ALREADY_EXISTS && !OwnedByUser(made)) {
                CloseHandle(made);
                refusal_ = ErrorText(name, ERROR_ACCESS_DENIED);
                return;
            }
            registry = made;
        }
        const DWORD waited = WaitForSingleObject(registry, INFINITE);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) held_ = registry;
    }
    ~RegistryGuard() {
        if (held_ != nullptr) ReleaseMutex(held_);
        lock_.unlock();
        if (refusal_.empty()) return;
        try {
            LogRefusal(refusal_);
        } catch (const std::bad_alloc&) {
        }
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

    bool Held() const { return held_ != nullptr; }
    void Refuse(const std::string& text) { refusal_ = text; }

private:
    static std::mutex& Lock() {
        static std::mutex* lock = new std::mutex;
        return *lock;
    }

    std::unique_lock<std::mutex> lock_;
    HANDLE held_ = nullptr;
    std::string refusal_;
};

// The refusal of the current Create or Open; set only under a RegistryGuard.
RegistryGuard* currentGuard = nullptr;

void Refuse(const std::string& text) {
    if (currentGuard != nullptr) currentGuard->Refuse(text);
}

}  // namespace

NamedObject::NamedObject(Kind kind, const wchar_t* name, uint64 payloadSize)
    : kind_(kind),
      named_(name != nullptr),
      name_(name != nullptr ? name : L""),
      systemName_(name != nullptr ? DeriveObjectName(kind, name_) : std::string()),
      payloadOffset_(name != nullptr ? PayloadOffset(kind) : 0),
      payloadSize_(payloadSize) {}

NamedObject::~NamedObject() {
    if (named_ && mapping_ != nullptr) UnmapViewOfFile(mapping_);
    if (!named_) delete[] static_cast<unsigned char*>(mapping_);
    if (kernel_ != nullptr) CloseHandle(kernel_);
    if (section_ != nullptr) CloseHandle(section_);
}

NamedObject* NamedObject::TakeLocked(Kind kind, const wchar_t* name, uint64 payloadSize,
                                     const Initializer* init) {
    RegistryGuard guard;
    if (!guard.Held()) return nullptr;
    currentGuard = &guard;
    std::unique_ptr<NamedObject> object(new NamedObject(kind, name, payloadSize));
    SECURITY_ATTRIBUTES* security = const_cast<SECURITY_ATTRIBUTES*>(&TheUser().attributes);
    const bool taken = init != nullptr ? object->Make(*init, security) : object->Join();
    currentGuard = nullptr;
    return taken ? object.release() : nullptr;
}

NamedObject* NamedObject::CreatePrivate(Kind kind, uint64 payloadSize, const Initializer& init) {
    if (payloadSize == 0 || kind == KindShm) return nullptr;
    std::unique_ptr<NamedObject> object(new (std::nothrow) NamedObject(kind, nullptr, payloadSize));
    if (!object) return nullptr;
    unsigned char* memory = new (std::nothrow) unsigned char[payloadSize]();
    if (memory == nullptr) return nullptr;
    object->mapping_ = memory;
    object->mappingSize_ = payloadSize;
    object->payload_ = memory;
    if (init && !init(memory)) return nullptr;
    return object->TakeKernelObject(nullptr, true) ? object.release() : nullptr;
}

// The kernel counts the holders of every object and removes it with the last one.
void NamedObject::Release(NamedObject* object) { delete object; }

std::string NamedObject::SystemName(Kind kind, const wchar_t* name) {
    return ValidObjectName(name) ? DeriveObjectName(kind, name) : std::string();
}

// The namespace of this user's objects, in place of a folder: "Local\vorn.<SID>".
std::string NamedObject::FolderPath() {
    if (!TheUser().valid) return std::string();
    const std::wstring prefix = NamePrefix();
    return tcs_to_mbs(prefix.substr(0, prefix.size() - 1));
}

void* NamedObject::MapPayload() {
    if (section_ == nullptr || kind_ != KindShm) return nullptr;
    void* address = MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, High(payloadOffset_),
                                  Low(payloadOffset_), static_cast<SIZE_T>(payloadSize_));
    if (address == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mapsLock_);
    try {
        maps_.push_back(address);
    } catch (const std::bad_alloc&) {
        UnmapViewOfFile(address);
        return nullptr;
    }
    return address;
}

void NamedObject::UnmapPayload(void* address) {
    std::lock_guard<std::mutex> lock(mapsLock_);
    for (auto it = maps_.begin(); it != maps_.end(); ++it) {
        if (*it == address) {
            UnmapViewOfFile(address);
            maps_.erase(it);
            return;
        }
    }
}

// Under the registry's locks. Makes the object when the name is free, otherwise joins it.
bool NamedObject::Make(const Initializer& init, void* security) {
    if (payloadSize_ > static_cast<uint64>(INT64_MAX) - payloadOffset_) return false;
    const uint64 total = payloadOffset_ + payloadSize_;
    const std::wstring name = KernelName(systemName_);
    // SEC_COMMIT charges every page now: a block that does not fit is refused here.
    section_ =
        CreateFileMappingW(INVALID_HANDLE_VALUE, static_cast<SECURITY_ATTRIBUTES*>(security),
                           PAGE_READWRITE | SEC_COMMIT, High(total), Low(total), name.c_str());
    const DWORD error = GetLastError();
    if (section_ == nullptr) {
        Refuse(ErrorText(name, error));
        return false;
    }
    if (error == ERROR_ALREADY_EXISTS) return Join();
    void* whole = MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                static_cast<SIZE_T>(kind_ == KindShm ? sizeof(Header) : total));
    if (whole == nullptr) return false;
    Header* header = static_cast<Header*>(whole);
    header->magic = HeaderMagic;
    header->kind = kind_;
    header->layoutVersion = LayoutVersion;
    header->abiTag = AbiTag;
    header->payloadOffset = payloadOffset_;
    header->payloadSize = payloadSize_;
    header->nameLength = static_cast<std::uint32_t>(name_.size());
    for (size_t i = 0; i < name_.size(); ++i)
        header->name[i] = static_cast<std::uint32_t>(name_[i]);
    if (kind_ == KindShm) {
        UnmapViewOfFile(whole);
        return true;
    }
    mapping_ = whole;
    mappingSize_ = total;
    payload_ = static_cast<char*>(whole) + payloadOffset_;
    return (!init || init(payload_)) && TakeKernelObject(security, true);
}

// Under the registry's locks. Joins the object when somebody holds one of this name, it is the
// user's alone and its header names exactly this kind and name, with sizes that fit the mapping.
bool NamedObject::Join() {
    const std::wstring name = KernelName(systemName_);
    if (section_ == nullptr) {
        section_ =
            OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, name.c_str());
        const DWORD error = GetLastError();
        if (section_ == nullptr) {
            if (error != ERROR_FILE_NOT_FOUND) Refuse(ErrorText(name, error));
            return false;
        }
    }
    if (!OwnedByUser(section_)) {
        Refuse(ErrorText(name, ERROR_ACCESS_DENIED));
        return false;
    }
    void* whole = MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (whole == nullptr) return false;
    MEMORY_BASIC_INFORMATION region;
    Header header;
    uint64 mapped = 0;
    if (VirtualQuery(whole, &region, sizeof region) == sizeof region) mapped = region.RegionSize;
    if (mapped >= sizeof header) std::memcpy(&header, whole, sizeof header);
    bool fits = mapped >= sizeof header && header.magic == HeaderMagic &&
                header.kind == static_cast<std::uint32_t>(kind_) &&
                header.layoutVersion == LayoutVersion && header.abiTag == AbiTag &&
                header.payloadOffset == payloadOffset_ && header.payloadOffset <= mapped &&
                header.payloadSize != 0 && header.payloadSize <= mapped - header.payloadOffset &&
                SizeFits(kind_, header.payloadSize, payloadSize_) &&
                header.nameLength == name_.size();
    for (size_t i = 0; fits && i < name_.size(); ++i) {
        fits = header.name[i] == static_cast<std::uint32_t>(name_[i]);
    }
    if (!fits || kind_ == KindShm) {
        UnmapViewOfFile(whole);
        if (fits) payloadSize_ = header.payloadSize;
        return fits;
    }
    mapping_ = whole;
    mappingSize_ = header.payloadOffset + header.payloadSize;
    payload_ = static_cast<char*>(whole) + payloadOffset_;
    return TakeKernelObject(nullptr, false);
}

// The kernel mutex or event beside the mapping: made by the object's maker (its maker holds the
// registry's locks until it is there), opened by everybody who joins. A private one has no name.
bool NamedObject::TakeKernelObject(void* security, bool mayMake) {
    if (kind_ == KindShm) return true;
    SECURITY_ATTRIBUTES* attributes = static_cast<SECURITY_ATTRIBUTES*>(security);
    const std::wstring name = named_ ? KernelName(systemName_) + L".object" : std::wstring();
    const wchar_t* system = named_ ? name.c_str() : nullptr;
    const EventParameters* event = static_cast<const EventParameters*>(payload_);
    if (kind_ == KindMutex) {
        kernel_ = mayMake
                      ? CreateMutexW(attributes, FALSE, system)
                      : OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, system);
    } else {
        kernel_ = mayMake
                      ? CreateEventW(attributes, event->manualReset != 0, event->initialState != 0,
                                     system)
                      : OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL, FALSE, system);
    }
    const DWORD error = GetLastError();
    if (kernel_ == nullptr) {
        if (named_) Refuse(ErrorText(name, error));
        return false;
    }
    if (named_ && (!mayMake || error == ERROR_ALREADY_EXISTS) && !OwnedByUser(kernel_)) {
        Refuse(ErrorText(name, ERROR_ACCESS_DENIED));
        return false;
    }
    return true;
}

}  // namespace Vorn
