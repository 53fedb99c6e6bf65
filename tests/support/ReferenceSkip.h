// A comparison with files of Debian packages skips when the package registry cannot be reached,
// unless QV_REQUIRE_REFERENCES is set in the environment (CI sets it): then a comparison that
// was not made fails, so that CI never passes without comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace TQ::test {

inline bool referencesRequired() {
    const char* value = std::getenv("QV_REQUIRE_REFERENCES");
    return value && *value && std::string_view(value) != "0";
}

}  // namespace TQ::test

/// Skips the test with `reason`, or fails it when comparisons are required.
#define QV_SKIP_COMPARISON(reason)                               \
    do {                                                         \
        if (::TQ::test::referencesRequired()) {                  \
            FAIL() << "the comparison was not made: " << reason; \
        } else {                                                 \
            GTEST_SKIP() << reason;                              \
        }                                                        \
    } while (0)
