#include "engine/sound/ChannelVoices.h"

#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SampleRun.h"
#include "engine/cells/Channel.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"
#include "engine/sound/EffectColumn.h"
#include "engine/sound/VoiceServices.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "engine/support/MessageSink.h"
#include "platform/Vectors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace TQ {

TriggerLog& TriggerLog::instance() {
    static TriggerLog log;
    return log;
}

void TriggerLog::clear() {
    size_.store(0, std::memory_order_release);
    dropped_.store(0, std::memory_order_release);
}

void TriggerLog::append(const TriggerRecord& record) {
    const int at = size_.load(std::memory_order_relaxed);
    if (at >= kCapacity) {
        dropped_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    records_[at] = record;
    size_.store(at + 1, std::memory_order_release);
}

//==================================================================================================
// Gain ramp and bus mixing

namespace {

constexpr float kFloor = kAudibleFloor;
constexpr float kZeroFloor = 0x1p-44f;
constexpr int kLayoutChannels[9] = {0, 1, 2, 3, 4, 6, 6, 8, 8};

const Channel& defaultChannel() {
    static const Channel channel;
    return channel;
}

using Vectors::Float4;
using Vectors::Int4;
using Vectors::load4;
using Vectors::store4;

Int4 atOrAboveFloor(Float4 v) { return Vectors::magnitudeBits(v) >= std::bit_cast<std::int32_t>(kFloor); }

bool anyLane(Int4 m) { return Vectors::anyLane(m); }

// 0.99^k: the distance left to the target after k steps of 1%.
constexpr float kStep = 0.99f;
constexpr Float4 kSteps1To4 = {kStep, kStep* kStep, kStep* kStep* kStep, kStep* kStep* kStep* kStep};

}  // namespace

namespace {

// The thread checker instruments the clones' resolver, which the loader runs before that
// checker's runtime is up: its builds take the plain version.
#if defined(__SANITIZE_THREAD__)
#define QV_RAMP_PER_PROCESSOR
#else
#define QV_RAMP_PER_PROCESSOR __attribute__((target_clones("avx2", "default")))
#endif

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

// Eight samples at `source + i` by their gains `g` (modes as rampOneSign8's); `heard` marks the
// lanes at or above the floor. `into` is null unless mode 1 adds: its place is formed only then.
// Vectors by reference: one given by value passes differently in the plain clone.
__attribute__((always_inline)) inline void applyEight(int mode, float* source, float* into, int i, const Float8& g,
                                                      Int8& heard) {
    source += i;
    Float8 s = g;
    if (mode != 2) {
        Float8 x;
        __builtin_memcpy(&x, source, sizeof x);
        s = x * g;
        Int8 bits;
        __builtin_memcpy(&bits, &s, sizeof bits);
        heard |= (bits & 0x7fffffff) >= std::bit_cast<std::int32_t>(kFloor);
    }
    if (mode == 1) {
        Float8 o;
        __builtin_memcpy(&o, into + i, sizeof o);
        o += s;
        __builtin_memcpy(into + i, &o, sizeof o);
    } else {
        __builtin_memcpy(source, &s, sizeof s);
    }
}

// The ramp's stretch of one sign (see rampGain), eight samples at a time: each four take the gains
// the four-sample step gives them, from `distance` (updated) in the same operations (AVX2 has no
// fused multiply-add to round them otherwise). Mode 0 scales `source` in place, 1 adds the scaled
// samples into `into`, 2 writes the gains into `source` (a curve). The samples done (a multiple of
// 8); `audible` set when any scaled sample is at or above the floor (modes 0 and 1).
QV_RAMP_PER_PROCESSOR int rampOneSign8(int mode, float* source, float* into, int count, float target, float& distance,
                                       bool& audible) {
    const Float8 steps = {kSteps1To4[0], kSteps1To4[1], kSteps1To4[2], kSteps1To4[3],
                          kSteps1To4[0], kSteps1To4[1], kSteps1To4[2], kSteps1To4[3]};
    Int8 heard = {};
    float d = distance;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const float next = d * kSteps1To4[3];
        const Float8 at = {d, d, d, d, next, next, next, next};
        const Float8 g = target + at * steps;
        applyEight(mode, source, into, i, g, heard);
        d = next * kSteps1To4[3];
    }
    distance = d;
    for (int k = 0; k < 8; ++k)
        if (heard[k]) audible = true;
    return i;
}

// The two channels of a voice through their ramps together, eight samples at a time, as
// rampOneSign8 takes one (mode 1 adds, 2 writes curves): each channel's distance waits four
// samples on a multiply, so two side by side keep the processor busy. With `check`, it stops
// before the first eight in which a gain of either channel lies below the floor, where the
// four-sample step looks at each gain. The samples done (a multiple of 8, the same for both).
QV_RAMP_PER_PROCESSOR int rampPair8(int mode, bool check, float* const* source, float* const* into, int count,
                                    const float* target, float* distance, bool* audible) {
    const Float8 steps = {kSteps1To4[0], kSteps1To4[1], kSteps1To4[2], kSteps1To4[3],
                          kSteps1To4[0], kSteps1To4[1], kSteps1To4[2], kSteps1To4[3]};
    const std::int32_t floorBits = std::bit_cast<std::int32_t>(kFloor);
    // Whether any lane is set: the two halves' OR through one SSE2 mask move. (Vectors pass by
    // reference or stay in place here: one taken or given by value passes differently in the
    // plain clone.)
    const auto anySet = [](const Int8& m) __attribute__((always_inline)) {
        Int4 half[2];
        __builtin_memcpy(half, &m, sizeof half);
        return Vectors::anyLane(half[0] | half[1]);
    };
    float d0 = distance[0], d1 = distance[1];
    const float t0 = target[0], t1 = target[1];
    // Held apart from the samples the loop stores, which might otherwise be read as changing them.
    float* const from0 = source[0];
    float* const from1 = source[1];
    float* const to0 = into[0];
    float* const to1 = into[1];
    Int8 heard0 = {}, heard1 = {};
    int i = 0;
    // The loop written out for each mode and check, with both channels' variables in registers.
    const auto run = [&](auto adding, auto checked) __attribute__((always_inline)) {
        for (; i + 8 <= count; i += 8) {
            const float next0 = d0 * kSteps1To4[3], next1 = d1 * kSteps1To4[3];
            const Float8 g0 = t0 + Float8{d0, d0, d0, d0, next0, next0, next0, next0} * steps;
            const Float8 g1 = t1 + Float8{d1, d1, d1, d1, next1, next1, next1, next1} * steps;
            if constexpr (decltype(checked)::value) {
                const Int8 low0 = (__builtin_bit_cast(Int8, g0) & 0x7fffffff) < floorBits;
                const Int8 low1 = (__builtin_bit_cast(Int8, g1) & 0x7fffffff) < floorBits;
                if (anySet(low0 | low1)) break;
            }
            if constexpr (decltype(adding)::value) {
                Float8 x0, x1, o0, o1;
                __builtin_memcpy(&x0, from0 + i, sizeof x0);
                __builtin_memcpy(&x1, from1 + i, sizeof x1);
                const Float8 s0 = x0 * g0, s1 = x1 * g1;
                heard0 |= (__builtin_bit_cast(Int8, s0) & 0x7fffffff) >= floorBits;
                heard1 |= (__builtin_bit_cast(Int8, s1) & 0x7fffffff) >= floorBits;
                __builtin_memcpy(&o0, to0 + i, sizeof o0);
                __builtin_memcpy(&o1, to1 + i, sizeof o1);
                o0 += s0;
                o1 += s1;
                __builtin_memcpy(to0 + i, &o0, sizeof o0);
                __builtin_memcpy(to1 + i, &o1, sizeof o1);
            } else {
                __builtin_memcpy(from0 + i, &g0, sizeof g0);
                __builtin_memcpy(from1 + i, &g1, sizeof g1);
            }
            d0 = next0 * kSteps1To4[3];
            d1 = next1 * kSteps1To4[3];
        }
    };
    using Yes = std::true_type;
    using No = std::false_type;
    if (mode == 1) check ? run(Yes{}, Yes{}) : run(Yes{}, No{});
    else check ? run(No{}, Yes{}) : run(No{}, No{});
    distance[0] = d0;
    distance[1] = d1;
    if (anySet(heard0)) audible[0] = true;
    if (anySet(heard1)) audible[1] = true;
    return i;
}

// A settled ramp's samples times one gain, eight at a time (modes as rampOneSign8's). The samples
// done (a multiple of 8).
QV_RAMP_PER_PROCESSOR int settled8(int mode, float* source, float* into, int count, float gain, bool& audible) {
    const Float8 g = Float8{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f} * gain;
    Int8 heard = {};
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        applyEight(mode, source, into, i, g, heard);
    }
    for (int k = 0; k < 8; ++k)
        if (heard[k]) audible = true;
    return i;
}

