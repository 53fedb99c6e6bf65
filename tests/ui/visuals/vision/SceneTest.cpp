// The scenes' reduction of a frame's people to five groups, the live message reader and the label
// writers, on frames written as a detector writes them.
#include "engine/cells/Track.h"
#include "engine/model/Annotation.h"
#include "engine/model/Pattern.h"
#include "tests/ui/visuals/vision/EveryPairMerge.h"
#include "tests/ui/visuals/vision/VisionTestSupport.h"
#include "ui/visuals/vision/Scene.h"
#include "ui/visuals/vision/Vision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

using AI::Detection;
using AI::DetectionList;

// A person at x with box w x h (three-character values), at y "500".
std::string person(const std::string& x, const std::string& w = "100", const std::string& h = "100",
                   const std::string& y = "500") {
    return plain(0, x, y, w, h);
}

void feed(AI::Scene& scene, const std::vector<std::string>& records) {
    const std::vector<char> c = cells(records);
    scene.process(c.data(), records.size());
}

struct Slot {
    double x;
    double weight;
};

void expectSlots(const AI::Scene& scene, const std::vector<Slot>& expected, const char* what) {
    for (int i = 0; i < AI::Scene::kSlots; ++i) {
        const Detection& s = scene.slot(i);
        if (i < static_cast<int>(expected.size())) {
            EXPECT_NEAR(s.x, expected[i].x, 1e-12) << what << ", slot " << i;
            EXPECT_NEAR(s.weight, expected[i].weight, 1e-9) << what << ", slot " << i;
        } else {
            EXPECT_EQ(s.weight, 0.0) << what << ", slot " << i;
            EXPECT_EQ(s.x, 0.0) << what << ", slot " << i;
        }
    }
}

TEST(Scene, AFrameReducesToGroupsInXOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> previous;  // the frame before
        std::vector<std::string> frame;
        std::vector<Slot> slots;
    };
    const Case cases[] = {
        {"no people", {}, {plain(1, "500", "500", "100", "100")}, {}},
        // Weight w x h x 100, times 4, ordered by x whatever the records' order.
        {"four in x order, weights times 4",
         {},
         {person("700"), person("100", "200", "200"), person("900"), person("300", "100", "200")},
         {{0.1, 16.0}, {0.3, 8.0}, {0.7, 4.0}, {0.9, 4.0}}},
        // Five are pooled with the previous frame (no people there): nothing merges, times 2.
        {"five pooled, times 2",
         {plain(9, "500", "500", "100", "100")},
         {person("500"), person("100"), person("900"), person("300"), person("700")},
         {{0.1, 2.0}, {0.3, 2.0}, {0.5, 2.0}, {0.7, 2.0}, {0.9, 2.0}}},
        // Six: the two at the same x merge first, into their weighted mean (weights add).
        {"equal x merge first",
         {},
         {person("100"), person("300"), person("500"), person("700"), person("900"), person("300", "300", "100")},
         {{0.1, 2.0}, {0.3, 8.0}, {0.5, 2.0}, {0.7, 2.0}, {0.9, 2.0}}},
        // The previous frame's people take part in the merge.
        {"pooled with the previous frame",
         {person("120"), person("880")},
         {person("100"), person("300"), person("500"), person("700"), person("900")},
         {{0.11, 4.0}, {0.3, 2.0}, {0.5, 2.0}, {0.7, 2.0}, {0.89, 4.0}}},
        // Scaled weights between 0 and 1 become 1; a weight of 0 stays 0 and leaves its slot empty.
        {"0.4 becomes 1, 0 stays 0", {}, {person("200", "010", "100"), person("600", "---")}, {{0.2, 1.0}, {0.6, 0.0}}},
    };
    for (const Case& c : cases) {
        AI::LiveScene scene;
        feed(scene, c.previous);
        feed(scene, c.frame);
        // A slot of weight 0 keeps its x (the writers count it as empty).
        expectSlots(scene, c.slots, c.what);
    }
}

