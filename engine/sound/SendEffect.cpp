/*
 * Mixes channel blocks into shared buses at a level that glides sample by sample, then turns each
 * bus into output. Within a block the sends have to come before process, which works on the bus
 * buffers in place and adds the result to the outputs. The send variants share one level, and each
 * one that does its work finishes in endBlock, which settles the glide. Nothing here clears a bus
 * or its written flag, which tells the reverb whether there is anything to process.
 */
#include "engine/sound/SendEffect.h"

#include "engine/sound/Buffer.h"
#include "engine/sound/FaustWide.h"
#include "engine/sound/reverb/ReverbUnit.h"
#include "platform/Vectors.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace TQ {

std::int32_t sendDelaySamples = 0;

namespace {

// Relaxed order is enough because the rate stands alone: no other data is published through it.
std::atomic<float> sendRate{0.0f};

// The two lines every delay send shares, long enough for a second at 192 kHz plus a block.
constexpr int kDelayLineCapacity = 192000 + 16384;
constexpr float kHighestRate = 1.0e9f;
float delayLines[2][kDelayLineCapacity];

bool active(const SendBus* bus) { return bus && bus->capacity > 0 && bus->buffers && bus->channels > 0; }

// Adds the bus's first `frames` samples into the output channels of the same index.
void addBus(const SendBus& bus, float* const* outputs, int outputChannels, int frames) {
    // Surplus channels on either side are ignored, and a null output is skipped.
    const int k = std::min(bus.channels, outputChannels);
    for (int c = 0; c < k; ++c) {
        if (!outputs[c]) continue;
        const float* in = bus.buffers[c].data;
        addInPlace(outputs[c], in, frames);
    }
}

int busFrames(const SendBus& bus, int frames) { return std::clamp(frames, 0, static_cast<int>(bus.capacity)); }

}  // namespace

int SendEffect::busRoom(int count, int start) const {
    if (count <= 0 || !active(bus) || start < 0) return 0;
    // A block that runs past the end is cut short: with capacity 1024 and start 1000, a count of
    // 100 becomes 24. A start beyond the capacity gives 0.
    return std::max(0, std::min(count, static_cast<int>(bus->capacity) - start));
}

void SendEffect::endBlock() {
    // The glide covers a share of the remaining distance, so it approaches its target without a
    // definite end. Snapping makes the exact comparisons with targetLevel and 0 work: a fade from
    // 1 to 0 at step 0.01 gets within 0.0001 after about 917 samples, and the block that reaches
    // this point disables the send.
    if (std::fabs(level - targetLevel) < 0.0001f) level = targetLevel;
    if (level == 0.0f) enabled = false;
}

void SendEffect::send(const Buffer* source, int channels, int count, int start) {
    if (!source || channels <= 0) return;
    count = busRoom(count, start);
    if (count <= 0) return;
    bus->written = true;
    using Vectors::load4;
    using Vectors::store4;
    // Bus channels two at a time: a stereo bus takes both sides in one pass.
    for (int c = 0; c < bus->channels; c += 2) {
        const bool pair = c + 1 < bus->channels;
        const float* inL = source[c % channels].data + start;
        const float* inR = source[(c + 1) % channels].data + start;
        float* outL = bus->buffers[c].data + start;
        // A last channel without a partner borrows outL only to keep the pointer valid; the pair
        // tests prevent a second addition to it.
        float* outR = pair ? bus->buffers[c + 1].data + start : outL;
        if (level == targetLevel) {
            const float g = level;
            int i = 0;
            if (pair) {
                for (; i + 4 <= count; i += 4) {
                    store4(outL + i, load4(outL + i) + load4(inL + i) * g);
                    store4(outR + i, load4(outR + i) + load4(inR + i) * g);
                }
                for (; i < count; ++i) outL[i] += inL[i] * g, outR[i] += inR[i] * g;
            } else {
                for (; i + 4 <= count; i += 4) store4(outL + i, load4(outL + i) + load4(inL + i) * g);
                for (; i < count; ++i) outL[i] += inL[i] * g;
            }
        } else {
            // Every channel ramps from where the block began, so both sides glide alike. A run's
            // gains are worked out first, each from the last in locals no store can reach, then
            // added in four at a time: the same products and sums as sample by sample.
            constexpr int kRun = 256;
            const float target = targetLevel, share = step;
            float gains[kRun];
            float g = level;
            for (int from = 0; from < count; from += kRun) {
                const int n = std::min(kRun, count - from);
                // The gain moves before it is used: from level 0 to target 1 at step 0.01, the
                // first gains are 0.01 and 0.0199.
                for (int i = 0; i < n; ++i) gains[i] = g += (target - g) * share;
                float* l = outL + from;
                float* r = outR + from;
                const float* a = inL + from;
                const float* b = inR + from;
                int i = 0;
                for (; i + 4 <= n; i += 4) {
                    const auto k = load4(gains + i);
                    store4(l + i, load4(l + i) + load4(a + i) * k);
                    if (pair) store4(r + i, load4(r + i) + load4(b + i) * k);
                }
                for (; i < n; ++i) {
                    l[i] += a[i] * gains[i];
                    if (pair) r[i] += b[i] * gains[i];
                }
            }
            // Only the last pass stores the end level. On a four-channel bus, c = 0 leaves level
            // alone and c = 2 writes it; storing it earlier would start the second pair from the
            // wrong gain.
            if (c + 2 >= bus->channels) level = g;
        }
    }
    endBlock();
}