// Which way a ramp from `current` to `target` goes.
enum class RampWay {
    silent,   // settled at zero: nothing sounds
    settled,  // closer than the floor: one gain for all
    oneSign,  // from a gain to a target of one sign, both at least twice the floor: never silent
    falling   // any other: each gain is looked at, the note ends where one falls below the floor
};

RampWay rampWay(float current, float target) {
    if (std::fabs(target - current) < kFloor)
        return target == 0.0f && std::fabs(current) < kZeroFloor ? RampWay::silent : RampWay::settled;
    // From a gain to a target of one sign, both at least twice the floor, the gain stays above
    // 0.99 x the smaller plus 0.0099 x the larger (rounding included): it never falls silent, and
    // the loop need not look for it.
    const float smaller = std::min(std::fabs(current), std::fabs(target));
    return (current > 0.0f) == (target > 0.0f) && smaller >= 2.0f * kFloor ? RampWay::oneSign : RampWay::falling;
}

// A ramp moving (oneSign or falling) from sample `i` on, `distance` left to its target and
// `heard` set when a sample before `i` was at or above the floor: the rest of rampGain.
template <bool Accumulate, bool Curve>
bool rampFrom(float (&gain)[2], float* source, float* into, int count, int i, float distance, bool heard, RampWay way) {
    const auto in4 = [&](int k) { return Curve ? Float4{1.0f, 1.0f, 1.0f, 1.0f} : load4(source + k); };
    const auto sample = [&](int k) { return Curve ? 1.0f : source[k]; };
    const auto emit4 = [&](int k, Float4 s) {
        if constexpr (Accumulate) store4(into + k, load4(into + k) + s);
        else store4(source + k, s);
    };
    const auto emit = [&](int k, float s) {
        if constexpr (Accumulate) into[k] += s;
        else source[k] = s;
    };
    float& current = gain[0];
    const float target = gain[1];
    Int4 audible = {};
    if (heard) audible[0] = -1;
    const auto silenceFrom = [&](int k) {
        current = 0.0f;
        gain[1] = 0.0f;
        if constexpr (!Accumulate) std::fill(source + k, source + count, 0.0f);
        return anyLane(audible);
    };
    if (way == RampWay::oneSign) {
        for (; i + 4 <= count; i += 4) {
            const Float4 s = in4(i) * (target + distance * kSteps1To4);
            emit4(i, s);
            if constexpr (!Curve) audible |= atOrAboveFloor(s);
            distance *= kSteps1To4[3];
        }
    }
    for (; i + 4 <= count; i += 4) {
        const Float4 g = target + distance * kSteps1To4;
        if (!anyLane(atOrAboveFloor(g) == 0)) {
            const Float4 s = in4(i) * g;
            emit4(i, s);
            if constexpr (!Curve) audible |= atOrAboveFloor(s);
        } else {
            // The gain falls below the floor inside these four: the note ends there.
            for (int k = 0; k < 4; ++k) {
                if (std::fabs(g[k]) < kFloor) return silenceFrom(i + k);
                const float s = sample(i + k) * g[k];
                emit(i + k, s);
                if (!Curve && std::fabs(s) >= kFloor) audible[0] = -1;
            }
        }
        distance *= kSteps1To4[3];
    }
    for (; i < count; ++i) {
        distance *= kStep;
        const float g = target + distance;
        if (std::fabs(g) < kFloor) return silenceFrom(i);
        const float s = sample(i) * g;
        emit(i, s);
        if (!Curve && std::fabs(s) >= kFloor) audible[0] = -1;
    }
    // Arrived (closer than the floor): later blocks scale by the target alone.
    current = std::fabs(distance) < kFloor ? target : target + distance;
    return anyLane(audible);
}

// The ramp over `count` samples of `source`: in place when `into` is null, else added into
// `into` (source unchanged), so a voice reaches the bus in one pass. True when any scaled sample
// is at or above the floor.
template <bool Accumulate, bool Curve = false>
bool rampGain(float (&gain)[2], float* source, float* into, int count) {
    static_assert(!(Accumulate && Curve));
    constexpr int mode = Curve ? 2 : Accumulate ? 1 : 0;
    float& current = gain[0];
    const float target = gain[1];
    const RampWay way = rampWay(current, target);
    if (way == RampWay::silent) {
        current = 0.0f;
        gain[1] = 0.0f;
        if constexpr (!Accumulate) std::fill_n(source, count, 0.0f);
        return false;
    }
    if (way == RampWay::settled) {
        current += (target - current) * 0.01f;
        bool heard = false;
        int i = settled8(mode, source, into, count, current, heard);
        Int4 audible = {};
        if (heard) audible[0] = -1;
        // A curve is the ramp over ones: each gain itself (1 x g is g), its audibility not asked.
        for (; i + 4 <= count; i += 4) {
            const Float4 s = (Curve ? Float4{1.0f, 1.0f, 1.0f, 1.0f} : load4(source + i)) * current;
            if constexpr (Accumulate) store4(into + i, load4(into + i) + s);
            else store4(source + i, s);
            if constexpr (!Curve) audible |= atOrAboveFloor(s);
        }
        for (; i < count; ++i) {
            const float s = (Curve ? 1.0f : source[i]) * current;
            if constexpr (Accumulate) into[i] += s;
            else source[i] = s;
            if (!Curve && std::fabs(s) >= kFloor) audible[0] = -1;
        }
        return anyLane(audible);
    }
    // Each sample moves the gain 1% of the way: after k samples the distance is 0.99^k of the
    // first one. Worked from that closed form, four samples need not wait on each other.
    float distance = current - target;
    bool heard = false;
    int i = 0;
    if (way == RampWay::oneSign) i = rampOneSign8(mode, source, into, count, target, distance, heard);
    return rampFrom<Accumulate, Curve>(gain, source, into, count, i, distance, heard, way);
}

