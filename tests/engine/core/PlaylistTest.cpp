/*
 * Checks a fixed-capacity list of order/row items and the bounded, index-ordered tempo map it
 * carries. The tests build lists through one append helper, set the break row, song end or tempo
 * nodes directly, and read the effect of a reset, an assignment or a lookup. Looking up an item
 * depends on the lookup before it, while looking up a tempo segment depends only on the map and
 * the index.
 */
#include "engine/model/Playlist.h"

#include <gtest/gtest.h>

namespace TQ::test {
namespace {

void fill(Playlist& playlist, std::initializer_list<std::pair<int, int>> items) {
    for (auto [order, row] : items)
        playlist.append({static_cast<std::int16_t>(order), static_cast<std::int16_t>(row), 6.0});
}

TEST(PlaylistTest, ResetLeavesOneUntimedStartSegment) {
    Playlist playlist(4, 90, 3);
    fill(playlist, {{0, 0}, {0, 1}});
    playlist.breakRow = 1;
    playlist.songEnd = 1;
    playlist.tempoMap.insert(1, {60, 0.5, 0});
    playlist.reset(100, 5);
    EXPECT_EQ(0, playlist.count);
    EXPECT_EQ(0, playlist.breakRow);
    EXPECT_EQ(-1, playlist.songEnd);
    // The loop runs to the capacity, not the count, because a reset must also rewrite the slots
    // that no append has reached.
    for (int i = 0; i < playlist.capacity; ++i) {
        EXPECT_EQ(-1, playlist.items[i].order);
        EXPECT_EQ(0, playlist.items[i].row);
        EXPECT_EQ(5.0, playlist.items[i].speed);
    }
    ASSERT_EQ(1u, playlist.tempoMap.size());
    EXPECT_EQ(0, playlist.tempoMap.begin()->first);
    EXPECT_EQ((TempoSegment{100, -1, 0}), playlist.tempoMap.begin()->second);
}

TEST(PlaylistTest, AssignCopiesWhatFits) {
    Playlist big(10, 120, 6);
    fill(big, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}});
    big.breakRow = 4;
    big.songEnd = 3;
    big.tempoMap.insert(3, {80, 1.5, 0});
    Playlist small(3, 120, 6);
    // Capacity 3 keeps indices 0 to 2, so break row 4 is pulled back to 2, but song end 3 becomes
    // -1 rather than being clamped. The tempo node at 3 is copied although no copied item has that
    // index.
    small.assign(big);
    EXPECT_EQ(3, small.count);
    EXPECT_EQ(2, small.breakRow) << "no further than the last item";
    EXPECT_EQ(-1, small.songEnd) << "the end lies past the items copied";
    EXPECT_EQ(1, small.items[2].order);
    EXPECT_EQ(2u, small.tempoMap.size());
    EXPECT_EQ((TempoSegment{80, 1.5, 0}), small.segmentAt(3));

    Playlist copy(10, 120, 6);
    copy.assign(big);
    EXPECT_EQ(5, copy.count);
    EXPECT_EQ(4, copy.breakRow);
    EXPECT_EQ(3, copy.songEnd);
    copy.assign(copy);  // harmless
    EXPECT_EQ(5, copy.count);
}

TEST(PlaylistTest, FindEntryFollowsFromTheItemFoundLast) {
    Playlist playlist(10, 120, 6);
    // Entry 0 plays twice (a jump back to it).
    fill(playlist, {{0, 0}, {0, 1}, {1, 0}, {0, 0}, {0, 1}});
    // The steps share the playlist's memory of its last find, so their order matters: 0:0 answers
    // 0 at first and 3 after entry 1 was found.
    struct Step {
        int order, row, index;
    } steps[] = {
        {0, 0, 0}, {0, 1, 1}, {1, 0, 2},
        {0, 0, 3},  // the item after the last one found, not the first match
        {0, 1, 4},
        {5, 0, -1},  // missing: forgets the last find
        {0, 1, 1},   // so the search starts at the top again
    };
    for (const Step& s : steps) EXPECT_EQ(s.index, playlist.findEntry(s.order, s.row)) << s.order << ":" << s.row;
}

TEST(PlaylistTest, SegmentAtPicksTheLastNodeAtOrBeforeTheIndex) {
    Playlist playlist(100, 120, 6);
    playlist.tempoMap.begin()->second.end = 10;
    playlist.tempoMap.insert(10, {60, 2.0, 20});
    playlist.tempoMap.insert(20, {90, 3.0, 0});
    // With nodes at 0, 10 and 20, index 19 still belongs to node 10. Index -5 lies before every
    // node and gets the last node's 90.
    struct Case {
        int index;
        double tempo;
    } cases[] = {{0, 120}, {9, 120}, {10, 60}, {19, 60}, {20, 90}, {99999, 90}, {-5, 90}};
    for (const Case& k : cases) EXPECT_EQ(k.tempo, playlist.segmentAt(k.index).tempo) << k.index;

    playlist.tempoMap.clear();
    EXPECT_EQ((TempoSegment{120, -1, 0}), playlist.segmentAt(3)) << "an empty map";
    // A map whose first node lies after the index answers its first node.
    playlist.tempoMap.insert(5, {70, 0, 0});
    EXPECT_EQ(70, playlist.segmentAt(2).tempo);
}

TEST(PlaylistTest, TempoMapStaysOrderedAndBounded) {
    TempoMap map(3);
    map.insert(8, {80, 0, 0});
    map.insert(2, {20, 0, 0});
    map.insert(5, {50, 0, 0});
    EXPECT_EQ(map.end(), map.insert(9, {90, 0, 0})) << "full: refused, nothing allocated";
    // The map still holds its three nodes here, so finding an existing index has to work even when
    // there is no room for a new one.
    EXPECT_EQ(20, map.insert(2, {99, 0, 0})->second.tempo) << "an existing index is found, not replaced";
    int previous = -1;
    for (const auto& [index, segment] : map) {
        EXPECT_LT(previous, index);
        previous = index;
    }
    map.erase(map.find(5));
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ(map.end(), map.find(5));
    // With 5 gone, the first index not below 3 is 8.
    EXPECT_EQ(80, map.lowerBound(3)->second.tempo);
}

}  // namespace
}  // namespace TQ::test
