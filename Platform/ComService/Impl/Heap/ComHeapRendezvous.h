#pragma once

#include <string>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/Shm.h"

namespace Vorn {

struct ComHeapRendezvousBlock;

// The three named objects of an in-process listen address: the rendezvous block, the listener
// mutex and the listener event. The listener creates them, each session of the address opens
// them; every holder has its own set, and the objects live while any holder keeps them open.
// Not thread-safe: the owner of a set opens and closes it while no other thread uses it.
class ComHeapRendezvous {
public:
    // The longest address whose object names fit the 255-unit name buffer (zero included).
    static constexpr std::size_t MaxAddressLength = 217;

    static bool IsUsableAddress(const std::wstring& address) {
        return address.size() <= MaxAddressLength;
    }
    static std::wstring BlockName(const std::wstring& address);
    static std::wstring MutexName(const std::wstring& address);
    static std::wstring EventName(const std::wstring& address);

    // Makes or joins all three (listener side). Nonzero when all are open; otherwise none is.
    int Create(const std::wstring& address);
    // Joins all three (session side); fails when nobody listens or listened under the address.
    int Open(const std::wstring& address);
    int IsOpened() const;
    void Close();

    // A new mapping of the block (another address on every call); null on failure.
    ComHeapRendezvousBlock* Map();
    void Unmap(ComHeapRendezvousBlock* block);

    Mutex& GetMutex() { return mutex; }
    Event& GetEvent() { return event; }

private:
    Shm shm;
    Mutex mutex;
    Event event;
};

}  // namespace Vorn