// Two channels' ramps, as rampGain takes each (adding, or curves): the stretches of both that
// move go side by side, the rest one after the other. `into` two distinct channels (adding).
// True when any scaled sample of either is at or above the floor.
template <bool Accumulate, bool Curve>
bool rampGainPair(float (&gains)[2][2], float* const (&source)[2], float* const (&into)[2], int count) {
    static_assert(Accumulate != Curve);
    const RampWay way[2] = {rampWay(gains[0][0], gains[0][1]), rampWay(gains[1][0], gains[1][1])};
    const auto moving = [](RampWay w) { return w == RampWay::oneSign || w == RampWay::falling; };
    if (!moving(way[0]) || !moving(way[1])) {
        const bool first = rampGain<Accumulate, Curve>(gains[0], source[0], into[0], count);
        return rampGain<Accumulate, Curve>(gains[1], source[1], into[1], count) || first;
    }
    const float target[2] = {gains[0][1], gains[1][1]};
    float distance[2] = {gains[0][0] - target[0], gains[1][0] - target[1]};
    bool heard[2] = {false, false};
    const bool check = way[0] == RampWay::falling || way[1] == RampWay::falling;
    const int i = rampPair8(Curve ? 2 : 1, check, source, into, count, target, distance, heard);
    const bool first =
        rampFrom<Accumulate, Curve>(gains[0], source[0], into[0], count, i, distance[0], heard[0], way[0]);
    return rampFrom<Accumulate, Curve>(gains[1], source[1], into[1], count, i, distance[1], heard[1], way[1]) || first;
}

}  // namespace

bool applyGainRamp(float (&gain)[2], float* samples, int count) { return rampGain<false>(gain, samples, nullptr, count); }

bool addWithGainRamp(float (&gain)[2], const float* samples, float* into, int count) {
    return rampGain<true>(gain, const_cast<float*>(samples), into, count);
}

bool addWithGainRamps(float (&gains)[2][2], const float* const (&samples)[2], float* const (&into)[2], int count) {
    if (into[0] == into[1]) {
        const bool first = addWithGainRamp(gains[0], samples[0], into[0], count);
        return addWithGainRamp(gains[1], samples[1], into[1], count) || first;
    }
    float* const source[2] = {const_cast<float*>(samples[0]), const_cast<float*>(samples[1])};
    return rampGainPair<true, false>(gains, source, into, count);
}

namespace {

// The ramp's gain for each of `count` frames, as applyGainRamp would scale ones by it.
void gainRampCurve(float (&gain)[2], float* curve, int count) { rampGain<false, true>(gain, curve, nullptr, count); }
// Two channels' curves (distinct), each as gainRampCurve writes it.
void gainRampCurves(float (&gains)[2][2], float* const (&curves)[2], int count) {
    float* const none[2] = {nullptr, nullptr};
    rampGainPair<false, true>(gains, curves, none, count);
}

}  // namespace

namespace {

// The thread checker instruments the clones' resolver, which the loader runs before that
// checker's runtime is up: its builds take the plain version.
#if defined(__SANITIZE_THREAD__)
#define QV_PER_PROCESSOR
#else
#define QV_PER_PROCESSOR __attribute__((target_clones("avx512f", "avx", "default")))
#endif
// out[i] += in[i], as wide as the processor adds: every channel's buffers pass through here each
// block.
QV_PER_PROCESSOR void addSamples(float* out, const float* in, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        Float8 a, b, c, d;
        __builtin_memcpy(&a, out + i, sizeof a);
        __builtin_memcpy(&b, out + i + 8, sizeof b);
        __builtin_memcpy(&c, in + i, sizeof c);
        __builtin_memcpy(&d, in + i + 8, sizeof d);
        a += c;
        b += d;
        __builtin_memcpy(out + i, &a, sizeof a);
        __builtin_memcpy(out + i + 8, &b, sizeof b);
    }
    addInPlace(out + i, in + i, count - i);
}

}  // namespace

void mixIntoBus(float* const* outputs, int outputChannels, const Buffer* source, int channels, int count, int start) {
    const int n = std::min(outputChannels, channels);
    if (start < 0 || count <= 0) return;
    count = std::min<int>(count, static_cast<int>(Buffer::kFrames) - start);
    for (int c = 0; c < n; ++c) {
        if (!outputs[c]) continue;
        float* out = outputs[c] + start;
        const float* in = source[c].data + start;
        addSamples(out, in, count);
    }
}

//==================================================================================================
// The list

ChannelVoices::~ChannelVoices() {
    if (voiceServices().groups) clear();
}

void ChannelVoices::init(int slot, int channel) {
    slot_ = slot;
    channel_ = channel;
    sounding_ = 0;
    // Only the first slot's strips render their channels (SlotTable).
    if (!processor_) processor_ = std::make_unique<ChannelX>(channel, slot == 0);
    // The first slot's lists get their head group at once; another slot's list gets it when its
    // first cell plays (playGroup): 63 slots of 65 lists would otherwise hold 2 MB of idle notes.
    if (slot == 0 && voiceServices().groups && !head_) pushGroup(nullptr);
    if (head_) {
        head_->state = NoteGroup::kIdle;
        for (Note* n : head_->notes)
            if (n) n->current.flags = 0;
    }
}

int ChannelVoices::groupCount() const {
    int n = 0;
    for (const NoteGroup* g = head_; g; g = g->next) ++n;
    return n;
}

bool ChannelVoices::pushGroup(const NoteGroup* source) {
    const VoiceServices& services = voiceServices();
    if (!services.groups) return false;
    NoteGroup* group = services.groups->allocate(source);
    if (!group) return false;
    group->previous = group->next = nullptr;
    if (!head_) {
        if (!group->notes[0] && services.notes) {
            group->notes[0] = services.notes->allocate();
            if (group->notes[0]) group->notes[0]->reset();
        }
        for (Note* n : group->notes)
            if (n) {
                n->resetVoice(0.0f);
                n->current.flags = 0;
            }
        group->dropLayers(1);
        head_ = group;
        return true;
    }
    NoteGroup* tail = head_;
    while (tail->next) tail = tail->next;
    tail->next = group;
    group->previous = tail;
    return true;
}

NoteGroup* ChannelVoices::removeGroup(NoteGroup* group) {
    if (!group) return nullptr;
    NoteGroup* next = group->next;
    if (group->previous) group->previous->next = next;
    if (next) next->previous = group->previous;
    if (head_ == group) head_ = next;
    group->previous = group->next = nullptr;
    if (NoteGroupPool* pool = voiceServices().groups; !pool || !pool->release(group)) group->clear();
    return next;
}

