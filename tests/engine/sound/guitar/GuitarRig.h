// Plays notes on a guitar the way the voice lists do: each tick the note is handed to
// Guitar::updateNote, each block the guitar renders its output.
#pragma once

#include "engine/sound/ChannelX.h"
#include "engine/sound/Note.h"
#include "engine/sound/guitar/Guitar.h"

#include <memory>
#include <vector>

namespace TQ::test {

struct GuitarRig {
    static constexpr int kBlock = 256;

    explicit GuitarRig(double rate = 44100.0, int preset = 0) : guitar(std::make_unique<Guitar>()) {
        guitar->loadGuitarPreset(preset);
        guitar->setSampleRate(rate);
        for (int c = 0; c < 8; ++c) strips.push_back(std::make_unique<ChannelX>(c));
    }

    /// A new note on pattern channel `c` (its strip and settings), as the voice list starts it.
    void start(Note& note, int channel, int key, int velocity = 64, int volume = 64) {
        note.processor = strips[static_cast<std::size_t>(channel)].get();
        note.channel = &settings[channel];
        note.playedKey = static_cast<std::int16_t>(key);
        note.velocity = static_cast<std::uint8_t>(velocity);
        note.cellVolume = static_cast<std::int16_t>(volume);
        note.current.flags = VoiceFlag::kActive;
    }
    /// One tick at frame 0 for each note, then one block of output (mono).
    void block(const std::vector<Note*>& notes, float* out, int frames = kBlock) {
        for (Note* n : notes) guitar->updateNote(0, *n);
        std::fill_n(out, frames, 0.0f);
        float* outputs[1] = {out};
        guitar->renderOutput(outputs, 1, frames);
    }
    /// A note held for `frames` frames.
    std::vector<float> play(int key, int frames, int channel = 0) {
        Note note;
        start(note, channel, key);
        std::vector<float> out(static_cast<std::size_t>(frames + kBlock), 0.0f);
        for (int at = 0; at < frames; at += kBlock) block({&note}, out.data() + at);
        out.resize(static_cast<std::size_t>(frames));
        return out;
    }

    std::unique_ptr<Guitar> guitar;
    std::vector<std::unique_ptr<ChannelX>> strips;
    Channel settings[8];
};

}  // namespace TQ::test
