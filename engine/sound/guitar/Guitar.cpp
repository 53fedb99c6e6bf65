/*
 * Turns tracker notes into queued actions on six string models and renders the strings as one mono
 * signal through the guitar's effects. A tick's updateNote picks a string, queues a pluck, release
 * or update stamped with the frame offset, and sets `active`; renderOutput then runs the strings,
 * wah, distortion, delay, DC blocker, level and channel strip, and clears `active` once no string
 * sounds. Both sides share `parameters`: each queued action carries its own copy of a string's
 * block, while the effects read their settings afresh every block. Body responses are loaded once
 * per process and only pointed to from here.
 */
#include "engine/sound/guitar/Guitar.h"

#include "engine/io/FileBuffer.h"
#include "engine/sound/Note.h"
#include "platform/Resources.h"
#include "platform/ScopedNoDenormals.h"
#include "platform/ZeroPages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace TQ {

using namespace GuitarParts;

namespace {

// One table row of the values that differ between presets; buildPresets expands it into the flat
// GuitarPreset array.
struct PresetRow {
    const char* name;
    float gain;
    // The first setting is a switch held to 0..1 by setSampleRate; the others run 0..127.
    float block[kStringSettings];
    float distortion[4];
};

// Every string block of a preset is the same; wah {0, 64, 64, 0, 13, 0} and delay
// {64, 64, 0, 0, 0, 0, 64} in all of them.
constexpr PresetRow kPresetRows[GuitarPreset::kPresets] = {
    {"acoustic", 64, {0, 80, 124, 0, 0, 127, 112, 24}, {0, 0, 0, 0}},
    {"classical", 92, {0, 96, 124, 4, 0, 0, 31, 40}, {0, 0, 0, 0}},
    {"flamenco1", 92, {0, 80, 125, 4, 0, 96, 40, 40}, {0, 0, 0, 0}},
    {"flamenco2", 76, {0, 80, 125, 5, 0, 127, 80, 24}, {0, 0, 0, 0}},
    {"nylon", 56, {0, 48, 125, 1, 0, 127, 63, 74}, {0, 0, 0, 0}},
    {"steel1", 104, {0, 104, 124, 2, 0, 64, 48, 88}, {0, 0, 0, 0}},
    {nullptr, 48, {1, 32, 126, 1, 0, 0, 79, 54}, {12, 60, 100, 0}},
    {"steel2", 56, {0, 72, 125, 7, 0, 0, 96, 72}, {0, 0, 0, 0}},
    {"bass", 72, {0, 32, 127, 1, 0, 127, 47, 74}, {0, 0, 0, 0}},
    {"banjo", 96, {0, 96, 124, 6, 0, 64, 48, 126}, {0, 0, 0, 0}},
    {"mandolin", 88, {0, 72, 125, 7, 0, 127, 48, 72}, {0, 0, 0, 0}},
    {"electric", 48, {1, 32, 126, 1, 0, 0, 79, 54}, {0, 0, 0, 0}},
    {"semiacoustic", 40, {0, 104, 127, 1, 0, 127, 96, 64}, {0, 0, 0, 0}},
    {"solidbody", 80, {0, 96, 125, 4, 0, 127, 96, 1}, {0, 0, 0, 0}},
    {"overdrive", 56, {0, 64, 126, 1, 0, 127, 79, 120}, {1, 42, 116, 40}},
    {"metal", 16, {0, 64, 126, 1, 0, 127, 79, 120}, {1, 80, 117, 64}},
    {"thrash", 0, {0, 64, 126, 1, 0, 127, 79, 120}, {1, 112, 127, 64}},
    {"rock", 12, {0, 56, 124, 7, 0, 127, 31, 112}, {1, 127, 104, 64}},
    {"velmora", 48, {1, 32, 126, 1, 0, 0, 79, 54}, {1, 72, 127, 64}},
};

std::array<GuitarPreset, GuitarPreset::kPresets> buildPresets() {
    std::array<GuitarPreset, GuitarPreset::kPresets> presets{};
    for (int i = 0; i < GuitarPreset::kPresets; ++i) {
        const PresetRow& row = kPresetRows[i];
        GuitarPreset& p = presets[static_cast<std::size_t>(i)];
        p.name = row.name;
        p.gain() = row.gain;
        // The row's block goes into all seven slots, the whole-guitar one and the six strings, so
        // a fresh preset sounds alike on every string.
        for (int b = 0; b < GuitarPreset::kBlocks; ++b)
            std::copy(std::begin(row.block), std::end(row.block), p.block(b));
        std::copy(std::begin(row.distortion), std::end(row.distortion), p.distortion());
        const float wah[6] = {0, 64, 64, 0, 13, 0};
        const float delay[7] = {64, 64, 0, 0, 0, 0, 64};
        std::copy(std::begin(wah), std::end(wah), p.wah());
        std::copy(std::begin(delay), std::end(delay), p.delay());
    }
    return presets;
}

// The NaN test has to come first because std::clamp would pass a NaN through, and one NaN would
// stay in the recursive filters for good.
float held(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 127.0f); }

