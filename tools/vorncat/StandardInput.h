#pragma once

#include <cstddef>

namespace vorncat {

// The program's standard input, read by one thread at a time.

// Whether it is a terminal (then its end does not end a session by itself).
bool StandardInputIsTerminal();

// Reads up to `size` bytes that come within `waitMs`: their count, 0 at the end of the input,
// -1 when nothing came in time (or an interruption came).
long ReadStandardInput(unsigned char* buffer, std::size_t size, int waitMs);

}  // namespace vorncat
