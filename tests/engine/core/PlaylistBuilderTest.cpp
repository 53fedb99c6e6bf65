/*
 * Writes a few effect commands into small songs and checks the playlists the builder makes of
 * them, from one pattern simulated alone to the whole order list and a rebuild in the middle of
 * playback. The songs come from newSong(), and row counts, effects and orders are set before a
 * build, because a playlist is a snapshot that later edits do not reach. simulatePattern appends
 * to the list it gets and takes the running speed from the item before; buildSongPlaylist chains
 * patterns that way through the order entries. Expected values are written as (order, row) pairs,
 * speeds, ticks or tempo segments.
 */
#include "engine/model/PlaylistBuilder.h"

#include "engine/core/PlaybackSlot.h"
#include "tests/engine/core/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ::test {
namespace {

// `text` needs at least three characters, because setEffect reads a command, a high and a low
// digit from it without looking at the length.
struct Effect {
    int track;
    int row;
    const char* text;
};

// Both ends of a span are included and the spans are joined in order, so {{0, 2}, {0, 11}} gives 3
// + 12 = 15 rows with rows 0-2 twice.
std::vector<int> rows(std::initializer_list<std::pair<int, int>> spans) {
    std::vector<int> out;
    for (auto [first, last] : spans) span(out, first, last);
    return out;
}

// One pattern of 12 rows simulated alone.
struct SimulationCase {
    const char* name;
    std::vector<Effect> effects;
    std::vector<int> rows;
    // The order entry a B command names, or -1 when no jump was met. A jump to entry 0 is
    // therefore different from no jump, as the "Bab" case shows.
    int jumpOrder;
    // The parameter is hexadecimal, so "C10" means row 16; -1 means no break was met.
    int breakRow;
};

// In the nested case, track 1 sends row 6 back to 4 once, then track 0 sends row 9 back to 2. The
// inner loop must count afresh on this second round, so row 6 goes back to 4 again before the
// pattern runs out at row 11.
TEST(PlaylistBuilderTest, SimulationFollowsRepeatsJumpsAndBreaks) {
    const SimulationCase cases[] = {
        {"no flow commands", {}, rows({{0, 11}}), -1, -1},
        {"repeat start at 4, two repeats at 8: three passes",
         {{0, 4, "SB0"}, {0, 8, "SB2"}},
         rows({{0, 8}, {4, 8}, {4, 8}, {9, 11}}),
         -1,
         -1},
        {"repeat without a start loops from row 0", {{3, 2, "SB1"}}, rows({{0, 2}, {0, 11}}), -1, -1},
        {"a repeat start alone changes nothing", {{0, 4, "SB0"}}, rows({{0, 11}}), -1, -1},
        {"inner loop on a later track restarts with the outer one",
         {{0, 2, "SB0"}, {0, 9, "SB1"}, {1, 4, "SB0"}, {1, 6, "SB1"}},
         rows({{0, 6}, {4, 9}, {2, 6}, {4, 11}}),
         -1,
         -1},
        {"jump stops after its row", {{0, 3, "B05"}}, rows({{0, 3}}), 5, -1},
        {"break stops after its row", {{7, 2, "C10"}}, rows({{0, 2}}), -1, 16},
        {"jump and break on one row: both are seen", {{0, 5, "C04"}, {9, 5, "B02"}}, rows({{0, 5}}), 2, 4},
        {"lower-case digits read as parameter 0", {{0, 1, "Bab"}}, rows({{0, 1}}), 0, -1},
    };
    for (const SimulationCase& k : cases) {
        // A fresh song for each case keeps the effects of one case out of the next.
        auto song = newSong();
        song->pattern(2)->setRowCount(12);
        for (const Effect& e : k.effects) setEffect(*song, 2, e.track, e.row, e.text);
        Playlist playlist(500, 120, 6);
        // The 7 is just a label for the order entry. It differs from the pattern number 2, so the
        // check on the items' order below would notice the two being mixed up.
        const PatternSimulation result = simulatePattern(*song, 2, playlist, 7);
        EXPECT_EQ(k.rows, rowsOf(playlist)) << k.name;
        EXPECT_EQ(k.jumpOrder, result.jumpOrder) << k.name;
        EXPECT_EQ(k.breakRow, result.breakRow) << k.name;
        for (int i = 0; i < playlist.count; ++i) ASSERT_EQ(7, playlist.items[i].order) << k.name;
    }
}

// Parameters are hexadecimal and limited to 64: "A50" is 80 and "A41" is 65, and both give 64. A
// parameter of 0 keeps the speed, and "Axx" reads as 0 since its digits are lower-case.
TEST(PlaylistBuilderTest, SpeedCommandsSetTheSpeedOfTheirRowOnward) {
    struct Case {
        const char* effect;
        double speed;  // from row 2 on; rows 0-1 keep the carried speed 3
    } cases[] = {{"A00", 3}, {"A05", 5}, {"A50", 64}, {"A41", 64}, {"A01", 1}, {"Axx", 3}};
    for (const Case& k : cases) {
        auto song = newSong();
        song->pattern(0)->setRowCount(4);
        setEffect(*song, 0, 5, 2, k.effect);
        Playlist playlist(500, 120, 6);
        playlist.append({-1, 0, 3.0});  // the speed carries over from the item before
        const PatternSimulation result = simulatePattern(*song, 0, playlist, 0);
        // One item was there already, so row r of the pattern is item r + 1 and the command on row
        // 2 first shows in item 3.
        ASSERT_EQ(5, playlist.count) << k.effect;
        EXPECT_EQ(3.0, playlist.items[1].speed) << k.effect;
        EXPECT_EQ(3.0, playlist.items[2].speed) << k.effect;
        EXPECT_EQ(k.speed, playlist.items[3].speed) << k.effect;
        EXPECT_EQ(k.speed, playlist.items[4].speed) << k.effect;
        EXPECT_EQ(k.speed, result.speed) << k.effect;
    }
    // An empty playlist starts from the song's speed.
    auto song = newSong();
    // 4 differs from the 6 given to the playlist's constructor, so the result shows which of the
    // two is the starting speed.
    song->speed = 4;
    song->pattern(0)->setRowCount(2);
    Playlist playlist(500, 120, 6);
    EXPECT_EQ(4.0, simulatePattern(*song, 0, playlist, 0).speed);
    EXPECT_EQ(4.0, playlist.items[1].speed);
}

// A segment holds its tempo, the second at which it starts (-1 for the start segment) and the item
// at which the next one begins, 0 for the last. Tempo parameters are hexadecimal: 3C is 60 and 78
// is 120.
TEST(PlaylistBuilderTest, TempoCommandsMakeTimedSegments) {
    auto song = newSong();
    song->pattern(0)->setRowCount(16);
    setEffect(*song, 0, 0, 8, "@3C");  // 60 bpm from row 8
    setEffect(*song, 0, 1, 12, "@00");  // no tempo
    setEffect(*song, 0, 2, 12, "@78");  // 120 bpm from row 12
    Playlist playlist(500, 120, 6);
    simulatePattern(*song, 0, playlist, 0);
    // The start segment and two changes; "@00" on row 12 adds no segment and does not hide the
    // "@78" on a later track of the same row.
    ASSERT_EQ(3u, playlist.tempoMap.size());
    // Before the first change: the start segment, which no command timed.
    EXPECT_EQ((TempoSegment{120, -1, 8}), playlist.segmentAt(0));
    EXPECT_EQ((TempoSegment{120, -1, 8}), playlist.segmentAt(7));
    // 8 rows at 4 rows per beat and 120 bpm last one second; 4 rows at 60 bpm another.
    EXPECT_EQ((TempoSegment{60, 1.0, 12}), playlist.segmentAt(8));
    EXPECT_EQ((TempoSegment{120, 2.0, 0}), playlist.segmentAt(12));
    EXPECT_EQ((TempoSegment{120, 2.0, 0}), playlist.segmentAt(-1));  // unsigned: after every node
}

TEST(PlaylistBuilderTest, PatternNumbersOutsideTheSongAddNothing) {
    auto song = newSong();
    Playlist target(500, 120, 6);
    // The target is filled first, so that a failing build which cleared or cut it would show up in
    // the count.
    ASSERT_TRUE(buildPatternPlaylist(*song, 0, target, true));
    ASSERT_EQ(64, target.count);
    for (int pattern : {200, 255, -1}) {
        Playlist playlist(500, 120, 6);
        const PatternSimulation result = simulatePattern(*song, pattern, playlist, 0);
        EXPECT_EQ(0, playlist.count) << pattern;
        EXPECT_EQ(-1, result.jumpOrder);
        EXPECT_FALSE(buildPatternPlaylist(*song, pattern, target, true)) << pattern;
        EXPECT_EQ(64, target.count) << "unchanged after pattern " << pattern;
    }
}

// An item's order is the index in the order list, not the pattern number: pattern 1 stands at
// index 3, so its rows appear as (3, 0) and (3, 1). The skipped entry leaves a gap in the indices
// but no items.
TEST(PlaylistBuilderTest, SongPlaylistWalksTheOrderList) {
    auto song = newSong();
    song->pattern(0)->setRowCount(4);
    song->pattern(1)->setRowCount(2);
    // pattern 0, an empty entry, a skipped one, pattern 1, the end, pattern 0 never reached.
    setOrders(*song, {0, -1, -2, 1, -3, 0});
    Playlist songPlaylist(kSongPlaylistItems, 120, 6);
    ASSERT_TRUE(buildSongPlaylist(*song, songPlaylist, nullptr, false, false));
    ASSERT_EQ(4 + 32 + 2, songPlaylist.count);
    std::vector<std::pair<int, int>> items;
    for (int i = 0; i < songPlaylist.count; ++i) items.emplace_back(songPlaylist.items[i].order, songPlaylist.items[i].row);
    std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
    // An empty entry lasts 32 items, and all of them carry row 0.
    for (int i = 0; i < 32; ++i) expected.emplace_back(1, 0);
    expected.insert(expected.end(), {{3, 0}, {3, 1}});
    EXPECT_EQ(expected, items);
}

// Takes the items from `from` up to but not including `to`. A negative `to` means the whole list,
// so a songEnd of -1 can be passed straight in.
std::vector<std::pair<int, int>> itemsOf(const Playlist& playlist, int from = 0, int to = -1) {
    std::vector<std::pair<int, int>> items;
    for (int i = from; i < (to < 0 ? playlist.count : to); ++i)
        items.emplace_back(playlist.items[i].order, playlist.items[i].row);
    return items;
}

// Entries 0-3 play patterns 0-3 of 4 rows each unless a case sets the orders.
struct FlowCase {
    const char* name;
    std::vector<Effect> effects;  // `track` is the pattern here, on track 0 ("C" on track 1)
    std::vector<int> orders;
    std::vector<std::pair<int, int>> items;  // up to the song's end
    // The index of the first item that plays a row again outside a repeat loop, or -1 when the
    // order list runs out first.
    int songEnd;
};

// Traced for the jump to rows not yet played: entry 0 breaks to row 2 of entry 1, which plays rows
// 2 and 3 and jumps to its own row 0. Rows 0 and 1 are new there, but row 2 has been played, so
// the end is item 5, after 1 + 2 + 2 items.
TEST(PlaylistBuilderTest, JumpsAndBreaksLeadToTheirEntryAndRowAndARowPlayedAgainEndsTheSong) {
    const FlowCase cases[] = {
        {"no flow commands: the order list",
         {},
         {0, 1},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}},
         -1},
        {"a jump goes on at row 0 of its entry",
         {{0, 1, "B02"}},
         {0, 1, 2},
         {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}},
         -1},
        {"a break goes on at its row of the next entry", {{0, 1, "C02"}}, {0, 1}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}, -1},
        {"a break past the next pattern's rows goes on at row 0",
         {{0, 0, "C09"}},
         {0, 1},
         {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}},
         -1},
        {"a break's row carries over skipped entries", {{0, 0, "C03"}}, {0, -2, 1}, {{0, 0}, {2, 3}}, -1},
        {"a break on the last entry ends the order list",
         {{1, 1, "C02"}},
         {0, 1},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}},
         -1},
        {"a jump and a break on one row: the jump's entry at the break's row",
         {{0, 0, "B02"}, {0, 0, "C03"}},
         {0, 1, 2},
         {{0, 0}, {2, 3}},
         -1},
        {"a jump back ends the song at the row played again",
         {{1, 2, "B00"}},
         {0, 1},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}},
         7},
        {"a jump to its own entry ends the song", {{0, 1, "B00"}}, {0}, {{0, 0}, {0, 1}}, 2},
        {"a break back into rows played ends the song",
         {{1, 0, "B00"}, {1, 0, "C02"}},
         {0, 1},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
         5},
        {"a jump back to rows not yet played goes on until a played one",
         {{0, 0, "C02"}, {1, 3, "B01"}},
         {0, 1},
         {{0, 0}, {1, 2}, {1, 3}, {1, 0}, {1, 1}},
         5},
        {"after a jump forward the order list leads back into a played entry",
         {{0, 3, "B02"}, {2, 3, "B01"}},
         {0, 1, 2},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}},
         12},
        {"a repeat loop plays its rows again without ending the song",
         {{0, 1, "SB0"}, {0, 2, "SB1"}},
         {0},
         {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}},
         -1},
        {"an empty entry played again ends the song", {{0, 0, "B00"}}, {-1, 0}, {}, 32 + 1},
    };
    for (const FlowCase& k : cases) {
        auto song = newSong();
        for (int p = 0; p < 4; ++p) song->pattern(p)->setRowCount(4);
        // Breaks go on a track of their own because a cell holds one effect: with B02 and C03 on
        // the same row, the second would overwrite the first.
        for (const Effect& e : k.effects) setEffect(*song, e.track, e.text[0] == 'C' ? 1 : 0, e.row, e.text);
        setOrders(*song, k.orders);
        Playlist songPlaylist(kSongPlaylistItems, 120, 6);
        ASSERT_TRUE(buildSongPlaylist(*song, songPlaylist, nullptr, false, true)) << k.name;
        EXPECT_EQ(k.songEnd, songPlaylist.songEnd) << k.name;
        // The empty-entry case leaves its items out and checks just the end: 32 items for the
        // empty entry and one row of pattern 0 come before the jump back.
        if (!k.items.empty()) {
            EXPECT_EQ(k.items, itemsOf(songPlaylist, 0, k.songEnd)) << k.name;
        }
    }
}

