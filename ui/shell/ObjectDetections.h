// The object detections of a video that a song archive may carry ("video.obj"), which the help
// frame draws over its pictures. Their reader belongs to the vision scenes, which are not part
// of the editor yet: until they are, no detections are taken.
#pragma once

#include "engine/io/FileBuffer.h"

namespace TQ {

class ObjectDetections {
public:
    /// Takes the detections held in the buffer; false when none were taken.
    bool load(const FileBuffer&) { return false; }
};

}  // namespace TQ
