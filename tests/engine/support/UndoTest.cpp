#include "engine/support/Undo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace {

// A stand-in for the song model: numbered patterns with some content, and the song's lock.
struct FakeSong;

struct FakePattern {
    int number = 0;
    std::vector<int> cells;

    FakePattern() = default;
    FakePattern(int n, std::vector<int> c) : number(n), cells(std::move(c)) {}
    FakePattern(const FakePattern& other);
    FakePattern& operator=(const FakePattern&) = default;

    static inline FakeSong* song = nullptr;  // whose lock a copy checks
    static inline int copies = 0;
    static inline int copiesOutsideLock = 0;
};

struct FakeSong {
    Mutex mutex{"Module"};
    FakePattern patterns[8];
    FakeSong() {
        for (int i = 0; i < 8; ++i) patterns[i] = FakePattern(i, {i});
    }
};

FakePattern::FakePattern(const FakePattern& other) : number(other.number), cells(other.cells) {
    ++copies;
    if (song && !song->mutex.ownedByCaller()) ++copiesOutsideLock;
}

struct FakeTraits {
    using Song = FakeSong;
    using Pattern = FakePattern;
    static Mutex& mutex(Song& s) { return s.mutex; }
    static const Pattern& firstPattern(Song& s) { return s.patterns[0]; }
    static int number(const Pattern& p) { return p.number; }
};

using Undo = UndoHistory<FakeTraits>;

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakePattern::song = nullptr;
        FakePattern::copies = 0;
        FakePattern::copiesOutsideLock = 0;
    }

    // Number of entries held (the leading ones; a history never has gaps).
    static int held(const Undo& u) {
        int n = 0;
        while (n < Undo::kEntries && u.entries[n]) ++n;
        for (int i = n; i < Undo::kEntries; ++i) EXPECT_EQ(nullptr, u.entries[i]) << i;
        return n;
    }
    static std::string text(const Undo& u, int i) { return u.entries[i] ? u.entries[i]->text : "<none>"; }

    FakeSong song;
};

TEST_F(UndoTest, StartsEmptyWithACopyOfPatternZeroPending) {
    song.patterns[0].cells = {42};
    Undo u(&song);
    EXPECT_EQ(0, held(u));
    EXPECT_EQ(0, u.cursor);
    EXPECT_TRUE(u.pendingText.empty());
    ASSERT_NE(nullptr, u.pendingSnapshot);
    EXPECT_EQ(0, u.pendingSnapshot->number);
    EXPECT_EQ(std::vector<int>{42}, u.pendingSnapshot->cells);
    EXPECT_EQ(&song, u.song);
}

TEST_F(UndoTest, FirstCheckpointStoresThePendingCopyOfPatternZeroFirst) {
    Undo u(&song);
    song.patterns[0].cells = {1, 2, 3};  // the edit
    u.checkpoint(&song.patterns[0], "Original version.");
    ASSERT_EQ(2, held(u));
    EXPECT_EQ("000: Original version.", text(u, 0));
    EXPECT_EQ("000: Pattern 000", text(u, 1));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), u.entries[0]->pattern.cells);
    EXPECT_EQ(std::vector<int>{0}, u.entries[1]->pattern.cells);  // the state before the edit
    EXPECT_EQ(nullptr, u.pendingSnapshot);

    // With no snapshot pending, the next checkpoint stores only itself.
    u.checkpoint(&song.patterns[0], "Edit Formula.");
    EXPECT_EQ(3, held(u));
}

TEST_F(UndoTest, PendingSnapshotIsSkippedWhenTheCurrentEntryHoldsItsPattern) {
    Undo u(&song);
    u.checkpoint(&song.patterns[3], "Insert Channel");  // stores snapshot of 0, then 3
    ASSERT_EQ(2, held(u));

    u.pendingSnapshot = std::make_unique<FakePattern>(song.patterns[3]);
    u.checkpoint(&song.patterns[3], "Delete Channel");
    EXPECT_EQ(3, held(u));
    EXPECT_EQ("003: Delete Channel", text(u, 0));
    EXPECT_EQ(nullptr, u.pendingSnapshot);  // freed all the same

    u.pendingSnapshot = std::make_unique<FakePattern>(song.patterns[5]);
    u.checkpoint(&song.patterns[5], "Clear selection.");
    ASSERT_EQ(5, held(u));
    EXPECT_EQ("005: Clear selection.", text(u, 0));
    EXPECT_EQ("005: Pattern 005", text(u, 1));
}

TEST_F(UndoTest, TextGivenWithoutAPatternGoesToTheNextCheckpointStored) {
    // With a snapshot pending, the snapshot's own checkpoint takes the text.
    Undo u(&song);
    u.checkpoint(nullptr, "Apply Formula to Selection.");
    EXPECT_EQ(0, held(u));
    EXPECT_EQ("Apply Formula to Selection.", u.pendingText);
    u.checkpoint(&song.patterns[2], "Miscellaneous Edit(s)");
    ASSERT_EQ(2, held(u));
    EXPECT_EQ("Apply Formula to Selection.", text(u, 1));
    EXPECT_EQ("002: Miscellaneous Edit(s)", text(u, 0));
    EXPECT_TRUE(u.pendingText.empty());

    // Without one, the edit's own checkpoint takes it instead of its text.
    u.checkpoint(nullptr, "Amplify volume.");
    u.checkpoint(&song.patterns[2], "anything");
    EXPECT_EQ("Amplify volume.", text(u, 0));
    u.checkpoint(&song.patterns[2], "Set selection value.");
    EXPECT_EQ("002: Set selection value.", text(u, 0));
}

