#pragma once

#include <cstddef>
#include <vector>

#include "Bases/Types.h"

namespace Vorn {
namespace ShmTest {

// The bytes of a test stream: byte i of every stream is PatternByte(i), so a reader can check
// order and completeness without keeping what it received.
inline unsigned char PatternByte(uint64 i) {
    return static_cast<unsigned char>((i * 2654435761u) >> 11);
}

inline std::vector<unsigned char> PatternChunk(uint64 from, std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t k = 0; k < size; ++k) bytes[k] = PatternByte(from + k);
    return bytes;
}

// Checks bytes as they arrive against the pattern; not thread-safe (one receive chain feeds it).
class PatternChecker {
public:
    void Add(const unsigned char* data, uint64 size) {
        for (uint64 k = 0; k < size; ++k) {
            if (data[k] != PatternByte(count + k)) intact = false;
        }
        count += size;
    }
    uint64 count = 0;
    bool intact = true;
};

}  // namespace ShmTest
}  // namespace Vorn
