/*
 * Makes names distinct, even between threads, by drawing on one atomic counter.
 */
#include "UniqueName.h"

#include <unistd.h>

#include <atomic>

namespace Vorn {
namespace Testing {

std::wstring UniqueName(const std::string& tag) {
    static std::atomic<int> counter(0);
    const std::string text =
        tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // Widens each char without decoding, so keep tags ASCII.
    return std::wstring(text.begin(), text.end());
}

}  // namespace Testing
}  // namespace Vorn
