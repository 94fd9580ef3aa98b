#pragma once

#include <string>

#include "Bases/Types.h"

namespace Vorn {

class NamedObject;

// A named block of shared memory, readable and writable, zero-filled when first made. It
// vanishes when its last holder closes it, also when holders die; Open fails when nobody holds
// one of the name. Every Map may give another address; Unmap each address that Map gave.
class Shm {
public:
    Shm();
    ~Shm();
    Shm(const Shm&) = delete;
    Shm& operator=(const Shm&) = delete;

    // Makes or joins the block of this name. readOnly must be 0 (the library maps read-write);
    // zeroFill nonzero clears a block that is made anew. A block joined keeps its own size,
    // which must be at least `size`. Nonzero on success.
    int Create(uint64 size, const wchar_t* name, int readOnly, int zeroFill);
    int Create(uint64 size, const std::wstring& name, int readOnly, int zeroFill) {
        return Create(size, name.c_str(), readOnly, zeroFill);
    }
    // Joins an existing block; fails when nobody holds one of this name. Nonzero on success.
    int Open(const wchar_t* name, int readOnly);
    int Open(const std::wstring& name, int readOnly) { return Open(name.c_str(), readOnly); }
    int IsOpened() const;
    // Unmaps nothing: every address that Map gave must have been given to Unmap before.
    void Close();

    // The block's size in bytes; 0 when not open.
    uint64 GetSize() const;
    // The block's first byte, null on failure.
    void* Map();
    void Unmap(void* address);

private:
    NamedObject* object_;
};

}  // namespace Vorn
