// The song in memory: its settings, the order lists, 200 patterns, the instrument and sample bank,
// 64 channel settings records and the song's own formulas (effect macros 0-9, MIDI event handlers
// 10-12).
//
// A Module is also the engine lock: it is the Mutex labelled "Module", and every reader or writer
// of song data holds it (block processing waits 10 ms, user-interface operations 1000 ms). None of
// the operations below takes it: their callers do.
#pragma once

#include "engine/instruments/Instruments.h"
#include "engine/cells/Channel.h"
#include "engine/cells/FormulaList.h"
#include "engine/cells/ModelLimits.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/OrderEntry.h"
#include "platform/Mutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace TQ {

inline constexpr int kOrderEntries = 256;
inline constexpr int kPitchOrderEntries = 120;
inline constexpr int kSongInstruments = 99;
inline constexpr int kSongSamples = 2000;
/// Flag i - 1 for instrument i (1 to 262), flag 261 + s for sample s (1 to 2000).
inline constexpr int kUsedFlags = 2262;
using UsedFlags = std::array<std::uint8_t, kUsedFlags>;

/// The song's output bus.
struct OutputBus {
    static constexpr std::size_t kNameSize = 64;

    std::int32_t index = 0;
    char name[kNameSize] = {};
    std::int32_t type = 2;
    std::int32_t enabled = 1;  // set by the song's constructor; nothing else reads it

    /// Index 0, name "Output Bus 1", type 2.
    void reset();
};

class Module : public Mutex {
public:
    /// Builds everything empty; unless `noReset`, then resets to tempo 120, speed 6 and 4 rows per
    /// quarter.
    explicit Module(int noReset = 0);
    ~Module() override = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    /// A new song: empty title and order lists, the program's version, every pattern cleared to
    /// rowsPerQuarter x 16 rows (bounded to 1..256), no code, instruments and samples cleared,
    /// every channel at its defaults, the default output bus. Publishes the default lengths.
    void reset(double tempo = 120.0, double speed = 6.0, int rowsPerQuarter = 4);

    /// Every entry of both lists empty and numbered by its place; current and used orders 0.
    void clearOrderList();
    /// The current order is 0 and no entry of either list is set.
    bool isOrderListEmpty() const;
    /// usedOrders = 1 + the last main entry that is set (0 when none); returns it. The second
    /// list does not count.
    int countUsedOrders();
    /// countUsedOrders, then every pattern's empty tracks and empty cells are deleted. Run after
    /// every load.
    void trimEmptyTracks();
    /// The start-up test for an untouched song: empty title and order list, pattern 0 empty with
    /// default settings, every channel untouched, gain 1.0 and level 96.
    bool isDefault() const;

    /// In every pattern: track t is deleted, tracks t+1..63 move down one column, column 63 is
    /// left empty; annotations only on column t are removed, those right of it move left and
    /// those spanning it lose one column. Nothing happens for t outside 0..63.
    void deleteTrackColumn(int t);
    /// Makes column `start` empty in every pattern by deleting the highest column k that is
    /// empty in all patterns: tracks start..k-1 move up one column (for k < start, tracks
    /// k+1..start move down one). False, with nothing changed, when no column is free or `start`
    /// lies outside 0..63.
    bool insertTrackColumn(int start);
    /// deleteTrackColumn(t), and the channel settings move with their tracks: t+1..63 down one
    /// place, channel 63 reset; slave references follow; groups recomputed.
    void deleteChannel(int t);
    /// insertTrackColumn(t), and the channel settings move exactly as the tracks do, so that
    /// each track keeps its own; channel t gets the defaults of its place and the freed column's
    /// settings are dropped. Slave references follow; groups recomputed. False when no column is
    /// free (nothing changes).
    bool insertChannel(int t);

    /// Marks used instruments and samples in `flags` (flags already set stay set). Unless `all`:
    /// each channel's instrument, and in every pattern every non-empty cell's instrument (with
    /// the instruments of all its sub-rows when one of them is not empty). Then, for each marked
    /// song instrument (every song instrument with `all`), the samples its key map and layers
    /// name. Library instruments name the library's samples, not the song's, so they mark none.
    /// Returns `all`.
    bool markUsedInstruments(UsedFlags& flags, bool all) const;

    /// Walks the channels and makes each group leader's following polyphony - 1 channels members
    /// of its group (polyphony 1, leader set); a group never passes channel 63.
    void updateChannelGroups();
    static void updateChannelGroups(std::array<Channel, kChannels>& channels);
    /// Renumbers the patterns in the order in which the order list first plays them, the others
    /// after them in their old order, and applies it.
    void renumberPatternsByOrder();
    /// Moves pattern p to place table[p] with that number and renumbers the order list's
    /// columns. False, with nothing changed, when the table is not a permutation of 0..199.
    bool applyPatternRenumbering(const std::array<int, kMaxPatterns>& table);

    /// Bounded accessors: null outside the table.
    ModulePattern* pattern(int i);
    const ModulePattern* pattern(int i) const;
    Channel* channel(int i);
    const Channel* channel(int i) const;
    DUVorudOrderEntry* order(int i);
    const DUVorudOrderEntry* order(int i) const;

    char title[64] = {};
    double version = 0.0;
    std::int32_t edition = 0;
    bool speedMode = false;  // false: the document names speed `resolution`
    double tempo = 120.0;
    double speed = 6.0;
    std::int32_t reverbType = 0;
    std::int32_t reverbAmount = 0;
    std::int32_t level = 96;
    float gain = 1.0f;
    std::int32_t rowsPerQuarter = 4;
    OutputBus outputBus;
    std::int32_t midiIn = 1;
    std::array<DUVorudOrderEntry, kOrderEntries> orders;
    std::array<DUVorudOrderPitch, kPitchOrderEntries> pitchOrders;
    std::int32_t currentOrder = 0;
    std::int32_t usedOrders = 0;
    /// Never null; pattern i has number i.
    std::array<std::unique_ptr<ModulePattern>, kMaxPatterns> patterns;
    DUVorudInstruments instruments{kSongInstruments, kSongSamples};
    std::array<Channel, kChannels> channels;
    FormulaList code;
    std::int32_t resetFlag = 0;  // the constructor's argument

private:
    // Moves tracks and annotations for an insertion at `start`; returns the freed column, or -1.
    int insertTrackColumnAt(int start);
};

}  // namespace TQ
