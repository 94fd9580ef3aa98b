#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Bases/Cs.h"
#include "Bases/Types.h"

namespace Vorn {

// The buffers that the service copied for SendCopy and BroadcastCopy, each with the number of
// reports (sent or canceled) still due for it. The service owns these buffers: it frees one when
// its last report is settled, and never shows it to the application's observer.
//
// A copy of up to kLargestPooled bytes is a block of a slab: a header with its count of owed
// settlements, then the bytes. Its last settlement puts the block on its size class's free stack
// and a later Make takes it again, so the sender and the reporter share no lock and no map per
// copy. A report tells a copy from an application's buffer by the address alone: slabs are only
// ever added, and a buffer inside one is a copy. Larger copies (and those made once the slab
// table is full) are single buffers in `alone`, found under `lock`. Slabs are kept for reuse and
// freed with the service, with any copy still held.
//
// Threads and locks: any thread. `making` guards what only Make takes: the private lists
// `spare`, the carving of slabs (`carve`, `carveEnd`, `grown`) and `slabMemory`. The free stacks
// `freed` are pushed by Settle on any thread and emptied whole by Make under `making`, so a
// popped block is never seen again by a racing pop. `slabs` entries below `slabCount` are written
// once, before the release store of `slabCount`, and read anywhere. `lock` guards `alone`;
// `aloneLive` mirrors its size so that a report, while no large copy is out, takes no lock. A copy
// is entered before any session sees it.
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
    struct Block;
    struct Slab {
        std::uintptr_t begin;
        std::uintptr_t end;
    };

    static constexpr int kClasses = 11;  // 64 B, 128 B, ... 64 KiB
    static constexpr uint64 kLargestPooled = uint64(64) << (kClasses - 1);
    static constexpr int kMostSlabs = 64;
    static constexpr std::size_t kFirstSlabBytes = 256 * 1024;

    // The block a pooled copy's bytes belong to, or null for any other buffer.
    Block* PooledBlock(const unsigned char* data) const;
    // A free block of `sizeClass`, or null when the slab table is full. Under `making`.
    Block* Take(int sizeClass);
    Block* Carve(int sizeClass);
    unsigned char* MakeAlone(const unsigned char* data, uint64 size);
    bool SettleAlone(unsigned char* data);

    Cs making;
    Block* spare[kClasses] = {};                               // guarded by making
    unsigned char* carve[kClasses] = {};                       // guarded by making
    unsigned char* carveEnd[kClasses] = {};                    // guarded by making
    int grown[kClasses] = {};                                  // guarded by making
    std::vector<std::unique_ptr<unsigned char[]>> slabMemory;  // guarded by making
    Slab slabs[kMostSlabs] = {};                               // see the class comment
    std::atomic<int> slabCount{0};
    // Pushed by the reporting threads, apart from what the sender touches.
    alignas(64) std::atomic<Block*> freed[kClasses] = {};

    alignas(64) Cs lock;
    std::unordered_map<unsigned char*, uint64> alone;  // guarded by lock
    std::atomic<std::size_t> aloneLive{0};             // written under lock, read anywhere
};

}  // namespace Vorn
