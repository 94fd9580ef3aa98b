#pragma once

#include <cstdint>

namespace Vorn {

// Sizes, counts and ids are 64-bit unsigned throughout the library.
typedef std::uint64_t uint64;

}  // namespace Vorn
