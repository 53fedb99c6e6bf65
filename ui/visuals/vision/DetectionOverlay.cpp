/*
 * Turns the current frame's records and the scene's slots into rectangles on a draw context. Each
 * record is parsed afresh at every draw, and its centre and size, fractions of the picture, become
 * pixel edges. Boxes come first, so the bars are painted over them. Neither the detections nor the
 * scene is changed.
 */
#include "ui/visuals/vision/DetectionOverlay.h"

#include "ui/visuals/vision/DetectionClasses.h"
#include "ui/visuals/vision/DetectionRecord.h"
#include "ui/visuals/vision/ObjectDetections.h"
#include "ui/visuals/vision/Scene.h"

#include <algorithm>
#include <cmath>

namespace TQ::AI {

namespace {

constexpr RGBA kBarColour = 0xFF00FFC0;

// int(v + 0.5) for a pixel position; the values come from three-character fractions (at most
// a few picture sizes away), but a group's x is bounded so that nothing overflows.
int pixel(double v) { return static_cast<int>(std::clamp(v, -1.0e6, 1.0e6) + 0.5); }

}  // namespace

int confidenceAlpha(double confidence) {
    // Written as a negated test so that a value that is not a number ends here too, like the -1 of
    // an unreadable confidence.
    if (!(confidence > 0.0)) return 0;
    return confidence >= 1.0 ? 255 : std::clamp(static_cast<int>(confidence * 255.0), 0, 255);
}

void drawDetectionOverlay(IDrawContext& context, const Rect& area, const ObjectDetections& detections,
                          const Scene& scene) {
    if (detections.frameCount() == 0) return;
    const int width = area.right, height = area.bottom;
    const ObjectDetections::Frame frame = detections.currentRecords();
    for (std::uint32_t i = 0; i < frame.count; ++i) {
        const RecordFields r = readRecord(detections.record(frame.first + i));
        if (!r.valid) continue;
        // On a picture 1000 wide, x 0.5 and w 0.2 give a left edge of 399 and a right edge of 601.
        const int left = pixel((r.x - r.w / 2) * width) - 1;
        const int top = pixel((r.y - r.h / 2) * height);
        const int right = pixel((r.x + r.w / 2) * width) + 1;
        const int bottom = pixel((r.y + r.h / 2) * height);
        const RGBA colour = (classColour(r.kind) & 0xFFFFFF00u) | static_cast<RGBA>(confidenceAlpha(r.confidence));
        context.setFrameColour(colour);
        context.drawRect({left, top, right, bottom});
        context.drawRect({left + 1, top - 1, right - 1, bottom + 1});
    }
    context.setFillColour(kBarColour);
    for (int i = 0; i < Scene::kSlots; ++i) {
        const Detection& group = scene.slot(i);
        if (!(group.weight > 0.0) || !std::isfinite(group.x)) continue;
        // With area.left 0, a weight of 20 gives 10 + 4 per cent of the width, 140 pixels of 1000;
        // from weight 64 up it stays at 36 per cent.
        const int d = static_cast<int>((std::min(group.weight / 2, 32.0) + 4) * (width - area.left) / 100);
        const int x = static_cast<int>(std::clamp(width * group.x, -1.0e6, 1.0e6) - d / 2);
        context.fillRect({x, height - d / 2, x + d, height});
    }
}

}  // namespace TQ::AI