void ChannelVoices::clear() {
    while (head_) removeGroup(head_);
}

void ChannelVoices::stopAll() {
    if (!head_) return;
    while (head_->next) removeGroup(head_->next);
    for (Note* n : head_->notes)
        if (n) {
            n->current.flags = 0;
            if (n->chain) n->chain->setChainFlags(0);
        }
}

void ChannelVoices::reset() {
    headPattern_ = kNoPattern;
    headRow_ = -1;
    if (head_) {
        while (head_->next) removeGroup(head_->next);
        head_->state = NoteGroup::kIdle;
        for (Note* n : head_->notes)
            if (n) {
                n->releaseChain();
                n->current = NoteFrameData();
                n->resetVoice(0.0f);
            }
    }
    delayMemory_[0] = delayMemory_[1] = plusMemory_ = 0;
    if (processor_) processor_->reset();
}

void ChannelVoices::keyOff() {
    for (NoteGroup* g = head_; g; g = g->next) g->noteOffGroup();
}

void ChannelVoices::cutAll(MidiOutput* midi, int offset, int tickFrames) {
    headPattern_ = kNoPattern;
    for (NoteGroup* g = head_; g; g = g->next)
        for (Note* n : g->notes) {
            if (!n) continue;
            n->cut(false);
            n->sendMidi(midi, offset, tickFrames);
            for (Note::Frame* f = n->chain; f; f = f->next != f ? f->next : nullptr)
                if (!VoiceFlag::silent(f->flags)) f->flags |= VoiceFlag::kReleased;
        }
}

void ChannelVoices::flagHeadGroup(std::uint8_t flags) {
    if (!head_) return;
    for (Note* n : head_->notes) {
        if (!n) continue;
        n->current.flags |= flags;
        if (n->chain) n->chain->flagChain(flags);
    }
}

void ChannelVoices::releaseKey(int instrument, int key) {
    for (NoteGroup* g = head_; g; g = g->next)
        for (Note* n : g->notes)
            if (n && n->sounding() && n->key == key && (instrument < 0 || n->lastInstrument - 1 == instrument))
                n->release();
}

int ChannelVoices::noteDevice() const {
    // A head that never played a note counts as no note.
    if (!head_ || !head_->notes[0] || !head_->notes[0]->instrument) return 0;
    return head_->notes[0]->device;
}

const Channel& ChannelVoices::settings(const VoiceContext& context) const {
    if (context.liveChannels && channel_ >= 0 && channel_ <= 64) return context.liveChannels[channel_];
    return defaultChannel();
}

//==================================================================================================
// Triggering

namespace {

// The cell of a track at a row and sub-row index; null when there is none or it is empty.
const DUVorudSubrow* findPatternCell(const Pattern* pattern, int track, int row, int subrow) {
    if (!pattern || track < 0 || track >= 64 || row < 0 || row >= 256) return nullptr;
    const Track* t = pattern->tracks[static_cast<std::size_t>(track)].get();
    if (!t) return nullptr;
    const DUVorudRow& cell = t->cellAt(row);
    if (subrow == 0) return cell.isEmpty(false) ? nullptr : &cell;
    const DUVorudSubrow* sub = cell.findSubrow(subrow);
    return sub && !sub->isEmpty(false) ? sub : nullptr;
}

bool isDelay(const DUVorudEffect& e) { return e.command == 'S' && e.high == 'D'; }
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const DUVorudSample* sampleOf(const Module* module, int instrumentNumber, int sampleNumber) {
    if (!module || sampleNumber < 1) return nullptr;
    int local = 0;
    const DUVorudInstruments* bank = module->instruments.bankFor(instrumentNumber - 1, local);
    if (!bank) return nullptr;
    // Song instruments play the song's samples, library instruments the library's.
    return bank->sample(sampleNumber);  // null outside the bank: a silent layer
}

}  // namespace

