// The resonant filter: its coefficients, when it recomputes them, which channels it filters and
// the step searches of the sound-bank importer.
#include "engine/sound/ResonantFilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace TQ {
namespace {

// In range 0 the frequency doubles every 24 steps from 130.8: step 64 gives 130.8 x 2^(64/24),
// about 830.6. The tables depend on the sample rate, so they are built before a filter is set.
TEST(ResonantFilter, CoefficientsAtCutoff64InRange0) {
    buildFilterTables(44100.0f);
    EXPECT_NEAR(filterTableValue(0, 64), 830.6f, 0.1f);
    EXPECT_NEAR(filterTableValue(0, 0), 130.8f, 0.1f);
    EXPECT_NEAR(filterTableValue(0, 126), 4978.0f, 0.5f);
    EXPECT_NEAR(filterTableValue(1, 126), 10307.2f, 1.0f);
    EXPECT_NEAR(filterTableValue(2, 126), 22274.8f, 2.0f);
    struct Case {
        int resonance;
        float a0, a1, a2;
    };
    // In both cases a0 = 1 - a1 - a2, as in 1 - 1.870754 + 0.883122 = 0.012368.
    for (const Case& c : {Case{0, 0.012368f, 1.870754f, -0.883122f}, Case{127, 0.013886f, 1.977653f, -0.991539f}}) {
        ResonantFilter f;
        f.set(64, c.resonance, 0);
        // The sample rate over the angular cutoff frequency: 44100 / (2 pi x 830.6) is about
        // 8.450.
        EXPECT_NEAR(filterCoefficient(0, 64), 8.4501f, 1e-3f);
        EXPECT_NEAR(f.a0, c.a0, 2e-6f) << c.resonance;
        EXPECT_NEAR(f.a1, c.a1, 2e-5f) << c.resonance;
        EXPECT_NEAR(f.a2, c.a2, 2e-5f) << c.resonance;
    }
}

TEST(ResonantFilter, Cutoff127IsOffAndSetRecomputesOnlyOnChange) {
    buildFilterTables(44100.0f);
    ResonantFilter f;
    f.set(127, 90, 1);
    EXPECT_TRUE(f.isOff());
    f.set(64, 0, 0);
    // A changed coefficient shows whether a second identical call recomputed.
    f.a0 = 0.5f;
    f.set(64, 0, 0);
    EXPECT_EQ(f.a0, 0.5f) << "the same values compute nothing";
    f.set(64, 0, -1);
    EXPECT_EQ(f.range, 0) << "range -1 keeps the range";
    // A new cutoff with the kept range must recompute, which overwrites the planted 0.5.
    f.set(65, 0, -1);
    EXPECT_EQ(f.range, 0);
    EXPECT_NE(f.a0, 0.5f);
}

TEST(ResonantFilter, TheChannelCountSelectsThePointersFiltered) {
    buildFilterTables(44100.0f);
    // A count of 1 still filters two pointers, so the second must be valid; odd counts from 3 up
    // filter none.
    for (const auto& [count, filtered] :
         std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {3, 0}, {4, 4}, {5, 0}, {6, 6}, {7, 0}, {8, 8}}) {
        ResonantFilter f;
        f.set(40, 0, 0);
        std::vector<std::vector<float>> data(8, std::vector<float>(16, 1.0f));
        float* p[8];
        for (int c = 0; c < 8; ++c) p[c] = data[static_cast<std::size_t>(c)].data();
        f.process(p, 16, count);
        for (int c = 0; c < 8; ++c) {
            // A fresh filter's first output already differs from the constant input, so sample 0
            // is enough to tell.
            const bool changed = data[static_cast<std::size_t>(c)][0] != 1.0f;
            EXPECT_EQ(changed, c < filtered) << "count " << count << " channel " << c;
        }
    }
}

TEST(ResonantFilter, StepSearches) {
    buildFilterTables(44100.0f);
    // 100 lies below step 0 (130.8) and still gives 1; a frequency beyond the table gives 127, the
    // off step.
    EXPECT_EQ(filterCutoffIndex(0, 100.0f), 1);
    EXPECT_EQ(filterCutoffIndex(0, 134.6f), 1);
    EXPECT_EQ(filterCutoffIndex(0, 100000.0f), 127);
    EXPECT_EQ(filterCutoffIndex(0, 830.6f), 64);
    EXPECT_EQ(filterResonanceIndex(0.0f), 0);
    EXPECT_EQ(filterResonanceIndex(-40.0f), 127);
}

}  // namespace
}  // namespace TQ
