// The engine's one preview player shared by renders on several threads: a selection render (the
// pattern view's worker, Copy Audio) and an instrument preview (the file box) running at once,
// while the pattern playlists are rebuilt, each give what they give alone.
#include "engine/core/Engine.h"
#include "engine/instruments/SampleData.h"
#include "engine/model/Module.h"
#include "engine/model/Selection.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace TQ {
namespace {

constexpr float kSharedRate = 48000.0f;

std::vector<float> firstChannelOf(const SampleData& s) { return {s.buffer.channel[0], s.buffer.channel[0] + s.frames}; }

TEST(RenderThreads, SelectionRendersAndPreviewsAtOnceGiveWhatEachGivesAlone) {
    test::SongRig rig(kSharedRate);
    test::makeSine(rig.song(), 1, 100, 20, kSharedRate);
    for (int c = 0; c < 3; ++c) test::note(rig.song(), 0, 60 + 2 * c, 1, -1, c);
    rig.engine.settleMasterLevels();
    rig.engine.buildAllPatternPlaylists(0, nullptr);
    const Selection selection = Selection::of(0, 0, 0, 2, 3);

    SampleData alone;
    ASSERT_TRUE(rig.engine.renderSelection(selection, alone));
    SampleData preview;
    ASSERT_TRUE(preview.resize(1, 32, static_cast<std::uint32_t>(kSharedRate), 8000));
    ASSERT_TRUE(rig.engine.renderInstrumentPreview(0, preview));
    const std::vector<float> selectionAlone = firstChannelOf(alone), previewAlone = firstChannelOf(preview);

    std::atomic<int> wrong{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            SampleData out;
            if (!rig.engine.renderSelection(selection, out) || firstChannelOf(out) != selectionAlone) ++wrong;
        }
    });
    std::thread files([&] {
        for (int i = 0; i < 3; ++i) {
            SampleData out;
            if (!out.resize(1, 32, static_cast<std::uint32_t>(kSharedRate), 8000) ||
                !rig.engine.renderInstrumentPreview(0, out) || firstChannelOf(out) != previewAlone)
                ++wrong;
        }
    });
    // The user-interface thread rebuilds the playlists the worker reads.
    for (int i = 0; i < 3; ++i) rig.engine.buildAllPatternPlaylists(0, nullptr);
    worker.join();
    files.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace TQ