// Falls by a tenth per call and snaps to 0 below 0.0001, so the meter reaches true zero instead of
// shrinking endlessly.
void decay(float& meter) { meter = meter < 0.0001f ? 0.0f : meter * 0.9f; }

}  // namespace

// Out-of-range indexes land on the nearest preset (-1 gives 0, 40 gives 18). The table is built on
// the first call, which the Guitar constructor makes, so later loads only copy.
const GuitarPreset& GuitarPreset::preset(int index) {
    static const auto presets = buildPresets();
    return presets[static_cast<std::size_t>(std::clamp(index, 0, kPresets - 1))];
}

const char* const Guitar::kResponseNames[kResponses] = {"guitar1.wav", "guitar2.wav", "classical.wav",
                                                         "jumbo.wav",   "parlour.wav", "dreadnought.wav",
                                                         "archtop.wav", "mandolin.wav"};

Guitar::Guitar(Channel* channelRecord, int number)
    : ChannelX(number), settings(channelRecord ? channelRecord : &ownRecord) {
    ChannelX::record = settings;
    meterCount = 1;
    // On fresh zero pages: a string's work buffer (128 KB) is backed only as far as blocks
    // write it, when the string first sounds, as its delay lines are.
    for (auto& s : strings) {
        // The pages come from the system and not from new, which is why the pointer carries
        // StringDelete.
        void* storage = System::allocateZeroPages(sizeof(StringT<float>));
        if (!storage) throw std::bad_alloc();
        s.reset(new (storage) StringT<float>(44100.0, Buffer2x::OnZeroPages{}));
    }
    loadResponses();
    // Must precede setSampleRate, which hands these settings to the strings.
    parameters = GuitarPreset::preset(0);
    setSampleRate(44100.0);
}

Guitar::~Guitar() = default;

// Undoes the placement new of the constructor by hand: destructor first, then the pages, with the
// same size they were requested with. A plain delete would hand the pages to the wrong allocator.
void Guitar::StringDelete::operator()(StringT<float>* string) const noexcept {
    if (!string) return;
    string->~StringT();
    System::freeZeroPages(string, sizeof(StringT<float>));
}

