// The overlay's drawing calls over a frame of stored detections: boxes at the computed pixels in
// the class colours with the confidence as alpha, and the stored scene's bars.
#include "tests/support/RecordingDrawContext.h"
#include "tests/ui/visuals/vision/VisionTestSupport.h"
#include "ui/visuals/vision/DetectionOverlay.h"
#include "ui/visuals/vision/Vision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ::test {
namespace {

using Calls = std::vector<std::string>;

Calls draw(AI::Vision<AI::LiveScene>& vision, const Rect& area) {
    test_support::RecordingDrawContext context;
    AI::drawDetectionOverlay(context, area, vision.detections(), vision.stored());
    return context.only({"setFrameColour", "drawRect", "setFillColour", "fillRect"});
}

void load(AI::Vision<AI::LiveScene>& vision, const std::string& frames) {
    const std::string file = "TQSNv00000009" + frames;
    ASSERT_TRUE(vision.detections().load(file.data(), file.size())) << frames;
}

TEST(DetectionOverlay, BoxesTakeTheClassColourAndTheConfidenceAsAlpha) {
    AI::Vision<AI::LiveScene> vision;
    load(vision, "f1c" + plain(1, "000", "500", "200", "200", "0.50") + "c" +
                     plain(80, "500", "500", "100", "100", "9.99") + "c" +
                     plain(0xFF, "500", "500", "100", "100", "-") + "c" + plain(28, "500", "500", "100", "100", "abc"));
    vision.detections().setCurrentFrame(0);
    // W = 200, H = 100: the box at x = 0, w = 0.2 starts left of the picture at
    // int(-0.1 x 200 + 0.5) - 1 = -20.
    const Calls expected = {
        "setFrameColour 0000FF7F", "drawRect -20 40 21 60",   "drawRect -19 39 20 61",   "setFrameColour FFFFFFFF",
        "drawRect 89 45 111 55",   "drawRect 90 44 110 56",   "setFrameColour FFFFFF00", "drawRect 89 45 111 55",
        "drawRect 90 44 110 56",   "setFrameColour FF000000", "drawRect 89 45 111 55",   "drawRect 90 44 110 56",
        "setFillColour FF00FFC0",
    };
    EXPECT_EQ(draw(vision, {0, 0, 200, 100}), expected);
}

TEST(DetectionOverlay, BarsFollowTheStoredScenesGroupsAndNothingIsDrawnWithoutFrames) {
    AI::Vision<AI::LiveScene> vision;
    EXPECT_TRUE(draw(vision, {0, 0, 200, 100}).empty());
    // Frame 0: one person, weight 8 x 4 = 32: d = int((16 + 4) x 200 / 100) = 40 at x = 0.2.
    // Frame 1 is empty ("f1f2" style): only the bars of the scene as it stands.
    load(vision, "f1c" + plain(0, "200", "500", "200", "400", "0.90") + "f2");
    ASSERT_TRUE(vision.selectFrame(0));
    const Calls first = {"setFrameColour FF00FFE5", "drawRect 19 30 61 70", "drawRect 20 29 60 71",
                         "setFillColour FF00FFC0", "fillRect 20 80 60 100"};
    EXPECT_EQ(draw(vision, {0, 0, 200, 100}), first);
    // The bars' size follows the area's width less its left edge.
    EXPECT_EQ(draw(vision, {100, 0, 200, 100}).back(), "fillRect 30 90 50 100");
    vision.detections().setCurrentFrame(1);
    EXPECT_EQ(draw(vision, {0, 0, 200, 100}), (Calls{"setFillColour FF00FFC0", "fillRect 20 80 60 100"}));
    vision.detections().setCurrentFrame(5);  // past the last frame
    EXPECT_EQ(draw(vision, {0, 0, 200, 100}), (Calls{"setFillColour FF00FFC0", "fillRect 20 80 60 100"}));
}

}  // namespace
}  // namespace TQ::test
