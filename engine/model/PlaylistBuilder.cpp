#include "engine/model/PlaylistBuilder.h"

#include "engine/model/Module.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <limits>

namespace TQ {

namespace {

constexpr int kOrderEmpty = -1;
constexpr int kOrderSkip = -2;
constexpr int kOrderEnd = -3;
constexpr int kEmptyEntryRows = 32;
constexpr int kModuleWaitMs = 1000;

// The process's work playlists, made on first use. The engine builds every playlist when it is
// constructed (user-interface thread), so the audio thread never makes one.
Playlist& patternWork(const Module& song) {
    static Playlist work(kPatternPlaylistItems, song.tempo, song.speed);
    return work;
}

Playlist& allPatternsWork(const Module& song) {
    static Playlist work(kPatternPlaylistItems, song.tempo, song.speed);
    return work;
}

// The work playlist's lock: without limit on the user-interface thread; on the audio thread,
// which holds the song, only a try, as the builder that holds the work playlist may be waiting
// for the song.
int workWait(bool callerHoldsModuleLock) { return callerHoldsModuleLock ? kAudioThreadPlaylistWaitMs : kWaitForever; }

// The target is written only under the song lock.
bool deliver(Module& song, Playlist& target, Playlist& work, bool callerHoldsModuleLock) {
    // Playlists of one size trade their storage: nothing is copied, and a song that fills its
    // 100,000 items writes them once, not a second time into the target. Every build resets or
    // assigns the work playlist before it writes there.
    const auto hand = [&] {
        if (target.capacity != work.capacity) return target.assign(work);
        target.swap(work);
        // As assign leaves them.
        target.breakRow = std::min(target.count - 1, target.breakRow);
        if (target.songEnd >= target.count) target.songEnd = -1;
    };
    if (callerHoldsModuleLock) {
        hand();
        return true;
    }
    MutexLock songLock(song, kModuleWaitMs);
    if (!songLock.taken()) return false;
    hand();
    return true;
}

int truncated(double x) {
    constexpr double kLimit = static_cast<double>(std::numeric_limits<int>::max());
    if (!(x > -kLimit)) return std::isnan(x) ? 0 : -std::numeric_limits<int>::max();
    if (!(x < kLimit)) return std::numeric_limits<int>::max();
    return static_cast<int>(x);
}

// Tempo change to `tempo` at the playlist's next item.
void changeTempo(const Module& song, Playlist& playlist, int tempo) {
    const int index = playlist.count;
    const auto node = playlist.tempoMap.insert(index, TempoSegment{120.0, -1.0, 0});
    if (node == playlist.tempoMap.end()) return;
    node->second.tempo = tempo;
    if (node->second.time == -1.0) node->second.time = 0.0;
    if (node == playlist.tempoMap.begin()) return;
    TempoSegment& previous = std::prev(node)->second;
    previous.end = index;
    // Seconds of the previous stretch; a start segment that no command timed starts at 0.
    const double rowsPerSecond = song.rowsPerQuarter * std::fabs(previous.tempo) / 60.0;
    const double start = previous.time < 0 ? 0.0 : previous.time;
    const int rows = index - std::prev(node)->first;
    node->second.time = rowsPerSecond > 0 ? start + rows / rowsPerSecond : start;
}

// The rows of the order list a song build has played, one bit per entry and row.
class PlayedRows {
public:
    void clear() { bits_.reset(); }
    bool has(const PlaylistItem& item) const { return inside(item) && bits_.test(bit(item)); }
    void add(const PlaylistItem& item) {
        if (inside(item)) bits_.set(bit(item));
    }

private:
    static bool inside(const PlaylistItem& item) {
        return item.order >= 0 && item.order < kOrderEntries && item.row >= 0 && item.row < kMaxRows;
    }
    static std::size_t bit(const PlaylistItem& item) {
        return static_cast<std::size_t>(item.order) * kMaxRows + static_cast<std::size_t>(item.row);
    }
    std::bitset<static_cast<std::size_t>(kOrderEntries) * kMaxRows> bits_;
};

// Those of the song builds, which use them while they hold the song's work playlist. Storage of
// the process, as song builds run on the audio thread.
PlayedRows& playedRows() {
    static PlayedRows rows;
    return rows;
}

// The items from `first` on are a new pass through an entry: the first of them that plays a row
// an earlier pass played is where the song ends. (Rows a repeat loop plays again belong to one
// pass.)
void endPass(Playlist& list, PlayedRows& played, int first) {
    for (int i = first; i < list.count; ++i) {
        const PlaylistItem& item = list.items[static_cast<std::size_t>(i)];
        if (list.songEnd < 0 && played.has(item)) list.songEnd = i;
    }
    for (int i = first; i < list.count; ++i) played.add(list.items[static_cast<std::size_t>(i)]);
}

// Where a song build goes on: the next order entry and the row it is entered at.
struct SongCursor {
    int entry = 0;
    int startRow = 0;
};

// Simulates the order list's entries from the cursor on into `list` until the song or the list
// ends or `budget` cells were read (an entry is simulated whole; `cells` counts them). Answers
// whether the song is done. `passes` false leaves the song end alone (one entry at most then).
bool simulateEntries(const Module& song, Playlist& list, PlayedRows& played, SongCursor& at, long budget, long& cells,
                     bool passes = true) {
    const int usedOrders = std::min(song.usedOrders, kOrderEntries);
    while (at.entry < usedOrders && !list.full()) {
        if (cells >= budget) return false;
        const int column = song.orders[static_cast<std::size_t>(at.entry)].pattern[0];
        if (column == kOrderEnd) break;
        const int first = list.count;
        if (column == kOrderSkip) {
            // A break's row carries over to the entry that plays.
            ++at.entry;
            ++cells;
        } else if (column == kOrderEmpty) {
            const double speed =
                list.count > 0 ? list.items[static_cast<std::size_t>(list.count - 1)].speed : song.speed;
            for (int i = 0; i < kEmptyEntryRows; ++i)
                list.append(PlaylistItem{static_cast<std::int16_t>(at.entry), 0, speed});
            ++at.entry;
            at.startRow = 0;
            cells += kEmptyEntryRows;
        } else {
            const PatternSimulation result = simulatePattern(song, column, list, at.entry, at.startRow);
            at.entry = result.jumpOrder >= 0 ? result.jumpOrder : at.entry + 1;
            at.startRow = std::max<int>(result.breakRow, 0);
            cells += std::max(result.cells, 1);
        }
        if (!passes) return false;
        endPass(list, played, first);
    }
    return true;
}

// Cuts `list` back to the items before the order entry the item at `position` belongs to and
// answers where the build goes on: that entry, at the row it was entered at (the start of the
// song for an empty list or a position past its capacity). The song end and tempo changes of the
// items cut go with them.
SongCursor cutAtEntry(Playlist& list, double position) {
    SongCursor cursor;
    int at = std::max(0, truncated(position));
    if (at < list.capacity && list.count > 0) {
        at = std::min(at, list.count - 1);
        const int order = list.items[static_cast<std::size_t>(at)].order;
        while (at > 0 && list.items[static_cast<std::size_t>(at - 1)].order == order) --at;
        list.count = at;
        cursor.entry = std::max(order, 0);
        cursor.startRow = list.items[static_cast<std::size_t>(at)].row;
    } else {
        list.count = 0;
    }
    if (list.songEnd >= list.count) list.songEnd = -1;
    // Tempo changes of the rows that will be simulated again are dropped; the simulation sets
    // them anew. (Nodes are kept in key order, so they are the last ones.)
    auto& map = list.tempoMap;
    map.erase(map.lowerBound(std::max(list.count, 1)), map.end());
    if (!map.empty()) std::prev(map.end())->second.end = 0;
    list.breakRow = std::min(list.breakRow, std::max(list.count - 1, 0));
    return cursor;
}

// The song build the audio thread left unfinished. Its fields are the thread's that holds the song
// work playlist's lock; `target` (null when none is unfinished) is also cleared by a playlist that
// goes, without that lock. Constant-initialised storage of the process: no order of construction.
struct PendingSongBuild {
    std::atomic<const Playlist*> target{nullptr};
    Module* song = nullptr;
    bool inPlace = false;  // appending to the target itself, else to the work playlist
    SongCursor cursor;
    int kept = 0;        // items the target kept before the entry simulated anew
    int marked = 0;      // of those, the items whose rows are in `played`
    int unchecked = -1;  // the first item of the entry simulated before `played` was complete; -1 none
    PlayedRows played;
};
PendingSongBuild pending;

// One block's share of the unfinished build (`cells` already spent by the caller), the work
// playlist's lock held; the finished playlist is delivered. Answers whether it finished.
bool stepPendingBuild(Playlist& work, long cells) {
    PendingSongBuild& p = pending;
    Playlist& target = *const_cast<Playlist*>(p.target.load(std::memory_order_relaxed));
    Playlist& list = p.inPlace ? target : work;
    // The kept items' rows first, so that the entries simulated anew find where the song comes
    // back to a row it played.
    if (p.marked < p.kept) {
        const int end = std::min(p.kept, p.marked + kSongBuildMarksPerBlock);
        for (; p.marked < end; ++p.marked) p.played.add(list.items[static_cast<std::size_t>(p.marked)]);
        if (p.marked < p.kept) return false;
    }
    if (p.unchecked >= 0) {
        endPass(list, p.played, p.unchecked);
        p.unchecked = -1;
    }
    if (!simulateEntries(*p.song, list, p.played, p.cursor, kSongBuildCellsPerBlock, cells)) return false;
    // The caller holds the song's lock: the target is written under it.
    if (!p.inPlace) {
        if (target.capacity == work.capacity) target.swap(work);
        else target.assign(work);
    }
    p.target.store(nullptr, std::memory_order_relaxed);
    return true;
}

// A build that works in the work playlist, or writes the same target, is ended by another build.
void endPendingBuildOf(const Playlist& target) {
    const Playlist* pendingTarget = pending.target.load(std::memory_order_relaxed);
    if (pendingTarget && (!pending.inPlace || pendingTarget == &target))
        pending.target.store(nullptr, std::memory_order_relaxed);
}

}  // namespace

PatternSimulation simulatePattern(const Module& song, int patternNumber, Playlist& playlist, int order, int startRow) {
    PatternSimulation result;
    result.speed = playlist.count > 0 ? playlist.items[static_cast<std::size_t>(playlist.count - 1)].speed : song.speed;
    const Pattern* pattern = patternNumber >= 0 && patternNumber < kMaxPatterns ? song.pattern(patternNumber) : nullptr;
    if (!pattern) return result;

    // Only tracks that exist can hold a command: a missing track reads as empty cells, which
    // leave every loop record as it is. (The song is rebuilt on the audio thread.)
    std::array<int, kChannels> columns;
    int trackCount = 0;
    for (int t = 0; t < kChannels; ++t)
        if (pattern->tracks[static_cast<std::size_t>(t)]) columns[static_cast<std::size_t>(trackCount++)] = t;
    // The effects of the row being read, each cell looked up once (a cell is a heap record of
    // its own: the lookups are most of a build's time).
    std::array<const DUVorudEffect*, kChannels> rowEffects;
    const auto effectAt = [&](int i) -> const DUVorudEffect& { return *rowEffects[static_cast<std::size_t>(i)]; };
    std::array<SlotLoop, kChannels> loops{};
    int delay = 0;  // the pattern delay of the row being read
    // A delayed row is one item that lasts its ticks 1 + delay times over, so its notes start
    // once and its effects run on through the repeats.
    const auto item = [&](int b) {
        return PlaylistItem{static_cast<std::int16_t>(order), static_cast<std::int16_t>(b), result.speed, delay};
    };
    bool stop = false;
    const int rowCost = std::max(trackCount, 1);
    for (int b = startRow > 0 && startRow < pattern->rowCount() ? startRow : 0;
         b < pattern->rowCount() && !stop && !playlist.full(); ++b) {
        result.cells += rowCost;
        for (int i = 0; i < trackCount; ++i)
            rowEffects[static_cast<std::size_t>(i)] =
                &pattern->tracks[static_cast<std::size_t>(columns[static_cast<std::size_t>(i)])]->cellAt(b).effect;
        // The first pattern delay of the row counts (S with E, which the importers make of the
        // trackers' pattern delays). Only where rows last their speed's ticks: in a song of
        // fixed row times (speed as resolution) more ticks would only divide the row finer.
        delay = 0;
        for (int i = 0; i < trackCount && delay == 0 && song.speedMode; ++i) {
            const DUVorudEffect& effect = effectAt(i);
            if (effect.command == 'S' && effectDigit(effect.high) == 0xE) delay = std::max(effectDigit(effect.low), 0);
        }
        bool rowEnded = false;
        for (int i = 0; i < trackCount && !rowEnded; ++i) {
            const int t = columns[static_cast<std::size_t>(i)];
            const DUVorudEffect& effect = effectAt(i);
            const char letter = effect.command;
            const int high = effectDigit(effect.high);
            const int low = effectDigit(effect.low);
            const int parameter = high >= 0 && low >= 0 ? high * 16 + low : 0;
            if (letter == '@' && parameter >= 1) {
                changeTempo(song, playlist, parameter);
                continue;
            }
            if (letter == 'A') {
                if (parameter != 0) result.speed = std::clamp(parameter, 1, 64);
                continue;
            }
            if (letter == 'B' || letter == 'C') {
                (letter == 'B' ? result.jumpOrder : result.breakRow) = static_cast<std::int16_t>(parameter);
                stop = true;  // after the whole row has been read
                continue;
            }
            if (letter == '@' && high >= 0) continue;
            const bool repeat = letter == 'S' && high == 0xB;
            if (b != 0 && !repeat) continue;

            SlotLoop& loop = loops[static_cast<std::size_t>(t)];
            switch (loop.state) {
                case LoopState::restart:
                    loop.startRow = b;
                    loop.state = LoopState::armed;
                    continue;
                case LoopState::armed:
                    if (repeat) {
                        const int times = low >= 0 ? low : 0;
                        if (times == 0) {
                            loop.startRow = b;
                            continue;
                        }
                        loop.endRow = b;
                        loop.count = times;
                        loop.state = LoopState::atEnd;
                    }
                    break;
                case LoopState::atEnd:
                    break;
                case LoopState::done:
                    if (b == loop.endRow) {
                        loop.startRow = b;
                        loop.state = LoopState::armed;
                    }
                    continue;
                case LoopState::looping:
                case LoopState::lastPass:
                    continue;
            }
            if (loop.count == 0) continue;
            if (b == loop.startRow) {
                --loop.count;
                if (loop.count == 0 && loop.state == LoopState::atEnd) loop.state = LoopState::done;
            } else if (b == loop.endRow) {
                playlist.append(item(b));
                // Loops that start inside this one begin again with it.
                for (int u = t + 1; u < kChannels; ++u) {
                    SlotLoop& later = loops[static_cast<std::size_t>(u)];
                    if (later.state == LoopState::armed && later.startRow > loop.startRow)
                        later.state = LoopState::restart;
                }
                b = loop.startRow - 1;
                rowEnded = true;
            }
        }
        if (!rowEnded) playlist.append(item(b));
    }
    return result;
}

namespace {
// The song work playlist once made, for the blocks that go on with a build (without a song).
std::atomic<Playlist*> songWorkMade{nullptr};
}  // namespace

Playlist& songWorkPlaylist(const Module& song) {
    static Playlist work(kSongPlaylistItems, song.tempo, song.speed);
    songWorkMade.store(&work, std::memory_order_release);
    return work;
}

bool buildSongPlaylist(Module& engineSong, Playlist& songPlaylist, const PlaylistResume* slot, bool resetFirst,
                       bool callerHoldsModuleLock) {
    Playlist& target = slot && slot->playlist ? *slot->playlist : songPlaylist;
    Module& song = slot && slot->module ? *slot->module : engineSong;
    Playlist& work = songWorkPlaylist(song);
    MutexLock workLock(work, workWait(callerHoldsModuleLock));
    if (!workLock.taken()) return false;
    endPendingBuildOf(target);

    SongCursor cursor;
    PlayedRows& played = playedRows();
    played.clear();
    if (slot) {
        work.assign(target);
        if (resetFirst) work.reset(song.tempo, song.speed);
        // Keep what lies before the order entry the slot is in; simulate from that entry on, from
        // the row it was entered at.
        cursor = cutAtEntry(work, slot->position);
        for (int i = 0; i < work.count; ++i) played.add(work.items[static_cast<std::size_t>(i)]);
    } else {
        work.reset(song.tempo, song.speed);
    }
    long cells = 0;
    simulateEntries(song, work, played, cursor, std::numeric_limits<long>::max(), cells);
    return deliver(engineSong, target, work, callerHoldsModuleLock);
}

bool beginSongPlaylist(Module& engineSong, Playlist& songPlaylist, const PlaylistResume* slot) {
    Playlist& target = slot && slot->playlist ? *slot->playlist : songPlaylist;
    Module& song = slot && slot->module ? *slot->module : engineSong;
    Playlist& work = songWorkPlaylist(song);
    MutexLock workLock(work, kAudioThreadPlaylistWaitMs);
    if (!workLock.taken()) return false;
    PendingSongBuild& p = pending;
    if (const Playlist* unfinished = p.target.load(std::memory_order_relaxed);
        unfinished && p.inPlace && (!slot || unfinished != &target))
        return false;
    p.target.store(&target, std::memory_order_relaxed);
    p.song = &song;
    p.inPlace = slot != nullptr;
    p.played.clear();
    p.unchecked = -1;
    // A start's own block runs its first share after it (continueSongPlaylist, before the rows).
    if (!slot) {
        work.restart(song.tempo);
        p.cursor = SongCursor{};
        p.kept = p.marked = 0;
    } else {
        p.cursor = cutAtEntry(target, slot->position);
        p.kept = target.count;
        p.marked = 0;
        // The slot plays on in this entry: its rows are there at once, their passes checked once
        // the kept rows are marked.
        p.unchecked = target.count;
        long cells = 0;
        simulateEntries(song, target, p.played, p.cursor, 1, cells, false);
        // And a share of the later entries now: rows shorter than a block may reach the next
        // entry before the next block's share.
        stepPendingBuild(work, 0);
    }
    return true;
}

bool continueSongPlaylist(Playlist& target) {
    // Only the block that owns the target steps it: another engine's block leaves it alone.
    if (pending.target.load(std::memory_order_relaxed) != &target) return false;
    Playlist* made = songWorkMade.load(std::memory_order_acquire);
    if (!made) return false;
    Playlist& work = *made;
    MutexLock workLock(work, kAudioThreadPlaylistWaitMs);
    if (!workLock.taken()) return true;
    if (pending.target.load(std::memory_order_relaxed) != &target) return false;
    return !stepPendingBuild(work, 0);
}

bool songPlaylistPending(const Playlist& target) { return pending.target.load(std::memory_order_relaxed) == &target; }

void forgetSongPlaylistBuild(const Playlist& target) {
    const Playlist* expected = &target;
    pending.target.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
}

namespace {

bool buildOnePattern(Module& song, int pattern, Playlist& work, Playlist& target, bool callerHoldsModuleLock) {
    work.reset(song.tempo, song.speed);
    const PatternSimulation result = simulatePattern(song, pattern, work, -1);
    work.breakRow = result.breakRow >= 0 ? result.breakRow : 0;
    return deliver(song, target, work, callerHoldsModuleLock);
}

}  // namespace

bool buildPatternPlaylist(Module& song, int pattern, Playlist& target, bool callerHoldsModuleLock) {
    if (pattern < 0 || pattern >= kMaxPatterns) return false;
    Playlist& work = patternWork(song);
    MutexLock workLock(work, workWait(callerHoldsModuleLock));
    if (!workLock.taken()) return false;
    return buildOnePattern(song, pattern, work, target, callerHoldsModuleLock);
}

int buildAllPatternPlaylists(Module& song, Playlist* targets, bool callerHoldsModuleLock) {
    if (!targets) return 0;
    Playlist& work = allPatternsWork(song);
    MutexLock workLock(work, workWait(callerHoldsModuleLock));
    if (!workLock.taken()) return 0;
    int built = 0;
    for (int p = 0; p < kPatternPlaylists; ++p)
        if (buildOnePattern(song, p, work, targets[p], callerHoldsModuleLock)) ++built;
    return built;
}

int speedAt(const Playlist& playlist, int row, double songSpeed) {
    if (playlist.count <= 0) return truncated(songSpeed + 0.1);
    for (int i = 0; i < playlist.count; ++i)
        if (playlist.items[static_cast<std::size_t>(i)].row == row)
            return truncated(playlist.items[static_cast<std::size_t>(i)].speed + 0.1);
    return truncated(playlist.items[static_cast<std::size_t>(playlist.count - 1)].speed + 0.1);
}

int subRowsOfSpeed(double speed) {
    const double v = speed + 0.1;
    if (!(v >= 1)) return 1;
    if (v >= 64) return 64;
    return static_cast<int>(v);
}

int subRowsAt(const Playlist& playlist, int row, double songSpeed) {
    return std::clamp(speedAt(playlist, row, songSpeed), 1, 64);
}

}  // namespace TQ
