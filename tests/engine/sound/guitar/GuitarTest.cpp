// The guitar: its body responses, presets, how notes pluck, release and leave their strings, the
// wah, and that no setting code can write drives it to infinity, and no pluck allocates.
#include "GuitarRig.h"

#include "engine/formula/GuitarAttributes.h"
#include "platform/Random.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::GuitarRig;
using Kind = Guitar::StringT<float>::Kind;

// The responses are compared by peak and length, so a body swapped in later must be scaled to a
// largest absolute sample of 0.5 and cut to the length of response 0, or this fails with that
// body's name.
TEST(GuitarBodies, EveryResponseIsLoadedPeaksAtOneHalfAndAllHaveOneLength) {
    Guitar g;
    const int length = g.responses[0].frames;
    EXPECT_GT(length, 4410);
    for (int i = 0; i < Guitar::kResponses; ++i) {
        const SampleData& r = g.responses[i];
        ASSERT_EQ(r.frames, length) << Guitar::kResponseNames[i];
        float peak = 0.0f;
        for (int f = 0; f < r.frames; ++f) peak = std::max(peak, std::fabs(r.buffer.channel[0][f]));
        EXPECT_FLOAT_EQ(peak, 0.5f) << Guitar::kResponseNames[i];
    }
    // Index 7 is the last one that yields a response; from 8 on the lookup returns null instead of
    // reading past the array, and a pluck has to cope with that null.
    EXPECT_EQ(g.response(7), &g.responses[7]);
    EXPECT_EQ(g.response(8), nullptr);
    EXPECT_EQ(g.response(127), nullptr);
}

// Preset 6 has a null name, so a caller that prints names must check for it first. The loop
// compares blocks 1 and up with block 0: a preset gives the individual strings the same settings
// as the shared block.
TEST(GuitarPresets, NineteenPresetsWithTheirNamesAndSharedWahAndDelay) {
    EXPECT_STREQ(GuitarPreset::preset(0).name, "acoustic");
    EXPECT_EQ(GuitarPreset::preset(6).name, nullptr);
    EXPECT_STREQ(GuitarPreset::preset(18).name, "velmora");
    const GuitarPreset& six = GuitarPreset::preset(6);
    EXPECT_EQ(six.distortion()[0], 12.0f);
    EXPECT_EQ(six.distortion()[2], 100.0f);
    for (int i = 0; i < GuitarPreset::kPresets; ++i) {
        const GuitarPreset& p = GuitarPreset::preset(i);
        for (int b = 1; b < GuitarPreset::kBlocks; ++b)
            for (int k = 0; k < GuitarParts::kStringSettings; ++k) EXPECT_EQ(p.block(b)[k], p.block(0)[k]);
        EXPECT_EQ(p.wah()[4], 13.0f);
        EXPECT_EQ(p.delay()[0], 64.0f);
        EXPECT_EQ(p.delay()[6], 64.0f);
    }
    Guitar g;
    EXPECT_TRUE(g.loadGuitarPreset(15));
    EXPECT_EQ(g.parameters.gain(), 16.0f);
    EXPECT_EQ(*g.guitarParameter(57), 1.0f);  // distortion.mode
    // Loading reports failure for 19, one past the last preset, and for negative numbers, so the
    // caller has to look at the result.
    EXPECT_FALSE(g.loadGuitarPreset(19));
    EXPECT_FALSE(g.loadGuitarPreset(-1));
    EXPECT_EQ(g.guitarParameter(74), nullptr);
}

// Channel 7 shares string 1 with channel 1, as the remainder of 7 by 6 gives. Both notes then
// report the same string, and the later pluck takes it over while the first note is still being
// passed in.
TEST(GuitarNotes, ChannelsOneAndSevenPlayOneStringAndTheLaterPluckRestartsIt) {
    GuitarRig rig;
    Note a, b;
    rig.start(a, 1, 57);
    float out[GuitarRig::kBlock];
    rig.block({&a}, out);
    Guitar::StringT<float>& string = *rig.guitar->strings[1];
    EXPECT_EQ(a.guitarString, 1);
    // The read position in the body response moves one step a frame, so a pluck at the start of a
    // block leaves it at exactly one block. After three blocks it would stand further on had the
    // second pluck not set it back to zero.
    EXPECT_EQ(string.impulse.position, GuitarRig::kBlock);
    rig.block({&a}, out);
    rig.start(b, 7, 64);
    rig.block({&a, &b}, out);
    EXPECT_EQ(b.guitarString, 1);
    EXPECT_EQ(string.impulse.position, GuitarRig::kBlock);  // rewound by the second pluck
    // Key 64 lies five semitones below 69, so its frequency is 440 * 2^(-5/12), about 329.63 Hz.
    // At the loop's rate of 88200 that is about 267.57 samples, from which the low-pass's own
    // phase delay is taken so that the whole loop has the right length.
    EXPECT_NEAR(string.loopDelay, 88200.0 / (440.0 * std::exp2(-5.0 / 12.0)) - string.lowPass.phaseDelay(
                                      440.0 * std::exp2(-5.0 / 12.0), 88200.0), 1e-6);
}

