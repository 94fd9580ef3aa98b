#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ComService/Impl/Local/ComChannelRing.h"
#include "Platform/ComService/Impl/Local/ComCopyChooser.h"
#include "Platform/ComService/Support/Pattern.h"

namespace Vorn {
namespace {

using Testing::Pattern;

struct Fields {
    uint64 dataOffset, capacity;
    unsigned int state, roomWanted;
    uint64 count, writeOffset, readOffset;
};

// A ring in memory of exactly its size, so that the address sanitizer sees any stray byte.
class Ring {
public:
    explicit Ring(uint64 byteCount)
        : size(byteCount), memory(new unsigned char[byteCount]()), view(memory.get(), byteCount) {}

    Fields Get() const {
        Fields fields;
        std::memcpy(&fields, memory.get(), sizeof fields);
        return fields;
    }
    void Set(const Fields& fields) { std::memcpy(memory.get(), &fields, sizeof fields); }
    unsigned char* At(uint64 offset) { return memory.get() + offset; }

    const uint64 size;
    std::unique_ptr<unsigned char[]> memory;
    ComChannelRing view;
};

// A send queue of the test's buffers, and the records it handed back as written completely.
struct Records {
    void Add(const unsigned char* data, uint64 size) {
        queue.Push(queue.Admit(const_cast<unsigned char*>(data), size));
    }
    void Add(const std::vector<unsigned char>& data) { Add(data.data(), data.size()); }
    // Takes the completed records into `completed`.
    void Take() {
        queue.TakeCompleted(
            [this](const ComSendQueue::Record& record) { completed.push_back(record); });
    }
    // The bytes not yet written, and where the first of them lies (null when none is left).
    uint64 Unwritten() const {
        return queue.Peek(UINT64_MAX, [](const unsigned char*, uint64) { return true; });
    }
    const unsigned char* Next() const {
        const unsigned char* next = nullptr;
        queue.Peek(UINT64_MAX, [&next](const unsigned char* bytes, uint64) {
            next = bytes;
            return false;
        });
        return next;
    }

