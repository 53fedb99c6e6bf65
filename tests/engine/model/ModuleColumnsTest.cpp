// Inserting and deleting channel columns: every track keeps its own channel settings and
// annotations follow their tracks.
#include "engine/model/Module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace TQ {
namespace {

// Tags are column numbers, 0 to 63, so neither this value nor kFresh can be mistaken for one.
constexpr int kNoTrack = -1;
constexpr int kFresh = 127;  // the cutoff of channel settings nobody tagged

// Column c's tracks in two patterns and channel c's settings carry the same tag, so that a test
// can see where each went.
void tagColumn(Module& m, int c, int tag, bool withTrack = true) {
    if (withTrack) {
        m.patterns[0]->track(c)->row(0)->pitch = static_cast<std::uint16_t>(tag);
        // The row differs per column here, so this pattern needs at least 64 rows; trackTag
        // searches all rows and finds the tag wherever it lies.
        m.patterns[150]->track(c)->row(c)->pitch = static_cast<std::uint16_t>(tag);
    }
    m.channels[c].cutoff = tag;
}

// Reads the track table directly, so looking at a column doesn't create its track. A missing track
// and one with only empty cells both give kNoTrack. Column 0 is tagged with pitch 0, so a cell
// with pitch 0 must not count as empty.
int trackTag(const Module& m, int pattern, int c) {
    const Track* t = m.patterns[pattern]->tracks[c].get();
    if (!t) return kNoTrack;
    // A moved track must also have its own index brought up to date.
    EXPECT_EQ(t->index, c);
    for (int r = 0; r < t->rowCount(); ++r)
        if (const DUVorudRow* cell = t->findCell(r); cell && !cell->isEmpty()) return cell->pitch;
    return kNoTrack;
}

// Every column used but `free`; channel settings tagged on every column.
std::unique_ptr<Module> songWithFreeColumns(std::vector<int> free) {
    auto m = std::make_unique<Module>();
    for (int c = 0; c < kChannels; ++c) {
        bool isFree = std::find(free.begin(), free.end(), c) != free.end();
        // A free column gets settings but no track, which lets a test follow its settings when the
        // column moves.
        tagColumn(*m, c, c, !isFree);
    }
    return m;
}

// What one column should hold after an edit. The two tags differ where a free column has moved: it
// brings its settings but no track.
struct Expected {
    int track;    // tag of the tracks, or kNoTrack
    int setting;  // tag of the channel settings, or kFresh
};

// Compares every column with what `at` gives for it. Two patterns far apart are checked because an
// edit has to reach all patterns, not only the first.
void expectLayout(const Module& m, const std::function<Expected(int)>& at, const char* what) {
    for (int c = 0; c < kChannels; ++c) {
        const Expected e = at(c);
        EXPECT_EQ(trackTag(m, 0, c), e.track) << what << ", column " << c;
        EXPECT_EQ(trackTag(m, 150, c), e.track) << what << ", column " << c;
        EXPECT_EQ(m.channels[c].cutoff, e.setting) << what << ", channel " << c;
        // The index belongs to the place, so it must not travel with the settings.
        EXPECT_EQ(m.channels[c].index, c);
    }
}

TEST(ModuleColumns, InsertBeforeTheFreeColumnKeepsTracksWithTheirSettings) {
    // Columns 20 and 40 are empty everywhere; 40 is the highest, so it is the one given up.
    auto m = songWithFreeColumns({20, 40});
    ASSERT_TRUE(m->insertChannel(5));
    expectLayout(
        *m,
        [](int c) -> Expected {
            if (c < 5) return {c, c};
            if (c == 5) return {kNoTrack, kFresh};
            // Columns 5 to 39 move right by one, over column 40. Column 21 therefore has the
            // settings of 20 and no track, and column 40 holds what was in 39.
            if (c <= 40) return {c - 1 == 20 ? kNoTrack : c - 1, c - 1};
            return {c, c};
        },
        "insert at 5");
    EXPECT_EQ(m->channels[63].cutoff, 63) << "channel 63 keeps its own settings";
    EXPECT_STREQ(m->channels[5].name, "Channel 6");
}

// The free column lies left of the insertion point, so columns 41 to 50 move left by one instead.
// What was in 50 ends up in 49, the new column is 50, and 51 onwards stay put.
TEST(ModuleColumns, InsertAfterTheFreeColumnClosesUpToTheLeft) {
    auto m = songWithFreeColumns({20, 40});
    ASSERT_TRUE(m->insertChannel(50));
    expectLayout(
        *m,
        [](int c) -> Expected {
            if (c < 40) return {c == 20 ? kNoTrack : c, c};
            if (c < 50) return {c + 1, c + 1};
            if (c == 50) return {kNoTrack, kFresh};
            return {c, c};
        },
        "insert at 50");
}

// Column 63 is the one given up, with its settings, so the tags of 0 to 62 land in 1 to 63.
TEST(ModuleColumns, InsertWithOnlyTheLastColumnFreeMovesEveryTrackRight) {
    auto m = songWithFreeColumns({63});
    ASSERT_TRUE(m->insertChannel(0));
    expectLayout(
        *m, [](int c) -> Expected { return c == 0 ? Expected{kNoTrack, kFresh} : Expected{c - 1, c - 1}; },
        "insert at 0");
}

// The check for a free column has to come before any change. The annotation on track 63 would show
// a shift made too early, since it has no column to its right.
TEST(ModuleColumns, InsertFailsAndChangesNothingWhenEveryColumnIsUsed) {
    auto m = songWithFreeColumns({});
    Annotation a(Position{63, 0, 0, 0}, "edge");
    m->patterns[0]->annotations.insertSorted(a);
    for (int start : {0, 30, 63, 64, -1}) {
        EXPECT_FALSE(m->insertChannel(start)) << start;
        EXPECT_FALSE(m->insertTrackColumn(start)) << start;
    }
    expectLayout(*m, [](int c) { return Expected{c, c}; }, "full");
    ASSERT_EQ(m->patterns[0]->annotations.size(), 1u);
    EXPECT_EQ(m->patterns[0]->annotations.items[0].start.track, 63);
}

// Column 10 is free, so only the position can be the reason for the refusal.
TEST(ModuleColumns, InsertOutsideTheTableIsRefused) {
    auto m = songWithFreeColumns({10});
    EXPECT_FALSE(m->insertChannel(64));
    EXPECT_FALSE(m->insertChannel(-1));
    expectLayout(*m, [](int c) { return Expected{c == 10 ? kNoTrack : c, c}; }, "refused");
}

// Deleting needs no free column: those above close the gap, and the last one becomes empty with
// default settings.
TEST(ModuleColumns, DeleteMovesTracksAndSettingsDownTogether) {
    auto m = songWithFreeColumns({});
    m->deleteChannel(10);
    expectLayout(
        *m,
        [](int c) -> Expected {
            if (c < 10) return {c, c};
            if (c < 63) return {c + 1, c + 1};
            return {kNoTrack, kFresh};
        },
        "delete 10");
    EXPECT_STREQ(m->channels[63].name, "Channel 64");

    for (int t : {64, -1, 1000}) m->deleteChannel(t);  // outside the table: nothing happens
    // One more deletion would have left column 62 empty.
    EXPECT_EQ(trackTag(*m, 0, 62), 63);
}

// A name counts as default only if its number is that of its place, index + 1. Channel 20's
// "Channel 21" is therefore renumbered when it moves, while "Channel 9" on channel 30 is kept like
// any name of the user's.
TEST(ModuleColumns, DefaultNamesFollowTheirPlaceAndOwnNamesStay) {
    auto m = songWithFreeColumns({40});
    std::strcpy(m->channels[12].name, "Lead");
    std::strcpy(m->channels[30].name, "Channel 9");  // reads like a default, but not of its place
    ASSERT_TRUE(m->insertChannel(5));
    EXPECT_STREQ(m->channels[13].name, "Lead");
    EXPECT_STREQ(m->channels[31].name, "Channel 9");
    EXPECT_STREQ(m->channels[21].name, "Channel 22") << "was channel 20's default name";
    m->deleteChannel(0);
    EXPECT_STREQ(m->channels[12].name, "Lead");
    EXPECT_STREQ(m->channels[20].name, "Channel 21");
}

// A slave reference is the channel number plus one, and 0 means none. Both the channel holding a
// reference and the channel it names may move, so the checks read the holder at its new index.
TEST(ModuleColumns, SlaveReferencesFollowTheirChannel) {
    {
        auto m = std::make_unique<Module>();
        m->channels[5].slave = 1;  // channel 0, deleted
        m->channels[6].slave = 3;
        m->channels[7].slave = 64;
        m->channels[8].slave = 99;  // no channel: decreases like any reference above
        m->deleteChannel(0);
        // The holder moved from 5 to 4, and its reference is cleared because the channel it named
        // is gone.
        EXPECT_EQ(m->channels[4].slave, 0);
        EXPECT_EQ(m->channels[5].slave, 2);
        EXPECT_EQ(m->channels[6].slave, 63);
        EXPECT_EQ(m->channels[7].slave, 98);
    }
    {
        auto m = songWithFreeColumns({40});
        m->channels[10].slave = 8;   // channel 7 moves to 8
        m->channels[11].slave = 41;  // channel 40, given up
        m->channels[12].slave = 64;  // channel 63 stays
        m->channels[13].slave = 3;   // channel 2 stays
        // Names no channel. Inserting clears such a reference, whereas deleting above only lowered
        // it, from 99 to 98.
        m->channels[14].slave = 70;
        // Lies beyond the given-up column, so the holder stays at 50 while its reference goes from
        // 6 to 7.
        m->channels[50].slave = 6;  // channel 5 moves to 6
        ASSERT_TRUE(m->insertChannel(5));
        EXPECT_EQ(m->channels[11].slave, 9);
        EXPECT_EQ(m->channels[12].slave, 0);
        EXPECT_EQ(m->channels[13].slave, 64);
        EXPECT_EQ(m->channels[14].slave, 3);
        EXPECT_EQ(m->channels[15].slave, 0);
        EXPECT_EQ(m->channels[50].slave, 7);
    }
}

TEST(ModuleColumns, AnnotationsFollowTheirTracks) {
    auto m = songWithFreeColumns({40});
    Pattern& p = *m->patterns[0];
    // Covers tracks `first` to `last`, both included. The rows don't overlap, so each annotation
    // can be told apart by place as well as by text.
    auto add = [&p](int first, int last, int row, const char* text) {
        Annotation a(Position{static_cast<std::int16_t>(first), 0, static_cast<std::int16_t>(row), 0}, text);
        a.end.track = static_cast<std::int16_t>(last);
        a.end.row = static_cast<std::int16_t>(row + 3);
        p.annotations.insertSorted(a);
    };
    add(7, 9, 0, "A");
    add(45, 45, 4, "B");
    add(30, 50, 8, "C");
    add(2, 2, 12, "D");
    auto span = [&p](const char* text) -> std::pair<int, int> {
        Annotation* a = p.annotations.findByText(text);
        // An impossible span, so that an annotation that is missing fails the comparison instead
        // of crashing.
        if (!a) return {-100, -100};
        return {a->start.track, a->end.track};
    };

    p.annotations.set(0);
    ASSERT_TRUE(m->insertChannel(5));
    EXPECT_EQ(span("A"), std::make_pair(8, 10));
    EXPECT_EQ(span("B"), std::make_pair(45, 45));
    // The start moves with its track from 30 to 31, but the end at 50 lies beyond column 40 and
    // stays: 21 columns become 20.
    EXPECT_EQ(span("C"), std::make_pair(31, 50)) << "loses the given-up column";
    EXPECT_EQ(span("D"), std::make_pair(2, 2));
    EXPECT_EQ(p.annotations.get(), 1);

    m->deleteChannel(8);
    // Column 8 was A's first. The start stays at 8, now on the next track, and the end drops from
    // 10 to 9.
    EXPECT_EQ(span("A"), std::make_pair(8, 9));
    EXPECT_EQ(span("B"), std::make_pair(44, 44));
    EXPECT_EQ(span("C"), std::make_pair(30, 49));
    m->deleteChannel(2);
    EXPECT_EQ(span("D"), std::make_pair(-100, -100)) << "an annotation only on the deleted column goes";
    EXPECT_EQ(p.annotations.size(), 3u);
    // Neighbours are compared in reverse, so annotations that sort equal are allowed.
    for (std::size_t i = 1; i < p.annotations.size(); ++i)
        EXPECT_FALSE(Annotation::before(p.annotations.items[i], p.annotations.items[i - 1])) << "kept in order";
}

// Polyphony 2 on channel 3 makes a group of channels 3 and 4 led by 3. Leaders are stored as
// channel numbers, so they go stale when columns move; deleteChannel must work them out again
// without a further call to updateChannelGroups.
TEST(ModuleColumns, GroupsAreRecomputedAfterAnEdit) {
    auto m = std::make_unique<Module>();
    m->channels[3].polyphony = 2;
    m->updateChannelGroups();
    EXPECT_EQ(m->channels[4].groupLeader, 3);
    m->deleteChannel(0);
    EXPECT_EQ(m->channels[2].polyphony, 2);
    EXPECT_EQ(m->channels[2].groupLeader, 2);
    EXPECT_EQ(m->channels[3].groupLeader, 2);
    // The group covers only channels 2 and 3 now, so channel 4 leads itself.
    EXPECT_EQ(m->channels[4].groupLeader, 4);
}

}  // namespace
}  // namespace TQ
