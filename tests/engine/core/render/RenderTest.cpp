// Offline renders: a selection's length and mix, reuse of the target, the last tick, unusable
// tempos, previews of an instrument; and the diagnostic tool's render of a sine instrument
// read back by the reference tools.
#include "engine/core/Engine.h"
#include "engine/core/PreviewPlayer.h"
#include "engine/instruments/SampleData.h"
#include "engine/model/Module.h"
#include "engine/model/Selection.h"
#include "engine/model/SongArchive.h"
#include "engine/model/ModuleDocument.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TQ {
namespace {

namespace fs = std::filesystem;

constexpr float kRate = 48000.0f;
// At tempo 120 a quarter note lasts 0.5 s, or 24000 frames; divided by 4 rows that gives 6000.
constexpr int kRowFrames = 6000;  // tempo 120, 4 rows per quarter note at 48 kHz

// Four channels of sines of different pitches, each note held from row 0, at 48 kHz.
struct RenderRig {
    // Channels 0 to 5 get the notes 60, 62 and so on up to 70, all on row 0 with instrument 1. The
    // playlists are built last, when the notes are in place.
    RenderRig() : rig(kRate) {
        test::makeSine(rig.song(), 1, 100, 20, kRate);
        for (int c = 0; c < 6; ++c) test::note(rig.song(), 0, 60 + 2 * c, 1, -1, c);
        rig.engine.settleMasterLevels();
        rebuild();
    }
    // To be called again after a change of tempo, notes or effects and before the next render. The
    // tests that only mute a channel go without it.
    void rebuild() { rig.engine.buildAllPatternPlaylists(0, nullptr); }
    void mute(int c) { rig.song().channels[static_cast<std::size_t>(c)].active = 0; }
    // The arguments come as tracks, then rows, while Selection::of takes the first corner and then
    // the last, so the middle two swap places. Both ends are included: rows 0 to 3 are four rows.
    bool render(int firstTrack, int lastTrack, int firstRow, int lastRow, SampleData& out) {
        return rig.engine.renderSelection(Selection::of(0, firstTrack, firstRow, lastTrack, lastRow), out);
    }
    test::SongRig rig;
};

// Looks at the frames from `from` up to but not including `to`, and answers 0 for an empty range.
// It reads the float buffer directly and checks no bounds, so `to` may not exceed the sample's
// frames.
float peakOf(const SampleData& s, int c, std::int32_t from, std::int32_t to) {
    float p = 0.0f;
    for (std::int32_t i = from; i < to; ++i) p = std::max(p, std::fabs(s.buffer.channel[c][i]));
    return p;
}

TEST(RenderSelection, ActiveChannelsAreMixedAndMutedOnesStaySilent) {
    RenderRig r;
    // Of the selected channels 1 to 4 this leaves 2 and 3 sounding; 0 and 5 lie outside the
    // selection.
    for (int c : {0, 1, 4, 5}) r.mute(c);
    SampleData mix;
    ASSERT_TRUE(r.render(1, 4, 0, 3, mix));
    EXPECT_EQ(mix.frames, 4 * kRowFrames);
    EXPECT_EQ(mix.channels, 2);
    EXPECT_EQ(mix.bits, 32);
    EXPECT_EQ(mix.sampleRate, 48000u);
    SampleData two;
    SampleData three;
    ASSERT_TRUE(r.render(2, 2, 0, 3, two));
    ASSERT_TRUE(r.render(3, 3, 0, 3, three));
    // Both parts must sound, or the sum below would also hold for silence.
    ASSERT_GT(peakOf(two, 0, 0, two.frames), 0.05f);
    ASSERT_GT(peakOf(three, 0, 0, three.frames), 0.05f);
    for (int c = 0; c < 2; ++c)
        for (std::int32_t i = 0; i < mix.frames; ++i)
            ASSERT_NEAR(mix.buffer.channel[c][i], two.buffer.channel[c][i] + three.buffer.channel[c][i], 1e-6f) << i;

    // Now the whole selection is muted. The render still succeeds, and its length comes from the
    // rows, not from what sounds.
    for (int c : {2, 3}) r.mute(c);
    SampleData silent;
    ASSERT_TRUE(r.render(1, 4, 0, 3, silent));
    EXPECT_EQ(silent.frames, 4 * kRowFrames) << "silence of the computed length";
    EXPECT_EQ(peakOf(silent, 0, 0, silent.frames), 0.0f);
}

TEST(RenderSelection, APieceRenderedWithoutTheSongsLockIsReportedAsAFailure) {
    RenderRig r;
    SampleData out;
    // Held past the render's wait: the first piece, which plays the row's note, is skipped.
    std::atomic<bool> held{false};
    std::thread editor([&] {
        // An ASSERT in this lambda would only leave the thread's function, and `held` would never
        // be set, so the main thread would spin for ever. Hence EXPECT, and an unlock only where
        // the lock was taken.
        const bool locked = r.rig.song().lock(1000);
        EXPECT_TRUE(locked);
        held.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        if (locked) r.rig.song().unlock();
    });
    while (!held.load()) std::this_thread::yield();
    EXPECT_FALSE(r.render(0, 0, 0, 0, out));
    editor.join();
    // With the editor joined the lock is free. The same selection and target now succeed, so the
    // failure left nothing behind that blocks a later render.
    EXPECT_TRUE(r.render(0, 0, 0, 0, out));
}

TEST(RenderSelection, TheLastTickIsRenderedAndRowsEightEqualTheStartOfSixteen) {
    RenderRig r;
    SampleData eight;
    SampleData sixteen;
    ASSERT_TRUE(r.render(0, 0, 0, 7, eight));
    ASSERT_TRUE(r.render(0, 0, 0, 15, sixteen));
    ASSERT_EQ(eight.frames, 8 * kRowFrames);
    ASSERT_EQ(sixteen.frames, 16 * kRowFrames);
    // At this tempo a tick is 1000 frames, so the range covers exactly the last one, frames 47000
    // to 47999.
    EXPECT_GT(peakOf(eight, 0, eight.frames - 1000, eight.frames), 0.05f) << "the tick that ends at the end";
    // Compared for equality, without a tolerance: where a selection ends may not change a single
    // frame before that end.
    for (std::int32_t i = 0; i < eight.frames; ++i)
        ASSERT_EQ(eight.buffer.channel[0][i], sixteen.buffer.channel[0][i]) << i;
}

TEST(RenderSelection, RowsThePlaylistNeverPlaysAddNoFrames) {
    RenderRig r;
    // The effect on row 3 ends what is played after that row. Of the eight rows asked for, 0 to 3
    // count, which gives 4 * 6000 = 24000 frames.
    DUVorudEffect& effect = test::cellAt(r.rig.song(), 3).effect;
    effect.command = 'C';
    effect.high = '0';
    effect.low = '0';
    r.rebuild();
    SampleData out;
    ASSERT_TRUE(r.render(0, 0, 0, 7, out));
    EXPECT_EQ(out.frames, 4 * kRowFrames);
}

TEST(RenderSelection, TheSameSelectionReusesTheTargetAndAnotherRateResizesIt) {
    RenderRig r;
    SampleData out;
    ASSERT_TRUE(r.render(0, 0, 0, 1, out));
    const float* first = out.buffer.channel[0];
    // A copy, since the second render writes into the same memory; comparing through the pointer
    // would compare the buffer with itself.
    const std::vector<float> before(first, first + out.frames);
    ASSERT_TRUE(r.render(0, 0, 0, 1, out));
    EXPECT_EQ(out.buffer.channel[0], first) << "not reallocated";
    EXPECT_EQ(std::vector<float>(out.buffer.channel[0], out.buffer.channel[0] + out.frames), before);

    SampleData other;
    // Channels, bits and frames already match what the render needs, so the rate is the only
    // difference that can make it set up the target anew.
    ASSERT_TRUE(other.resize(2, 32, 44100, 2 * kRowFrames));
    ASSERT_TRUE(r.render(0, 0, 0, 1, other));
    EXPECT_EQ(other.sampleRate, 48000u) << "the engine's rate, which the length was counted at";
}

// Two outcomes are kept apart. A tempo of zero or NaN adds no frames, yet the render answers true
// with an empty sample. A length past the limit answers false and leaves the target's frames
// alone. At tempo 1e-6 a row would take 6000 * 120 / 1e-6 = 7.2e11 frames, far more than a 32-bit
// frame count holds.
TEST(RenderSelection, UnusableTemposAddNothingAndTooLongRendersNothing) {
    struct Case {
        double tempo;
        bool rendered;
        std::int32_t frames;
    };
    const Case cases[] = {
        {120.0, true, 2 * kRowFrames},
        {-120.0, true, 2 * kRowFrames},  // backwards counts by its size
        {0.0, true, 0},
        {std::numeric_limits<double>::quiet_NaN(), true, 0},
        {1e-6, false, 7},  // rows of days: past the sample limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        RenderRig r;
        r.rig.song().tempo = c.tempo;
        r.rebuild();
        SampleData out;
        if (!c.rendered) {
            // Seven frames is a length no render here produces, so finding it afterwards shows
            // that the refused render did not resize the target.
            ASSERT_TRUE(out.resize(1, 16, 8000, 7));
        }
        EXPECT_EQ(r.render(0, 0, 0, 1, out), c.rendered);
        EXPECT_EQ(out.frames, c.frames);
    }
}

TEST(RenderSelection, TicksLongerThanThePlayersOutputRenderWhole) {
    RenderRig r;
    // Tempo 5: rows of 144000 frames, ticks of 24000 at speed 6.
    constexpr std::int32_t kSlowRow = 144000;
    // The rig's notes end at channel 5, so channel 6 has this one alone and row 0 must be silent
    // there.
    test::note(r.rig.song(), 1, 60, 1, -1, 6);
    r.rig.song().tempo = 5.0;
    r.rebuild();
    SampleData out;
    ASSERT_TRUE(r.render(6, 6, 0, 1, out));
    ASSERT_EQ(out.frames, 2 * kSlowRow);
    EXPECT_EQ(peakOf(out, 0, 0, kSlowRow), 0.0f) << "row 1's note sounds no sooner than row 1";
    // The note has to be heard within 2000 frames of its row, although a single tick here lasts
    // 24000.
    EXPECT_GT(peakOf(out, 0, kSlowRow, kSlowRow + 2000), 0.05f);
    EXPECT_GT(peakOf(out, 0, out.frames - 2000, out.frames), 0.05f) << "up to the end";
}

TEST(RenderSelection, TheStreamedRenderHandsOverTheSampleFormsFramesInBoundedPieces) {
    // Ticks of 1000 frames at tempo 120, of 24000 (longer than the player's output) at tempo 5.
    for (const double tempo : {120.0, 5.0}) {
        SCOPED_TRACE(tempo);
        RenderRig r;
        r.rig.song().tempo = tempo;
        r.rebuild();
        // Channels 0 and 1 over rows 0 and 1, since the corners are given as track, then row.
        const Selection selection = Selection::of(0, 0, 0, 1, 1);
        SampleData whole;
        ASSERT_TRUE(r.rig.engine.renderSelection(selection, whole));
        std::vector<float> left, right;
        // Starts at a value no render gives, so a length that was not told before the first piece
        // shows up in the sink.
        std::int64_t length = -1;
        int pieces = 0;
        // Copies each piece during the call and returns true to ask for more. The checks are
        // EXPECTs because an ASSERT returns without a value, which a lambda answering bool cannot
        // do.
        const auto keep = [&](const float* l, const float* rr, int n) {
            EXPECT_TRUE(n > 0 && n <= PreviewPlayer::kFrames) << n;
            if (pieces == 0) {
                EXPECT_EQ(length, whole.frames) << "the length is told before the first piece";
            }
            left.insert(left.end(), l, l + n);
            right.insert(right.end(), rr, rr + n);
            ++pieces;
            return true;
        };
        ASSERT_TRUE(r.rig.engine.renderSelection(selection, keep, &length));
        EXPECT_EQ(length, whole.frames);
        EXPECT_GT(pieces, 1);
        // Has to stop the test on a mismatch: std::equal below walks as many frames of the whole
        // sample as were collected, and would read past its end if there were more. `right` grows
        // by the same n, so one size covers both.
        ASSERT_EQ(left.size(), static_cast<std::size_t>(whole.frames));
        EXPECT_TRUE(std::equal(left.begin(), left.end(), whole.buffer.channel[0]));
        EXPECT_TRUE(std::equal(right.begin(), right.end(), whole.buffer.channel[1]));

        // A sink that takes no more stops the render, which answers so.
        int taken = 0;
        EXPECT_FALSE(r.rig.engine.renderSelection(selection, [&](const float*, const float*, int) {
            ++taken;
            return false;
        }));
        // The earlier render took more than one piece, so a count of 1 shows that nothing was
        // handed over after the refusal.
        EXPECT_EQ(taken, 1);
    }
}

// The sine's period is 100 frames at 48 kHz, thus 480 Hz. At 96 kHz the pitch must stay there,
// which takes 200 frames a period; an engine that kept its old rate would be an octave off.
TEST(RenderPreview, ThePreviewFollowsTheEnginesRate) {
    RenderRig r;
    for (const float rate : {kRate, 2 * kRate}) {
        SCOPED_TRACE(rate);
        // The same engine is used for both rates, so the second round also covers a change after a
        // preview has been rendered.
        r.rig.engine.setSampleRate(rate);
        SampleData out;
        ASSERT_TRUE(out.resize(1, 32, static_cast<std::uint32_t>(rate), 20000));
        ASSERT_TRUE(r.rig.engine.renderInstrumentPreview(0, out));
        const std::vector<float> left(out.buffer.channel[0], out.buffer.channel[0] + out.frames);
        // Measured from frame 4000 on, which leaves the note's start out.
        EXPECT_NEAR(test::frequencyOf(left, 4000, 20000, rate), 480.0, 1.0);
    }
}

TEST(RenderPreview, AnInstrumentFillsTheFirstChannelOnly) {
    struct Case {
        int channels;
    };
    for (const Case c : {Case{1}, Case{2}}) {
        SCOPED_TRACE(c.channels);
        RenderRig r;
        SampleData out;
        ASSERT_TRUE(out.resize(c.channels, 32, 48000, 20000));
        ASSERT_TRUE(r.rig.engine.renderInstrumentPreview(0, out));
        EXPECT_GT(peakOf(out, 0, 0, 16384), 0.05f);
        // The target is longer than 16384 frames, so the remaining 3616 must be filled as well and
        // not stay silent.
        EXPECT_GT(peakOf(out, 0, 16384, 20000), 0.05f) << "the second stretch";
        if (c.channels == 2) {
            // Checked only for two channels, as the mono target has no second one to read.
            EXPECT_EQ(peakOf(out, 1, 0, out.frames), 0.0f);
        }
    }
}

// ---- qvtool render, checked with the reference tools.

#ifdef QV_QVTOOL
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    // Standard error is joined to the output, so a failed check can show the tool's own message.
    // If the command cannot be started, `status` keeps the caller's value, which is why callers
    // begin with -1.
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) out += line;
        const int s = pclose(p);
        // A program ended by a signal has no exit status; -1 keeps it from passing for one.
        if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
    return out;
}

