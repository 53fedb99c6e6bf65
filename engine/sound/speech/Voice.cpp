/*
 * Turns a phoneme string into moving formant filters and runs sound through them. Control goes
 * from the note and phrase calls, which set the state and the read position, to advance, which
 * picks the next phoneme target when the current one has run out and writes the blended filter
 * values to target_. The render calls then glide working_ to target_ over one block and filter
 * each sample, so advance belongs before the block it should shape. Set the speech rate before
 * voices are built: init alone computes the noise filter.
 */
#include "engine/sound/speech/Voice.h"

#include "engine/sound/synth/NanReport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace TQ::Speech {

namespace {

// Atomic because the rate is process-wide while voices may run on several threads. Relaxed order
// is enough, as no other data is published with it. A new rate reaches a resonator only when that
// resonator is next set.
std::atomic<std::int32_t> gRate{44100};

const double kPi = 4.0 * std::atan(1.0);

// Which target columns drive each formant resonator; -1 marks a fixed value.
struct FormantColumns {
    // A column index of 0 or more reads the target table; -1 takes the fixed value beside it.
    // Fixed values are still scaled by the detune and resonance settings, so 3200 Hz at a detune
    // of 1.5 becomes 4800 Hz.
    int frequency;
    float fixedFrequency;
    int bandwidth;
    float fixedBandwidth;
    int amplitude;
};
// The order matters: sample() feeds R0 and R1 from the source and R2 to R6 from the differenced
// source with frication. R5 and R6 share one amplitude column.
constexpr FormantColumns kFormants[Voice::kResonators] = {
    {kFN, 0, -1, 100, kAN},     // R0 nasal
    {kF1, 0, kB1, 0, kA1},      // R1
    {kF2, 0, kB2, 0, kA2},      // R2
    {kF3, 0, kB3, 0, kA3},      // R3
    {-1, 3200, -1, 200, kA4},   // R4
    {-1, 4000, -1, 500, kA5},   // R5
    {-1, 8000, -1, 800, kA5},   // R6
};

// Bandwidths below this would put a pole on (or outside) the unit circle in float precision: a
// resonator with no damping rings on and noise drives it without bound.
constexpr float kMinBandwidth = 1.0f;
// Factors past this are far beyond any sensible use and would overflow the resonators.
constexpr float kMaxFactor = 1000.0f;

// Table amplitudes are logarithmic: 70 steps is a gain of 1 and every 6 steps double it, so 76
// gives 2 and 64 gives 0.5. The result is never quite zero.
double stepsToGain(double steps) { return std::exp2((steps - 70.0) / 6.0); }

}  // namespace

// Held to at least 1, because the rate is a divisor in speechRate and setResonator.
void setSpeechRate(int rate) { gRate.store(std::max(rate, 1), std::memory_order_relaxed); }

RateValues speechRate() {
    const std::int32_t rate = gRate.load(std::memory_order_relaxed);
    return {rate, static_cast<float>(2.0 * kPi / rate), static_cast<float>(-kPi / rate)};
}

// Two-pole resonator: the bandwidth sets the pole radius p, the frequency its angle. At 44100 Hz a
// bandwidth of 100 gives p of about 0.993; a bandwidth of 0 would give 1, no damping at all. The
// sums stay in double because 1 - c1 - c2 nearly cancels at low frequencies.
void setResonator(float* v, float f, float b, float g) {
    const double rate = gRate.load(std::memory_order_relaxed);
    const double p = std::exp(-kPi * b / rate);
    const double c2 = -p * p;
    const double c1 = 2.0 * p * std::cos(2.0 * kPi * f / rate);
    v[kA] = static_cast<float>((1.0 - c1 - c2) * g);
    v[kC1] = static_cast<float>(c1);
    v[kC2] = static_cast<float>(c2);
    v[kMinusRadius] = static_cast<float>(-p);
    v[kFrequency] = f;
    v[kBandwidth] = b;
    v[kGain] = g;
}

Voice::Voice() { init(); }

// The finite test must come before the clamp, since std::clamp hands a NaN straight through and it
// would then stay in the filter memories.
float Voice::setting(int index, float fallback, float low, float high) const {
    if (!settings) return fallback;
    const float v = settings[index];
    return std::isfinite(v) ? std::clamp(v, low, high) : fallback;
}

