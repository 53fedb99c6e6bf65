/*
 * Checks number parsing, printf-style formatting, the random generator and the version number
 * against fixed expected values. Parsing must read the leading number, ignore what follows it and
 * give 0 when there is none; formatting must keep the dot under a decimal-comma locale.
 */
#include "platform/CLocale.h"
#include "platform/Random.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace sys = TQ::System;
using sys::format;
using sys::formatString;
using sys::Random;
using sys::kRandMax;

namespace {

using TQ::test::CommaLocale;

}  // namespace

TEST(CLocale, ParsesLikeTheCRuntime) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1.5", 1.5}, {"  -2.25xyz", -2.25}, {"+3", 3.0}, {"abc", 0.0}, {"", 0.0},
        {".5", 0.5},  {"5.", 5.0},           {"1e3", 1000.0}, {"0x10", 16.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(sys::atof(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isinf(sys::atof("inf")));
    EXPECT_TRUE(std::isnan(sys::atof("nan")));
    EXPECT_EQ(sys::atol("  -42abc"), -42);
    EXPECT_EQ(sys::atol("x"), 0);
    EXPECT_EQ(sys::atol(nullptr), 0);
}

TEST(CLocale, FormatsWithADotWhateverTheProcessLocale) {
    CommaLocale comma;
    char buffer[64];
    format(buffer, sizeof buffer, "%f", 1.5);
    EXPECT_STREQ(buffer, "1.500000");
    // -0.125 is exact in binary, so rounding it to two decimals is a true tie, which goes to the
    // even digit: -0.12, not -0.13.
    EXPECT_EQ(formatString("%.2f|%d", -0.125, 7), "-0.12|7");
    EXPECT_DOUBLE_EQ(sys::atof("2.75"), 2.75);
    // The skip comes last, so without such a locale the checks above have still run and can fail
    // the test.
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale installed; checked in the C locale only";
}

TEST(CLocale, FormatStringGrowsPastItsSmallBuffer) {
    std::string long_text(1000, 'x');
    EXPECT_EQ(formatString("%s!", long_text.c_str()), long_text + "!");
}

TEST(Random, FollowsTheClassicSequenceAndRange) {
    Random r;  // seed 1
    EXPECT_EQ(r.next(), 41);
    EXPECT_EQ(r.next(), 18467);
    EXPECT_EQ(r.next(), 6334);
    EXPECT_EQ(r.next(), 26500);
    r.seed(1);
    EXPECT_EQ(r.next(), 41);
    // With the seed's top bit set, a slip in sign handling could show as a negative value.
    Random wide(0xDEADBEEF);
    for (int i = 0; i < 100000; ++i) {
        int v = wide.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, kRandMax);
    }
}

#include "platform/Version.h"

TEST(Version, NumberFollowsTheDecimalRule) {
    // Minor, build and revision take two decimals each: 1, 2, 3, 4 gives 1.020304.
    EXPECT_DOUBLE_EQ(TQ::Version::kNumber, TQ::Version::kMajor + TQ::Version::kMinor / 100.0 +
                                               TQ::Version::kBuild / 1e4 + TQ::Version::kRevision / 1e6);
    EXPECT_GE(TQ::Version::kNumber, 1.0);  // songs we write must never look like old-format files
}
