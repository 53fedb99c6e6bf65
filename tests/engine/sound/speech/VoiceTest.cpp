// The speech voice: the frames it steps through for a phrase, note-on and note-off, duration
// digits, rank jumps and glides, what it does with hostile phrases and settings, and its traces.
#include "engine/cells/Channel.h"
#include "engine/sound/Buffer.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/speech/SpeechTranslator.h"
#include "engine/sound/speech/Voice.h"
#include "engine/sound/synth/NanReport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TQ::Speech {
namespace {

using Runs = std::vector<std::pair<int, int>>;  // (target, frames)

// Advances until the voice pauses (or `limit` frames): the targets it played and for how long.
// A target's run ends on the frame whose frames-left count reaches 0.
Runs play(Voice& v, int limit = 400) {
    // A run opens on the first frame and again whenever the frame before used up its target, so
    // two equal targets in a row stay two entries. The frame that brings the pause is not counted.
    // Reaching the limit returns quietly, so callers that need the pause must check the state
    // themselves.
    Runs runs;
    bool fresh = true;
    for (int i = 0; i < limit; ++i) {
        v.advance(1);
        if (v.state() == State::paused) break;
        if (fresh) runs.emplace_back(v.currentTarget(), 0);
        ++runs.back().second;
        fresh = v.framesLeft() == 0;
    }
    return runs;
}

float column(int target, int c) { return kTargetTable[target][c]; }

TEST(SpeechVoice, ThePhraseDhaxPlaysItsTargetsAndPauses) {
    Voice v;
    v.setPhrase("DHAX _");
    v.noteOn();
    // Targets 12, 51 and 13 belong to dh, 0 to ax and 18 to the pause. Durations come from the
    // table, so a changed duration passes here while a changed target number does not.
    const Runs expected = {{12, 1},
                           {51, static_cast<int>(column(51, kDuration))},
                           {13, static_cast<int>(column(13, kDuration))},
                           {0, static_cast<int>(column(0, kDuration))},
                           {18, static_cast<int>(column(18, kDuration))}};
    EXPECT_EQ(play(v), expected) << "dh, ax and the pause; the first target after a note-on lasts one frame";
    EXPECT_EQ(v.state(), State::paused);
    const int target = v.currentTarget();
    for (int i = 0; i < 20; ++i) v.advance(1);
    EXPECT_EQ(v.state(), State::paused) << "a paused voice waits for a note-on or a phrase";
    EXPECT_EQ(v.currentTarget(), target);

    v.noteOn();
    EXPECT_EQ(play(v), expected) << "a note-on replays the phrase from its start";
}

TEST(SpeechVoice, NoteOffOnAPausedVoiceSpeaksThePhraseOnceMore) {
    Voice v;
    v.setPhrase("AX _");
    v.noteOn();
    play(v);
    ASSERT_EQ(v.state(), State::paused);
    v.noteOff();
    EXPECT_EQ(v.state(), State::released);
    const Runs again = play(v);
    EXPECT_EQ(v.state(), State::paused);
    // The read position was behind the '_': the phrase wraps (one frame of the pause phoneme's
    // target is not played: the wrap reads "AX" at once) and ends at the '_' again.
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front(), std::make_pair(0, 1)) << "from the phrase start, the first target lasts one frame";
    EXPECT_EQ(again.back().first, 18);
}

// Each row drives a new voice to its starting state, then sends one note-off. Setting a phrase
// leaves it in fromStart, a note-on gives starting, and one frame more gives speaking. The pause
// is reached without a note-on, since a voice in fromStart plays once it is advanced. A second
// note-off takes a released voice back to fromStart.
TEST(SpeechVoice, NoteOffMovesThroughTheStates) {
    const struct {
        State from;
        State to;
    } cases[] = {{State::fromStart, State::fromStart},
                 {State::starting, State::released},
                 {State::speaking, State::released},
                 {State::paused, State::released},
                 {State::released, State::fromStart}};
    for (const auto& c : cases) {
        Voice v;
        v.setPhrase("AX _");
        switch (c.from) {
            case State::fromStart: break;
            case State::starting: v.noteOn(); break;
            case State::speaking: v.noteOn(); v.advance(1); break;
            case State::paused: play(v); break;
            case State::released: v.noteOn(); v.noteOff(); break;
        }
        ASSERT_EQ(v.state(), c.from);
        v.noteOff();
        EXPECT_EQ(v.state(), c.to) << "from state " << static_cast<int>(c.from);
    }
}

