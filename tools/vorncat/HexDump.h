#pragma once

#include <string>

#include "Platform/ComService/ComService.h"

namespace vorncat {

// Lines of 16 bytes: the offset in the stream, the bytes in hex, the printable ones as text.
// Each call starts a new line at `offset`, so a chunk shows up as soon as it arrives.
std::string HexDump(const unsigned char* data, Vorn::uint64 size, Vorn::uint64 offset);

}  // namespace vorncat
