/*
 * Takes a channel's audio block through speech, equalisation, compression, peak metering and the
 * reverb send. process reads the settings and hands over to finishBlock, which plans the work,
 * filters in place and finishes; the Pass from plan carries its decisions through to finish.
 * processMany takes a batch of strips through the same stages, so that filters of different strips
 * can run together between planning and finishing. The order matters: speech comes before the
 * filters, and the level, meters and send read what the filters left behind.
 */
#include "engine/sound/ChannelX.h"

#include "engine/cells/Channel.h"
#include "engine/sound/Buffer.h"
#include "engine/sound/ChannelVoices.h"
#include "engine/sound/FaustWide.h"
#include "platform/Vectors.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace TQ {

namespace {

// NaN compares unequal even to itself, so the first comparison in takeSettings fails and the
// filters get set up. plan and finish also test for it to see that no settings have arrived yet.
constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

// A song's strip value: non-finite gives the record's default, the rest is held in range.
float held(float value, float fallback, float low, float high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

bool allNeutral(const float (&eq)[3]) { return eq[0] == 64.0f && eq[1] == 64.0f && eq[2] == 64.0f; }

}  // namespace

ChannelX::ChannelX(int number, bool renders)
    : channel(number),
      distortion(&sendBus(kDistortionBus)),
      delay(&sendBus(kDelayBus)),
      reverb(&sendBus(kReverbBus)),
      filters_(renders ? std::make_unique<Filters>() : nullptr) {
    // The spans look into arrays that filters_ owns, and stay valid because filters_ is never
    // replaced and a strip can't be copied or moved. Without filters they stay empty, which
    // speaking() relies on.
    if (filters_) {
        equalisers = filters_->equalisers;
        compressors = filters_->compressors;
        speech = filters_->speech;
        compressorLevelZone_ = compressors[0].address("Compressor Level");
    }
    std::fill(std::begin(eqSettings), std::end(eqSettings), kUnset);
    std::fill(std::begin(compressorSettings), std::end(compressorSettings), kUnset);
}

void ChannelX::takeSettings(Buffer* buffers, int channelCount, int frames, const Channel* settings, double sampleRate) {
    static const Channel defaults;
    const Channel& s = settings ? *settings : defaults;
    // A rate that isn't finite becomes 0, and the upper bound keeps the cast within int. The 0.001
    // absorbs a tiny shortfall before truncation: 44099.9995 still gives 44100.
    const int rate = static_cast<int>(std::clamp(std::isfinite(sampleRate) ? sampleRate : 0.0, 0.0, 1e7) + 0.001);

    // The voices speak into the buffers first, so the filters, the meters and the send take them
    // in. With one channel both voices advance but only the left is rendered.
    if (speaking() && buffers && frames > 0) {
        advanceSpeech(&s);
        speech[0].renderChannel(buffers[0].data, frames);
        if (channelCount > 1) speech[1].renderChannel(buffers[1].data, frames);
    }

    const float eq[3] = {held(s.eqlow, defaults.eqlow, 0.0f, 128.0f), held(s.eqmid, defaults.eqmid, 0.0f, 128.0f),
                         held(s.eqhigh, defaults.eqhigh, 0.0f, 128.0f)};
    if (!std::equal(std::begin(eq), std::end(eq), std::begin(eqSettings)) || rate != eqRate) {
        std::copy(std::begin(eq), std::end(eq), std::begin(eqSettings));
        eqRate = rate;
        for (auto& e : equalisers) {
            // Maps 0 .. 128 onto -15 .. 15: 0 gives -15, 64 gives 0 and 96 gives 7.5.
            e.set("Low", eq[0] * 30.0f / 128.0f - 15.0f);
            e.set("Mid", eq[1] * 30.0f / 128.0f - 15.0f);
            e.set("High", eq[2] * 30.0f / 128.0f - 15.0f);
            e.dsp.instanceConstants(rate);
        }
    }

    constexpr float kLong = 1e6f;  // time constants beyond this change nothing audible
    const float comp[6] = {
        held(s.attack, defaults.attack, 0.0f, kLong), held(s.release, defaults.release, 0.0f, kLong),
        held(s.knee, defaults.knee, 0.0f, kLong),     held(s.threshold, defaults.threshold, 0.0f, 240.0f),
        held(s.ratio, defaults.ratio, 0.0f, 1e4f),    held(s.gain, defaults.gain, 0.0f, 128.0f)};
    if (!std::equal(std::begin(comp), std::end(comp), std::begin(compressorSettings)) || rate != compressorRate) {
        std::copy(std::begin(comp), std::end(comp), std::begin(compressorSettings));
        compressorRate = rate;
        for (auto& c : compressors) {
            c.set("Attack", comp[0]);
            c.set("Release", comp[1]);
            c.set("Knee Attack", comp[2]);
            c.set("Threshold", comp[3]);
            c.set("Ratio", comp[4]);
            c.set("Makeup Gain", comp[5]);
            c.dsp.instanceConstants(rate);
        }
        // finish stops writing the level once the ratio is 0, so without this a compressor just
        // switched off would go on showing its last reading.
        compressorLevel = 0.0f;
    }

    // -1 means the channel sets no level, and the send keeps the one it has. The clamp comes
    // before the narrowing cast, which would otherwise wrap 256 to 0.
    if (s.reverb != -1) reverb.setLevel(static_cast<std::uint8_t>(std::clamp(s.reverb, 0, 255)));
}

bool ChannelX::process(Buffer* buffers, int channelCount, int frames, const Channel* settings, double sampleRate) {
    takeSettings(buffers, channelCount, frames, settings, sampleRate);
    return finishBlock(buffers, channelCount, frames, 0);
}

void ChannelX::advanceSpeech(const Channel* settings) {
    static const Channel defaults;
    for (auto& v : speech) {
        v.settings = (settings ? settings : &defaults)->speech;
        v.advance(1);
    }
}

// Decides without changing a sample. For a strip that does not render, the early return leaves
// count at 0, and finish still meters and sends the block.
ChannelX::Pass ChannelX::plan(Buffer* buffers, int channelCount, int frames, int start) {
    Pass pass;
    pass.channels = std::clamp(channelCount, 0, 2);
    const int k = pass.channels;
    const int count = frames - start;
    // A strip that does not render passes its block on as neutral filters would.
    if (!buffers || count <= 0 || start < 0 || !renders()) return pass;
    pass.count = count;
    // A stereo pair runs both sides in one pass.
    float* io[2] = {buffers[0].data + start, k > 1 ? buffers[1].data + start : nullptr};
    pass.io[0] = io[0], pass.io[1] = io[1];
    // Silence into filters at rest comes out as silence and leaves them at rest: their work is
    // skipped, which gives the same samples and states.
    // The block is looked at only once a filter is at rest.
    const auto silent = [&] {
        // The answer is kept in the Pass, so both filters share one scan. The threshold is the
        // smallest denormal, so any nonzero sample counts as sound.
        if (pass.silence < 0) {
            pass.silence = 1;
            for (int c = 0; c < k && pass.silence; ++c)
                pass.silence = !anyAtOrAbove(io[c], count, std::numeric_limits<float>::denorm_min());
        }
        return pass.silence == 1;
    };
    if (!allNeutral(eqSettings) && !std::isnan(eqSettings[0])) {
        const bool rest = equalisers[0].dsp.atRest() && (k < 2 || equalisers[1].dsp.atRest()) && silent();
        if (!rest) {
            pass.equalise = k > 0;
            // Cleared so that the compressor's test below can't scan the block before the
            // equaliser has run and skip it as silent.
            pass.silence = 0;  // a tail may ring out of it
        }
        // Set even when the work is skipped, so the result depends on the settings and not on
        // whether the block was silent.
        pass.changed = true;
    }
    // Slot 4 is the ratio; 0 switches the compressor off.
    if (compressorSettings[4] != 0.0f && !std::isnan(compressorSettings[4])) {
        pass.compress = !(compressors[0].dsp.atRest() && (k < 2 || compressors[1].dsp.atRest()) && silent());
        pass.changed = true;
    }
    return pass;
}

bool ChannelX::finish(const Pass& pass, Buffer* buffers, int channelCount, int frames, int start, bool meter,
                      float* const* mix, int mixChannels) {
    if (!buffers) return false;
    const int k = std::clamp(channelCount, 0, 2);
    if (pass.count > 0 && compressorSettings[4] != 0.0f && !std::isnan(compressorSettings[4]))
        compressorLevel = *compressorLevelZone_;
    const int count = frames - start;
    const bool send = reverb.enabled && count > 0;
    // A block of zeros out of filters at rest: its peaks are 0 and its send adds nothing, only
    // the send's level glides. Else, at a steady level, the send and the meters take one pass.
    const bool silent = pass.silence == 1 && pass.count == count && count > 0;
    float peaks[2] = {};
    bool measured = silent, sent = false;
    if (silent && send) reverb.sendSilence(k, count, start), sent = true;
    // When this returns false, nothing counts as sent or measured, and the meter loop, the send
    // and the mix below each do their own pass.
    if (!silent && send && meter && k > 0)
        measured = sent = reverb.sendMeasuring(buffers, k, count, start, peaks, mix, mixChannels);
    const bool mixed = sent && measured && !silent;
    if (meter) {
        meterCount = k;
        for (int c = 0; c < k; ++c) {
            const int from = std::max(start, 0);
            const float* at = buffers[c].data + from;
            const float m = frames <= from         ? 0.0f
                            : measured             ? peaks[c]
                            : Faust::Wide::use16() ? Faust::Wide::peak16(at, frames - from)
                                                   : peakMagnitude(at, frames - from);
            float& held = meters[c];
            // Rises at once and falls by a tenth per block: after a peak of 1 it shows 0.9, then
            // 0.81. Below 0.0001 it snaps to 0 instead of shrinking through ever smaller floats.
            if (m > held) held = m;
            else held = held < 0.0001f ? 0.0f : held * 0.9f;
        }
    }
    if (send && !sent) reverb.send(buffers, k, count, start);
    if (mix && !mixed && count > 0) mixIntoBus(mix, mixChannels, buffers, k, count, start);
    return pass.changed;
}

bool ChannelX::finishBlock(Buffer* buffers, int channelCount, int frames, int start, bool meter) {
    if (!buffers) return false;
    const Pass pass = plan(buffers, channelCount, frames, start);
    float* io[2] = {pass.io[0], pass.io[1]};
    // Only a strip that renders plans any filtering (its filters exist).
    Faust::Compressor* c[2] = {};
    if (pass.compress) c[0] = &compressors[0].dsp, c[1] = &compressors[1].dsp;
    if (pass.equalise && pass.compress) {
        Faust::EQ* e[2] = {&equalisers[0].dsp, &equalisers[1].dsp};
        Faust::Compressor::equaliseAndCompress(e, c, pass.channels, pass.count, io);
    } else if (pass.equalise) {
        if (pass.channels == 2) Faust::EQ::computePair(equalisers[0].dsp, equalisers[1].dsp, pass.count, io, io);
        else equalisers[0].dsp.compute(pass.count, io, io);
    } else if (pass.compress) {
        Faust::Compressor::computeMany(c, pass.channels, pass.count, io, io);
    }
    return finish(pass, buffers, channelCount, frames, start, meter);
}

void ChannelX::processMany(ChannelX* const* strips, Buffer* const* buffers, const Channel* const* settings, int count,
                           int channelCount, int frames, double sampleRate, float* const* mix, int mixChannels) {
    // A batch's passes, its equalisers and its compressors with their channels.
    constexpr int kBatch = 32;
    // Fixed arrays avoid allocation; 70 strips run as 32, 32 and 6, with at most two channels
    // each.
    Pass passes[kBatch];
    Faust::EQ* equalisers[2 * kBatch];
    float* filtered[2 * kBatch];
    Faust::Compressor* compressors[2 * kBatch];
    float* channels[2 * kBatch];
    for (int first = 0; first < count; first += kBatch) {
        const int n = std::min(kBatch, count - first);
        int bands = 0, lanes = 0;
        for (int i = 0; i < n; ++i) {
            ChannelX& x = *strips[first + i];
            Buffer* b = buffers[first + i];
            // The whole batch is planned before a filter runs, so its strips need buffers of their
            // own: a shared one would be scanned before the other strip had filtered it.
            x.takeSettings(b, channelCount, frames, settings[first + i], sampleRate);
            passes[i] = x.plan(b, channelCount, frames, 0);
            for (int c = 0; passes[i].equalise && c < passes[i].channels; ++c) {
                equalisers[bands] = &x.equalisers[c].dsp;
                filtered[bands++] = passes[i].io[c];
            }
            for (int c = 0; passes[i].compress && c < passes[i].channels; ++c) {
                compressors[lanes] = &x.compressors[c].dsp;
                channels[lanes++] = passes[i].io[c];
            }
        }
        // Every channel's block has the same length: the equalisers run together, then the
        // compressors.
        const int length = std::max(frames, 0);
        // Where every strip runs both on the same channels, the compressors' followers take the
        // equalised samples in the equalisers' own pass.
        if (bands > 0 && bands == lanes && std::equal(filtered, filtered + bands, channels)) {
            Faust::Compressor::equaliseAndCompress(equalisers, compressors, lanes, length, channels);
            bands = lanes = 0;
        }
        if (bands > 0) Faust::EQ::computeMany(equalisers, bands, length, filtered, filtered);
        if (lanes > 0) Faust::Compressor::computeMany(compressors, lanes, length, channels, channels);
        // Goes in strip order because float sums in the shared buses depend on the order of
        // addition.
        for (int i = 0; i < n; ++i)
            strips[first + i]->finish(passes[i], buffers[first + i], channelCount, frames, 0, true, mix, mixChannels);
    }
}

// Leaves the filters, their cached settings and the speech voices as they are.
void ChannelX::reset() {
    std::fill(std::begin(meters), std::end(meters), 0.0f);
    for (auto& e : effects) e.reset();
    distortion.reset();
    delay.reset();
    reverb.reset();
}

float ChannelX::peak() const {
    float p = 0.0f;
    // finish writes only meterCount slots, so a second slot left over from an earlier stereo block
    // doesn't count after a mono one.
    for (int c = 0; c < std::min(meterCount, kMeters); ++c) p = std::max(p, meters[c]);
    return p;
}

}  // namespace TQ