namespace {

// The body responses, read and scaled once per process: every guitar of every engine plays the
// same ones, and they are only read after. They go with the library that made them (a host may
// unload the plug-in and load it again).
const std::array<SampleData, Guitar::kResponses>& bodyResponses() {
    // A function-local static, so two guitars built at once on different threads still load the
    // set only once.
    static const std::unique_ptr<const std::array<SampleData, Guitar::kResponses>> shared = [] {
        auto responses = std::make_unique<std::array<SampleData, Guitar::kResponses>>();
        int longest = 0;
        for (int i = 0; i < Guitar::kResponses; ++i) {
            SampleData& r = (*responses)[static_cast<std::size_t>(i)];
            const auto bytes = findResource("WAVE", Guitar::kResponseNames[i]);
            // A response that can't be found or read keeps 0 frames. Its slot stays, so the other
            // numbers don't shift, and response() returns null for it.
            if (!bytes) continue;
            FileBuffer image;
            if (!image.allocate(static_cast<std::uint32_t>(bytes->size))) continue;
            std::memcpy(image.data, bytes->data, bytes->size);
            if (!r.readWav(image, nullptr) || !r.buffer.channel[0]) {
                r.clear();
                continue;
            }
            // One peak over all channels keeps their balance. A peak of 0.25 gives a factor of 2,
            // so the loudest sample ends at 0.5.
            float peak = 0.0f;
            for (int c = 0; c < r.buffer.channels; ++c)
                for (int f = 0; f < r.frames; ++f) peak = std::max(peak, std::fabs(r.buffer.channel[c][f]));
            // A silent response stays silent: there is nothing to scale to 0.5.
            if (peak > 0.0f)
                for (int c = 0; c < r.buffer.channels; ++c)
                    for (int f = 0; f < r.frames; ++f) r.buffer.channel[c][f] *= 0.5f / peak;
            longest = std::max(longest, r.frames);
        }
        // All one length, zero-filled at the end, so every body plays as long as the longest.
        for (auto& r : *responses) {
            if (r.frames == 0 || r.frames == longest) continue;
            SampleData longer;
            // If the longer buffer can't be had, the response stays usable at its own length.
            if (!longer.resize(r.buffer.channels, r.bits, r.sampleRate, longest)) continue;
            for (int c = 0; c < r.buffer.channels; ++c)
                std::copy_n(r.buffer.channel[c], r.frames, longer.buffer.channel[c]);
            longer.buffer.scale = r.buffer.scale;
            r.take(longer);
        }
        return std::unique_ptr<const std::array<SampleData, Guitar::kResponses>>(std::move(responses));
    }();
    return *shared;
}

}  // namespace

void Guitar::loadResponses() {
    // Only a view of the shared array is stored; nothing is copied per guitar.
    responses = bodyResponses();
    mix.clearAll();
    active = false;
}

const SampleData* Guitar::response(int n) const {
    // Numbers past the eight bodies (the setting goes to 127) have no response to play.
    if (n < 0 || n >= kResponses || responses[n].frames <= 0) return nullptr;
    return &responses[n];
}

// The wah's constants. At 44.1 kHz omega450 is about 0.0641 radians per sample. renderOutput calls
// this each block, so it must stay free of allocation.
void Guitar::computeRateConstants() {
    fs = std::clamp(sampleRate, 1.0, 192000.0);
    envelopeStep = static_cast<float>(127.0 / fs);
    omega450 = static_cast<float>(2.0 * std::numbers::pi * 450.0 / fs);
    omega225 = static_cast<float>(2.0 * std::numbers::pi * 225.0 / fs);
}

void Guitar::setSampleRate(double r) {
    // Written as a negated test so that NaN is refused along with zero and negative rates.
    if (!(r > 0.0)) return;
    sampleRate = r;
    rateRatio = 44100.0 / r;
    rateInfo.prepare(static_cast<int>(std::clamp(r, 1.0, 192000.0)));
    drive.prepare(&rateInfo);
    drive.reset();
    modDelay.prepare(&rateInfo, rings[0], rings[1], kRing);
    dcBlocker.info = &rateInfo;
    dcBlocker.reset();
    wah = Wah{};
    computeRateConstants();
    for (int s = 0; s < kStrings; ++s) {
        StringT<float>& string = *strings[s];
        string.setSampleRate(r);
        float* b = parameters.block(s + 1);
        // The held values are written back into `parameters`, so later copies of the block start
        // from valid numbers too.
        b[0] = std::isnan(b[0]) ? 0.0f : std::clamp(b[0], 0.0f, 1.0f);
        for (int k = 1; k < kStringSettings; ++k) b[k] = held(b[k]);
        string.setParameters(b, true);
    }
    mix.clearAll();
    active = false;
}