TEST(GuitarNotes, AMutedChannelNeverPlucksAndMutingASoundingNoteReleasesItsString) {
    GuitarRig rig;
    Note quiet;
    rig.start(quiet, 0, 60);
    // Muting comes after the start but before the first update, so the note has not plucked yet:
    // the update must end it without queueing anything or waking the guitar.
    rig.settings[0].active = 0;
    EXPECT_FALSE(rig.guitar->updateNote(0, quiet));
    EXPECT_EQ(quiet.current.flags, 0);
    EXPECT_TRUE(rig.guitar->strings[0]->actions.empty());
    EXPECT_FALSE(rig.guitar->active);

    Note note;
    rig.settings[2].active = 1;
    rig.start(note, 2, 60);
    float out[GuitarRig::kBlock];
    rig.block({&note}, out);
    rig.settings[2].active = 0;
    // The update is called directly because rendering a block empties the action queue. The
    // earlier block has already consumed the pluck, so the one action left is the release, with
    // the velocity 64 that a release without a volume gets.
    EXPECT_FALSE(rig.guitar->updateNote(0, note));
    const auto& actions = rig.guitar->strings[2]->actions;
    ASSERT_EQ(actions.count(), 1u);
    EXPECT_EQ(actions[0].kind, Kind::release);
    EXPECT_EQ(actions[0].velocity, 64);
    EXPECT_EQ(note.guitarString, -1);
}

// A note-off cell releases with twice its volume; any other end (a cut) lets the string ring. A
// note of an offline render keeps its render mark when its voice ends, and ends all the same.
TEST(GuitarNotes, ReleasesTakeTheNoteOffVolumeAndOtherEndsLeaveTheStringRinging) {
    struct Case {
        int pitch, volume;
        bool released;
        int velocity;
        // kReleased: marked released while it sounds; kRender: a render's voice that ended (only
        // the mark is left).
        std::uint8_t ending;
    };
    constexpr std::uint8_t kOff = VoiceFlag::kReleased, kGone = VoiceFlag::kRender;
    // The velocity is twice the volume held to 127: 0 gives 0, 64 gives 128 and so 127, and -1, no
    // volume, gives 64. Pitch 127 is the note-off and 126 the cut, which queues no action.
    for (const Case c : {Case{127, 0, true, 0, kOff}, Case{127, 64, true, 127, kOff}, Case{127, -1, true, 64, kOff},
                         Case{126, 64, false, 0, kOff}, Case{127, 64, true, 127, kGone},
                         Case{126, 64, false, 0, kGone}}) {
        GuitarRig rig;
        Note note;
        rig.start(note, 3, 60);
        float out[GuitarRig::kBlock];
        rig.block({&note}, out);
        note.cell.pitch = static_cast<std::uint16_t>(c.pitch);
        note.cell.volume = static_cast<std::int16_t>(c.volume);
        note.current.flags = c.ending == kOff ? note.current.flags | kOff : c.ending;
        EXPECT_FALSE(rig.guitar->updateNote(0, note)) << c.pitch << " " << int{c.ending};
        EXPECT_EQ(note.current.flags, 0);
        const auto& actions = rig.guitar->strings[3]->actions;
        ASSERT_EQ(actions.count(), c.released ? 1u : 0u) << c.pitch << " " << c.volume;
        if (c.released) {
            EXPECT_EQ(actions[0].velocity, c.velocity) << c.volume;
        }
        // The target is read before the block because the update only queues the release; the
        // string applies it while rendering. The block is given no notes, so the string has to
        // carry on without one.
        const float before = rig.guitar->strings[3]->gainTarget;
        rig.block({}, out);
        // The release scales the resonance of 124 down by velocity. Velocity 64 leaves about 61.5,
        // a gain of 61.5 / 127 * 0.3 + 0.7, about 0.845; velocity 127 leaves 0, which maps to a
        // gain of exactly 0 and not to 0.7. Velocity 0 gives back the gain the string had.
        const float resonance = 124.0f * (1.0f - static_cast<float>(c.velocity) / 127.0f);
        const float expected = !c.released ? before : resonance == 0.0f ? 0.0f : resonance / 127.0f * 0.3f + 0.7f;
        EXPECT_FLOAT_EQ(rig.guitar->strings[3]->gainTarget, expected) << c.pitch << " " << c.volume;
    }
}

