// The voices of all slots into the engine's output bus, channel by channel through the strips.
#include "engine/core/Engine.h"

#include "engine/model/Module.h"

#include <algorithm>

namespace TQ {

namespace {

// The channel record whose instrument a channel plays: its slave's when it names one.
const Channel& instrumentRecord(const Module& song, int c) {
    const Channel& own = song.channels[static_cast<std::size_t>(std::min(c, PlaybackSlot::kChannels - 1))];
    const int slave = own.slave - 1;
    if (slave >= 0 && slave < PlaybackSlot::kChannels) return song.channels[static_cast<std::size_t>(slave)];
    return own;
}

bool isGuitarChannel(const Module& song, int c) {
    if (c >= PlaybackSlot::kChannels) return false;
    const int n = instrumentRecord(song, c).instrument;
    if (n <= 0) return false;
    const Instrument& instrument = song.instruments.at(n - 1);
    return instrument.usesInternalSynth() && (instrument.MIDIChannel == 2 || instrument.MIDIChannel == 3);
}

void decayMeter(float& value) { value = value < 0.0001f ? 0.0f : value * 0.9f; }

}  // namespace

int Engine::renderSlots(int frames) {
    if (!slots || !voiceScratch || !module) return 0;
    frames = std::clamp(frames, 0, static_cast<int>(Buffer::kFrames));
    const int n = std::clamp<int>(outputBus.channelCount, 1, 2);
    SlotBuffers& set = *slots->buffers;
    // Only the channels that sounded in the last block need clearing: most of 65 are silent.
    for (int c = 0; c < SlotBuffers::kChannels; ++c) {
        set.voiceCount[c] = 0;
        if (!set.written[c]) continue;
        for (Buffer& b : set.channels[c]) b.clear(set.writtenFrames);
        set.written[c] = false;
    }
    set.writtenFrames = frames;
    int total = 0;
    for (auto& slot : slots->slots) {
        if (slot->state == SlotState::free) continue;
        VoiceContext context = slot->voiceContext(nullptr);
        context.synth = synth.get();
        const int last = std::min<int>(slot->range.lastChannel, SlotBuffers::kChannels - 1);
        for (int c = slot->range.firstChannel; c <= last; ++c) {
            const int count = slot->voices[static_cast<std::size_t>(c)].render(context, set.channels[c].data(), n,
                                                                               frames, *voiceScratch);
            set.voiceCount[c] += count;
            if (count != 0) set.written[c] = true;
            total += count;
        }
    }
    float* bus[2] = {outputBus.channels[0], outputBus.channels[1]};
    PlaybackSlot& first = (*slots)[0];
    // The strips of the channels that sound run together (their compressors side by side), in
    // channel order; the rest only let their meters fall.
    ChannelX* running[SlotBuffers::kChannels];
    Buffer* runningBuffers[SlotBuffers::kChannels];
    const Channel* runningSettings[SlotBuffers::kChannels];
    int runningCount = 0;
    // When every channel that sounded runs its strip, the strips add their blocks into the bus
    // (in channel order, as below).
    bool stripsMix = true;
    for (int c = 0; c < SlotBuffers::kChannels; ++c) {
        ChannelX* strip = first.voices[static_cast<std::size_t>(c)].processor();
        Channel* record = global ? &global->channels[c] : nullptr;
        if (!strip) {
            if (set.written[c]) stripsMix = false;
            continue;
        }
        if (set.voiceCount[c] != 0 && record && record->active != 0 && !isGuitarChannel(*module, c)) {
            record->active = static_cast<std::uint8_t>(record->active & ~2);
            const int chain = record->chain;
            running[runningCount] = strip;
            runningBuffers[runningCount] = set.channels[c].data();
            runningSettings[runningCount++] =
                chain > 0 && chain <= Global::kChannelRecords ? &global->channels[chain - 1] : record;
        } else {
            for (int k = 0; k < std::min(n, strip->meterCount); ++k) decayMeter(strip->meters[k]);
            if (set.written[c]) stripsMix = false;
        }
    }
    ChannelX::processMany(running, runningBuffers, runningSettings, runningCount, n, frames, sampleRate,
                          stripsMix ? bus : nullptr, n);
    for (int c = 0; c < SlotBuffers::kChannels; ++c) {
        ChannelX* strip = first.voices[static_cast<std::size_t>(c)].processor();
        if (strip) {
            ChannelMeter& meter = set.meters[c];
            meter.count = std::min(2, strip->meterCount);
            for (int k = 0; k < meter.count; ++k) {
                if (strip->meters[k] > meter.value[k])
                    meter.value[k] = strip->meters[k];
                else
                    decayMeter(meter.value[k]);
            }
        }
        // A channel without voices holds zeros.
        if (set.written[c] && !stripsMix) mixIntoBus(bus, n, set.channels[c].data(), n, frames, 0);
    }
    return total;
}

void Engine::releaseKey(PlaybackSlot& slot, int channel, int instrument, int key) {
    if (channel < 0 || channel >= PlaybackSlot::kVoiceLists) return;
    const bool anyInstrument = channel == PlaybackSlot::kChannels && key == 0;
    slot.voices[static_cast<std::size_t>(channel)].releaseKey(anyInstrument ? -1 : instrument, key);
}

}  // namespace TQ