TEST(Scene, TheNearestPairMergeMakesTheSameMergesAsComparingEveryPair) {
    std::mt19937 random(20261217);
    AI::LiveScene scene;
    // Few x values make many equal distances; weights of 0 and below take the plain mean; x of -1
    // (an unreadable value) lies 2.0 or more from 1.0 and never merges with it.
    const double xs[] = {-1.0, 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0};
    const double weights[] = {-50.0, -1.0, 0.0, 0.0001, 0.5, 1.0, 4.0, 100.0};
    for (int round = 0; round < 300; ++round) {
        const std::size_t count = round == 0 ? 2 * AI::kLiveRecords : 1 + random() % 40;
        DetectionList entries;
        for (std::size_t i = 0; i < count; ++i) {
            Detection d;
            d.x = round % 2 ? xs[random() % 8] : (random() % 1001) / 1000.0;
            d.y = (random() % 1001) / 1000.0;
            d.weight = weights[random() % 8];
            entries.push_back(d);
        }
        const std::vector<Detection> expected = mergeEveryPair(entries, 5);
        scene.merge(entries, 5);
        for (std::size_t i = 0; i < 5; ++i) {
            const Detection& s = scene.slot(static_cast<int>(i));
            ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.weight)) << round;
            if (i < expected.size()) {
                ASSERT_EQ(s.x, expected[i].x) << "round " << round << ", slot " << i;
                ASSERT_EQ(s.y, expected[i].y) << "round " << round << ", slot " << i;
                ASSERT_EQ(s.weight, expected[i].weight) << "round " << round << ", slot " << i;
            } else {
                ASSERT_EQ(s.weight, 0.0) << "round " << round << ", slot " << i;
            }
        }
    }
}

TEST(Scene, WeightsOfZeroAndBelowMergeToThePlainMean) {
    struct Case {
        const char* what;
        std::vector<std::string> frame;
        std::vector<Slot> slots;
        double firstY;  // the merged pair's plain mean
    };
    const Case cases[] = {
        // "-" sizes weigh 0: 0/0 would be no number; the plain mean is taken.
        {"weights 0",
         {person("100", "---"), person("100", "---", "100", "300"), person("300", "---"), person("500", "---"),
          person("700", "---"), person("900", "---")},
         {{0.1, 0.0}, {0.3, 0.0}, {0.5, 0.0}, {0.7, 0.0}, {0.9, 0.0}},
         0.4},
        // Unreadable sizes give -1: w x h x 100 = -10 and -10, adding up below 0.
        {"weights -1",
         {person("200", "abc"), person("300", "abc"), person("500"), person("650"), person("800"), person("950")},
         {{0.25, -40.0}, {0.5, 2.0}, {0.65, 2.0}, {0.8, 2.0}, {0.95, 2.0}},
         0.5},
    };
    for (const Case& c : cases) {
        AI::LiveScene scene;
        feed(scene, c.frame);
        expectSlots(scene, c.slots, c.what);
        EXPECT_NEAR(scene.slot(0).y, c.firstY, 1e-12) << c.what;
    }
}

TEST(Scene, TheMergeTakesTheFirstOfEqualPairsAndStopsWhenNoPairIsNearEnough) {
    struct Case {
        const char* what;
        std::vector<double> x;         // weight 1 each
        std::vector<double> expected;  // the slots' x
    };
    const Case cases[] = {
        // 0.5-0.625 (outer index 0) and 0.75-0.625 (outer index 2) are as close: the first merges.
        {"equal distances", {0.5, 0.25, 0.75, 0.0, 1.0, 0.625}, {0.0, 0.25, 0.5625, 0.75, 1.0}},
        {"equal x", {0.5, 0.25, 0.75, 0.0, 1.0, 0.25}, {0.0, 0.25, 0.5, 0.75, 1.0}},
        // Every pair 2.0 or more apart (squared): nothing merges; the first five are kept.
        {"no pair near enough", {20.0, -5.0, 10.0, 5.0, 0.0, 15.0}, {-5.0, 0.0, 5.0, 10.0, 20.0}},
    };
    for (const Case& c : cases) {
        AI::LiveScene scene;
        DetectionList entries;
        for (double x : c.x) entries.push_back({0, x, 0.5, 0.0, 1.0});
        scene.merge(entries, 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(scene.slot(i).x, c.expected[static_cast<std::size_t>(i)]) << c.what << " " << i;
    }
}

// --------------------------------------------------------------------------------------------
// Live messages.

TEST(LiveMessage, OnlyWellFormedMessagesReachTheScene) {
    const std::string two = message({person("100"), tracked(7, person("900"))});
    struct Case {
        const char* what;
        std::string text;
        bool taken;
        std::size_t records;
    };
    const Case cases[] = {
        {"two records", two, true, 2},
        {"the header alone", "Ov00000001", false, 0},
        {"a frame number beginning with NUL",
         std::string("Ov\0"
                     "0000001c",
                     11) +
             person("100"),
         false, 0},
        {"another head", "Ow00000001c" + person("100"), false, 0},
        {"a stray character after a record", two + "x", false, 0},
        {"a stray character first", "Ov00000001 c" + person("100"), false, 0},
        {"an upper-case mark", "Ov00000001C" + person("100"), false, 0},
        {"a cut record after two whole ones", two + "c00[5", true, 2},
        {"a cut record alone", "Ov00000001o0001", true, 0},
    };
    for (const Case& c : cases) {
        AI::Vision<AI::LiveScene> vision;
        EXPECT_EQ(vision.process(bytes(c.text), c.text.size()), c.taken) << c.what;
        EXPECT_EQ(vision.fresh(), c.taken) << c.what;
        EXPECT_EQ(vision.live().frame().size(), c.taken ? c.records : 0) << c.what;
    }
}

TEST(LiveMessage, ARecordCutAtAnyOffsetIsDroppedAndTheWholeOnesBeforeItKept) {
    const std::vector<std::string> records = {person("100"), tracked(3, person("300")), person("500"),
                                              tracked(4, person("700"))};
    const std::string full = message(records);
    // Where each record ends in the message.
    std::vector<std::size_t> ends;
    std::size_t at = 10;
    for (const std::string& r : records) ends.push_back(at += 1 + r.size());
    for (std::size_t length = 0; length <= full.size(); ++length) {
        char cellsOut[AI::kLiveRecords * AI::kRecordCell];
        std::size_t count = 99;
        const bool read = AI::readLiveMessage(bytes(full), length, cellsOut, count);
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= length) ++whole;
        EXPECT_EQ(read, length > 10) << length;
        EXPECT_EQ(count, read ? whole : 0) << length;
    }
}

