// The live detection messages ("Ov", one video frame each) on their way from the audio thread,
// where the engine handles its events, to the editor, which parses and reduces them on the
// user-interface thread. A ring of 16 messages of at most 4,096 bytes, made with the engine: the
// audio thread copies a message in without waiting or allocating, and when the ring is full the
// message is dropped and counted.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace TQ {

class DetectionInbox {
public:
    static constexpr std::size_t kMessages = 16;
    static constexpr std::size_t kMessageBytes = 4096;

    /// Copies a message in (its first kMessageBytes). One thread puts (the audio thread); false
    /// when the ring is full and the message was dropped.
    bool put(const std::uint8_t* bytes, std::size_t length);
    /// Takes the oldest message into `message` (kMessageBytes of room) and its length. One
    /// thread takes (the user-interface thread); false when none is waiting.
    bool take(std::uint8_t* message, std::size_t& length);
    /// Messages dropped because the ring was full, since the engine was made.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Message {
        std::size_t length = 0;
        std::uint8_t bytes[kMessageBytes];
    };
    std::array<Message, kMessages> messages_;
    // Counts of messages put and taken: written by one side each.
    std::atomic<std::uint64_t> put_{0};
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace TQ
