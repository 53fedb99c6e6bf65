// Stored detections ("video.obj" of a song archive) as any archive may carry them: the file is
// read, and when it loads every frame is selected in turn, its stored labels written and its
// overlay drawn. A file that loads accounts for every record in its frames, and the overlay draws
// two outlines for each record it can read.
#include "engine/model/Annotation.h"
#include "engine/model/Pattern.h"
#include "tests/support/RecordingDrawContext.h"
#include "ui/visuals/vision/DetectionOverlay.h"
#include "ui/visuals/vision/Vision.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto vision = std::make_unique<TQ::AI::Vision<TQ::AI::LiveScene>>();
    TQ::ObjectDetections& detections = vision->detections();
    if (!detections.load(reinterpret_cast<const char*>(data), size)) {
        check(detections.frameCount() == 0 && detections.recordCount() == 0);
        return 0;
    }
    std::size_t records = 0;
    for (std::uint32_t f = 0; f < detections.frameCount(); ++f) {
        check(detections.frame(f).first == records);
        records += detections.frame(f).count;
    }
    check(records == detections.recordCount());
    auto pattern = std::make_unique<TQ::Pattern>();
    const char* labels[] = {"Persons", "Person", "Train", "Bicycle", "Suitcase"};
    for (int i = 0; i < 5; ++i) {
        TQ::Annotation a({static_cast<std::int16_t>(i), 0, static_cast<std::int16_t>(i * 9), 0}, labels[i]);
        a.end = {static_cast<std::int16_t>(i), 0, static_cast<std::int16_t>(i * 9 + 7), 0};
        pattern->annotations.insertSorted(a);
    }
    // Frames past the last, and a bounded number of frames of a long file.
    const std::uint32_t last = detections.frameCount() < 512 ? detections.frameCount() + 1 : 512;
    for (std::uint32_t f = 0; f <= last; ++f) {
        check(vision->selectFrame(f));
        TQ::AI::writeStoredVisionLabels(*pattern, vision->stored());
        test_support::RecordingDrawContext context;
        TQ::AI::drawDetectionOverlay(context, {0, 0, 320, 200}, detections, vision->stored());
        const TQ::ObjectDetections::Frame frame = detections.currentRecords();
        std::size_t readable = 0;
        for (std::uint32_t r = 0; r < frame.count; ++r)
            readable += TQ::AI::readRecord(detections.record(frame.first + r)).valid;
        check(context.only({"drawRect"}).size() == 2 * readable);
    }
    return 0;
}
