/*
 * Copies runs of bytes by one of two routes. Copy picks the streaming route only when it is asked
 * for and the run is long enough, else the plain one. Streaming itself falls back on Plain for its
 * unaligned ends, so the check for slow address pairs covers those too.
 */
#include "Platform/ComService/Impl/Local/ComRingCopy.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORN_STREAMING_STORES 1
#endif

namespace Vorn {

namespace {

// The C library's copy, called through a pointer the compiler cannot see through: a piece of
// constant size it would otherwise copy inline with just the string copy that the pieces avoid.
void* (*volatile const LibraryCopy)(void*, const void*, std::size_t) = std::memcpy;

}  // namespace

bool ComRingCopy::IsStringCopySlow(const unsigned char* to, const unsigned char* from) {
    // The unsigned difference may wrap, which is harmless because AliasPage divides the
    // wrap-around range. With to 0x2010 and from 0x1000 it gives 16, which is slow; with to 16
    // bytes below from it gives 4080, which is not.
    const uint64 ahead =
        (reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from)) % AliasPage;
    return ahead != 0 && ahead < AliasReach;
}

void ComRingCopy::Plain(unsigned char* to, const unsigned char* from, uint64 n) {
    if (!IsStringCopySlow(to, from)) {
        // memcpy must not be given null pointers even for 0 bytes, so an empty run skips it.
        if (n > 0) std::memcpy(to, from, static_cast<std::size_t>(n));
        return;
    }
    // 5000 bytes go as 2048, 2048 and 904.
    for (uint64 done = 0; done < n; done += PieceBytes) {
        LibraryCopy(to + done, from + done,
                    static_cast<std::size_t>(std::min(PieceBytes, n - done)));
    }
}

// Non-temporal stores are not ordered with later stores, hence the fence.
void ComRingCopy::Streaming(unsigned char* to, const unsigned char* from, uint64 n) {
#if defined(VORN_STREAMING_STORES)
    // _mm_stream_si128 needs a 16-byte aligned destination. An address ending in 5 modulo 16 gives
    // a head of 11; an aligned one gives 0 through the outer modulo.
    const uint64 head = std::min<uint64>(n, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
    Plain(to, from, head);
    uint64 done = head;
    for (; n - done >= 64; done += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + done), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 48), d);
    }
    _mm_sfence();
    Plain(to + done, from + done, n - done);
#else
    Plain(to, from, n);
#endif
}

void ComRingCopy::Copy(unsigned char* to, const unsigned char* from, uint64 n, bool streaming) {
    if (streaming && n >= StreamingBytes) {
        Streaming(to, from, n);
    } else {
        Plain(to, from, n);
    }
}

uint64 ComRingCopy::Append(SerialBuffer& buffer, const unsigned char* from, uint64 n) {
    return buffer.AddBuffer(from, n, 1) != 0 ? n : 0;
}

}  // namespace Vorn