NoteGroup* ChannelVoices::triggerNote(NoteGroup& group, const VoiceContext& context, int frame, const CellFields* cell,
                                      const CellFields* overrideCell, int pattern) {
    const VoiceServices& services = voiceServices();
    Note* first = group.notes[0];
    if (!first) return nullptr;
    const Channel& channel = settings(context);
    // 1. Every layer takes the cell.
    for (Note* n : group.notes) {
        if (!n) continue;
        if (cell) {
            n->cell = *cell;
            if (overrideCell) {
                n->cell.instrument = overrideCell->instrument;
                n->cell.volume = overrideCell->volume;
                n->cell.panning = overrideCell->panning;
                n->cell.depth = overrideCell->depth;
                n->cell.effect = overrideCell->effect;
            }
        }
        if (pattern >= 0) {
            n->pattern = static_cast<std::uint8_t>(pattern);
            n->subrow = n->cell.index;
        }
        n->processor = processor_.get();
        n->channel = &channel;
        n->slot = context.slot;
        n->noteFlags = static_cast<std::uint16_t>(context.slotFlags & (NoteFlag::kNewRow | NoteFlag::kNewTick | NoteFlag::kMacro));
    }
    const CellFields& c = first->cell;
    // 2. Note delay.
    const Module* song = context.module;
    int instrumentNumber = c.instrument;
    bool delay = false;
    int keyDelay = -1;
    if (isDelay(c.effect)) delay = true;
    else if (c.effect.command == 'S' && c.effect.high == '0' && c.effect.low == '0' && (delayMemory_[1] >> 4) == 0xD) delay = true;
    else if (c.effect.command == '+') delay = true;
    if (!delay && song && instrumentNumber > 0 && c.hasPitch() && c.note() < 120) {
        const Instrument& instrument = song->instruments.at(instrumentNumber - 1);
        const DUVorudRow& k = instrument.keymap.cellAt(c.note());
        if (isDelay(k.effect)) {
            delay = true;
            keyDelay = hexDigit(k.effect.low);
        }
    }
    if (group.state == NoteGroup::kIdle && delay) {
        group.state = 0;
        if (isDelay(c.effect) || c.effect.command == 'S') {
            const int low = hexDigit(c.effect.low);
            if (isDelay(c.effect)) delayMemory_[1] = static_cast<std::uint8_t>(0xD0 | std::max(low, 0));
            group.state = static_cast<std::uint8_t>(group.state + (delayMemory_[1] & 15));
        } else if (c.effect.command == '+') {
            const int v = hexDigit(c.effect.high) * 16 + hexDigit(c.effect.low);
            if (v > 0) plusMemory_ = static_cast<std::uint8_t>(v);
            group.state = static_cast<std::uint8_t>(group.state + plusMemory_);
        } else if (keyDelay >= 0) {
            delayMemory_[0] = static_cast<std::uint8_t>(0xD0 | keyDelay);
            group.state = static_cast<std::uint8_t>(group.state + (delayMemory_[0] & 15));
        }
        if (group.state > 0) {
            for (Note* n : group.notes)
                if (n) n->current.flags = static_cast<std::uint8_t>(first->current.flags | VoiceFlag::kWaiting);
            return nullptr;
        }
    } else if (group.state != NoteGroup::kIdle && group.state > 0) {
        // Each tick of the wait counts, the tick that set it included; the note starts on the
        // tick after the count reached 0.
        --group.state;
        return nullptr;
    }
    group.state = NoteGroup::kIdle;
    for (Note* n : group.notes)
        if (n) n->current.flags = static_cast<std::uint8_t>(first->current.flags & ~VoiceFlag::kWaiting);

    // 3. The instrument number.
    const int note = c.note();
    const bool hasPitch = c.hasPitch();
    const int fixed = channel.instrument;
    if (fixed > 0) {
        instrumentNumber = hasPitch && (note < 120 || note == Pitch::kDitto) ? fixed : 0;
    } else if (hasPitch && note == Pitch::kDitto) {
        instrumentNumber = first->lastInstrument;
    }
    for (Note* n : group.notes)
        if (n) n->cell.instrument = static_cast<std::int16_t>(instrumentNumber);

    // 4. A holder for the previous note.
    NoteGroup* holder = nullptr;
    const bool portamento = c.isTonePortamento();
    if (instrumentNumber != 0 && hasPitch && !(portamento && instrumentNumber == first->lastInstrument)) {
        group.slot = context.slot;
        holder = services.groups ? services.groups->allocate() : nullptr;
        if (!holder) {
            postMessage("ERROR: Polyphony limit reached: no free note group for a new note.", 1, 1.0f);
            return nullptr;
        }
        holder->copyFrom(group);
        if (holder->notes[0]) holder->notes[0]->slot = context.slot;
    }

    // 5. First tick; the instrument.
    const Instrument* instrument = nullptr;
    if (instrumentNumber != 0 && song) instrument = &song->instruments.at(instrumentNumber - 1);
    for (Note* n : group.notes) {
        if (!n) continue;
        n->noteFlags |= NoteFlag::kFirstTick;
        if (instrumentNumber != 0) {
            n->noteFlags |= NoteFlag::kInstrumentGiven;
            n->lastInstrument = static_cast<std::int16_t>(instrumentNumber);
            n->instrument = instrument;
        }
    }
    // 6. Ditto retriggers.
    if (hasPitch && note == Pitch::kDitto && !portamento)
        for (Note* n : group.notes)
            if (n) n->noteFlags |= NoteFlag::kTrigger;
    // 7. Cut, off or a key.
    if (first->instrument && hasPitch && note != Pitch::kDitto) {
        if (note == Pitch::kCut) {
            group.cutGroup();
        } else if (note == Pitch::kOff) {
            group.noteOffGroup();
        } else if (note < 120) {
            const DUVorudRow& keyCell = first->instrument->keymap.cellAt(note);
            const bool keyPortamento = keyCell.effect.command == 'G' || keyCell.effect.command == 'L';
            if (!(first->playedKey >= 0 && (portamento || keyPortamento))) {
                const int mapped = (keyCell.pitch & 0x8000) ? note : keyCell.pitch & 0x7F;
                if (mapped < 126) {
                    const int fine = (c.pitch & 0xFF) < 121 ? (c.pitch >> 8) & 0x7F : 0;
                    for (Note* n : group.notes) {
                        if (!n) continue;
                        n->key = static_cast<std::int8_t>(note);
                        n->playedKey = static_cast<std::int16_t>((fine << 8) | std::min(mapped, 119));
                        n->noteFlags |= NoteFlag::kTrigger | NoteFlag::kKeyChanged;
                    }
                }
            }
        }
    }
    // 8. Velocity layers and samples.
    if ((first->noteFlags & NoteFlag::kTrigger) && first->instrument) {
        const Instrument& ins = *first->instrument;
        const bool midiOut = ins.MIDIOut != 0;
        if (!midiOut && first->key >= 0 && first->key < 120) {
            const int velocity = c.volume >= 0 ? std::min<int>(c.volume, 127) : 64;
            for (Note* n : group.notes)
                if (n) n->velocity = static_cast<std::uint8_t>(velocity);
        }
        const int k = std::clamp<int>(first->key, 0, 119);
        const DUVorudRow& keyCell = ins.keymap.cellAt(k);
        const auto& words = ins.layers[static_cast<std::size_t>(k)];
        for (int i = 0; i < NoteGroup::kLayers; ++i) {
            int sampleNumber = 0;
            if (!midiOut && first->key >= 0) {
                if (i == 0 && keyCell.instrument >= 1) {
                    sampleNumber = keyCell.instrument;
                } else {
                    int found = 0;
                    const int want = keyCell.instrument >= 1 ? i : i + 1;
                    for (KeyLayer w : words) {
                        if (w == 0) break;
                        const int low = w & 0xFF, high = (w >> 8) & 0xFF;
                        if (first->velocity >= low && first->velocity <= high && ++found == want) {
                            sampleNumber = Instrument::layerSample(w);
                            break;
                        }
                    }
                }
            }
            if (sampleNumber == 0) {
                if (i == 0) {
                    first->sample = nullptr;
                } else {
                    group.dropLayers(i);
                    break;
                }
                continue;
            }
            // A note without an instrument number plays on with the instrument it last had: its
            // samples are that instrument's bank's.
            const DUVorudSample* sample =
                sampleOf(song, instrumentNumber != 0 ? instrumentNumber : first->lastInstrument, sampleNumber);
            if (i > 0) {
                if (!group.notes[i]) {
                    group.notes[i] = services.notes ? services.notes->allocate(first) : nullptr;
                    if (!group.notes[i]) break;
                } else {
                    group.notes[i]->copyFrom(*first);
                }
            }
            group.notes[i]->sample = sample;
        }
        if (midiOut)
            for (Note* n : group.notes)
                if (n) n->sample = nullptr;
    }
    // 9. What the cell does to each layer; the channel's speech hears the cell once.
    bool speech = true;
    for (Note* n : group.notes)
        if (n) {
            n->applyCell(context.sampleRate, context.msPerTick, speech);
            speech = false;
            n->sendMidi(context.midi, frame, context.tickFrames());
        }
    // 10.
    const bool triggered = (first->noteFlags & NoteFlag::kTrigger) != 0;
    for (Note* n : group.notes)
        if (n) n->noteFlags &= static_cast<std::uint16_t>(~(NoteFlag::kTrigger | NoteFlag::kFirstTick));
    if (first->instrument && triggered) return holder;
    if (holder && services.groups && !services.groups->release(holder)) holder->clear();
    return nullptr;
}

