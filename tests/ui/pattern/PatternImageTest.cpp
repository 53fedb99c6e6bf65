// The pattern view's waveforms and piano roll: the arithmetic stays bounded for any pattern
// setting or peak, the background of a pattern with odd steps stays within the pattern, the
// worker's levels follow what the channel plays, and the worker is joined whenever the image
// goes, even mid-render.
#include "ui/pattern/PatternImage.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/ThemeColours.h"
#include "tests/engine/sound/SineSong.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/Control.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace TQ::test {
namespace {

using namespace PatternImageMaths;

constexpr float kImageRate = 22050.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Both values are brought into range. The step becomes 0 when it is zero or negative and is
// otherwise capped at the row count, so 300 in 16 rows gives 16. The anacrusis is held to 0
// through rows - 1, so 1000 gives 15, but it is 0 whenever there is no step. A pattern of 0 rows
// counts as one row, which is why {5, 4, 0} gives 0 and 1.
TEST(PatternImageMathsTest, TheTileKeepsItsRowsInsideThePatternAndNoStepMeansNoTiles) {
    struct Case {
        int anacrusis, step, rows;
        int wantAnacrusis, wantStep;
    };
    const Case cases[] = {
        {0, 4, 16, 0, 4},  {2, 4, 16, 2, 4},  {-5, 4, 16, 0, 4},   {1000, 4, 16, 15, 4},      {0, 0, 16, 0, 0},
        {-5, 0, 16, 0, 0}, {3, -3, 16, 0, 0}, {0, 300, 16, 0, 16}, {-2147483647, 4, 1, 0, 1}, {5, 4, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const TileRows t = tileRows(c.anacrusis, c.step, c.rows);
        EXPECT_EQ(t.anacrusis, c.wantAnacrusis) << c.anacrusis << " " << c.step << " " << c.rows;
        EXPECT_EQ(t.step, c.wantStep) << c.anacrusis << " " << c.step << " " << c.rows;
    }
}

// These helpers turn real numbers into integers, where a NaN, an infinity or a huge quotient has
// no valid conversion. Each group therefore checks that such input gives 0 or a fixed bound before
// any ordinary result is relied on.
TEST(PatternImageMathsTest, DivisorsThatAreZeroOrNotFiniteGiveZeroAndLargeQuotientsAreClamped) {
    struct Scale {
        float peak;
        int want;
    };
    // The scale is 1 / peak cut down to an integer, so 0.3 gives 3. A peak of 1e-30 would overflow
    // and is held at 65536.
    for (const Scale& s : {Scale{0.0f, 0}, Scale{-1.0f, 0}, Scale{kNaN, 0}, Scale{kInf, 0}, Scale{1.0f, 1},
                           Scale{0.5f, 2}, Scale{0.3f, 3}, Scale{1e-30f, 65536}})
        EXPECT_EQ(levelScale(s.peak), s.want) << s.peak;

    struct Frames {
        double rate, rowsPerBeat, tempo;
        int rowSize, want;
    };
    // At 120 beats a minute with 4 rows a beat, a row lasts 0.125 s, or 5512.5 frames at 44100.
    // Sixteen samples a row make that 344.5, cut to 344. A negative tempo counts by its magnitude,
    // and a tiny one is capped at 1000000000.
    for (const Frames& f :
         {Frames{44100, 4, 120, 16, 344}, Frames{44100, 4, -120, 16, 344}, Frames{44100, 4, 0, 16, 0},
          Frames{44100, 0, 120, 16, 0}, Frames{0, 4, 120, 16, 0}, Frames{44100, 4, 120, 0, 0},
          Frames{44100, 4, kNaN, 16, 0}, Frames{kInf, 4, 120, 16, 0}, Frames{44100, 4, 1e-300, 1, 1000000000}})
        EXPECT_EQ(framesPerSample(f.rate, f.rowsPerBeat, f.tempo, f.rowSize), f.want) << f.tempo << " " << f.rowSize;

    EXPECT_EQ(levelOf(10.0, 0), 0);
    EXPECT_EQ(levelOf(kNaN, 10), 0);
    EXPECT_EQ(levelOf(1.0, 512), 1);
    EXPECT_EQ(levelOf(100.0, 10), 255);

    struct Age {
        double age;
        int want;
    };
    // The brightness is 255 / age, cut down and held to 255: age 2 gives 127 and age 64 gives 3.
    // Zero, negative and NaN ages are dark.
    for (const Age& a :
         {Age{0.0, 0}, Age{-3.0, 0}, Age{kNaN, 0}, Age{1e-12, 255}, Age{1.0, 255}, Age{2.0, 127}, Age{64.0, 3}})
        EXPECT_EQ(ageBrightness(a.age), a.want) << a.age;
}

TEST(PatternImageMathsTest, BlackKeysAreTheFiveOfEachOctave) {
    std::string keys;
    // Starts at -1 so that a pitch below the first octave is also covered. It reads as white, and
    // then the same twelve letters repeat twice.
    for (int p = -1; p < 24; ++p) keys += isBlackKey(p) ? 'b' : 'w';
    EXPECT_EQ(keys, "wwbwbwwbwbwbwwbwbwwbwbwbw");
}

// A pattern drawn by the image over a grid of its own.
class PatternImageDrawTest : public ::testing::Test {
protected:
    // The image reads its positions from the grid, so the grid must be attached, given columns,
    // laid out and rendered before a test draws. The row count is set first because the layout
    // depends on it.
    void SetUp() override {
        setColourScheme(false);
        song.patterns[0]->setRowCount(16);
        grid.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 1280, 720});
        grid.updateColumns();
        grid.relayout({0, 0, 1280, 720}, false);
        grid.updateOverview(true);
        grid.renderText();
    }
    Module song;
    // The grid keeps working on this edit state, so edit must be declared before it and outlive
    // it.
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y grid{edit};
};

