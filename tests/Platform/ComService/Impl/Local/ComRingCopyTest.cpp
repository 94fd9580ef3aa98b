#include "Platform/ComService/Impl/Local/ComRingCopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Vorn {
namespace {

// Where the destination lies ahead of the source by less than a line modulo a page, the copy
// goes in pieces; elsewhere in one call. Either way every byte arrives and nothing beyond.
TEST(ComRingCopyTest, PlainCopiesEveryByteWhereverTheDestinationLies) {
    const struct {
        std::int64_t ahead;  // bytes the destination lies ahead of the source, modulo a page
        bool slow;
    } cases[] = {{0, false},  {1, true},     {32, true},    {48, true},        {63, true},
                 {64, false}, {4095, false}, {4096, false}, {4096 + 16, true}, {-16, false}};
    const uint64 sizes[] = {0, 1, 2047, 2048, 2049, 70000};
    std::vector<unsigned char> source(70000 + 64);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + 3);
    std::vector<unsigned char> target(3 * 4096 + 70000 + 128);
    const unsigned char* from = source.data() + 16;
    // A page-aligned spot in the target with the same place in its page as `from`.
    const std::uintptr_t fromInPage = reinterpret_cast<std::uintptr_t>(from) % 4096;
    unsigned char* base = target.data() + 4096 + 64;
    base += (fromInPage + 4096 - reinterpret_cast<std::uintptr_t>(base) % 4096) % 4096;
    for (const auto& c : cases) {
        unsigned char* to = base + c.ahead;
        SCOPED_TRACE("destination " + std::to_string(c.ahead) + " bytes ahead");
        EXPECT_EQ(c.slow, ComRingCopy::IsStringCopySlow(to, from));
        for (uint64 n : sizes) {
            std::memset(target.data(), 0xEE, target.size());
            ComRingCopy::Plain(to, from, n);
            EXPECT_EQ(0, std::memcmp(to, from, n)) << n << " bytes";
            EXPECT_EQ(0xEE, to[n]) << n << " bytes";
            EXPECT_EQ(0xEE, to[-1]) << n << " bytes";
        }
    }
}

}  // namespace
}  // namespace Vorn
