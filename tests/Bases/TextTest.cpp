/*
 * Checks the helpers that search, convert and parse text: finding the nth occurrence of a
 * character from the end, moving between wide text and UTF-8, reading an int from wide text, and
 * lowering ASCII capitals. Most tests feed a table of inputs with expected results through one
 * helper. The two converters are tested against each other, so a string has to survive the trip
 * both ways, and then separately on input that has no valid counterpart.
 */
#include "Bases/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>
#include <vector>

namespace Vorn {
namespace {

// The path holds four backslashes and n counts them from the end. For n = 3 the count passes the
// ones before "file.cpp" and "c" and stops at the one before "b", giving "\b\c\file.cpp". Zero, a
// negative n, or an n beyond the number of matches gives null.
TEST(TextTest, NthCharacterFromTheEnd) {
    const char* path = "C:\\a\\b\\c\\file.cpp";
    struct Case {
        int n;
        const char* expected;  // null for none
    };
    for (const Case& c : std::vector<Case>{{1, "\\file.cpp"},
                                           {3, "\\b\\c\\file.cpp"},
                                           {4, "\\a\\b\\c\\file.cpp"},
                                           {5, nullptr},
                                           {0, nullptr},
                                           {-1, nullptr}}) {
        SCOPED_TRACE(c.n);
        const char* found = strrnthchr(path, '\\', c.n);
        if (c.expected == nullptr) {
            EXPECT_EQ(nullptr, found);
        } else {
            ASSERT_NE(nullptr, found);
            EXPECT_STREQ(c.expected, found);
        }
    }
    EXPECT_EQ(nullptr, strrnthchr("", '\\', 1));
    // The cast names the character type, which a bare nullptr would leave open between narrow and
    // wide.
    EXPECT_EQ(nullptr, strrnthchr(static_cast<const char*>(nullptr), '\\', 1));
    const wchar_t* wide = L"x/y/z";
    // Pointers are compared, not text: the result has to point into the caller's own string. The
    // slashes sit at indexes 1 and 3, so the second from the end is wide + 1.
    EXPECT_EQ(wide + 1, strrnthchr(wide, L'/', 2));
    EXPECT_EQ(nullptr, strrnthchr(wide, L'/', 3));
}

TEST(TextTest, Utf8RoundTripsWhateverTheLocale) {
    // The last characters sit at the edges of the UTF-8 lengths: U+007F is the last of one byte,
    // U+0080 and U+07FF bound two bytes, U+0800 and U+FFFF bound three. U+1F642 needs four.
    const std::wstring wide =
        L"Port 5000 Grüße Ωμέγα 日本語 \U0001F642 \u007F\u0080\u07FF\u0800\uFFFF";
    const std::string utf8 =
        u8"Port 5000 Grüße Ωμέγα 日本語 \U0001F642 \u007F\u0080\u07FF\u0800\uFFFF";
    EXPECT_EQ(utf8, tcs_to_mbs(wide));
    EXPECT_EQ(wide, mbs_to_tcs(utf8));
    const char* former = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the string behind the returned pointer, so the name is
    // copied before the locale changes.
    std::string saved = former != nullptr ? former : "C";
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(utf8, tcs_to_mbs(wide, std::locale::classic()));
    EXPECT_EQ(wide, mbs_to_tcs(utf8, std::locale::classic()));
    // The C locale belongs to the whole process and has to be put back for later tests. The checks
    // above are EXPECT, not ASSERT, so a failure still reaches this line.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(L"", mbs_to_tcs(""));
    EXPECT_EQ("", tcs_to_mbs(L""));
}

// Invalid input of either side becomes U+FFFD; what is valid around it stays as it is. The bytes
// end in 'z', which no hex escape before it can swallow.
TEST(TextTest, InvalidInputBecomesTheReplacementCharacter) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a stray byte", "a\xFFz"},
        {"a lone continuation byte", "a\x80z"},
        {"an overlong slash", "a\xC0\xAFz"},
        {"an encoded surrogate", "a\xED\xA0\x80z"},
        {"past U+10FFFF", "a\xF4\x90\x80\x80z"},
        {"a cut sequence", "a\xE6\x97z"},
        {"a cut sequence at the end", "ab\xF0\x9F\x99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring decoded = mbs_to_tcs(c.bytes);
        // The shortest correct result has three units: 'a', at least one replacement, and 'z', or
        // for the last case 'a', 'b' and a replacement.
        ASSERT_GE(decoded.size(), 3u);
        EXPECT_EQ(L'a', decoded.front());
        EXPECT_NE(std::wstring::npos, decoded.find(L'\uFFFD'));
        // How many replacements a broken sequence yields is left open. What matters is that
        // nothing else appears, such as a '/' decoded from the overlong C0 AF.
        for (wchar_t unit : decoded) {
            EXPECT_TRUE(unit == L'a' || unit == L'b' || unit == L'z' || unit == L'\uFFFD')
                << std::hex << unit;
        }
    }
    EXPECT_EQ(L"a\uFFFDz", mbs_to_tcs("a\xFFz"));

