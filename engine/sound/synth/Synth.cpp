/*
 * Turns patch bytes into float parameters, modulates them, and runs voices, channels and global
 * effects over nine shared buffers. init() must come before rendering, as it ties the units to the
 * shared info and buffers. SynthChannel::process() shapes what is in the channel buffer and, in
 * voice mode, adds it to the mix, send and aux buffers; renderGlobals() turns mix and sends into
 * output and clears them for the next block. Since channels work in the same buffers, they must
 * run one after another.
 */
#include "engine/sound/synth/Synth.h"

#include "engine/sound/synth/NanReport.h"
#include "engine/sound/synth/PatchBankFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace TQ::V2 {

// A record holds the voice parameters, then the channel's, the polyphony as the last parameter,
// the modulation count and three bytes for each modulation.
void convertPatch(Patch& patch, const std::uint8_t* record) {
    for (int i = 0; i < kVoiceParameters; ++i)
        patch.voice[i] = holdParameter(kPatchTable[static_cast<std::size_t>(i)], record[i]);
    for (int i = 0; i < kChannelParameters; ++i)
        patch.channel[i] =
            holdParameter(kPatchTable[static_cast<std::size_t>(kVoiceParameters + i)], record[kVoiceParameters + i]);
    patch.polyphony = holdParameter(kPatchTable[kPatchParameters - 1], record[kPatchParameters - 1]);
    for (auto& m : patch.modulations) m = Modulation{0, 0, 0};
    // A record may count more modulations than a Patch has room for; those past kModulations are
    // dropped.
    const int count = std::min<int>(record[kPatchParameters], kModulations);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* e = record + kPatchParameters + 1 + 3 * i;
        patch.modulations[i] = Modulation{e[0], e[1], e[2]};
    }
    patch.modulationCount = count;
}

// Sets the length as well as clearing. Samples past the new length keep their old values, so a
// buffer must be cleared again before it is used at a greater length.
void AudioBuffer::clear(int n) {
    frames = std::clamp(n, 0, kMaxFrames);
    std::memset(data, 0, static_cast<std::size_t>(frames) * (stereo ? 2 : 1) * sizeof(float));
}

//==================================================================================================
// Channel

void SynthChannel::prepare(Synth& synth, float* chorusLeft, float* chorusRight) {
    // process() reaches the shared buffers through this pointer, so prepare() must come first. The
    // compressor is given the synth's level buffer, the same one for each channel.
    synth_ = &synth;
    dc1.info = dc2.info = boost.info = &synth.info;
    dist.prepare(&synth.info);
    chorus.prepare(&synth.info, chorusLeft, chorusRight, 2048);
    compressor.prepare(synth.buffer(BufferId::level).data, synth.info.msRate);
    reset();
}

void SynthChannel::reset() {
    dc1.reset();
    dc2.reset();
    boost.reset();
    dist.reset();
    chorus.reset();
    compressor.reset();
}

void SynthChannel::set(const float* p) {
    auxAReceive = p[1] / 128.0f;
    auxBReceive = p[2] / 128.0f;
    auxASend = p[3] / 128.0f * 0.6f;
    auxBSend = p[4] / 128.0f * 0.6f;
    // Computed before the reverb and delay sends, which are scaled by it: with p[0] = 128 and p[5]
    // = 64, volume is 0.6 and reverbSend is 0.5 * 0.6 * 0.6 = 0.18. A volume of 0 thus silences
    // these two sends, but not the aux sends.
    volume = p[0] / 128.0f * 0.6f;
    reverbSend = p[5] / 128.0f * volume * 0.6f;
    delaySend = p[6] / 128.0f * volume * 0.6f;
    routing = std::clamp(toInt(p[7]), 0, 1);
    dist.set(p[9], p[10], p[11], p[12]);
    chorus.set(p[13], p[14], p[15], p[16], p[17], p[18], p[19]);
    compressor.set(p[20], p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28]);
    boost.set(p[8]);
}

