/*
 * Allocates a channel ring in two steps, the zeroed bytes and then the object that owns them, and
 * hands it out only once its header is formatted.
 */
#include "Platform/ComService/Impl/Heap/ComHeapRing.h"

#include <cstddef>
#include <limits>
#include <new>

namespace Vorn {

ComHeapRing::ComHeapRing(unsigned char* storage, uint64 storageSize)
    : readerPace(nullptr),
      writerPace(nullptr),
      sleepingReader(nullptr),
      bytes(storage),
      capacity(storageSize) {}

ComHeapRing::~ComHeapRing() { delete[] bytes; }

ComHeapRing* ComHeapRing::Create(uint64 capacity) {
    // Where size_t is 32 bits, the cast below would cut a larger capacity short.
    if (capacity > std::numeric_limits<std::size_t>::max()) return nullptr;
    unsigned char* bytes = new (std::nothrow) unsigned char[static_cast<std::size_t>(capacity)]();
    if (bytes == nullptr) return nullptr;
    ComHeapRing* ring = new (std::nothrow) ComHeapRing(bytes, capacity);
    if (ring == nullptr) {
        delete[] bytes;
        return nullptr;
    }
    // The ring owns the bytes by now, so deleting it frees both.
    if (ring->View().Format() == 0) {
        delete ring;
        return nullptr;
    }
    return ring;
}

void ComHeapRing::Destroy(ComHeapRing* ring) { delete ring; }

}  // namespace Vorn