// guitarState 0 means the note has not been handled yet; 2 means it was plucked or was muted at
// its start, and it can't pluck again. guitarString is the string it holds, or -1. A new note
// falls through to the update at the end, so a pluck and an update are queued at the same offset,
// in that order.
bool Guitar::updateNote(int offset, Note& note) {
    const int number = note.processor ? note.processor->channel : 0;
    // The second modulo keeps negative channel numbers in range: -1 gives string 5, and 7 gives
    // string 1.
    const int s = ((number % kStrings) + kStrings) % kStrings;
    const bool muted = note.channel && (note.channel->active & 1) == 0;
    StringT<float>& string = *strings[s];
    using Action = StringT<float>::Action;
    if (note.guitarState == 0) {
        if (muted) {
            note.current.flags = 0;
            // Skipping straight to 2 means that unmuting the channel later does not pluck this
            // note halfway through.
            note.guitarState = 2;
        } else if (!VoiceFlag::silent(note.current.flags) && !(note.current.flags & VoiceFlag::kWaiting)) {
            // A delayed note plucks when its delay ends, not when its cell is read.
            Action a;
            a.time = static_cast<std::int16_t>(offset);
            a.kind = StringT<float>::Kind::pluck;
            a.key = note.playedKey;
            std::copy_n(block(s), kStringSettings, a.settings);
            // Note velocity 0..64 is doubled, and 64 gives 127, not 128.
            a.velocity = std::clamp(2 * static_cast<int>(note.velocity), 0, 127);
            // The small addition guards the truncation against a float stored just under a whole
            // number. Settings of 8 and up yield a null response.
            a.response = response(static_cast<int>(held(block(s)[kImpulse]) + 0.001f));
            string.queue(a);
            note.guitarString = static_cast<std::int8_t>(s);
            note.guitarState = 2;
            active = true;
            if (note.processor) {
                const float level = static_cast<float>(a.velocity) / 64.0f;
                for (int m = 0; m < 2; ++m) {
                    float& v = note.processor->meters[m];
                    // The meter rises at once to a louder pluck, but a softer one only lets it
                    // fall by one decay step.
                    if (v > level) decay(v);
                    else v = level;
                }
            }
        }
    } else if (note.guitarState == 2 && note.guitarString >= 0) {
        // This reference hides the function held() inside this branch. It uses the string stored
        // at the pluck, not one worked out again from the channel.
        StringT<float>& held = *strings[note.guitarString];
        if (muted) {
            Action a;
            a.time = static_cast<std::int16_t>(offset);
            a.kind = StringT<float>::Kind::release;
            a.velocity = 64;
            std::copy_n(block(note.guitarString), kStringSettings, a.settings);
            held.queue(a);
            note.current.flags = 0;
            note.guitarString = -1;
        } else if ((note.current.flags & VoiceFlag::kReleased) || VoiceFlag::silent(note.current.flags)) {
            // Only a cell pitch of 127 damps the string. Any other ending just lets go of it, and
            // the string rings on by itself.
            if (note.cell.pitch == 127) {
                Action a;
                a.time = static_cast<std::int16_t>(offset);
                a.kind = StringT<float>::Kind::release;
                // A cell without a volume releases at 64; a volume of 40 releases at 80.
                a.velocity = note.cell.volume < 0 ? 64 : std::min(2 * static_cast<int>(note.cell.volume), 127);
                std::copy_n(block(note.guitarString), kStringSettings, a.settings);
                held.queue(a);
            }
            note.current.flags = 0;
            note.guitarString = -1;
        }
    }
    if (note.guitarString < 0) return false;
    Action a;
    a.time = static_cast<std::int16_t>(offset);
    a.kind = StringT<float>::Kind::update;
    a.key = -1;
    // The played key's hundredths count here as they do in the pluck: an update at the pluck's
    // own offset would otherwise take them away again.
    const int low = note.playedKey & 127;
    const double hundredths = low <= 120 ? ((note.playedKey >> 8) & 0x7F) * 0.01 : 0.0;
    // Whole key, hundredths and the current pitch offset add up to a pitch in semitones.
    const double p = low + hundredths + static_cast<double>(note.pitchOffset);
    if (note.playedKey >= 0) {
        if (p >= 0.0 && p < 120.0) {
            // Packs the pitch with the key in the low byte and hundredths above it: 60.75 gives h
            // = 6075 and key 75 * 256 + 60 = 19260. The tiny addition stops a product such as
            // 6028.9999 from losing a hundredth.
            const int h = static_cast<int>(p * 100.0 + 0.00001);
            a.key = (h % 100) * 256 + h / 100;
        } else if (p >= 125.0 && p <= 127.0) {
            // Pitches 125 to 127 are passed as bare keys without hundredths. Anything outside both
            // ranges leaves the key at -1.
            a.key = static_cast<int>(p + 0.00001) & 127;
        }
    }
    std::copy_n(block(note.guitarString), kStringSettings, a.settings);
    const float v = static_cast<float>(std::clamp<int>(note.cellVolume, 0, 64));
    // Cell volume 64 gives a factor of 1, volume 32 gives 57/64 and volume 0 gives 50/64. Only the
    // action's copy is scaled, so repeated updates don't add up.
    const float damping = (v * 14.0f / 64.0f + 50.0f) / 64.0f;
    a.settings[kMaterial] *= damping;
    a.settings[kResonance] *= damping;
    strings[note.guitarString]->queue(a);
    return true;
}

