/*
 * Exercises the undo history over a small fake song, supplied through FakeTraits, whose static
 * counters record copies, restores and copies made without the lock. Entries run from newest
 * (index 0) to oldest, and the cursor is the entry the song currently stands at. A checkpoint
 * stores a copy of a pattern, preceded where needed by the pending snapshot, and a move restores
 * stored patterns into the song. Many tests discard the constructor's snapshot at once, so that
 * only their own checkpoints are counted, and some set the cursor by hand to reach a state without
 * restoring anything.
 */
#include "engine/support/Undo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

// A stand-in for the song model: numbered patterns with some content, and the song's lock.
struct FakeSong;

struct FakePattern {
    int number = 0;
    std::vector<int> cells;
    int rows = 64;

    FakePattern() = default;
    FakePattern(int n, std::vector<int> c) : number(n), cells(std::move(c)) {}
    // Defined below FakeSong, because its body uses the song's mutex and needs the complete type.
    // It counts a copy taken without the lock only while the static song pointer is set.
    FakePattern(const FakePattern& other);
    // Assignment is neither counted nor checked for the lock, so filling the song's array leaves
    // the copy counters alone.
    FakePattern& operator=(const FakePattern&) = default;

    static inline FakeSong* song = nullptr;  // whose lock a copy checks
    static inline int copies = 0;
    static inline int copiesOutsideLock = 0;
};

struct FakeSong {
    Mutex mutex{"Module"};
    FakePattern patterns[8];
    FakeSong() {
        // Each pattern starts with its own number as its only cell, so content restored into the
        // wrong pattern shows up in a comparison.
        for (int i = 0; i < 8; ++i) patterns[i] = FakePattern(i, {i});
    }
};

FakePattern::FakePattern(const FakePattern& other) : number(other.number), cells(other.cells), rows(other.rows) {
    ++copies;
    if (song && !song->mutex.ownedByCaller()) ++copiesOutsideLock;
}

struct FakeTraits {
    using Song = FakeSong;
    using Pattern = FakePattern;
    static Mutex& mutex(Song& s) { return s.mutex; }
    static const Pattern& firstPattern(Song& s) { return s.patterns[0]; }
    static int number(const Pattern& p) { return p.number; }
    static Pattern* numbered(Song& s, int n) { return n >= 0 && n < 8 ? &s.patterns[n] : nullptr; }
    // The number stays as it is, since it identifies the slot in the song and is not part of the
    // edited content. Tests read the counter to learn how many patterns a move really wrote.
    static void restore(Pattern& to, const Pattern& from) {
        to.cells = from.cells;
        to.rows = from.rows;
        ++restores;
    }
    static int rowCount(const Pattern& p) { return p.rows; }
    // A pattern counts as unchanged when cells and rows both match; a new content field must be
    // added here and in restore, or edits to it would go unnoticed.
    static bool sameAsWritten(Song&, const Pattern& a, const Pattern& b) {
        return a.cells == b.cells && a.rows == b.rows;
    }
    static inline int restores = 0;
};

using Undo = UndoHistory<FakeTraits>;

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters and the song pointer are static and outlive a test. Without this reset the
        // pointer left by the locking test would refer to a fixture already destroyed.
        FakePattern::song = nullptr;
        FakePattern::copies = 0;
        FakePattern::copiesOutsideLock = 0;
        FakeTraits::restores = 0;
    }

    // Number of entries held (the leading ones; a history never has gaps).
    static int held(const Undo& u) {
        int n = 0;
        while (n < Undo::kEntries && u.entries[n]) ++n;
        // A gap is reported as a failure of the calling test, but the count is still returned: the
        // fatal ASSERT macros cannot be used in a function that returns a value.
        for (int i = n; i < Undo::kEntries; ++i) EXPECT_EQ(nullptr, u.entries[i]) << i;
        return n;
    }
    static std::string text(const Undo& u, int i) { return u.entries[i] ? u.entries[i]->text : "<none>"; }

    FakeSong song;
};

