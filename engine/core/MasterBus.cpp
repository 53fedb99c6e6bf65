#include "engine/core/MasterBus.h"

#include <atomic>
#include "engine/core/AudioCapture.h"
#include "engine/core/Global.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"
#include "engine/sound/MixKernels.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/SendBus.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/reverb/ReverbUnit.h"
#include "platform/Vectors.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "engine/support/Relaxed.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace TQ {

namespace {

// The song's level (96 is unity, 0 silence) as a gain.
float masterLevelOf(int level) { return level == 0 ? 0.0f : static_cast<float>(std::pow(10.0, (level - 96) / 20.0)); }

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

// Whether +0 times `factor` is +0.
bool keepsZero(float factor) { return std::isfinite(factor) && !std::signbit(factor); }

// Whether all `count` samples are +0 (a -0 or anything else answers false): sixteen at a time.
bool allPositiveZero(const float* samples, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        Vectors::Int4 v[4];
        __builtin_memcpy(v, samples + i, sizeof v);
        if (Vectors::anyLane(v[0] | v[1] | v[2] | v[3])) return false;
    }
    for (; i < count; ++i)
        if (std::bit_cast<std::uint32_t>(samples[i]) != 0) return false;
    return true;
}

void decayMeter(float& value) { value = value < 0.0001f ? 0.0f : value * 0.9f; }

// samples[i] *= factor for i below count, and the largest magnitude of the products (0 for
// none, NaN passed over): multiplyInPlace and then peakMagnitude, in one pass over the samples.
float scaleMeasuring(float* samples, int count, float factor) {
    using Vectors::Float4;
    const auto magnitude = Vectors::magnitudes;
    const auto larger = Vectors::largerPeak;
    Float4 top0 = {}, top1 = {};
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const Float4 a = Vectors::load4(samples + i) * factor, b = Vectors::load4(samples + i + 4) * factor;
        Vectors::store4(samples + i, a);
        Vectors::store4(samples + i + 4, b);
        top0 = larger(magnitude(a), top0);
        top1 = larger(magnitude(b), top1);
    }
    for (; i + 4 <= count; i += 4) {
        const Float4 a = Vectors::load4(samples + i) * factor;
        Vectors::store4(samples + i, a);
        top0 = larger(magnitude(a), top0);
    }
    const Float4 top = larger(top0, top1);
    float peak = 0.0f;
    for (int k = 0; k < 4; ++k) peak = top[k] > peak ? top[k] : peak;
    for (; i < count; ++i) {
        samples[i] *= factor;
        const float m = samples[i] < 0.0f ? -samples[i] : samples[i];
        peak = m > peak ? m : peak;
    }
    return peak;
}

}  // namespace

static_assert(MasterBus::kStripChannels == SlotBuffers::kChannels);

MasterBus::MasterBus(Audio::OutputBus& bus) : bus_(bus) {}

MasterBus::~MasterBus() = default;

void MasterBus::makeRenderers(std::array<GuitarRecord, GuitarRecord::kModels>& guitars, bool instruments) {
    voiceScratch_ = std::make_unique<VoiceScratch>();
    if (instruments) synth_ = std::make_unique<DUVorudV2>();
    compressor_ = std::make_unique<CompressorS>();
    if (instruments)
        for (std::size_t i = 0; i < guitars_.size(); ++i) guitars_[i] = std::make_unique<Guitar>(&guitars[i].channel);
    capture_ = std::make_unique<AudioCapture>();
}

void MasterBus::makeInstruments(std::array<GuitarRecord, GuitarRecord::kModels>& guitars, float rate, int blockFrames) {
    if (!synth_) {
        synth_ = std::make_unique<DUVorudV2>();
        if (rate > 0.0f) synth_->setSampleRate(rate, bus_.frames);
        if (blockFrames > 0) synth_->setBlockSize(blockFrames);
    }
    for (std::size_t i = 0; i < guitars_.size(); ++i) {
        if (guitars_[i]) continue;
        guitars_[i] = std::make_unique<Guitar>(&guitars[i].channel);
        if (rate > 0.0f) guitars_[i]->setSampleRate(rate);
    }
}

void MasterBus::setSampleRate(float rate) {
    // The synthesizer starts its voices afresh at the new rate; a host's 0 leaves it as it is.
    if (synth_) synth_->setSampleRate(rate, bus_.frames);
    if (rate > 0.0f)
        for (auto& guitar : guitars_)
            if (guitar) guitar->setSampleRate(rate);
}

