// The output message ring: 128 text lines that code (the `send` built-in) and block processing
// write for the outside, and that the engine later hands to the embedding application or the
// output pipe. Writers run on the audio thread and on the editor thread at once, so the ring is
// a bounded lock-free queue over fixed storage: pushing and taking never allocate and never
// wait for another thread (a writer or reader that finds its slot still in use by the other side
// reports full or empty instead).
//
// A line holds at most kMaxLineLength bytes; longer text is cut there (at a character boundary
// of UTF-8 text), since the receivers take whole lines of bounded size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace TQ {

class MessageRing {
public:
    static constexpr std::uint32_t kSlots = 128;
    static constexpr std::size_t kMaxLineLength = 1023;

    /// A line taken out of the ring: its own copy, valid however the ring changes afterwards.
    struct Line {
        char text[kMaxLineLength + 1] = {};
        std::uint32_t length = 0;
        std::string_view view() const { return {text, length}; }
    };

    constexpr MessageRing() = default;
    MessageRing(const MessageRing&) = delete;
    MessageRing& operator=(const MessageRing&) = delete;

    /// The process's ring (code's `send` and block processing write to it).
    static MessageRing& instance();

    /// Appends a copy of the text (cut to kMaxLineLength) and answers the slot it went to
    /// (0-127, the write count modulo 128), or nothing when 128 lines are held: the text is then
    /// dropped. Safe from any number of threads at once.
    std::optional<std::uint32_t> push(std::string_view text);

    /// Takes out the oldest line into `out`; false when none is held. Safe from any number of
    /// threads, though the engine is its one reader.
    bool pop(Line& out);

    /// Copies the oldest line into `out` without taking it; false when none is held. For the
    /// ring's one reader (another reader could take the line in between).
    bool peek(Line& out) const;

    /// The number of lines held at this moment (others may push or take meanwhile).
    std::uint32_t size() const;

    /// Takes out every line held, oldest first, handing each to `receive(std::string_view)`.
    /// Answers how many it took.
    template <typename Receive>
    std::uint32_t drain(Receive&& receive) {
        std::uint32_t taken = 0;
        Line line;
        while (pop(line)) {
            receive(line.view());
            ++taken;
        }
        return taken;
    }

private:
    // Each slot carries the round it is in, as the write position of its round's first slot
    // (position & ~127): the round it waits for while free, that round + 1 once its line is
    // published, the next round once the reader has copied it out. Counting rounds from the
    // round base (not the slot's own position) lets every slot start at 0, so the ring needs no
    // run-time set-up. Positions count up and wrap at 2^32, which 128 divides.
    struct Slot {
        std::atomic<std::uint32_t> round{0};
        std::uint32_t length = 0;
        char text[kMaxLineLength + 1] = {};
    };

    Slot slots_[kSlots]{};
    alignas(64) std::atomic<std::uint32_t> writePosition_{0};
    alignas(64) std::atomic<std::uint32_t> readPosition_{0};
};

}  // namespace TQ
