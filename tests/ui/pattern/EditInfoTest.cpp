// The edit state: its start values, the channels' column layouts in both layouts, the cell
// geometry, the interface's visibility, binding a pattern and the code editors' character cell.
#include "ui/pattern/EditInfo.h"

#include "engine/model/Module.h"
#include "tests/ui/pattern/FixedFrames.h"
#include "ui/toolkit/TextEdit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ::test {
namespace {

using K = std::vector<int>;

TrackColumns layoutOf(K kinds, bool horizontal = false) {
    kinds.push_back(0);
    TrackColumns c;
    if (horizontal) c.setKindsHorizontal(kinds.data());
    else c.setKinds(kinds.data());
    return c;
}

TEST(EditInfoTest, ANewEditStateStartsWithTheGridFontTheCursorAtHomeAndPitchAndInstrumentMarked) {
    DUVorudEditInfo edit;
    EXPECT_EQ(edit.font.desc.face, "Quorvenda");
    EXPECT_EQ(edit.font.desc.size, 16);
    EXPECT_EQ(edit.cursor, Position{});
    EXPECT_EQ(edit.editStep, 1);
    EXPECT_EQ(edit.instrumentCodes, 1);
    EXPECT_EQ(edit.cursorShown, 1);
    const std::uint8_t marks[6] = {0, 1, 0, 1, 0, 0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(edit.columnMarks[k], marks[k]) << k;
    EXPECT_EQ(edit.interfaceVisibility.valueAt(edit.interfaceVisibility.clock.elapsed), 1.0f);
    EXPECT_FALSE(edit.selection.active());
    EXPECT_TRUE(edit.entryTemplate.isEmpty(true));
    // A 16-point font: 12 pixels a character, 14 characters the default channel.
    EXPECT_EQ(edit.metrics.charWidth, 12);
    EXPECT_EQ(edit.metrics.rowHeight, 16);
    EXPECT_EQ(edit.metrics.channelWidth, 168);
    EXPECT_EQ(edit.metrics.margin, 3);
    EXPECT_EQ(edit.columns[63].width, 14);
    EXPECT_EQ(edit.style, Control::defaultStyle());
}

TEST(EditInfoTest, ResetBringsTheCursorOriginSelectionAndFlagsBack) {
    DUVorudEditInfo edit;
    edit.cursor = {5, 3, 40, 2};
    edit.origin.firstX = 9;
    edit.visibleX = edit.visibleY = 30;
    edit.volumeColumnMode = 1;
    edit.subRowZoom = 1;
    edit.selection = Selection::of(0, 1, 1, 2, 2);
    edit.selection.move = true;
    edit.animateInterface(false, false);
    edit.editStep = 4;  // not part of what a new song resets
    edit.reset();
    EXPECT_EQ(edit.cursor, Position{});
    EXPECT_EQ(edit.origin.firstX, 0);
    EXPECT_EQ(edit.visibleX, 1);
    EXPECT_EQ(edit.visibleY, 1);
    EXPECT_EQ(edit.volumeColumnMode, 0);
    EXPECT_EQ(edit.subRowZoom, 0);
    EXPECT_FALSE(edit.selection.active());
    EXPECT_FALSE(edit.selection.move);
    EXPECT_EQ(edit.interfaceVisibility.valueAt(0), 1.0f);
    EXPECT_EQ(edit.editStep, 4);
}

TEST(TrackColumnsTest, TheVerticalBuilderCountsWidthFieldCharactersAndCaptions) {
    struct Case {
        K kinds;
        int width, chars;
        std::string caption;
    };
    const Case cases[] = {
        {{6, 1, 3, 4, 5}, 14, 9, " \x20\xB7\xB7\xB7\x20\xB7\xB7\x20\xB7\xB7\x20.\xA4\xA4"},
        {{6, 1}, 4, 2, "  \xB7\xB7\xB7"},
        {{1, 3, 4, 5, 6, 1}, 14, 9, " \xB7\xB7\xB7 \xB7\xB7 \xB7\xB7 .\xA4\xA4 "},  // five kinds at most
        {{2, 5, 2, 5}, 9, 9, "\xB7\xB7\xB7.\xA4\xA4\xB7\xB7\xB7"},  // a fourth field passes 10 characters
        {{4, 4, 4}, 12, 6, " \xB7\xB7  \xB7\xB7  \xB7\xB7 "},
        {{4, 4, 4, 4}, 12, 6, " \xB7\xB7  \xB7\xB7  \xB7\xB7 "},  // a fourth passes 14 positions
        {{}, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const TrackColumns t = layoutOf(c.kinds);
        EXPECT_EQ(t.width, c.width) << c.caption;
        EXPECT_EQ(t.charCount, c.chars) << c.caption;
        EXPECT_EQ(t.lines, 1);
        EXPECT_EQ(std::string(t.caption[0]), c.caption);
        EXPECT_EQ(std::string(t.caption[1]), c.caption);
    }
}

TEST(TrackColumnsTest, TheDefaultLayoutPlacesEachFieldCharacterAndItsPadding) {
    const TrackColumns t = layoutOf({6, 1, 3, 4, 5});
    // Screen x of each field character, and which characters positions 0-13 show.
    const int x[9] = {1, 3, 5, 6, 8, 9, 11, 12, 13};
    for (int l = 0; l < 9; ++l) EXPECT_EQ(t.chars[l].place[0].x, x[l]) << l;
    const int shown[14] = {0, 0, 0, 1, 2, 2, 3, 4, 4, 5, 5, 6, 7, 8};
    const int kind[14] = {0, 1, 1, 1, 0, 3, 3, 0, 4, 4, 0, 5, 5, 5};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(t.shown[0][0][i], shown[i]) << i;
        EXPECT_EQ(t.kindAt[0][i], kind[i]) << i;
    }
    // The whole effect field lights up around its command character.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(t.sameKindAt[6][i], i >= 11) << i;
    const bool slots[5] = {false, false, false, false, true};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(t.sameKindSlot[6][k], slots[k]) << k;
}

TEST(TrackColumnsTest, OnlyTheLastDigitOfAFieldIsItsLastDigit) {
    const TrackColumns t = layoutOf({6, 1, 3, 4, 5});
    struct Case {
        int c, kind;
        bool last;
    };
    const Case cases[] = {
        {1, 1, true},   // the octave
        {0, 1, false},  // the note name
        {8, 5, true},   // the second parameter digit
        {6, 5, false},  // the effect command
        {3, 3, true},   // the instrument's second digit
        {3, 4, false},  // another kind
        {9, 5, false},  // past the layout
        {-1, 1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(t.isLastDigit(c.c, c.kind), c.last) << c.c << " " << c.kind;
}

TEST(TrackColumnsTest, TheHorizontalBuilderPutsEachKindOnItsOwnLine) {
    struct Case {
        K kinds;
        int lines, chars;
    };
    for (const Case& c : {Case{{6, 1, 3, 4, 5}, 5, 9}, Case{{1, 3, 4, 5}, 4, 9}, Case{{1}, 1, 2}, Case{{6, 1}, 2, 2}}) {
        const TrackColumns t = layoutOf(c.kinds, true);
        EXPECT_EQ(t.width, 4);
        EXPECT_EQ(t.lines, c.lines);
        EXPECT_EQ(t.charCount, c.chars);
        EXPECT_EQ(std::string(t.caption[0]), " \xB7\xB7\xB7");
        EXPECT_EQ(std::string(t.caption[1]), " \xB7\xB7\xB7");
    }
    const TrackColumns t = layoutOf({6, 1, 3, 4, 5}, true);
    // The note "+0#1" on line 1: its digits at x 1 and 3, the accidental shows the name.
    EXPECT_EQ(t.chars[0].place[0].x, 1);
    EXPECT_EQ(t.chars[0].place[0].line, 1);
    EXPECT_EQ(t.chars[1].place[0].x, 3);
    EXPECT_EQ(t.shown[0][1][2], 0);
    EXPECT_EQ(t.kindAt[1][2], 1);
    // The effect "+012" on line 4.
    EXPECT_EQ(t.chars[6].place[1].line, 4);
    EXPECT_EQ(t.chars[8].place[1].x, 3);
    // Slots of a kind: character 0 collects every other character's, but for the note's last
    // digit, which keeps its own.
    const bool slotsOfChar0[5] = {false, false, true, true, true};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(t.sameKindSlot[0][k], slotsOfChar0[k]) << k;
    EXPECT_TRUE(t.sameKindSlot[1][1]);
    EXPECT_TRUE(t.sameKindSlot[7][4]);
    EXPECT_FALSE(t.sameKindSlot[7][0]);  // the formula marker never counts
}

TEST(EditInfoTest, CellGeometryWalksTheChannelsWidthsAndTheRows) {
    DUVorudEditInfo edit;
    const int narrow[] = {6, 1, 0};
    edit.columns[3].setKinds(narrow);  // 4 characters; the others 14
    const int w = 12;
    struct Case {
        bool horizontal, zoomed;
        Position cell;
        int start;
        int width;    // widthBetween
        int columns;  // columnOffset
        int lines;    // rowOffset
    };
    const Case cases[] = {
        {false, false, {2, 0, 7, 0}, 5, -(14 + 4 + 14) * w, 0, 7 - 5},  // back from channel 5
        {false, false, {5, 0, 0, 0}, 0, (14 * 4 + 4) * w, 14 * 4 + 4, -0},
        {false, false, {2, 0, 0, 0}, 2, 0, 0, -2},
        {false, true, {0, 0, 3, 4}, 0, 0, 0, 3 + 4},
        {false, false, {200, 0, 0, 0}, 62, 2 * 14 * w + 14 * w * (200 - 64), 28, -62},  // past 63: channel 63's width
        {true, false, {1, 0, 3, 2}, 1, 2 * 4 * w, 14 * 2, 0},
        {true, true, {1, 0, 3, 2}, 1, 2 * 4 * w + 2 * 4 * w, 14 * 2 + 8, 0},
        {true, false, {4, 0, 0, 0}, 3, -3 * 4 * w, 14 * -3, 1},
    };
    for (const Case& c : cases) {
        edit.horizontal = c.horizontal;
        edit.subRowZoom = c.zoomed;
        EXPECT_EQ(edit.widthBetween(c.cell, c.start), c.width) << c.cell.track << " " << c.start << " " << c.horizontal;
        EXPECT_EQ(edit.columnOffset(c.cell, c.start), c.columns) << c.cell.track << " " << c.horizontal;
        EXPECT_EQ(edit.rowOffset(c.cell, c.start), c.lines) << c.cell.row << " " << c.horizontal;
    }
    edit.horizontal = 0;
    EXPECT_EQ(edit.indexWidth(0), 14 * w);
    EXPECT_EQ(edit.indexWidth(3), 4 * w);
    EXPECT_EQ(edit.indexWidth(100), 14 * w);  // as channel 63
    edit.origin.firstX = 5;
    EXPECT_EQ(edit.widthBetween({2, 0, 0, 0}, -1), -(14 + 4 + 14) * w);
    edit.horizontal = 1;
    EXPECT_EQ(edit.indexWidth(3), 4 * w);
    // Down the horizontal grid each channel is its lines high.
    edit.columns[1].setKindsHorizontal(narrow);
    edit.origin.firstY = 0;
    EXPECT_EQ(edit.verticalOffset({3, 0, 0, 0}, -1), (1 + 2 + 1) * 16);
    EXPECT_EQ(edit.verticalOffset({0, 0, 0, 0}, 2), -(1 + 2) * 16);
    edit.horizontal = 0;
    edit.subRowZoom = 1;
    EXPECT_EQ(edit.verticalOffset({0, 0, 10, 2}, 4), 6 * 16 + 2 * 16);
}

TEST(EditInfoTest, TheChannelUnderAPositionAndTheOffsetWithinIt) {
    DUVorudEditInfo edit;
    edit.origin.firstX = 2;
    struct Case {
        int x;
        Point start;
        int channel, offset;
    };
    const Case cases[] = {
        {5, {0, 0}, 0, 5},         {168 + 5, {0, 0}, 1, 5}, {5, {-1, 0}, 2, 5},  // from the first visible channel
        {-7, {-1, 0}, 2, -7},       // before it: that channel, a negative offset
        {100000, {0, 0}, 63, 168},  // past the last: channel 63, one channel's size
    };
    for (const Case& c : cases) {
        std::int16_t channel = 99;
        EXPECT_EQ(edit.trackAtX(channel, {c.x, 0}, c.start), c.offset) << c.x;
        EXPECT_EQ(channel, c.channel) << c.x;
    }
    edit.horizontal = 1;
    const int kinds[] = {1, 3, 0};
    for (TrackColumns& t : edit.columns) t.setKindsHorizontal(kinds);
    std::int16_t channel = -1;
    EXPECT_EQ(edit.trackAtX(channel, {0, 2 * 32 + 3}, {0, 0}), 3);
    EXPECT_EQ(channel, 2);
}

TEST(EditInfoTest, TheInterfaceHidesAtOnceAndShowsOverOneSecond) {
    FixedFrames frames(10);
    DUVorudEditInfo edit;
    edit.animateInterface(false, false);
    EXPECT_FALSE(animationRunning(edit.interfaceVisibility));
    EXPECT_EQ(edit.interfaceVisibility.value(), 0.0f);
    edit.animateInterface(true, true);
    EXPECT_TRUE(animationRunning(edit.interfaceVisibility));
    float last = -1;
    for (int i = 0; i <= 11; ++i) {
        const float v = edit.interfaceVisibility.value();
        EXPECT_GE(v, last);
        last = v;
    }
    EXPECT_FLOAT_EQ(last, 1.0f);
    EXPECT_TRUE(edit.interfaceVisibility.finished());
}

TEST(EditInfoTest, BindingAPatternOrdersTheSelectionAndPrimesTheUndoSnapshot) {
    Module song;
    ModulePattern& shown = *song.patterns[3];
    shown.track(4)->row(9)->pitch = 60;
    Undo history(&song);
    history.pendingSnapshot.reset();
    DUVorudEditInfo edit;
    edit.selection = Selection::of(0, 5, 9, 2, 1);
    edit.setPattern(&shown);
    EXPECT_EQ(edit.selection.pattern, 3);
    EXPECT_EQ(edit.selection.source, &shown);
    EXPECT_EQ(edit.selection.bound, &shown) << "the edits change the shown pattern";
    EXPECT_EQ(edit.selection.firstTrack, 2);
    EXPECT_EQ(edit.selection.lastRow, 9);
    EXPECT_EQ(edit.selection.lastSubRow, 5) << "whole cells: the end row's last tick at the song's speed 6";
    // No history: nothing is primed.
    EXPECT_EQ(history.pendingSnapshot, nullptr);
    edit.undo = &history;
    edit.setPattern(&shown);
    ASSERT_NE(history.pendingSnapshot, nullptr);
    EXPECT_EQ(history.pendingSnapshot->index, 3);
    EXPECT_EQ(history.pendingSnapshot->trackAt(4).cellAt(9).pitch, 60);
    // A later binding replaces the snapshot's contents.
    edit.setPattern(song.patterns[0].get());
    EXPECT_EQ(history.pendingSnapshot->index, 0);
    EXPECT_TRUE(history.pendingSnapshot->trackAt(4).cellAt(9).isEmpty(true));
}

TEST(EditInfoTest, TheSelectionAtTheCursorIsOneActiveCell) {
    DUVorudEditInfo edit;
    edit.selection = Selection::of(7, 1, 1, 9, 9);
    edit.selection.move = true;
    edit.cursor = {3, 2, 17, 4};
    const Selection s = edit.selection.atCursor(edit.cursor);
    EXPECT_TRUE(s.active());
    EXPECT_FALSE(s.move);
    EXPECT_EQ(s.pattern, 7);
    EXPECT_EQ(s.firstTrack, 3);
    EXPECT_EQ(s.lastTrack, 3);
    EXPECT_EQ(s.firstColumn, 2);
    EXPECT_EQ(s.lastRow, 17);
    EXPECT_EQ(s.firstSubRow, 4);
    EXPECT_EQ(s.lastSubRow, 4);
}

TEST(EditInfoTest, CodeEditorsDrawAndPlaceTheCaretInTheGridsCharacterCell) {
    DUVorudEditInfo edit;
    DUVorudTextEdit box;
    box.setup({0, 0, 400, 200}, DUVorudTextEdit::kMultiLine, "abcdef\nuvwxyz", false);
    box.font = &edit.textFont();
    EXPECT_EQ(box.font->font, &edit.font);
    EXPECT_EQ(box.font->lineHeight, 16);
    // Column 3 of line 1 under a 12 x 16 cell.
    box.onMouse({3 * 12 + 2, 16 + 2}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(box.setCaret(-1, -1), 7 + 3);  // negative arguments only answer the caret
    // A larger grid font widens the cell the editors use.
    FontInfo larger;
    std::snprintf(larger.name, sizeof larger.name, "Quorvenda");
    larger.size = 24;
    edit.setFont(larger);
    box.font = &edit.textFont();
    box.onMouse({3 * 18 + 2, 2}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(box.setCaret(-1, -1), 3);
}

}  // namespace
}  // namespace TQ::test