struct ToolRender {
    // The process id in the path keeps test processes that run at once apart. Ids come round
    // again, so leftovers of an earlier run are cleared first.
    ToolRender() : folder(fs::path(QV_TEST_BUILD_DIR) / "render" / std::to_string(getpid())) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        RenderRig r;
        // A sine of 480 Hz (a period of 100 frames at 48 kHz) on channel 0; a lower one on 1.
        test::makeSine(r.rig.song(), 1, 100, 20, kRate, 0.4);
        // Only the saved file outlives the rig: the tool runs as its own process and loads the
        // song from it. A constructor cannot use ASSERT, which returns, so a failed save is noted
        // and the test goes on.
        EXPECT_TRUE(saveSong(r.rig.engine, song().c_str(), DocumentFlags::kSongArchive));
    }
    fs::path song() const { return folder / "sine.zq"; }
    // For calls that must succeed, as it expects status 0. The test of bad arguments therefore
    // calls run() itself.
    std::string render(const std::string& out, const char* args) {
        int status = -1;
        const std::string text =
            run(std::string(QV_QVTOOL) + " render " + song().string() + " " + (folder / out).string() + " " + args,
                &status);
        EXPECT_EQ(status, 0) << text;
        return text;
    }
    fs::path folder;
};

std::vector<float> readFloats(const fs::path& wav) {
    SampleData s;
    EXPECT_TRUE(s.readWavFile(wav.c_str(), nullptr));
    std::vector<float> left;
    // The reader adds a silent frame after the file's own.
    const std::int32_t n = s.header[0] != 0 ? s.frames - 1 : s.frames;
    for (std::int32_t i = 0; i < n; ++i) left.push_back(s.value(0, i));
    return left;
}