// Works in place on the channel buffer, which the caller must have filled. Without voiceMode
// nothing is received or sent, and the result just stays in that buffer for the caller to take.
float SynthChannel::process(int frames, bool voiceMode) {
    Synth& s = *synth_;
    AudioBuffer& channel = s.buffer(BufferId::channel);
    channel.frames = frames;
    float* x = channel.data;
    const int n = frames;
    if (speech.hasPhrase()) {
        // The channel may be processed more than once in a block; comparing with the block number
        // moves the speech on once for all of them.
        if (speechAdvanced != s.block) {
            speechAdvanced = s.block;
            speech.advance(1);
        }
        speech.renderSynth(x, n);
    }
    if (voiceMode) {
        // Aux buffers are read here and written further down, so a channel hears what was put
        // there earlier in the block, not its own send from this pass.
        const float* a = s.buffer(BufferId::auxA).data;
        const float* b = s.buffer(BufferId::auxB).data;
        if (auxAReceive != 0.0f)
            for (int i = 0; i < 2 * n; ++i) x[i] += auxAReceive * a[i];
        if (auxBReceive != 0.0f)
            for (int i = 0; i < 2 * n; ++i) x[i] += auxBReceive * b[i];
    }
    dc1.renderStereo(x, n);
    compressor.renderInterleaved(x, n);
    boost.renderStereo(x, n);
    // The two routings swap dist and chorus. dc2 stays right behind dist in both, so it works on
    // the distorted signal before anything else does.
    if (routing == 0) {
        dist.renderStereo(x, n);
        dc2.renderStereo(x, n);
        chorus.renderChorus(x, n);
    } else {
        chorus.renderChorus(x, n);
        dist.renderStereo(x, n);
        dc2.renderStereo(x, n);
    }
    if (voiceMode) {
        float* reverb = s.buffer(BufferId::reverbSend).data;
        float* delay = s.buffer(BufferId::delaySend).data;
        float* a = s.buffer(BufferId::auxA).data;
        float* b = s.buffer(BufferId::auxB).data;
        float* mix = s.buffer(BufferId::mix).data;
        if (reverbSend != 0.0f)
            for (int i = 0; i < n; ++i) reverb[i] += (x[2 * i] + x[2 * i + 1]) * reverbSend;
        if (delaySend != 0.0f)
            for (int i = 0; i < n; ++i) delay[i] += (x[2 * i] + x[2 * i + 1]) * delaySend;
        if (auxASend != 0.0f)
            for (int i = 0; i < 2 * n; ++i) a[i] += x[i] * auxASend;
        if (auxBSend != 0.0f)
            for (int i = 0; i < 2 * n; ++i) b[i] += x[i] * auxBSend;
        if (volume != 0.0f)
            for (int i = 0; i < 2 * n; ++i) mix[i] += x[i] * volume;
    }
    float level = 0.0f;
    // The peak of both sides is taken before volume, so a muted channel still reports its level. A
    // NaN sample fails the comparison inside std::max and leaves the level as it was.
    for (int i = 0; i < 2 * n; ++i) level = std::max(level, std::fabs(x[i]));
    return level;
}

//==================================================================================================
// Core

Synth::Synth() {
    // The position in this array is the buffer's BufferId and also its bit in the flags of
    // checkBuffers(), so the order must match the enum.
    buffers[0] = AudioBuffer{mono_[0], 0, false};    // voice
    buffers[1] = AudioBuffer{mono_[1], 0, false};    // second voice buffer
    buffers[2] = AudioBuffer{stereo_[0], 0, true};   // level
    buffers[3] = AudioBuffer{stereo_[1], 0, true};   // channel
    buffers[4] = AudioBuffer{mono_[2], 0, false};    // reverb send
    buffers[5] = AudioBuffer{stereo_[2], 0, false};  // delay send (mono; the room is spare)
    buffers[6] = AudioBuffer{stereo_[3], 0, true};   // mix
    buffers[7] = AudioBuffer{stereo_[4], 0, true};   // aux A
    buffers[8] = AudioBuffer{stereo_[5], 0, true};   // aux B
    aheadOf_.fill(-1);
    std::copy_n(kDefaultGlobals.begin(), kGlobalParameters, globals);
    std::uint8_t record[kRecordSize];
    // Default patches are in place from the start, so an init() without a map still has patches to
    // play.
    writeDefaultRecord(record);
    for (auto& p : patches) convertPatch(p, record);
}

