// The grid's text render in both layouts: placeholders, hold lines, colours of formulas, activity
// and muted channels, bounded numbers, the plain cell text, the instrument match, the entry
// template's fields, the overview's highlight rows and the dependency marks.
#include "ui/pattern/PatternUI.h"

#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"
#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace TQ::test {
namespace {

// The cast is needed because 0xB7 lies above 127 and would narrow where char is signed. The
// character stands for one empty position of a field.
constexpr char kDot = static_cast<char>(0xB7);
// An effect with neither command nor value ends in two of these instead of dots.
constexpr char kCurrency = static_cast<char>(0xA4);

// Renders a real Module through a real vertical grid and reads back the characters, colours and
// dirty flags it leaves. Tests change the song directly, then call render(). Horizontal grids are
// built inside the tests that need them, on the same edit object.
class PatternRenderTest : public ::testing::Test {
protected:
    // The scheme comes first because themeColours is state shared by the tests, which compare
    // against its entries. Sixteen rows keep the whole pattern within the 20 visible lines of the
    // vertical layout.
    void SetUp() override {
        setColourScheme(false);
        pattern().setRowCount(16);
        // Two bytes are copied without a terminator, so the label is a fixed pair of characters.
        // instrumentAt counts from 0 while cells count from 1, so a cell holding instrument 1
        // shows "Ld".
        std::memcpy(song.instruments.instrumentAt(0)->label, "Ld", 2);
        bind(vertical);
    }
    // The scheme outlives the fixture, so it is put back for the tests that run next.
    void TearDown() override { setColourScheme(false); }
    Pattern& pattern() { return *song.patterns[0]; }
    DUVorudRow& cell(int channel, int row) { return *pattern().track(channel)->row(row); }
    // The layout flag lives in the shared edit object, not in the grid, and must be set before
    // updateColumns, which lays out the columns by it. Binding a horizontal grid therefore also
    // switches what the fixture's vertical one reports.
    void bind(DUVorudPatternUI& g) {
        edit.horizontal = dynamic_cast<DUVorudPatternUI_X*>(&g) ? 1 : 0;
        g.attach(&pattern(), &song, nullptr, {0, 0, 1280, 720});
        g.updateColumns();
        edit.origin.firstX = edit.origin.firstY = 0;
        // The axes swap with the layout: X counts channels when rows run down and rows when they
        // run across. Either way 8 channels and 20 rows are in view.
        edit.visibleX = g.isHorizontal() ? 20 : 8;
        edit.visibleY = g.isHorizontal() ? 8 : 20;
        // With the override on, the grid takes formula activity from the test. The empty value
        // means no activity until a test fills it in.
        g.useActivityOverride = true;
        g.activityOverride = {};
    }
    // Tests change the model and call this again. It sets no dirty flags itself, so what gets
    // redrawn depends on the flags already set and on the changes the grid finds.
    void render(DUVorudPatternUI& g) {
        g.updateOverview(false);
        g.renderText();
    }
    // The characters of one channel on one row of the vertical text.
    std::string rowOf(int channel, int row) const {
        // The index is a line of text, which equals the pattern row only while no row is expanded
        // into sub-rows. With the cursor row zoomed, callers have to pass the line.
        const Text::Line& l = vertical.currentText->lines[static_cast<std::size_t>(row)];
        const int x = vertical.channelStartChar(channel);
        // The width comes from the current column layout, so the string stops before the next
        // channel's marker. Its first character is this channel's own marker, which is why most
        // checks start at substr(1).
        return std::string(l.chars + x, static_cast<std::size_t>(edit.columns[channel].width));
    }
    // The offset counts from the channel's marker: 0 is the marker, 1 to 3 the note, and 5 the
    // first character of the instrument.
    RGBA colourAt(int channel, int row, int offset) const {
        return vertical.currentText->lines[static_cast<std::size_t>(row)]
            .colours[vertical.channelStartChar(channel) + offset];
    }

