#pragma once

#include <string>

#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// The service's texts (addresses, ports, names) are wide strings; command lines, files and
// terminals mostly speak UTF-8. These convert between the two, on any thread.

// `wide` becomes the text of `utf8`: 0. 104 when `utf8` is not valid UTF-8 (a cut or overlong
// sequence, a surrogate, a value above U+10FFFF); `wide` is then unchanged.
VORN_COMSERVICE_API int Utf8ToWide(const std::string& utf8, std::wstring& wide);

// The UTF-8 form of `wide`; a unit that is no Unicode character (a surrogate, a value above
// U+10FFFF) becomes U+FFFD.
VORN_COMSERVICE_API std::string WideToUtf8(const std::wstring& wide);

}  // namespace Vorn
