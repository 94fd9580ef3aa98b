#pragma once

#include "Bases/SerialBuffer.h"
#include "Bases/Types.h"

namespace Vorn {

// How a channel ring's passes move bytes: plain copies in pieces, or streaming (non-temporal)
// stores. The ring decides where the bytes go and which kind to use (its ComCopyChooser); this
// class only copies. The one processor-specific part of the local family lives here: where the
// compiler offers no streaming stores, Streaming copies plainly.
//
// Threads: no state; any thread.
class ComRingCopy {
public:
    // The least a copy streams: shorter runs gain nothing from bypassing the cache.
    static constexpr uint64 StreamingBytes = 4096;

    // Copies n bytes with plain copies of at most PieceBytes each.
    static void Plain(unsigned char* to, const unsigned char* from, uint64 n);
    // Copies n bytes with streaming stores into aligned blocks (the ends plainly), fenced before
    // it returns, so that a header stored after it publishes bytes that are all there.
    static void Streaming(unsigned char* to, const unsigned char* from, uint64 n);
    // Streaming when asked for and n is at least StreamingBytes, else Plain.
    static void Copy(unsigned char* to, const unsigned char* from, uint64 n, bool streaming);
    // Appends n bytes to `buffer` piece by piece; the bytes appended, fewer than n only when the
    // buffer refused more.
    static uint64 Append(SerialBuffer& buffer, const unsigned char* from, uint64 n);

private:
    // The most bytes one memcpy moves. Larger blocks the C library copies with a string
    // instruction that some processors run twenty times slower when the two addresses are a few
    // bytes apart modulo 64, as a caller's buffer and the ring often are; blocks this small are
    // copied with vector moves, at full speed whatever the addresses.
    static constexpr uint64 PieceBytes = 2048;
};

}  // namespace Vorn
