#pragma once

#include <string>

namespace vorncat {

// The library speaks wide strings; the command line and the terminal speak UTF-8. Widen takes
// text that is valid UTF-8 (ParseUrl refuses a URL that is not; the rest vorncat makes itself)
// and gives an empty text for any other; Narrow writes U+FFFD for a unit that is no character.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace vorncat
