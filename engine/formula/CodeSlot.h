// The playback slot as cell code sees it: the position, tempo, speed, channel records, loop-pass
// counters and range of the playback the code runs in. The engine's playback slot is one; the
// code language knows no more of playback than this.
#pragma once

#include "engine/cells/Channel.h"
#include "engine/cells/ModelLimits.h"

#include <array>
#include <cstdint>

namespace TQ {

class Pattern;

/// The eight bytes a playback request carries, copied whole into the slot: the channels and rows
/// it covers, the pattern number it plays (code requests; 0 for the transport), the loop mode and
/// two further bytes.
struct SlotRange {
    std::uint8_t firstChannel = 0;
    std::uint8_t firstRow = 0;
    std::uint8_t lastChannel = 0;
    std::uint8_t lastRow = 0;
    std::uint8_t pattern = 0;
    std::uint8_t loopMode = 0;
    std::uint8_t further[2] = {0, 0};

    bool operator==(const SlotRange&) const = default;
};
static_assert(sizeof(SlotRange) == 8);

/// Values of SlotRange::loopMode.
namespace LoopMode {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kOnce = 1;   // the slot ends after its last row
inline constexpr std::uint8_t kRange = 3;  // the slot loops over its row range
}  // namespace LoopMode

/// What code reads and writes of the slot it runs in. Audio thread (or the user-interface thread
/// holding the song's lock), like the slot itself.
class CodeSlot {
public:
    static constexpr int kChannels = TQ::kChannels;
    static constexpr int kVoiceLists = kChannelRecords;  // one per channel, and the preview's

    /// Works the slot's timing out again after code changed its tempo.
    virtual void recomputeTiming() = 0;
    /// Translates `text` and gives the phrase to both speech voices of the slot's channel
    /// 0..64; nothing for an empty text or a channel out of range.
    virtual void say(int channel, const char* text) = 0;

    Pattern* pattern = nullptr;
    int row = 0;
    SlotRange range;
    double tempo = 120.0;  // beats per minute; negative plays backwards
    double speed = 6.0;    // ticks per row
    /// The loop-pass counter of each channel's repeat loop, as code reads it.
    std::array<std::uint8_t, kVoiceLists> repeat{};
    /// The channel settings this slot's code writes to.
    std::array<Channel, kChannels> channels;

protected:
    CodeSlot() = default;
    CodeSlot(const CodeSlot&) = delete;
    CodeSlot& operator=(const CodeSlot&) = delete;
    ~CodeSlot() = default;
};

}  // namespace TQ
