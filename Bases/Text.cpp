#include "Bases/Text.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace Vorn {

namespace {

const unsigned long kReplacement = 0xFFFD;
// Wide text is UTF-16 where wchar_t has 16 bits (Windows), UTF-32 elsewhere.
const bool kWideIsUtf16 = sizeof(wchar_t) == 2;

template <typename Char>
const Char* NthFromEnd(const Char* s, Char c, int n) {
    if (s == nullptr || n <= 0) return nullptr;
    const Char* end = s;
    while (*end != 0) ++end;
    for (const Char* p = end; p != s;) {
        --p;
        if (*p == c && --n == 0) return p;
    }
    return nullptr;
}

// Decodes one UTF-8 sequence at s[i]; advances i past it. Overlong forms, surrogates, values
// above U+10FFFF and cut sequences give U+FFFD and advance by one byte.
unsigned long DecodeOne(const std::string& s, size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    int extra;
    unsigned long value;
    unsigned long minimum;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + extra >= s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return value;
}

// Appends one code point as one UTF-32 unit or as one or two UTF-16 units.
void AppendWide(unsigned long value, std::wstring& out) {
    if (kWideIsUtf16 && value >= 0x10000) {
        value -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (value >> 10));
        out += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
    } else {
        out += static_cast<wchar_t>(value);
    }
}

// The code point of the wide units at s[i]; advances i past them. In UTF-16 a high surrogate
// followed by a low one is one code point; any other surrogate stays as it is, which the encoder
// turns into U+FFFD.
unsigned long NextWide(const std::wstring& s, size_t& i) {
    const unsigned long unit = static_cast<unsigned long>(s[i++]) & (kWideIsUtf16 ? 0xFFFF : ~0ul);
    if (!kWideIsUtf16 || unit < 0xD800 || unit > 0xDBFF || i >= s.size()) return unit;
    const unsigned long low = static_cast<unsigned long>(s[i]) & 0xFFFF;
    if (low < 0xDC00 || low > 0xDFFF) return unit;
    ++i;
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

void EncodeOne(unsigned long value, std::string& out) {
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

}  // namespace

const char* strrnthchr(const char* s, char c, int n) { return NthFromEnd(s, c, n); }

const wchar_t* strrnthchr(const wchar_t* s, wchar_t c, int n) { return NthFromEnd(s, c, n); }

std::wstring mbs_to_tcs(const std::string& s, const std::locale&) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) AppendWide(DecodeOne(s, i), out);
    return out;
}

std::string tcs_to_mbs(const std::wstring& s, const std::locale&) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) EncodeOne(NextWide(s, i), out);
    return out;
}

int wtoi(const std::wstring& s) {
    size_t i = 0;
    while (i < s.size() && std::iswspace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
    // Past the range the result stays at its limit, as the runtime's conversion does.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
        value = value * 10 + (s[i] - L'0');
        if (value > limit) value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

std::wstring AsciiToLower(const std::wstring& s) {
    std::wstring out(s);
    for (wchar_t& unit : out)
        if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
    return out;
}

}  // namespace Vorn