bool ChannelVoices::playCell(const VoiceContext& context, int frame, int listPosition, const DUVorudSubrow& cell,
                             int pattern) {
    TriggerRecord record;
    record.slot = slot_;
    record.channel = channel_;
    record.frame = frame;
    record.listPosition = listPosition;
    record.pattern = pattern;
    record.cell = &cell;
    record.pitch = cell.pitch;
    record.volume = cell.volume;
    record.instrument = cell.instrument;
    record.panning = cell.panning;
    record.depth = cell.depth;
    record.effect = cell.effect;
    record.row = cell.index;
    TriggerLog::instance().append(record);
    if (cell.hasPitch()) {
        const bool ends = cell.pitch == Pitch::kCut || cell.pitch == Pitch::kOff;
        headPattern_ = ends || pattern < 0 ? kNoPattern : pattern;
        // A sub-row's note belongs to the row its sub-row is in: a sub-row's index is its number.
        if (ends) headRow_ = -1;
        else if (dynamic_cast<const DUVorudRow*>(&cell)) headRow_ = cell.index;
    }
    CellFields fields;
    fields.assign(cell);
    return playGroup(context, frame, listPosition, &fields, pattern);
}

bool ChannelVoices::playGroup(const VoiceContext& context, int frame, int listPosition, const CellFields* cell,
                              int pattern) {
    if (!head_ && !pushGroup(nullptr)) return false;
    // 1. Past-note action.
    bool pastAction = false;
    const CellFields* effectCell = cell;
    NoteGroup* at = head_;
    for (int i = 0; i < listPosition && at; ++i) at = at->next;
    if (!at || !at->notes[0]) return false;
    if (!effectCell) effectCell = &at->notes[0]->cell;
    const DUVorudEffect& e = effectCell->effect;
    if (e.command == 'S' && e.high == '7' && e.low >= '0' && e.low <= '2') {
        for (NoteGroup* g = at->next; g; g = g->next)
            for (Note* n : g->notes) {
                if (!n) continue;
                if (e.low == '0') n->cut(false);
                else if (e.low == '1') n->noteOff(false);
                else n->fadeOut(false);
            }
        pastAction = true;
    }
    // 3. The slave channel's cell overrides all but the pitch.
    CellFields slaveFields;
    const CellFields* overrideCell = nullptr;
    const Channel& channel = settings(context);
    if (cell && channel.slave >= 1 && channel.slave <= 64 && channel.slave - 1 != channel_) {
        const bool current = pattern < 0 || (context.pattern && pattern == context.pattern->index);
        if (const DUVorudSubrow* s =
                findPatternCell(context.pattern, channel.slave - 1, context.row, current ? cell->index : 0)) {
            slaveFields.assign(*s);
            overrideCell = &slaveFields;
        }
    }
    // 4.
    NoteGroup* previous = triggerNote(*at, context, frame, cell, overrideCell, pattern);
    if (!previous) return false;
    // 5.
    Note* old = previous->notes[0];
    Note* fresh = at->notes[0];
    const bool oldReleased = old && (old->current.flags & VoiceFlag::kReleased);
    if (old && old->sounding()) {
        if (!pastAction && !oldReleased)
            for (Note* n : previous->notes)
                if (n) n->release();
        const bool keepOnDevice = old->instrument && old->instrument->MIDIOut && old->newNoteAction == 1;
        if (!keepOnDevice)
            pushGroup(previous);
        else
            for (Note* n : previous->notes)
                if (n) n->current.flags = 0;
    }
    if (!pastAction && !oldReleased && old && fresh && fresh->instrument && old->lastInstrument == fresh->lastInstrument) {
        for (int i = 0; i < NoteGroup::kLayers; ++i) {
            if (!previous->notes[i] || !at->notes[i]) continue;
            for (int env = 0; env < 4; ++env)
                if (fresh->instrument->envelopes[static_cast<std::size_t>(env)].carry)
                    at->notes[i]->envelopes[env] = previous->notes[i]->envelopes[env];
        }
    }
    if (!pastAction && !oldReleased && fresh && fresh->instrument && fresh->sounding()) {
        const Instrument& ins = *fresh->instrument;
        for (NoteGroup* g = head_; g; g = g->next) {
            if (g == at || !g->notes[0] || g->notes[0]->instrument != &ins || !g->notes[0]->sounding()) continue;
            const Note& other = *g->notes[0];
            bool match = false;
            switch (ins.duplicateCheckType) {
                case 1: match = other.playedKey == fresh->playedKey; break;
                case 2: {
                    const int a = ins.keymap.cellAt(std::clamp<int>(other.key, 0, 119)).instrument;
                    const int b = ins.keymap.cellAt(std::clamp<int>(fresh->key, 0, 119)).instrument;
                    match = other.key >= 0 && fresh->key >= 0 && a == b;
                    break;
                }
                case 3: match = true; break;
                default: break;
            }
            if (!match) continue;
            if (ins.duplicateAction == 0) g->cutGroup();
            else if (ins.duplicateAction == 1) g->noteOffGroup();
            else if (ins.duplicateAction == 2) g->fadeGroup();
        }
    }
    if (NoteGroupPool* pool = voiceServices().groups; !pool || !pool->release(previous)) previous->clear();
    return true;
}

//==================================================================================================
// The tick

namespace {

// The guitar that plays a note: instruments on "(Internal Synth)" with MIDI channel 2 play the
// first, channel 3 the second.
Guitar* guitarFor(const VoiceContext& context, const Note& n) {
    const int guitar = n.instrument ? n.instrument->internalGuitar() : -1;
    return guitar >= 0 ? context.guitars[guitar] : nullptr;
}

}  // namespace

bool ChannelVoices::update(const VoiceContext& context, int frame) {
    bool sounding = false;
    FramePool* frames = voiceServices().frames;
    int position = 0;
    for (NoteGroup* g = head_; g; g = g->next, ++position) {
        if (g->state != NoteGroup::kIdle && g->state < 128) playGroup(context, frame, position, nullptr, -1);
        bool speech = true;  // the layers of the head group share one speech step per tick
        for (Note* n : g->notes) {
            if (!n) continue;
            const bool voice = (n->sample && (n->current.flags & VoiceFlag::kSampleVoice)) || n->usesInternalSynth();
            if (voice && !n->chain && frames && !VoiceFlag::silent(n->current.flags)) {
                n->chain = frames->allocate();
                if (n->chain) {
                    static_cast<NoteFrameData&>(*n->chain) = n->current;
                    n->chain->start = static_cast<std::uint16_t>(frame);
                }
            }
            // The effect column acts on the head group while its slot plays.
            if (position == 0 && context.slotState == 1 && !VoiceFlag::silent(n->current.flags)) {
                ChannelEffects::process(n->processor, *n, speech);
                speech = false;
            }
            if (!VoiceFlag::silent(n->current.flags)) n->tick(context.msPerTick);
            n->sendMidi(context.midi, frame, context.tickFrames());
            // Released notes of the synthesizer end here; device notes have sent their note-off.
            if ((n->current.flags & VoiceFlag::kMidiVoice) && (n->current.flags & VoiceFlag::kReleased))
                n->current.flags = 0;
            if (n->chain) {
                Note::Frame* last = n->chain->last();
                if (n->current.differsFrom(*last)) {
                    if (last->start == frame) {
                        const std::uint16_t start = last->start;
                        static_cast<NoteFrameData&>(*last) = n->current;
                        last->start = start;
                    } else if (Note::Frame* f = frames ? frames->allocate() : nullptr) {
                        static_cast<NoteFrameData&>(*f) = n->current;
                        f->start = static_cast<std::uint16_t>(frame);
                        f->previous = last;
                        f->next = nullptr;
                        last->next = f;
                    }
                }
            }
            n->current.flags &= static_cast<std::uint8_t>(~VoiceFlag::kPositionSet);
            if (Guitar* guitar = guitarFor(context, *n); guitar && guitar->updateNote(frame, *n)) sounding = true;
            if (n->sounding()) sounding = true;
        }
    }
    return sounding;
}

