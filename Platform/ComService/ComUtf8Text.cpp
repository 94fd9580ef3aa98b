#include "Platform/ComService/ComUtf8Text.h"

#include "Bases/Text.h"
#include "Platform/ComService/ComServiceConstants.h"

namespace Vorn {

// The base conversion turns every invalid sequence into U+FFFD, so only a valid text comes back
// unchanged from the round trip (a U+FFFD written in the input survives it as itself).
int Utf8ToWide(const std::string& utf8, std::wstring& wide) {
    std::wstring converted = mbs_to_tcs(utf8);
    if (tcs_to_mbs(converted) != utf8) return ComResult::BadArgument;
    wide.swap(converted);
    return ComResult::Ok;
}

std::string WideToUtf8(const std::wstring& wide) { return tcs_to_mbs(wide); }

}  // namespace Vorn
