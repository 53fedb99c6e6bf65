// The rows of the song, or of one pattern, in the order they will actually be played, worked out
// ahead of playback by simulating the flow commands: one item per played row with the speed in
// force there, and a tempo map keyed by item index. Playback slots read their position, speed
// and tempo from these lists; offline renders size their buffers by them.
//
// Storage is fixed at construction: neither building, resetting, assigning nor swapping a
// playlist allocates, because the audio thread finishes song playlist builds during playback.
#pragma once

#include "engine/support/FixedMap.h"
#include "engine/support/ZeroedArray.h"
#include "engine/cells/ModelLimits.h"
#include "platform/Mutex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace TQ {

/// One played row, made as {order, row, speed, delay}.
struct PlaylistItem {
    PlaylistItem() = default;
    constexpr PlaylistItem(std::int16_t order_, std::int16_t row_, double speed_, int delay_ = 0)
        : speed(speed_), order(order_), row(row_), delay(delay_) {}

    // The speed first: 16 bytes an item where the order of the fields above would pad it to 24.
    double speed = 6.0;       // ticks per row in force at this row
    std::int16_t order = -1;  // the order entry that plays the row; -1 none
    std::int16_t row = 0;
    int delay = 0;  // the row's pattern delay: its ticks play 1 + delay times, its notes once

    /// The ticks the row lasts.
    double ticks() const { return speed * (1 + delay); }
};

/// A playlist's items in storage fixed at construction, on fresh zero pages: an item past the
/// last one written since the last reset reads as that reset's blank item without being stored,
/// so the song playlist's 100,000 items cost memory only as far as songs reach, and a reset
/// writes nothing. Writing through the non-const index stores the blank items before it first.
class PlaylistItems {
public:
    // Reserved as at least the smallest array that takes fresh pages (a pattern's 500 items
    // would come from the heap, cleared whole).
    explicit PlaylistItems(std::size_t capacity)
        : store_(makeZeroedArray<PlaylistItem>(
              capacity == 0 ? 0 : std::max(capacity, ZeroedDelete::kPagesFrom / sizeof(PlaylistItem)))) {}

    const PlaylistItem& operator[](std::size_t i) const { return i < written_ ? store_[i] : blank_; }
    PlaylistItem& operator[](std::size_t i) {
        if (i >= written_) extendTo(i + 1);
        return store_[i];
    }
    /// Every item reads as `blank`.
    void reset(const PlaylistItem& blank) {
        blank_ = blank;
        written_ = 0;
    }
    /// The first `count` items become `other`'s; the later ones stay as they are.
    void copyFrom(const PlaylistItems& other, std::size_t count);
    void swap(PlaylistItems& other) noexcept {
        store_.swap(other.store_);
        std::swap(written_, other.written_);
        std::swap(blank_, other.blank_);
    }

private:
    void extendTo(std::size_t end);

    ZeroedArray<PlaylistItem> store_;
    std::size_t written_ = 0;  // the items stored; the ones after read as blank_
    PlaylistItem blank_;
};

static_assert(sizeof(PlaylistItem) == 16);

/// One stretch of constant tempo.
struct TempoSegment {
    double tempo = 120.0;  // beats per minute
    double time = -1.0;    // seconds from the start; -1 for the start segment no tempo command set
    int end = 0;           // item index at which the next segment begins; 0 while it is the last

    bool operator==(const TempoSegment&) const = default;
};

/// The tempo changes of a playlist by item index, in storage fixed with the playlist.
using TempoMap = FixedMap<int, TempoSegment>;

/// Capacities of the engine's playlists: the song's, and each of the 200 patterns'.
inline constexpr int kSongPlaylistItems = 100000;
inline constexpr int kPatternPlaylistItems = 500;
inline constexpr int kPatternPlaylists = kMaxPatterns;

class Playlist : public Mutex {
public:
    /// A pattern playlist as the engine keeps 200 of them: 500 items, tempo 120, speed 6.
    Playlist() : Playlist(kPatternPlaylistItems, 120.0, 6.0) {}
    /// Room for `capacity` items (each order -1, speed 6.0), then reset(tempo, speed).
    Playlist(int capacity, double tempo, double speed);
    /// Waits up to 1000 ms for its own mutex before it goes, so a builder that still works on it
    /// is not cut short when the wait succeeds; a song build left unfinished for it is dropped.
    ~Playlist() override;
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;

    /// No items, no break row and no song end; every item {order -1, row 0, speed}; the tempo
    /// map holds one node {0: tempo, time -1, end 0}.
    void reset(double tempo, double speed);
    /// No items, no break row and no song end, one tempo node {0: tempo, time -1, end 0}, like
    /// reset; the items past the count are left as they are (nothing reads them), so it costs
    /// the same for every playlist.
    void restart(double tempo);
    /// Exchanges the two playlists' items, tempo maps and counts in constant time; nothing is
    /// copied. The mutexes stay where they are.
    void swap(Playlist& other) noexcept;
    /// count = min(capacity, other's count); breakRow = min(count - 1, other's breakRow); the
    /// song end (-1 when it lies past the items copied), the items and the tempo map copied.
    /// Takes no lock: callers hold what they need.
    void assign(const Playlist& other);

    /// The index of the item playing `row` of order entry `order`, or -1. The item after the
    /// one found last (by any playlist of the process) is tried first, so a song that plays an
    /// entry twice is followed from where it stands.
    int findEntry(int order, int row) const;
    /// The segment of the last tempo node at or below `index` (compared as unsigned, so a
    /// negative index lies after every node); the first node when `index` lies before all;
    /// {120, -1, 0} when the map is empty.
    TempoSegment segmentAt(int index) const;

    /// Whether no further item fits.
    bool full() const { return count >= capacity; }
    /// Appends one item when there is room; false when full.
    bool append(const PlaylistItem& item);
    /// Moves every cell from the selection's first row on later by its row count, along the play positions (PlaylistInsertRows.cpp).
    bool insertRows(class Module& module, const struct Selection& selection);

    PlaylistItems items;
    TempoMap tempoMap;
    int breakRow = 0;  // in a pattern's playlist: the row its break command names, 0 when none
    // In a song's playlist: the item where the song comes back to a row it played before (a jump
    // or break back, not a repeat loop), which the trackers take as its end; -1 when it runs to
    // the end of the order list. The items from there on play the song again, so a song played
    // in the editor goes round as it always has.
    int songEnd = -1;
    int count = 0;
    int capacity = 0;
};

}  // namespace TQ