    ComSendQueue queue;
    std::vector<ComSendQueue::Record> completed;
};

SerialBuffer ReceiveBuffer() {
    SerialBuffer buffer;
    buffer.SetMaxSize(ComChannelRing::ReceiveBufferSize, 1);
    return buffer;
}

std::vector<unsigned char> Bytes(const SerialBuffer& buffer) {
    return std::vector<unsigned char>(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetSize());
}

TEST(ComChannelRingTest, FormatWritesAnOpenEmptyRingOfTheWholeSize) {
    Ring ring(51200);
    ASSERT_NE(0, ring.view.Format());
    const Fields fields = ring.Get();
    EXPECT_EQ(48u, fields.dataOffset);
    EXPECT_EQ(51200u, fields.capacity);
    EXPECT_EQ(2u, fields.state);
    EXPECT_EQ(0u, fields.count);
    EXPECT_EQ(48u, fields.writeOffset);
    EXPECT_EQ(48u, fields.readOffset);

    Ring tooSmall(48);
    EXPECT_EQ(0, tooSmall.view.Format());
}

TEST(ComChannelRingTest, CapacityIsAtLeast51200) {
    const struct {
        uint64 requested, capacity;
    } cases[] = {{0, 51200}, {1000, 51200}, {51200, 51200}, {100000, 100000}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.capacity, ComChannelRing::ChooseCapacity(c.requested)) << c.requested;
    }
}

TEST(ComChannelRingTest, NewRingTakesCapacityMinus48BytesThenIsFull) {
    Ring ring(51200);
    ring.view.Format();
    std::vector<unsigned char> data = Pattern(0, 60000);
    Records records;
    records.Add(data);

    EXPECT_EQ(ComChannelRing::WriteBytes, ring.view.Write(records.queue));
    records.Take();
    EXPECT_TRUE(records.completed.empty());
    EXPECT_EQ(data.data() + 51152, records.Next());
    EXPECT_EQ(51152u, ring.Get().count);

    EXPECT_EQ(ComChannelRing::WriteNone, ring.view.Write(records.queue));
    EXPECT_EQ(data.data() + 51152, records.Next());
    // The bytes begin where the empty ring restarted and go on at 48 after the end.
    const uint64 start = ring.Get().readOffset;
    EXPECT_EQ(start, ring.Get().writeOffset);
    EXPECT_EQ(0, std::memcmp(ring.At(start), data.data(), 51200 - start));
    EXPECT_EQ(0, std::memcmp(ring.At(48), data.data() + 51200 - start, start - 48));
}

TEST(ComChannelRingTest, BytesThatWrapArriveInOrderInOneRead) {
    Ring ring(51200);
    ring.view.Format();
    Fields fields = ring.Get();
    fields.readOffset = 51100;
    fields.count = 300;
    fields.writeOffset = 248;
    ring.Set(fields);
    const std::vector<unsigned char> tail = Pattern(0, 100);
    const std::vector<unsigned char> head = Pattern(100, 200);
    std::memcpy(ring.At(51100), tail.data(), tail.size());
    std::memcpy(ring.At(48), head.data(), head.size());

    SerialBuffer buffer = ReceiveBuffer();
    EXPECT_EQ(ComChannelRing::ReadEmptied, ring.view.Read(buffer));
    EXPECT_EQ(Pattern(0, 300), Bytes(buffer));
    EXPECT_EQ(248u, ring.Get().readOffset);
    EXPECT_EQ(0u, ring.Get().count);
}

// Streaming stores move aligned blocks and copy the ends plainly, plain copies go in pieces:
// whatever the alignment of the ring's offset and of the caller's bytes, and across the wrap,
// the stream arrives whole either way. (A new chooser asks for plain copies; none, for streaming.)
TEST(ComChannelRingTest, LargeCopiesOfEitherKindKeepTheStreamWholeAtAnyAlignment) {
    const std::vector<unsigned char> data = Pattern(0, 300000);
    for (bool plain : {false, true}) {
        for (uint64 start : {uint64(0), uint64(1), uint64(15), uint64(16), uint64(4099)}) {
            for (uint64 skew : {uint64(0), uint64(1), uint64(7), uint64(63)}) {
                SCOPED_TRACE(std::string(plain ? "plain" : "streaming") + ", ring offset " +
                             std::to_string(start) + ", source skew " + std::to_string(skew));
                ComCopyChooser plainCopies;
                ComCopyChooser* chooser = plain ? &plainCopies : nullptr;
                Ring ring(51200);
                ring.view.Format();
                // Leaves one byte held and the write offset at 49 + start.
                std::vector<unsigned char> filler(start + 1);
                Records records;
                records.Add(filler);
                ring.view.Write(records.queue);
                SerialBuffer part;
                part.SetMaxSize(start, 1);
                if (start > 0) ring.view.Read(part);
                const uint64 size = data.size() - skew;
                records.Add(data.data() + skew, size);
                std::vector<unsigned char> received;
                for (int passes = 0; received.size() < size + 1 && passes < 100; ++passes) {
                    ring.view.Write(records.queue, nullptr, chooser);
                    SerialBuffer buffer = ReceiveBuffer();
                    ring.view.Read(buffer);
                    const std::vector<unsigned char> bytes = Bytes(buffer);
                    received.insert(received.end(), bytes.begin(), bytes.end());
                }
                ASSERT_EQ(size + 1, received.size());
                EXPECT_TRUE(std::equal(data.begin() + skew, data.end(), received.begin() + 1));
            }
        }
    }
}

// An empty ring restarts its offsets where the next record's first byte keeps its place in a
// 64-byte line, 48 to 111, whatever that place is; the bytes still read back in order.
TEST(ComChannelRingTest, OffsetsRestartAtTheSourcesPlaceInItsLineOnceTheRingIsEmpty) {
    Ring ring(51200);
    ring.view.Format();
    std::vector<unsigned char> source = Pattern(100, 200);
    Records records;
    SerialBuffer buffer = ReceiveBuffer();
    for (uint64 skew : {0, 1, 16, 48, 63, 0}) {
        SCOPED_TRACE("source " + std::to_string(skew) + " bytes past a line");
        const uint64 line = (64 - reinterpret_cast<std::uintptr_t>(source.data()) % 64) % 64;
        const unsigned char* record = source.data() + line + skew;
        const uint64 ringLine = reinterpret_cast<std::uintptr_t>(ring.At(0)) % 64;
        const uint64 restart = 48 + (skew + 64 - (ringLine + 48) % 64) % 64;
        records.Add(record, 10);
        ring.view.Write(records.queue);
        EXPECT_EQ(restart, ring.Get().readOffset);
        EXPECT_EQ(restart + 10, ring.Get().writeOffset);
        EXPECT_EQ(skew, reinterpret_cast<std::uintptr_t>(ring.At(restart)) % 64);
        buffer.Clear();
        ring.view.Read(buffer);
        ASSERT_EQ(10u, buffer.GetSize());
        EXPECT_EQ(0, std::memcmp(buffer.GetBuffer(), record, 10));
    }
}

TEST(ComChannelRingTest, RecordLargerThanTheRingIsWrittenOverSeveralPassesAndCompletedOnce) {
    Ring ring(51200);
    ring.view.Format();
    std::vector<unsigned char> data = Pattern(0, 100000);
    std::vector<unsigned char> next = Pattern(100000, 7);
    Records records;
    records.Add(data);
    records.Add(next);
    std::vector<ComSendQueue::Record>& completed = records.completed;
    std::vector<unsigned char> received;
    int passes = 0;
    while (!records.queue.IsEmpty() && passes < 100) {
        ++passes;
        ring.view.Write(records.queue);
        records.Take();
        if (records.Unwritten() > next.size()) {
            EXPECT_TRUE(completed.empty());
        }
        SerialBuffer buffer = ReceiveBuffer();
        ring.view.Read(buffer);
        const std::vector<unsigned char> bytes = Bytes(buffer);
        received.insert(received.end(), bytes.begin(), bytes.end());
    }
    EXPECT_GE(passes, 2);
    ASSERT_EQ(2u, completed.size());
    EXPECT_EQ(data.data(), completed.front().data);
    EXPECT_EQ(100000u, completed.front().written);
    EXPECT_EQ(7u, completed.back().written);
    EXPECT_EQ(Pattern(0, 100007), received);
}

TEST(ComChannelRingTest, ReadTakesNoMoreThanTheBufferHolds) {
    Ring ring(100000);
    ring.view.Format();
    std::vector<unsigned char> data = Pattern(0, 60000);
    Records records;
    records.Add(data);
    ring.view.Write(records.queue);

    SerialBuffer buffer = ReceiveBuffer();
    EXPECT_EQ(ComChannelRing::ReadMore, ring.view.Read(buffer));
    EXPECT_EQ(51200u, buffer.GetSize());
    EXPECT_EQ(8800u, ring.Get().count);
}

TEST(ComChannelRingTest, ClosedRingStillDeliversItsBytesBeforeItReportsClosed) {
    Ring ring(100000);
    ring.view.Format();
    std::vector<unsigned char> data = Pattern(0, 60000);
    Records records;
    records.Add(data);
    ring.view.Write(records.queue);
    ASSERT_NE(0, ring.view.MarkClosed());
    EXPECT_EQ(1u, ring.Get().state);

    SerialBuffer buffer = ReceiveBuffer();
    EXPECT_EQ(ComChannelRing::ReadMore, ring.view.Read(buffer));
    std::vector<unsigned char> received = Bytes(buffer);
    buffer.Clear();
    EXPECT_EQ(ComChannelRing::ReadClosed, ring.view.Read(buffer));
    const std::vector<unsigned char> rest = Bytes(buffer);
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(data, received);
    buffer.Clear();
    EXPECT_EQ(ComChannelRing::ReadClosed, ring.view.Read(buffer));
    EXPECT_EQ(0u, buffer.GetSize());
}

TEST(ComChannelRingTest, BrokenHeaderIsReportedAndNothingIsTouched) {
    const uint64 size = 51200;
    const struct {
        const char* name;
        std::function<void(Fields&)> breakIt;
    } cases[] = {
        {"capacity beyond the memory", [](Fields& f) { f.capacity = size + 1; }},
        {"capacity below the header", [](Fields& f) { f.capacity = 47; }},
        {"zero header", [](Fields& f) { f = Fields{}; }},
        {"unknown state", [](Fields& f) { f.state = 3; }},
        {"count beyond the data area", [](Fields& f) { f.count = size - 47; }},
        {"read offset inside the header", [](Fields& f) { f.readOffset = 47; }},
        {"read offset beyond capacity", [](Fields& f) { f.readOffset = size + 1; }},
        {"write offset beyond capacity", [](Fields& f) { f.writeOffset = ~0ull; }},
        {"offsets beyond a smaller capacity",
         [](Fields& f) {
             f.capacity = 1000;
             f.readOffset = 2000;
         }},
    };
    for (const auto& c : cases) {
        Ring ring(size);
        ring.view.Format();
        Fields fields = ring.Get();
        fields.count = 10;
        fields.writeOffset = 58;
        c.breakIt(fields);
        ring.Set(fields);
        std::vector<unsigned char> data = Pattern(0, 10);
        Records records;
        records.Add(data);
        SerialBuffer buffer = ReceiveBuffer();
        ComChannelRing::Run run;

        EXPECT_EQ(ComChannelRing::ReadBroken, ring.view.Read(buffer)) << c.name;
        EXPECT_EQ(ComChannelRing::WriteBroken, ring.view.Write(records.queue)) << c.name;
        EXPECT_FALSE(ring.view.Peek(0, run)) << c.name;
        EXPECT_EQ(ComChannelRing::ReadBroken, ring.view.Consume(0)) << c.name;
        EXPECT_EQ(0u, buffer.GetSize()) << c.name;
        EXPECT_EQ(data.data(), records.Next()) << c.name;
        EXPECT_EQ(0, std::memcmp(&fields, ring.memory.get(), sizeof fields)) << c.name;
    }
}

// A channel lock whose release lets the partner's pass run at once, as it may while a large copy
// runs without the lock.
class GapLock : public ComChannelRing::PassLock {
public:
    explicit GapLock(std::function<void()> peer = nullptr) : partner(std::move(peer)) {}
    void Release() override {
        ++releases;
        if (partner) partner();
    }
    bool Retake() override { return retakes; }
    void Published() override { ++published; }
    void RoomMade() override { ++roomMade; }