TEST(LiveMessage, OnlyTheLinksPayloadIsRead) {
    // 194 records fill 4,084 bytes; a 195th would end past 4,096 and counts as cut.
    std::vector<std::string> records(AI::kLiveRecords + 1, person("500"));
    const std::string text = message(records);
    std::size_t count = 0;
    std::vector<char> out(AI::kLiveRecords * AI::kRecordCell);
    ASSERT_TRUE(AI::readLiveMessage(bytes(text), text.size(), out.data(), count));
    EXPECT_EQ(count, AI::kLiveRecords);
}

// --------------------------------------------------------------------------------------------
// Label writers.

Annotation label(const char* text, int track, int row1, int row2) {
    Annotation a({static_cast<std::int16_t>(track), 0, static_cast<std::int16_t>(row1), 0}, text);
    a.end = {static_cast<std::int16_t>(track), 0, static_cast<std::int16_t>(row2), 0};
    return a;
}

std::string cellText(const Pattern& p, int track, int row) {
    const DUVorudRow& c = p.trackAt(track).cellAt(row);
    char out[64];
    std::snprintf(out, sizeof out, "%d %d %d %c%c%c", c.pitch == Pitch::kEmpty ? -1 : int(c.pitch), c.volume, c.panning,
                  c.effect.command, c.effect.high, c.effect.low);
    return out;
}

TEST(VisionLabels, PersonsTakeFiveSlotsAndPersonEveryRowOfItsRange) {
    Pattern pattern;
    pattern.annotations.insertSorted(label("Persons", 0, 0, 6));
    pattern.annotations.insertSorted(label("person", 1, 0, 6));  // found without regard to case
    pattern.annotations.insertSorted(label("Bag", 2, 2, 4));
    pattern.track(0)->row(6)->pitch = 60;
    pattern.track(0)->row(1)->effect.command = 'S';
    AI::Vision<AI::LiveScene> vision;
    // x .123 y .256, 1 x 4: pitch 14, value 31 (1F), panning 16, weight 4 (list volume 64).
    const std::string m = message({person("123", "100", "100", "256"), person("876", "200", "100", "1.0"),
                                   plain(9, "600", "600", "050", "040", "0.10")});
    ASSERT_TRUE(vision.process(bytes(m), m.size()));
    std::vector<std::string> written;
    auto note = [](const Annotation& a, void* out) { static_cast<std::vector<std::string>*>(out)->push_back(a.text); };
    EXPECT_EQ(AI::writeLiveVisionLabels(pattern, vision.live(), note, &written), 3);
    EXPECT_EQ(written, (std::vector<std::string>{"Persons", "person", "Bag"}));

    const std::vector<std::string> persons = {"-1 -1 -1 .02", "14 4 16 S1F",  "105 8 64 .DF", "-1 -1 -1 .00",
                                              "-1 -1 -1 .00", "-1 -1 -1 .00", "60 -1 -1 .00"};
    for (int row = 0; row < 7; ++row) EXPECT_EQ(cellText(pattern, 0, row), persons[row]) << "Persons row " << row;
    // Heaviest first: 2 x 1 x 100 = 2 (volume 32), then 1 (16); rows past the list cleared.
    const std::vector<std::string> list = {"-1 -1 -1 .02", "105 32 64 .DF", "14 16 16 .1F", "-1 -1 -1 .00",
                                           "-1 -1 -1 .00", "-1 -1 -1 .00",  "-1 -1 -1 .00"};
    for (int row = 0; row < 7; ++row) EXPECT_EQ(cellText(pattern, 1, row), list[row]) << "Person row " << row;
    // A bag of weight 0.2: volume 3.2 rounds to 3; the class colour of class 9 (white).
    EXPECT_EQ(cellText(pattern, 2, 2), "-1 -1 -1 .01");
    EXPECT_EQ(cellText(pattern, 2, 3), "72 3 38 .99");
    EXPECT_EQ(pattern.annotations.findByText("Persons")->colour, 0xFF00FFFFu);
    EXPECT_EQ(pattern.annotations.findByText("Person")->colour, 0xFF00FFFFu);
    EXPECT_EQ(pattern.annotations.findByText("Bag")->colour, 0xFFFFFFFFu);

    // A frame with no people: count 00, the empty colour, every slot row cleared.
    const std::string none = message({plain(2, "500", "500", "100", "100")});
    ASSERT_TRUE(vision.process(bytes(none), none.size()));
    AI::writeLiveVisionLabels(pattern, vision.live());
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(cellText(pattern, 0, row), row == 1 ? "-1 -1 -1 S00" : "-1 -1 -1 .00") << "Persons row " << row;
    EXPECT_EQ(cellText(pattern, 0, 6), "60 -1 -1 .00");
    EXPECT_EQ(pattern.annotations.findByText("Persons")->colour, AI::Scene::kEmptyColour);
    EXPECT_EQ(pattern.annotations.findByText("Bag")->colour, AI::Scene::kEmptyColour);
}

