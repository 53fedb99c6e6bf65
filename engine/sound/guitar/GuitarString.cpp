/*
 * Renders one plucked string by feeding a shaped recorded response into a feedback delay loop that
 * runs at twice the output rate. Each block, process sorts the queued actions by time, then
 * alternates between rendering up to an action and applying it. For each span excite adds the
 * excitation into the shared work buffer and resonate then replaces it with the loop's output, so
 * they must run in that order over the same frames.
 */
#include "engine/sound/guitar/GuitarString.h"

#include "engine/instruments/SampleData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ::GuitarParts {

namespace {

constexpr double kMaxRate = 192000.0;

// One second at the doubled rate: 88200 entries at 44100. The lowest pitch setPitch produces,
// about 7.7 Hz, needs about 11430.
int lineSize(double rate) { return static_cast<int>(2.0 * std::clamp(rate, 1.0, kMaxRate)); }

// Settings come from cell code as any float: NaN counts as 0 and each is held to its range.
float held(float v, float high) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, high); }

}  // namespace

void Buffer2x::clear(int count, int start) {
    start = std::clamp(start, 0, kFrames);
    count = std::clamp(count, 0, kFrames - start);
    std::memset(data + 2 * start, 0, sizeof(float) * 2 * static_cast<std::size_t>(count));
}

void Buffer2x::clearAll() { std::memset(data, 0, sizeof data); }

// Keeps a pointer into the sample data, which must outlive playback. A null or empty response
// leaves isActive false.
void Impulse::start(const SampleData* r) {
    response = r && r->frames > 0 && r->buffer.channel[0] ? r->buffer.channel[0] : nullptr;
    length = response ? r->frames : 0;
    position = 0;
    rateRatio = 1.0;
}

// Must follow start, which sets the length both settings are fractions of. With 1000 frames,
// release 63.5 starts the fade at frame 500; release 0 puts it at the end, so nothing fades.
void Impulse::setEnvelope(float attack, float release) {
    const int L = response ? length : 0;
    position = std::clamp(position, 0, L);
    attackLength = static_cast<int>(attack / 127.0f * static_cast<float>(L));
    releaseStart = static_cast<int>((1.0f - release / 127.0f) * static_cast<float>(L));
}

float Impulse::read() {
    current = response[position] * gain;
    float envelope = 1.0f;
    if (position < attackLength) envelope *= static_cast<float>(position) / static_cast<float>(attackLength);
    if (position > releaseStart && length > releaseStart)
        envelope *= 1.0f - static_cast<float>(position - releaseStart) / static_cast<float>(length - releaseStart);
    ++position;
    return envelope * current;
}

template <class T>
StringT<T>::StringT(double sampleRate) {
    // Held settings are never negative, so -1 makes the first setParameters see them as changed.
    std::fill(std::begin(applied), std::end(applied), -1.0f);
    setSampleRate(sampleRate);
}

template <class T>
StringT<T>::StringT(double sampleRate, Buffer2x::OnZeroPages zero) : work(zero) {
    std::fill(std::begin(applied), std::end(applied), -1.0f);
    setSampleRate(sampleRate);
}

template <class T>
void StringT<T>::setSampleRate(double r) {
    rate = std::clamp(r, 1.0, kMaxRate);
    const int n = lineSize(rate);
    loop.resize(n);
    comb.resize(n);
    loop.clear();
    comb.clear();
    exciting = false;
    combDelay = 0.0;
    loopDelay = 0.0;
    positionFraction = 0.0;
    previous = T(0);
    actions.reset();
}

