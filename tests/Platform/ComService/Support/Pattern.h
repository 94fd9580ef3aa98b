#pragma once

// The bytes of a test stream: byte i of every stream is PatternByte(i), so a reader can check
// order and completeness without keeping what it received, and a piece taken from any offset
// shows where it belongs.

#include <cstddef>
#include <vector>

#include "Bases/Types.h"

namespace Vorn {
namespace Testing {

inline unsigned char PatternByte(uint64 i) {
    return static_cast<unsigned char>((i * 2654435761u) >> 13);
}

// The `size` bytes of the stream from `from` on.
inline std::vector<unsigned char> Pattern(uint64 from, uint64 size) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = PatternByte(from + k);
    return bytes;
}

// Checks bytes as they arrive against the stream; not thread-safe (one receive chain feeds it).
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

}  // namespace Testing
}  // namespace Vorn