    const std::string replacement = "\xEF\xBF\xBD";
    // The first and the last surrogate; alone, neither has a UTF-8 form.
    std::vector<wchar_t> invalid = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF)};
    // Units past U+FFFF exist only where wide text is UTF-32.
    if (sizeof(wchar_t) == 4) {
        invalid.push_back(static_cast<wchar_t>(0x110000));
        invalid.push_back(static_cast<wchar_t>(-1));
    }
    for (wchar_t unit : invalid) {
        SCOPED_TRACE(static_cast<long>(unit));
        EXPECT_EQ("a" + replacement + "b", tcs_to_mbs(std::wstring(L"a") + unit + L"b"));
    }
    // A low surrogate before a high one is two lone surrogates, in UTF-16 and UTF-32 alike.
    const std::wstring reversed = {L'a', static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D),
                                   L'b'};
    EXPECT_EQ("a" + replacement + replacement + "b", tcs_to_mbs(reversed));
}

// A character past U+FFFF is one unit of UTF-32 or a surrogate pair of UTF-16 (Windows), and
// comes back as the same four bytes of UTF-8.
TEST(TextTest, CharactersPastTheBasicPlaneRoundTrip) {
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // \x80 escape.
    const std::string utf8 =
        "a\xF0\x9F\x98\x80"
        "b";
    const std::wstring wide = mbs_to_tcs(utf8);
    EXPECT_EQ(std::wstring(L"a\U0001F600b"), wide);
    EXPECT_EQ(sizeof(wchar_t) == 2 ? 4u : 3u, wide.size());
    EXPECT_EQ(utf8, tcs_to_mbs(wide));
}

// Leading white space is skipped, one sign is taken, and digits are read up to the first other
// character; no digits gives 0. Values out of range stop at INT_MAX or INT_MIN. 4294967297 is 2^32
// + 1 and would come out as 1 if it wrapped in 32 bits.
TEST(TextTest, WtoiReadsLikeTheRuntimesConversion) {
    struct Case {
        std::wstring text;
        int expected;
    };
    const std::vector<Case> cases = {
        {L"5000", 5000},
        {L"  42", 42},
        {L"\t\n 7", 7},
        {L"+8", 8},
        {L"-13", -13},
        {L"12abc", 12},
        {L"abc", 0},
        {L"", 0},
        {L"-", 0},
        {L"+-3", 0},
        {L" - 3", 0},
        {L"007", 7},
        {L"65537", 65537},
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},
        {L"4294967297", INT_MAX},
        {L"99999999999999999999999", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"-2147483649", INT_MIN},
        {L"12 34", 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, wtoi(c.text)) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(TextTest, AsciiToLowerChangesOnlyAsciiCapitals) {
    EXPECT_EQ(L"net.tcp://host-a_z09", AsciiToLower(L"NET.TCP://Host-A_Z09"));
    // The first three are capitals outside ASCII. The other four are the direct neighbours of A-Z
    // and a-z, which catch a range that is off by one.
    EXPECT_EQ(L"\u00C4\u03A3\u0130@[`{", AsciiToLower(L"\u00C4\u03A3\u0130@[`{"));
    EXPECT_EQ(L"", AsciiToLower(L""));
}

}  // namespace
}  // namespace Vorn