template <class T>
void StringT<T>::setResonator(float kind, float material, float resonance, bool glide) {
    Filter<T>* wanted = kind == 1.0f ? static_cast<Filter<T>*>(&fir) : static_cast<Filter<T>*>(&lowPass);
    const T setting = static_cast<T>(material / 127.0f);
    // A change of filter kind takes its setting at once, even with glide on; only a new material
    // on the same filter glides.
    if (wanted != filter) {
        filter = wanted;
        filterCurrent = filterTarget = setting;
        filterGliding = false;
        filter->set(setting);
    } else if (material != applied[kMaterial]) {
        filterTarget = setting;
        if (!glide) filterCurrent = filterTarget;
        filterGliding = glide && filterCurrent != filterTarget;
        filter->set(filterTarget);
    }
    // Resonance 0 ends the feedback; other values map to between 0.7 and 1, such as 64 to about
    // 0.85.
    gainTarget = resonance == 0.0f ? T(0) : static_cast<T>(resonance / 127.0f * 0.3f + 0.7f);
    if (!glide) gainCurrent = gainTarget;
    gainGliding = glide && gainCurrent != gainTarget;
    applied[kFilterKind] = kind;
    applied[kMaterial] = material;
    applied[kResonance] = resonance;
}

template <class T>
void StringT<T>::setParameters(const float* in, bool glide) {
    float s[kStringSettings];
    s[kFilterKind] = held(in[kFilterKind], 1.0f);
    for (int i = 1; i < kStringSettings; ++i) s[i] = held(in[i], 127.0f);
    setResonator(s[kFilterKind], s[kMaterial], s[kResonance], glide);
    impulse.setEnvelope(s[kAttack], s[kRelease]);
    if (s[kHardness] != applied[kHardness]) hardness.set(static_cast<T>(s[kHardness] / 127.0f));
    positionFraction = s[kPosition] / 127.0;
    std::copy(s, s + kStringSettings, applied);
}

// The damping glides in. Velocity 127 takes the loop gain towards 0, while velocity 0 keeps the
// resonance and only halves the material.
template <class T>
void StringT<T>::release(int velocity, const float* settings) {
    float s[kStringSettings];
    std::copy(settings, settings + kStringSettings, s);
    s[kMaterial] *= 0.5f;
    s[kResonance] *= 1.0f - static_cast<float>(std::clamp(velocity, 0, 127)) / 127.0f;
    setParameters(s, true);
}

// Key 69 gives 440 Hz: at 44100 that is 88200 / 440 = 200.45 samples, less the filter's own delay,
// so 199.45 with the three-tap filter. The second byte raises notes up to 120 by hundredths of a
// semitone.
template <class T>
void StringT<T>::setPitch(std::int32_t key) {
    double p = -1.0;
    if (key >= 0) {
        p = key & 127;
        if ((key & 127) <= 120) p += ((key >> 8) & 0xFF) * 0.01;
    }
    const double f = 13.75 * std::exp2((p - 9.0) / 12.0);
    // setResonator may have left the target setting in the filter, but the delay must match the
    // value the glide has reached.
    filter->set(filterCurrent);
    const double twice = 2.0 * rate;
    const double d = twice / f - filter->phaseDelay(f, twice);
    // A delay the line already reads needs no new position (each tick's update repeats it).
    if (d == loopDelay) return;
    if (loop.setDelay(d)) loopDelay = d;
}

template <class T>
void StringT<T>::apply(const Action& a) {
    switch (a.kind) {
        case Kind::pluck:
            // The order matters: the envelope needs the new response's length, the pitch needs the
            // chosen filter's delay, and the comb delay is a fraction of the loop delay that
            // setPitch has just set.
            impulse.start(a.response);
            setParameters(a.settings, true);
            setPitch(a.key);
            // Position 0 turns the comb off; a delay the line cannot hold keeps the previous one.
            if (const double d = positionFraction * loopDelay; d == 0.0) combDelay = 0.0;
            else if (comb.setDelay(d)) combDelay = d;
            exciting = true;
            impulse.position = 0;
            impulse.gain = static_cast<float>(std::clamp(a.velocity, 0, 127)) / 127.0f;
            break;
        case Kind::release:
            release(a.velocity, a.settings);
            break;
        case Kind::update:
            setPitch(a.key);
            setResonator(held(a.settings[kFilterKind], 1.0f), held(a.settings[kMaterial], 127.0f),
                         held(a.settings[kResonance], 127.0f), true);
            break;
    }
}