TEST(VisionLabels, RangesOutsideTheTracksOrRowsAndCountsPast255AreBounded) {
    Pattern pattern;
    pattern.setRowCount(8);
    pattern.annotations.insertSorted(label("Person", 3, 6, 12));  // rows 8 on do not exist
    pattern.annotations.insertSorted(label("Persons", 4, 5, 2));  // ends above its start
    AI::StoredScene scene;
    std::vector<std::string> records;
    for (int i = 0; i < 300; ++i) records.push_back(person("500", "1.0", "1.0"));
    feed(scene, records);
    EXPECT_EQ(scene.frame().size(), AI::Scene::kFrameCapacity);
    EXPECT_EQ(AI::writeStoredVisionLabels(pattern, scene), 2);
    // Weight 100 x 16 is bounded to 64; the count to 255.
    EXPECT_EQ(cellText(pattern, 3, 6), "-1 -1 -1 .FF");
    EXPECT_EQ(cellText(pattern, 3, 7), "60 64 32 .80");
    EXPECT_EQ(pattern.trackAt(3).rowCount(), 8);
    EXPECT_EQ(cellText(pattern, 4, 5), "-1 -1 -1 .FF");
    EXPECT_EQ(pattern.trackAt(4).findCell(6), nullptr);
}

TEST(VisionLabels, TheStoredFeedWritesItsFiveLabelsFromItsClassLists) {
    Pattern pattern;
    const char* names[] = {"Persons", "Person", "Train", "Bicycle", "Suitcase", "Bag"};
    for (int i = 0; i < 6; ++i) pattern.annotations.insertSorted(label(names[i], i, 0, 2));
    AI::StoredScene scene;
    feed(scene, {plain(6, "500", "500", "100", "100"), plain(1, "250", "500", "100", "100"),
                 plain(1, "750", "500", "200", "100"), plain(28, "100", "500", "100", "100"),
                 plain(36, "900", "500", "200", "200"), plain(9, "500", "500", "100", "100")});
    EXPECT_EQ(AI::writeStoredVisionLabels(pattern, scene), 5);
    EXPECT_EQ(cellText(pattern, 2, 0), "-1 -1 -1 .01");
    EXPECT_EQ(cellText(pattern, 2, 1), "60 16 32 .80");
    // Bicycles heaviest first; suitcases of classes 28 and 36 in one list.
    EXPECT_EQ(cellText(pattern, 3, 1), "90 32 32 .BF");
    EXPECT_EQ(cellText(pattern, 3, 2), "30 16 32 .40");
    EXPECT_EQ(cellText(pattern, 4, 1), "108 64 32 .E6");
    EXPECT_EQ(cellText(pattern, 4, 2), "12 16 32 .1A");
    EXPECT_EQ(pattern.annotations.findByText("Train")->colour, 0x0080FFFFu);
    EXPECT_EQ(pattern.annotations.findByText("Bicycle")->colour, 0x0000FFFFu);
    EXPECT_EQ(pattern.annotations.findByText("Suitcase")->colour, 0xFFFFFFFFu);  // class 36 first
    EXPECT_EQ(pattern.annotations.findByText("Persons")->colour, AI::Scene::kEmptyColour);
    EXPECT_EQ(pattern.trackAt(5).findCell(1), nullptr);  // "Bag" is the live feed's
}

}  // namespace
}  // namespace TQ::test