void Synth::init(const std::uint8_t* map, int rate) {
    sampleRate = std::max(rate, 1);
    // Comes before the prepare() calls below, some of which read msRate or rate from info at once.
    info.prepare(sampleRate);
    Speech::setSpeechRate(sampleRate);
    if (map) {
        // The pointer is kept, so the map must outlive its use here. Each patch is found through
        // its offset, stored in the machine's own byte order as PatchBank writes it.
        patchMap = map;
        for (int i = 0; i < kPrograms; ++i) {
            std::uint32_t offset = 0;
            std::memcpy(&offset, map + 4 * i, 4);
            convertPatch(patches[static_cast<std::size_t>(i)], map + offset);
        }
    }
    const VoiceBuffers vb{buffer(BufferId::voice).data, buffer(BufferId::voice2).data, buffer(BufferId::auxA).data,
                          buffer(BufferId::auxB).data};
    // Renders ahead are forgotten: every voice starts afresh.
    for (auto& a : ahead_) a.voice = -1;
    aheadOf_.fill(-1);
    renderedIn_.fill(0);
    missedIn_.fill(0);
    boundVoices_.fill(0);
    for (int v = 0; v < kPoly; ++v) {
        slots[static_cast<std::size_t>(v)] = VoiceSlot{};
        voices[static_cast<std::size_t>(v)].prepare(&info, vb, static_cast<std::uint32_t>(std::rand()),
                                                    static_cast<std::uint32_t>(std::rand()));
    }
    for (int c = 0; c < kChannels; ++c) {
        channelStates[static_cast<std::size_t>(c)] = ChannelState{};
        // Index 6 is modulation source 7, which therefore starts at 127 and not at 0.
        channelStates[static_cast<std::size_t>(c)].controllers[6] = 127;
        // Each channel owns two stretches of kChorusFrames in one block, left and then right:
        // channel 1 starts at 2 * kChorusFrames.
        float* chorus = chorusMemory_.get() + static_cast<std::size_t>(c) * 2 * kChorusFrames;
        channels[static_cast<std::size_t>(c)].prepare(*this, chorus, chorus + kChorusFrames);
        channels[static_cast<std::size_t>(c)].speech.init();
    }
    reverb.reset();
    delay.prepare(&info, delayMemory_.get(), delayMemory_.get() + kDelayFrames, kDelayFrames);
    dc.info = &info;
    dc.reset();
    compressor.prepare(buffer(BufferId::level).data, info.rate / 1000000.0f);
    compressor.reset();
    lowCutState[0] = lowCutState[1] = highCutState[0] = highCutState[1] = 0.0f;
    clearSendBuffers(kMaxFrames);
    // Must be set before the call below, which returns at once while it is false.
    initialised = true;
    updateGlobals();
}

void Synth::prepareEffectMemory() {
    if (effectMemoryPrepared_) return;
    effectMemoryPrepared_ = true;
    for (auto& channel : channels) channel.chorus.touch();
    delay.touch();
}

void Synth::resizeBuffers(int frames) {
    // The voice buffer's length stands for all of them. An unchanged length keeps their contents;
    // a new one clears them all.
    if (frames <= 0 || frames == buffer(BufferId::voice).frames) return;
    clearBuffers(frames);
}

void Synth::clearBuffers(int frames) {
    for (auto& b : buffers) b.clear(frames);
}

