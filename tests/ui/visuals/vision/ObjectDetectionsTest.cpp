// The stored detections file: what loads, what fails, and the frames and records a load keeps.
#include "engine/io/FileBuffer.h"
#include "tests/ui/visuals/vision/VisionTestSupport.h"
#include "ui/visuals/vision/ObjectDetections.h"
#include "ui/visuals/vision/Vision.h"

#include <gtest/gtest.h>

#include <string>

namespace TQ::test {
namespace {

// The eight digits after the v need not match the frames that follow: files of one and of three
// frames load under this same count.
const std::string kHeader = "TQSNv00000002";
const std::string kRecord = plain(0, "500", "500", "100", "100");
const std::string kTracked = tracked(0x12, plain(1, "250", "500", "100", "100"));

// The size goes along with the pointer, so a NUL inside the file does not shorten it.
bool loads(const std::string& file, ObjectDetections& d) { return d.load(file.data(), file.size()); }

TEST(ObjectDetections, WellFormedFramesLoadAndAnythingElseFailsWithNothingKept) {
    struct Case {
        const char* what;
        std::string file;
        bool loaded;
        std::uint32_t frames;
        std::size_t records;
    };
    // Frames must be numbered 1, 2, 3 and on in upper-case hexadecimal, so the tenth is "fA" and
    // "fa" fails. Lower-case letters cannot be digits because they serve as marks: "f1c" would
    // otherwise read as frame 0x1C. Leading zeros are accepted in "f001", yet 255 of them before a
    // 1 fail.
    const Case cases[] = {
        {"two frames", kHeader + "f1c" + kRecord + "o" + kTracked + "f2c" + kRecord, true, 2, 3},
        {"two empty frames", kHeader + "f1f2", true, 2, 0},
        {"a number with leading zeros", kHeader + "f001", true, 1, 0},
        {"the header alone", kHeader, false, 0, 0},
        {"a cut header", "TQSNv0000", false, 0, 0},
        {"another magic", "TQSMv00000002f1", false, 0, 0},
        {"no version mark", "TQSNw00000002f1", false, 0, 0},
        {"a count beginning with NUL",
         std::string("TQSNv\0"
                     "0000002f1",
                     15),
         false, 0, 0},
        {"frame 0 first", kHeader + "f0", false, 0, 0},
        {"a skipped number", kHeader + "f1f3", false, 0, 0},
        {"a lower-case number", kHeader + "f1f2f3f4f5f6f7f8f9fa", false, 0, 0},
        {"a frame without a number", kHeader + "fc" + kRecord, false, 0, 0},
        {"no frame mark", kHeader + "c" + kRecord, false, 0, 0},
        {"a stray character after a frame", kHeader + "f1c" + kRecord + "x", false, 0, 0},
        // 0x100000001 would read as frame 1 in 32 bits.
        {"a number past 32 bits", kHeader + "f100000001", false, 0, 0},
        {"a number of 256 digits", kHeader + "f" + std::string(255, '0') + "1", false, 0, 0},
    };
    for (const Case& c : cases) {
        ObjectDetections d;
        // A frame other than 0 is chosen first, so that the last check proves that load resets it,
        // on failure as well as on success.
        d.setCurrentFrame(7);
        EXPECT_EQ(loads(c.file, d), c.loaded) << c.what;
        EXPECT_EQ(d.frameCount(), c.frames) << c.what;
        EXPECT_EQ(d.recordCount(), c.records) << c.what;
        EXPECT_EQ(d.currentFrame(), 0u) << c.what;
    }
}

TEST(ObjectDetections, ARecordCutAtAnyOffsetFailsTheFile) {
    const std::string frame1 = "f1c" + kRecord, frame2 = "f2o" + kTracked;
    const std::string file = kHeader + frame1 + frame2;
    // Starts one past the header, since the header alone is a case above, and stops short of the
    // whole file.
    for (std::size_t length = kHeader.size() + 1; length < file.size(); ++length) {
        ObjectDetections d;
        // Only the data ending right after a frame's number or its record is whole.
        const std::size_t end1 = kHeader.size() + frame1.size();
        // With a header of 13 characters and a first frame of 23, the lengths that load are 15
        // ("f1", an empty frame), 36 (frame 1 with its record) and 38 ("f2" added, still empty).
        const bool whole = length == kHeader.size() + 2 || length == end1 || length == end1 + 2;
        EXPECT_EQ(d.load(file.data(), length), whole) << length;
    }
}

TEST(ObjectDetections, FramesKeepTheirRecordsInCellsAndTheBufferIsReadFromItsCursor) {
    const std::string file = "junk" + kHeader + "f1c" + kRecord + "o" + kTracked + "f2" + "f3c" + kRecord;
    FileBuffer buffer;
    ASSERT_TRUE(buffer.allocate(static_cast<std::uint32_t>(file.size())));
    file.copy(buffer.data, file.size());
    // Skips the four characters of "junk"; read from the start of the buffer, the file would fail
    // on its magic.
    buffer.cursor = buffer.data + 4;
    ObjectDetections d;
    ASSERT_TRUE(d.load(buffer));
    // Loading leaves the cursor where it was.
    EXPECT_EQ(buffer.cursor, buffer.data + 4);
    ASSERT_EQ(d.frameCount(), 3u);
    EXPECT_EQ(d.frame(0).first, 0u);
    EXPECT_EQ(d.frame(0).count, 2u);
    // All frames share one run of records, and an empty frame's first is the place where the next
    // frame's records begin, here 2.
    EXPECT_EQ(d.frame(1).first, 2u);
    EXPECT_EQ(d.frame(1).count, 0u);
    EXPECT_EQ(d.frame(2).first, 2u);
    EXPECT_EQ(d.frame(2).count, 1u);
    // A plain record fills the first 20 characters of its cell, the rest 0.
    EXPECT_EQ(std::string(d.record(0), AI::kRecordCell), kRecord + std::string(4, '\0'));
    EXPECT_EQ(std::string(d.record(1), AI::kRecordCell), kTracked);
}

TEST(ObjectDetections, SelectingAFrameFeedsItsRecordsToTheStoredScene) {
    AI::Vision<AI::LiveScene> vision;
    EXPECT_FALSE(vision.selectFrame(0));  // nothing loaded
    // Frame 1 holds the same person twice, frame 2 nothing, and frame 3 a bicycle and a person.
    const std::string file = kHeader + "f1c" + kRecord + "c" + kRecord + "f2" + "f3o" + kTracked + "o" +
                             tracked(1, plain(0, "900", "500", "100", "100"));
    ASSERT_TRUE(vision.detections().load(file.data(), file.size()));
    struct Step {
        std::uint32_t number;
        std::uint32_t index;
        std::size_t people;
        std::size_t bicycles;
    };
    // Numbers past the end select the last frame, so 25 and 0xFFFFFFFF both give index 2. The
    // steps share one vision: the empty frame must clear the two people before it, and selecting
    // the last frame again must not add to its counts.
    const Step steps[] = {{0, 0, 2, 0}, {1, 1, 0, 0}, {2, 2, 1, 1}, {25, 2, 1, 1}, {0xFFFFFFFF, 2, 1, 1}};
    for (const Step& s : steps) {
        ASSERT_TRUE(vision.selectFrame(s.number));
        EXPECT_EQ(vision.detections().currentFrame(), s.index) << s.number;
        EXPECT_EQ(vision.stored().frame().size(), s.people) << s.number;
        EXPECT_EQ(vision.stored().bicycles().size(), s.bicycles) << s.number;
    }
    EXPECT_FALSE(vision.fresh());  // the stored feed is not the live one
}

}  // namespace
}  // namespace TQ::test
