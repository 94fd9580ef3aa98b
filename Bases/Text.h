#pragma once

#include <locale>
#include <string>

namespace Vorn {

// The n-th occurrence of c counted from the end of s (n = 1: the last); null when there are fewer.
const char* strrnthchr(const char* s, char c, int n);
const wchar_t* strrnthchr(const wchar_t* s, wchar_t c, int n);

// UTF-8 to wide text and back, whatever the locale; invalid input becomes U+FFFD, never an
// exception. Wide text is UTF-32 on Linux and UTF-16 on Windows, where a character past U+FFFF
// is a surrogate pair and a lone surrogate counts as invalid. The locale parameter is kept for
// callers that pass the default one.
std::wstring mbs_to_tcs(const std::string& s, const std::locale& locale = std::locale());
std::string tcs_to_mbs(const std::wstring& s, const std::locale& locale = std::locale());

// Leading white space, an optional sign, decimal digits up to the first other character; 0 when
// there are none. A value past the range of int gives INT_MAX or INT_MIN.
int wtoi(const std::wstring& s);

// ASCII A-Z to a-z; every other unit unchanged.
std::wstring AsciiToLower(const std::wstring& s);

}  // namespace Vorn
