#pragma once

#include "Bases/SerialBuffer.h"
#include "Bases/Types.h"

namespace Vorn {

// How a channel ring's passes move bytes: plain copies, or streaming (non-temporal) stores. The
// ring decides where the bytes go and which kind to use (its ComCopyChooser); this class only
// copies. The one processor-specific part of the local family lives here: where the
// compiler offers no streaming stores, Streaming copies plainly.
//
// Threads: no state; any thread.
class ComRingCopy {
public:
    // The least a copy streams: shorter runs gain nothing from bypassing the cache.
    static constexpr uint64 StreamingBytes = 4096;

    // Copies n bytes with one call of the C library's copy, unless IsStringCopySlow: then in
    // pieces of at most PieceBytes. For large blocks the library uses the processor's string
    // copy, which moves lines that the partner's core touched last several times faster than a
    // loop of vector moves does: plain copies in pieces of 2 KiB carried shm:// 64 KiB records at
    // a fifth to a half of the speed of whole ones.
    static void Plain(unsigned char* to, const unsigned char* from, uint64 n);
    // Whether the string copy runs slowly from `from` to `to`: when the destination lies less
    // than AliasReach bytes (and not 0) ahead of the source modulo AliasPage. Storing into lines
    // that another core holds, as a ring's writer does, it then ran at a fourth of its speed or
    // less; a loop of vector moves keeps its speed there.
    static bool IsStringCopySlow(const unsigned char* to, const unsigned char* from);
    // Copies n bytes with streaming stores into aligned blocks (the ends plainly), fenced before
    // it returns, so that a header stored after it publishes bytes that are all there.
    static void Streaming(unsigned char* to, const unsigned char* from, uint64 n);
    // Streaming when asked for and n is at least StreamingBytes, else Plain.
    static void Copy(unsigned char* to, const unsigned char* from, uint64 n, bool streaming);
    // Appends n bytes to `buffer` in one copy, whatever the addresses: the reader stores into
    // its own buffer, where the slow case of the string copy did not show; n, or 0 when the
    // buffer refused them.
    static uint64 Append(SerialBuffer& buffer, const unsigned char* from, uint64 n);

    // The span and the reach of IsStringCopySlow: the page, and the 64-byte line.
    static constexpr uint64 AliasPage = 4096;
    static constexpr uint64 AliasReach = 64;

private:
    // The most bytes one call moves where the string copy is slow: blocks this small the
    // library copies with vector moves, at the same speed whatever the addresses.
    static constexpr uint64 PieceBytes = 2048;
};

}  // namespace Vorn