TEST(RenderTool, ASineInstrumentRendersAtTheEnginesRateAndReadsBackInTune) {
    ToolRender tool;
    tool.render("rows.wav", "0 0 0 0 7");
    tool.render("rows.flac", "0 0 0 0 7");
    const std::string info = run("soxi " + (tool.folder / "rows.wav").string());
    EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find(std::to_string(8 * kRowFrames) + " samples"), std::string::npos) << info;
    int status = -1;
    // -t decodes the file and checks it without writing anything, and -s keeps flac quiet, so the
    // exit status is the verdict.
    const std::string tested = run("flac -t -s " + (tool.folder / "rows.flac").string(), &status);
    EXPECT_EQ(status, 0) << tested;

    // The note is C-5 on the sample's own rate: 480 Hz, within a cent (sox's own frequency
    // estimate is coarser; the zero crossings of the written file are measured).
    const std::vector<float> left = readFloats(tool.folder / "rows.wav");
    // Leaves out 2000 frames at each end. A cent is a ratio of 2^(1/1200), so the limit below
    // allows about 0.28 Hz to either side of 480.
    const double frequency = test::frequencyOf(left, 2000, left.size() - 2000, 48000.0);
    EXPECT_LT(std::fabs(1200.0 * std::log2(frequency / 480.0)), 1.0) << frequency;
    float peak = 0.0f;
    for (float v : left) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 1e-6f) << "normalised as the audio copy is";
}

