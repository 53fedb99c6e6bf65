/*
 * Checks a song's start-up values, reset, isDefault, order counting, trimming, bounded access, and
 * how order entries copy and print. The song tests build a Module on the heap, mostly through
 * newSong, set its public fields directly, call a method and read the fields back. Asking a
 * pattern for a track, or a track for a row, makes it when missing, so the trim test reads through
 * the raw slots and findCell instead. An order column holding -1 is empty; 0 is a real pattern
 * number.
 */
#include "engine/support/ProgramVersion.h"
#include "engine/model/Module.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace TQ {
namespace {

using test::captureOutput;

std::unique_ptr<Module> newSong() { return std::make_unique<Module>(); }

// The song is its own lock: it converts to Mutex& without a cast. The ASSERT leaves the test if
// the lock isn't taken, so unlock runs only on a lock this thread holds.
TEST(Module, IsTheModuleMutex) {
    auto song = newSong();
    Mutex& lock = *song;
    EXPECT_STREQ(lock.tag, "Module");
    ASSERT_TRUE(lock.lock(0));
    EXPECT_TRUE(song->ownedByCaller());
    lock.unlock();
}

TEST(Module, NewSongHasTheResetValues) {
    // The program version is global, and the song takes its own copy while it is built. It must be
    // set before newSong; going back to 0.0 straight after shows that song->version doesn't follow
    // the global.
    setProgramVersion(2.5);
    auto song = newSong();
    setProgramVersion(0.0);

    EXPECT_EQ(song->title[0], 0);
    EXPECT_EQ(song->version, 2.5);
    EXPECT_EQ(song->edition, 0);
    EXPECT_FALSE(song->speedMode);
    EXPECT_EQ(song->tempo, 120.0);
    EXPECT_EQ(song->speed, 6.0);
    EXPECT_EQ(song->rowsPerQuarter, 4);
    EXPECT_EQ(song->reverbType, 0);
    EXPECT_EQ(song->reverbAmount, 0);
    EXPECT_EQ(song->level, 96);
    EXPECT_EQ(song->gain, 1.0f);
    EXPECT_EQ(song->midiIn, 1);
    EXPECT_EQ(song->resetFlag, 0);
    EXPECT_EQ(song->currentOrder, 0);
    EXPECT_EQ(song->usedOrders, 0);
    EXPECT_TRUE(song->code.empty());

    EXPECT_EQ(song->outputBus.index, 0);
    EXPECT_STREQ(song->outputBus.name, "Output Bus 1");
    EXPECT_EQ(song->outputBus.type, 2);
    EXPECT_EQ(song->outputBus.enabled, 1);

    for (int i = 0; i < kOrderEntries; ++i) {
        EXPECT_EQ(song->orders[i].index, i);
        EXPECT_EQ(song->orders[i].length(), 0);
        EXPECT_FALSE(song->orders[i].isSet());
    }
    for (int i = 0; i < kPitchOrderEntries; ++i) {
        EXPECT_EQ(song->pitchOrders[i].index, i);
        EXPECT_FALSE(song->pitchOrders[i].isSet());
    }
    // Every pattern slot is filled from the start, so callers needn't make a pattern before using
    // it. The 64 rows are 16 times the 4 rows per quarter.
    for (int i = 0; i < kMaxPatterns; ++i) {
        ASSERT_NE(song->patterns[i], nullptr);
        EXPECT_EQ(song->patterns[i]->index, i);
        EXPECT_EQ(song->patterns[i]->rowCount(), 64);
        EXPECT_TRUE(song->patterns[i]->isEmpty(false));
    }
    char name[Channel::kNameSize];
    for (int i = 0; i < kChannels; ++i) {
        const Channel& c = song->channels[i];
        EXPECT_EQ(c.index, i);
        EXPECT_EQ(c.groupLeader, i);
        std::snprintf(name, sizeof name, "Channel %d", i + 1);
        EXPECT_STREQ(c.name, name);
        EXPECT_TRUE(c.isDefault());
    }
    EXPECT_EQ(song->instruments.instrumentCount(), 99);
    EXPECT_EQ(song->instruments.sampleCount(), 2000);
    EXPECT_TRUE(song->isDefault());

    auto kept = std::make_unique<Module>(1);
    EXPECT_EQ(kept->resetFlag, 1);
    EXPECT_EQ(kept->channels[9].index, 9);
}

// Patterns get 16 times rowsPerQuarter rows, held to 1 to 256: 3 gives 48, 32 would give 512 and
// stops at 256, and -2 would give -32 and becomes 1. INT_MAX must reach the limit too, although
// its product doesn't fit in an int. rowsPerQuarter itself is stored unbounded.
TEST(Module, ResetSizesPatterns) {
    auto song = newSong();
    struct Case {
        int rowsPerQuarter, rows, bar;
    } cases[] = {{4, 64, 16}, {8, 128, 32}, {3, 48, 12}, {16, 256, 64}, {32, 256, 128}, {0, 1, 0}, {-2, 1, -8},
                 {INT_MAX, 256, INT_MAX}};
    for (const Case& c : cases) {
        song->reset(140.0, 3.0, c.rowsPerQuarter);
        EXPECT_EQ(song->rowsPerQuarter, c.rowsPerQuarter);
        EXPECT_EQ(song->patterns[0]->rowCount(), c.rows) << c.rowsPerQuarter;
        EXPECT_EQ(song->patterns[199]->rowCount(), c.rows) << c.rowsPerQuarter;
        EXPECT_EQ(song->tempo, 140.0);
        EXPECT_EQ(song->speed, 3.0);
    }
    song->reset();
    EXPECT_EQ(song->patterns[0]->rowCount(), 64);
}

TEST(Module, ResetUndoesEveryChange) {
    auto song = newSong();
    std::strcpy(song->title, "Song");
    song->orders[3].pattern[0] = 4;
    song->pitchOrders[2].pattern[0] = 1;
    song->currentOrder = 3;
    song->usedOrders = 4;
    song->speedMode = true;
    song->level = 50;
    song->gain = 2.0f;
    song->edition = 7;
    song->patterns[5]->track(3)->row(0)->pitch = 60;
    song->patterns[5]->label = "x";
    song->code.set(10, "a=1");
    song->channels[7].volume = 3;
    std::strcpy(song->channels[7].name, "Lead");
    song->instruments.instrumentAt(4)->label[0] = 'Q';
    song->instruments.sample(10)->defaultVolume = 3;
    std::strcpy(song->outputBus.name, "Main");
    song->outputBus.type = 5;
    EXPECT_FALSE(song->isDefault());

    song->reset();
    // isDefault overlooks some of these changes, among them the song code and channel names, so
    // fields are also checked one by one.
    EXPECT_TRUE(song->isDefault());
    EXPECT_EQ(song->title[0], 0);
    EXPECT_FALSE(song->orders[3].isSet());
    EXPECT_FALSE(song->pitchOrders[2].isSet());
    EXPECT_EQ(song->usedOrders, 0);
    EXPECT_FALSE(song->speedMode);
    EXPECT_EQ(song->edition, 0);
    EXPECT_TRUE(song->patterns[5]->isEmpty(false));
    EXPECT_TRUE(song->code.empty());
    EXPECT_STREQ(song->channels[7].name, "Channel 8");
    EXPECT_EQ(song->instruments.at(4).label[0], 0);
    EXPECT_EQ(song->instruments.sample(10)->defaultVolume, 64);
    EXPECT_STREQ(song->outputBus.name, "Output Bus 1");
    EXPECT_EQ(song->outputBus.type, 2);
}

// Each case makes one change and tells whether the song still counts as untouched. A cell in
// pattern 1 doesn't matter, whereas pattern 0 is checked for cells, steps and code. Storing 0 in
// orders[200] is a real change because an empty column holds -1, and using the last column shows
// that the whole entry is searched.
TEST(Module, IsDefaultLooksAtTheStartUpSettingsOnly) {
    struct Case {
        const char* change;
        std::function<void(Module&)> apply;
        bool isDefault;
    } cases[] = {
        {"nothing", [](Module&) {}, true},
        {"title", [](Module& m) { m.title[0] = 'A'; }, false},
        {"main order entry", [](Module& m) { m.orders[200].pattern[63] = 0; }, false},
        {"second order list", [](Module& m) { m.pitchOrders[119].pattern[0] = 2; }, false},
        {"current order", [](Module& m) { m.currentOrder = 1; }, false},
        {"pattern 0 cell", [](Module& m) { m.patterns[0]->track(9)->row(4)->volume = 10; }, false},
        {"pattern 0 steps", [](Module& m) { m.patterns[0]->minorStep = 3; }, false},
        {"pattern 0 code", [](Module& m) { m.patterns[0]->code.set(0, "x"); }, false},
        {"pattern 1 cell", [](Module& m) { m.patterns[1]->track(0)->row(0)->pitch = 1; }, true},
        {"channel volume", [](Module& m) { m.channels[5].volume = 10; }, false},
        {"channel mute", [](Module& m) { m.channels[63].active = 0; }, false},
        {"channel voice setting", [](Module& m) { m.channels[2].routingMask = 1; }, false},
        {"channel colour", [](Module& m) { m.channels[2].colour = 0xFF0000FF; }, false},
        {"channel aux flag", [](Module& m) { m.channels[2].auxFlag = 1; }, false},
        {"channel name", [](Module& m) { std::strcpy(m.channels[5].name, "Bass"); }, true},
        {"channel aux level", [](Module& m) { m.channels[5].speech[Channel::kVoicing] = 0.5f; }, true},
        {"gain", [](Module& m) { m.gain = 0.5f; }, false},
        {"level", [](Module& m) { m.level = 97; }, false},
        {"tempo", [](Module& m) { m.tempo = 90.0; }, true},
        {"song code", [](Module& m) { m.code.set(0, "x"); }, true},
    };
    for (const Case& c : cases) {
        // A new song each time: reset leaves the channels' aux block as it is.
        auto song = newSong();
        c.apply(*song);
        EXPECT_EQ(song->isDefault(), c.isDefault) << c.change;
    }
}

// The count is the index of the last set entry plus one, so gaps count: entries 2 and 255 give
// 256, not 2. A value in any column sets an entry: orders[10] has only column 5 filled, yet gives
// 11. The result is also stored in usedOrders.
TEST(Module, CountsUsedOrdersOfTheMainListOnly) {
    auto song = newSong();
    EXPECT_EQ(song->countUsedOrders(), 0);
    EXPECT_TRUE(song->isOrderListEmpty());

    song->orders[10].pattern[5] = 3;
    EXPECT_EQ(song->countUsedOrders(), 11);
    EXPECT_EQ(song->usedOrders, 11);
    EXPECT_FALSE(song->isOrderListEmpty());

    song->clearOrderList();
    song->pitchOrders[50].pattern[0] = 1;
    EXPECT_EQ(song->countUsedOrders(), 0) << "the second list never counts";
    EXPECT_FALSE(song->isOrderListEmpty()) << "but it is part of the order list";

    song->clearOrderList();
    song->orders[255].pattern[0] = 0;
    song->orders[2].pattern[0] = 7;
    EXPECT_EQ(song->countUsedOrders(), 256);
}

TEST(Module, TrimDeletesEmptyTracksAndCellsAndCountsOrders) {
    auto song = newSong();
    Pattern& p = *song->patterns[3];
    p.track(1)->row(5);                  // an empty cell on an otherwise empty track
    p.track(2)->row(0)->pitch = 60;
    p.track(2)->row(1);                  // an empty cell beside a full one
    song->orders[4].pattern[0] = 3;
    // Empty cells go even when their track stays, and a track with no filled cell is deleted,
    // leaving a null slot. The call also refreshes usedOrders, here 4 + 1 = 5.
    song->trimEmptyTracks();
    EXPECT_EQ(p.tracks[1], nullptr);
    ASSERT_NE(p.tracks[2], nullptr);
    EXPECT_NE(p.tracks[2]->findCell(0), nullptr);
    EXPECT_EQ(p.tracks[2]->findCell(1), nullptr);
    EXPECT_EQ(song->usedOrders, 5);
}

// Each accessor is tried at its last valid index and one past it. Outside the range it returns
// null, so callers must check the result.
TEST(Module, BoundedAccessors) {
    auto song = newSong();
    EXPECT_EQ(song->pattern(199), song->patterns[199].get());
    EXPECT_EQ(song->pattern(200), nullptr);
    EXPECT_EQ(song->pattern(-1), nullptr);
    EXPECT_EQ(song->channel(63), &song->channels[63]);
    EXPECT_EQ(song->channel(64), nullptr);
    EXPECT_EQ(song->order(255), &song->orders[255]);
    EXPECT_EQ(song->order(256), nullptr);
    EXPECT_EQ(song->order(-1), nullptr);
}

// --- Order entries ---

TEST(OrderEntry, LengthCountsLeadingColumns) {
    // length() stops at the first -1: column 2 is empty, so the 9 in column 3 isn't reached. With
    // 64 filled columns, the end of the array bounds the count.
    DUVorudOrderEntry e;
    EXPECT_EQ(e.length(), 0);
    e.pattern[0] = 4;
    e.pattern[1] = 0;
    e.pattern[3] = 9;  // after a gap: not counted
    EXPECT_EQ(e.length(), 2);
    for (int& p : e.pattern) p = 1;
    EXPECT_EQ(e.length(), 64);

    // A new pitch entry already has length 1, where a plain entry has 0, and a call through the
    // base reference must give the pitch entry's answer.
    DUVorudOrderPitch pitch;
    EXPECT_EQ(pitch.length(), 1);
    const DUVorudOrderEntry& asEntry = pitch;
    EXPECT_EQ(asEntry.length(), 1);
}

TEST(OrderEntry, AssignmentCopiesColumnsAndKeepsTheIndex) {
    DUVorudOrderEntry a, b;
    a.index = 3;
    a.pattern[0] = 5;
    a.pattern[63] = 7;
    b.index = 9;
    b.pattern[10] = 1;
    // The copy overwrites empty columns too: column 10 goes from 1 back to -1. Only the index
    // stays, so an entry can be copied to another place in a list.
    b = a;
    EXPECT_EQ(b.index, 9);
    EXPECT_EQ(b.pattern[0], 5);
    EXPECT_EQ(b.pattern[63], 7);
    EXPECT_EQ(b.pattern[10], -1);
    b.clear();
    EXPECT_FALSE(b.isSet());
}

TEST(OrderEntry, WritesEntryAndPitchElements) {
    DUVorudOrderEntry e;
    e.index = 12;
    e.pattern[5] = 9;  // only column 0 is written
    DUVorudOrderPitch p;
    p.index = 3;
    p.pattern[0] = 17;
    // The object's real type picks the element, so the pitch entry is written as pitch even
    // through a base reference. Column 5 doesn't appear in the output; the entry shows -1 for its
    // empty column 0.
    const std::string out = captureOutput([&](std::FILE* f) {
        XmlElement("order", XmlKind::Open).write(f, true, true);
        e.writeXml(f);
        static_cast<const DUVorudOrderEntry&>(p).writeXml(f);
        XmlElement("order", XmlKind::Close).write(f, true, true);
    });
    EXPECT_EQ(out, "<order>\n <entry index=\"12\" pattern=\"-1\"/>\n <pitch index=\"3\" pattern=\"17\"/>\n</order>\n");
}

}  // namespace
}  // namespace TQ