void Synth::clearSendBuffers(int frames) {
    // The buffers that gather sound over a block. Voice, level and channel buffers are left as
    // they are.
    for (BufferId id : {BufferId::reverbSend, BufferId::delaySend, BufferId::mix, BufferId::auxA, BufferId::auxB})
        buffer(id).clear(frames);
}

std::uint32_t Synth::checkBuffers() const {
    std::uint32_t flags = 0;
    for (int b = 0; b < static_cast<int>(BufferId::count); ++b) {
        // Bit b stands for buffer b, so bad samples in buffers 0 and 6 give 1 + 64 = 65. Samples
        // past a buffer's frames are not looked at.
        const AudioBuffer& a = buffers[b];
        // Every note's mixIn checks all nine: a test without branches per sample.
        if (!allFinite(a.data, a.frames * (a.stereo ? 2 : 1))) flags |= 1u << b;
    }
    return flags;
}

// Answers true if anything was bad. By then the buffers are silent at their present lengths, so a
// caller may go on using them.
bool Synth::guardBuffers(bool global) {
    const std::uint32_t flags = checkBuffers();
    if (flags == 0) return false;
    postNan(global ? NanSource::globals : NanSource::mixIn, flags);
    for (auto& b : buffers) b.clear(b.frames);
    // The units that made them may hold non-finite states too: they start afresh.
    reverb.reset();
    delay.reset();
    dc.reset();
    compressor.reset();
    lowCutState[0] = lowCutState[1] = highCutState[0] = highCutState[1] = 0.0f;
    for (auto& c : channels) c.reset();
    return true;
}

float Synth::modulationSource(int voice, int channel, int source) const {
    // The voice is clamped, so -1 reads voice 0 instead of reaching outside the array.
    const SynthVoice& v = voices[static_cast<std::size_t>(std::clamp(voice, 0, kPoly - 1))];
    switch (source) {
        case 0:
            return v.velocity;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            return channelStates[static_cast<std::size_t>(std::clamp(channel, 0, kChannels - 1))]
                .controllers[source - 1];
        case 8:
            return v.env[0].out;
        case 9:
            return v.env[1].out;
        case 10:
            return v.lfo[0].out;
        case 11:
            return v.lfo[1].out;
        default:
            // Key 48 gives 0, key 60 gives 24, and lower keys give negative values.
            return (v.key - 48.0f) * 2.0f;
    }
}

// values holds the parameters from first on, count of them, so one modulation list serves both
// voice and channel calls; destinations outside the range are passed over. The caller must have
// checked the channel and its program, which are used here as indices.
void Synth::applyModulations(int voice, int channel, float* values, int first, int count) {
    const Patch& patch = patches[channelStates[static_cast<std::size_t>(channel)].program];
    for (int m = 0; m < patch.modulationCount; ++m) {
        const Modulation& mod = patch.modulations[m];
        const int target = mod.destination - first;
        if (target < 0 || target >= count) continue;
        // An amount of 64 adds nothing and 0 subtracts the whole source; 96 with a source of 64
        // adds 64 * 32 / 64 = 32. Modulations of one target add up in list order, and each step is
        // held to 0 to 128, so 100 + 60 - 60 ends at 68 before holdParameter().
        const float v = modulationSource(voice, channel, mod.source) * (mod.amount - 64.0f) / 64.0f + values[target];
        values[target] = holdParameter(kPatchTable[static_cast<std::size_t>(mod.destination)],
                                       std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 128.0f));
    }
}