void SendEffect::sendSilence(int channels, int count, int start) {
    if (channels <= 0) return;
    count = busRoom(count, start);
    if (count <= 0) return;
    // Repeats the recurrence of send, so a channel that falls silent and returns has the level it
    // would have had anyway. The written flag stays untouched, which lets a resting reverb keep
    // skipping its work.
    if (level != targetLevel) {
        float g = level;
        for (int i = 0; i < count; ++i) g += (targetLevel - g) * step;
        level = g;
    }
    endBlock();
}

bool SendEffect::sendMeasuring(const Buffer* source, int channels, int count, int start, float (&peaks)[2],
                               float* const* mix, int mixChannels) {
    // Every refusal, including the null mix check below, comes before the first write to the bus,
    // the peaks or the mix, so after false the caller can still use send for the same block
    // without adding anything twice.
    if (level != targetLevel || !source || channels <= 0 || count <= 0 || busRoom(count, start) != count ||
        bus->channels != 2 || !Faust::Wide::use16())
        return false;
    const int mixed = mix ? std::min({channels, mixChannels, 2}) : 0;
    float* into[2] = {};
    for (int c = 0; c < mixed; ++c)
        if (!(into[c] = mix[c] ? mix[c] + start : nullptr)) return false;
    bus->written = true;
    // A mono source has 1 % channels equal to 0, so its one buffer feeds both sides of the bus.
    Faust::Wide::sendPeaks16(source[0].data + start, source[1 % channels].data + start, bus->buffers[0].data + start,
                             bus->buffers[1].data + start, count, level, peaks, into[0], into[1]);
    endBlock();
    return true;
}

void DistortionS::process(float* const* outputs, int outputChannels, int frames) {
    if (!active(bus)) return;
    frames = busFrames(*bus, frames);
    const int k = std::min(bus->channels, outputChannels);
    // The clamp changes the bus itself: 0.6 becomes 0.25, while -0.1 stays as it is.
    for (int c = 0; c < k; ++c)
        for (int i = 0; i < frames; ++i) bus->buffers[c].data[i] = std::clamp(bus->buffers[c].data[i], -0.25f, 0.25f);
    addBus(*bus, outputs, outputChannels, frames);
}

void DelayS::process(float* const* outputs, int outputChannels, int frames) {
    if (!active(bus)) return;
    frames = busFrames(*bus, frames);
    // The line holds one second plus 16384 samples: 64384 at 48000 Hz, and exactly the full
    // capacity at 192000 Hz.
    const int length = std::clamp(currentSampleRate() + 16384, 1, kDelayLineCapacity);
    if (lineLength != length) {
        lineLength = length;
        // The old position could lie beyond the end of a shorter line.
        writePosition = 0;
    }
    const int k = std::min({bus->channels, outputChannels, 2});
    for (int c = 0; c < k; ++c) {
        float* line = delayLines[c];
        const float* in = bus->buffers[c].data;
        // The block is stored before the line is read, so a delay of 0 finds this block's own
        // samples.
        for (int i = 0; i < frames; ++i) line[(writePosition + i) % lineLength] = in[i];
        // With a line of 64384, a write position of 100 and a delay of 4800, read is -4700 and
        // wraps to 59684.
        int read = writePosition - std::clamp(sendDelaySamples, 0, lineLength - 1);
        if (read < 0) read += lineLength;
        if (outputs[c])
            for (int i = 0; i < frames; ++i) outputs[c][i] += line[(read + i) % lineLength];
    }
    addBus(*bus, outputs, outputChannels, frames);
    // Advanced only after the channel loop, so both lines use the same position for the block.
    writePosition = (writePosition + frames) % lineLength;
}

void ReverbS::process(float* const* outputs, int outputChannels, int frames) {
    if (!active(bus)) return;
    ReverbUnit* unit = sharedReverbUnits();
    if (!unit) return;
    frames = busFrames(*bus, frames);
    // Set ahead of the resting test, so the object counts as enabled even in a block that adds
    // nothing.
    enabled = true;
    // Nothing was sent and the unit rests (its lines hold zeros and its settings have glided
    // home): it would only add zeros.
    if (!bus->written && unit->resting()) return;
    const int k = std::min(bus->channels, outputChannels);
    if (k == 1) unit->processMono(bus->buffers[0].data, frames);
    else if (k >= 2) unit->process(bus->buffers[0].data, bus->buffers[1].data, frames);
    // The unit has left its output in the bus buffers, so they need clearing even if no channel
    // sent anything.
    bus->written = true;
    addBus(*bus, outputs, outputChannels, frames);
}

void setSendBusesSampleRate(float rate, ReverbUnit* units, int unitCount) {
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(rate > 0.0f)) return;
    sendRate.store(rate, std::memory_order_relaxed);
    for (int i = 0; units && i < unitCount; ++i) units[i].setSampleRate(rate);
}

std::int32_t currentSampleRate() {
    const float r = sendRate.load(std::memory_order_relaxed);
    // Capped far above any delay line's length, so that the conversion and the lengths computed
    // from it stay within int for any rate a caller stored (infinity included).
    return r > 0.0f ? static_cast<std::int32_t>(std::min(r, kHighestRate) + 0.001f) : 44100;
}

void applyReverbPresetToUnits(int type, ReverbUnit* units, int unitCount) {
    // Null units or a count of 0 make this a no-op.
    for (int i = 0; units && i < unitCount; ++i) units[i].applyPreset(type);
}

}  // namespace TQ