//==================================================================================================
// Rendering

namespace {

// The bus channels a voice reaches: a mono source spreads into the second channel when the
// layout has one; a layout of one channel leaves the second bus channel without this voice.
int usedChannels(int outputs, int layout) {
    const int layoutChannels = kLayoutChannels[std::clamp(layout, 0, 8)];
    return std::min({outputs, std::max(layoutChannels, 1), 2});
}

// The sample voice of a frame, at the note's saved place unless the frame sets one.
SampleVoice sampleVoiceOf(const Note& note, const Note::Frame& frame, bool positionSet, int length,
                          VoiceScratch& work) {
    SampleVoice voice;
    voice.position = positionSet ? SamplePosition{std::max(frame.frame, 0), frame.fraction} : note.saved;
    voice.step = {frame.rateInt, frame.rateFraction};
    voice.loopStage = frame.loopPhase;
    voice.direction = positionSet ? frame.direction : note.savedDirection;
    voice.positions = work.positions;
    voice.capacity = std::min(length + SampleVoice::kLookAhead, VoiceScratch::kPositions);
    return voice;
}

// An unfiltered sample voice goes from positions to the bus in one pass through the adding
// kernels: with one gain per channel once its gains have settled, else with the ramp's gain for
// every frame (worked out as the ramp works it, into the scratch). The frames rendered, or -1 when
// the voice needs the general path (filtered). A released voice none of whose products was heard
// is over, as in the general path. Its sums equal that path's within float rounding: the same
// products of the same gains, but the values come from the plain interpolation, where that path's
// list kernels may fuse multiply-adds (FMA, AVX-512F) and round differently.
int renderDirect(Note& note, const Note::Frame& frame, float* const* into, int used, int offset, int length,
                 VoiceScratch& work) {
    const bool positionSet = (frame.flags & VoiceFlag::kPositionSet) != 0;
    if (!note.filter.isOff()) return -1;
    const SampleKernels* kernels = sampleKernels();
    if (!kernels || !kernels->add) return -1;
    SampleMixTarget target;
    float state[2][2];  // each channel's ramp after the segment: current, target
    bool ramping = false;
    for (int c = 0; c < used; ++c) {
        if (!into[c]) continue;
        const float goal = frame.gain[c];
        float g = positionSet ? goal : note.rampCurrent[c];
        // Settled as the ramp sees it: closer than the floor, and not a gain falling silent.
        if (!(std::fabs(goal - g) < kFloor) || (goal == 0.0f && std::fabs(g) < kZeroFloor)) ramping = true;
        g += (goal - g) * 0.01f;
        target.channel[c] = into[c] + offset;
        target.gain[c] = g;
        state[c][0] = g;
        state[c][1] = goal;
    }
    if (ramping) {
        float pairs[2][2];
        for (int c = 0; c < used; ++c) {
            if (!into[c]) continue;
            pairs[c][0] = positionSet ? frame.gain[c] : note.rampCurrent[c];
            pairs[c][1] = frame.gain[c];
            target.ramp[c] = work.channels[c].data + offset;
        }
        // Both channels' curves side by side where both are present.
        if (used == 2 && into[0] && into[1]) {
            float* const curves[2] = {work.channels[0].data + offset, work.channels[1].data + offset};
            gainRampCurves(pairs, curves, length);
        } else {
            for (int c = 0; c < used; ++c)
                if (into[c]) gainRampCurve(pairs[c], work.channels[c].data + offset, length);
        }
        for (int c = 0; c < used; ++c) {
            if (!into[c]) continue;
            state[c][0] = pairs[c][0];
            state[c][1] = pairs[c][1];
        }
    }
    SampleVoice voice = sampleVoiceOf(note, frame, positionSet, length, work);
    // DUVorudSample::render is const in effect: it reads the sample and moves the voice.
    bool heard = false;
    const int n = const_cast<DUVorudSample*>(note.sample)->render(voice, target, length, *kernels, heard);
    note.saved = voice.position;
    note.savedDirection = voice.direction;
    if (n <= 0) return n;
    for (int c = 0; c < 2; ++c) {
        note.rampTarget[c] = frame.gain[c];
        if (positionSet) note.rampCurrent[c] = frame.gain[c];
        if (c < used && into[c]) {
            note.rampCurrent[c] = state[c][0];
            note.rampTarget[c] = state[c][1];
        }
    }
    if ((frame.flags & VoiceFlag::kReleased) && !heard) note.current.flags = 0;
    return n;
}

// One segment of one note, added into `into` at `offset`: an unfiltered sample voice straight
// from its positions (renderDirect), any other through the scratch buffers (interpolation
// or synthesis and filter there, then gain ramp, spread and sum in one pass per channel); the
// frames rendered. `synth` is the note's source when it plays on the synthesizer.
int renderSegment(Note& note, const Note::Frame& frame, float* const* into, int outputs, int layout, int offset,
                  int length, VoiceScratch& work, DUVorudV2* synth) {
    const DUVorudSample* sample = note.sample;
    if ((!sample && !synth) || length <= 0) return 0;
    const bool positionSet = (frame.flags & VoiceFlag::kPositionSet) != 0;
    const int used = usedChannels(outputs, layout);
    if (!synth) {
        const int n = renderDirect(note, frame, into, used, offset, length, work);
        if (n == 0) return 0;
        if (n > 0) {
            if (n < length) note.current.flags = 0;
            return n;
        }
    }
    float* source[2] = {work.channels[0].data + offset, work.channels[1].data + offset};
    int sourceChannels = 1;
    int n = 0;
    if (synth) {
        // Mono in voice mode, stereo through its channel in channel mode.
        sourceChannels = std::clamp(synth->channelCount(), 1, 2);
        float* target[2] = {source[0], sourceChannels > 1 ? source[1] : nullptr};
        // Voices add into what they are given: the scratch still holds the previous note.
        for (int c = 0; c < sourceChannels; ++c) std::fill_n(target[c], length, 0.0f);
        n = synth->render(note, target, length);
    } else {
        SampleVoice voice = sampleVoiceOf(note, frame, positionSet, length, work);
        sourceChannels = std::clamp(sample->audio.channels, 1, 2);
        float* target[2] = {source[0], sourceChannels > 1 ? source[1] : nullptr};
        // DUVorudSample::render is const in effect: it reads the sample and moves the voice.
        n = const_cast<DUVorudSample*>(sample)->render(voice, target, length);
        note.saved = voice.position;
        note.savedDirection = voice.direction;
    }
    if (n <= 0) return 0;
    if (!note.filter.isOff()) {
        // A mono source's second scratch channel holds nothing of it: left unfiltered.
        float* f[8] = {source[0], sourceChannels > 1 ? source[1] : nullptr};
        note.filter.process(f, n, sourceChannels);
    }
    if (positionSet) {
        for (int c = 0; c < 2; ++c) note.rampCurrent[c] = note.rampTarget[c] = frame.gain[c];
    } else {
        note.rampTarget[0] = frame.gain[0];
        note.rampTarget[1] = frame.gain[1];
    }
    bool audible = false;
    if (used == 2 && into[0] && into[1]) {
        // Both channels' ramps side by side.
        float pairs[2][2] = {{note.rampCurrent[0], note.rampTarget[0]}, {note.rampCurrent[1], note.rampTarget[1]}};
        const float* const from[2] = {source[0], source[sourceChannels > 1 ? 1 : 0]};
        float* const to[2] = {into[0] + offset, into[1] + offset};
        audible = addWithGainRamps(pairs, from, to, n);
        for (int c = 0; c < 2; ++c) {
            note.rampCurrent[c] = pairs[c][0];
            note.rampTarget[c] = pairs[c][1];
        }
    } else {
        for (int c = 0; c < used; ++c) {
            if (!into[c]) continue;
            float pair[2] = {note.rampCurrent[c], note.rampTarget[c]};
            if (addWithGainRamp(pair, source[sourceChannels > 1 ? c : 0], into[c] + offset, n)) audible = true;
            note.rampCurrent[c] = pair[0];
            note.rampTarget[c] = pair[1];
        }
    }
    const bool released = (frame.flags & VoiceFlag::kReleased) != 0;
    if ((released && !audible) || n < length) note.current.flags = 0;
    return n;
}

void returnChain(Note& n) { n.releaseChain(); }

// The synthesizer plays the notes of instruments on "(Internal Synth)", except those on MIDI
// channels 2 and 3, which the guitar models play.
DUVorudV2* synthFor(const VoiceContext& context, const Note& n) {
    if (!context.synth || !n.usesInternalSynth()) return nullptr;
    return n.instrument->internalGuitar() >= 0 ? nullptr : context.synth;
}

}  // namespace