// A song that jumps back never runs out of orders, so the builder repeats it until the list is
// full. songEnd is then what tells the first round from the repeats.
TEST(PlaylistBuilderTest, BackwardJumpFillsTheSongPlaylistAndStops) {
    auto song = newSong();
    song->pattern(0)->setRowCount(3);
    setEffect(*song, 0, 0, 2, "B00");
    setOrders(*song, {0});
    Playlist songPlaylist(kSongPlaylistItems, 120, 6);
    ASSERT_TRUE(buildSongPlaylist(*song, songPlaylist, nullptr, false, true));
    EXPECT_EQ(kSongPlaylistItems, songPlaylist.count);
    EXPECT_EQ(0, songPlaylist.items[kSongPlaylistItems - 1].row);  // 100,000 = 3 x 33,333 + 1
    EXPECT_EQ(3, songPlaylist.songEnd) << "where the song comes back to its first row";
}

// A row with delay d lasts its speed times d + 1 ticks: at speed 6, SE3 gives 6 x 4 = 24. With SE1
// and A04 on one row it is 4 x 2 = 8, and the rows after it go back to 4. Of two delays on a row,
// the one on the lower track counts.
TEST(PlaylistBuilderTest, PatternDelayRepeatsTheTicksOfItsRowInOneItem) {
    struct Case {
        const char* name;
        std::vector<Effect> effects;  // on pattern 0; rows 0-3
        std::vector<int> delays;      // of rows 0-3
        std::vector<double> ticks;
    } cases[] = {
        {"SE3 plays its row's ticks four times", {{0, 1, "SE3"}}, {0, 3, 0, 0}, {6, 24, 6, 6}},
        {"the speed of the row counts, and the next row keeps it",
         {{0, 1, "SE1"}, {1, 1, "A04"}},
         {0, 1, 0, 0},
         {6, 8, 4, 4}},
        {"the first delay of a row counts", {{0, 2, "SE2"}, {3, 2, "SE5"}}, {0, 0, 2, 0}, {6, 6, 18, 6}},
        {"SE0 is no delay", {{0, 2, "SE0"}}, {0, 0, 0, 0}, {6, 6, 6, 6}},
    };
    for (const Case& k : cases) {
        auto song = newSong();
        song->speedMode = true;  // rows last their ticks, as in the trackers
        song->pattern(0)->setRowCount(4);
        for (const Effect& e : k.effects) setEffect(*song, 0, e.track, e.row, e.text);
        Playlist playlist(500, 120, 6);
        simulatePattern(*song, 0, playlist, 0);
        ASSERT_EQ(4, playlist.count) << k.name << ": a delayed row is one item";
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(k.delays[i], playlist.items[i].delay) << k.name << " row " << i;
            EXPECT_EQ(k.ticks[i], playlist.items[i].ticks()) << k.name << " row " << i;
        }
        // The next pattern goes on at the speed, not at the ticks of a delayed last row.
        setEffect(*song, 0, 0, 3, "SE7");
        // One row is enough here: it becomes item 4, right behind the row delayed by SE7.
        song->pattern(1)->setRowCount(1);
        Playlist again(500, 120, 6);
        simulatePattern(*song, 0, again, 0);
        simulatePattern(*song, 1, again, 1);
        ASSERT_EQ(5, again.count) << k.name;
        // SE7 plays the row 7 + 1 = 8 times. Item 4 must have the plain speed again; carrying the
        // delayed ticks over would make it eight times too long.
        EXPECT_EQ(8 * k.ticks[3], again.items[3].ticks()) << k.name;
        EXPECT_EQ(k.ticks[3], again.items[4].ticks()) << k.name;

        // Where rows keep their time whatever the speed, the delay does nothing.
        song->speedMode = false;
        // The song still holds its delay commands, SE7 included, so the zeros come from the speed
        // mode alone.
        Playlist fixedRows(500, 120, 6);
        simulatePattern(*song, 0, fixedRows, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(0, fixedRows.items[i].delay) << k.name << " row " << i;
    }
}