TEST(GuitarNotes, AnImpulseNumberPastTheEightBodiesPlucksWithoutAResponse) {
    GuitarRig rig;
    // The number is written to every block, so the result does not depend on which block the
    // string reads its settings from.
    for (int b = 0; b < GuitarPreset::kBlocks; ++b) rig.guitar->parameters.block(b)[GuitarParts::kImpulse] = 9.0f;
    Note note;
    rig.start(note, 0, 60);
    rig.guitar->updateNote(0, note);
    ASSERT_GE(rig.guitar->strings[0]->actions.count(), 1u);
    EXPECT_EQ(rig.guitar->strings[0]->actions[0].response, nullptr);
    float out[GuitarRig::kBlock];
    // Rendering applies the queued pluck with its null response: the string must take it and leave
    // the impulse reader idle.
    rig.block({}, out);
    EXPECT_FALSE(rig.guitar->strings[0]->impulse.isActive());
}

TEST(GuitarNotes, PitchesWithoutAKeyPlayTheLowestPitch) {
    GuitarRig rig;
    Note note;
    rig.start(note, 0, 60);
    note.pitchOffset = 61.0f;  // 121: no key
    float out[GuitarRig::kBlock];
    for (int b = 0; b < 8; ++b) rig.block({&note}, out);  // the loop filter's glide has settled
    // 13.75 Hz is key 9, five octaves below 440 Hz at key 69, and ten semitones further down is
    // where key -1 would be. The loop is then about 11,429 samples long, which the delay line must
    // be able to hold.
    const double f = 13.75 * std::exp2(-10.0 / 12.0);  // about 7.72 Hz
    EXPECT_NEAR(rig.guitar->strings[0]->loopDelay, 88200.0 / f - rig.guitar->strings[0]->lowPass.phaseDelay(f, 88200.0),
                1e-6);
}

TEST(GuitarWah, AtAmountZeroThePresetsPassTheSignalAtTwiceItsLevel) {
    Guitar g;
    std::vector<float> x(20000, 0.25f);
    // A constant input shows the gain directly, and only the last of the 20,000 samples is checked
    // so that the filters' start-up has died away.
    g.runWah(x.data(), static_cast<int>(x.size()));
    EXPECT_NEAR(x.back(), 0.5f, 1e-4f);
}

// The frequency of the strongest component of white noise through the full wah.
double wahPeak(float pedal) {
    Guitar g;
    g.parameters.wah()[0] = 127.0f;
    g.parameters.wah()[1] = pedal;
    // One bin is 44100 / 8192, about 5.4 Hz, wide. The spectra of 24 segments are summed because a
    // single spectrum of noise is too ragged to show the filter's peak, and the first 30,000
    // samples are left out while the wah settles.
    constexpr int kSize = 8192, kSegments = 24, kSettle = 30000;
    std::vector<float> x(kSettle + kSize * kSegments);
    System::Random random(7);
    for (float& v : x) v = static_cast<float>(random.next()) / 16384.0f - 1.0f;
    g.runWah(x.data(), static_cast<int>(x.size()));
    std::vector<double> power(kSize / 2, 0.0);
    for (int s = 0; s < kSegments; ++s) {
        std::vector<std::complex<double>> a(kSize);
        for (int i = 0; i < kSize; ++i)
            a[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(kSettle + s * kSize + i)] *
                                             (0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSize));
        test::fft(a);
        for (int k = 1; k < kSize / 2; ++k) power[static_cast<std::size_t>(k)] += std::norm(a[static_cast<std::size_t>(k)]);
    }
    // The search skips bin 0, but the distance is counted from the start of the array, so the
    // result is the bin number itself: bin 84 is about 452.2 Hz.
    const auto best = std::max_element(power.begin() + 1, power.end()) - power.begin();
    return static_cast<double>(best) * 44100.0 / kSize;
}

