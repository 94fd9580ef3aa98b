/*
 * Keeps the bytes in one realloc-managed block, where size_ counts those held and capacity_ those
 * allocated. Appends grow the block through Reserve, which may move it, so a pointer from
 * GetBuffer must be fetched again after an append. Removing and clearing lower size_ but keep the
 * allocation for reuse.
 */
#include "Bases/SerialBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Vorn {

namespace {

// Grows the allocation to at least `needed` bytes; false when memory is exhausted.
bool Reserve(unsigned char*& data, uint64& capacity, uint64 needed) {
    if (needed <= capacity) return true;
    // Doubles from at least 64, so that many small appends cost few moves: 100 bytes needed at
    // capacity 64 give 128. Past half the uint64 range doubling would overflow, so the exact need
    // is taken.
    uint64 next = capacity < 64 ? 64 : capacity;
    while (next < needed) next = next > (UINT64_MAX >> 1) ? needed : next * 2;
    void* grown = std::realloc(data, next);
    // A failed realloc leaves the old block as it was, so data and capacity still describe it.
    if (grown == nullptr) return false;
    data = static_cast<unsigned char*>(grown);
    capacity = next;
    return true;
}

}  // namespace

SerialBuffer::SerialBuffer() : data_(nullptr), size_(0), capacity_(0), maxSize_(0) {}

SerialBuffer::SerialBuffer(uint64 capacity) : SerialBuffer() {
    Reserve(data_, capacity_, capacity);
}

SerialBuffer::SerialBuffer(const SerialBuffer& other) : SerialBuffer() {
    maxSize_ = other.maxSize_;
    if (other.size_ > 0 && Reserve(data_, capacity_, other.size_)) {
        std::memcpy(data_, other.data_, other.size_);
        size_ = other.size_;
    }
}

SerialBuffer& SerialBuffer::operator=(const SerialBuffer& other) {
    if (this == &other) return *this;
    // Emptied first: if Reserve then fails, the buffer is empty rather than holding its old bytes
    // under the new limit.
    size_ = 0;
    maxSize_ = other.maxSize_;
    if (other.size_ > 0 && Reserve(data_, capacity_, other.size_)) {
        std::memcpy(data_, other.data_, other.size_);
        size_ = other.size_;
    }
    return *this;
}

SerialBuffer::~SerialBuffer() { std::free(data_); }

int SerialBuffer::SetMaxSize(uint64 maxSize, int reserve) {
    if (maxSize != 0 && size_ > maxSize) return 0;
    if (reserve != 0 && maxSize != 0 && !Reserve(data_, capacity_, maxSize)) return 0;
    maxSize_ = maxSize;
    return 1;
}

uint64 SerialBuffer::GetMaxSize() const { return maxSize_; }

int SerialBuffer::AddBuffer(const unsigned char* data, uint64 size, int checkMax) {
    if (size == 0) return 1;
    if (data == nullptr) return 0;
    // Must come before the sums below, which could otherwise wrap round to a small number and pass
    // both checks.
    if (size > UINT64_MAX - size_) return 0;
    if (checkMax != 0 && maxSize_ != 0 && size_ + size > maxSize_) return 0;
    if (!Reserve(data_, capacity_, size_ + size)) return 0;
    std::memcpy(data_ + size_, data, size);
    size_ += size;
    return 1;
}

void SerialBuffer::RemoveFront(uint64 count) {
    if (count >= size_) {
        size_ = 0;
        return;
    }
    // The two ranges may overlap, hence memmove: dropping 3 of 10 bytes moves 7 bytes down by 3.
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
}

unsigned char* SerialBuffer::GetBuffer() const { return data_; }

uint64 SerialBuffer::GetSize() const { return size_; }

void SerialBuffer::Clear() { size_ = 0; }

}  // namespace Vorn
