// Sample voices on the audio thread: triggering, ticks, cuts, note-offs, past notes and
// rendering take everything from the pools.
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "tests/engine/sound/SineSong.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace TQ {
namespace {

TEST(SampleVoiceAllocation, NotesPlayedCutAndRenderedAllocateNothing) {
    test::SongRig rig(44100.0f);
    test::makeSine(rig.song(), 1, 100, 4, 44100.0);
    rig.song().instruments.instrumentAt(0)->fadeOut = 64;
    for (int r = 0; r < 32; ++r) {
        test::note(rig.song(), r, 40 + r, 1, 48, r % 4);
        if (r % 5 == 0) test::cellAt(rig.song(), r + 1, r % 4).pitch = r % 2 ? Pitch::kOff : Pitch::kCut;
    }
    rig.start();
    rig.left.reserve(200000);
    rig.right.reserve(200000);
    test::AllocationCount count;
    rig.run(88200);
    EXPECT_EQ(count.stop(), 0);
    EXPECT_GT(test::peakOf(rig.left, 0, rig.left.size()), 0.1f);
}

}  // namespace
}  // namespace TQ
