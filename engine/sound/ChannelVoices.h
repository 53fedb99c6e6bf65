// One channel's list of sounding note groups in a playback slot.
//
// SEAM: the voices themselves (note groups from the pools, triggering, the per-tick update,
// rendering) come with the sound engine. Until then a channel's list plays nothing: playCell
// records what it was asked to trigger in the process's trigger log, so that playback can be
// followed and tested, and update reports no sound. Nothing here allocates.
#pragma once

#include "engine/model/cells/Cell.h"

#include <atomic>
#include <cstdint>

namespace TQ {

class Module;

/// What one playCell was asked to sound.
struct TriggerRecord {
    int slot = 0;
    int channel = 0;
    int frame = 0;
    int listPosition = 0;
    int pattern = -1;  // the pattern number the cell came from; -1 when the caller gave none
    const DUVorudSubrow* cell = nullptr;
    // The cell's fields as they were when it was played (the cell may change afterwards).
    std::uint16_t pitch = 0;
    std::int16_t volume = -1;
    std::int16_t instrument = 0;
    std::int16_t panning = -1;
    std::uint16_t depth = 0xFFFF;
    DUVorudEffect effect;
    std::int16_t row = 0;
};

/// The process's fixed-size record of triggered cells. One writer (the audio thread) appends;
/// readers look after the writer is done. A full log keeps its first records and counts the
/// dropped ones.
class TriggerLog {
public:
    static constexpr int kCapacity = 8192;

    static TriggerLog& instance();

    void clear();
    void append(const TriggerRecord& record);
    int size() const { return size_.load(std::memory_order_acquire); }
    int dropped() const { return dropped_.load(std::memory_order_acquire); }
    /// Record i (0 .. size - 1).
    const TriggerRecord& operator[](int i) const { return records_[i]; }

private:
    TriggerRecord records_[kCapacity];
    std::atomic<int> size_{0};
    std::atomic<int> dropped_{0};
};

class ChannelVoices {
public:
    /// The slot and channel this list belongs to.
    void init(int slot, int channel) {
        slot_ = slot;
        channel_ = channel;
    }

    /// Would start the cell's note on this channel; records it in the trigger log. False: no
    /// note was started.
    bool playCell(const Module* module, int frame, int listPosition, const DUVorudSubrow& cell, int pattern);
    /// Would advance the channel's notes by one tick; answers whether any still sounds (none
    /// does without voices).
    bool update(const Module* module, int frame, int frames) const;
    /// Would key off, cut or drop every note of the list; there are none. Cutting or dropping
    /// forgets the head note.
    void keyOff() {}
    void cutAll() { headPattern_ = kNoPattern; }
    void reset() { headPattern_ = kNoPattern; }
    /// The note that would be playing at the head of the list: the pattern number (255 none) and
    /// row of the cell that started it. A cell with a pitch starts one; note cut and note off
    /// end it. The effect macros' frame code runs for it.
    static constexpr int kNoPattern = 255;
    int headPattern() const { return headPattern_; }
    int headRow() const { return headRow_; }
    /// The MIDI device of the first note of the head group: 0 when there is no note.
    int noteDevice() const { return 0; }
    /// Notes still counted on this list; none without voices.
    int voiceCount() const { return 0; }

    int slot() const { return slot_; }
    int channel() const { return channel_; }

private:
    int slot_ = 0;
    int channel_ = 0;
    int headPattern_ = kNoPattern;
    int headRow_ = -1;
};

}  // namespace TQ