int ChannelVoices::renderBlock(const VoiceContext& context, float* const* outputs, int channels, int frames,
                               VoiceScratch& scratch) {
    int sounding = 0;
    const int outs = std::clamp(channels, 1, 2);
    const Channel& channel = settings(context);
    const int layout = channel.outputLayout;
    bool synthInput = false;
    for (NoteGroup* g = head_; g; g = g->next) {
        for (Note* n : g->notes) {
            if (!n) continue;
            if (!VoiceFlag::silent(n->current.flags) || n->chain) ++sounding;
            if (!n->chain) continue;
            bool ended = false;
            Note::Frame* f = n->chain;
            while (f && !ended) {
                Note::Frame* next = f->next != f ? f->next : nullptr;
                const int start = std::clamp<int>(f->start, 0, frames);
                const int end = next ? std::clamp<int>(next->start, start, frames) : frames;
                const int length = end - start;
                const std::uint16_t keep = n->current.start;
                static_cast<NoteFrameData&>(n->current) = *f;
                n->current.start = keep;
                const bool playable = (f->flags & (VoiceFlag::kActive | VoiceFlag::kPositionSet)) &&
                                      ((f->flags & VoiceFlag::kSampleVoice) || n->usesInternalSynth());
                if (playable && length > 0 && guitarFor(context, *n)) {
                    // A guitar note sounds on its string, which the guitar renders; the note
                    // itself renders nothing and lasts until the guitar lets it go.
                } else if (playable && length > 0) {
                    DUVorudV2* synth = synthFor(context, *n);
                    // Voice mode: the note reaches the output only through the synthesizer's
                    // channel effects.
                    const bool throughSynth =
                        synth && synth->channelCount() == 1 && n->processor && (channel.active & 1);
                    float* synthMix[2] = {scratch.synthInput[0].data, scratch.synthInput[1].data};
                    if (throughSynth)
                        for (int c = 0; c < outs; ++c) std::fill_n(synthMix[c] + start, length, 0.0f);
                    const int rendered = renderSegment(*n, *f, throughSynth ? synthMix : outputs, outs, layout,
                                                       start, length, scratch, synth);
                    // An ending note gives up its synthesizer voice (in both modes: a voice nobody
                    // holds is freed).
                    if (synth && (VoiceFlag::silent(n->current.flags) || rendered < length)) synth->releaseVoice(*n);
                    if (throughSynth) {
                        synth->mixIn(synthMix[0], outs > 1 ? synthMix[1] : nullptr, start, start + rendered);
                        synthInput = true;
                    }
                    if (VoiceFlag::silent(n->current.flags) || rendered < length) {
                        n->current.flags = 0;
                        ended = true;
                        break;
                    }
                } else if (playable && length == 0) {
                    // An empty segment neither renders nor ends the note.
                } else if (!playable) {
                    // Nothing to play here: unless a later frame plays or sets a position, the
                    // note is over.
                    bool later = false;
                    for (const Note::Frame* k = next; k; k = k->next != k ? k->next : nullptr)
                        if (k->flags & (VoiceFlag::kActive | VoiceFlag::kPositionSet)) later = true;
                    if (!later) {
                        n->current.flags = 0;
                        ended = true;
                        break;
                    }
                }
                if (next) {
                    // The segment is done: its frame goes back, the next one leads.
                    f->next = nullptr;
                    next->previous = nullptr;
                    if (FramePool* pool = voiceServices().frames) pool->releaseWaiting(f);
                    n->chain = next;
                    f = next;
                } else {
                    f->start = 0;
                    f->flags &= static_cast<std::uint8_t>(~VoiceFlag::kPositionSet);
                    n->current.flags &= static_cast<std::uint8_t>(~VoiceFlag::kPositionSet);
                    f = nullptr;
                }
            }
            if (ended) returnChain(*n);
        }
    }
    if (synthInput && processor_) context.synth->renderChannel(processor_->channel, frames);
    // Groups after the head whose first note fell silent leave the list.
    for (NoteGroup* g = head_ ? head_->next : nullptr; g;) {
        const Note* first = g->notes[0];
        if (!first || (VoiceFlag::silent(first->current.flags) && !first->chain))
            g = removeGroup(g);
        else
            g = g->next;
    }
    return sounding;
}

int ChannelVoices::render(const VoiceContext& context, Buffer* buffers, int channels, int frames,
                          VoiceScratch& scratch) {
    float* outputs[2] = {buffers[0].data, channels > 1 ? buffers[1].data : nullptr};
    sounding_ = renderBlock(context, outputs, channels, std::clamp(frames, 0, static_cast<int>(Buffer::kFrames)), scratch);
    return sounding_;
}

int ChannelVoices::renderInto(const VoiceContext& context, float* left, float* right, int frames,
                              VoiceScratch& scratch) {
    float* outputs[2] = {left, right};
    return renderBlock(context, outputs, right ? 2 : 1, std::clamp(frames, 0, static_cast<int>(Buffer::kFrames)),
                       scratch);
}

}  // namespace TQ
