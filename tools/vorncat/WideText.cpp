/*
 * Converts between UTF-8 and wide strings with the library's own converters.
 */
#include "WideText.h"

#include "Platform/ComService/ComUtf8Text.h"

namespace vorncat {

std::wstring Widen(const std::string& text) {
    std::wstring wide;
    // Callers get whatever this leaves in `wide`, which starts empty.
    Vorn::Utf8ToWide(text, wide);
    return wide;
}

std::string Narrow(const std::wstring& text) { return Vorn::WideToUtf8(text); }

}  // namespace vorncat