void Synth::storeVoiceValues(int voice, bool reportNan) {
    if (voice < 0 || voice >= kPoly) return;
    const VoiceSlot& slot = slots[static_cast<std::size_t>(voice)];
    if (slot.channel < 0 || slot.channel >= kChannels) return;
    const int program = channelStates[static_cast<std::size_t>(slot.channel)].program;
    if (program >= kPrograms) return;
    float* values = voiceValues[static_cast<std::size_t>(voice)].data();
    const Patch& patch = patches[static_cast<std::size_t>(program)];
    bool finite = true;
    for (int i = 0; i < kVoiceParameters; ++i) {
        // Starts from the patch's own values on each call, so modulation does not pile up from one
        // call to the next.
        values[i] = patch.voice[i];
        finite = finite && std::isfinite(values[i]);
    }
    // Bad values become 0 before modulation, and one report covers the whole voice however many
    // there are.
    if (!finite) {
        if (reportNan) postNan(NanSource::voiceValues);
        for (int i = 0; i < kVoiceParameters; ++i)
            if (!std::isfinite(values[i])) values[i] = 0.0f;
    }
    applyModulations(voice, slot.channel, values, 0, kVoiceParameters);
    voices[static_cast<std::size_t>(voice)].set(values);
}

void Synth::storeChannelValues(int channel) {
    if (channel < 0 || channel >= kChannels) return;
    const int program = channelStates[static_cast<std::size_t>(channel)].program;
    if (program >= kPrograms) return;
    float* values = channelValues[static_cast<std::size_t>(channel)].data();
    std::copy_n(patches[static_cast<std::size_t>(program)].channel, kChannelParameters, values);
    // Voice-bound sources such as velocity and envelopes need one voice to read, and the channel
    // takes them from its lastVoice.
    applyModulations(lastVoice[static_cast<std::size_t>(channel)], channel, values, kVoiceParameters,
                     kChannelParameters);
    channels[static_cast<std::size_t>(channel)].set(values);
}

void Synth::setGlobals(const std::uint8_t* bytes) {
    for (int i = 0; i < kGlobalParameters; ++i)
        globals[i] = holdParameter(kGlobalTable[static_cast<std::size_t>(i)], bytes[i]);
    // Before init() the values are just stored; init() passes them on to the effects at its end.
    if (initialised) updateGlobals();
}

void Synth::updateGlobals() {
    if (!initialised) return;
    const float* g = globals;
    reverb.set(g[0], g[1], g[2], g[3], info);
    delay.set(g[4], g[5], g[6], g[7], g[8], g[9], g[10]);
    compressor.set(g[13], g[14], g[15], g[16], g[17], g[18], g[19], g[20], g[21]);
    // The cut-offs follow a square: 63 gives 0.5 * 0.5 = 0.25 and 127 gives 1. A value of 128
    // would pass 1, so the result is capped.
    const float l = (g[11] + 1.0f) / 128.0f, h = (g[12] + 1.0f) / 128.0f;
    lowCut = std::min(l * l, 1.0f);
    highCut = std::min(h * h, 1.0f);
}

void Synth::renderVoice(int voice, float* output, int frames) { renderVoiceFrames(voice, output, frames); }

// Splits the block where the voice's ticks fall. With 100 frames wanted and 30 left in the tick,
// the first piece is 30, then tick() runs and the rest follows. tick() must leave tickCounter
// above 0, or the piece would be empty and the loop would not end.
bool Synth::renderVoiceFrames(int voice, float* output, int frames) {
    SynthVoice& v = voices[static_cast<std::size_t>(voice)];
    bool finished = false;
    int done = 0;
    while (done < frames) {
        if (v.tickCounter <= 0) {
            // Tested before tick(), so an envelope that reaches off during a tick marks the voice
            // finished at the next one. The block is still filled to its end.
            if (v.env[0].state == EnvState::off) finished = true;
            v.tick();
        }
        const int piece = std::min(frames - done, v.tickCounter);
        v.render(output + done, piece);
        done += piece;
    }
    return finished;
}

