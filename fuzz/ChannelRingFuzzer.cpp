#include "Platform/ComService/Impl/Local/ComChannelRing.h"
#include "Platform/ComService/Impl/Local/ComCopyChooser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

// The channel ring's passes over a ring whose header and data another process may have written:
// the input is the ring's bytes exactly as they lie in memory (header first), with four bytes
// of settings at its end; the settings may extend the ring beyond the input with a pattern. The
// ring is copied into an allocation of exactly its size, so that the address sanitizer sees any
// access outside it.
//
// A header that breaks the ring's rules must be refused without a byte of the ring changing. A
// sound one is drained by read passes, optionally after a write pass, and must give back exactly
// the bytes it holds, in order, with the results, counts and progress each pass promises.

namespace {

using Vorn::ComChannelRing;
using Vorn::ComCopyChooser;
using Vorn::ComSendQueue;
using Vorn::SerialBuffer;
using Vorn::uint64;

const uint64 Header = ComChannelRing::HeaderSize;

struct Fields {
    uint64 dataOffset;
    uint64 capacity;
    uint32_t state;
    uint32_t roomWanted;
    uint64 count;
    uint64 writeOffset;
    uint64 readOffset;
};
static_assert(sizeof(Fields) == 48, "the header is 48 bytes");

void Check(bool condition) {
    if (!condition) std::abort();
}

Fields LoadFields(const unsigned char* ring) {
    Fields fields;
    std::memcpy(&fields, ring, sizeof fields);
    return fields;
}

// The rules every pass checks before it trusts a header, as the ring's class states them.
bool IsSound(const Fields& f, uint64 size) {
    if (size < Header || f.capacity < Header || f.capacity > size) return false;
    if (f.state != 1 && f.state != 2) return false;
    if (f.count > f.capacity - Header) return false;
    return f.writeOffset >= Header && f.writeOffset <= f.capacity && f.readOffset >= Header &&
           f.readOffset <= f.capacity;
}

// The bytes the ring holds: count bytes from readOffset on, continuing at 48 after the end.
std::vector<unsigned char> Held(const unsigned char* ring, const Fields& f) {
    std::vector<unsigned char> held;
    const uint64 area = f.capacity - Header;
    for (uint64 i = 0; i < f.count; ++i) {
        held.push_back(ring[Header + (f.readOffset - Header + i) % area]);
    }
    return held;
}

// Whether the writer's offset lies where the reader's bytes end, as a real writer leaves it.
bool IsConsistent(const Fields& f) {
    const uint64 area = f.capacity - Header;
    if (area == 0 || f.count == 0) return true;
    return (f.readOffset - Header + f.count) % area == (f.writeOffset - Header) % area;
}

struct Settings {
    uint64 maxSize;     // the receive buffer's limit; 0 is none
    uint64 prefill;     // bytes already in the receive buffer before each pass
    bool write;         // a write pass before the reads
    uint64 recordSize;  // the size of the record written
    bool close;         // the writer closes the channel once it is drained
    bool gaps;          // the passes are given a lock, so large copies run in a gap
    bool plain;         // large pieces are written with plain copies, not streamed
    bool inPlace;       // read passes take their bytes where they lie (peek, then consume)
    uint64 ringSize;    // the ring's addressable size at least; the input's bytes come first
};

Settings ReadSettings(FuzzedDataProvider& input) {
    static const uint64 MaxSizes[] = {
        ComChannelRing::ReceiveBufferSize,         0, 1, 2, 7, 48, 4096,
        ComChannelRing::ReceiveBufferSize - Header};
    const uint32_t bits = input.ConsumeIntegral<uint32_t>();
    Settings settings;
    settings.maxSize = MaxSizes[bits & 7];
    const uint64 prefillChoice = (bits >> 3) & 3;
    settings.prefill =
        settings.maxSize == 0 ? prefillChoice * 100 : (settings.maxSize - 1) * prefillChoice / 3;
    settings.write = (bits >> 5) & 1;
    settings.close = (bits >> 6) & 1;
    settings.gaps = (bits >> 10) & 1;
    settings.plain = (bits >> 11) & 1;
    settings.inPlace = (bits >> 12) & 1;
    settings.recordSize = 1 + ((bits >> 16) & 0x1fff);
    // Now and then a ring larger than an input is long, so that copies are done in several
    // pieces; seldom, since large rings make every run slower.
    static const uint64 RingSizes[] = {0, 0, 0, 0, 0, 0, 4096, 9000};
    settings.ringSize = RingSizes[(bits >> 7) & 7];
    return settings;
}

// A lock that nobody else wants: a gap changes nothing, so every check holds as without one.
class IdleLock : public ComChannelRing::PassLock {
public:
    void Release() override { Check(held-- == 1); }
    bool Retake() override { return ++held == 1; }
    void Published() override { Check(held == 1); }
    int held = 1;
};

// Runs write passes with one record until the ring takes no more; returns the bytes taken.
uint64 WriteRecord(ComChannelRing& ring, const std::vector<unsigned char>& record,
                   ComChannelRing::PassLock* lock, ComCopyChooser* chooser) {
    ComSendQueue queue;
    queue.Push(queue.Admit(const_cast<unsigned char*>(record.data()), record.size()));
    const auto unwritten = [&queue, &record] {
        return queue.Peek(record.size() + 1, [](const unsigned char*, uint64) { return true; });
    };
    for (int pass = 0; pass < 8 && unwritten() > 0; ++pass) {
        const ComChannelRing::WriteResult result = ring.Write(queue, lock, chooser);
        Check(result != ComChannelRing::WriteBroken);
        if (result == ComChannelRing::WriteNone) break;
    }
    const uint64 left = unwritten();
    int completed = 0;
    queue.TakeCompleted([&](const ComSendQueue::Record& done) {
        ++completed;
        Check(done.written == done.size);
    });
    Check(completed == (left == 0 ? 1 : 0));
    return record.size() - left;
}

// One read pass from a receive buffer that already holds `prefill` bytes; appends what it took.
ComChannelRing::ReadResult ReadPass(ComChannelRing& ring, const unsigned char* memory, uint64 size,
                                    const Settings& settings, std::vector<unsigned char>& taken) {
    const Fields before = LoadFields(memory);
    SerialBuffer buffer;
    Check(buffer.SetMaxSize(settings.maxSize, 0) != 0);
    const std::vector<unsigned char> prefill(settings.prefill, 0xEE);
    Check(buffer.AddBuffer(prefill.data(), prefill.size()) != 0);
    IdleLock lock;
    const uint64 room = settings.maxSize == 0 ? before.count : settings.maxSize - settings.prefill;
    const uint64 expected = before.count < room ? before.count : room;
    ComChannelRing::Run run{nullptr, 0, false};
    const bool peeked = settings.inPlace && ring.Peek(settings.maxSize == 0 ? 0 : room, run);
    std::vector<unsigned char> inPlace;
    ComChannelRing::ReadResult result;
    if (peeked && run.whole && run.size > 0) {
        // Held in one run from the read offset, and still held after the peek.
        Check(run.size == expected && run.data == memory + before.readOffset);
        Check(before.readOffset + run.size <= before.capacity);
        inPlace.assign(run.data, run.data + run.size);
        Check(LoadFields(memory).count == before.count);
        result = ring.Consume(run.size, settings.gaps ? &lock : nullptr);
    } else {
        result = ring.Read(buffer, settings.gaps ? &lock : nullptr);
    }
    Check(lock.held == 1);
    const Fields after = LoadFields(memory);
    Check(IsSound(after, size));
    Check(after.dataOffset == before.dataOffset && after.capacity == before.capacity);
    Check(after.state == before.state && after.writeOffset == before.writeOffset);

    Check(buffer.GetSize() + inPlace.size() == settings.prefill + expected);
    Check(after.count == before.count - expected);
    taken.insert(taken.end(), inPlace.begin(), inPlace.end());
    if (inPlace.empty() && expected > 0) {
        Check(prefill.empty() ||
              std::memcmp(buffer.GetBuffer(), prefill.data(), prefill.size()) == 0);
        taken.insert(taken.end(), buffer.GetBuffer() + settings.prefill,
                     buffer.GetBuffer() + buffer.GetSize());
    }
    if (after.count > 0) {
        Check(result == ComChannelRing::ReadMore);
    } else {
        Check(result ==
              (after.state == 1 ? ComChannelRing::ReadClosed : ComChannelRing::ReadEmptied));
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Settings settings = ReadSettings(input);
    std::vector<unsigned char> bytes = input.ConsumeRemainingBytes<unsigned char>();
    for (uint64 i = bytes.size(); i < settings.ringSize; ++i)
        bytes.push_back(static_cast<unsigned char>(i * 7));
    const uint64 ringSize = bytes.size();
    std::unique_ptr<unsigned char[]> memory(new unsigned char[ringSize == 0 ? 1 : ringSize]);
    if (ringSize > 0) std::memcpy(memory.get(), bytes.data(), ringSize);
    ComChannelRing ring(memory.get(), ringSize);

    const bool sound = ringSize >= Header && IsSound(LoadFields(memory.get()), ringSize);
    if (!sound) {
        unsigned char one = 0;
        ComSendQueue queue;
        queue.Push(queue.Admit(&one, 1));
        SerialBuffer buffer;
        ComChannelRing::Run run;
        Check(ring.Read(buffer) == ComChannelRing::ReadBroken);
        Check(ring.Write(queue) == ComChannelRing::WriteBroken);
        Check(!ring.Peek(0, run) && ring.Consume(0) == ComChannelRing::ReadBroken);
        Check(queue.Peek(2, [](const unsigned char*, uint64) { return true; }) == 1);
        Check(buffer.GetSize() == 0);
        Check(ringSize == 0 || std::memcmp(memory.get(), bytes.data(), ringSize) == 0);
        return 0;
    }

    const Fields start = LoadFields(memory.get());
    const bool consistent = IsConsistent(start);
    std::vector<unsigned char> expected = Held(memory.get(), start);
    if (settings.write) {
        std::vector<unsigned char> record(settings.recordSize);
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = static_cast<unsigned char>(i * 31 + 7);
        const uint64 free = start.capacity - Header - start.count;
        IdleLock lock;
        // A new chooser asks for plain copies; without one, large pieces are streamed.
        ComCopyChooser plainCopies;
        const uint64 written = WriteRecord(ring, record, settings.gaps ? &lock : nullptr,
                                           settings.plain ? &plainCopies : nullptr);
        Check(lock.held == 1);
        Check(written == (record.size() < free ? record.size() : free));
        Check(LoadFields(memory.get()).count == start.count + written);
        expected.insert(expected.end(), record.begin(), record.begin() + written);
    }

    const Fields beforeReads = LoadFields(memory.get());
    // Thousands of tiny passes over a full large ring find nothing that a few dozen do not, and
    // would slow the search down: such a ring is read with a buffer that takes it in 64 passes.
    if (settings.maxSize != 0 && beforeReads.count / (settings.maxSize - settings.prefill) > 64) {
        settings.maxSize = beforeReads.count / 64 + 1;
        settings.prefill = 0;
    }
    const std::vector<unsigned char> areaBefore(memory.get() + Header,
                                                memory.get() + beforeReads.capacity);
    std::vector<unsigned char> taken;
    // Every pass takes at least one byte while the ring holds some, so this bound is never hit
    // by a ring that makes progress.
    const uint64 passes = beforeReads.count + 2;
    ComChannelRing::ReadResult result = ComChannelRing::ReadMore;
    for (uint64 pass = 0; pass < passes && result == ComChannelRing::ReadMore; ++pass) {
        result = ReadPass(ring, memory.get(), ringSize, settings, taken);
    }
    Check(result != ComChannelRing::ReadMore);
    Check(areaBefore.empty() ||
          std::memcmp(memory.get() + Header, areaBefore.data(), areaBefore.size()) == 0);
    Check(taken.size() == expected.size());
    if (consistent || !settings.write) Check(taken == expected);

    if (settings.close && beforeReads.state == 2) {
        Check(ring.MarkClosed() != 0);
        std::vector<unsigned char> none;
        Check(ReadPass(ring, memory.get(), ringSize, settings, none) == ComChannelRing::ReadClosed);
        Check(none.empty());
    }
    return 0;
}