// The second ax is measured, because the first target after a note-on lasts one frame whatever its
// duration. The space between them takes run 1, so the second ax is run 2. A digit 0 counts as 1,
// and the long number is held to 1000.
TEST(SpeechVoice, DigitsMultiplyTheDurationOfEachTarget) {
    const int ax = static_cast<int>(column(0, kDuration));
    const struct {
        const char* phrase;
        int frames;
    } cases[] = {{"ax ax _", ax}, {"ax 3ax _", 3 * ax}, {"ax 0ax _", ax}, {"ax 99999999999999ax _", 1000 * ax}};
    for (const auto& c : cases) {
        Voice v;
        v.setPhrase(c.phrase);
        v.noteOn();
        // The capped row lasts 1000 times the target's duration, beyond the default limit of 400
        // frames; 10000 is enough while ax lasts fewer than ten frames.
        const Runs runs = play(v, 10000);
        ASSERT_GE(runs.size(), 4u) << c.phrase;
        EXPECT_EQ(runs[2], std::make_pair(0, c.frames)) << c.phrase;
    }
}

TEST(SpeechVoice, RanksFarApartSwitchAndNearRanksGlide) {
    Voice v;
    setSpeechRate(44100);
    v.setPhrase("AXIY _");
    v.noteOn();
    v.advance(1);  // ax after the pause (rank 31 against 2): its values at once
    EXPECT_EQ(v.currentTarget(), 0);
    // Values lie resonator by resonator, kResonatorValues apart; index 1 is compared with F1 and,
    // further down, index 2 with F2. Ranks 31 and 2 differ by 29, past the 8 up to which targets
    // glide, so nothing of the pause is mixed in.
    EXPECT_FLOAT_EQ(v.targetValues()[1 * kResonatorValues + kFrequency], column(0, kF1));
    // Stops on the first frame of iy, which the share below assumes. The bound of 20 turns a
    // target that is never reached into a failed assertion instead of an endless loop.
    for (int i = 0; i < 20 && v.currentTarget() != 17; ++i) v.advance(1);
    ASSERT_EQ(v.currentTarget(), 17);
    // iy after ax, both rank 2: linear, starting (frames - 1) / frames of the way from iy to ax.
    const int frames = static_cast<int>(column(17, kDuration));
    const float x = static_cast<float>(frames - 1) / static_cast<float>(frames);
    const float f1 = column(17, kF1) + (column(0, kF1) - column(17, kF1)) * x;
    EXPECT_NEAR(v.targetValues()[1 * kResonatorValues + kFrequency], f1, 0.01f);

    // A glide between ranks 8 apart or less follows t^(previous rank / current rank): l (8)
    // after ax (2) moves quickly, ax after l slowly.
    Voice w;
    w.setPhrase("AXl _");
    w.noteOn();
    for (int i = 0; i < 20 && w.currentTarget() != 34; ++i) w.advance(1);
    ASSERT_EQ(w.currentTarget(), 34);
    const int lf = static_cast<int>(column(34, kDuration));
    const float t = static_cast<float>(lf - 1) / static_cast<float>(lf);
    // Here the exponent is 2 / 8 = 0.25. If l lasted 4 frames, t would be 0.75 and x2 about 0.93,
    // so 93% of the distance to ax would remain on this first frame, against 75% between equal
    // ranks.
    const float x2 = std::pow(t, column(0, kRank) / column(34, kRank));
    EXPECT_NEAR(w.targetValues()[2 * kResonatorValues + kFrequency],
                column(34, kF2) + (column(0, kF2) - column(34, kF2)) * x2, 0.05f);
}

// The cut keeps kPhraseLength characters in all, the last of them the underscore, so one fewer of
// the m's survives. A null phrase clears the old one.
TEST(SpeechVoice, PhrasesAreHeldToTheirLengthAndOddCharactersPause) {
    Voice v;
    const std::string longText(3000, 'm');
    v.setPhrase(longText.c_str());
    EXPECT_EQ(v.phraseLength(), Voice::kPhraseLength);
    EXPECT_EQ(std::string(v.phrase()), longText.substr(0, Voice::kPhraseLength - 1) + "_")
        << "a cut phrase still ends in a pause";
    v.setPhrase(nullptr);
    EXPECT_FALSE(v.hasPhrase());

    // Every byte: unknown characters play the pause phoneme; nothing hangs or leaves the table.
    std::string all;
    // Begins at 1, because a zero byte would end the C string handed to setPhrase.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    for (const std::string& phrase : {all, std::string("!"), std::string("!_"), std::string("!!!"), std::string("_"),
                                      std::string("#?")}) {
        Voice w;
        w.setPhrase(phrase.c_str());
        w.noteOn();
        // Several of these phrases lack a closing underscore or hold nothing but marks, so reading
        // may go round them; each advance must still return, and with an index that kTargetTable
        // has a row for.
        for (int i = 0; i < 3000; ++i) {
            w.advance(1);
            ASSERT_GE(w.currentTarget(), 0);
            ASSERT_LT(w.currentTarget(), kTargets);
        }
    }
    Voice p;
    p.setPhrase("#");
    p.noteOn();
    p.advance(1);
    EXPECT_EQ(p.phoneme(), kPause);
    EXPECT_EQ(p.currentTarget(), 18);
}