    std::function<void()> partner;
    bool retakes = true;
    int releases = 0;
    int published = 0;
    int roomMade = 0;
};

// A writer asleep on a full ring wakes when a read pass takes bytes, long before its limit; the
// pass tells its lock once, and only a writer that asked is woken.
TEST(ComChannelRingTest, ReadPassWakesAWriterWaitingForRoom) {
    Ring ring(51200);
    ring.view.Format();
    const std::vector<unsigned char> data = Pattern(0, 60000);
    Records records;
    records.Add(data);
    ring.view.Write(records.queue);
    ASSERT_FALSE(ring.view.SeemsToHaveRoom());

    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] { ring.view.WaitForRoom(60000); });
    // The writer has asked once the mark is up; it may or may not sleep yet, either way the
    // pass must end its wait.
    std::atomic<std::uint32_t>& roomWanted =
        *reinterpret_cast<std::atomic<std::uint32_t>*>(ring.At(20));
    while (roomWanted.load() == 0) std::this_thread::yield();
    GapLock lock;
    SerialBuffer buffer;
    buffer.SetMaxSize(1000, 1);
    EXPECT_EQ(ComChannelRing::ReadMore, ring.view.Read(buffer, &lock));
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(1, lock.roomMade);
    EXPECT_EQ(0u, roomWanted.load());

    buffer.Clear();
    ring.view.Read(buffer, &lock);
    EXPECT_EQ(1, lock.roomMade);
    // With room there, the writer does not wait at all.
    ring.view.WaitForRoom(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Each pass with a lock meets a partner's pass in its gap; the stream stays whole and in order and
// the count right, whichever side had the gap.
TEST(ComChannelRingTest, PassesThatLetTheLockGoMeetThePartnersPass) {
    Ring ring(51200);
    ring.view.Format();
    const std::vector<unsigned char> data = Pattern(0, 200000);
    Records records;
    records.Add(data);
    std::vector<unsigned char> received;
    const auto take = [&](ComChannelRing::PassLock* lock) {
        SerialBuffer buffer = ReceiveBuffer();
        const ComChannelRing::ReadResult result = ring.view.Read(buffer, lock);
        const std::vector<unsigned char> bytes = Bytes(buffer);
        received.insert(received.end(), bytes.begin(), bytes.end());
        return result;
    };
    // The writer goes first: in its first gaps the reader takes what the pieces published so far,
    // then it stops and the writer fills the ring.
    GapLock readerInTheGap;
    readerInTheGap.partner = [&] {
        if (readerInTheGap.releases <= 3) take(nullptr);
    };
    EXPECT_EQ(ComChannelRing::WriteBytes, ring.view.Write(records.queue, &readerInTheGap));
    EXPECT_GE(readerInTheGap.releases, 4);
    ASSERT_GT(records.Unwritten(), 0u);
    EXPECT_EQ(51152u, ring.Get().count);
    EXPECT_GE(readerInTheGap.published, readerInTheGap.releases);
    // Now the reader has the gap: from a ring partly held, each read pass takes what is held
    // while the writer fills the rest.
    SerialBuffer part;
    part.SetMaxSize(31152, 1);
    ring.view.Read(part);
    received.insert(received.end(), part.GetBuffer(), part.GetBuffer() + part.GetSize());
    int guard = 0;
    while (records.Unwritten() > 0 && ++guard < 100) {
        GapLock writerInTheGap([&] { ring.view.Write(records.queue); });
        take(&writerInTheGap);
        EXPECT_EQ(1, writerInTheGap.releases);
    }
    EXPECT_GE(guard, 2);
    while (received.size() < data.size() && ++guard < 200) take(nullptr);
    EXPECT_EQ(data, received);
    records.Take();
    EXPECT_EQ(1u, records.completed.size());
    EXPECT_EQ(0u, ring.Get().count);
}

// Peek gives the first held bytes where they lie, in one run of the ring, and leaves them held:
// a writer meanwhile fills only the free room around them. Consume then removes them and ends as
// a read pass does. A run that the limit or the ring's end cuts short is not whole.
TEST(ComChannelRingTest, PeekedBytesStayHeldUntilTheyAreConsumed) {
    const struct {
        const char* name;
        uint64 readOffset, count, limit;
        uint64 run;
        bool whole;
    } cases[] = {
        {"in one run", 1048, 20000, 51200, 20000, true},
        {"up to the ring's end", 51200 - 20000, 20000, 51200, 20000, true},
        {"the whole data area", 48, 51152, 0, 51152, true},
        {"cut at the ring's end", 51200 - 10000, 20000, 51200, 10000, false},
        {"cut by the limit", 1048, 20000, 5000, 5000, true},
        {"cut by the ring's end within the limit", 51200 - 1000, 20000, 5000, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ring ring(51200);
        ring.view.Format();
        Fields fields = ring.Get();
        fields.readOffset = c.readOffset;
        fields.count = c.count;
        const uint64 end = c.readOffset + c.count;
        fields.writeOffset = end > 51200 ? end - 51152 : end;
        ring.Set(fields);
        const std::vector<unsigned char> held = Pattern(3, c.count);
        const uint64 first = std::min<uint64>(c.count, 51200 - c.readOffset);
        std::memcpy(ring.At(c.readOffset), held.data(), first);
        std::memcpy(ring.At(48), held.data() + first, c.count - first);

        ComChannelRing::Run run;
        ASSERT_TRUE(ring.view.Peek(c.limit, run));
        EXPECT_EQ(ring.At(c.readOffset), run.data);
        EXPECT_EQ(c.run, run.size);
        EXPECT_EQ(c.whole, run.whole);
        EXPECT_TRUE(std::equal(run.data, run.data + run.size, held.begin()));

        // A writer fills all the room there is; the peeked bytes stay as they were.
        const std::vector<unsigned char> filler = Pattern(7, 51152);
        Records records;
        records.Add(filler);
        ring.view.Write(records.queue);
        EXPECT_EQ(51152u, ring.Get().count);
        EXPECT_TRUE(std::equal(run.data, run.data + run.size, held.begin()));

        GapLock lock;
        const ComChannelRing::ReadResult result = ring.view.Consume(run.size, &lock);
        const Fields after = ring.Get();
        EXPECT_EQ(51152 - run.size, after.count);
        const uint64 next = c.readOffset + run.size;
        EXPECT_EQ(next == 51200 ? 48 : next, after.readOffset);
        EXPECT_EQ(run.size == 51152 ? ComChannelRing::ReadEmptied : ComChannelRing::ReadMore,
                  result);
    }
}

// Consume takes no more than is held in one run from the read offset.
TEST(ComChannelRingTest, ConsumingMoreThanARunHoldsIsBroken) {
    Ring ring(51200);
    ring.view.Format();
    Fields fields = ring.Get();
    fields.readOffset = 51200 - 100;
    fields.count = 300;
    fields.writeOffset = 248;
    ring.Set(fields);
    EXPECT_EQ(ComChannelRing::ReadBroken, ring.view.Consume(101));
    EXPECT_EQ(300u, ring.Get().count);
    EXPECT_EQ(ComChannelRing::ReadMore, ring.view.Consume(100));
    EXPECT_EQ(48u, ring.Get().readOffset);
    EXPECT_EQ(ComChannelRing::ReadBroken, ring.view.Consume(201));
    EXPECT_EQ(ComChannelRing::ReadEmptied, ring.view.Consume(200));
}

// A partner that breaks the header during the gap, or a lock that cannot be had again, ends the
// pass as Broken; what the pass had planned is never stored.
TEST(ComChannelRingTest, GapThatEndsBadlyIsBroken) {
    const struct {
        const char* name;
        bool corrupt;
    } cases[] = {{"header broken in the gap", true}, {"lock not had again", false}};
    for (const auto& c : cases) {
        Ring ring(51200);
        ring.view.Format();
        std::vector<unsigned char> data = Pattern(0, 30000);
        Records records;
        records.Add(data);
        GapLock lock;
        lock.partner = [&] {
            if (!c.corrupt) {
                lock.retakes = false;
                return;
            }
            Fields fields = ring.Get();
            fields.capacity = ring.size + 1;
            ring.Set(fields);
        };
        EXPECT_EQ(ComChannelRing::WriteBroken, ring.view.Write(records.queue, &lock)) << c.name;
        EXPECT_EQ(0u, ring.Get().count) << c.name;
        EXPECT_EQ(data.data(), records.Next()) << c.name;

        Fields fields = ring.Get();
        fields.capacity = ring.size;
        fields.count = 20000;
        ring.Set(fields);
        lock.retakes = true;
        SerialBuffer buffer = ReceiveBuffer();
        EXPECT_EQ(ComChannelRing::ReadBroken, ring.view.Read(buffer, &lock)) << c.name;
        EXPECT_EQ(20000u, ring.Get().count) << c.name;
    }
}

// The bytes of a piece whose gap ends badly never reach the reader: no record it finished counts
// as sent and none of its bytes as written, while the pieces published before it stand.
TEST(ComChannelRingTest, PieceOfABrokenGapCountsNothingAsWritten) {
    const struct {
        int brokenPiece;
        size_t sent;
        uint64 thirdWritten;
    } cases[] = {{1, 0, 0}, {2, 2, ComChannelRing::PieceBytes - 8000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("broken in piece " + std::to_string(c.brokenPiece));
        Ring ring(51200);
        ring.view.Format();
        std::vector<unsigned char> data = Pattern(0, 38000);
        Records records;
        records.Add(data.data(), 3000);
        records.Add(data.data() + 3000, 5000);
        records.Add(data.data() + 8000, 30000);
        GapLock lock;
        lock.partner = [&] {
            if (lock.releases != c.brokenPiece) return;
            Fields fields = ring.Get();
            fields.capacity = ring.size + 1;
            ring.Set(fields);
        };
        EXPECT_EQ(ComChannelRing::WriteBroken, ring.view.Write(records.queue, &lock));
        records.Take();
        ASSERT_EQ(c.sent, records.completed.size());
        // What is left begins right after the bytes of the published pieces.
        EXPECT_EQ(data.data() + (c.sent == 0 ? 0 : 8000 + c.thirdWritten), records.Next());
        EXPECT_EQ(38000 - (c.sent == 0 ? 0 : 8000 + c.thirdWritten), records.Unwritten());
    }
}

TEST(ComChannelRingTest, MemoryShorterThanAHeaderIsBroken) {
    Ring ring(40);
    SerialBuffer buffer = ReceiveBuffer();
    Records records;
    EXPECT_EQ(ComChannelRing::ReadBroken, ring.view.Read(buffer));
    EXPECT_EQ(ComChannelRing::WriteBroken, ring.view.Write(records.queue));
    EXPECT_EQ(0, ring.view.MarkClosed());
}

}  // namespace
}  // namespace Vorn
