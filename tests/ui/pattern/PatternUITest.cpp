// The abstract pattern grid: its tables, the dirty flags, channel groups and column layouts, the
// cursor's bounds, the sub-rows of a row, and the zoom and smooth scroll stepped by the grid.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "tests/ui/pattern/FixedFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TQ::test {
namespace {

// Gives each test a song, an edit state and a vertical grid tied together by plain assignment.
// Tests change the song or the edit state, call one grid method and read the dirty table, the
// columns or the cursor. No engine is set, so the tick counts here follow the song's own speed.
class PatternUITest : public ::testing::Test {
protected:
    // Bound without attach, so that no cell starts flagged.
    void SetUp() override {
        song.patterns[0]->setRowCount(64);
        grid.pattern = song.patterns[0].get();
        grid.module = &song;
        grid.rect = {0, 0, 800, 600};
    }
    // Counts cells that have at least one of the given bits. All 257 rows are searched, including
    // the spare one behind the last pattern row, so flags set outside the pattern show up in the
    // total.
    int countFlagged(const DUVorudPatternUI& g, std::uint32_t bits) const {
        int n = 0;
        for (int c = 0; c < 64; ++c)
            for (int r = 0; r < 257; ++r) n += (g.dirtyAt(c, r) & bits) != 0;
        return n;
    }

