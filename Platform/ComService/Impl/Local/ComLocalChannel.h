#pragma once

#include "Bases/Event.h"
#include "Bases/SerialBuffer.h"
#include "Bases/Types.h"
#include "Platform/ComService/Impl/ComSendQueue.h"
#include "Platform/ComService/Impl/Local/ComChannelRing.h"

namespace Vorn {

class ComCopyChooser;

// A reader that sleeps until its channel's writer tells it of data (ComLocalChannel::
// SleepUntilData). DataArrived is called by the writer's side, under the channel lock, on any
// thread: it may take the reader's own locks below the channel lock, and must not call the
// channel.
class ComChannelReader {
public:
    virtual void DataArrived() = 0;

protected:
    ~ComChannelReader() = default;
};

// One direction of a local session as ComLocalSession drives it: a channel ring with its channel
// lock and data event, written by one session and read by its partner. Each local transport has
// one class of this role (ComHeapChannel, ComShmChannel); a session holds two of them, its own,
// which it writes, and its partner's, which it reads. Calls run one way: the session's chains
// call the channel, the channel runs the ring's passes under its lock; nothing here calls back
// into the session, and no application code runs inside a pass.
//
// Threads: the writer side belongs to the send chain (lent to a Send for the write pass it
// holds), the reader side to the receive chain, each one call at a time. Every call is made with
// no session lock held; each takes and lets go of the channel lock itself.
class ComLocalChannel {
public:
    // Reader side, before each pass: false when the channel cannot be used yet (the step is
    // tried again).
    virtual bool PrepareRead() = 0;
    // Reader side: waits up to `ms` (0 only tests) for the data event; nonzero when it is set.
    virtual int WaitData(unsigned int ms) = 0;
    // Reader side: the data event itself, for a pause that may also be ended by setting it. The
    // reader treats a set event with nothing in the ring as empty, so a spurious set is harmless.
    virtual Event& GetDataEvent() = 0;
    // Reader side: an event that the writer sets after each set of the data event, one for all
    // the channels that the reader's pool reads, so that a pause of a pool of many sessions may
    // wait on it; null (as here) when the writer sets none.
    virtual Event* GetDoorbell() { return nullptr; }
    // Reader side: true when the writer can wake a sleeping reader (SleepUntilData), so that an
    // idle reader need not look at the data event at all; false when the writer may be in
    // another process.
    virtual bool WakesReader() const = 0;
    // Reader side, only where WakesReader: unless the data event is set by now (false), the
    // writer calls `reader`'s DataArrived once, as it next sets the data event or closes the
    // ring. The call stays asked for until it is made or the reading ends.
    virtual bool SleepUntilData(ComChannelReader& reader) = 0;
    // Reader side, the data event found set: one read pass into `buffer`, the data event reset
    // when the pass emptied the ring. A channel whose writer is trusted not to touch held bytes
    // may instead give a run of them in `inPlace` (or of bytes it holds elsewhere, such as a
    // buffer its writer lent), with the lock let go and the bytes still held; the reader then
    // delivers them and calls Consume, and `result` is meaningless until then. At most the
    // buffer's maximum size either way. False when the channel lock was not had; the step is then
    // tried again.
    virtual bool Read(SerialBuffer& buffer, ComChannelRing::Run& inPlace,
                      ComChannelRing::ReadResult& result) = 0;
    // Reader side, after a run given by Read was delivered: removes its `n` bytes from the ring,
    // waiting for the channel lock, the data event reset when the ring is emptied.
    virtual ComChannelRing::ReadResult Consume(uint64 n) = 0;
    // Reader side, as the receive chain ends: lets the channel go.
    virtual void EndReading() = 0;

    // Writer side, before the queue is taken: false when the channel cannot be used yet.
    virtual bool PrepareWrite() = 0;
    // Writer side, holding the session's write pass: one write pass of `records` (see
    // ComChannelRing::Write), the data event set when bytes were copied. Without `wait` it only
    // tries the channel lock and copies nothing when the lock is taken.
    virtual ComChannelRing::WriteResult Write(ComSendQueue& records, ComCopyChooser& chooser,
                                              bool wait) = 0;
    // Writer side, without the channel lock: whether the ring seems to have room again.
    virtual bool SeemsToHaveRoom() = 0;
    // Writer side, the ring found full: asks the reader for word of the room it makes and waits
    // up to `ms` (0 not at all) for it.
    virtual void WaitForRoom(unsigned int ms) = 0;
    // Writer side, as the send chain ends: marks the ring closed for the reader, sets the data
    // event and lets the channel go.
    virtual void EndWriting() = 0;

protected:
    ~ComLocalChannel() = default;
};

}  // namespace Vorn
