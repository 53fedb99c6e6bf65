// The up to four layers that one triggered cell produces, travelling together in a channel's
// voice list.
#pragma once

#include <cstdint>

namespace TQ {

class Note;

class NoteGroup {
public:
    static constexpr int kLayers = 4;
    static constexpr std::uint8_t kIdle = 255;

    NoteGroup() = default;
    /// Returns its notes to the note pool.
    virtual ~NoteGroup();
    /// Plain copy of the state; the notes are not shared (pools copy through copyFrom).
    NoteGroup(const NoteGroup& other) noexcept : state(other.state), second(other.second), slot(other.slot) {}
    NoteGroup& operator=(const NoteGroup&) = delete;

    /// State, second byte and slot, then layer by layer: notes taken from the pool, copied or
    /// returned so that this group's layers match the source's.
    void copyFrom(const NoteGroup& other) noexcept;
    /// Idle, slot 0, no notes, no links.
    void clear() noexcept;
    /// Returns the notes of layers from `first` on to the pool.
    void dropLayers(int first) noexcept;
    int layerCount() const;
    /// The frames in its notes' frame lists; with `followOn` those of the groups after it too.
    int countFrames(bool followOn) const;

    void cutGroup();
    void noteOffGroup();
    void fadeGroup();

    Note* notes[kLayers] = {nullptr, nullptr, nullptr, nullptr};
    std::uint8_t state = kIdle;  // 255 idle, 0 started, 1..n note-delay ticks to wait
    std::uint8_t second = 0;
    std::int32_t slot = 0;
    NoteGroup* previous = nullptr;
    NoteGroup* next = nullptr;
};

}  // namespace TQ
