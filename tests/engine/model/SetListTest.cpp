// Set-list files and the timed run through their entries, on a clock the test moves.
#include <gtest/gtest.h>

#include "engine/model/PlaylistDocument.h"

#include <string>
#include <vector>

namespace TQ::test {
namespace {

bool readText(PlaylistDocument& list, const std::string& text, const std::string& folder = "/lists") {
    return list.read(text.data(), text.size(), folder);
}

// Two entries: a song with a card, an action when the card goes and Stop at 45.5 s, then a
// song by absolute path.
const char* const kTwoSongs =
    "<?xml version=\"1.0\"?>\n"
    "<playlist>\n"
    " <file path=\"a.zq\" caption=\"First\" tagline=\"Opening\" colour=\"3\">\n"
    "  <action time=\"0\" command=\"PatternEditor.Pattern.TransposeUp\"/>\n"
    "  <action time=\"45.5\" command=\"Stop\"/>\n"
    " </file>\n"
    " <file path=\"/songs/b.zq\"/>\n"
    "</playlist>\n";

TEST(SetListFileTest, EntriesAndActionsAreReadAsTheFileGivesThem) {
    PlaylistDocument list;
    ASSERT_TRUE(readText(list, kTwoSongs));
    ASSERT_EQ(list.entries.size(), 2u);
    const auto& first = list.entries[0];
    EXPECT_EQ(first.file, "/lists/a.zq");
    EXPECT_EQ(first.caption, "First");
    EXPECT_EQ(first.tagline, "Opening");
    EXPECT_EQ(first.colour, 3);
    EXPECT_EQ(first.flags, 0);
    ASSERT_EQ(first.actions.size(), 2u);
    EXPECT_EQ(first.actions[1].kind, 1);
    EXPECT_EQ(first.actions[1].text, "Stop");
    EXPECT_DOUBLE_EQ(first.actions[1].time, 45.5);
    EXPECT_EQ(list.entries[1].file, "/songs/b.zq");
    EXPECT_EQ(list.current, 0);
    EXPECT_EQ(list.state, 0);
}

TEST(SetListFileTest, EdgeCasesOfTheFile) {
    struct Case {
        const char* text;
        bool read;
        std::vector<std::string> files;
        std::vector<int> actionKinds;  // of the first entry
    };
    const Case cases[] = {
        {"<file path=\"x.zq\"/>", false, {}, {}},  // no playlist element
        {"", false, {}, {}},
        {"<playlist/>", true, {}, {}},  // read, but nothing to play
        // A folder in the value keeps it as it is, either separator.
        {"<playlist><file path=\"sub/a.zq\"/><file path=\"c:\\a.zq\"/></playlist>", true, {"sub/a.zq", "c:\\a.zq"}, {}},
        // Attribute names in any case; an action without a time is dropped; code before command,
        // command before position.
        {"<playlist><FILE path=\"n.zq\"/><file PATH=\"a.zq\"><action command=\"Stop\"/>"
         "<action TIME=\"1\" code=\"x=1\" command=\"Stop\"/><action time=\"2\" command=\"Stop\"/>"
         "<action time=\"3\" x=\"4\"/></file></playlist>",
         true, {"/lists/a.zq"}, {2, 1, 3}},
        // Files after the closing tag still count; other elements are skipped.
        {"<playlist><song/></playlist><file path=\"late.zq\"/>", true, {"/lists/late.zq"}, {}},
        // A tag cut short ends the reading.
        {"<playlist><file path=\"a.zq\"/><file path=\"b", true, {"/lists/a.zq"}, {}},
    };
    for (const Case& c : cases) {
        PlaylistDocument list;
        EXPECT_EQ(readText(list, c.text), c.read) << c.text;
        std::vector<std::string> files;
        for (const auto& e : list.entries) files.push_back(e.file);
        EXPECT_EQ(files, c.files) << c.text;
        std::vector<int> kinds;
        if (!list.entries.empty())
            for (const auto& a : list.entries[0].actions) kinds.push_back(a.kind);
        EXPECT_EQ(kinds, c.actionKinds) << c.text;
    }
}

TEST(SetListFileTest, AFileThatCannotBeReadIsRefused) {
    PlaylistDocument list;
    EXPECT_FALSE(list.load("/nonexistent/list.mpl"));
    EXPECT_TRUE(list.entries.empty());
}

// The run, stepped as the editor's update does, with the time in the test's hand.
struct SetListRun {
    PlaylistDocument list;
    double now = 1000.0;
    std::vector<std::string> ran;

