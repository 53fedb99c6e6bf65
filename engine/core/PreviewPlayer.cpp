#include "engine/core/PreviewPlayer.h"

#include "engine/core/Engine.h"

namespace TQ {

PreviewPlayer::PreviewPlayer(Engine& engine)
    : environment(engine.slots() ? engine.slots()->environment : SlotEnvironment{}),
      slot(&engine, 0, nullptr, &environment),
      scratch(std::make_unique<VoiceScratch>()) {
    // The player's notes read its own position list, never the live blocks' one.
    environment.scratch = scratch.get();
    environment.slotFlags = nullptr;
    // Offline renders never play on the MIDI devices.
    environment.midi = nullptr;
    clearOutput(kFrames);
    resetVoices(kPreviewChannel);
}

PreviewPlayer::~PreviewPlayer() = default;

void PreviewPlayer::follow(const SlotEnvironment& live) {
    environment.module = live.module;
    environment.sampleRate = live.sampleRate;
    environment.liveChannels = live.liveChannels;
}

void PreviewPlayer::resetVoices(int c) {
    if (c < 0 || c >= PlaybackSlot::kVoiceLists) return;
    ChannelVoices& list = slot.voices[static_cast<std::size_t>(c)];
    list.stopAll();
    list.init(0, c);
    channel = c;
}

void PreviewPlayer::clearOutput(int n) {
    for (Buffer& b : output) b.clear(n);
    ready = false;
}

}  // namespace TQ
