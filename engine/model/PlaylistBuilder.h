// Building playlists: the song's rows in play order over the order list, and each pattern's rows
// in play order, found by simulating the flow commands (tempo, speed, jumps, breaks and repeat
// loops) without playing anything.
//
// A build works in a process-wide work playlist (one for the song, one for single patterns, one
// for all patterns) and copies the result into its target under the song lock. Lock order: the
// work playlist first, then the song. A builder on the user-interface thread waits for the work
// playlist and then up to 1000 ms for the song; a builder on the audio thread, which already
// holds the song, only tries the work playlist for a moment and keeps the old playlist when
// another thread is building, so the audio thread never waits on the user interface.
//
// The audio thread's song builds (a start of song playback, code that changed a flow command)
// must not take longer as the song grows: they are begun with beginSongPlaylist and finished a
// bounded share per block by continueSongPlaylist, while the old playlist plays on.
#pragma once

#include "engine/model/Playlist.h"

#include <cstdint>

namespace TQ {

class Module;

/// Where a channel's repeat loop stands.
enum class LoopState { restart = 0, armed = 1, looping = 2, atEnd = 3, lastPass = 4, done = 5 };

/// A channel's repeat loop (S with B, or ':'), as playback and the simulation of a pattern follow
/// it.
struct SlotLoop {
    LoopState state = LoopState::armed;
    int startRow = 0;
    int endRow = 0;
    int count = 0;
};

/// What the simulation of one pattern found.
struct PatternSimulation {
    std::int16_t jumpOrder = -1;  // the order entry a B command jumps to; -1 none
    std::int16_t breakRow = -1;   // the row a C command names; -1 none
    double speed = 6.0;           // the speed in force after the pattern
    int cells = 0;                // cells read: rows simulated times the pattern's tracks
};

/// Appends the rows pattern `pattern` plays from `startRow` on (row 0 when the pattern has no
/// such row), as order entry `order`, to the playlist (as far as it has room), with tempo changes
/// in its tempo map and each row's pattern delay (S with E) in its item. A pattern number outside
/// 0..199 adds no rows.
PatternSimulation simulatePattern(const Module& song, int pattern, Playlist& playlist, int order, int startRow = 0);

/// Where a song build resumes: what a playback slot plays (its own playlist and song, null for
/// the engine's) and its position in rows.
struct PlaylistResume {
    Playlist* playlist = nullptr;
    Module* module = nullptr;
    double position = 0.0;
};

/// Rebuilds the song playlist over the order list: a jump (B) goes on at the entry it names, a
/// break (C) at the row it names of the next entry (of the jump's entry with both), and the
/// playlist's songEnd marks the first item that plays a row of an entry a second time other than
/// by a repeat loop, which is where the trackers end a song. With a slot: its playlist is the
/// target when it has one, its song the song when it has one, and the build keeps the items
/// before the order entry the slot is in (unless `resetFirst`), resuming that entry at the row it
/// was entered at. Answers whether the target was replaced; false
/// leaves it unchanged (song lock or work playlist not had in time). It ends an unfinished
/// audio-thread build of its target, and one without slot of any target (the work playlist is
/// its own again).
bool buildSongPlaylist(Module& song, Playlist& songPlaylist, const PlaylistResume* slot, bool resetFirst,
                       bool callerHoldsModuleLock);
/// Cells (rows times the tracks of their pattern) an audio-thread song build simulates per block,
/// a few hundredths of a 512-frame block at 48 kHz at most; an order entry is simulated whole, so
/// a block does at least one.
inline constexpr int kSongBuildCellsPerBlock = 8192;
/// Items of the part a resumed build keeps whose rows it marks as played per block.
inline constexpr int kSongBuildMarksPerBlock = 65536;

/// Begins a song build on the audio thread, which holds the song's lock: the work playlist is
/// tried once; continueSongPlaylist does the rest, a share per block (block processing runs one
/// share before the block's rows). Target and song as for buildSongPlaylist.
///  - Without `slot` (song playback starts): the whole song is built anew in the work playlist
///    while the target plays on unchanged; the finished playlist is swapped into the target (in
///    constant time when both have the song's capacity).
///  - With `slot` (code changed a flow command): the target keeps its items before the order entry
///    the slot is in; that entry is simulated anew at once from the row it was entered at (the
///    slot plays on in it), with a share of the later entries, which go on in the target itself.
///    Its song end is found again once the kept items' rows are marked (a bounded number per
///    block).
/// One build is unfinished at a time in the process. A build with `slot` replaces an unfinished
/// one of the same target or one without slot; nothing replaces one with slot of another target,
/// and one without slot never replaces one with slot. False (nothing changed) when the work
/// playlist was busy or an unfinished build was not to be replaced.
bool beginSongPlaylist(Module& engineSong, Playlist& songPlaylist, const PlaylistResume* slot);
/// Goes on with the unfinished build of `target`, if any, within kSongBuildCellsPerBlock cells
/// (the work playlist tried once). True while it is still unfinished. Caller holds the song's
/// lock: block processing calls it every block.
bool continueSongPlaylist(Playlist& target);
/// Whether a song build of `target` is unfinished.
bool songPlaylistPending(const Playlist& target);
/// Drops an unfinished build of `target` (a playlist that goes calls it).
void forgetSongPlaylistBuild(const Playlist& target);

/// Rebuilds one pattern's playlist (order -1 on every item, breakRow from its C command).
/// False, nothing changed, for a pattern outside 0..199 or when a lock was not had in time.
bool buildPatternPlaylist(Module& song, int pattern, Playlist& target, bool callerHoldsModuleLock);
/// buildPatternPlaylist for patterns 0-199 into targets[0..199]; answers how many were replaced.
int buildAllPatternPlaylists(Module& song, Playlist* targets, bool callerHoldsModuleLock);

/// The speed at a row of a pattern's playlist: that of the first item playing the row, else of
/// the last item; the song's speed when the playlist is empty. Truncated after adding 0.1.
int speedAt(const Playlist& patternPlaylist, int row, double songSpeed);
/// The sub-rows (ticks) a row of a pattern shows and edits: speedAt bounded to 1..64, so a slow
/// speed still shows its row and a fast one never outgrows the editor's spare lines.
int subRowsAt(const Playlist& patternPlaylist, int row, double songSpeed);
/// The same bound for a speed alone (no playlist at hand); a speed that is no number counts as
/// the slowest.
int subRowsOfSpeed(double speed);

/// The process's work playlist of song builds, made on first use from the song's tempo and speed;
/// a song build holds its lock while it works.
Playlist& songWorkPlaylist(const Module& song);

/// How long a builder on the audio thread tries for a work playlist that another thread holds.
inline constexpr int kAudioThreadPlaylistWaitMs = 0;

}  // namespace TQ