    PlaylistDocument::Message step() {
        std::vector<const PlaylistDocument::Action*> due;
        const auto m = list.step(now, false, due);
        for (const auto* a : due) ran.push_back(a->text);
        return m;
    }
    // Steps every 0.1 s until a message comes or `limit` seconds pass: the seconds it took.
    double until(PlaylistDocument::Message wanted, double limit = 100.0) {
        const double from = now;
        for (; now - from <= limit; now += 0.1)
            if (step() == wanted) return now - from;
        return -1.0;
    }
};

TEST(SetListRunTest, ASongEntryRunsCardLoadCardEndPlayAndItsTimedActions) {
    SetListRun run;
    ASSERT_TRUE(readText(run.list, kTwoSongs));
    EXPECT_EQ(run.step(), PlaylistDocument::kCard);
    EXPECT_NEAR(run.until(PlaylistDocument::kLoad), 2.0, 0.15);
    EXPECT_EQ(run.list.loadPath(), "/lists/a.zq");
    EXPECT_NEAR(run.until(PlaylistDocument::kCardEnds), 17.0, 0.15);
    EXPECT_EQ(run.ran, std::vector<std::string>{"PatternEditor.Pattern.TransposeUp"});
    EXPECT_NEAR(run.until(PlaylistDocument::kPlay), 2.0, 0.15);
    // Playing: Stop falls due 45.5 s after the start, not before.
    run.now += 45.0;
    EXPECT_EQ(run.step(), PlaylistDocument::kPlaying);
    EXPECT_EQ(run.ran.size(), 1u);
    run.now += 0.5;
    EXPECT_EQ(run.step(), PlaylistDocument::kPlaying);
    EXPECT_EQ(run.ran.back(), "Stop");
    // The song ended: the next entry's card.
    run.list.next();
    EXPECT_EQ(run.step(), PlaylistDocument::kCard);
    EXPECT_EQ(run.list.current, 1);
}

TEST(SetListRunTest, EachStateLastsItsTimeFromItsOwnStartHoweverLongThePauseBefore) {
    SetListRun run;
    ASSERT_TRUE(readText(run.list, kTwoSongs));
    // The list is loaded long before it runs, and long after an earlier list counted down.
    run.now += 3600.0;
    EXPECT_EQ(run.step(), PlaylistDocument::kCard);
    run.now += 1.9;
    EXPECT_EQ(run.step(), PlaylistDocument::kNone);
    run.now += 0.2;
    EXPECT_EQ(run.step(), PlaylistDocument::kLoad);
}

TEST(SetListRunTest, WhileVideoIsCapturedTheCardLastsOneHundredTwentyFrames) {
    PlaylistDocument list;
    ASSERT_TRUE(readText(list, kTwoSongs));
    std::vector<const PlaylistDocument::Action*> due;
    // The clock stands still: only the frames count.
    EXPECT_EQ(list.step(5.0, true, due), PlaylistDocument::kCard);
    int frames = 0;
    while (list.step(5.0, true, due) == PlaylistDocument::kNone && frames < 1000) ++frames;
    EXPECT_EQ(frames + 1, 120);
}

TEST(SetListRunTest, PastTheLastEntryOnlyNoSongRepeats) {
    SetListRun run;
    ASSERT_TRUE(readText(run.list, "<playlist><file caption=\"Card only\"/></playlist>"));
    EXPECT_EQ(run.step(), PlaylistDocument::kCard);
    // A card without a song: after its 2 s, "no song" on every step.
    EXPECT_NEAR(run.until(PlaylistDocument::kNoSong), 2.0, 0.15);
    EXPECT_EQ(run.step(), PlaylistDocument::kNoSong);
    run.list.next();
    run.list.next();  // stays one past the end
    EXPECT_EQ(run.list.current, 1);
    EXPECT_EQ(run.list.currentFile(), nullptr);
    EXPECT_EQ(run.list.currentFlags(), 4);
    run.list.clear();
    EXPECT_EQ(run.step(), PlaylistDocument::kNone);
    EXPECT_EQ(run.list.current, -1);
}

}  // namespace
}  // namespace TQ::test
