// Reading a drawing context's pixels back, for the tests and `qvtool draw-test` (the interface's
// own getPixel cannot: the off-screen kind answers red).
#pragma once

#include "engine/draw/IDrawContext.h"

namespace TQ::Inspection {

/// The pixel as 0xRRGGBBAA (straight alpha); completes an open off-screen frame first. 0 outside
/// the image or when the context has none.
RGBA readPixel(IDrawContext* context, int x, int y);
/// Writes the context's image (its own width x height) as a PNG file.
bool savePng(IDrawContext* context, const char* path);

}  // namespace TQ::Inspection