    // Declaration order matters: the grid is built on edit and bound to song, and members are
    // destroyed in reverse, so the grid goes first.
    Module song;
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y vertical{edit};
};

std::string dots(int n) { return std::string(static_cast<std::size_t>(n), kDot); }

TEST_F(PatternRenderTest, NotesHoldInActiveChannelsOnlyAndEmptyFieldsShowTheirPlaceholders) {
    // Pitch 60 is written "C-5", so octaves count up from C-0 at pitch 0.
    cell(0, 0).pitch = 60;
    cell(0, 0).instrument = 1;
    cell(0, 0).volume = 48;
    cell(0, 0).effect.command = 'C';
    cell(1, 0).pitch = 60;
    // Channel 1 gets the same note but is switched off, so the only difference left between the
    // two channels is whether the hold line appears.
    song.channels[1].active = 0;
    render(vertical);
    EXPECT_EQ(rowOf(0, 0).substr(1), "C-5 Ld 48 C00");
    // This is everything after the three note characters: instrument, volume and effect, each with
    // the space before it. It serves both for held rows and for rows without a note.
    const std::string empty = " " + dots(2) + " " + dots(2) + " ." + std::string(2, kCurrency);
    for (int r = 1; r < 16; ++r) {
        EXPECT_EQ(rowOf(0, r).substr(1), " | " + empty) << r;
        EXPECT_EQ(rowOf(1, r).substr(1), dots(3) + empty) << r;
    }
    // A note-off ends the hold.
    cell(0, 5).pitch = Pitch::kOff;
    vertical.invalidate(0, 5, Dirty::kValues);
    render(vertical);
    EXPECT_EQ(rowOf(0, 5).substr(1, 3), "===");
    // Only row 5 was flagged by hand, yet row 6 has to lose its hold line as well, because that
    // line depends on the note above it.
    EXPECT_EQ(rowOf(0, 6).substr(1, 3), dots(3));
}

TEST_F(PatternRenderTest, ColoursFollowFormulasActivityEmptinessAndMuting) {
    struct Case {
        const char* what;
        int offset;  // character within channel 0
        RGBA expected;
    };
    cell(0, 1).pitch = 62;
    // Key 1 is the pitch, the same number the access codes use for it. The formula text agrees
    // with the stored 62, so only the presence of a formula sets this cell apart.
    cell(0, 1).formulas.insert(1, "62");
    cell(0, 2).pitch = 64;
    // One word per cell, indexed by channel * 256 + row. Bit 0 stands for the pitch, so channel 0,
    // row 2 is marked as reached by formulas. The override keeps a bare pointer, so the table must
    // live through both renders.
    std::array<std::uint32_t, 64 * 256> words{};
    words[0 * 256 + 2] = 0x01;
    vertical.activityOverride = {nullptr, 0, words.data()};
    render(vertical);
    const Case cases[] = {
        {"a pitch set by a formula takes entry 13", 1, themeColours[13]},
        {"a pitch formulas reached takes entry 6", 1, themeColours[6]},
        {"an empty instrument takes entry 14", 5, themeColours[14]},
        {"a white channel's marker takes entry 7", 0, themeColours[7]},
    };
    // The table holds only offsets; the rows are given here. Row 1 has the formula, row 2 the
    // activity bit, and row 3 is empty.
    EXPECT_EQ(colourAt(0, 1, cases[0].offset), cases[0].expected) << cases[0].what;
    EXPECT_EQ(colourAt(0, 2, cases[1].offset), cases[1].expected) << cases[1].what;
    EXPECT_EQ(colourAt(0, 3, cases[2].offset), cases[2].expected) << cases[2].what;
    EXPECT_EQ(colourAt(0, 3, cases[3].offset), cases[3].expected) << cases[3].what;
    // Muting dims every colour of the channel's characters and backgrounds to 43 %.
    const RGBA before = colourAt(0, 1, 1);
    const RGBA background = vertical.currentText->lines[1].backgrounds[1];
    // No cell is flagged after this change, so render has to notice by itself that the channel was
    // switched off.
    song.channels[0].active = 0;
    render(vertical);
    EXPECT_EQ(colourAt(0, 1, 1), scaleColour(before, 0.43));
    EXPECT_EQ(vertical.currentText->lines[1].backgrounds[1], scaleColour(background, 0.43));
    // Each colour byte is scaled and cut down to a whole number, while alpha stays: 0x60 = 96
    // gives 41.28, so 0x29; 0x61 gives 41.71, also 0x29; 0x68 = 104 gives 44.72, so 0x2C.
    EXPECT_EQ(scaleColour(0x606168FF, 0.43), 0x29292CFFu);
}

TEST_F(PatternRenderTest, AccessedCellsLightTheirColumnsRedAndStayLitOnlyInTheHorizontalLayout) {
    cell(0, 3).pitch = 60;
    FormulaContext::AccessPair pair;
    // An access code packs the row from bit 24, the channel from bit 8 and the kind of field in
    // the low byte, here 0x03000001.
    pair.accessedFirst = (3u << 24) | (0u << 8) | 1u;  // row 3, channel 0, the pitch
    vertical.activityOverride = {&pair, 1, nullptr};
    render(vertical);
    EXPECT_EQ(colourAt(0, 3, 1), 0xFF0000FFu);
    // The vertical layout clears the flag once the cell is drawn, so the lit cell is not drawn
    // again unless something flags it.
    EXPECT_EQ(vertical.dirtyAt(0, 3), 0u);
    DUVorudPatternUI_X across(edit);
    // bind also resets the override to empty, so the pair has to be assigned after it.
    bind(across);
    across.activityOverride = {&pair, 1, nullptr};
    render(across);
    EXPECT_EQ(across.dirtyAt(0, 3), 0x01u);  // drawn again next frame
    // The row after it is clean, so the flag left on row 3 comes from the access and not from a
    // redraw of the whole channel.
    EXPECT_EQ(across.dirtyAt(0, 4), 0u);
}

// Formatted numbers can be longer than the channel they are drawn in. The test fills neighbouring
// channels with oversized values and checks that the markers behind them survive.
TEST_F(PatternRenderTest, ValueCellsAndWideVolumesStayInsideTheirChannel) {
    // Mode 1 makes the track's rows value rows. The row is fetched after the switch, and the cast
    // checks that it really is one.
    pattern().track(0)->setMode(1);
    auto* data = dynamic_cast<DUVorudRowData*>(pattern().track(0)->row(2));
    ASSERT_NE(data, nullptr);
    // This channel has three characters fewer than the usual 14, so the same number must be cut
    // earlier here than in channel 0.
    song.channels[2].instrument = 1;  // a fixed instrument: 11 characters
    pattern().track(2)->setMode(1);
    auto* fixed = dynamic_cast<DUVorudRowData*>(pattern().track(2)->row(2));
    ASSERT_NE(fixed, nullptr);
    // Three digits in a field laid out for two: the third has to go into the gap before the effect
    // and no further.
    cell(3, 2).volume = 200;
    vertical.updateColumns();
    // The four values cover both cases: ±1e300 comes out short and is padded to 13 characters,
    // while -1/3 needs 16 and 12345678901234 becomes 1.234567890123e+13, 18 characters long, so
    // both are cut.
    for (double v : {-1e300, 1e300, -1.0 / 3.0, 12345678901234.0}) {
        data->value = v;
        fixed->value = v;
        vertical.invalidate(-1, -1, Dirty::kValues);
        render(vertical);
        const std::string next = rowOf(1, 2);
        EXPECT_EQ(next[0], '\x06') << v;  // channel 1's marker untouched
        EXPECT_EQ(next.substr(1, 3), dots(3)) << v;
        // Channel 3 starts right behind the narrow value channel, so its marker would be the first
        // thing an uncut number overwrites.
        EXPECT_EQ(rowOf(3, 2)[0], '\x06') << v;
        char expected[40];
        std::snprintf(expected, sizeof expected, "%13.13g", v);
        // The expected text is cut to 13 characters, which is the channel's 14 less its marker.
        EXPECT_EQ(rowOf(0, 2).substr(1, 13), std::string(expected).substr(0, 13)) << v;
    }
    // Offsets 7 to 10 are the space before the volume, its two digits and the space after. The 200
    // fills the last three of them.
    EXPECT_EQ(rowOf(3, 2).substr(7, 4), " 200");
    EXPECT_EQ(rowOf(4, 2)[0], '\x06');
    // The value cell in the first channel still takes its row's line position.
    ASSERT_EQ(edit.lineOffsets.size(), 16u);
    // Without zoomed sub-rows there is one line per row, so the offset grows by exactly one row
    // height.
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ(edit.lineOffsets[static_cast<std::size_t>(r)].offset, r * edit.metrics.rowHeight);
}

TEST_F(PatternRenderTest, ChangingANoteFlagsTheRowBelowSoItsHoldLineIsRedrawn) {
    render(vertical);
    // This first render settles the grid on an empty pattern, so the next one has something to
    // compare against.
    EXPECT_EQ(rowOf(0, 4).substr(1, 3), dots(3));
    cell(0, 3).pitch = 60;
    render(vertical);  // no flag: the comparison finds the change
    EXPECT_EQ(rowOf(0, 3).substr(1, 3), "C-5");
    // Row 4's own cell never changed, so comparing cells would not find it. It is redrawn only
    // because the change in row 3 flags the row after it.
    EXPECT_EQ(rowOf(0, 4).substr(1, 3), " | ");
}

TEST_F(PatternRenderTest, TheZoomedCursorRowShowsItsSubRowsAndMovesTheRowsBelow) {
    song.speed = 4;
    cell(0, 1).pitch = 60;
    DUVorudSubrow sub(2);
    sub.pitch = 62;
    cell(0, 1).setSubrow(2, sub);
    edit.subRowZoom = 1;
    // The position is written as channel, column, row, sub-row. This puts the cursor on row 1, the
    // row that the zoom expands.
    edit.cursor = {0, 0, 1, 0};
    render(vertical);
    EXPECT_EQ(rowOf(0, 1)[0] & 0x01, 0x01);      // the marker flags filled sub-rows
    EXPECT_EQ(rowOf(0, 3).substr(1, 3), "D-5");  // line 3 = row 1, sub-row 2
    // Checked with ASSERT because the entries up to index 5 are read next.
    ASSERT_GE(edit.lineOffsets.size(), 6u);
    EXPECT_EQ(edit.lineOffsets[3].row, 1);
    EXPECT_EQ(edit.lineOffsets[3].subRow, 2);
    EXPECT_EQ(edit.lineOffsets[5].row, 2);
    EXPECT_EQ(edit.lineOffsets[5].offset, 5 * edit.metrics.rowHeight);
}

TEST_F(PatternRenderTest, TheHorizontalLayoutPutsEachFieldOnItsOwnLine) {
    cell(0, 0).pitch = 60;
    cell(0, 0).instrument = 1;
    cell(0, 0).volume = 48;
    DUVorudPatternUI_X across(edit);
    bind(across);
    render(across);
    const Text& t = *across.currentText;
    auto at = [&](int line, int row) {
        return std::string(t.lines[static_cast<std::size_t>(line)].chars + 4 * row, 4);
    };
    EXPECT_EQ(at(0, 0), std::string(4, '\x08'));
    EXPECT_EQ(at(1, 0), " C-5");
    // The hold line is drawn with another character here: three 0x97 in a row instead of the
    // vertical layout's " | ".
    EXPECT_EQ(at(1, 1), std::string(" ") + std::string(3, static_cast<char>(0x97)));
    EXPECT_EQ(at(2, 0).substr(1), " Ld");
    EXPECT_EQ(at(3, 0).substr(1), " 48");
    // An empty effect also differs between the layouts: three dots here, a full stop and two
    // currency signs in the vertical one.
    EXPECT_EQ(at(4, 0).substr(1), std::string(1, kDot) + dots(2));
    // The offsets run along the row axis, so they are horizontal distances here: four character
    // widths per row.
    EXPECT_EQ(edit.lineOffsets[1].offset, 4 * edit.metrics.charWidth);
}

TEST_F(PatternRenderTest, CellTextWritesEveryFieldOfACellOrSubRow) {
    struct Case {
        std::uint16_t pitch;
        int instrument;
        int volume;
        const char* effect;
        std::string expected;
    };
    const std::string noInstrument = " " + dots(2);
    // The effect string is command, high and low digit. Without a command, a zero or unreadable
    // value shows the placeholder, so ".00" and ".1x" do, while ".10" and "C00" keep their digits.
    // A volume of -1 is empty, but 0 is a real value and prints "00".
    const Case cases[] = {
        {Pitch::kEmpty, 0, -1, ".00", dots(3) + noInstrument + " " + dots(2) + " ." + std::string(2, kCurrency)},
        {60, 1, 48, "C00", "C-5 Ld 48 C00"},
        {Pitch::kOff, 0, 64, "A0F", "===" + noInstrument + " 64 A0F"},
        {Pitch::kCut, 0, 100, ".1x", "^^^" + noInstrument + " 100 ." + std::string(2, kCurrency)},
        {Pitch::kDitto, 0, 0, ".10", "\"\"\"" + noInstrument + " 00 .10"},
    };
    for (const Case& c : cases) {
        DUVorudRow row;
        row.pitch = c.pitch;
        row.instrument = static_cast<std::int16_t>(c.instrument);
        row.volume = static_cast<std::int16_t>(c.volume);
        row.effect.command = c.effect[0];
        row.effect.high = c.effect[1];
        row.effect.low = c.effect[2];
        std::string out;
        // Sub-row 0 stands for the row itself, and a null layout gives the full set of fields.
        vertical.cellText(out, row, 0, nullptr);
        EXPECT_EQ(out, c.expected) << c.expected;
    }
    // A layout without the instrument column leaves it out; a missing sub-row reads as empty.
    DUVorudRow row;
    row.pitch = 60;
    std::string out;
    const std::uint8_t fixedLayout[] = {6, 1, 4, 5, 0};
    vertical.cellText(out, row, 0, fixedLayout);
    EXPECT_EQ(out, "C-5 " + dots(2) + " ." + std::string(2, kCurrency));
    // Emptied so that the characters checked next can only come from the second call.
    out.clear();
    // The row still holds pitch 60 and has no sub-row 7, so the dots show that the row's own note
    // is not used in its place.
    vertical.cellText(out, row, 7, nullptr);
    EXPECT_EQ(out.substr(0, 3), dots(3));
}

TEST_F(PatternRenderTest, TypedLettersPickTheBestLabelAndDigitsTheirNumber) {
    // Together with the fixture's "Ld", the labels belong to instruments 1 to 4, counted from 1 as
    // in the results: "Ld", "bd", "BD" and "07".
    std::memcpy(song.instruments.instrumentAt(1)->label, "bd", 2);
    std::memcpy(song.instruments.instrumentAt(2)->label, "BD", 2);
    std::memcpy(song.instruments.instrumentAt(3)->label, "07", 2);
    struct Case {
        const char* typed;
        int cursor;
        int expected;
    };
    // "Bd" matches "bd" and "BD" with one letter exact in each; the cursor is on the second
    // letter, and d agrees with "bd". "12" fits no label, so it is read as the number 12.
    const Case cases[] = {
        {"bd", 1, 2},                 // exact case scores more
        {"BD", 1, 3},  {"Bd", 1, 2},  // the cursor's letter decides between equal matches
        {"07", 1, 4},                 // a label that matches both characters exactly wins over the number
        {"12", 1, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DUVorudPatternUI::matchInstrument(&song, c.typed, 2, c.cursor), c.expected) << c.typed;
    // Without a module there is no match at all, not even for digits that would read as a number.
    EXPECT_EQ(DUVorudPatternUI::matchInstrument(nullptr, "12", 2, 1), 0);
}

TEST_F(PatternRenderTest, TheEntryTemplatesFieldsReadByMask) {
    edit.entryTemplate.pitch = 61;
    edit.entryTemplate.instrument = 3;
    edit.entryTemplate.volume = 40;
    edit.entryTemplate.panning = 20;
    // The value is kept as two hexadecimal characters, so '1' and 'F' read back as 0x1F.
    edit.entryTemplate.effect.high = '1';
    edit.entryTemplate.effect.low = 'F';
    // Masks 1 and 128 return 0, while the untouched field behind 32 returns -1, so a caller cannot
    // take 0 alone to mean that a field is empty.
    const std::pair<int, int> cases[] = {{2, 61}, {4, 3}, {8, 40}, {16, 20}, {32, -1}, {64, 0x1F}, {1, 0}, {128, 0}};
    for (auto [mask, expected] : cases) EXPECT_EQ(edit.scratchField(mask), expected) << mask;
    edit.entryTemplate.pitch = Pitch::kEmpty;
    edit.entryTemplate.effect.low = 'x';
    EXPECT_EQ(edit.scratchField(2), -1);
    // One unreadable digit voids the whole value: "1x" gives 0 and not 0x10.
    EXPECT_EQ(edit.scratchField(64), 0);
}

TEST_F(PatternRenderTest, HighlightRowsStartAtTheAnacrusisModuloTheStepAndStayInTheTables) {
    struct Case {
        int anacrusis;
        int minor;
        int major;
        int firstMinor;  // -1: no minor rows
        int firstMajor;
    };
    // The first row is the anacrusis modulo the step, kept non-negative: -7 gives 1 for step 4 and
    // 9 for step 16, and 1000 gives 6 for step 7. A step of zero or less marks nothing. Where both
    // fall on a row the major one wins, so the first case has its first minor row at 4.
    const Case cases[] = {
        {0, 4, 16, 4, 0},    {-7, 4, 16, 1, 9},     {1000, 4, 16, 0, 8}, {3, 0, -4, -1, -1},  {-1, 1, 0, 0, -1},
        {-7, 0, -4, -1, -1}, {1000, -4, 0, -1, -1}, {-7, 3, -4, 2, -1},  {1000, 0, 7, -1, 6},
    };
    for (const Case& c : cases) {
        pattern().annotations.set(0);
        pattern().anacrusis = c.anacrusis;
        pattern().minorStep = c.minor;
        pattern().majorStep = c.major;
        // A new block for each case, so the first update has something to change and returns true.
        // The repeated call with the same input must return false.
        DUVorudPatternUI::Overview block;
        EXPECT_TRUE(DUVorudPatternUI::updateOverview(block, &pattern(), song.channels.data(), false));
        int firstMinor = -1;
        int firstMajor = -1;
        // The whole table is searched, although the pattern has only 16 rows, because later rows
        // are filled as well.
        for (int r = 0; r < 256; ++r) {
            if (block.rowKinds[static_cast<std::size_t>(r)] == 2 && firstMinor < 0) firstMinor = r;
            if (block.rowKinds[static_cast<std::size_t>(r)] == 1 && firstMajor < 0) firstMajor = r;
        }
        EXPECT_EQ(firstMinor, c.firstMinor) << c.anacrusis << " " << c.minor;
        EXPECT_EQ(firstMajor, c.firstMajor) << c.anacrusis << " " << c.major;
        EXPECT_FALSE(DUVorudPatternUI::updateOverview(block, &pattern(), song.channels.data(), false));
    }
    // Annotation rectangles are held to the table; a reversed one tints its cells all the same.
    pattern().annotations.items.push_back(Annotation({70, 0, 300, 0}, "wide"));
    // The end is set behind the start and off the table on the other side. Held to the bounds, the
    // corners become channel 63, row 255 and channel 0, row 0, so the tint covers the whole table.
    pattern().annotations.items.back().end = {-5, 0, -9, 0};
    DUVorudPatternUI::Overview block;
    DUVorudPatternUI::updateOverview(block, &pattern(), nullptr, true);
    // The last cell and then the first are checked, the two corners that a wrong bound would miss.
    EXPECT_NE(block.colours[63 * 256 + 255], themeColours[12]);
    EXPECT_NE(block.colours[0], themeColours[static_cast<int>(block.rowKinds[0])]);
}

TEST_F(PatternRenderTest, DependencyMarksStayInTheCellTableAndSkipReversedRanges) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
        int marked;
    };
    // Row from bit 24, channel from bit 8 and kind in the low byte. The row is widened to unsigned
    // before the shift, since 255 << 24 does not fit a signed int.
    auto code = [](int channel, int row, int kind) {
        return static_cast<std::uint32_t>(row) << 24 | static_cast<std::uint32_t>(channel) << 8 |
               static_cast<std::uint32_t>(kind);
    };
    // In the first case channels 62 to 255 shrink to 62 and 63, and rows 254 to 255 stay, which
    // leaves four cells. A reversed range marks nothing; its ends are not swapped.
    const Case cases[] = {
        {code(62, 254, 1), code(255, 255, 1), 2 * 2},  // clamped to channel 63, row 255
        {code(10, 5, 1), code(3, 9, 1), 0},            // reversed channels
        {code(3, 9, 2), code(3, 5, 2), 0},             // reversed rows
        {code(1, 1, 255), code(1, 1, 255), 1},         // kind 255 reads as 0 (whole cell)
    };
    for (const Case& c : cases) {
        std::array<std::uint32_t, 64 * 256> words{};
        // The second half of the pair names cell 0,0. This call does not mark it, as the expected
        // counts of 0 show.
        FormulaContext::AccessPair pair{c.from, c.to, code(0, 0, 1), code(0, 0, 1)};
        DUVorudPatternUI_Y g(edit);
        g.drawDependencies(nullptr, {}, &pair, 1, false, words.data());
        int marked = 0;
        // Counts cells and not bits, so a cell with several marks still counts once.
        for (std::uint32_t w : words) marked += w != 0;
        EXPECT_EQ(marked, c.marked) << std::hex << c.from << " " << c.to;
    }
}