// The engine's song playlist and a playback slot's own, which a slot rebuild fills.
struct SlotLists {
    // `resume` points at this object's own `slot` member, so a copied or moved SlotLists would
    // still point into the old one. The tests therefore bind to it by reference.
    SlotLists() { resume.playlist = &slot; }
    Playlist engine{kSongPlaylistItems, 120, 6};
    Playlist slot{kSongPlaylistItems, 120, 6};
    PlaylistResume resume;
};

// Entry 0 is items 0-3 and entry 1 is items 4-7. A rebuild cuts the list where the playing entry
// begins, drops the tempo segments from there on and simulates forward again.
TEST(PlaylistBuilderTest, SlotRebuildKeepsEarlierEntriesAndRedoesTheCurrentOne) {
    auto song = newSong();
    song->pattern(0)->setRowCount(4);
    song->pattern(1)->setRowCount(4);
    setEffect(*song, 0, 0, 1, "@3C");
    setEffect(*song, 1, 0, 2, "@50");
    setEffect(*song, 1, 1, 3, "A03");
    setOrders(*song, {0, 1});
    SlotLists lists;
    // The names follow the order of the members, so `slot` is the resume data and `slotList` is
    // the slot's playlist.
    auto& [engineList, slotList, slot] = lists;
    // The true asks for a build from the first entry, as the slot's list is still empty; the
    // rebuilds below pass false to keep what comes before the playing entry.
    ASSERT_TRUE(buildSongPlaylist(*song, engineList, &slot, true, true));
    EXPECT_EQ(0, engineList.count) << "the slot's own playlist is the target";
    ASSERT_EQ(8, slotList.count);
    ASSERT_EQ(3u, slotList.tempoMap.size());

    // Code changed entry 1 while the slot plays its row 1 (item 5): the tempo command is gone.
    setEffect(*song, 1, 0, 2, "...");
    slotList.items[0].speed = 2;  // marks the kept items
    // The fraction is dropped: 5.5 is item 5, row 1 of entry 1.
    slot.position = 5.5;
    ASSERT_TRUE(buildSongPlaylist(*song, engineList, &slot, false, true));
    ASSERT_EQ(8, slotList.count);
    EXPECT_EQ(2.0, slotList.items[0].speed) << "entry 0 kept as it was";
    EXPECT_EQ(3.0, slotList.items[7].speed) << "entry 1 simulated again";
    // The tempo change of the old entry 1 is gone; the one of entry 0 stays and is the last.
    ASSERT_EQ(2u, slotList.tempoMap.size());
    // Item 6 is where the removed command stood. It now lies in the segment that entry 0's "@3C"
    // opened at item 1, which has no next segment and so ends in 0.
    EXPECT_EQ((TempoSegment{60, 0.125, 0}), slotList.segmentAt(6));  // one row at 8 rows a second

    // A position past the list acts as its last item; a negative one as item 0.
    for (double position : {50.0, -3.0}) {
        // 50 falls back to item 7, so entry 1 is redone; -3 becomes item 0, so the list is redone
        // from entry 0. Both must give the same eight items.
        slot.position = position;
        ASSERT_TRUE(buildSongPlaylist(*song, engineList, &slot, false, true)) << position;
        EXPECT_EQ(8, slotList.count) << position;
    }
}