void Voice::init() {
    initialised_ = true;
    dc1_ = dc2_ = 0.0f;
    // The resonator states point into this object's own arrays, so the binding holds for this
    // address only.
    for (int r = 0; r < kResonators; ++r) formants_[r].values = working_ + kResonatorValues * r;
    outputState_.values = output_;
    noiseState_.values = noiseFilter_;
    setTargets(18, 18, 0.0f);
    // Starting the working values on the target makes the first glide begin without a jump.
    std::copy(std::begin(target_), std::end(target_), std::begin(working_));
    previousTarget_ = currentTarget_ = 18;
    // Past the last target index, so the first advance reads a phoneme instead of stepping through
    // one.
    targetPosition_ = 4;
    phrase_[0] = 0;
    phraseLength_ = 0;
    state_ = State::fromStart;
    readPosition_ = 0;
    setResonator(output_, 12000.0f, 4000.0f, 2.0f);
    previousSource_ = 0.0f;
    setResonator(noiseFilter_, 4000.0f, 2000.0f, 0.125f);
}

void Voice::trace(int kind, State before) {
    // Reports the state before and after, so callers trace only once state_ has changed. The
    // phrase text goes along for phrase events alone.
    V2::postSpeechTrace(static_cast<V2::NanSource>(kind), static_cast<int>(before), static_cast<int>(state_),
                        kind == static_cast<int>(V2::NanSource::speechPhrase) ? phrase_ : nullptr);
}

void Voice::setPhrase(const char* text) {
    const State before = state_;
    // The phrase keeps its length (at most kPhraseLength characters, terminated in the spare
    // byte): a longer text is cut, and reading stops at the length, never past it.
    std::size_t n = 0;
    if (text)
        while (n < static_cast<std::size_t>(kPhraseLength) && text[n] != 0) ++n;
    if (n) std::memcpy(phrase_, text, n);
    // A cut phrase ends in the pause its text ended in: without it the voice would never stop.
    if (n == static_cast<std::size_t>(kPhraseLength) && text[n] != 0) phrase_[n - 1] = '_';
    phrase_[n] = 0;
    phraseLength_ = static_cast<std::int32_t>(n);
    stepCounter_ = 0;
    framesLeft_ = 0;
    readPosition_ = 0;
    // A paused voice starts on the new phrase without waiting for a note-on.
    if (state_ == State::paused) state_ = State::speaking;
    trace(static_cast<int>(V2::NanSource::speechPhrase), before);
}

void Voice::noteOn() {
    if (!initialised_) init();
    const State before = state_;
    // A voice at rest plays its first target for a single frame; one already speaking, or
    // released, restarts with full durations.
    state_ = state_ == State::fromStart || state_ == State::paused ? State::starting : State::speaking;
    stepCounter_ = 0;
    framesLeft_ = 0;
    readPosition_ = 0;
    trace(static_cast<int>(V2::NanSource::speechNoteOn), before);
}

void Voice::noteOff() {
    const State before = state_;
    switch (state_) {
        case State::released:
            wrap();  // back to the phrase start, from the pause phoneme
            break;
        case State::starting:
        case State::speaking:
        // A paused voice resumes behind its '_', so text placed there is spoken on release.
        case State::paused:
            state_ = State::released;
            break;
        case State::fromStart:
            break;
    }
    trace(static_cast<int>(V2::NanSource::speechNoteOff), before);
}

void Voice::wrap() {
    readPosition_ = 0;
    multiplier_ = 1;
    // advance has already opened a frame when readPhoneme gets here. With 0 its position t would
    // turn negative, which std::pow cannot raise to a fractional power.
    stepCounter_ = 1;
    targetPosition_ = 0;
    phoneme_ = kPause;
    state_ = State::fromStart;
}