// ---- The voices (the slots' notes through their channel strips).

int MasterBus::renderSlots(SlotTable& slots, const Module& song, Global* global, float sampleRate, int frames) {
    if (!voiceScratch_) return 0;
    frames = std::clamp(frames, 0, static_cast<int>(Buffer::kFrames));
    const int n = std::clamp<int>(bus_.channelCount, 1, 2);
    SlotBuffers& set = *slots.buffers;
    // Only the channels that sounded in the last block need clearing: most of 65 are silent.
    for (int c = 0; c < SlotBuffers::kChannels; ++c) {
        set.voiceCount[c] = 0;
        if (!set.written[c]) continue;
        for (Buffer& b : set.channels[c]) b.clear(set.writtenFrames);
        set.written[c] = false;
    }
    set.writtenFrames = frames;
    int total = 0;
    for (auto& slot : slots.slots) {
        if (slot->state == SlotState::free) continue;
        VoiceContext context = slot->voiceContext(nullptr);
        context.synth = synth_.get();
        const int last = std::min<int>(slot->range.lastChannel, SlotBuffers::kChannels - 1);
        for (int c = slot->range.firstChannel; c <= last; ++c) {
            const int count = slot->voices[static_cast<std::size_t>(c)].render(context, set.channels[c].data(), n,
                                                                               frames, *voiceScratch_);
            set.voiceCount[c] += count;
            if (count != 0) set.written[c] = true;
            total += count;
        }
    }
    float* bus[2] = {bus_.channels[0], bus_.channels[1]};
    PlaybackSlot& first = slots[0];
    // The strips of the channels that sound run together (their compressors side by side), in
    // channel order; the rest only let their meters fall.
    ChannelX* running[SlotBuffers::kChannels];
    Buffer* runningBuffers[SlotBuffers::kChannels];
    const Channel* runningSettings[SlotBuffers::kChannels];
    int runningChannels[SlotBuffers::kChannels];
    int runningCount = 0;
    // When every channel that sounded runs its strip, the strips add their blocks into the bus
    // (in channel order, as below).
    bool stripsMix = true;
    // A channel's meter follows its strip's once the strip's block is done: at once for a strip
    // that only lets its meters fall, after the batch for one that runs. Each strip is read
    // once a block while it is at hand: 65 strips are more than the cache keeps between passes.
    const auto followStrip = [&set](int c, const ChannelX& strip) {
        ChannelMeter& meter = set.meters[c];
        meter.count = std::min(2, strip.meterCount);
        for (int k = 0; k < meter.count; ++k) {
            if (strip.meters[k] > meter.value[k]) meter.value[k] = strip.meters[k];
            else decayMeter(meter.value[k]);
        }
    };
    // Meters at 0 stay there: a strip at rest is not read again until it runs (only its run and
    // a guitar note, which leaves its guitar active, set a strip's meters).
    const bool guitarNotes =
        std::any_of(guitars_.begin(), guitars_.end(), [](const auto& g) { return g && g->active; });
    const auto atRest = [&set](int c, const ChannelX& strip) {
        const ChannelMeter& meter = set.meters[c];
        if (meter.count != std::min(2, strip.meterCount)) return false;
        for (int k = 0; k < meter.count; ++k)
            if (meter.value[k] != 0.0f) return false;
        for (int k = 0; k < std::clamp(strip.meterCount, 0, ChannelX::kMeters); ++k)
            if (strip.meters[k] != 0.0f) return false;
        return true;
    };
    for (int c = 0; c < SlotBuffers::kChannels; ++c) {
        ChannelX* strip = first.voices[static_cast<std::size_t>(c)].processor();
        Channel* record = global ? &global->channels[c] : nullptr;
        const ChannelX*& resting = restingStrips_[static_cast<std::size_t>(c)];
        if (!strip) {
            resting = nullptr;
            if (set.written[c]) stripsMix = false;
            continue;
        }
        if (set.voiceCount[c] != 0 && record && record->active != 0 && !isGuitarChannel(song, c)) {
            resting = nullptr;
            // The editor's meters read the flags without the song's lock: a relaxed store.
            relaxedStore(record->active, static_cast<std::uint8_t>(record->active & ~2));
            const int chain = record->chain;
            running[runningCount] = strip;
            runningBuffers[runningCount] = set.channels[c].data();
            runningChannels[runningCount] = c;
            runningSettings[runningCount++] =
                chain > 0 && chain <= Global::kChannelRecords ? &global->channels[chain - 1] : record;
        } else {
            if (set.written[c]) stripsMix = false;
            if (resting == strip && !guitarNotes) continue;
            for (int k = 0; k < std::min(n, strip->meterCount); ++k) decayMeter(strip->meters[k]);
            followStrip(c, *strip);
            resting = atRest(c, *strip) ? strip : nullptr;
        }
    }
    ChannelX::processMany(running, runningBuffers, runningSettings, runningCount, n, frames, sampleRate,
                          stripsMix ? bus : nullptr, n);
    for (int i = 0; i < runningCount; ++i) followStrip(runningChannels[i], *running[i]);
    // A channel without voices holds zeros.
    if (!stripsMix)
        for (int c = 0; c < SlotBuffers::kChannels; ++c)
            if (set.written[c]) mixIntoBus(bus, n, set.channels[c].data(), n, frames, 0);
    return total;
}

