// Non-finite samples found by the synthesizer are reported as "NaN(n)" lines on the standard
// output. The audio thread never prints: it posts a record into a fixed ring, and a thread that
// may block drains it. A full ring drops the newest records; speech traces are dropped once the
// ring is half full, which keeps room for the reports.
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
    // The speech voices' traces share the ring: the audio thread never prints.
    speechNoteOn = 6,   // "Voice::noteOn() [before -> after]"
    speechNoteOff = 7,  // "Voice::noteOff() [before -> after]"
    speechPhrase = 8,   // "Voice::setPhrase("text") [before -> after]"
};

/// Posts one report; lock-free, allocates nothing. Safe from any thread.
void postNan(NanSource source, std::uint64_t flags = 0);
/// Posts a speech voice's trace: its state before and after the call and, for a phrase, the
/// phrase's first kTraceText - 1 characters. Lock-free, allocates nothing.
inline constexpr int kTraceText = 96;
void postSpeechTrace(NanSource source, int before, int after, const char* phrase);
/// Writes every waiting report to `out` as its line; answers the number written. Call from a
/// thread that may block (never the audio thread).
int drainNanReports(std::FILE* out);
/// The text of one report (without the line end), e.g. "NaN(3): Voice::render()"; `text` needs
/// room for kReportText bytes. `phrase` is a speech trace's text (may be null).
inline constexpr int kReportText = 160;
void formatNan(NanSource source, std::uint64_t flags, char* text, const char* phrase = nullptr);

}  // namespace TQ::V2