bool Voice::readPhoneme() {
    for (;;) {
        if (readPosition_ >= phraseLength_) {
            wrap();
            // A phrase that is empty or starts with a control character plays the pause
            // phoneme's first target; that character is read at the next phoneme.
            if (phraseLength_ == 0 || phrase_[0] == '!' || phrase_[0] == '_') return true;
            break;
        }
        const char c = phrase_[readPosition_];
        if (c == '!') {
            state_ = State::starting;
            ++readPosition_;
            continue;
        }
        if (c == '_') {
            ++readPosition_;
            stepCounter_ = 0;
            framesLeft_ = 0;
            state_ = State::paused;
            return false;
        }
        break;
    }
    // A duration multiplier: a run of digits, held to kMaxMultiplier so frame counts fit.
    std::int32_t number = 0;
    while (readPosition_ < phraseLength_ && phrase_[readPosition_] >= '0' && phrase_[readPosition_] <= '9') {
        number = std::min<std::int32_t>(number * 10 + (phrase_[readPosition_] - '0'), kMaxMultiplier);
        ++readPosition_;
    }
    multiplier_ = number == 0 ? 1 : number;
    phoneme_ = kPause;
    const char* at = phrase_ + readPosition_;
    const int left = phraseLength_ - readPosition_;
    // The first match wins, so a name that is the beginning of another must stand after it in
    // kPhonemes. Names must be lower-case letters; the phrase may use either case.
    for (int p = 0; p < kPhonemeNames; ++p) {
        const char* name = kPhonemes[p].name;
        const int length = static_cast<int>(std::strlen(name));
        if (length > left) continue;
        bool same = true;
        for (int i = 0; i < length && same; ++i)
            same = (at[i] | 0x20) == name[i] && ((at[i] >= 'A' && at[i] <= 'Z') || (at[i] >= 'a' && at[i] <= 'z'));
        if (same) {
            phoneme_ = p;
            readPosition_ += length;
            break;
        }
    }
    // An unknown character, a space included, sounds as the pause phoneme and is skipped, so
    // reading always moves on. After trailing digits this steps past the phrase end, which the >=
    // test above catches.
    if (phoneme_ == kPause) ++readPosition_;
    targetPosition_ = 0;
    return true;
}

void Voice::advance(int u) {
    if (!initialised_) init();
    if (u < 1) u = 1;
    if (settings) {
        const float tone = setting(kTone, 12000.0f, 3.0f * kMinBandwidth, 1e6f);
        // Recomputed only on a change, which spares an exp and a cos in most frames.
        if (tone != output_[kFrequency] || tone * 0.33333f != output_[kBandwidth])
            setResonator(output_, tone, tone * 0.33333f, 2.0f);
    }
    if (state_ == State::paused) return;
    if (stepCounter_ < 1) {
        if (framesLeft_ > 0) {
            stepCounter_ = u;
            --framesLeft_;
        } else {
            stepCounter_ = u;
            const int was = targetPosition_;
            ++targetPosition_;
            // The first test keeps the index inside the four-entry targets array.
            if (was >= 3 || targetPosition_ >= kPhonemes[phoneme_].count) {
                if (!readPhoneme()) return;
            }
            previousTarget_ = currentTarget_;
            currentTarget_ = kPhonemes[phoneme_].targets[targetPosition_];
            int frames = 1;
            if (static_cast<int>(state_) > static_cast<int>(State::starting)) {
                // Rounds to the nearest frame, with halves going down: 4.5 gives 4. The max keeps
                // frameScale_ finite.
                const double d = multiplier_ * static_cast<double>(kTargetTable[currentTarget_][kDuration]) + 0.499999;
                frames = std::max(1, static_cast<int>(d));
            } else {
                state_ = State::speaking;
            }
            frameScale_ = 1.0f / static_cast<float>(frames * u);
            framesLeft_ = frames - 1;
        }
    }
    const int d = stepCounter_;
    stepCounter_ = d - 1;
    // t falls to 0 on the target's last frame: with 3 frames and u = 1 it is 2/3, 1/3, 0. Hence
    // the current target is passed as a and the previous one as b.
    const float t = static_cast<float>(u * framesLeft_ + d - 1) * frameScale_;
    const float previousRank = kTargetTable[previousTarget_][kRank];
    const float currentRank = kTargetTable[currentTarget_][kRank];
    // The rank ratio bends the glide: previous rank 8 over current rank 4 squares t, so 0.5
    // becomes 0.25 and the current target is neared sooner. Ranks more than 8 apart skip the
    // blend.
    const float x = std::pow(t, previousRank / currentRank);
    if (std::fabs(previousRank - currentRank) > 8.0f) setTargets(currentTarget_, currentTarget_, x);
    else setTargets(currentTarget_, previousTarget_, x);
}