// ---- The internal synthesizer and the guitars.

bool MasterBus::renderSynthesizer(int frames) {
    if (!synth_) return false;
    if (synth_->core->channelMode == 1) {
        // Notes rendered through their channels in stereo: the reverb and delay stay silent, and
        // voices nobody holds any more that fell silent are freed.
        synth_->sweepVoices();
        return true;
    }
    synth_->renderOutput(bus_.channels[0], bus_.channels[1], frames);
    return true;
}

bool MasterBus::renderGuitars(int frames) {
    float* outputs[2] = {bus_.channels[0], bus_.channels[1]};
    const int channels = std::clamp<int>(bus_.channelCount, 1, 2);
    bool any = false;
    for (auto& guitar : guitars_)
        if (guitar) {
            guitar->renderOutput(outputs, channels, frames);
            any = true;
        }
    return any;
}

void MasterBus::bindCodeObjects(FormulaContext& context) const {
    context.synth = synth_.get();
    for (std::size_t i = 0; i < guitars_.size(); ++i) context.guitars[i] = guitars_[i].get();
}

// ---- The reverb bus: the channels' sends are reverberated once per block into the output bus.

bool MasterBus::renderSendReverb(Global* global, float sampleRate, int frames) {
    if (!global) return false;
    // The units follow the engine's rate on the audio thread, between their blocks, and only when it changed.
    if (sampleRate != global->sendBusRate) {
        setSendBusesSampleRate(sampleRate, global->reverbUnits, Global::kReverbUnits);
        global->sendBusRate = sampleRate;
    }
    float* outputs[2] = {bus_.channels[0], bus_.channels[1]};
    const int count = std::clamp(frames, 0, static_cast<int>(Buffer::kFrames));
    global->reverb.process(outputs, std::clamp<int>(bus_.channelCount, 1, 2), count);
    // Sends write only the block's frames: clearing those (not the whole 16k buffer) keeps an
    // idle block cheap, and a bus nothing wrote still holds the zeros of its last clear.
    SendBus& bus = sendBus(kReverbBus);
    if (!bus.written) return true;
    for (int c = 0; c < bus.channels && bus.buffers; ++c) bus.buffers[c].clear(count);
    bus.written = false;
    return true;
}

void MasterBus::applyReverbPreset(Global* global, SlotTable* slots, int type, int amount) {
    if (global) applyReverbPresetToUnits(type, global->reverbUnits, Global::kReverbUnits);
    if (!slots) return;
    const auto level = static_cast<std::uint8_t>(std::clamp(amount, 0, 255));
    slots->setStripReverbLevels(level);
    // The guitars send to the reverb at the song's amount too.
    for (auto& guitar : guitars_)
        if (guitar) guitar->reverb.setLevel(level);
}

// ---- The master stages.

void MasterBus::clear(int frames) {
    const int n = std::clamp(frames, 0, Audio::kBusFrames);
    for (auto& channel : bus_.channels) std::fill_n(channel, n, 0.0f);
}

void MasterBus::applyGain(float gain, int frames) {
    const int n = std::clamp(std::min(frames, bus_.frames), 0, Audio::kBusFrames);
    const int channels = std::min<int>(bus_.channelCount, Audio::kBusChannels);
    for (int c = 0; c < channels; ++c) multiplyInPlace(bus_.channels[c], n, gain);
}

