#pragma once

#include <atomic>
#include <cstddef>
#include <unordered_map>

#include "Bases/Cs.h"
#include "Bases/Types.h"

namespace Vorn {

// The buffers that the service copied for SendCopy and BroadcastCopy, each with the number of
// reports (sent or canceled) still due for it. The service owns these buffers: it frees one when
// its last report is settled, and never shows it to the application's observer.
//
// Threads and lock: any thread (the sender's, a transport's thread reporting a buffer). `lock`
// guards `owed`; `live` mirrors its size so that the report of an application's own buffer, while
// no copy is out, costs one atomic load. A copy is entered before any session sees it, so a report
// of it always finds `live` above 0.
class ComSendCopies {
public:
    ComSendCopies() = default;
    ComSendCopies(const ComSendCopies&) = delete;
    ComSendCopies& operator=(const ComSendCopies&) = delete;
    // Frees what is left; by then every transport has stopped and no session holds a copy.
    ~ComSendCopies();

    // A copy of `size` bytes at `data`, owed one settlement.
    unsigned char* Make(const unsigned char* data, uint64 size);
    // One more settlement is owed for `copy`; called before the copy is handed to another session.
    void Owe(unsigned char* copy);
    // True when `data` is a copy: one settlement less, and the copy is freed with the last. False,
    // changing nothing, for any other buffer.
    bool Settle(unsigned char* data);

private:
    Cs lock;
    std::unordered_map<unsigned char*, uint64> owed;  // guarded by lock
    std::atomic<std::size_t> live{0};                 // written under lock, read anywhere
};

}  // namespace Vorn
