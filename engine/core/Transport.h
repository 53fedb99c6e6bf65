// The engine's transport: what it is doing (the mode), the host's time as the block took it, the
// host's loop and the rows its positions are offset by, the flags of the last slot frame, the
// order, pattern and row being played and the order shown, whether the tempo follows the host,
// and the playing state published for other threads.
//
// Threads: the mode is set on the user-interface thread (stop and panic set it before they take
// the song's lock) and read by blocks, so it is atomic; the playing state is published by blocks
// and read by any thread, so it is atomic too. Everything else is block processing's (audio
// thread, song's lock held) and the transport operations', which hold the song's lock.
#pragma once

#include "platform/vst/VstAbi.h"

#include <atomic>
#include <cstdint>

namespace TQ {

class HostTimeMap;
class PlaybackSlot;
struct HostTimePosition;

/// The engine's copy of the host's time information: the interface's record (only the fields
/// whose valid flag is set are filled; the others stay 0) and the program's own fields that the
/// host time map lookup fills.
struct HostTimeInfo {
    Vst::VstTimeInfo vst{};
    std::int32_t bar = 1;     // the bar the host position falls in, from 1
    std::int32_t beat = 0;    // the beat in that bar, from 0
    double barSeconds = 0.0;  // host seconds at that bar's start
};

/// What the transport is doing.
enum class TransportMode : std::int32_t {
    stopped = 0,  // voices ring out, then idle
    idle = 1,     // no slot advances, tails still sound
    rowAudition = 3,
    song = 4,
    pattern = 5,
};

/// The transport's mode as the engine keeps it: the user-interface thread sets it (stop and panic
/// before they take the song's lock, as they must not wait to be heard) while block processing
/// reads it, so it is held atomically. Reads and writes like a TransportMode.
class TransportState {
public:
    TransportState(TransportMode mode = TransportMode::idle) : mode_(mode) {}
    TransportState(const TransportState& other) : mode_(other.get()) {}
    TransportState& operator=(const TransportState& other) { return *this = other.get(); }
    TransportState& operator=(TransportMode mode) {
        mode_.store(mode, std::memory_order_release);
        return *this;
    }
    operator TransportMode() const { return get(); }
    TransportMode get() const { return mode_.load(std::memory_order_acquire); }

private:
    std::atomic<TransportMode> mode_;
};

class Transport {
public:
    /// Flags of a slot frame step: a new row began, a new tick began.
    static constexpr std::int32_t kNewRow = 2;
    static constexpr std::int32_t kNewTick = 8;

    // ---- The mode and the playing state (any thread).
    TransportMode mode() const { return mode_; }
    void setMode(TransportMode mode) { mode_ = mode; }
    /// Pattern playback, or song playback while slot 0 had not run past the song playlist as of
    /// the last publication.
    bool isPlaying() const;
    /// Publishes whether slot 0's row lies within the song playlist (song's lock held).
    void publishPlaying(bool rowInPlaylist) { songRowInPlaylist_.store(rowInPlaylist, std::memory_order_release); }

    // ---- The host's time (audio thread).
    const HostTimeInfo& time() const { return time_; }
    /// Copies the host's time information into the record, each field only when its valid flag is
    /// set (the others become 0). Null clears the record.
    void takeHostTime(const Vst::VstTimeInfo* host);
    /// True when the record describes a bar the host time map may store: bars, tempo and time
    /// signature valid, a positive tempo and numerator and a positive denominator.
    static bool hostTimeUsable(const Vst::VstTimeInfo& time);
    /// The host's position in rows from the valid fields of `t`; `known` false when it gave none.
    double hostRows(const Vst::VstTimeInfo& t, double rowsPerBeat, bool& known) const;
    /// On a new tick at `frame` of the block: moves the record's sample position there and looks
    /// `map` up at the host position of that frame.
    void findHostTime(int frame, const HostTimeMap& map);
    /// The bar, beat and bar start the host time map found for the host's position.
    void placeBar(const HostTimePosition& found);
    /// A new block: the record's sample position stands at its first frame.
    void rewindFrameOffset() { lastFrameOffset_ = 0; }
    /// Rows subtracted from every host position (set by the plug-in for hosts that count from a
    /// later bar).
    double hostPositionOffset() const { return hostPositionOffset_; }
    void setHostPositionOffset(double rows) { hostPositionOffset_ = rows; }
    /// A block that could not take the song was told of a transport change: the next one acts.
    void missChange() { transportChangeMissed_ = true; }
    /// Whether the host's transport changed, by `flags` or in a skipped block (then forgotten).
    bool takeChange(std::int32_t flags);

    // ---- The host's loop (audio thread).
    /// Slot 0 jumps back by the loop's length once it passed the loop's end; `hosted` false (no
    /// host) does nothing.
    void followLoop(bool hosted, PlaybackSlot& first, double rowsPerQuarter);
    /// The host's loop in rows.
    void setLoop(double start, double end) {
        cycleStart_ = start;
        cycleEnd_ = end;
    }
    /// A waiting loop jump is dropped (the host moved or started).
    void disarmLoop() { loopSyncPending_ = 0; }

    // ---- The last slot frame's flags (audio thread).
    std::int32_t slotFlags() const { return slotFlags_; }
    /// Where the slots' notes read the flags.
    const std::int32_t* slotFlagsSource() const { return &slotFlags_; }
    void setSlotFlags(std::int32_t flags) { slotFlags_ = flags; }
    void raiseSlotFlags(std::int32_t flags) { slotFlags_ |= flags; }
    void dropSlotFlags(std::int32_t flags) { slotFlags_ &= ~flags; }

    // ---- What is played and shown (audio thread; the order shown also at a song reset).
    std::int32_t currentOrder() const { return currentOrder_; }
    std::int32_t currentPattern() const { return currentPattern_; }
    std::int32_t currentRow() const { return currentRow_; }
    /// No order, pattern or row is played.
    void clearCurrent() { currentOrder_ = currentPattern_ = currentRow_ = -1; }
    void setCurrentOrder(std::int32_t order) { currentOrder_ = order; }
    void setCurrentPattern(std::int32_t pattern) { currentPattern_ = pattern; }
    void setCurrentRow(std::int32_t row) { currentRow_ = row; }
    std::int32_t shownOrder() const { return shownOrder_; }
    void setShownOrder(std::int32_t order) { shownOrder_ = order; }

    // ---- The tempo's leader.
    /// 1 while the host leads the tempo.
    std::uint8_t followHostTempo() const { return followHostTempo_; }
    void setFollowHostTempo(bool follow) { followHostTempo_ = follow ? 1 : 0; }

private:
    TransportState mode_{TransportMode::idle};
    /// Slot 0's row within the song playlist, as of the last publication.
    std::atomic<bool> songRowInPlaylist_{false};
    HostTimeInfo time_;
    double hostPositionOffset_ = 0.0;
    int lastFrameOffset_ = 0;  // the frame the time record's sample position stands at
    // The host told of a transport change in a block that could not take the song: the next block acts on it.
    bool transportChangeMissed_ = false;
    /// A host loop jump waiting; the host's loop in rows.
    std::uint8_t loopSyncPending_ = 0;
    double cycleStart_ = 0.0;
    double cycleEnd_ = 0.0;
    std::int32_t slotFlags_ = 0;
    std::int32_t currentOrder_ = -1;
    std::int32_t currentPattern_ = -1;
    std::int32_t currentRow_ = -1;
    std::int32_t shownOrder_ = 0;
    std::uint8_t followHostTempo_ = 1;
};

}  // namespace TQ