TEST(RenderTool, RowsZeroToSevenAreTheStartOfZeroToFifteen) {
    ToolRender tool;
    tool.render("eight.wav", "0 0 0 0 7");
    tool.render("sixteen.wav", "0 0 0 0 15");
    const std::vector<float> eight = readFloats(tool.folder / "eight.wav");
    std::vector<float> sixteen = readFloats(tool.folder / "sixteen.wav");
    // The sizes are asserted first because the loop below indexes both vectors by the shorter
    // one's length.
    ASSERT_EQ(eight.size(), 8u * kRowFrames);
    ASSERT_EQ(sixteen.size(), 16u * kRowFrames);
    // Each file is normalised on its own: the sustained sine has the same peak in both.
    for (std::size_t i = 0; i < eight.size(); ++i) ASSERT_NEAR(eight[i], sixteen[i], 1e-6f) << i;
}

TEST(RenderTool, BadArgumentsAreRefused) {
    ToolRender tool;
    // One number too few, then a first and a third number out of range, then a good selection with
    // an unusable rate.
    const char* bad[] = {"0 0 0 0", "200 0 0 0 7", "0 0 64 0 7", "0 0 0 0 7 --rate 10"};
    for (const char* args : bad) {
        int status = -1;
        run(std::string(QV_QVTOOL) + " render " + tool.song().string() + " " + (tool.folder / "x.wav").string() + " " +
                args,
            &status);
        // Status 2 tells a refusal of the arguments from success and from the -1 left when the
        // tool did not start or exit normally.
        EXPECT_EQ(status, 2) << args;
    }
}
#endif

}  // namespace
}  // namespace TQ
