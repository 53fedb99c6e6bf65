// The oscilloscope the editor builds for the pattern view: its tables, its rings back to their
// built state after a reset, and the engine keeping the one the editor hands it.
#include "engine/core/Oscilloscope.h"

#include "engine/core/Engine.h"

#include <gtest/gtest.h>

#include <memory>

namespace TQ {
namespace {

TEST(Oscilloscope, BuiltWithItsTablesAndUnwrittenRings) {
    auto scope = std::make_unique<Oscilloscope>();
    struct Entry {
        int i;
        int lookup;
        int shading;
    };
    // shading(i) = clamp(round((cos(pi - pi i / 256) + sin(2 pi i / 256 - pi / 2) / 4) x 128 + 160))
    const Entry entries[] = {{0, 0, 0}, {64, 63, 69}, {128, 127, 192}, {192, 191, 251}, {255, 254, 255}};
    for (const Entry& e : entries) {
        EXPECT_EQ(e.lookup, scope->lookup[e.i]) << e.i;
        EXPECT_EQ(e.shading, scope->shading[e.i]) << e.i;
    }
    EXPECT_EQ(6, scope->rowSize);
    EXPECT_EQ(-1, scope->playRow);
    for (const Oscilloscope::Ring& ring : scope->rings) {
        EXPECT_EQ(scope.get(), ring.owner);
        EXPECT_EQ(-1, ring.readIndex);
        EXPECT_EQ(-1.0f, ring.level);
        EXPECT_EQ(1, ring.dirty);
        ASSERT_NE(nullptr, ring.samples);
    }
}

TEST(Oscilloscope, ResetAndClearingAChannelRestoreTheBuiltState) {
    auto scope = std::make_unique<Oscilloscope>();
    auto play = [&] {
        for (int c = 0; c < Oscilloscope::kChannels; ++c) {
            // A writer says how far it writes: the first level and the last pitch, the whole ring.
            scope->markWritten(c, Oscilloscope::kPitchOffset);
            Oscilloscope::Ring& ring = scope->rings[static_cast<std::size_t>(c)];
            ring.samples[0] = 1.0f;
            ring.samples[Oscilloscope::kRingSamples - 1] = 60.0f;
            ring.readIndex = 3;
            ring.counter = 7;
            ring.level = 0.5f;
            ring.dirty = 0;
        }
        scope->peak = 0.8f;
    };
    auto built = [&](int c) {
        const Oscilloscope::Ring& ring = scope->rings[static_cast<std::size_t>(c)];
        return ring.samples[0] == 0.0f && ring.samples[Oscilloscope::kRingSamples - 1] == 0.0f &&
               ring.readIndex == -1 && ring.counter == 0 && ring.level == -1.0f && ring.dirty == 1;
    };
    play();
    scope->clearChannel(5);
    EXPECT_TRUE(built(5));
    EXPECT_FALSE(built(4));
    EXPECT_FALSE(built(6));
    scope->clearChannel(65);  // nothing
    scope->clearChannel(-1);
    EXPECT_FALSE(built(0));
    scope->clearChannel(64);
    for (int c = 0; c < Oscilloscope::kChannels; ++c) EXPECT_TRUE(built(c)) << c;
    EXPECT_EQ(0.8f, scope->peak) << "clearing channels keeps the peak";

    play();
    scope->reset();
    for (int c = 0; c < Oscilloscope::kChannels; ++c) EXPECT_TRUE(built(c)) << c;
    EXPECT_EQ(0.0f, scope->peak);
}

TEST(Oscilloscope, TheEngineKeepsTheOneHandedToIt) {
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    EXPECT_EQ(nullptr, engine.oscilloscope());
    auto scope = std::make_unique<Oscilloscope>();
    engine.setOscilloscope(scope.get());
    EXPECT_EQ(scope.get(), engine.oscilloscope());
    engine.setOscilloscope(nullptr);
    EXPECT_EQ(nullptr, engine.oscilloscope());
}

}  // namespace
}  // namespace TQ