void Voice::setTargets(int a, int b, float x) {
    const float* A = kTargetTable[std::clamp(a, 0, kTargets - 1)];
    const float* B = kTargetTable[std::clamp(b, 0, kTargets - 1)];
    const auto v = [&](int c) { return A[c] + (B[c] - A[c]) * x; };
    const float detune = setting(kDetune, 1.0f, 0.0f, kMaxFactor);
    const float resonance = setting(kResonance, 1.0f, 0.0f, kMaxFactor);
    for (int r = 0; r < kResonators; ++r) {
        const FormantColumns& f = kFormants[r];
        const float frequency = (f.frequency >= 0 ? v(f.frequency) : f.fixedFrequency) * detune;
        const float bandwidth =
            std::max((f.bandwidth >= 0 ? v(f.bandwidth) : f.fixedBandwidth) * resonance, kMinBandwidth);
        // Amplitudes are blended in steps and converted afterwards, so loudness moves evenly
        // between targets.
        const double gain = stepsToGain(static_cast<double>(v(f.amplitude)));
        setResonator(target_ + kResonatorValues * r, frequency, bandwidth, static_cast<float>(gain));
    }
    target_[kVoicingValue] =
        static_cast<float>(stepsToGain(v(kAV))) * setting(kVoicing, 1.0f, -kMaxFactor, kMaxFactor);
    target_[kAspirationValue] =
        static_cast<float>(stepsToGain(v(kAH))) * setting(kAspiration, 1.0f, -kMaxFactor, kMaxFactor);
    target_[kFricationValue] =
        static_cast<float>(stepsToGain(v(kAF))) * setting(kFrication, 1.0f, -kMaxFactor, kMaxFactor);
    // The dry setting is added, not multiplied, so it can let sound through where the target has
    // almost no bypass.
    target_[kBypassValue] = static_cast<float>(stepsToGain(v(kAB))) + setting(kDry, 0.0f, -kMaxFactor, kMaxFactor);
}

void Voice::glideStep(int count) {
    // Values glide linearly from the working to the target values across the block; stepping
    // the array as one keeps the per-sample loop to additions the compiler vectorises.
    float step[kValues];
    // Needs count >= 1, which both render calls check. From 1 to 2 over 4 samples the step is
    // 0.25. Steps are taken afresh from working_ each block, so rounding errors do not pile up.
    const float inverse = 1.0f / static_cast<float>(count);
    for (int i = 0; i < kValues; ++i) step[i] = (target_[i] - working_[i]) * inverse;
    std::copy(std::begin(step), std::end(step), std::begin(steps_));
}

void Voice::renderChannel(float* samples, int count) {
    if (!samples || count <= 0) return;
    if (!initialised_) init();
    glideStep(count);
    const float noiseLevel = setting(kNoise, 0.0f, -kMaxFactor, kMaxFactor);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < kValues; ++k) working_[k] += steps_[k];
        // The clean sample is kept for the bypass path; the added noise goes through the formants
        // only.
        const float s = samples[i];
        float x = s;
        if (noiseLevel != 0.0f) x += rnd() * noiseLevel;
        samples[i] = sample(x, s * working_[kBypassValue], false);
    }
}

void Voice::renderSynth(float* frames, int count) {
    if (!frames || count <= 0) return;
    if (!initialised_) init();
    glideStep(count);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < kValues; ++k) working_[k] += steps_[k];
        const float y = sample(frames[2 * i], 0.0f, true);
        frames[2 * i] = y;
        frames[2 * i + 1] = y;
    }
}

float Voice::sample(float x, float bypassed, bool bypassFrication) {
    noise_ = 0.75f * noise_ + rnd();
    const float source = x * working_[kVoicingValue] + noise_ * working_[kAspirationValue];
    const float y1 = formants_[1].process(source);
    const float y0 = formants_[0].process(source);
    // noise_ is updated twice per sample, plain for aspiration and then filtered for frication.
    // Each process() call moves a filter's memory on, so it must run exactly once per sample.
    noise_ = 0.75f * noise_ + noiseState_.process(rnd());
    const float f = noise_ * working_[kFricationValue] + source - previousSource_;
    previousSource_ = source;
    const float y2 = formants_[2].process(f);
    const float y3 = formants_[3].process(f);
    const float y4 = formants_[4].process(f);
    const float y5 = formants_[5].process(f);
    const float y6 = formants_[6].process(f);
    const float dry = bypassFrication ? f * working_[kBypassValue] : bypassed;
    // The formants are summed with fixed signs, then two running averages remove the constant
    // offset.
    const float v = dry - (y6 - y5 + y4 - y3 + y2 - y1 - y0) - dc1_;
    dc1_ += 0.012f * v;
    const float w = v - dc2_;
    dc2_ += 0.012f * w;
    // The output resonator has a gain of 2 at 0 Hz, so subtracting its input leaves low
    // frequencies at about 1.
    return outputState_.process(w) - w;
}

}  // namespace TQ::Speech