TEST_F(UndoTest, NewCheckpointAfterUndoingDiscardsTheUndoneSteps) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    for (int i = 0; i < 6; ++i) u.checkpoint(&song.patterns[1], "step " + std::to_string(i));
    ASSERT_EQ(6, held(u));
    u.cursor = 3;  // three steps undone: "step 5", "step 4", "step 3"
    u.checkpoint(&song.patterns[1], "new");
    EXPECT_EQ(0, u.cursor);
    ASSERT_EQ(4, held(u));
    EXPECT_EQ("001: new", text(u, 0));
    EXPECT_EQ("001: step 2", text(u, 1));
    EXPECT_EQ("001: step 1", text(u, 2));
    EXPECT_EQ("001: step 0", text(u, 3));
}

TEST_F(UndoTest, SnapshotIsComparedWithTheEntryAtTheCursor) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    u.checkpoint(&song.patterns[4], "on four");
    u.checkpoint(&song.patterns[6], "on six");
    u.cursor = 1;  // back at the entry of pattern 4
    u.pendingSnapshot = std::make_unique<FakePattern>(song.patterns[4]);
    u.checkpoint(&song.patterns[4], "again on four");
    ASSERT_EQ(2, held(u));
    EXPECT_EQ("004: again on four", text(u, 0));
    EXPECT_EQ("004: on four", text(u, 1));
}

TEST_F(UndoTest, The102ndCheckpointDropsTheOldest) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    for (int i = 0; i < 101; ++i) u.checkpoint(&song.patterns[1], "edit " + std::to_string(i));
    ASSERT_EQ(101, held(u));
    EXPECT_EQ("001: edit 0", text(u, 100));
    u.checkpoint(&song.patterns[1], "edit 101");
    ASSERT_EQ(101, held(u));
    EXPECT_EQ("001: edit 101", text(u, 0));
    EXPECT_EQ("001: edit 1", text(u, 100));
    for (int i = 0; i < 50; ++i) u.checkpoint(&song.patterns[2], "more");
    EXPECT_EQ(101, held(u));
}

TEST_F(UndoTest, CheckpointTextsFollowTheirFormats) {
    TimeStamp at1405{};
    at1405.hours = 14;
    at1405.minutes = 5;
    struct Case {
        int number;
        const char* edit;
        const char* expected;
    };
    const Case cases[] = {
        {7, "User Checkpoint", "007: User Checkpoint (14:05)"},
        {7, "User checkpoint", "007: User checkpoint"},  // only the exact text gets the time
        {7, "User Checkpoint ", "007: User Checkpoint "},
        {0, "Saved version.", "000: Saved version."},
        {199, "Apply Pattern Options", "199: Apply Pattern Options"},
        {12, "", "012: "},
        {1234, "Edit Formula.", "1234: Edit Formula."},
        {3, "A description of an edit that goes on for far longer than the list can show",
         "003: A description of an edit that goes on for far longer than "},  // 63 characters
    };
    for (const Case& c : cases) {
        char out[kCheckpointTextSize];
        formatCheckpointText(out, c.number, c.edit, at1405);
        EXPECT_STREQ(c.expected, out) << c.edit;
    }
}

TEST_F(UndoTest, UserCheckpointCarriesTheTimeOfItsOwnStamp) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    const TimeStamp before = localTimeStamp();
    u.checkpoint(&song.patterns[7], "User Checkpoint");
    ASSERT_EQ(1, held(u));
    const TimeStamp& t = u.entries[0]->time;
    char expected[64];
    std::snprintf(expected, sizeof expected, "007: User Checkpoint (%02d:%02d)", t.hours, t.minutes);
    EXPECT_EQ(expected, text(u, 0));
    EXPECT_EQ(before.year, t.year);
    EXPECT_GE(t.month, 0);
    EXPECT_LE(t.month, 11);
}

TEST_F(UndoTest, LongPendingTextIsCutAt63Characters) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    const std::string longText(100, 'q');
    u.checkpoint(nullptr, longText);
    u.checkpoint(&song.patterns[1], "x");
    EXPECT_EQ(longText.substr(0, 63), text(u, 0));
}

TEST_F(UndoTest, PatternsAreCopiedUnderTheSongsLock) {
    Undo u(&song);
    FakePattern::song = &song;
    u.checkpoint(&song.patterns[3], "Interpolate selection values.");
    u.checkpoint(&song.patterns[3], "Clear selection formulas.");
    EXPECT_EQ(3, held(u));
    EXPECT_GE(FakePattern::copies, 2);
    EXPECT_EQ(0, FakePattern::copiesOutsideLock);
    EXPECT_FALSE(song.mutex.ownedByCaller());  // and released again

    // A caller that already holds the lock (it is recursive) checkpoints the same way.
    ASSERT_TRUE(song.mutex.lock(kWaitForever));
    u.checkpoint(&song.patterns[3], "Miscellaneous Edit(s)");
    EXPECT_TRUE(song.mutex.ownedByCaller());
    song.mutex.unlock();
    EXPECT_EQ(4, held(u));
}

TEST_F(UndoTest, HistoryWithoutASongStoresNothing) {
    Undo u(nullptr);
    EXPECT_EQ(nullptr, u.pendingSnapshot);
    u.checkpoint(nullptr, "kept");
    u.checkpoint(&song.patterns[1], "Edit");
    EXPECT_EQ(0, held(u));
    EXPECT_EQ("kept", u.pendingText);  // no checkpoint was stored to take it
}

}  // namespace
}  // namespace TQ