TEST(GuitarWah, NoiseThroughTheWahPeaksAt450HzWithThePedalUpAndNear2216HzWithItDown) {
    // The 2% allowed here is 9 Hz, under two bins of the spectrum; the 5% below is about 111 Hz.
    EXPECT_NEAR(wahPeak(0.0f), 450.0, 450.0 * 0.02);
    EXPECT_NEAR(wahPeak(127.0f), 2216.0, 2216.0 * 0.05);
}

// Every setting at values code could once write (or worse, written straight into the record):
// the output stays finite.
TEST(GuitarSettings, ExtremeSettingsKeepTheOutputFinite) {
    const float values[] = {-1e30f, -1.0f, 0.0f, 127.0f, 128.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
    for (float v : values) {
        GuitarRig rig;
        // Writing through the pointer goes around the range check of writeGuitarParameter, so the
        // sound code itself has to withstand NaN and 1e30.
        for (int i = 0; i < Formula::CodeGuitar::kParameters; ++i) *rig.guitar->guitarParameter(i) = v;
        Note notes[6];
        std::vector<Note*> all;
        for (int s = 0; s < 6; ++s) {
            rig.start(notes[s], s, 40 + 7 * s);
            all.push_back(&notes[s]);
        }
        float out[GuitarRig::kBlock];
        bool finite = true;
        for (int b = 0; b < 200 && finite; ++b) {
            rig.block(all, out);
            for (float o : out) finite = finite && std::isfinite(o);
        }
        EXPECT_TRUE(finite) << v;
    }
}

TEST(GuitarSettings, CodeWritesAreHeldToTheirRangeAndStringWritesReachEveryString) {
    Guitar g;
    // The call returns the value after limiting: -5 becomes 0, 400 becomes 127, and NaN, which no
    // comparison would catch by itself, becomes 0.
    EXPECT_EQ(Formula::writeGuitarParameter(g, 61, -5.0, false), 0.0f);  // wah.amount
    EXPECT_EQ(Formula::writeGuitarParameter(g, 68, 400.0, false), 127.0f);  // delay.feedback
    EXPECT_EQ(Formula::writeGuitarParameter(g, 2, std::nan(""), true), 0.0f);  // string.material
    for (int s = 0; s <= 6; ++s) EXPECT_EQ(g.parameters.block(s)[GuitarParts::kMaterial], 0.0f) << s;
    // A string's settings lie 8 indices after those of the block before: index 2 is the shared
    // material and reaches all seven blocks, while index 10 changes block 1 alone.
    Formula::writeGuitarParameter(g, 8 + 2, 77.0, false);  // string 1's material only
    EXPECT_EQ(g.parameters.block(1)[GuitarParts::kMaterial], 77.0f);
    EXPECT_EQ(g.parameters.block(2)[GuitarParts::kMaterial], 0.0f);
}

TEST(GuitarAllocation, PluckingAndRenderingAfterARateChangeAllocateNothing) {
    GuitarRig rig;
    rig.guitar->setSampleRate(48000.0);
    Note notes[12];
    std::vector<Note*> all;
    for (int i = 0; i < 12; ++i) {
        rig.start(notes[i], i % 8, 40 + 3 * i);
        all.push_back(&notes[i]);
    }
    float out[GuitarRig::kBlock];
    // Counting starts once the rig, the new rate's buffers and the note list exist, so what is
    // counted is plucking and rendering only.
    test::AllocationCount count;
    for (int b = 0; b < 50; ++b) {
        rig.block(all, out);
        // Clearing the state makes the notes pluck again from the next block on, while their
        // strings still sound.
        if (b == 20)
            for (Note* n : all) n->guitarState = 0;  // pluck again
    }
    rig.guitar->allNotesOff();
    rig.block({}, out);
    EXPECT_EQ(count.stop(), 0);
}

TEST(GuitarLevel, Gain64IsUnityAtAnyVolumeAndGain127IsFourTimesAtVolume64) {
    // Each setting gets a rig of its own, since playing changes the strings' state and a second
    // run on the same rig would not start alike.
    GuitarRig unity, loud, louder;
    louder.guitar->settings->volume = 200;
    loud.guitar->parameters.gain() = 127.0f;
    const auto x = unity.play(57, 4096), y = louder.play(57, 4096), z = loud.play(57, 4096);
    double peak = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_FLOAT_EQ(x[i], y[i]) << i;
        EXPECT_NEAR(z[i], 4.0f * x[i], 1e-5f) << i;
        peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
    }
    // Two silent renders would also pass the comparisons above, so the signal must be shown to be
    // there.
    EXPECT_GT(peak, 0.01);
}

}  // namespace
}  // namespace TQ