// A text whose translation is longer than a phrase: the voice, started or released, still comes
// to its pause instead of going round the phrase for ever.
TEST(SpeechVoice, ALongTextCutToAPhraseStillPauses) {
    std::string text;
    while (text.size() < 1000) text += "the quick brown fox jumps over the lazy dog ";
    text.resize(1000);
    SpeechTranslator translator;
    std::string phonemes;
    ASSERT_TRUE(translator.translate(text.c_str(), phonemes));
    // A translation that fitted into a phrase would keep its own underscore and prove nothing
    // about the cut.
    ASSERT_GT(phonemes.size(), static_cast<std::size_t>(Voice::kPhraseLength)) << "the fixture must be cut";
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release);
        Voice v;
        v.setPhrase(phonemes.c_str());
        v.noteOn();
        if (release) {
            v.advance(1);
            v.noteOff();
        }
        int frames = 0;
        // The frame limit makes a phrase that never pauses end as a failure and not hang the run.
        // The loop covers a voice left to speak and one released after its first frame.
        while (v.state() != State::paused && frames < 200000) {
            v.advance(1);
            ++frames;
        }
        EXPECT_EQ(v.state(), State::paused) << "after " << frames << " frames";
    }
}

// Runs from -0.5 to just under 0.5. One subtraction per sample is enough only while the frequency
// stays below the rate. At 100 Hz and 48000 samples a second, a period is 480 samples.
std::vector<float> saw(int n, double frequency, double rate) {
    std::vector<float> v(static_cast<std::size_t>(n));
    double phase = 0.0;
    for (auto& s : v) {
        s = static_cast<float>(phase - 0.5);
        phase += frequency / rate;
        if (phase >= 1.0) phase -= 1.0;
    }
    return v;
}

// Each row departs from a default channel in one setting, so a failure names its cause. One second
// of input goes through in 100 blocks of 480 samples, with one frame advanced before each.
TEST(SpeechVoice, ExtremeSettingsStayFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        int setting;
        float value;
    } cases[] = {{kResonance, -1.0f}, {kResonance, 0.0f}, {kResonance, 1e30f}, {kResonance, nan},
                 {kDetune, -5.0f},    {kDetune, 1e30f},   {kDetune, inf},      {kTone, -100.0f},
                 {kTone, 0.0f},       {kTone, 1e30f},     {kTone, nan},        {kVoicing, 1e30f},
                 {kAspiration, -inf}, {kFrication, 1e30f}, {kDry, 1e30f},      {kNoise, 1e30f},
                 {kNoise, nan}};
    setSpeechRate(48000);
    const std::vector<float> input = saw(48000, 100.0, 48000.0);
    for (const auto& c : cases) {
        Channel channel;
        channel.speech[c.setting] = c.value;
        Voice v;
        v.settings = channel.speech;
        v.setPhrase("sAXfIYSHUWz _");
        v.noteOn();
        std::vector<float> block(480);
        bool finite = true;
        for (int at = 0; at + 480 <= 48000 && finite; at += 480) {
            // Rendering works in place, so the block has to be refilled with input before each
            // call.
            std::copy_n(input.begin() + at, 480, block.begin());
            v.advance(1);
            v.renderChannel(block.data(), 480);
            for (float s : block) finite = finite && std::isfinite(s);
        }
        EXPECT_TRUE(finite) << "setting " << c.setting << " = " << c.value;
    }
}

TEST(SpeechVoice, TheSynthesizerFormWritesBothSides) {
    setSpeechRate(44100);
    Voice v;
    v.setPhrase("AA _");
    std::vector<float> frames(2 * 256);
    const std::vector<float> input = saw(256, 110.0, 44100.0);
    // Left gets the sawtooth and right a constant 0.25, so equal sides afterwards cannot be left
    // over from the input. The energy check then rules out two silent sides.
    for (int i = 0; i < 256; ++i) {
        frames[2 * static_cast<std::size_t>(i)] = input[static_cast<std::size_t>(i)];
        frames[2 * static_cast<std::size_t>(i) + 1] = 0.25f;
    }
    v.advance(1);
    v.renderSynth(frames.data(), 256);
    double energy = 0.0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(frames[2 * static_cast<std::size_t>(i)], frames[2 * static_cast<std::size_t>(i) + 1]);
        energy += frames[2 * static_cast<std::size_t>(i)] * frames[2 * static_cast<std::size_t>(i)];
    }
    EXPECT_GT(energy, 0.0);
}