TEST_F(PatternImageDrawTest, OddStepsDrawWithinTheAreaInBothPictureModes) {
    struct Case {
        int anacrusis, step;
    };
    D2DDrawContext target(1280, 720, 0, 5);
    PatternImage image(nullptr);
    song.patterns[0]->track(0)->row(0)->pitch = 79;
    // Covers an anacrusis below and above the 16 rows, with a positive, a zero and a negative
    // step. A piano tile must exist even when there is no step to repeat.
    for (const Case& c : {Case{-5, 4}, Case{1000, 4}, Case{0, 0}, Case{-5, 0}, Case{1000, -3}}) {
        song.patterns[0]->anacrusis = c.anacrusis;
        song.patterns[0]->majorStep = c.step;
        for (int mode : {1, 2}) {
            image.setMode(mode);
            // The pattern settings have just changed under the same image object, so its pictures
            // are reset to make each draw start from the new step.
            image.resetImages();
            image.draw(&target, grid, {40, 50, 1280, 720});
            if (mode == 2) {
                ASSERT_NE(image.pianoTile(), nullptr) << c.anacrusis << " " << c.step;
            }
        }
    }
    // No step: the pattern's rows are plain black, no tile is copied.
    song.patterns[0]->majorStep = 0;
    image.setMode(2);
    image.resetImages();
    // Fills the target with a colour that is not black, so a black pixel afterwards can only come
    // from drawBackground.
    target.clear(0x123456FF);
    image.drawBackground(&target, grid, {40, 50, 1280, 720});
    EXPECT_EQ(Inspection::readPixel(&target, 300, 100), 0x000000FFu);
}

TEST_F(PatternImageDrawTest, ANoteBarFillsItsLaneWithTheChannelColourInsideABlackBorder) {
    song.patterns[0]->track(0)->row(0)->pitch = 79;
    song.patterns[0]->track(0)->row(4)->pitch = 60;
    D2DDrawContext target(1280, 720, 0, 5);
    target.clear(0);
    PatternImage image(nullptr);
    image.setMode(2);
    const Rect area{40, 50, 1280, 720};
    image.draw(&target, grid, area);
    const int B = Control::defaultStyle()->border;
    // The width inside the borders is shared by 120 pitches. With a border of 3 a lane is 1234 /
    // 120 = 10.28 pixels wide, so pitch 79 runs from x 855 to 865. Both edges are cut to integers
    // separately, so lanes can differ by a pixel.
    const double lane = (area.right - area.left - 2.0 * B) / 120.0;
    const int x0 = area.left + B + static_cast<int>(79 * lane), x1 = area.left + B + static_cast<int>(80 * lane);
    auto rowMiddle = [&](int row) {
        return area.top + edit.verticalOffset({0, 0, static_cast<std::int16_t>(row), 0}, -1) +
               edit.metrics.rowHeight / 2;
    };
    // The factor is 0.4 + 0.0625 = 0.4625 of the channel's theme colour. The comparison is exact,
    // so a change in how the bar is shaded must be repeated here.
    const RGBA bar = scaleColour(themeColours[7], 64 / 160.0 + 0.0625);
    EXPECT_EQ(Inspection::readPixel(&target, (x0 + x1) / 2, rowMiddle(1)), bar);
    EXPECT_EQ(Inspection::readPixel(&target, x0, rowMiddle(1)), 0x000000FFu);
    // The bar ends where the next note begins: its lane shows the background there.
    EXPECT_NE(Inspection::readPixel(&target, (x0 + x1) / 2, rowMiddle(6)), bar);
}

