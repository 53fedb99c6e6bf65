// The pattern view's picture of what each channel played: per channel a ring of levels and
// pitches at every pixel of every row, which the engine fills from the audio thread during
// playback and the editor reads without a lock (a torn value only affects the picture). The
// editor builds it and hands it to the engine; the engine never owns it.
#pragma once

#include "engine/support/ZeroedArray.h"

#include <array>
#include <cstdint>

namespace TQ {

struct Oscilloscope {
    static constexpr int kChannels = 64;
    static constexpr int kRingSamples = 131072;  // levels, then pitches at the same positions
    static constexpr int kPitchOffset = kRingSamples / 2;

    /// One channel's history. The samples are fresh zero pages: only what playback reaches is
    /// ever backed by memory.
    struct Ring {
        Oscilloscope* owner = nullptr;
        ZeroedArray<float> samples;  // kRingSamples
        std::uint8_t dirty = 1;
        std::uint8_t busy = 0;  // set while something rewrites the ring; resampling skips it
        std::int32_t counter = 0;
        float level = -1.0f;
        std::int32_t readIndex = -1;  // -1: nothing written yet
        /// Levels at this position and above (and their pitches) were never written: a clear
        /// stops here, so that a ring playback never reached stays unbacked zero pages. Only grows.
        std::int32_t written = 0;
    };

    /// Every ring zeroed and marked as never written; the tables filled; row size 6.
    Oscilloscope();
    Oscilloscope(const Oscilloscope&) = delete;
    Oscilloscope& operator=(const Oscilloscope&) = delete;

    /// Every ring back to its built state (samples zeroed, read index -1, counter 0, level -1,
    /// dirty) and the peak 0.
    void reset();
    /// Channel 0-63's ring back to its built state; 64 every ring. Other values do nothing.
    void clearChannel(int channel);

    /// What one playing block leaves for the view, gathered by the audio thread: slot 0's play
    /// position in rows (with the fraction) where the block began and where it ended, and per
    /// channel its level (the block's peak, full scale 1) and the pitch it sounded (fractional
    /// in a slide; -1 none).
    struct BlockTrace {
        double from = 0.0, to = 0.0;
        float levels[kChannels] = {};
        float pitches[kChannels] = {};
    };
    /// Most sample positions one block writes per channel: a block spans a few pixels of a row.
    static constexpr int kMaxBlockSamples = 256;
    /// Audio thread: writes each channel's level (0..255) and pitch at every sample position the
    /// block spans (at most kMaxBlockSamples; a jump backwards writes the position reached only),
    /// the play position and the peak. Relaxed atomic stores only: no allocation, no lock, work
    /// bounded by the ring and not by the song.
    void writeBlock(const BlockTrace& trace);
    /// Any thread writing levels into channel 0-63's ring below `end` says so first.
    void markWritten(int channel, int end);

    /// Entry i = i x 9999 / 10000 (integer division).
    std::array<std::int32_t, 256> lookup{};
    /// The brightness of value i: a raised cosine with a little of its second harmonic.
    std::array<std::uint8_t, 256> shading{};
    std::int32_t rowSize = 6;
    float peak = 0.0f;
    std::int32_t mode = 0;
    /// The play position the engine last wrote; -1 before any.
    std::int16_t playRow = -1;
    std::int16_t playSample = -1;
    std::array<Ring, kChannels> rings;
};

}  // namespace TQ
