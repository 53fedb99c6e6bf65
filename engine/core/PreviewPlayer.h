// The engine's auxiliary player for offline renders: a playback slot of its own (its voice lists
// and timing), a render scratch, and a stereo output of one block. Renders run on the
// user-interface thread and take the song's lock per tick, so they interleave with live blocks
// without sharing any of their state.
#pragma once

#include "engine/core/PlaybackSlot.h"
#include "engine/sound/Buffer.h"

#include <memory>

namespace TQ {

class Engine;

class PreviewPlayer {
public:
    static constexpr int kFrames = static_cast<int>(Buffer::kFrames);
    static constexpr int kPreviewChannel = 64;

    /// Built for `engine` (whose song and rate its slot follows); the output cleared, the voice
    /// list of channel 64 reset.
    explicit PreviewPlayer(Engine& engine);
    ~PreviewPlayer();
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    /// Takes the song, rate and live channel records `live` now holds; keeps its own scratch.
    void follow(const SlotEnvironment& live);
    /// The voice list of `channel` silenced with its head group idle, and made the current one.
    void resetVoices(int channel);
    ChannelVoices& voices() { return slot.voices[static_cast<std::size_t>(channel)]; }
    /// Clears both output channels over `frames`.
    void clearOutput(int frames);

    SlotEnvironment environment;
    PlaybackSlot slot;
    std::unique_ptr<VoiceScratch> scratch;
    int channel = kPreviewChannel;
    Buffer output[2];
    int frames = kFrames;
    bool ready = false;
};

}  // namespace TQ