template <class T>
bool StringT<T>::excite(int from, int to) {
    if (!exciting || to <= from) return false;
    bool sounded = false;
    const bool hard = hardness.isActive();
    for (int i = from; i < to; ++i) {
        T v = impulse.isActive() ? static_cast<T>(impulse.read()) : T(0);
        if (hard) v = hardness.process(v);
        if (combDelay != 0.0) {
            comb.push(v);
            v -= static_cast<T>(comb.read());
        }
        // Doubles the rate by linear interpolation: previous 0.2 and v 0.6 add 0.4, then 0.6.
        // Adding relies on process having zeroed the buffer.
        work.data[2 * i] += (v + previous) * T(0.5);
        work.data[2 * i + 1] += v;
        previous = v;
        if (v != T(0)) sounded = true;
    }
    // Excitation outlasts the response while the hardness filter or comb still gives output, and
    // silent frames do not stop an unfinished response.
    exciting = sounded || impulse.isActive();
    return sounded;
}

template <class T>
bool StringT<T>::resonate(int from, int to) {
    if (loop.size() <= 0 || to <= from) return false;
    bool sounded = false;
    for (int j = 2 * from; j < 2 * to; ++j) {
        if (filterCurrent != filterTarget) {
            // Each step closes 1% of the gap, so the glide needs this snap to arrive. From 0 to 1
            // takes about 1100 steps, or 550 output frames.
            if (filterGliding && std::fabs(filterCurrent - filterTarget) < T(1.5e-5)) {
                filterCurrent = filterTarget;
                filterGliding = false;
            } else {
                filterCurrent = T(0.01) * filterTarget + T(0.99) * filterCurrent;
            }
            filter->set(filterCurrent);
        }
        const T r = static_cast<T>(loop.read());
        if (gainCurrent != gainTarget) {
            if (gainGliding && std::fabs(gainCurrent - gainTarget) < T(1.5e-5)) {
                gainCurrent = gainTarget;
                gainGliding = false;
            } else {
                gainCurrent = T(0.01) * gainTarget + T(0.99) * gainCurrent;
            }
        }
        const T y = filter->process(r) * gainCurrent + work.data[j];
        work.data[j] = y;
        loop.push(y);
        if (y != T(0)) sounded = true;
    }
    return sounded;
}

template <class T>
bool StringT<T>::process(float* mix, int n) {
    n = std::clamp(n, 0, Buffer2x::kFrames);
    bool sounded = false;
    int t0 = 0;
    if (!actions.empty()) {
        // Stable order by time: equal times keep the order they were queued in.
        Action* first = actions.begin();
        const int count = static_cast<int>(actions.count());
        for (int i = 1; i < count; ++i)
            for (int k = i; k > 0 && first[k - 1].time > first[k].time; --k) std::swap(first[k - 1], first[k]);
        for (int i = 0; i < count; ++i) {
            const Action& a = first[i];
            if (a.time > n) break;
            // A negative time counts as 0. An action at exactly n is applied after the last frame
            // and shapes the next block.
            const int t = std::max<int>(a.time, t0);
            sounded |= excite(t0, t);
            sounded |= resonate(t0, t);
            apply(a);
            t0 = t;
        }
        actions.reset();
    }
    sounded |= excite(t0, n);
    sounded |= resonate(t0, n);
    for (int i = 0; i < n; ++i) mix[i] += (work.data[2 * i] + work.data[2 * i + 1]) * 0.5f;
    work.clear(n);
    return sounded;
}

// Matches the extern template in the header: the members are defined here, so another sample type
// needs its own instantiation.
template class StringT<float>;

}  // namespace TQ::GuitarParts