// Plays one voice through its channel's effects alone, outside the shared mix. Answers false once
// the voice has been freed. voice must be a valid index, and frames past kMaxFrames are not
// written.
bool Synth::renderVoiceThroughChannel(int voice, float* left, float* right, int frames) {
    frames = std::clamp(frames, 0, kMaxFrames);
    settleAhead();
    storeVoiceValues(voice);
    updateGlobals();
    clearSendBuffers(frames);
    std::fill_n(left, frames, 0.0f);
    renderVoice(voice, left, frames);
    AudioBuffer& channel = buffer(BufferId::channel);
    channel.frames = frames;
    // left served as the mono buffer for the voice; half of it goes to each side.
    for (int i = 0; i < frames; ++i) channel.data[2 * i] = channel.data[2 * i + 1] = 0.5f * left[i];
    VoiceSlot& slot = slots[static_cast<std::size_t>(voice)];
    if (slot.channel < 0) {
        // A voice without a channel skips the effects and has no tail to wait for, so it is freed
        // as soon as its gate is off.
        slot.lastLevel = 0.0f;
    } else if (slot.channel < kChannels) {
        const int c = slot.channel;
        const int program = channelStates[static_cast<std::size_t>(c)].program;
        if (program < kPrograms) {
            float* values = channelValues[static_cast<std::size_t>(c)].data();
            std::copy_n(patches[static_cast<std::size_t>(program)].channel, kChannelParameters, values);
            // Modulates the channel by the voice being rendered, where storeChannelValues() uses
            // the channel's lastVoice.
            applyModulations(voice, c, values, kVoiceParameters, kChannelParameters);
            channels[static_cast<std::size_t>(c)].set(values);
        }
        slot.lastLevel = channels[static_cast<std::size_t>(c)].process(frames, false);
    }
    for (int i = 0; i < frames; ++i) {
        left[i] = channel.data[2 * i];
        right[i] = channel.data[2 * i + 1];
    }
    // A released voice lives on while the channel's peak is at or above the floor, which lets
    // effect tails ring out.
    if (voices[static_cast<std::size_t>(voice)].gate || slot.lastLevel >= kLevelFloor) return true;
    freeVoice(voice);
    return false;
}

// Adds to left and right instead of replacing them, so the caller sets what lies beneath.
void Synth::renderGlobals(float* left, float* right, int frames) {
    const int n = std::clamp(frames, 0, kMaxFrames);
    float* mix = buffer(BufferId::mix).data;
    // guardBuffers() checks no further than the buffer's frames, so the length must cover
    // everything rendered here.
    buffer(BufferId::mix).frames = std::max(buffer(BufferId::mix).frames, n);
    reverb.render(buffer(BufferId::reverbSend).data, mix, n);
    if (delay.wet != 0.0f) {
        const float* send = buffer(BufferId::delaySend).data;
        delay.written = true;
        // The mono send feeds both sides. advance() runs once a frame, after both have been
        // stepped; with wet at 0 the loop is skipped and the delay stands still.
        for (int i = 0; i < n; ++i) {
            const float x = send[i] + kTiny;
            mix[2 * i] += delay.step(0, x, 0.0f);
            mix[2 * i + 1] += delay.step(1, x, 0.0f);
            delay.advance();
        }
    }
    dc.renderStereo(mix, n);
    for (int s = 0; s < 2; ++s) {
        float lc = lowCutState[s], hc = highCutState[s];
        for (int i = 0; i < n; ++i) {
            float x = mix[2 * i + s];
            // lc follows the low part of the signal, and taking it away leaves the high part. hc
            // then smooths what is left, unless highCut is 1, where it would change nothing.
            lc += (x - lc) * lowCut;
            x -= lc;
            if (highCut != 1.0f) {
                hc += (x - hc) * highCut;
                x = hc;
            }
            mix[2 * i + s] = x;
        }
        // Stored for the next block, so the filters run on without a jump.
        lowCutState[s] = lc;
        highCutState[s] = hc;
    }
    compressor.renderInterleaved(mix, n);
    // Checked before the output is touched: a bad block adds silence to left and right.
    guardBuffers(true);
    for (int i = 0; i < n; ++i) {
        left[i] += mix[2 * i];
        right[i] += mix[2 * i + 1];
    }
    clearSendBuffers(n);
}

}  // namespace TQ::V2
