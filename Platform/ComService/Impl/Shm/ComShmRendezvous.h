#pragma once

#include <cstdint>
#include <string>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/Shm.h"
#include "Bases/Types.h"

namespace Vorn {

// The listener objects of one shared-memory address: the rendezvous block, its mutex and its
// event, named by ComShmNames. The listener creates them; each session opens them by name.
//
// Block layout (1024 bytes, zero when new; unsigned 32-bit little-endian fields, the rest unused):
//    0  accepting          1 while the listener takes a connect request
//    4  requestPending     the request's state (Request below), nonzero from a client's request
//                          until the listener finds the address free
//    8  peerGone           1 when a session found its partner's process gone
//   12  serverProcessId    process of the accepted session; 0 while a request is being taken
//   16  clientProcessId    process of the client that placed the request
//   20  listenerProcessId  process of the listener that holds the address; 0 while none does
//   24  listenerSerial     which listener of that process holds it
//   28  serverDoorbell     the serial of the doorbell (ComShmNames::Doorbell) of the accepted
//                          session's transport, which its partner sets after each wake of the
//                          data event; 0 when it has none
//   32  clientDoorbell     the same of the client that placed the request
// Every process that uses the address reads and writes these fields only while it holds the
// mutex. Another process may write anything there: the fields are states, flags and process ids
// that are only compared and passed to IsExistProcess, never used as sizes or offsets.
//
// A request moves RequestPlaced (the client) -> RequestTaken (the listener, once) and, when the
// listener could not make its session, -> RequestRefused, which ends the waiting client; the
// listener clears it (NoRequest) once the address is free. That may come before the client has
// made its channel, so a waiting client that finds its request cleared ends as refused. Only a
// placed request is ever accepted, so a stray signal of the event makes no session.
//
// The doorbells: the client names its transport's doorbell as it places the request, the
// accepted session as it takes it. A session rings its partner's doorbell, and pauses on its own
// for the partner's data, only when the partner named one. The listener clears both with the
// request, so a client of a build that knows no doorbells, which leaves them alone, names none.
//
// Threads: Create, Open and Close belong to the owner (the listener's control thread, or a
// session before its step chains start and after they ended); Update and the event may be used
// from any thread while the objects are open.
class ComShmRendezvous {
public:
    static const uint64 BlockSize = 1024;

    enum Request : std::uint32_t {
        NoRequest = 0,
        RequestPlaced = 1,
        RequestTaken = 2,
        RequestRefused = 3,
    };

    struct Fields {
        std::uint32_t accepting;
        std::uint32_t requestPending;
        std::uint32_t peerGone;
        std::uint32_t serverProcessId;
        std::uint32_t clientProcessId;
        std::uint32_t listenerProcessId;
        std::uint32_t listenerSerial;
        std::uint32_t serverDoorbell;
        std::uint32_t clientDoorbell;
    };
    static_assert(sizeof(Fields) == 36, "the block's fields are nine packed 32-bit integers");

    ComShmRendezvous() = default;
    ComShmRendezvous(const ComShmRendezvous&) = delete;
    ComShmRendezvous& operator=(const ComShmRendezvous&) = delete;

    // Makes or joins the three objects of `address`; nonzero when all three are open, otherwise
    // none stays open.
    int Create(const std::wstring& address);
    // Joins the three objects of a listening address; nonzero when all three are open, otherwise
    // none stays open.
    int Open(const std::wstring& address);
    int IsOpened() const;
    void Close();

    // Maps the block, takes the mutex within `ms` and lets `change` read and write a copy of the
    // fields, which is stored back before the mutex is released; `change` may use the event.
    // Nonzero when it ran; 0 (nothing read or changed) when the block did not map or the mutex
    // was not taken in time.
    template <class Change>
    int Update(unsigned int ms, Change change) {
        Fields fields;
        void* mapped = Begin(ms, fields);
        if (mapped == nullptr) return 0;
        change(fields);
        End(mapped, fields);
        return 1;
    }

    Event& GetEvent() { return event; }

private:
    void* Begin(unsigned int ms, Fields& fields);
    void End(void* mapped, const Fields& fields);

    Shm block;
    Mutex mutex;
    Event event;  // manual reset: a client sets it after placing a request
};

}  // namespace Vorn
