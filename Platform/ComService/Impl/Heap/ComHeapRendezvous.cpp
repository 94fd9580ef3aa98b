#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"

#include <map>
#include <mutex>
#include <new>

#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"

namespace Vorn {

struct ComHeapRendezvous::Objects {
    explicit Objects(const std::wstring& value) : address(value) {
        mutex.Create(nullptr);
        event.Create(1, 0, nullptr);
    }
    bool IsUsable() const {
        return block.IsUsable() && mutex.IsOpened() != 0 && event.IsOpened() != 0;
    }

    const std::wstring address;
    ComHeapRendezvousBlock block;
    Mutex mutex;  // private to the process
    Event event;  // private to the process, manual reset
};

namespace {

// The addresses that have a rendezvous in this process. An entry stays while any handle holds
// its objects; the last one to let go erases it. Never destroyed, so that handles closed during
// the process's exit still find it.
class Registry {
public:
    static Registry& Get() {
        static Registry* const registry = new Registry;
        return *registry;
    }

    typedef ComHeapRendezvous::Objects Objects;
    typedef std::shared_ptr<Objects> Handle;

    // The objects of `address`; made when `make` is set and there are none. Null when there are
    // none (and none could be made).
    Handle Take(const std::wstring& address, bool make) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto found = entries.find(address);
        if (found != entries.end()) {
            if (Handle held = found->second.lock()) return held;
        }
        if (!make) return nullptr;
        // Objects that fail on the way are dropped through Drop, which may take the lock again.
        try {
            Handle made(new Objects(address), [this](Objects* gone) { Drop(gone); });
            if (!made->IsUsable()) return nullptr;
            entries[address] = made;
            return made;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

private:
    Registry() = default;

    // The last handle let go: the entry goes, unless the address has been given new objects
    // meanwhile.
    void Drop(Objects* gone) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            auto found = entries.find(gone->address);
            if (found != entries.end() && found->second.expired()) entries.erase(found);
        }
        delete gone;
    }

    std::recursive_mutex lock;
    std::map<std::wstring, std::weak_ptr<Objects>> entries;  // guarded by lock
};

}  // namespace

int ComHeapRendezvous::Create(const std::wstring& address) {
    objects = IsUsableAddress(address) ? Registry::Get().Take(address, true) : nullptr;
    return IsOpened();
}

int ComHeapRendezvous::Open(const std::wstring& address) {
    objects = IsUsableAddress(address) ? Registry::Get().Take(address, false) : nullptr;
    return IsOpened();
}

ComHeapRendezvousBlock* ComHeapRendezvous::GetBlock() { return &objects->block; }

Mutex& ComHeapRendezvous::GetMutex() { return objects->mutex; }

Event& ComHeapRendezvous::GetEvent() { return objects->event; }

}  // namespace Vorn
