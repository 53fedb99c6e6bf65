// One string of the physical-model guitar: a waveguide loop (fractional delay line, loop filter,
// loop gain) running at twice the output rate, excited by a recorded body response through an
// attack/release envelope, a "hardness" low-pass and a pluck-position comb. The guitar drives it
// only through actions (pluck, release, update) queued during a block and applied at their frame
// offsets while the string renders.
//
// Lines are sized once, to twice the sample rate, at construction and on a rate change (off the
// audio thread); plucks, updates and rendering never allocate.
#pragma once

#include "engine/sound/Buffer.h"
#include "engine/sound/guitar/GuitarDelay.h"
#include "engine/sound/guitar/GuitarFilters.h"
#include "engine/sound/guitar/ITypes.h"

#include <cstdint>

namespace TQ {
class SampleData;
}

namespace TQ::GuitarParts {

/// Settings of a string, in their stored order.
enum StringSetting : int {
    kFilterKind = 0,  // 1 the three-tap filter, else the one-pole low-pass
    kMaterial,        // loop-filter setting 0..127
    kResonance,       // loop gain 0..127
    kImpulse,         // body response 0..7
    kAttack,
    kRelease,
    kHardness,
    kPosition,
    kStringSettings
};

/// The oversampled work buffer: two values per output frame.
class Buffer2x : public BufferT<32768, float> {
public:
    static constexpr int kFrames = 16384;
    Buffer2x() { clearAll(); }
    /// For storage that holds zeros already (fresh zero pages): nothing is written, so a
    /// string that never sounds never backs its 128 KB.
    struct OnZeroPages {};
    explicit Buffer2x(OnZeroPages) {}
    void clear(int count, int start);
    void clear(int count) { clear(count, 0); }
    void clearAll();
};

/// Plays a body response once, one frame per output frame, under an attack/release envelope.
class Impulse {
public:
    void setRate(double ratio) { rateRatio = ratio; }
    bool isActive() const { return response && position < length; }
    /// Envelope from the attack and release settings (0..127) over the response's length.
    void setEnvelope(float attack, float release);
    /// The next enveloped value; advances.
    float read();
    /// A new response (or none) from its start.
    void start(const SampleData* r);

    const float* response = nullptr;
    int length = 0;
    int position = 0;
    int attackLength = 0;
    int releaseStart = 0;
    float gain = 0.0f;
    float current = 0.0f;
    double rateRatio = 1.0;
};

template <class T>
class StringT {
public:
    enum class Kind : std::int32_t { update = 0, pluck = 1, release = 2 };

    struct Action {
        std::int16_t time = 0;
        Kind kind = Kind::update;
        std::int32_t key = -1;  // low 7 bits the note, high byte hundredths; negative: no key
        float settings[kStringSettings] = {};
        std::int32_t velocity = 0;
        const SampleData* response = nullptr;
    };
    using Actions = Vector<Action>;
    static constexpr int kActions = 32;

    /// Silent, with lines for `sampleRate`.
    explicit StringT(double sampleRate = 44100.0);
    /// The same in storage that holds zeros already (fresh zero pages): the work buffer is not
    /// written.
    StringT(double sampleRate, Buffer2x::OnZeroPages);

    /// Lines sized to twice the rate (capped at 192 kHz) and cleared, excitation stopped. Not
    /// for the audio thread.
    void setSampleRate(double rate);
    /// Renders n frames, applying the queued actions at their times, and adds them into `mix`;
    /// true while the string sounds.
    bool process(float* mix, int n);
    /// Applies the eight settings (held to their ranges first).
    void setParameters(const float* settings, bool glide);
    /// Damps the string: loop filter setting halved, loop gain scaled by 1 - velocity / 127.
    void release(int velocity, const float* settings);
    /// Queues an action; false when 32 are already queued this block.
    bool queue(const Action& a) { return actions.push(a); }

    Actions actions{kActions};

    // Excitation.
    bool exciting = false;
    Impulse impulse;
    T previous = T(0);
    LPF<T> hardness;
    typename Delay<T>::template BufferD<double> comb;
    double combDelay = 0.0;  // 0: comb off
    double positionFraction = 0.0;

    // Resonator.
    typename Delay<T>::template BufferD<double> loop;
    FIR3<T> fir;
    LPF<T> lowPass;
    Filter<T>* filter = &lowPass;
    T filterCurrent = T(1), filterTarget = T(1);
    bool filterGliding = false;
    T gainCurrent = T(0), gainTarget = T(0);
    bool gainGliding = false;
    double loopDelay = 0.0;
    double rate = 44100.0;  // the output rate the lines were sized for

    float applied[kStringSettings];
    Buffer2x work;

private:
    void setResonator(float kind, float material, float resonance, bool glide);
    void setPitch(std::int32_t key);
    void apply(const Action& a);
    bool excite(int from, int to);
    bool resonate(int from, int to);
};

extern template class StringT<float>;

}  // namespace TQ::GuitarParts
