#pragma once

#include <string>

namespace Vorn {
namespace Testing {

// A name no other test, nor another test program run at the same time under ctest -j, uses:
// `tag`, the process id and a counter of the process.
std::wstring UniqueName(const std::string& tag);

}  // namespace Testing
}  // namespace Vorn
