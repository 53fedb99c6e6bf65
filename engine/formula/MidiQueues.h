// The process-wide MIDI exchange between the engine, the MIDI input and cell code: the last
// velocity of every key and the last value of every controller, the incoming events block
// processing takes, the messages code produces (sent to the outputs after each evaluation pass)
// and the system-exclusive messages.
#pragma once

#include "platform/Mutex.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace TQ {

/// The system-exclusive messages of one evaluation pass, kept in room made once: at most
/// kMessages messages of kBytes bytes together, since code adds them on the audio thread.
class SystemExclusiveList {
public:
    static constexpr std::size_t kMessages = 256;  // a record names its message in one byte
    static constexpr std::size_t kBytes = 64 * 1024;

    /// Room for a message of `size` bytes after the last one, or null when the pass has no room
    /// left for it. Nothing is kept until `commit`.
    std::uint8_t* reserve(std::size_t size) {
        return count_ < kMessages && kBytes - used() >= size ? bytes_.data() + used() : nullptr;
    }
    /// Keeps the `size` bytes written at `reserve` as the next message.
    void commit(std::size_t size) {
        ends_[count_ + 1] = ends_[count_] + static_cast<std::uint32_t>(size);
        ++count_;
    }
    std::span<const std::uint8_t> operator[](std::size_t i) const {
        return {bytes_.data() + ends_[i], ends_[i + 1] - ends_[i]};
    }
    std::span<const std::uint8_t> back() const { return (*this)[count_ - 1]; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() { count_ = 0; }

private:
    std::size_t used() const { return ends_[count_]; }

    std::array<std::uint8_t, kBytes> bytes_{};
    std::array<std::uint32_t, kMessages + 1> ends_{};
    std::size_t count_ = 0;
};

class MidiQueues {
public:
    /// How long an evaluation pass waits for the exchange before leaving its vectors for the
    /// next pass: the audio thread never waits without limit.
    static constexpr int kPassWaitMs = 10;

    /// An incoming MIDI event: up to four bytes and its frame offset in the block.
    struct Event {
        std::uint8_t data[4] = {0, 0, 0, 0};
        std::int32_t offset = 0;
    };

    /// A message produced by code: three bytes, a time, an 8-byte field and the output port.
    struct Record {
        std::uint8_t data[3] = {0, 0, 0};
        std::uint32_t time = 0;
        std::uint8_t field[8] = {};
        std::uint32_t port = 0;
    };

    MidiQueues();

    /// The process's exchange.
    static MidiQueues& instance();

    /// Appends an incoming event under the mutex (waiting as long as it takes). MIDI input
    /// thread and the plug-in's event entry.
    void pushInput(const Event& event);
    /// Keeps the key and controller tables: by the status's high nibble, 0x80 zeroes the key's
    /// velocity, 0x90 stores it (0 for a note-on with velocity 0), 0xB0 stores the controller
    /// value. Key and controller numbers are taken modulo 128.
    void trackNote(int status, int key, int value);
    /// At the start of an evaluation pass: empties the incoming and the code-output vectors and
    /// the system-exclusive list under the mutex, waiting at most kPassWaitMs; false (nothing
    /// emptied) when the wait ran out. Keeps the vectors' storage, so it never allocates.
    bool beginPass();

    Mutex mutex{"MIDI"};
    std::uint8_t velocities[128] = {};
    std::uint8_t controllers[128] = {};
    std::vector<Event> incoming;
    std::vector<Record> output;
    SystemExclusiveList systemExclusive;
};

}  // namespace TQ