// The song plays three items a round, (0, 0), (1, 2) and (1, 3), and then jumps back, so item 3 is
// the end and items 3-5 repeat items 0-2.
TEST(PlaylistBuilderTest, SlotRebuildResumesAtTheRowItsEntryWasEnteredAtAndKeepsAnEndBeforeIt) {
    auto song = newSong();
    for (int p = 0; p < 3; ++p) song->pattern(p)->setRowCount(4);
    setEffect(*song, 0, 1, 0, "C02");  // entry 1 from row 2
    setEffect(*song, 1, 0, 3, "B00");  // back to entry 0: the song's end
    setOrders(*song, {0, 1});
    SlotLists lists;
    auto& [engineList, slotList, slot] = lists;
    ASSERT_TRUE(buildSongPlaylist(*song, engineList, &slot, true, true));
    ASSERT_EQ(3, slotList.songEnd);
    const std::vector<std::pair<int, int>> start = {{0, 0}, {1, 2}, {1, 3}};
    EXPECT_EQ(start, itemsOf(slotList, 0, 3));

    // Rebuilt while the slot plays entry 1's row 3 (item 2): entry 1 again from row 2.
    slot.position = 2.5;
    // Entry 1 was entered at row 2 by the break in entry 0, which is not simulated again. Starting
    // it at row 0 would add two rows and move the end from 3 to 5.
    ASSERT_TRUE(buildSongPlaylist(*song, engineList, &slot, false, true));
    EXPECT_EQ(3, slotList.songEnd);
    EXPECT_EQ(start, itemsOf(slotList, 0, 3));

    // Rebuilt after the end, in the song's second round (item 4, entry 1 again): the end stays.
    slot.position = 4.0;
    // The cut is now at item 4, behind the end, so the new simulation does not pass that point
    // again and the 3 must survive from the kept part.
    ASSERT_TRUE(buildSongPlaylist(*song, engineList, &slot, false, true));
    EXPECT_EQ(3, slotList.songEnd);
    EXPECT_EQ(start, itemsOf(slotList, 3, 6));
}

