#pragma once

#include <string>

namespace vorncat {

// The library speaks wide strings; the command line and the terminal speak UTF-8. Invalid
// input becomes U+FFFD, never an exception.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace vorncat
