// The picture drawn over a song's video: a box around every object of the current stored frame in
// its class colour (its confidence as the opacity), and a bar on the bottom edge under each of the
// stored scene's groups, wider for heavier groups.
#pragma once

#include "engine/draw/IDrawContext.h"

namespace TQ {

class ObjectDetections;

namespace AI {
class Scene;
}

namespace AI {

/// The alpha byte of a confidence: int(confidence x 255) bounded to 0..255.
int confidenceAlpha(double confidence);

/// Draws the current frame of `detections` and the bars of `scene` over `area`, whose right and
/// bottom edges are the picture's width and height. Nothing when no frame is loaded; only the
/// bars when the current frame holds no records or lies past the last frame. Drawing outside
/// the area is left to the context's clipping.
void drawDetectionOverlay(IDrawContext& context, const Rect& area, const ObjectDetections& detections,
                          const Scene& scene);

}  // namespace AI
}  // namespace TQ
