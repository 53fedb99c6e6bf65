#include "engine/core/MasterBus.h"
#include "engine/core/AudioCapture.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <algorithm>
#include <cmath>

namespace TQ {

namespace {

// The song's level (96 is unity, 0 silence) as a gain.
float masterLevelOf(int level) { return level == 0 ? 0.0f : static_cast<float>(std::pow(10.0, (level - 96) / 20.0)); }

float peakOf(const float* samples, int n) {
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

}  // namespace

MasterBus::MasterBus(Audio::OutputBus& bus) : bus_(bus) {}

MasterBus::~MasterBus() = default;

void MasterBus::makeCompressor() { compressor_ = std::make_unique<CompressorS>(); }

void MasterBus::clear(int frames) {
    const int n = std::clamp(frames, 0, Audio::kBusFrames);
    for (auto& channel : bus_.channels) std::fill_n(channel, n, 0.0f);
}

void MasterBus::applyGain(float gain, int frames) {
    const int n = std::clamp(std::min(frames, bus_.frames), 0, Audio::kBusFrames);
    const int channels = std::min<int>(bus_.channelCount, Audio::kBusChannels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i) bus_.channels[c][i] *= gain;
}

void MasterBus::process(int level, float gain, int frames, int blockFrames, AudioCapture* capture) {
    levelTarget_ = masterLevelOf(level);
    levelCurrent_ += (levelTarget_ - levelCurrent_) * 0.01f;
    applyGain(levelCurrent_, frames);
    if (capture && frames > 0) {
        const int n = std::min<int>(std::min(frames, bus_.frames), blockFrames);
        capture->push(bus_.channels[0], bus_.channels[1], n);
    }
    measureMeters(frames);
    runCompressor(blockFrames);
    gainTarget_ = gain;
    gainCurrent_ += (gainTarget_ - gainCurrent_) * 0.01f;
    applyGain(gainCurrent_, frames);
}

void MasterBus::settle(int level, float gain) {
    levelCurrent_ = levelTarget_ = masterLevelOf(level);
    gainCurrent_ = gainTarget_ = gain;
}

void MasterBus::measureMeters(int frames) {
    meterCount_ = bus_.channelCount;
    const int n = std::clamp(std::min(frames, bus_.frames), 0, Audio::kBusFrames);
    const int channels = std::min<int>(bus_.channelCount, Audio::kBusChannels);
    float loudest = 0.0f;
    for (int c = 0; c < channels; ++c) {
        bus_.peaks[c] = peakOf(bus_.channels[c], n);
        loudest = std::max(loudest, bus_.peaks[c]);
    }
    for (int m = 0; m < channels; ++m) {
        if (meters_[m] < loudest) meters_[m] = loudest;
        else if (meters_[m] < 0.0001f) meters_[m] = 0.0f;
        else meters_[m] *= 0.9f;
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
