#pragma once

#include "Bases/Types.h"
#include "Platform/ComService/Impl/Heap/ComHeapLoans.h"
#include "Platform/ComService/Impl/Local/ComChannelRing.h"

namespace Vorn {

class ComChannelReader;
class ComPoolPace;

// A channel ring on the process heap, as an in-process session makes it for its own channel and
// publishes it in its slot of the rendezvous block. Its bytes and the reader's pace are used only
// under the slot's channel lock.
class ComHeapRing {
public:
    // A zero-filled, formatted ring of `capacity` bytes; null when the memory cannot be had.
    static ComHeapRing* Create(uint64 capacity);
    static void Destroy(ComHeapRing* ring);

    ComHeapRing(const ComHeapRing&) = delete;
    ComHeapRing& operator=(const ComHeapRing&) = delete;

    uint64 GetCapacity() const { return capacity; }
    // The ring's bytes, header first. Used only under the channel lock.
    ComChannelRing View() { return ComChannelRing(bytes, capacity); }

    // The receive pool pace of the session that reads the ring, which the writer signals when
    // it puts bytes into an emptied ring and when it closes the channel; null while no reader
    // holds the ring. Only under the channel lock: the reader clears it there before its pool
    // may go away.
    ComPoolPace* GetReaderPace() const { return readerPace; }
    void SetReaderPace(ComPoolPace* pace) { readerPace = pace; }
    // The send pool pace of the session that writes the ring, which the reader signals when it
    // makes room in a ring whose writer waits for it; null once the writer has closed the
    // channel. Only between Enter and Leave, as the reader's.
    ComPoolPace* GetWriterPace() const { return writerPace; }
    void SetWriterPace(ComPoolPace* pace) { writerPace = pace; }
    // The reader that sleeps until the writer next sets the data event or closes the ring, which
    // the writer then wakes once; null when none sleeps. Only under the channel lock: the reader
    // clears it there as it lets the ring go.
    ComChannelReader* TakeSleepingReader() {
        ComChannelReader* reader = sleepingReader;
        sleepingReader = nullptr;
        return reader;
    }
    void SetSleepingReader(ComChannelReader* reader) { sleepingReader = reader; }
    // The stream's bytes that the writer lends rather than copies (see ComHeapLoans).
    ComHeapLoans& GetLoans() { return loans; }

private:
    ComHeapRing(unsigned char* bytes, uint64 capacity);
    ~ComHeapRing();

    ComPoolPace* readerPace;           // guarded by the channel lock
    ComPoolPace* writerPace;           // guarded by the channel lock
    ComChannelReader* sleepingReader;  // guarded by the channel lock
    ComHeapLoans loans;                // guarded by the channel lock, as it says
    unsigned char* const bytes;        // owned
    const uint64 capacity;
};

}  // namespace Vorn
