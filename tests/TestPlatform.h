#pragma once

// The system the tests run on, for the few tests that cannot run on one of them: each skips with
// its reason, and the skip shows in the test's result.

#include <gtest/gtest.h>

namespace VornTest {

#if defined(_WIN32)
constexpr bool OnWindows = true;
#else
constexpr bool OnWindows = false;
#endif

}  // namespace VornTest

// Skips the current test on Windows (and under Wine), giving the reason. Written so that an else
// after it cannot bind to its if.
#define VORN_SKIP_ON_WINDOWS(reason) \
    if (!VornTest::OnWindows) {      \
    } else                           \
        GTEST_SKIP() << "on Windows: " << (reason)