TEST_F(UndoTest, StartsEmptyWithACopyOfPatternZeroPending) {
    // Changed before the history is constructed, so finding 42 in the snapshot proves that it was
    // copied from the song at construction.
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
    // Adds two entries: first the pending copy, still holding {0}, under the default text "Pattern
    // 000", then the edited pattern in front of it. That older entry is what lets the very first
    // edit be undone.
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

    // The entry at the cursor is already one of pattern 3, so this snapshot is dropped and the
    // count rises by one, from 2 to 3. The snapshot of pattern 5 below has no such entry and is
    // stored, taking the count from 3 to 5.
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
    // A waiting text is used as it stands, without the "000: " prefix that a checkpoint's own text
    // receives.
    EXPECT_EQ("Apply Formula to Selection.", text(u, 1));
    EXPECT_EQ("002: Miscellaneous Edit(s)", text(u, 0));
    EXPECT_TRUE(u.pendingText.empty());

    // Without one, the edit's own checkpoint takes it instead of its text.
    u.checkpoint(nullptr, "Amplify volume.");
    u.checkpoint(&song.patterns[2], "anything");
    EXPECT_EQ("Amplify volume.", text(u, 0));
    // The waiting text was used up by the checkpoint before, so this one shows its own text again.
    u.checkpoint(&song.patterns[2], "Set selection value.");
    EXPECT_EQ("002: Set selection value.", text(u, 0));
}

TEST_F(UndoTest, NewCheckpointAfterUndoingDiscardsTheUndoneSteps) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    for (int i = 0; i < 6; ++i) u.checkpoint(&song.patterns[1], "step " + std::to_string(i));
    ASSERT_EQ(6, held(u));
    // Entries 0 to 2 are now newer than the cursor. The next checkpoint drops them and goes in
    // front of the rest: 6 - 3 + 1 = 4 entries.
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
    // Entry 0 belongs to pattern 6 and entry 1, at the cursor, to pattern 4. Comparing with entry
    // 0 would store this snapshot as well and leave three entries instead of two.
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
    // All 101 places are taken, so each entry moves back by one: "edit 0" falls off the end and
    // "edit 1" becomes the last, at index 100.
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
    // The number is padded to at least three digits but never cut, so 1234 keeps all four. The
    // length limit covers the whole text: the five characters of "003: " leave 58 for the edit.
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
    // Built from the entry's own stamp and not from the one taken before the call, so a minute
    // that passes between the two cannot fail the test.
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
    // No number is put in front of a waiting text, so all 63 characters come from it.
    EXPECT_EQ(longText.substr(0, 63), text(u, 0));
}

