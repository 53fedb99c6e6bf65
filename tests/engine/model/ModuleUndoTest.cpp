// The undo history over a real song.
#include "engine/model/ModuleUndo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace TQ {
namespace {

TEST(ModuleUndo, TheHundredAndSecondCheckpointDropsTheOldest) {
    auto song = std::make_unique<Module>();
    Undo undo(song.get());
    ASSERT_NE(undo.pendingSnapshot, nullptr);
    EXPECT_EQ(undo.pendingSnapshot->index, 0);

    // The first checkpoint also stores the pending copy of pattern 0: 1 + 101 = 102 checkpoints.
    for (int i = 0; i <= 100; ++i) {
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
    const auto* cell = dynamic_cast<const DUVorudRowData*>(copy.trackAt(4).findCell(2));
    ASSERT_NE(cell, nullptr) << "a data track's cells stay data cells";
    EXPECT_EQ(cell->value, 0.75);
    EXPECT_EQ(cell->pitch, 50);
    EXPECT_EQ(copy.trackAt(5).cellAt(31).effect.command, 'A');

    // While another thread holds the song, a checkpoint waits for it.
    ASSERT_TRUE(song->lock(0));
    std::thread editor([&] { undo.checkpoint(&p, "Edit Formula."); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_STREQ(undo.entries[0]->text, "012: Apply Pattern Options");
    song->unlock();
    editor.join();
    EXPECT_STREQ(undo.entries[0]->text, "012: Edit Formula.");
}

}  // namespace
}  // namespace TQ