TEST(PatternImageWorkerTest, LevelsFollowWhatTheChannelPlaysAndRowsPastThePatternReadZero) {
    // The order matters: the note must be in the song before the playlists are built, and the
    // playlists before any level is rendered.
    SongRig rig(kImageRate);
    makeSine(rig.song(), 1, 50, 20, kImageRate);
    rig.song().patterns[0]->setRowCount(8);
    note(rig.song(), 0, 60, 1, -1, 0);
    rig.engine.settleMasterLevels();
    rig.engine.buildAllPatternPlaylists(0, nullptr);
    PatternImage image(&rig.engine);
    EXPECT_EQ(rig.engine.oscilloscope(), &image.scope());
    image.setMode(1);
    // Each row takes 4 samples in this test, so the pattern's 8 rows fill samples 0 to 31 and the
    // rest of the 256 rows must stay zero.
    image.scope().rowSize = 4;
    ASSERT_TRUE(image.renderLevels(0, 0, 8));
    ASSERT_TRUE(image.renderLevels(0, 1, 8));
    const float* sounding = image.scope().rings[0].samples.get();
    const float* silent = image.scope().rings[1].samples.get();
    EXPECT_GT(sounding[0], 0.0f);
    for (int i = 0; i < 4 * 8; ++i) EXPECT_EQ(silent[i], 0.0f) << i;
    for (int i = 4 * 8; i < 4 * 256; ++i) ASSERT_EQ(sounding[i], 0.0f) << i;

    // The worker takes only the stale channels in view, and clears their flags.
    image.markStale(-1);
    // The ranges are rows 0 to 8 and channels 0 to 2, with the end left out. Channel 2 was marked
    // with the others, so its flag staying set shows that the worker kept to the view.
    image.startRefresh({0, 8, 0, 2});
    EXPECT_TRUE(image.finishRefresh());
    EXPECT_FALSE(image.isStale(0));
    EXPECT_FALSE(image.isStale(1));
    EXPECT_TRUE(image.isStale(2));
}

TEST(PatternImageWorkerTest, AnImageDestroyedMidRenderJoinsItsWorkerAndTheEngineForgetsItsRings) {
    SongRig rig(kImageRate);
    makeSine(rig.song(), 1, 50, 20, kImageRate);
    for (int c = 0; c < 4; ++c) note(rig.song(), 0, 60 + c, 1, -1, c);
    rig.engine.settleMasterLevels();
    rig.engine.buildAllPatternPlaylists(0, nullptr);
    for (int i = 0; i < 5; ++i) {
        auto image = std::make_unique<PatternImage>(&rig.engine);
        image->setMode(1);
        // Nothing waits between the start and the reset below, so the destructor can run while the
        // worker is still rendering. The engine's pointer to the rings must be null afterwards,
        // because the image owns that memory.
        EXPECT_TRUE(image->startRefresh({0, 64, 0, 4}));
        image.reset();
        EXPECT_EQ(rig.engine.oscilloscope(), nullptr);
    }
}

}  // namespace
}  // namespace TQ::test

namespace TQ::test {
namespace {

// While a pattern plays the rings draw: a sounding channel's envelope around its centre line,
// nothing for a silent one, and nothing past the rows the rings hold.
TEST(PatternImageBandsTest, WhilePlayingASoundingChannelDrawsItsEnvelopeAndASilentOneNothing) {
    setColourScheme(false);
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    Module& song = *engine.module;
    song.patterns[0]->setRowCount(16);
    DUVorudEditInfo edit;
    edit.engine = &engine;
    DUVorudPatternUI_Y grid(edit);
    const Rect window{0, 0, 1280, 720};
    grid.attach(song.patterns[0].get(), &song, nullptr, window);
    grid.updateColumns();
    grid.relayout(window, false);
    grid.updateOverview(true);
    grid.renderText();
    const Point inset = grid.paintInsets();
    const Rect area{inset.x, inset.y, 1280, 720};
    PatternImage image(&engine);
    image.setMode(1);
    D2DDrawContext target(1280, 720, 0, 5);
    image.draw(&target, grid, area);  // the rings take the row's pixels
    const int size = image.scope().rowSize;
    ASSERT_EQ(size, edit.metrics.rowHeight);
    float* ring = image.scope().rings[0].samples.get();
    // Fills rows 0 to 7 of channel 0 only. Row 2 therefore has an envelope to draw, while row 12
    // and the other channels have none.
    for (int i = 0; i < 8 * size; ++i) ring[i] = 200.0f;
    image.scope().peak = 1.0f;
    image.scope().playRow = 4;
    // The rings are drawn only while a pattern plays, so playback has to start before the second
    // draw. That draw must then count exactly one band.
    ASSERT_TRUE(engine.playPattern(0, 0, 0));
    target.clear(0x000000FF);
    image.draw(&target, grid, area);
    EXPECT_EQ(image.bandsDrawn, 1);
    // Channel 0's centre line, in row 2 and in row 12.
    const int centre = area.left + edit.widthBetween({0, 0, 0, 0}, -1) + 6 * edit.metrics.charWidth;
    auto rowMiddle = [&](int row) {
        return area.top + edit.verticalOffset({0, 0, static_cast<std::int16_t>(row), 0}, -1) +
               edit.metrics.rowHeight / 2;
    };
    // Shifting by 8 drops the alpha byte, so the checks compare colour alone.
    const RGBA fill = scaleColour(themeColours[7], 1.5) >> 8;
    EXPECT_EQ(Inspection::readPixel(&target, centre, rowMiddle(2)) >> 8, fill);
    EXPECT_NE(Inspection::readPixel(&target, centre, rowMiddle(12)) >> 8, fill);
    engine.stop();
}

}  // namespace
}  // namespace TQ::test