TEST_F(UndoTest, PatternsAreCopiedUnderTheSongsLock) {
    Undo u(&song);
    // Set only after construction, so the lock is checked for the copies that checkpoints make and
    // not for the constructor's.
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
    // The checkpoint must release only its own level of the recursive lock, leaving the caller's
    // hold in place.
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

// Moving through the history with edits of pattern 1 that store their checkpoint before the change
// (grid commands) or after it (key entry). Each step: 'B' or 'A' an edit to `value`, 'U' Undo,
// 'R' Redo (only from a step back), then the pattern's value expected.
TEST_F(UndoTest, UndoAndRedoGiveBackEachEditWhereverItsCheckpointWasStored) {
    struct Step {
        char op;
        int value;
        int expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"checkpoint, change, Undo, Redo", {{'B', 1, 1}, {'U', 0, 0}, {'R', 0, 1}}},
        {"two such edits undo one at a time",
         {{'B', 1, 1}, {'B', 2, 2}, {'U', 0, 1}, {'U', 0, 0}, {'R', 0, 1}, {'R', 0, 2}, {'R', 0, 2}}},
        {"edits stored after the change",
         {{'A', 1, 1}, {'A', 2, 2}, {'U', 0, 1}, {'U', 0, 0}, {'R', 0, 1}, {'R', 0, 2}}},
        {"an edit after undoing drops what was undone",
         {{'B', 1, 1}, {'B', 2, 2}, {'U', 0, 1}, {'B', 3, 3}, {'U', 0, 1}, {'R', 0, 3}}},
        {"Redo at the newest entry does nothing", {{'A', 1, 1}, {'R', 0, 1}, {'B', 2, 2}, {'R', 0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSong s;
        Undo u(&s);
        u.pendingSnapshot.reset();
        u.checkpoint(&s.patterns[0], "Original version.");
        // Replaces the initial {1}, so that an edit to 1 is a real change and 0 is the value that
        // undoing everything must reach.
        s.patterns[1].cells = {0};
        u.checkpoint(&s.patterns[1], "start");
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(n++);
            switch (step.op) {
                // The checkpoint holds the value before the edit, so the new value is in no entry
                // yet. With 1 changed to 2, the entry says 1, and the following Undo has to save
                // the 2 before restoring, or Redo could not bring it back.
                case 'B':
                    u.checkpoint(&s.patterns[1], "Cut");
                    s.patterns[1].cells = {step.value};
                    break;
                // Here the newest entry already equals the song, so Undo has nothing to save and
                // goes straight to the entry before it.
                case 'A':
                    s.patterns[1].cells = {step.value};
                    u.checkpoint(&s.patterns[1], "Miscellaneous Edit(s)");
                    break;
                case 'U':
                    u.moveTo(-1);
                    break;
                case 'R':
                    // At the newest entry, cursor - 1 would be -1, which asks moveTo for one step
                    // older: without this test Redo would undo.
                    if (u.cursor > 0) u.moveTo(u.cursor - 1);
                    break;
            }
            EXPECT_EQ(std::vector<int>{step.expected}, s.patterns[1].cells);
            EXPECT_LE(u.count(), 100);
        }
    }
}

TEST_F(UndoTest, LeavingTheNewestEntryStoresTheSongAsItIsWhenItDiffers) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    u.checkpoint(&song.patterns[0], "Original version.");
    u.checkpoint(&song.patterns[2], "Clear selection.");  // before the change
    song.patterns[2].cells = {9};
    u.checkpoint(nullptr, "Insert Channel");  // a text waiting for the next edit

    // Picking entry 1 as listed ("Clear selection.") from the popup: the song's pattern 2 goes in
    // front first, and the pick follows its entry.
    const UndoMove m = u.moveTo(1);
    EXPECT_TRUE(m.moved);
    EXPECT_EQ(1, m.shift);
    EXPECT_FALSE(m.rowCountChanged);
    ASSERT_EQ(3, held(u));
    EXPECT_EQ("002: Latest version.", text(u, 0));
    EXPECT_EQ(2, u.cursor);
    // The entry reached is one of pattern 0, yet pattern 2 is back at {2}: a move also undoes the
    // edits of the entries it passes.
    EXPECT_EQ(std::vector<int>{2}, song.patterns[2].cells);
    EXPECT_EQ("Insert Channel", u.pendingText) << "the waiting text is the next edit's";

    // Back to the newest: the edit is there again; leaving the newest entry now stores nothing.
    EXPECT_TRUE(u.moveTo(0).moved);
    EXPECT_EQ(std::vector<int>{9}, song.patterns[2].cells);
    const UndoMove again = u.moveTo(-1);
    EXPECT_EQ(0, again.shift);
    EXPECT_EQ(3, held(u));
}

TEST_F(UndoTest, MovesThatCannotHappenRestoreNothing) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    u.checkpoint(&song.patterns[1], "one");
    u.checkpoint(&song.patterns[1], "two");
    // Only indices of held entries and -1 are accepted. With two entries held, 2 is the first
    // index past the end, and -2 has no meaning as a step.
    for (int i : {-2, 2, 3, 99, 100, 101}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(u.moveTo(i).moved);
        EXPECT_EQ(0, u.cursor);
    }
    ASSERT_TRUE(u.moveTo(-1).moved);
    EXPECT_FALSE(u.moveTo(-1).moved) << "no older entry";
    EXPECT_EQ(1, u.cursor);
    // The refused moves wrote nothing, and the one that succeeded wrote a single pattern.
    EXPECT_EQ(1, FakeTraits::restores);

    // While another thread holds the song, the move waits for it.
    ASSERT_TRUE(song.mutex.lock(0));
    // The move has to come from another thread: the lock is recursive, so this thread would pass
    // straight through it.
    std::thread editor([&] { u.moveTo(0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, u.cursor);
    song.mutex.unlock();
    editor.join();
    EXPECT_EQ(0, u.cursor);
}

TEST_F(UndoTest, AMoveSaysWhenARestoredPatternChangedItsRowCount) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    song.patterns[3].rows = 32;
    u.checkpoint(&song.patterns[3], "Apply Pattern Options");  // before the change
    song.patterns[3].rows = 128;
    song.patterns[4].cells = {1};
    u.checkpoint(&song.patterns[4], "Cut");
    song.patterns[4].cells = {2};

    EXPECT_FALSE(u.moveTo(-1).rowCountChanged);  // only pattern 4 restored
    UndoMove m;
    // Steps back until a row count changes or no older entry is left. The number of steps is left
    // open, because moves may store entries of their own.
    while ((m = u.moveTo(-1)).moved && !m.rowCountChanged) {}
    EXPECT_TRUE(m.rowCountChanged);
    EXPECT_EQ(32, song.patterns[3].rows);
    // One jump to the newest entry passes over pattern 3's change. Its 128 rows were set after the
    // checkpoint, so they can return only if an earlier move saved them.
    EXPECT_TRUE(u.moveTo(0).rowCountChanged) << "and forward over it again";
    EXPECT_EQ(128, song.patterns[3].rows);
    EXPECT_EQ(std::vector<int>{2}, song.patterns[4].cells);
}

TEST_F(UndoTest, RedoGivesBackTheEditsOfEveryPatternEditedInTurn) {
    Undo u(&song);
    u.pendingSnapshot.reset();
    u.checkpoint(&song.patterns[0], "Original version.");
    // Edits that store their checkpoint before the change, on pattern 1, then 2, then 1 again.
    const int order[] = {1, 2, 1};
    int value = 10;
    for (int p : order) {
        u.checkpoint(&song.patterns[p], "Cut");
        // The edits write 11, 12 and 13 while their checkpoints hold 1, 2 and 11. The final 13 of
        // pattern 1 and 12 of pattern 2 are therefore in no checkpoint, and the moves back must
        // save them for Redo.
        song.patterns[p].cells = {++value};
    }
    const std::vector<int> one = song.patterns[1].cells, two = song.patterns[2].cells;

    while (u.moveTo(-1).moved) {}
    EXPECT_EQ(std::vector<int>{1}, song.patterns[1].cells);
    EXPECT_EQ(std::vector<int>{2}, song.patterns[2].cells);
    while (u.cursor > 0) u.moveTo(u.cursor - 1);
    EXPECT_EQ(one, song.patterns[1].cells);
    EXPECT_EQ(two, song.patterns[2].cells);
    // Four entries come from the checkpoints above, so the moves may add at most four more.
    EXPECT_LE(held(u), 8);
}

TEST_F(UndoTest, CountListsAtMostAHundredAndClearEmptiesEverything) {
    Undo u(&song);
    EXPECT_EQ(0, u.count());
    EXPECT_FALSE(u.showsUnsavedEdits());
    for (int i = 0; i < 120; ++i) u.checkpoint(&song.patterns[1], "edit");
    // The history holds 101 entries by now, but the count offered for listing stops at 100.
    EXPECT_EQ(100, u.count());
    u.cursor = 4;
    u.checkpoint(nullptr, "waiting");
    u.clear();
    EXPECT_EQ(0, held(u));
    EXPECT_EQ(0, u.cursor);
    EXPECT_TRUE(u.pendingText.empty());
    // A cleared history has no snapshot waiting, unlike a newly constructed one, which starts with
    // a copy of pattern 0.
    EXPECT_EQ(nullptr, u.pendingSnapshot);
}

TEST_F(UndoTest, UnsavedEditsAreThoseAfterTheFirstEntryUntilASave) {
    struct Case {
        std::vector<const char*> texts;  // oldest first
        bool unsaved;
    };
    const Case cases[] = {
        {{"Original version."}, false},
        {{"Original version.", "Cut"}, true},
        {{"Original version.", "Cut", "Saved version."}, false},
        {{"Original version.", "Saved version.", "Cut"}, true},
        {{"Saved version."}, false},
    };
    for (const Case& c : cases) {
        Undo u(&song);
        u.pendingSnapshot.reset();
        // The pattern's content never changes here, so the answer can come only from the entries
        // and their texts. A save counts only while it is the newest entry: "Cut" after "Saved
        // version." is unsaved again.
        for (const char* t : c.texts) u.checkpoint(&song.patterns[0], t);
        EXPECT_EQ(c.unsaved, u.showsUnsavedEdits()) << c.texts.back() << " of " << c.texts.size();
    }
}

}  // namespace
}  // namespace TQ
