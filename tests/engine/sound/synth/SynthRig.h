// Plays notes on the product's synthesizer object the way the voice renderer does: a note of an
// instrument on "(Internal Synth)" asks the synthesizer for its frames block by block.
#pragma once

#include "engine/instruments/Instrument.h"
#include "engine/sound/Note.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace TQ::test {

struct SynthRig {
    explicit SynthRig(int rate = 44100, int program = 0) : synth(std::make_unique<DUVorudV2>()) {
        synth->setSampleRate(rate, kBlock);
        instrument.MIDIOut = 1;
        instrument.outputDevice = 1;
        instrument.MIDIChannel = 1;
        instrument.MIDIProgram = program;
    }
    static constexpr int kBlock = 256;

    void start(Note& note, int key, int volume = 64) {
        note.instrument = &instrument;
        note.playedKey = static_cast<std::int16_t>(key);
        note.cellVolume = static_cast<std::int16_t>(volume);
        note.current.flags = VoiceFlag::kActive;
    }
    /// One block of a note (voice mode: mono); the frames it gave.
    int block(Note& note, float* out, int frames = kBlock) {
        std::fill_n(out, frames, 0.0f);
        float* outputs[2] = {out, nullptr};
        return synth->render(note, outputs, frames);
    }
    /// A whole note: held for `held` frames, then released for `tail` frames.
    std::vector<float> play(int key, int held, int tail = 0, int volume = 64) {
        Note note;
        start(note, key, volume);
        std::vector<float> out(static_cast<std::size_t>(held + tail + kBlock), 0.0f);
        int at = 0;
        while (at < held + tail) {
            if (at >= held) note.current.flags |= VoiceFlag::kReleased;
            if (block(note, out.data() + at) <= 0) break;
            at += kBlock;
        }
        out.resize(static_cast<std::size_t>(held + tail));
        return out;
    }

    std::unique_ptr<DUVorudV2> synth;
    Instrument instrument;
};

/// Writes mono float samples as a 16-bit WAV (scaled so the peak is 0.9).
inline bool writeWav(const std::string& path, const std::vector<float>& samples, int rate) {
    float peak = 1e-9f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [f](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * 2));
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    for (float s : samples)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(s / peak * 0.9f * 32767.0f))));
    return std::fclose(f) == 0;
}

/// The bank's patch numbers (1-based) the text source defines, with whether they have a pitch.
struct SourcePatch {
    int number = 0;
    std::string name;
    bool pitched = true;
};
std::vector<SourcePatch> sourcePatches();

}  // namespace TQ::test