// A resonant two-pole filter whose sweep position c, from 0 to 1, follows the pedal or the input's
// envelope. Settings and coefficients move a thousandth of the way to their targets per sample,
// which avoids steps when cell code changes a value.
void Guitar::runWah(float* x, int n) {
    float* w = parameters.wah();
    const float A = held(w[0]), P = held(w[1]), B = held(w[2]), U = held(w[3]), R = held(w[4]);
    const float mixTarget = A / 127.0f;
    // Boost 64 is unity and 0 is -16 dB. It never reaches zero, so the division by s.boost below
    // is defined.
    const float boostTarget = std::pow(10.0f, (B / 4.0f - 16.0f) / 20.0f);
    const float pedalTarget = P / 128.0f;
    const float depthTarget = U / 8.0f;
    // With the auto setting at 0 the pedal alone sets c; otherwise the envelope sweep does. The
    // two gliding weights crossfade between these modes.
    const float manualTarget = depthTarget == 0.0f ? 1.0f : 0.0f;
    // The envelope's time constant comes to R/127 seconds, so the presets' 13 gives about 0.1 s at
    // any rate. At R = 0 it follows the input directly.
    const float r = R > 0.0f ? std::exp(-envelopeStep / R) : 0.0f;
    constexpr float a = 0.999f, b = 0.001f;
    float c = 0.0f;
    Wah& s = wah;
    for (int i = 0; i < n; ++i) {
        s.mix = a * s.mix + b * mixTarget;
        s.boost = a * s.boost + b * boostTarget;
        s.pedal = a * s.pedal + b * pedalTarget;
        s.depth = a * s.depth + b * depthTarget;
        s.manual = a * s.manual + b * manualTarget;
        s.automatic = a * s.automatic + b * (1.0f - manualTarget);
        const float in = x[i];
        const float u = s.boost * in;
        // Taking the maximum makes the attack immediate, while the release falls exponentially.
        s.envelope = std::max(std::fabs(u), s.envelope * r + std::fabs(u) * (1.0f - r));
        const float swing = std::fmod(s.depth + 16.0f, 32.0f) - 16.0f;
        c = std::clamp(swing * (s.envelope + s.pedal - 1.0f) + s.pedal, 0.0f, 1.0f) * s.automatic +
            s.manual * s.pedal;
        // The centre frequency runs from 450 Hz at c = 0 to about 2216 Hz at c = 1, while q drops
        // from 8 to 2.
        const float omega = std::exp2(2.3f * c);
        const float q = std::exp2(2.0f * (1.0f - c) + 1.0f);
        const float kappa = 1.0f - (omega / q) * omega225;
        s.k = a * s.k + b * (0.1f * std::exp2(2.0f * c));
        s.a1 = a * s.a1 + b * (-2.0f * kappa * std::cos(omega * omega450));
        s.a2 = a * s.a2 + b * (kappa * kappa);
        const float y = s.k * u - (s.a2 * s.y2 + s.a1 * s.y1);
        s.y2 = s.y1;
        s.y1 = y;
        s.dry = a * s.dry + b * (s.mix < 0.5f ? 1.0f : 0.0f);
        // The difference from the previous output removes the filter's DC part, and dividing by
        // the boost keeps that setting from changing the wet level.
        x[i] = (y - s.previous) * s.mix / s.boost + ((1.0f - s.mix) + s.dry) * in;
        s.previous = y;
    }
    // The last wah setting is an output: it reports the sweep position, for example about 64 for c
    // = 0.5.
    w[5] = std::min((c + 0.0001f) * 128.0f, 127.0f);
}

