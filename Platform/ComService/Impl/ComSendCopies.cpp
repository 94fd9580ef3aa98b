#include "Platform/ComService/Impl/ComSendCopies.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace Vorn {

// The header in front of a pooled copy's bytes; 16 bytes, so the bytes keep the slab's alignment.
struct ComSendCopies::Block {
    std::atomic<std::uint32_t> owed{0};  // settlements still due while the copy is out
    std::uint32_t sizeClass = 0;
    Block* next = nullptr;  // the free stack's or the spare list's link while the block is free
};

namespace {

constexpr std::size_t kHeader = 16;

unsigned char* BytesOf(void* block) { return static_cast<unsigned char*>(block) + kHeader; }

std::size_t BlockBytes(int sizeClass) { return kHeader + (std::size_t(64) << sizeClass); }

// Under the address sanitizer a free block's bytes, and those past a copy's size, are poisoned:
// a transport that touched a copy after its last settlement, or beyond its end, is caught as it
// would be with a buffer of its own.
void Poison(const unsigned char* bytes, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(bytes, size);
#else
    static_cast<void>(bytes);
    static_cast<void>(size);
#endif
}

void Unpoison(const unsigned char* bytes, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(bytes, size);
#else
    static_cast<void>(bytes);
    static_cast<void>(size);
#endif
}

int SizeClassOf(uint64 size) {
    int sizeClass = 0;
    while ((uint64(64) << sizeClass) < size) ++sizeClass;
    return sizeClass;
}

}  // namespace

ComSendCopies::~ComSendCopies() {
    for (auto& entry : alone) delete[] entry.first;
}

ComSendCopies::Block* ComSendCopies::PooledBlock(const unsigned char* data) const {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(data);
    const int count = slabCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (address >= slabs[i].begin && address < slabs[i].end) {
            return reinterpret_cast<Block*>(address - kHeader);
        }
    }
    return nullptr;
}

ComSendCopies::Block* ComSendCopies::Take(int sizeClass) {
    Block* block = spare[sizeClass];
    if (block == nullptr) block = freed[sizeClass].exchange(nullptr, std::memory_order_acquire);
    if (block == nullptr) return Carve(sizeClass);
    spare[sizeClass] = block->next;
    return block;
}

// Each new slab of a class holds twice the blocks of the one before; its pages are touched only
// as blocks are carved from it.
ComSendCopies::Block* ComSendCopies::Carve(int sizeClass) {
    static_assert(sizeof(Block) <= kHeader && alignof(Block) <= kHeader, "a header before bytes");
    const std::size_t blockBytes = BlockBytes(sizeClass);
    if (carve[sizeClass] == carveEnd[sizeClass]) {
        const int count = slabCount.load(std::memory_order_relaxed);
        if (count == kMostSlabs) return nullptr;
        const std::size_t blocks = std::max<std::size_t>(1, kFirstSlabBytes / blockBytes)
                                   << grown[sizeClass];
        std::unique_ptr<unsigned char[]> memory(new unsigned char[blocks * blockBytes]);
        unsigned char* const begin = memory.get();
        slabMemory.push_back(std::move(memory));
        slabs[count] = {reinterpret_cast<std::uintptr_t>(begin),
                        reinterpret_cast<std::uintptr_t>(begin + blocks * blockBytes)};
        slabCount.store(count + 1, std::memory_order_release);
        carve[sizeClass] = begin;
        carveEnd[sizeClass] = begin + blocks * blockBytes;
        ++grown[sizeClass];
    }
    Block* const block = new (carve[sizeClass]) Block;
    block->sizeClass = std::uint32_t(sizeClass);
    carve[sizeClass] += blockBytes;
    return block;
}

unsigned char* ComSendCopies::Make(const unsigned char* data, uint64 size) {
    if (size <= kLargestPooled) {
        Block* block = nullptr;
        {
            CsLocker hold(making);
            block = Take(SizeClassOf(size));
        }
        if (block != nullptr) {
            block->owed.store(1, std::memory_order_relaxed);
            unsigned char* const copy = BytesOf(block);
            Poison(copy, BlockBytes(int(block->sizeClass)) - kHeader);
            Unpoison(copy, std::size_t(size));
            std::memcpy(copy, data, size);
            return copy;
        }
    }
    return MakeAlone(data, size);
}

unsigned char* ComSendCopies::MakeAlone(const unsigned char* data, uint64 size) {
    unsigned char* copy = new unsigned char[size];
    std::memcpy(copy, data, size);
    CsLocker hold(lock);
    try {
        alone.emplace(copy, 1);
    } catch (...) {
        delete[] copy;
        throw;
    }
    aloneLive.store(alone.size());
    return copy;
}

void ComSendCopies::Owe(unsigned char* copy) {
    if (Block* const block = PooledBlock(copy)) {
        block->owed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    CsLocker hold(lock);
    ++alone.at(copy);
}

// The release of the push pairs with the acquire of Take's exchange: the next Make writes the
// block only after every reader of the old copy is done with it.
bool ComSendCopies::Settle(unsigned char* data) {
    Block* const block = PooledBlock(data);
    if (block == nullptr) return SettleAlone(data);
    if (block->owed.fetch_sub(1, std::memory_order_acq_rel) != 1) return true;
    Poison(data, BlockBytes(int(block->sizeClass)) - kHeader);
    std::atomic<Block*>& stack = freed[block->sizeClass];
    Block* head = stack.load(std::memory_order_relaxed);
    do {
        block->next = head;
    } while (!stack.compare_exchange_weak(head, block, std::memory_order_release,
                                          std::memory_order_relaxed));
    return true;
}

bool ComSendCopies::SettleAlone(unsigned char* data) {
    if (aloneLive.load() == 0) return false;
    CsLocker hold(lock);
    const auto entry = alone.find(data);
    if (entry == alone.end()) return false;
    if (--entry->second == 0) {
        delete[] entry->first;
        alone.erase(entry);
        aloneLive.store(alone.size());
    }
    return true;
}

}  // namespace Vorn