// Formulas write cells and the access pairs inside the song's lock on the audio thread; the
// grid reads them only inside it too (the thread checker runs this test).
TEST_F(PatternRenderTest, TheGridRendersWhileAnAudioThreadRunsFormulasUnderTheSongsLock) {
    // Channel 0 gets a volume formula under key 3 and channel 1 a pitch formula under key 1, so
    // the final checks can tell the two results apart.
    for (int r = 0; r < 16; ++r) {
        cell(0, r).formulas.set(3, "48");
        cell(1, r).formulas.set(1, "c-5");
    }
    // These two are read and written outside the lock, so they have to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread audio([&] {
        Formula::DUVorudParser parser;
        while (!stop.load()) {
            // The wait is short, and a failed attempt goes round the loop again, so the thread
            // keeps checking the stop flag while the grid holds the song.
            MutexLock lock(song, 10);
            if (!lock.taken()) continue;
            FormulaContext& context = FormulaContext::begin(&parser, true);
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 2; ++c) {
                    const FormulaContext::CellPosition at{static_cast<std::uint16_t>(c), 0xFF,
                                                          static_cast<std::uint16_t>(r), 0};
                    parser.evaluateRowCell(cell(c, r), &song, nullptr, &pattern(), at, true);
                    // Each cell reports an access to the volume of channel 0 in its own row, so a
                    // pass offers 32 accesses for the grid to read.
                    context.recordAccess(
                        at.cellCode(0xFF),
                        FormulaContext::CellPosition{0, 0, static_cast<std::uint16_t>(r), 0}.cellCode(3));
                }
            passes.fetch_add(1);
        }
    });
    // Runs at least 40 frames and goes on until three formula passes have finished, so the test
    // cannot end before both sides have worked.
    for (int frame = 0; frame < 40 || passes.load() < 3; ++frame) {
        MutexLock lock(song, 1000);
        ASSERT_TRUE(lock.taken());
        const FormulaContext& context = FormulaContext::current();
        // This is a bare pointer into the context that the audio thread refills. It has to be
        // fetched again each frame and used only while the lock is held.
        vertical.activityOverride = {context.accessPairs.get(), context.accessCount, nullptr};
        render(vertical);
        // Flags all cells so that the next frame draws the whole pattern again while the formulas
        // run.
        vertical.invalidate(-1, -1, Dirty::kValues);
    }
    stop = true;
    // After the join no other thread touches the song, so the last render and the checks need no
    // lock.
    audio.join();
    render(vertical);
    EXPECT_EQ(rowOf(0, 3).substr(7, 4), " 48 ");
    EXPECT_EQ(rowOf(1, 3).substr(1, 3), "C-5");
}

}  // namespace
}  // namespace TQ::test