void Guitar::renderOutput(float* const* outputs, int channels, int frames) {
    if (!active) return;
    const System::ScopedNoDenormals noDenormals;
    // Bounded by the size of `mix`; frames beyond it are left untouched in the outputs.
    const int n = std::clamp(frames, 0, static_cast<int>(Buffer::kFrames));
    mix.clear(n);
    bool sounding = false;
    // The |= calls process on every string; a short-circuiting || would stop rendering after the
    // first one that sounds.
    for (auto& s : strings) sounding |= s->process(mix.data, n);
    active = sounding;
    computeRateConstants();
    float* x = mix.data;
    runWah(x, n);
    const float* d = parameters.distortion();
    drive.set(held(d[0]), held(d[1]), held(d[2]), held(d[3]));
    drive.renderMono(x, n);
    const float* e = parameters.delay();
    modDelay.set(held(e[0]), held(e[1]), held(e[2]), held(e[3]), held(e[4]), held(e[5]), held(e[6]));
    // With no wet signal the delay is bypassed and its write position stands still.
    if (modDelay.wet != 0.0f) {
        modDelay.written = true;
        for (int i = 0; i < n; ++i) {
            x[i] = modDelay.step(0, x[i] + V2::kTiny, modDelay.dry);
            modDelay.advance();
        }
    }
    dcBlocker.renderMono(x, n);
    const float volume = settings ? static_cast<float>(settings->volume) : 64.0f;
    // Gain 64 is unity. At channel volume 64, gain 127 gives 2^2 = 4 times the level.
    const float level = std::exp2((held(parameters.gain()) - 64.0f) * 2.0f * volume / 4032.0f);
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        x[i] *= level;
        peak = std::max(peak, std::fabs(x[i]));
    }
    // Measured after the gain but before the channel strip, so the strip's processing doesn't show
    // in it.
    if (peak > meter) meter = peak;
    else decay(meter);
    // The block in which the strings fall silent still runs the strip (meters, sends, tails).
    process(&mix, 1, n, settings, sampleRate);
    for (int c = 0; c < channels; ++c)
        if (outputs[c])
            for (int i = 0; i < n; ++i) outputs[c][i] += x[i];
}

// Nothing is mixed here, because the guitar adds its sound to the outputs in renderOutput.
void Guitar::mixIn(Buffer* buffers, int channels, int frames, int start) {
    for (int c = 0; c < channels; ++c) buffers[c].clear(frames, start);
}

// Damps the strings instead of cutting them: material is halved and resonance zeroed in a local
// copy. `parameters` stays intact, and the next pluck brings the full settings back. `active` is
// left alone so that the decay is still rendered.
void Guitar::allNotesOff() {
    for (int s = 0; s < kStrings; ++s) {
        float b[kStringSettings];
        std::copy_n(block(s), kStringSettings, b);
        b[kMaterial] *= 0.5f;
        b[kResonance] = 0.0f;
        strings[s]->setParameters(b, true);
    }
}

// Index 0 is the gain and the rest follow the order of GuitarPreset. The pointer leads into live
// settings, so a write takes effect without any further call.
float* Guitar::guitarParameter(int index) {
    if (index < 0 || index >= kParameters) return nullptr;
    return parameters.values() + index;
}

bool Guitar::loadGuitarPreset(int preset) {
    if (preset < 0 || preset >= GuitarPreset::kPresets) return false;
    // Replaces all the settings, edits included. The effects take them up in the next rendered
    // block, the strings with their next queued action.
    parameters = GuitarPreset::preset(preset);
    return true;
}

}  // namespace TQ
