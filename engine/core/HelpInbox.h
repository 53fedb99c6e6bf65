// What the engine's events ask of the editor's help panel (show or hide it, a video frame, the
// focus back to the editor) on their way from the audio thread, where events are handled, to the
// editor's update on the user-interface thread, which alone touches the panel. A fixed ring of 16
// small requests made with the engine: putting one never waits or allocates, and when the ring is
// full the request is dropped and counted.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace TQ {

struct HelpRequest {
    enum class Kind : std::uint8_t {
        show,        // value 1 shows the panel, 0 hides it
        videoFrame,  // value is the frame number the page's video shows
        focus,       // the keyboard focus goes back to the editor
    };
    Kind kind = Kind::show;
    std::int32_t value = 0;
};

class HelpInbox {
public:
    static constexpr std::size_t kRequests = 16;

    /// One thread puts (the audio thread); false when the ring was full and the request dropped.
    bool put(const HelpRequest& request);
    /// One thread takes (the user-interface thread); false when none waits.
    bool take(HelpRequest& request);
    /// Requests dropped because the ring was full, since the engine was made.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::array<HelpRequest, kRequests> requests_{};
    std::atomic<std::uint64_t> put_{0};
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace TQ
