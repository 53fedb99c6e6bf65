// The undo history over a real song.
#include "engine/model/ModuleUndo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace TQ {
namespace {

// Entry 0 is the newest and older ones move up by one, with 101 slots in all. At i = 99 there are
// 1 + 100 = 101 checkpoints and the pending copy sits in entry 100. The next checkpoint pushes it
// out, which makes "edit 0" the oldest.
TEST(ModuleUndo, TheHundredAndSecondCheckpointDropsTheOldest) {
    auto song = std::make_unique<Module>();
    Undo undo(song.get());
    ASSERT_NE(undo.pendingSnapshot, nullptr);
    EXPECT_EQ(undo.pendingSnapshot->index, 0);

    // The first checkpoint also stores the pending copy of pattern 0: 1 + 101 = 102 checkpoints.
    for (int i = 0; i <= 100; ++i) {
        // Cycles through patterns 1 to 7, never 0, which the pending copy holds. For i = 100 this
        // is 100 % 7 + 1 = 3, hence "003: edit 100" below.
        ModulePattern& p = *song->patterns[i % 7 + 1];
        p.track(0)->row(0)->volume = static_cast<std::int16_t>(i % 64);
        undo.checkpoint(&p, "edit " + std::to_string(i));
        if (i == 99) {
            ASSERT_NE(undo.entries[100], nullptr);
            EXPECT_STREQ(undo.entries[100]->text, "000: Pattern 000") << "101 checkpoints: all still there";
        }
    }
    for (int e = 0; e < Undo::kEntries; ++e) ASSERT_NE(undo.entries[e], nullptr) << e;
    EXPECT_STREQ(undo.entries[100]->text, "001: edit 0") << "the pending copy fell off";
    EXPECT_STREQ(undo.entries[0]->text, "003: edit 100");
    EXPECT_EQ(undo.entries[0]->pattern.index, 3);
    EXPECT_EQ(undo.entries[0]->pattern.trackAt(0).cellAt(0).volume, 100 % 64);
}

TEST(ModuleUndo, CheckpointsAreWholeCopiesTakenUnderTheSongsLock) {
    auto song = std::make_unique<Module>();
    ModulePattern& p = *song->patterns[12];
    p.label = "Verse";
    p.setRowCount(32);
    p.track(3)->envelope.push_back({4, 5, 6});
    Track& data = *p.track(4);
    // The mode has to be set before the row is made: in mode 1 the track makes DUVorudRowData
    // cells, and the static_cast below relies on that.
    data.setMode(1);
    static_cast<DUVorudRowData*>(data.row(2))->value = 0.75;
    data.row(2)->pitch = 50;
    p.track(5)->row(31)->effect.command = 'A';

    Undo undo(song.get());
    undo.checkpoint(&p, "Apply Pattern Options");
    const ModulePattern& copy = undo.entries[0]->pattern;
    EXPECT_STREQ(undo.entries[0]->text, "012: Apply Pattern Options");
    EXPECT_EQ(copy.index, 12);
    EXPECT_EQ(copy.label, "Verse");
    EXPECT_EQ(copy.rowCount(), 32);
    EXPECT_EQ(copy.trackAt(3).envelope.size(), 1u);
    EXPECT_EQ(copy.trackAt(4).mode(), 1);
    // The cast gives null if the copy was reduced to a plain cell, which would have lost its value
    // field.
    const auto* cell = dynamic_cast<const DUVorudRowData*>(copy.trackAt(4).findCell(2));
    ASSERT_NE(cell, nullptr) << "a data track's cells stay data cells";
    EXPECT_EQ(cell->value, 0.75);
    EXPECT_EQ(cell->pitch, 50);
    EXPECT_EQ(copy.trackAt(5).cellAt(31).effect.command, 'A');

    // While another thread holds the song, a checkpoint waits for it.
    ASSERT_TRUE(song->lock(0));
    // The song is locked before the thread starts, so the editor can't store its entry until
    // unlock. The sleep gives it time to reach the lock; a slow start only makes the next check
    // weaker. The join must come before the last read and before the thread object is destroyed.
    std::thread editor([&] { undo.checkpoint(&p, "Edit Formula."); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_STREQ(undo.entries[0]->text, "012: Apply Pattern Options");
    song->unlock();
    editor.join();
    EXPECT_STREQ(undo.entries[0]->text, "012: Edit Formula.");
}

// Patterns count as the same when they would be written alike, so a track that was made but left
// empty makes no difference.
TEST(ModuleUndo, PatternsCompareAsTheSongDocumentWritesThem) {
    auto song = std::make_unique<Module>();
    ModulePattern& p = *song->patterns[5];
    p.index = 5;
    struct Case {
        const char* change;
        void (*apply)(ModulePattern&);
        bool same;
    };
    const Case cases[] = {
        {"nothing", [](ModulePattern&) {}, true},
        {"an empty track made", [](ModulePattern& q) { q.track(9); }, true},
        {"a volume", [](ModulePattern& q) { q.track(2)->row(7)->volume = 40; }, false},
        {"the row count", [](ModulePattern& q) { q.setRowCount(32); }, false},
        {"the label", [](ModulePattern& q) { q.label = "Bridge"; }, false},
        {"an envelope point",
         [](ModulePattern& q) {
             q.track(3)->envelope.push_back({1, 2, 3});
         },
         false},
    };
    for (const Case& c : cases) {
        // Clearing wipes the previous case's change. The copy is taken after it, so both sides
        // start equal.
        p.clear();
        ModulePattern before(p);
        c.apply(p);
        EXPECT_EQ(c.same, ModuleUndoTraits::sameAsWritten(*song, before, p)) << c.change;
    }
}

TEST(ModuleUndo, UndoAndRedoRestoreWholePatternsIntoTheSong) {
    auto song = std::make_unique<Module>();
    Undo undo(song.get());
    // With no pending copy, the first checkpoint stores just itself, and the history holds only
    // the two entries made here.
    undo.pendingSnapshot.reset();
    ModulePattern& p = *song->patterns[4];
    undo.checkpoint(song->patterns[0].get(), "Original version.");
    // A grid command's checkpoint before its change: envelope, data cell and rows change.
    undo.checkpoint(&p, "Apply Pattern Options");
    p.setRowCount(48);
    p.track(1)->envelope.push_back({2, 3, 4});
    Track& data = *p.track(6);
    data.setMode(1);
    static_cast<DUVorudRowData*>(data.row(5))->value = 0.5;

    // The changed pattern has no checkpoint yet, so the undo stores it as "Latest version." in
    // entry 0, moving older entries up by one (shift 1), and puts the 64-row copy back. That
    // stored entry is what moveTo(0) restores below, with its 48 rows.
    const UndoMove back = undo.moveTo(-1);
    EXPECT_TRUE(back.moved);
    EXPECT_TRUE(back.rowCountChanged);
    EXPECT_EQ(1, back.shift);
    EXPECT_STREQ("004: Latest version.", undo.entries[0]->text);
    EXPECT_EQ(64, p.rowCount());
    EXPECT_TRUE(p.trackAt(1).envelope.empty());
    EXPECT_EQ(4, p.index) << "the song's pattern keeps its number";

    EXPECT_TRUE(undo.moveTo(0).rowCountChanged);
    EXPECT_EQ(48, p.rowCount());
    EXPECT_EQ(1u, p.trackAt(1).envelope.size());
    const auto* cell = dynamic_cast<const DUVorudRowData*>(p.trackAt(6).findCell(5));
    ASSERT_NE(cell, nullptr) << "a data track comes back as one";
    EXPECT_EQ(0.5, cell->value);
}

}  // namespace
}  // namespace TQ