void MasterBus::process(int level, float gain, int frames, int blockFrames, AudioCapture* capture) {
    // The level seldom changes: its power of ten is worked out once per change, not per block.
    if (level != levelTargetOf_) {
        levelTargetOf_ = level;
        levelTarget_ = masterLevelOf(level);
    }
    levelCurrent_ += (levelTarget_ - levelCurrent_) * 0.01f;
    const int n = std::clamp(std::min(frames, bus_.frames), 0, Audio::kBusFrames);
    const int channels = std::min<int>(bus_.channelCount, Audio::kBusChannels);
    const int compressed = std::clamp(std::min(blockFrames, static_cast<int>(bus_.frames)), 0, Audio::kBusFrames);
    // A bus of +0 scaled by a finite non-negative level stays +0: what the compressor then takes
    // (both channels, whichever the level and gain cover).
    const bool silent = n > 0 && channels > 0 && keepsZero(levelCurrent_) && allPositiveZero(bus_.channels[0], n) &&
                        allPositiveZero(bus_.channels[1], n);
    if (silent && !capture && compressed == n && passSilence(gain, n, channels)) return;
    // The level's pass takes the peaks the meters follow as it goes.
    for (int c = 0; c < channels; ++c) bus_.peaks[c] = scaleMeasuring(bus_.channels[c], n, levelCurrent_);
    if (capture && frames > 0)
        capture->push(bus_.channels[0], bus_.channels[1], std::min<int>(std::min(frames, bus_.frames), blockFrames));
    followMeters(channels);
    gainTarget_ = gain;
    relaxedStore(gainCurrent_, gainCurrent_ + (gainTarget_ - gainCurrent_) * 0.01f);
    // The compressor's pass takes the gain as well when it covers the frames and channels the
    // gain's own pass would.
    if (compressor_ && compressed == n && channels == Audio::kBusChannels) {
        float* const outputs[Audio::kBusChannels] = {bus_.channels[0], bus_.channels[1]};
        compressor_->processScaled(outputs, Audio::kBusChannels, n, gainCurrent_);
        countSilence(silent, n);
        return;
    }
    if (runCompressor(blockFrames) && compressed == n) countSilence(silent, n);
    else compressorSilence_ = 0;
    applyGain(gainCurrent_, frames);
}

void MasterBus::countSilence(bool silent, int frames) {
    const int lookahead = compressor_->compressor.lookahead;
    compressorSilence_ = silent && lookahead == silenceLookahead_ ? compressorSilence_ + frames : 0;
    silenceLookahead_ = lookahead;
}

bool MasterBus::passSilence(float gain, int frames, int channels) {
    // The gain glides as the full pass would make it; +0 times it must stay +0.
    const float glided = gainCurrent_ + (gain - gainCurrent_) * 0.01f;
    if (!compressor_ || !skipsSilence_.load(std::memory_order_relaxed) || !keepsZero(glided) ||
        !compressor_->passSilence(frames, compressorSilence_, silenceLookahead_))
        return false;
    for (int c = 0; c < channels; ++c) bus_.peaks[c] = 0.0f;
    followMeters(channels);
    gainTarget_ = gain;
    relaxedStore(gainCurrent_, glided);
    compressorSilence_ += frames;
    ++silentBlocks_;
    return true;
}

void MasterBus::settle(int level, float gain) {
    levelTargetOf_ = level;
    levelCurrent_ = levelTarget_ = masterLevelOf(level);
    gainTarget_ = gain;
    relaxedStore(gainCurrent_, gain);
}

void MasterBus::followMeters(int channels) {
    relaxedStore(meterCount_, bus_.channelCount);
    float loudest = 0.0f;
    for (int c = 0; c < channels; ++c) loudest = std::max(loudest, bus_.peaks[c]);
    for (int m = 0; m < channels; ++m) {
        const float shown = meters_[m];
        relaxedStore(meters_[m], shown < loudest ? loudest : shown < 0.0001f ? 0.0f : shown * 0.9f);
    }
}

bool MasterBus::runCompressor(int frames) {
    if (!compressor_) return false;
    const int n = std::clamp(std::min(frames, static_cast<int>(bus_.frames)), 0, Audio::kBusFrames);
    float* const outputs[Audio::kBusChannels] = {bus_.channels[0], bus_.channels[1]};
    compressor_->process(outputs, Audio::kBusChannels, n);
    return true;
}

}  // namespace TQ