// Here a pattern without a break has breakRow 0, unlike the -1 in PatternSimulation, so its next
// round starts at the top. Pattern 3 stops after row 5, which makes six items.
TEST(PlaylistBuilderTest, PatternPlaylistsKeepTheBreakRow) {
    auto song = newSong();
    song->pattern(3)->setRowCount(8);
    setEffect(*song, 3, 4, 5, "C03");
    auto lists = std::make_unique<Playlist[]>(kPatternPlaylists);
    EXPECT_EQ(kPatternPlaylists, buildAllPatternPlaylists(*song, lists.get(), false));
    EXPECT_EQ(6, lists[3].count);
    EXPECT_EQ(3, lists[3].breakRow);
    EXPECT_EQ(64, lists[0].count);
    EXPECT_EQ(0, lists[0].breakRow);
}

// Adding 0.1 before truncation lifts speeds just under a whole number: 4.95 becomes 5.05 and then
// 5. Row 9 is not in the list and gives 5, the speed of the last item, rather than the 6 passed as
// the song's speed.
TEST(PlaylistBuilderTest, SpeedAtARow) {
    Playlist playlist(500, 120, 6);
    EXPECT_EQ(7, speedAt(playlist, 0, 6.95)) << "empty: the song's speed, 0.1 added before truncation";
    playlist.append({-1, 0, 3.0});
    playlist.append({-1, 1, 4.95});
    playlist.append({-1, 0, 8.0});  // row 0 again in a loop: the first item counts
    playlist.append({-1, 2, 5.0});
    struct Case {
        int row;
        int speed;
    } cases[] = {{0, 3}, {1, 5}, {2, 5}, {9, 5}};
    for (const Case& k : cases) EXPECT_EQ(k.speed, speedAt(playlist, k.row, 6.0)) << k.row;
}

// The speed is rounded as in speedAt and then limited: 5.95 gives 6, 0.85 becomes 0.95 and
// truncates to 0, which is raised to 1, and 200 is cut to 64. With fewer than one sub-row a row
// would have nothing to show.
TEST(PlaylistBuilderTest, SubRowsOfARowStayWithinOneToSixtyFour) {
    Playlist empty(500, 120, 6);
    struct Case {
        double songSpeed;
        int subRows;
    } cases[] = {{5.95, 6}, {0.0, 1}, {0.85, 1}, {-3.0, 1}, {200.0, 64}, {64.0, 64}};
    for (const Case& k : cases) EXPECT_EQ(k.subRows, subRowsAt(empty, 0, k.songSpeed)) << k.songSpeed;
    Playlist slow(500, 120, 6);
    // The item's 0.5 must win over the song speed 6 passed below; 0.5 + 0.1 truncates to 0 and is
    // raised to 1.
    slow.append({-1, 0, 0.5});
    EXPECT_EQ(1, subRowsAt(slow, 0, 6.0)) << "a speed below 0.9 still shows its row";
}

}  // namespace
}  // namespace TQ::test
