#pragma once

#include "Bases/BasesExport.h"
#include "Bases/Types.h"

namespace Vorn {

// Contiguous bytes that grow at the end. A parser keeps the bytes of an incomplete message here
// between two receives; a reading session collects one read pass here. Not thread-safe.
class VORN_BASES_API SerialBuffer {
public:
    SerialBuffer();
    // Reserves room for `capacity` bytes.
    explicit SerialBuffer(uint64 capacity);
    SerialBuffer(const SerialBuffer& other);
    SerialBuffer& operator=(const SerialBuffer& other);
    ~SerialBuffer();

    // Sets the most bytes the buffer holds (0: no limit); reserve nonzero makes room for them
    // now. Nonzero on success; fails, keeping the bytes and the former limit, when more are held
    // than the new limit or the room cannot be made.
    int SetMaxSize(uint64 maxSize, int reserve);
    uint64 GetMaxSize() const;

    // Appends a copy of `size` bytes. With checkMax nonzero it refuses (0, nothing appended)
    // bytes that would pass the maximum size. Nonzero on success.
    int AddBuffer(const unsigned char* data, uint64 size, int checkMax = 1);
    // Drops the first `count` bytes (all of them when count exceeds the size).
    void RemoveFront(uint64 count);

    // All held bytes; null while no room was ever made for any.
    unsigned char* GetBuffer() const;
    uint64 GetSize() const;
    void Clear();

private:
    unsigned char* data_;
    uint64 size_;
    uint64 capacity_;
    uint64 maxSize_;
};

}  // namespace Vorn
