/*
 * Counts received bytes against a limit and writes them to a descriptor. Take holds the lock
 * through the whole write, so chunks from several threads do not mix and hex offsets follow the
 * order of output.
 */
#include "OutputSink.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "HexDump.h"

namespace vorncat {

OutputSink::OutputSink(int descriptor, bool asHex, Vorn::uint64 maxBytes)
    : fd(descriptor), hex(asHex), limit(maxBytes) {}

Vorn::uint64 OutputSink::Take(const unsigned char* data, Vorn::uint64 size) {
    std::lock_guard<std::mutex> guard(lock);
    // `total` never passes a nonzero limit, so the subtraction cannot wrap. With limit 100 and
    // total 90, a chunk of 30 has room for 10.
    Vorn::uint64 room = limit == 0 ? size : limit - total;
    Vorn::uint64 taken = size < room ? size : room;
    if (taken == 0) return 0;
    if (fd >= 0 && !failed) {
        if (hex) {
            std::string text = HexDump(data, taken, total);
            failed = !WriteAll(text.data(), text.size());
        } else {
            failed = !WriteAll(reinterpret_cast<const char*>(data), taken);
        }
    }
    // Bytes count as taken even when nothing is written, so the limit still works without a
    // descriptor or after a failed write.
    total += taken;
    return taken;
}

Vorn::uint64 OutputSink::Total() {
    std::lock_guard<std::mutex> guard(lock);
    return total;
}

bool OutputSink::LimitReached() {
    std::lock_guard<std::mutex> guard(lock);
    return limit != 0 && total >= limit;
}

bool OutputSink::Failed() {
    std::lock_guard<std::mutex> guard(lock);
    return failed;
}

bool OutputSink::WriteAll(const char* data, size_t size) {
    while (size > 0) {
        // Windows' write takes an unsigned int count; the loop writes the rest.
        const auto chunk = static_cast<unsigned int>(std::min<size_t>(size, 1u << 30));
        ssize_t written = ::write(fd, data, chunk);
        // A signal that interrupts the write before any byte went out is no failure; the same
        // chunk is tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace vorncat
