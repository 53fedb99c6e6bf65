#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleRun.h"

#include <algorithm>
#include <bit>
#include <atomic>

namespace TQ {

namespace {

// One pointer to a constant pair: a render loads it once, so it never pairs one install's list
// kernel with another's run kernel.
std::atomic<const SampleKernels*> kernels{nullptr};

bool atOrPast(const SamplePosition& p, const LoopPosition& x) {
    return p.frame > x.frame || (p.frame == x.frame && p.fraction >= x.fraction);
}

bool atOrBefore(const SamplePosition& p, const LoopPosition& x) {
    return p.frame < x.frame || (p.frame == x.frame && x.fraction >= p.fraction);
}

void reflect(SamplePosition& p, std::int32_t about) {
    p.frame = 2 * about - p.frame;
    p.fraction = -p.fraction;
    while (p.fraction >= 1.0f) {
        p.fraction -= 1.0f;
        ++p.frame;
    }
    while (p.fraction < 0.0f) {
        p.fraction += 1.0f;
        --p.frame;
    }
}

void copyRegion(LoopRegion& to, const LoopRegion& from) {
    to.type = from.type;
    to.begin = from.begin;
    to.end = from.end;
    to.beginPosition = {from.begin, 0.0f};
    to.endPosition = {from.end, 0.0f};
}

}  // namespace

void DUVorudSample::clear() {
    audio.clear();
    name.clear();
    defaultVolume = 64;
    globalVolume = 64;
    defaultPan = -1;
    defaultDepth = -1;
    defaultTheta = -1;
    spare = 0;
    loop.clear();
    sustain.clear();
    vibrato = Vibrato();
}

DUVorudSample& DUVorudSample::operator=(const DUVorudSample& source) {
    if (&source == this) return *this;
    clear();
    name = source.name;
    defaultVolume = source.defaultVolume;
    globalVolume = source.globalVolume;
    defaultPan = source.defaultPan;
    defaultDepth = source.defaultDepth;
    defaultTheta = source.defaultTheta;
    audio.assign(source.audio);
    copyRegion(loop, source.loop);
    copyRegion(sustain, source.sustain);
    vibrato = source.vibrato;
    return *this;
}

void DUVorudSample::updateLoops() {
    loop.beginPosition = {loop.begin, 0.0f};
    loop.endPosition = {loop.end, 0.0f};
    sustain.beginPosition = {sustain.begin, 0.0f};
    sustain.endPosition = {sustain.end, 0.0f};
}

bool DUVorudSample::isDefault() const {
    return name.empty() && defaultVolume == 64 && globalVolume == 64 && defaultPan == -1 && defaultDepth == -1 &&
           defaultTheta == -1 && spare == 0 && audio.filename.empty() && audio.speed == 0 && audio.sampleRate == 0 &&
           audio.frames == 0 && loop.type == 0 && loop.begin == 0 && loop.end == 0 && sustain.type == 0 &&
           sustain.begin == 0 && sustain.end == 0 && vibrato.speed == 0 && vibrato.waveform == 0 &&
           vibrato.depth == 0 && vibrato.rate == -1;
}

namespace {

constexpr std::int64_t kFixedOne = std::int64_t{1} << 32;

std::int64_t toFixed(SamplePosition p) {
    return static_cast<std::int64_t>(p.frame) * kFixedOne + static_cast<std::int64_t>(static_cast<double>(p.fraction) * 4294967296.0);
}

SamplePosition fromFixed(std::int64_t v) { return samplePositionAt(v); }

// stepClear's work. Given `runFirst`, a run of at least kRunKernelMinimum positions is not listed:
// its first position and signed stride (32.32 fixed point) go there and into `runStride`. With
// `wrapping`, a forward loop's end ends the stretch on the step that crosses it, which is taken
// too (in the same fixed point), so the render goes on from the loop's beginning without a
// checked step.
int clearSteps(const DUVorudSample& sample, SampleVoice& voice, int i, int count, std::int64_t* runFirst,
               std::int64_t* runStride, bool wrapping = false) {
    const SampleData& audio = sample.audio;
    const LoopRegion& sustain = sample.sustain;
    const LoopRegion& loop = sample.loop;
    // The loop rule that applies at this stage, as the checked steps below apply it.
    const LoopRegion* region = nullptr;
    if (voice.loopStage == 1) {
        if (sustain.type == 0) return i;  // the stage changes on the next step
        region = &sustain;
    } else if (voice.loopStage == 3 && loop.type != 0) {
        region = &loop;
    }
    SamplePosition& p = voice.position;
    const SamplePosition step = voice.step;
    if (step.frame < 0 || p.frame < 0) return i;
    // Steps this large fall to the checked path below (their run would overflow the fixed point).
    if (step.frame >= (1 << 20)) return i;
    // Positions in 32.32 fixed point: each is worked from the run's first one, so no step waits on
    // the carry of the one before, and the run's length is known before it starts.
    const std::int64_t first = toFixed(p), stride = toFixed(step);
    const std::int64_t room = count - i;
    std::int64_t n = 0, span = 0;  // span: what the loop rule takes off the position after the last
    if (voice.direction == 0) {
        // Forward loops and ping-pong loops going forward act only at their end.
        if (region && region->type != 1 && region->type != 2) return i;
        const std::int32_t limit = region ? std::min(audio.frames, region->endPosition.frame) : audio.frames;
        // Every position the run reaches, the one after its last included, stays strictly before
        // the limit: the steps up to the limit need no check, only the one that crosses it.
        const std::int64_t last = static_cast<std::int64_t>(limit) * kFixedOne - 1;
        if (first <= last) n = stride == 0 ? room : std::min(room, (last - first) / stride);
        // The crossing step of a forward loop that ends inside the sound: its position is
        // played, and the next one goes back by the loop's length, as the loop rule moves it.
        const LoopPosition* b = region ? &region->beginPosition : nullptr;
        const LoopPosition* e = region ? &region->endPosition : nullptr;
        if (wrapping && region && region->type == 1 && first <= last && n < room && stride > 0 && b->frame >= 0 &&
            b->frame < e->frame && e->frame <= audio.frames && b->fraction == 0.0f && e->fraction == 0.0f) {
            span = static_cast<std::int64_t>(e->frame - b->frame) * kFixedOne;
            const std::int64_t back = first + (n + 1) * stride - span;
            if (back >= 0 && back < static_cast<std::int64_t>(audio.frames) * kFixedOne) ++n;
            else span = 0;
        }
    } else {
        // Ping-pong and reverse loops going backward act only at their beginning.
        if (region && region->type != 2 && region->type != 3) return i;
        // Strictly after the loop's beginning, and never before the sound's first frame.
        const std::int64_t lowest =
            region ? std::max<std::int64_t>(0, static_cast<std::int64_t>(region->beginPosition.frame) * kFixedOne + 1)
                   : 0;
        if (first >= lowest) n = stride == 0 ? room : std::min(room, (first - lowest) / stride);
    }
    const std::int64_t signedStride = voice.direction == 0 ? stride : -stride;
    if (runFirst && n >= kRunKernelMinimum) {
        *runFirst = first;
        *runStride = signedStride;
        p = fromFixed(first + n * signedStride - span);
        return i + static_cast<int>(n);
    }
    SamplePosition* out = voice.positions + i;
    std::int64_t at = first;
    for (std::int64_t k = 0; k < n; ++k, at += signedStride) out[k] = fromFixed(at);
    if (n > 0) p = fromFixed(first + n * signedStride - span);
    return i + static_cast<int>(n);
}

}  // namespace

int DUVorudSample::stepClear(SampleVoice& voice, int i, int count) const {
    return clearSteps(*this, voice, i, count, nullptr, nullptr);
}

void setSampleKernels(const SampleKernels* pair) { kernels.store(pair, std::memory_order_release); }

void setSampleMixKernel(SampleMixKernel kernel) {
    // Rewritten in place: installs from tests and benchmarks, while nothing renders.
    static SampleKernels alone;
    alone = {kernel, nullptr};
    setSampleKernels(kernel ? &alone : nullptr);
}

void applyLoopToSample(const LoopRegion& region, SampleVoice& voice) {
    SamplePosition& p = voice.position;
    const LoopPosition& b = region.beginPosition;
    const LoopPosition& e = region.endPosition;
    switch (region.type) {
        case 0:
            voice.direction = 0;
            break;
        case 1:
            voice.direction = 0;
            if (atOrPast(p, e)) p.frame += b.frame - e.frame;
            break;
        case 2:
            if (voice.direction == 1 && atOrBefore(p, b)) {
                voice.direction = 0;
                reflect(p, b.frame);
            } else if (voice.direction == 0 && atOrPast(p, e)) {
                voice.direction = 1;
                reflect(p, e.frame);
            }
            break;
        case 3:
            voice.direction = 1;
            if (atOrBefore(p, b)) p.frame += e.frame - b.frame;
            break;
        default:
            break;
    }
}

namespace {

// The writing kernels into plain outputs.
struct WritingSink {
    float* const* outputs;
    int channels;
    SampleMixKernel list;
    SampleRunKernel run;
    // The output frames from `from` on.
    void from(int at, float* (&o)[2]) const {
        for (int c = 0; c < 2; ++c) o[c] = outputs && c < channels && outputs[c] ? outputs[c] + at : nullptr;
    }
    void mixList(int at, const SamplePosition* p, int n) const {
        float* o[2];
        from(at, o);
        list(o, *audio, p, n);
    }
    void mixRun(int at, std::int64_t first, std::int64_t stride, int n) const {
        float* o[2];
        from(at, o);
        run(o, *audio, first, stride, n);
    }
    const SampleData* audio;
};

// The adding kernels into a target with gains; `heard` set when any product added is heard.
struct AddingSink {
    const SampleMixTarget* target;
    SampleAddKernel list;
    SampleAddRunKernel run;
    const SampleData* audio;
    bool* heard;
    void mixList(int at, const SamplePosition* p, int n) const {
        if (list(target->from(at), *audio, p, n)) *heard = true;
    }
    void mixRun(int at, std::int64_t first, std::int64_t stride, int n) const {
        if (run(target->from(at), *audio, first, stride, n)) *heard = true;
    }
};

}  // namespace

template <class Sink>
int DUVorudSample::renderThrough(SampleVoice& voice, int count, const Sink& sink) {
    const std::int32_t frames = audio.frames;
    if (voice.position.frame >= frames || !voice.positions) return 0;
    if (count > voice.capacity - SampleVoice::kLookAhead) count = voice.capacity - SampleVoice::kLookAhead;
    const bool listing = sink.list != nullptr;
    const bool runs = listing && sink.run != nullptr;
    // Listed positions are mixed in stretches, between the runs the run kernel mixes.
    int listedFrom = 0;
    const auto mixListed = [&](int to) {
        if (listing && to > listedFrom) sink.mixList(listedFrom, voice.positions + listedFrom, to - listedFrom);
        listedFrom = to;
    };
    int i = 0;
    while (i < count) {
        std::int64_t first = 0, stride = 0;
        const int from = i;
        i = clearSteps(*this, voice, i, count, runs ? &first : nullptr, &stride, true);
        if (runs && i - from >= kRunKernelMinimum) {
            mixListed(from);
            sink.mixRun(from, first, stride, i - from);
            listedFrom = i;
        }
        if (i >= count) break;
        // A stretch that ended on a loop's end went on from its beginning: another may follow.
        if (i > from && voice.position.frame < frames) continue;
        voice.positions[i] = voice.position;
        SamplePosition& p = voice.position;
        if (voice.direction == 0) {
            p.frame += voice.step.frame;
            p.fraction += voice.step.fraction;
            if (p.fraction >= 1.0f) {
                p.fraction -= 1.0f;
                ++p.frame;
            }
        } else {
            p.frame -= voice.step.frame;
            p.fraction -= voice.step.fraction;
            if (p.fraction < 0.0f) {
                p.fraction += 1.0f;
                --p.frame;
            }
        }
        if (voice.loopStage == 1) {
            if (sustain.type != 0)
                applyLoopToSample(sustain, voice);
            else
                voice.loopStage = 3;  // nothing to hold: the loop applies at once
        }
        if (voice.loopStage == 3 && loop.type != 0) applyLoopToSample(loop, voice);
        ++i;  // the stored position is played; the new one only when it lies inside the sound
        if (p.frame < 0 || p.frame >= frames) break;
    }
    for (int k = 0; k < SampleVoice::kLookAhead && i + k < voice.capacity; ++k) voice.positions[i + k] = {};
    mixListed(i);
    return i;
}

int DUVorudSample::render(SampleVoice& voice, float* const* outputs, int count) {
    const SampleKernels* pair = kernels.load(std::memory_order_acquire);
    const SampleMixKernel list = pair ? pair->mix : nullptr;
    // Runs of 16-bit compact sources stay listed: measured, their runs were slower.
    const SampleRunKernel run = list && audio.buffer.channel[0] ? pair->run : nullptr;
    return renderThrough(voice, count, WritingSink{outputs, std::clamp(audio.channels, 1, 2), list, run, &audio});
}

int DUVorudSample::render(SampleVoice& voice, const SampleMixTarget& target, int count, const SampleKernels& pair,
                          bool& heard) {
    heard = false;
    return renderThrough(voice, count, AddingSink{&target, pair.add, pair.add ? pair.addRun : nullptr, &audio, &heard});
}

const SampleKernels* sampleKernels() { return kernels.load(std::memory_order_acquire); }

}  // namespace TQ
