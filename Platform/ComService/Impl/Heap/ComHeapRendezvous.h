#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Bases/Event.h"
#include "Bases/Mutex.h"

namespace Vorn {

struct ComHeapRendezvousBlock;

// The rendezvous of an in-process listen address: the block, the listener mutex and the
// listener event. They are kept in a registry of this process, by address, never in shared
// memory or under a system name: another process cannot see them, and a listener of another
// process under the same name (or a shared-memory listener) is another rendezvous. The listener
// creates them, each session of the address joins them; every holder has its own handle, and the
// objects live while any holder keeps its handle open, after which the address is free in the
// registry.
//
// Threads: Create, Open and Close may run on any thread (the registry has its own lock), but one
// handle is opened and closed by its owner while no other thread uses that handle.
class ComHeapRendezvous {
public:
    // The longest address an in-process listener or client takes; longer ones are refused.
    static constexpr std::size_t MaxAddressLength = 217;

    static bool IsUsableAddress(const std::wstring& address) {
        return address.size() <= MaxAddressLength;
    }

    ComHeapRendezvous() = default;
    ~ComHeapRendezvous() { Close(); }
    ComHeapRendezvous(const ComHeapRendezvous&) = delete;
    ComHeapRendezvous& operator=(const ComHeapRendezvous&) = delete;

    // Makes or joins the objects of `address` (listener side). Nonzero when open.
    int Create(const std::wstring& address);
    // Joins them (session side); fails when nobody holds them under the address.
    int Open(const std::wstring& address);
    int IsOpened() const { return objects ? 1 : 0; }
    void Close() { objects.reset(); }

    // Only while open. The block is at the same address for every holder.
    ComHeapRendezvousBlock* GetBlock();
    Mutex& GetMutex();
    Event& GetEvent();

    // The objects of one address, as the registry keeps them.
    struct Objects;

private:
    std::shared_ptr<Objects> objects;  // null while closed
};

}  // namespace Vorn
