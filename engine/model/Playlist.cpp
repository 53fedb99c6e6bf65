/*
 * Holds a play order as items, a tempo map and the counts that say how much of them is valid. A
 * list is prepared by reset or restart, filled by append, and handed on by swap or assign;
 * findEntry and segmentAt then look up positions and tempo. Here only the destructor takes the
 * mutex, so the other calls rely on their callers for locking.
 */
#include "engine/model/Playlist.h"
#include "engine/model/PlaylistBuilder.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

namespace TQ {

//==================================================================================================
// PlaylistItems

void PlaylistItems::copyFrom(const PlaylistItems& other, std::size_t count) {
    // Reading through the const index yields the source's blank for items it never stored. `count`
    // must fit this storage; assign bounds it by the capacity.
    for (std::size_t i = 0; i < count; ++i) store_[i] = other[i];
    written_ = std::max(written_, count);
}

// `end` must lie above written_. With 3 items stored, writing index 7 passes 8 and fills items 3
// to 7 with the blank.
void PlaylistItems::extendTo(std::size_t end) {
    std::fill(store_.get() + written_, store_.get() + end, blank_);
    written_ = end;
}

//==================================================================================================
// Playlist

namespace {
// The index findEntry found last, shared by every playlist of the process: song playback asks
// for consecutive rows, so the item after the last hit is usually the answer.
std::atomic<int> lastEntryFound{-1};
}  // namespace

Playlist::Playlist(int itemCount, double tempo, double speed)
    : Mutex("Playlist"),
      items(static_cast<std::size_t>(std::max(itemCount, 0))),
      // One tempo node per item at most, and the start node.
      tempoMap(static_cast<std::size_t>(std::max(itemCount, 0)) + 1),
      capacity(std::max(itemCount, 0)) {
    reset(tempo, speed);
}

Playlist::~Playlist() {
    // Dropped before the wait, so that no later block takes up a build for a list that is going
    // away.
    forgetSongPlaylistBuild(*this);
    const bool taken = lock(1000);
    count = 0;
    if (taken) unlock();
}

void Playlist::reset(double tempo, double speed) {
    breakRow = 0;
    songEnd = -1;
    count = 0;
    items.reset(PlaylistItem{-1, 0, speed});
    tempoMap.clear();
    tempoMap.insert(0, TempoSegment{tempo, -1.0, 0});
}

void Playlist::restart(double tempo) {
    breakRow = 0;
    songEnd = -1;
    count = 0;
    tempoMap.clear();
    tempoMap.insert(0, TempoSegment{tempo, -1.0, 0});
}

void Playlist::swap(Playlist& other) noexcept {
    items.swap(other.items);
    tempoMap.swap(other.tempoMap);
    std::swap(breakRow, other.breakRow);
    std::swap(songEnd, other.songEnd);
    std::swap(count, other.count);
    // The capacity describes the storage, so it has to move with the items.
    std::swap(capacity, other.capacity);
}

void Playlist::assign(const Playlist& other) {
    if (&other == this) return;
    // Set first, since the lines below depend on it. With room for 500, a source of 800 items
    // whose song end is 650 gives count 500 and song end -1.
    count = std::min(capacity, other.count);
    breakRow = std::min(count - 1, other.breakRow);
    songEnd = other.songEnd < count ? other.songEnd : -1;
    items.copyFrom(other.items, static_cast<std::size_t>(count));
    tempoMap.assign(other.tempoMap);
}

bool Playlist::append(const PlaylistItem& item) {
    if (full()) return false;
    items[static_cast<std::size_t>(count++)] = item;
    return true;
}

int Playlist::findEntry(int order, int row) const {
    auto matches = [&](int i) { return items[static_cast<std::size_t>(i)].order == order && items[static_cast<std::size_t>(i)].row == row; };
    int found = -1;
    const int last = lastEntryFound.load(std::memory_order_relaxed);
    // The remembered index may come from another, longer playlist, so it is checked against this
    // count and its item compared before use. If an entry's row 2 plays at items 2 and 130, a
    // search for row 3 after a hit at 130 gives 131, where the scan would give 3.
    if (last != -1 && last + 1 >= 0 && last + 1 < count && matches(last + 1)) {
        found = last + 1;
    } else {
        for (int i = 0; i < count; ++i) {
            if (matches(i)) {
                found = i;
                break;
            }
        }
    }
    // A miss stores -1, which sends the next search straight to the full scan.
    lastEntryFound.store(found, std::memory_order_relaxed);
    return found;
}

TempoSegment Playlist::segmentAt(int index) const {
    if (tempoMap.empty()) return TempoSegment{120.0, -1.0, 0};
    // Compared as unsigned, a negative index lies after every node (node indices are never
    // negative).
    if (index < 0) return std::prev(tempoMap.end())->second;
    // With nodes at 0, 100 and 250, index 120 finds 250 here and steps back to 100.
    const TempoMap::const_iterator after = tempoMap.upperBound(index);
    return after == tempoMap.begin() ? after->second : std::prev(after)->second;
}

}  // namespace TQ
