// Where the notes of instruments with MIDI out send their messages: the engine's device table,
// which queues each for its device at a frame offset of the block and counts the note-ons each
// device still holds. The sound engine sees only this face of it.
#pragma once

#include <cstdint>

namespace TQ {

class MidiOutput {
public:
    /// What a device channel last received, one row per kind (kept across notes, so a new note
    /// repeats neither its bank nor its program).
    enum Sent { kBankMsb = 0, kBankLsb = 1, kProgram = 2, kVolume = 3, kPanning = 4, kBend = 5, kSentRows = 6 };

    virtual ~MidiOutput() = default;
    /// Queues a short message (status in the low byte) for `device` at frame `offset` of the
    /// block, after the messages due at the same frame (`front`: before them); a note-on or
    /// note-off is counted on the device. False when dropped.
    virtual bool sendMessage(int device, std::uint32_t message, int offset, bool front) = 0;
    /// The value `channel` of `device` last received of `kind`; -1 when none (or no such device).
    virtual int lastSent(int device, Sent kind, int channel) const = 0;
    virtual void setLastSent(int device, Sent kind, int channel, int value) = 0;
    /// Whether `key` still has note-ons without their note-off on `channel` of `device`.
    virtual bool holds(int device, int channel, int key) const = 0;
};

}  // namespace TQ