TEST(SpeechVoice, AdvancingAndRenderingAllocateNothing) {
    Voice v;
    Channel channel;
    v.settings = channel.speech;
    v.setPhrase("hEHlOW wERld _");
    v.noteOn();
    std::vector<float> block(512, 0.1f);
    // Counting begins once the phrase and the block are set up, as only the loop has to run
    // without allocating. The note-off at round 100 brings the release into the count.
    TQ::test::AllocationCount count;
    for (int i = 0; i < 200; ++i) {
        v.advance(1);
        v.renderChannel(block.data(), 512);
        if (i == 100) v.noteOff();
    }
    EXPECT_EQ(count.stop(), 0);
}

TEST(SpeechVoice, TracesGoThroughTheDiagnosticsRing) {
    // Draining into nothing discards entries left by earlier tests, which would upset the count of
    // 4 and the text below.
    V2::drainNanReports(nullptr);
    Voice v;
    v.setPhrase("DHAX _");
    v.noteOn();
    v.noteOff();
    v.noteOff();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(V2::drainNanReports(out), 4);
    // C requires a reposition between writing to a stream and reading from it.
    std::rewind(out);
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, out)) text += line;
    std::fclose(out);
    // The numbers are the states before and after: 0 is fromStart, 2 starting and 5 released.
    // Renumbering State changes this text.
    EXPECT_EQ(text,
              "Voice::setPhrase(\"DHAX _\") [0 -> 0]\n"
              "Voice::noteOn() [0 -> 2]\n"
              "Voice::noteOff() [2 -> 5]\n"
              "Voice::noteOff() [5 -> 0]\n");
}

// A flood of traces nobody drains fills at most half the diagnostics ring: the NaN reports that
// follow still get in, and both kinds come out in order.
TEST(SpeechVoice, TracesLeaveRoomForNanReports) {
    V2::drainNanReports(nullptr);
    Voice v;
    v.setPhrase("DHAX _");
    for (int i = 0; i < 1000; ++i) v.noteOff();
    // With traces held to 128 places, half the ring, another 128 are left, so 100 reports fit.
    for (int i = 0; i < 100; ++i) V2::postNan(V2::NanSource::voiceRender);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int written = V2::drainNanReports(out);
    std::rewind(out);
    int traces = 0, reports = 0;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        const std::string text = line;
        // Looks only at the start of the line, because a report also contains "Voice::", further
        // along.
        if (text.rfind("Voice::", 0) == 0) ++traces;
        if (text == "NaN(3): Voice::render()\n") ++reports;
    }
    std::fclose(out);
    EXPECT_EQ(reports, 100) << "every report got in";
    EXPECT_GT(traces, 0);
    EXPECT_LE(traces, 128) << "the traces kept to half the ring";
    EXPECT_EQ(written, traces + reports);
}

// The strip's voices: an empty phrase leaves the channel's sound exactly as it was; a phrase
// changes it; a trigger restarts both voices.
TEST(SpeechStrip, AnEmptyPhrasePassesTheChannelBitExact) {
    Channel settings;
    settings.speech[kDry] = 0.5f;
    const std::vector<float> input = saw(4096, 100.0, 48000.0);
    // Each run makes a new strip and new buffers, so no state carries over. A null phrase skips
    // setPhrase altogether, whereas an empty one is set, which is the difference under test.
    auto run = [&](const char* phrase) {
        auto strip = std::make_unique<ChannelX>(0);
        auto buffers = std::make_unique<Buffer[]>(2);
        if (phrase)
            for (auto& v : strip->speech) v.setPhrase(phrase);
        std::vector<float> out;
        for (int at = 0; at < 4096; at += 512) {
            for (int i = 0; i < 512; ++i) buffers[0].data[i] = buffers[1].data[i] = input[static_cast<std::size_t>(at + i)];
            strip->process(buffers.get(), 2, 512, &settings, 48000.0);
            out.insert(out.end(), buffers[0].data, buffers[0].data + 512);
        }
        return out;
    };
    // The reference is a strip without a phrase and not the raw input, because the strip may
    // change the sound by itself. The vectors of floats compare exactly, without a tolerance.
    const std::vector<float> untouched = run(nullptr);
    EXPECT_EQ(run(""), untouched);
    EXPECT_NE(run("AA _"), untouched);
}

}  // namespace
}  // namespace TQ::Speech
