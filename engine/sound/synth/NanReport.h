// Non-finite samples found by the synthesizer are reported as "NaN(n)" lines on the standard
// output. The audio thread never prints: it posts a record into a fixed ring, and a thread that
// may block drains it. A full ring drops the newest records.
#pragma once

#include <cstdint>
#include <cstdio>

namespace TQ::V2 {

enum class NanSource : std::uint8_t {
    mixIn = 1,        // "NaN(1): " and the buffer flags
    globals = 2,      // "NaN(2): " and the buffer flags
    voiceRender = 3,  // "NaN(3): Voice::render()"
    voiceValues = 4,  // "NaN(4): Synth::storeVoiceValues()"
    ladder = 5,       // "NaN(5): MoogFilter::lpf()"
};

/// Posts one report; lock-free, allocates nothing. Safe from any thread.
void postNan(NanSource source, std::uint64_t flags = 0);
/// Writes every waiting report to `out` as its line; answers the number written. Call from a
/// thread that may block (never the audio thread).
int drainNanReports(std::FILE* out);
/// The text of one report (without the line end), e.g. "NaN(3): Voice::render()"; `text` needs
/// room for 80 bytes.
void formatNan(NanSource source, std::uint64_t flags, char* text);

}  // namespace TQ::V2
