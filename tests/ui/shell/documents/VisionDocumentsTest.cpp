// The editor's vision: the detections a song archive stores come with the song when it loads,
// live detection messages the engine queued become the live labels of pattern 0 at the editor's
// update, and a selected stored frame writes the stored labels.
#include "tests/ui/shell/documents/DocumentsFixture.h"

#include "engine/core/Live.h"
#include "engine/core/LiveEvent.h"
#include "engine/io/ZipEntryList.h"

#include <atomic>
#include <thread>

namespace TQ::test {
namespace {

const std::string kPerson = "c00[250500200400-0.90";
const std::string kStored = "TQSNv00000002f1" + kPerson + "f2" + kPerson + "c00[750500100100-0.90";

// A song archive written by the archive's writer, with a "video.obj" entry added by the zip
// helper (none when `detections` is null).
void writeSongWithDetections(const std::string& path, const std::string* detections) {
    fs::remove(path);  // a save keeps an archive's other entries
    writeSong(path, 111);
    if (!detections) return;
    const std::string entry = path + ".obj";
    std::ofstream(entry, std::ios::binary) << *detections;
    ASSERT_EQ(addFileToZip(entry.c_str(), path.c_str(), "video.obj"), 1);
}

void addLabel(Pattern& p, const char* text, int track, int row1, int row2) {
    Annotation a({static_cast<std::int16_t>(track), 0, static_cast<std::int16_t>(row1), 0}, text);
    a.end = {static_cast<std::int16_t>(track), 0, static_cast<std::int16_t>(row2), 0};
    p.annotations.insertSorted(a);
}

TEST_F(DocumentsTest, ASongsStoredDetectionsComeWithItAndDamagedOnesAreLeftOut) {
    const std::string cut = kStored.substr(0, kStored.size() - 4);
    const std::string skipped = "TQSNv00000002f1f3";
    struct Case {
        const char* what;
        const std::string* detections;
        bool shown;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {"well-formed", &kStored, true, 2},
        {"a cut record", &cut, false, 0},
        {"no video.obj", nullptr, false, 0},
        {"a skipped frame", &skipped, false, 0},
    };
    for (const Case& c : cases) {
        writeSongWithDetections(file("v.zq"), c.detections);
        // Whatever was loaded before goes.
        editor->vision().detections().load(kStored.data(), kStored.size());
        postMessage("(before the load)", kLogMessage, 0.0f);
        ASSERT_TRUE(editor->load(file("v.zq").c_str(), false)) << c.what;
        EXPECT_EQ(status(), "Loading... complete.") << c.what;
        EXPECT_EQ(engine().module->tempo, 111.0) << c.what;
        EXPECT_EQ(editor->detectionsShown, c.shown) << c.what;
        EXPECT_EQ(editor->vision().detections().frameCount(), c.frames) << c.what;
        bool logged = false;
        {
            Log::Reader r(engine().services()->log);
            for (int i = 0; std::string(r.line(i)) != "(before the load)" && i < 80; ++i)
                logged = logged || std::string(r.line(i)) == "Object detections loaded successfully.";
        }
        EXPECT_EQ(logged, c.shown) << c.what;
    }
    // A module of another kind has no detections either.
    editor->vision().detections().load(kStored.data(), kStored.size());
    const std::string module = std::string(QV_TEST_DATA_DIR) + "/../fuzz/seeds/fuzz_mod_import/small.mod";
    ASSERT_TRUE(editor->load(module.c_str(), false));
    EXPECT_EQ(editor->vision().detections().frameCount(), 0u);
}

TEST_F(DocumentsTest, ASelectedStoredFrameWritesTheStoredLabels) {
    Pattern& p = *engine().module->pattern(0);
    EXPECT_FALSE(editor->selectFrame(0));  // nothing loaded
    ASSERT_TRUE(editor->vision().detections().load(kStored.data(), kStored.size()));
    addLabel(p, "Persons", 2, 4, 10);
    ASSERT_TRUE(editor->selectFrame(7));  // past the end: the last frame
    EXPECT_EQ(editor->vision().detections().currentFrame(), 1u);
    EXPECT_EQ(p.trackAt(2).cellAt(4).effect.value(), 2);
    EXPECT_EQ(p.trackAt(2).cellAt(5).pitch, 30);  // x 0.25, weight 8 x 4
    EXPECT_EQ(p.trackAt(2).cellAt(5).volume, 32);
    EXPECT_EQ(p.trackAt(2).cellAt(6).pitch, 90);
}

TEST_F(DocumentsTest, LiveMessagesBecomeTheLiveLabelsAtTheUpdateOnceTheSongIsFree) {
    Pattern& p = *engine().module->pattern(0);
    addLabel(p, "Persons", 0, 0, 6);
    addLabel(p, "Person", 1, 0, 6);
    addLabel(p, "Bag", 2, 0, 2);
    EXPECT_FALSE(editor->updateLiveVision());  // nothing came yet
    EXPECT_EQ(p.trackAt(0).findCell(0), nullptr);
    auto event = std::make_unique<LiveEvent>();
    // Two frames: the update hands both over in order; the labels hold the last one's people.
    const std::string frames[] = {"Ov00000001" + kPerson,
                                  "Ov00000002c00[100500100100-0.50c09[500500100100-0.50c00[900500100100-0.50"};
    for (const std::string& text : frames) {
        ASSERT_TRUE(LiveEvent::parse(text, *event));
        ASSERT_EQ(engine().live().send(*event), Live::kSent);
    }
    ASSERT_EQ(engine().processBlock(64), Engine::kBlockDone);
    // While another thread holds the song, the write waits for a later update.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        MutexLock lock(*engine().module, 1000);
        phase = lock.taken() ? 1 : -1;
        while (phase == 1) std::this_thread::yield();
    });
    while (phase == 0) std::this_thread::yield();
    ASSERT_EQ(phase, 1);
    EXPECT_FALSE(editor->updateLiveVision());
    phase = 2;
    holder.join();
    EXPECT_EQ(p.trackAt(0).findCell(0), nullptr);
    ASSERT_TRUE(editor->updateLiveVision());
    EXPECT_EQ(p.trackAt(0).cellAt(0).effect.value(), 2);
    EXPECT_EQ(p.trackAt(0).cellAt(1).pitch, 12);
    EXPECT_EQ(p.trackAt(0).cellAt(2).pitch, 108);
    EXPECT_EQ(p.trackAt(1).cellAt(0).effect.value(), 2);
    EXPECT_EQ(p.trackAt(2).cellAt(0).effect.value(), 1);
    EXPECT_EQ(p.annotations.findByText("Persons")->colour, 0xFF00FFFFu);
    // From then on every update writes them again (an edit of the range is overwritten).
    p.track(0)->row(1)->pitch = 5;
    EXPECT_TRUE(editor->updateLiveVision());
    EXPECT_EQ(p.trackAt(0).cellAt(1).pitch, 12);
}

}  // namespace
}  // namespace TQ::test
