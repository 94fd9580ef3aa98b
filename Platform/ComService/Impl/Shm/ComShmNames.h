#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vorn {

// The names of the kernel objects through which shared-memory sessions meet. They are the
// transport's wire format towards other processes and must stay as they are.
//
// Listener objects (per listen address A): "Vorn ComService Shm Listener - A" for the rendezvous
// block, with " Mutex" and " Event" appended for its lock and event. Channel objects (per address
// and role, "Server" for the accepted session, "Client" for the connecting one): "Vorn ComService
// Shm Session - A (R)" for the ring, "... - A Mutex (R)" and "... - A Event (R)" for its lock and
// data event. Every name must fit 254 characters, so the longest address that gives every name
// is 209 characters; the transport refuses longer ones instead of truncating a name.
//
// The doorbell of a receiving transport (per process P and transport serial S, in decimal):
// "Vorn ComService Shm Doorbell - P S", an event that the partner of each of its sessions sets
// after it set that session's data event.
class ComShmNames {
public:
    static const std::size_t MaxAddressLength = 209;

    enum Role { Client = 0, Server = 1 };

    // True when every name of `address` fits.
    static bool IsUsableAddress(const std::wstring& address);

    static std::wstring ListenerBlock(const std::wstring& address);
    static std::wstring ListenerMutex(const std::wstring& address);
    static std::wstring ListenerEvent(const std::wstring& address);

    static std::wstring ChannelBlock(const std::wstring& address, Role role);
    static std::wstring ChannelMutex(const std::wstring& address, Role role);
    static std::wstring ChannelEvent(const std::wstring& address, Role role);

    static std::wstring Doorbell(std::uint32_t processId, std::uint32_t serial);
};

}  // namespace Vorn
