#pragma once

namespace Vorn {

// The address sanitizer's type checks open descriptors of their own and misreport when none are
// left, so the tests that use up the descriptors of the process do not run under it.
#if defined(__SANITIZE_ADDRESS__)
const bool kSanitizerNeedsDescriptors = true;
#else
const bool kSanitizerNeedsDescriptors = false;
#endif

}  // namespace Vorn
