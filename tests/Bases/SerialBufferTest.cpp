/*
 * Drives a byte buffer that appends at its end and drops from its front, and compares contents,
 * size and limit with the expected values along the way. The helpers adapt text to the byte
 * interface: one turns literals into input, the other copies what is held into a string for
 * comparison. Each test builds its own buffers and runs as one sequence, so a step starts from the
 * state the step before it left.
 */
#include "Bases/SerialBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Vorn {
namespace {

const unsigned char* Bytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

std::string Held(const SerialBuffer& buffer) {
    // A new buffer returns null from GetBuffer(), so the empty case is answered before the pointer
    // is used.
    if (buffer.GetSize() == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(buffer.GetBuffer()), buffer.GetSize());
}

TEST(SerialBufferTest, AppendsContiguouslyAndDropsFromTheFront) {
    SerialBuffer buffer;
    EXPECT_EQ(nullptr, buffer.GetBuffer());
    EXPECT_EQ(0u, buffer.GetSize());
    EXPECT_EQ(0u, buffer.GetMaxSize());
    ASSERT_EQ(1, buffer.AddBuffer(Bytes("hello "), 6));
    std::string big(100000, 'x');
    ASSERT_EQ(1, buffer.AddBuffer(Bytes(big.data()), big.size()));
    EXPECT_EQ("hello " + big, Held(buffer));

    buffer.RemoveFront(6);
    EXPECT_EQ(big, Held(buffer));
    // Drops 99998 of the 100000 bytes, which leaves the last two.
    buffer.RemoveFront(big.size() - 2);
    EXPECT_EQ("xx", Held(buffer));
    // Asking for more than is held empties the buffer; the size must not wrap below zero. Dropping
    // from an empty buffer is harmless too, as the append after it shows.
    buffer.RemoveFront(1000);
    EXPECT_EQ(0u, buffer.GetSize());
    buffer.RemoveFront(1);
    ASSERT_EQ(1, buffer.AddBuffer(Bytes("ab"), 2));
    EXPECT_EQ("ab", Held(buffer));
    buffer.Clear();
    EXPECT_EQ(0u, buffer.GetSize());
}

TEST(SerialBufferTest, RefusesBadAppendsAndKeepsWhatItHolds) {
    SerialBuffer buffer(100);
    EXPECT_EQ(0u, buffer.GetSize());
    ASSERT_EQ(1, buffer.AddBuffer(Bytes("abc"), 3));
    EXPECT_EQ(1, buffer.AddBuffer(Bytes("zzz"), 0));
    EXPECT_EQ(0, buffer.AddBuffer(nullptr, 3));
    // With 3 bytes held, adding 2^64 - 1 wraps the sum to 2, so a plain comparison of the sum
    // would accept it.
    EXPECT_EQ(0, buffer.AddBuffer(Bytes("d"), ~0ull));
    // The last argument turns the limit check off, so this refusal has to come from the overflow
    // of the size itself.
    EXPECT_EQ(0, buffer.AddBuffer(Bytes("d"), ~0ull - 1, 0));
    EXPECT_EQ("abc", Held(buffer));
}

// One limit after another, with the appends each allows.
TEST(SerialBufferTest, MaximumSizeLimitsAppendsThatCheckIt) {
    struct Step {
        const char* what;
        uint64 setMax;  // ~0: no SetMaxSize in this step
        int setResult;
        uint64 add;
        int checkMax;
        int addResult;
        uint64 sizeAfter;
    };
    const uint64 keep = ~0ull;
    // The rows form one running total: 6 + 5 passes the limit of 10, 6 + 4 just meets it, and an
    // unchecked 3 makes 13. The limit 8 is then refused and 10 stays, yet an append of nothing
    // succeeds. Limit 0 lifts the bound, and 1013 + 50187 fills 51200 exactly.
    const std::vector<Step> steps = {
        {"limit 10, append 6", 10, 1, 6, 1, 1, 6},
        {"append past the limit", keep, 0, 5, 1, 0, 6},
        {"append up to the limit", keep, 0, 4, 1, 1, 10},
        {"append unchecked", keep, 0, 3, 0, 1, 13},
        {"a limit below what is held", 8, 0, 0, 1, 1, 13},
        {"no limit", 0, 1, 1000, 1, 1, 1013},
        {"limit 51200 reserved", 51200, 1, 50187, 1, 1, 51200},
        {"full", keep, 0, 1, 1, 0, 51200},
    };
    SerialBuffer buffer;
    // Must be at least as long as the largest append, 50187 bytes.
    std::vector<unsigned char> bytes(60000, 0x5C);
    uint64 lastMax = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.setMax != keep) {
            EXPECT_EQ(step.setResult, buffer.SetMaxSize(step.setMax, 1));
            if (step.setResult) lastMax = step.setMax;
        }
        EXPECT_EQ(lastMax, buffer.GetMaxSize());
        EXPECT_EQ(step.addResult, buffer.AddBuffer(bytes.data(), step.add, step.checkMax));
        EXPECT_EQ(step.sizeAfter, buffer.GetSize());
    }
    buffer.Clear();
    EXPECT_EQ(51200u, buffer.GetMaxSize());
}

TEST(SerialBufferTest, CopiesAreDeepAndIndependent) {
    SerialBuffer original;
    original.SetMaxSize(64, 0);
    original.AddBuffer(Bytes("original"), 8);
    SerialBuffer copy(original);
    EXPECT_EQ("original", Held(copy));
    EXPECT_EQ(64u, copy.GetMaxSize());
    EXPECT_NE(original.GetBuffer(), copy.GetBuffer());
    copy.AddBuffer(Bytes("+"), 1);
    EXPECT_EQ("original", Held(original));

    SerialBuffer assigned;
    assigned.AddBuffer(Bytes("a much longer text than the original"), 36);
    assigned = original;
    EXPECT_EQ("original", Held(assigned));
    // An assignment that freed its own bytes before copying them would fail here.
    assigned = assigned;
    EXPECT_EQ("original", Held(assigned));
    SerialBuffer empty;
    // The limit is assigned along with the contents: 64 becomes 0.
    assigned = empty;
    EXPECT_EQ(0u, assigned.GetSize());
    EXPECT_EQ(0u, assigned.GetMaxSize());
}

}  // namespace
}  // namespace Vorn