    // The grid is built on edit and points into song, so both have to be declared before it.
    Module song;
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y grid{edit};
};

// Runs without the fixture, because the point is the state a grid has before anything is bound to
// it.
TEST(PatternGridTest, AGridIsBuiltWithEveryTableAtFullSizeAndUnbound) {
    DUVorudEditInfo edit;
    DUVorudPatternUI_X grid(edit);
    EXPECT_EQ(grid.pattern, nullptr);
    EXPECT_EQ(grid.module, nullptr);
    EXPECT_EQ(grid.channelCount, 64);
    EXPECT_EQ(grid.labels.size(), 64u * 256u);
    // ASSERT stops at the first wrong entry, so a bad table gives one message and not thousands.
    for (RGBA c : grid.overview.colours) ASSERT_EQ(c, themeColours[12]);
    EXPECT_EQ(grid.overview.rowCount, -1);
    for (const auto& h : grid.headers) EXPECT_EQ(h.stale, 1);
    EXPECT_EQ(grid.slider.minimum, 0);
    EXPECT_EQ(grid.slider.maximum, 200);
    EXPECT_EQ(grid.inlineEditor.value, 100);
    EXPECT_EQ(grid.inlineEditor.slider, &grid.slider);
    EXPECT_EQ(grid.dragChannel, -1);
    // The layout is read from the edit state and not from the class: even the horizontal grid
    // reports false until the flag is set.
    EXPECT_FALSE(grid.isHorizontal());
    edit.horizontal = 1;
    EXPECT_TRUE(grid.isHorizontal());
    // Unbound, invalidating flags nothing; clearing the text grid flags everything.
    grid.invalidate(-1, -1, 0x3f);
    grid.invalidate(3, 4, 0x3f);
    EXPECT_EQ(grid.dirtyAt(3, 4), 0u);
    grid.clearTextGrid(true);
    // The last channel and the spare row are the far corner of the table, so the check also covers
    // its size.
    EXPECT_EQ(grid.dirtyAt(63, 256), 0x3fu);
}

TEST_F(PatternUITest, InvalidatingCoversTheRowsOfThePatternAndTheChannelsOfAGroup) {
    song.patterns[0]->setRowCount(16);
    // Polyphony 3 makes channels 2 to 4 one group. The groups must be updated before the grid is
    // asked, since it finds the members through them.
    song.channels[2].polyphony = 3;
    song.updateChannelGroups();
    DUVorudPatternUI_Y g(edit);
    g.pattern = song.patterns[0].get();
    g.module = &song;
    // Row -1 means all rows of the pattern, and naming the group's first channel reaches all three
    // members.
    g.invalidate(2, -1, 0x20);
    for (int c = 0; c < 64; ++c)
        for (int r = 0; r < 257; ++r)
            EXPECT_EQ(g.dirtyAt(c, r), c >= 2 && c <= 4 && r < 16 ? 0x20u : 0u) << c << " " << r;
    g.invalidate(9, 256, 0x01);  // the spare row
    EXPECT_EQ(g.dirtyAt(9, 256), 0x01u);
    // Both wildcards together cover 64 channels by the pattern's 16 rows. The spare row has to be
    // named to be flagged.
    g.invalidate(-1, -1, 0x04);
    EXPECT_EQ(countFlagged(g, 0x04), 64 * 16);
    g.invalidateChannel(5);
    EXPECT_EQ(g.headers[5].stale, 1);
    // Flags add up: 0x04 is left from the call for the whole pattern, and invalidateChannel adds
    // 0x20.
    EXPECT_EQ(g.dirtyAt(5, 15), 0x24u);
}

TEST_F(PatternUITest, ChannelGroupsEndAtTheLastChannelAndCountPolyphonyBelowOneAsOne) {
    struct Case {
        int channel, polyphony;
        int width;       // stored for the channel
        int nextLeader;  // the next channel's group leader
    };
    // A group that would run past channel 63 is cut and its shortened width stored: 62 with
    // polyphony 4 becomes 2. A value below one acts as a group of one but is stored unchanged, so
    // readers of polyphony still have to expect 0 and negative numbers.
    const Case cases[] = {
        {62, 4, 2, 62},  // cut at channel 63
        {5, 0, 0, 6},    // a group of one: the walk moves on
        {5, -3, -3, 6},
        {5, 2, 2, 5},
    };
    for (const Case& c : cases) {
        // updateColumns writes to these records, so each case has to start from ungrouped
        // channels.
        for (Channel& ch : song.channels) {
            ch.polyphony = 1;
            ch.groupLeader = 0;
        }
        song.channels[static_cast<std::size_t>(c.channel)].polyphony = c.polyphony;
        grid.updateColumns();
        const Channel& first = song.channels[static_cast<std::size_t>(c.channel)];
        const Channel& next = song.channels[static_cast<std::size_t>(c.channel + 1)];
        EXPECT_EQ(first.groupLeader, c.channel) << c.polyphony;
        EXPECT_EQ(first.polyphony, c.width) << c.polyphony;
        EXPECT_EQ(next.groupLeader, c.nextLeader) << c.polyphony;
        EXPECT_EQ(next.polyphony, 1) << c.polyphony;
        // Channel 63 leads itself unless the group starting at 62 takes it in.
        EXPECT_EQ(song.channels[63].groupLeader, c.channel == 62 ? 62 : 63);
        // A group's first channels show the note alone; its last one the whole cell.
        const bool grouped = c.nextLeader == c.channel;
        // Four characters are the marker and the note. The full 14 add three for the instrument,
        // three for the volume and four for the effect, each with its leading space.
        EXPECT_EQ(edit.columns[c.channel].width, grouped ? 4 : 14) << c.polyphony;
        EXPECT_EQ(edit.columns[c.channel + 1].width, 14) << c.polyphony;
    }
}

TEST_F(PatternUITest, ChannelRecordsAreLeftAloneWhileAnotherThreadHoldsTheSong) {
    // Both settings are ones updateColumns would change: the 4 would be cut to 2, and channel 21
    // would take over instrument 6. If they stay as they are, nothing was written.
    song.channels[62].polyphony = 4;
    song.channels[20].polyphony = 2;
    song.channels[20].instrument = 6;
    std::atomic<bool> held{false}, done{false};
    // The holder keeps the song until done is set, and its lock is released when the lambda ends.
    std::thread holder([&] {
        MutexLock lock(song, 1000);
        held = lock.taken();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    grid.updateColumns();  // waits out its 1000 ms
    done = true;
    // The join makes sure the lock is free again before updateColumns is called a second time.
    holder.join();
    EXPECT_EQ(song.channels[62].polyphony, 4);
    EXPECT_EQ(song.channels[21].instrument, 0);
    grid.updateColumns();
    // The same call now gets the lock and makes both changes, so the earlier result came from the
    // lock and not from the settings.
    EXPECT_EQ(song.channels[62].polyphony, 2);
    EXPECT_EQ(song.channels[21].instrument, 6);
}

TEST_F(PatternUITest, AFixedInstrumentDropsTheInstrumentColumnAndGroupsCopyTheLeadersSettings) {
    song.channels[7].instrument = 3;
    song.channels[10].polyphony = 2;
    song.channels[10].instrument = 5;
    song.channels[10].slave = 9;
    grid.updateColumns();
    // The usual 14 characters less the three of the instrument and its space.
    EXPECT_EQ(edit.columns[7].width, 1 + 3 + 4 + 3);
    // Cursor columns are counted apart from characters. A full channel has nine, 0 to 8, and the
    // instrument takes two of them away.
    EXPECT_EQ(edit.columns[7].charCount, 7);
    EXPECT_EQ(edit.columns[6].width, 14);
    // The follower receives the leader's instrument and slave, so settings made on channel 11
    // itself would be overwritten by the next layout.
    EXPECT_EQ(song.channels[11].instrument, 5);
    EXPECT_EQ(song.channels[11].slave, 9);
    EXPECT_EQ(edit.columns[10].width, 4);
    // Channel 11 ends the group and would show the whole cell, but the copied instrument makes it
    // a fixed one, so it has 11 characters and not 14.
    EXPECT_EQ(edit.columns[11].width, 11);
    // Across: only a group's first channel keeps the formula marker, each kind on a line.
    edit.horizontal = 1;
    grid.updateColumns();
    EXPECT_EQ(edit.columns[10].lines, 2);  // marker, note
    EXPECT_EQ(edit.columns[11].lines, 3);  // note, volume, effect
    // An ungrouped channel without a fixed instrument has all five lines: marker, note,
    // instrument, volume and effect.
    EXPECT_EQ(edit.columns[12].lines, 5);
    // The layout ends with a relayout that flags every cell.
    EXPECT_EQ(countFlagged(grid, 0x3f), 64 * 64);
}

TEST_F(PatternUITest, TheCursorIsBroughtIntoThePatternRowFirstThenSubRowColumnAndChannel) {
    struct Case {
        Position from;
        bool zoomed;
        Position to;
    };
    // With no engine bound, a row has the song's 6 ticks, and a sub-row out of range is carried as
    // row * 6 + sub-row. From row 5, -13 gives 17, which is row 2, tick 5, and +13 gives 43, which
    // is row 7, tick 1. A row that is itself out of range is clamped and its sub-row dropped, as
    // with row -4, sub-row 3.
    const Case cases[] = {
        {{0, 0, 300, 0}, false, {0, 0, 63, 0}},
        {{0, 0, 300, 0}, true, {0, 0, 63, 5}},  // the last row's last tick (speed 6)
        {{0, 0, -4, 3}, false, {0, 0, 0, 0}},
        {{0, -1, 0, 0}, false, {0, 0, 0, 0}},  // left of the first channel
        {{3, -1, 0, 0}, false, {2, 8, 0, 0}},  // the previous channel's last character
        {{3, 9, 0, 0}, false, {4, 0, 0, 0}},
        {{64, 0, 0, 0}, false, {63, 8, 0, 0}},
        {{70, 40, 0, 0}, false, {63, 8, 0, 0}},
        {{5, 30, 0, 0}, false, {6, 8, 0, 0}},  // one carry, then kept within the channel
        {{0, 0, 5, -1}, false, {0, 0, 4, 5}},  // back into the previous row's ticks
        {{0, 0, 5, -13}, false, {0, 0, 2, 5}},
        {{0, 0, 0, -3}, false, {0, 0, 0, 0}},
        {{0, 0, 5, 13}, false, {0, 0, 7, 1}},   // on into the next rows
        {{0, 0, 63, 7}, false, {0, 0, 63, 5}},  // the last row keeps its last tick
    };
    for (const Case& c : cases) {
        edit.cursor = c.from;
        // The zoom flag decides where a row beyond the end lands: on sub-row 0 without zoom, on
        // the last tick with it.
        edit.subRowZoom = c.zoomed;
        grid.clampCursor();
        EXPECT_EQ(edit.cursor.track, c.to.track) << c.from.track << "," << c.from.column << "," << c.from.row;
        EXPECT_EQ(edit.cursor.column, c.to.column) << c.from.track << "," << c.from.column << "," << c.from.row;
        EXPECT_EQ(edit.cursor.row, c.to.row) << c.from.row << "," << c.from.subrow;
        EXPECT_EQ(edit.cursor.subrow, c.to.subrow) << c.from.row << "," << c.from.subrow;
    }
}

TEST_F(PatternUITest, ARowHasItsSpeedsTicksBoundedToOneAndSixtyFour) {
    struct Case {
        double speed;
        int subRows;
    };
    // A fractional speed counts its started tick in full, so 5.95 gives 6 and 63.9 gives 64. The
    // bounds then turn 0 into 1 and 200 into 64.
    for (const Case c : {Case{5.95, 6}, Case{0, 1}, Case{200, 64}, Case{0.95, 1}, Case{63.9, 64}, Case{3, 3}}) {
        song.speed = c.speed;
        EXPECT_EQ(grid.subRowsInRow(10), c.subRows) << c.speed;
    }
    // A slow song no longer leaves the cursor on sub-row -1.
    song.speed = 0.5;
    edit.cursor = {0, 0, 300, 0};
    edit.subRowZoom = 1;
    grid.clampCursor();
    EXPECT_EQ(edit.cursor.row, 63);
    // Speed 0.5 still gives one tick, so the last tick of the last row is 0.
    EXPECT_EQ(edit.cursor.subrow, 0);
}

// With an engine attached, the count for a row takes in speed commands met earlier in the pattern,
// which the song's speed alone cannot show.
TEST(PatternGridEngineTest, ARowsTicksComeFromTheEnginesPlaylistOfThePattern) {
    Engine engine;
    Module& song = *engine.module;
    DUVorudEditInfo edit;
    // The grid reaches the engine through the edit state, so this link is what sets the test apart
    // from the fixture's grids.
    edit.engine = &engine;
    DUVorudPatternUI_Y grid(edit);
    grid.attach(song.patterns[2].get(), &song, nullptr, {});
    struct Case {
        double songSpeed;
        int commandRow, commandSpeed;
        int before, after;
    };
    // An 'A' command sets the speed from its own row on: row 7 still has the song's ticks, row 8
    // and later the command's. 0x20 is 32 ticks, and a song speed of 200 is still capped at 64.
    const Case cases[] = {
        {6, 8, 3, 6, 3},
        {5.95, 8, 0x20, 6, 32},
        {200, 8, 2, 64, 2},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends the lock as soon as the song is changed, before the playlists
            // are refreshed.
            MutexLock lock(song, 1000);
            ASSERT_TRUE(lock.taken());
            song.speed = c.songSpeed;
            DUVorudRow& cell = *song.patterns[2]->track(0)->row(c.commandRow);
            cell.effect.command = 'A';
            cell.effect.setValue(c.commandSpeed);
        }
        // The tick counts come from the playlists, so they have to be rebuilt after the change and
        // before the grid is asked.
        engine.refreshPlaylists(4, 0, false);
        EXPECT_EQ(grid.subRowsInRow(c.commandRow - 1), c.before) << c.songSpeed;
        EXPECT_EQ(grid.subRowsInRow(c.commandRow), c.after) << c.songSpeed;
        // The last row shows that the new speed holds to the end of the pattern and not just on
        // the command's row.
        EXPECT_EQ(grid.subRowsInRow(63), c.after) << c.songSpeed;
    }
}

TEST_F(PatternUITest, ZoomingAtOnceStoresTheSizeAndAnAnimatedZoomStaysWithinSixTo32) {
    FixedFrames frames(4);
    // The stored size with no zoom running: nothing happens.
    grid.zoomTo(16, 0.5f, Anim<float>::linear);
    EXPECT_FALSE(animationRunning(edit.zoom));
    EXPECT_FALSE(grid.stepAnimations());
    EXPECT_EQ(countFlagged(grid, 0x3f), 0);
    // A duration of zero takes effect within the call and needs no curve, so null is accepted. The
    // size and the zoom curve are both set when it returns.
    grid.zoomTo(20, 0, nullptr);
    EXPECT_EQ(grid.preferencesFontSize, 20);
    EXPECT_EQ(edit.zoom.valueAt(0), 20.0f);
    // The new size flags the pattern's 64 rows in each channel but not the spare row, which would
    // make it 64 * 257.
    EXPECT_EQ(countFlagged(grid, 0x3f), 64 * 64);
    grid.zoomTo(90, 0, nullptr);
    // The upper bound also holds for an immediate zoom: 90 is stored as 32.
    EXPECT_EQ(grid.preferencesFontSize, 32);
    struct Case {
        float from, to;
        int during, after;
    };
    // While it runs the smaller of the two ends is shown; at the end the target, within 6..32.
    for (const Case c : {Case{20, 8, 8, 8}, Case{8, 30, 8, 30}, Case{2, 100, 6, 32}}) {
        // The curve is written straight into the edit state, past zoomTo, so stepAnimations has to
        // apply the bounds itself.
        Anim<float> zoom;
        zoom.addKey(c.from, 0, Anim<float>::linear);
        zoom.addKey(c.to, 1.0, Anim<float>::linear);
        edit.zoom = zoom;
        EXPECT_TRUE(grid.stepAnimations());
        // Between 20 and 8 the size is 8 from the first step, and between 8 and 30 it stays at 8
        // until the end. From 2 to 100 the smaller end is raised to 6, and the final size is cut
        // to 32.
        EXPECT_EQ(grid.preferencesFontSize, c.during) << c.from << " " << c.to;
        // The counter makes an animation that never finishes fail the test instead of hanging it.
        int steps = 0;
        while (grid.stepAnimations()) ASSERT_LT(++steps, 10);
        EXPECT_EQ(grid.preferencesFontSize, c.after) << c.from << " " << c.to;
    }
}

TEST_F(PatternUITest, TheSmoothScrollIsSteppedIntoTheFirstVisibleChannelAndRow) {
    FixedFrames frames(2);
    struct Case {
        bool horizontal;
        float fromX, x, fromY, y;
        int firstX;
        float fracX;
        int firstY;
        float fracY;
    };
    // Positions are in characters along the row's text and in lines down. 21 characters at 14 per
    // channel are 1.5 channels, so index 1 and fraction 0.5; across, 10 at 4 per row are 2.5 rows.
    // The second case expects the values the first one left, so the order of the cases matters.
    const Case cases[] = {
        {false, 0, 21, 0, 10.25f, 1, 0.5f, 10, 0.25f},            // half of channel 1 (14 characters each)
        {false, 900, 14 * 64 + 3, 280, 300, 1, 0.5f, 10, 0.25f},  // beyond every span: the origin stays
        {true, 0, 10, 0, 2.5f, 2, 0.5f, 2, 0.5f},                 // rows of 4 characters; channels of one line
    };
    for (const Case& c : cases) {
        edit.horizontal = c.horizontal;
        Anim<float> x, y;
        x.addKey(c.fromX, 0, Anim<float>::linear);
        x.addKey(c.x, 1.0, Anim<float>::smootherstep);
        y.addKey(c.fromY, 0, Anim<float>::linear);
        y.addKey(c.y, 1.0, Anim<float>::linear);
        // These are the scroll curves, whose values still have to be divided by the spans of
        // channels or rows. The origin has curves of its own that skip this step.
        edit.scroll.curveX = x;
        edit.scroll.curveY = y;
        int steps = 0;
        while (grid.stepAnimations()) ASSERT_LT(++steps, 10);
        EXPECT_EQ(edit.origin.firstX, c.firstX) << c.x;
        EXPECT_FLOAT_EQ(edit.origin.fracX, c.fracX) << c.x;
        EXPECT_EQ(edit.origin.firstY, c.firstY) << c.y;
        EXPECT_FLOAT_EQ(edit.origin.fracY, c.fracY) << c.y;
    }
}

TEST_F(PatternUITest, TheOriginsOwnCurvesGiveTheFirstVisibleIndexesDirectly) {
    FixedFrames frames(2);
    Anim<float> x, y;
    x.addKey(0, 0, Anim<float>::linear);
    // The value is already an index with a fraction: 6.75 means channel 6 and three quarters. It
    // is not divided by a channel's 14 characters.
    x.addKey(6.75f, 1.0, Anim<float>::linear);
    y.addKey(-1, 0, Anim<float>::linear);
    y.addKey(-1, 1.0, Anim<float>::linear);  // the row above the first, in the vertical layout
    edit.origin.curveX = x;
    edit.origin.curveY = y;
    int steps = 0;
    while (grid.stepAnimations()) ASSERT_LT(++steps, 10);
    EXPECT_EQ(edit.origin.firstX, 6);
    EXPECT_FLOAT_EQ(edit.origin.fracX, 0.75f);
    // The origin is not held at 0 here: a curve may place it one row above the pattern.
    EXPECT_EQ(edit.origin.firstY, -1);
    // Moving the origin flags all cells of the pattern, since each visible cell then lands
    // somewhere else.
    EXPECT_EQ(countFlagged(grid, 0x3f), 64 * 64);
}

TEST_F(PatternUITest, ClearingTheTextGridBlanksThePaintedTextAndFlagsEveryCell) {
    grid.paintedText = std::make_unique<Text>(3, 2);
    Text& t = *grid.paintedText;
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[1].chars, t.chars.data() + 3);
    EXPECT_EQ(t.lines[1].backgrounds, t.backgrounds.data() + 3);
    t.chars[4] = 'x';
    t.attributes[4] = 1;
    t.colours[4] = 0x123456FF;
    for (bool dropImage : {false, true}) {
        // A new image in each round, so that the first round can show it kept and the second show
        // it dropped.
        grid.bodyImage = std::make_unique<D2DDrawContext>(4, 4, 0, 5);
        grid.clearTextGrid(dropImage);
        EXPECT_EQ(grid.bodyImage == nullptr, dropImage);
        EXPECT_EQ(t.chars[4], ' ');
        EXPECT_EQ(t.attributes[4], 0xFF);
        EXPECT_EQ(t.colours[4], 0u);
        EXPECT_EQ(t.backgrounds[4], themeColours[0]);
        // Clearing includes the spare row, hence 257 rows, where a relayout or a zoom flags just
        // the pattern's own.
        EXPECT_EQ(countFlagged(grid, 0x3f), 64 * 257);
    }
}

TEST_F(PatternUITest, BlittingCopiesTheSourceFromItsPointIntoTheRectangle) {
    D2DDrawContext source(8, 8, 0x000000FF, 5);
    // Only the lower right quarter of the source is green, so green in the target proves that the
    // copy began at the given source point.
    source.setFillColour(0x00FF00FF);
    source.fillRect({4, 4, 8, 8});
    D2DDrawContext target(16, 16, 0x0000FFFF, 5);
    // The rectangle is in target coordinates and the point in the source. Target pixel 3,3 lies
    // one in from the corner 2,2 and so comes from source pixel 5,5.
    grid.blit(&source, &target, {2, 2, 6, 6}, {4, 4});
    EXPECT_EQ(Inspection::readPixel(&target, 3, 3), 0x00FF00FFu);
    EXPECT_EQ(Inspection::readPixel(&target, 1, 1), 0x0000FFFFu);
    // Pixel 7,7 lies beyond the rectangle's right and lower edges, so the copy stops at its size.
    EXPECT_EQ(Inspection::readPixel(&target, 7, 7), 0x0000FFFFu);
    grid.blit(nullptr, &target, {0, 0, 4, 4}, {0, 0});  // nothing to draw
}

TEST(EditInfoStateTest, TheStylePartIsCopiedWholeAndBack) {
    DUVorudEditInfo edit;
    edit.cursor = {4, 2, 30, 1};
    edit.horizontal = 1;
    edit.subRowZoom = 1;
    edit.centredCursor = 1;
    edit.origin.firstX = 12;
    edit.zoom.addKey(24, 1.0, Anim<float>::linear);
    // Assigning to the base type keeps just the EditInfoState part of the object. The curve is
    // copied by value, so resetting the original afterwards does not touch the saved one.
    const EditInfoState saved = edit;  // the editor's style push
    edit.cursor = {};
    edit.horizontal = 0;
    edit.origin.firstX = 0;
    edit.zoom = Anim<float>{};
    // The cast selects the assignment of the base part, so members that belong only to
    // DUVorudEditInfo stay as they are.
    static_cast<EditInfoState&>(edit) = saved;  // and pop
    EXPECT_EQ(edit.cursor, (Position{4, 2, 30, 1}));
    EXPECT_EQ(edit.horizontal, 1);
    EXPECT_EQ(edit.subRowZoom, 1);
    EXPECT_EQ(edit.centredCursor, 1);
    EXPECT_EQ(edit.origin.firstX, 12);
    EXPECT_EQ(edit.zoom.valueAt(1.0), 24.0f);
    EXPECT_EQ(edit.font.desc.face, "Quorvenda");
}

}  // namespace
}  // namespace TQ::test
