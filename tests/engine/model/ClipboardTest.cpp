// The pattern clipboard: pastes by rows and ticks in each mode, its warnings, annotations, and
// the `selection` text both ways, foreign and oversized texts included.
#include "engine/cells/Cell.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Clipboard.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Pattern.h"
#include "engine/model/Selection.h"
#include "tests/support/MessageLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace clipboard_test {

// Checks the pattern clipboard from the outside: a test fills cells of one pattern, copies a block
// of them, then pastes into a second pattern of the same song or sends the block through XML text.
// Fixture owns the song, the clipboard and the list of message lines, so results are read from the
// target's cells, the returned end position and the warnings. Copying has to come first, except
// where readXml fills the clipboard from text. Channels, rows and ticks count from 0, and the tick
// tests give the same speed to the copy and the paste.
const std::string kExceeds = "WARNING: Pasted data exceeds limits of pattern.";

// Members are initialised in the order they are declared: song has to exist before from and to
// bind to its patterns, and lines before listen takes it. Nothing here empties lines, so a test
// that counts messages twice has to clear it in between.
struct Fixture {
    std::unique_ptr<Module> song = std::make_unique<Module>();
    Pattern& from = *song->pattern(0);
    Pattern& to = *song->pattern(1);
    std::vector<std::string> lines;
    test::MessageLines listen{lines};
    Clipboard clipboard;

    // Both corners are included, so 0, 0, 3, 0 selects four channels of one row. speed is the
    // number of ticks in a row; 1 leaves rows undivided.
    Selection select(Pattern& p, int c0, int r0, int c1, int r1, int speed = 1) {
        Selection s = Selection::of(p.index, c0, r0, c1, r1);
        s.bindModule(song.get());
        s.bindPattern(&p);
        s.setSubRowCounts(speed);
        s.normalise();
        return s;
    }
    // The selection is gone when this returns, yet the tests paste afterwards, so they rely on the
    // clipboard not needing it after copyFrom.
    void copy(int c0, int r0, int c1, int r1, bool subRows = false, int speed = 1) {
        const Selection s = select(from, c0, r0, c1, r1, speed);
        clipboard.copyFrom(&s, subRows);
    }
    static int pitchAt(const Pattern& p, int c, int r) {
        const DUVorudRow& x = p.trackAt(c).cellAt(r);
        // The qualified name picks DUVorudSubrow's own hasPitch, whatever DUVorudRow declares
        // under that name.
        return x.DUVorudSubrow::hasPitch() ? x.pitch : -1;
    }
    // Counts only lines equal to the whole text; a message with anything added does not match.
    int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
};

// The buffer holds exactly text.size() bytes, with no terminating zero copied, so a reader has to
// go by the size.
FileBuffer textBuffer(const std::string& text) {
    FileBuffer b;
    EXPECT_TRUE(b.allocate(static_cast<std::uint32_t>(text.size())));
    if (!text.empty()) std::memcpy(b.data, text.data(), text.size());
    return b;
}

// Goes through kMaxRows rows, not the pattern's own row count, so a cell left behind the end of a
// shortened pattern is counted too. Empty track slots and rows without a cell are skipped.
int filledCells(const Pattern& p) {
    int n = 0;
    for (const auto& t : p.tracks)
        for (int r = 0; t && r < kMaxRows; ++r)
            if (const DUVorudRow* x = t->findCell(r); x && !x->isEmpty()) ++n;
    return n;
}

TEST(Clipboard, PastesPastTheLastChannelOrRowWarnAndKeepWhatFits) {
    Fixture f;
    for (int c = 0; c < 4; ++c) f.from.track(c)->row(0)->pitch = static_cast<std::uint16_t>(60 + c);
    f.copy(0, 0, 3, 0);
    // Tracks 62 and 63 take the first two of the four copied channels. The other two would land on
    // 64 and 65 and give one warning each, while the returned position stays on the last track
    // that took data.
    const Position end = f.clipboard.overwriteAt(f.to, Position{62, 0, 5, 0}, false);
    EXPECT_EQ(Fixture::pitchAt(f.to, 62, 5), 60);
    EXPECT_EQ(Fixture::pitchAt(f.to, 63, 5), 61);
    EXPECT_EQ(f.count(kExceeds), 2);
    EXPECT_EQ(end.track, 63);
    EXPECT_EQ(end.row, 5);

    // Otherwise the two warnings of the first paste would add to the eight expected below.
    f.lines.clear();
    for (int r = 0; r < 16; ++r) f.from.track(0)->row(r)->volume = static_cast<std::int16_t>(r);
    f.copy(0, 0, 0, 15);
    // Rows 56 to 63 take source rows 0 to 7, so row 63 ends with volume 7. Source rows 8 to 15 are
    // the eight without a target.
    f.clipboard.overwriteAt(f.to, Position{0, 0, 56, 0}, false);
    EXPECT_EQ(f.to.track(0)->cellAt(63).volume, 7);
    EXPECT_EQ(f.count(kExceeds), 8) << "one line per row that found no target";
}

TEST(Clipboard, InsertMovesRowsDownAndMixFillsWhatIsEmpty) {
    Fixture f;
    for (int r = 0; r < 64; ++r) f.to.track(0)->row(r)->volume = static_cast<std::int16_t>(r);
    f.from.track(0)->row(0)->pitch = 50;
    f.copy(0, 0, 0, 3);
    // Each target row holds its own number as volume, which shows where it went: the four inserted
    // rows push old row 10 to 14 and old row 59 to 63.
    f.clipboard.insertAt(f.to, Position{0, 0, 10, 0}, false);
    EXPECT_EQ(Fixture::pitchAt(f.to, 0, 10), 50);
    EXPECT_EQ(f.to.trackAt(0).cellAt(11).volume, -1) << "the pasted rows replace what was moved";
    EXPECT_EQ(f.to.trackAt(0).cellAt(14).volume, 10);
    EXPECT_EQ(f.to.trackAt(0).cellAt(63).volume, 59) << "the last four rows are lost";

    Fixture m;
    DUVorudRow& source = *m.from.track(0)->row(0);
    source.pitch = 40;
    source.instrument = 3;
    source.volume = 50;
    source.effect.command = 'D';
    m.copy(0, 0, 0, 0);
    m.to.track(0)->row(0)->volume = 9;
    m.clipboard.mixAt(m.to, Position{}, MixMode::kFillCells, false);
    EXPECT_EQ(Fixture::pitchAt(m.to, 0, 0), -1) << "a cell holding a volume is not empty";
    // This mode decides field by field, so the same clipboard now fills pitch, instrument and
    // effect around the volume of 9.
    m.clipboard.mixAt(m.to, Position{}, MixMode::kFillFields, false);
    const DUVorudRow& mixed = m.to.trackAt(0).cellAt(0);
    EXPECT_EQ(mixed.pitch, 40);
    EXPECT_EQ(mixed.instrument, 3);
    EXPECT_EQ(mixed.volume, 9) << "its own volume stays";
    EXPECT_EQ(mixed.effect.command, 'D');
}

TEST(Clipboard, TickInsertMovesLaterTicksOnByTheClipboardsLength) {
    Fixture f;
    const SubRowCounts two = Selection::filledCounts(2);
    f.from.track(0)->row(0)->pitch = 50;
    f.copy(0, 0, 0, 0, true, 2);
    f.to.setRowCount(4);
    f.to.track(0)->row(1)->pitch = 70;  // tick 2
    f.to.track(0)->row(3)->pitch = 71;  // tick 6: pushed past the end
    // With two ticks per row, a tick is row * 2 + sub-row, so the insert starts at tick 1 and the
    // four rows hold ticks 0 to 7. The clipboard is two ticks long: tick 2 moves to 4, the start
    // of row 2, and tick 6 to 8, which is outside.
    f.clipboard.insertAt(f.to, Position{0, 0, 0, 1}, true, &two);
    const DUVorudSubrow* pasted = f.to.trackAt(0).cellAt(0).findSubrow(1);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->pitch, 50);
    EXPECT_EQ(Fixture::pitchAt(f.to, 0, 1), -1);
    EXPECT_EQ(Fixture::pitchAt(f.to, 0, 2), 70) << "tick 2 moved to tick 4";
    EXPECT_EQ(Fixture::pitchAt(f.to, 0, 3), -1);
    // Row 0, filled through its sub-row 1, and row 2. A cell pushed into row 4 would be counted as
    // well and make it three.
    EXPECT_EQ(filledCells(f.to), 2);
}

TEST(Clipboard, PastedFormulasClearTheValuesTheyCompute) {
    Fixture f;
    DUVorudRow& source = *f.from.track(0)->row(0);
    source.pitch = 60;
    source.volume = 30;
    // Formula 1 computes the pitch, so the paste leaves the pitch empty although 60 was copied.
    // The volume has no formula and keeps its 30.
    source.formulas.set(1, "60+1");
    f.copy(0, 0, 0, 0);
    f.clipboard.overwriteAt(f.to, Position{}, false);
    const DUVorudRow& pasted = f.to.trackAt(0).cellAt(0);
    EXPECT_EQ(Fixture::pitchAt(f.to, 0, 0), -1);
    EXPECT_EQ(pasted.volume, 30);
    ASSERT_NE(pasted.formulas.find(1), nullptr);
    EXPECT_EQ(pasted.formulas.find(1)->text, "60+1");
}

TEST(Clipboard, TickPasteTakesTimingEffectsOffFurtherSubRows) {
    Fixture f;
    DUVorudRow& source = *f.from.track(0)->row(0);
    source.effect.command = 'A';
    source.effect.setValue(6);
    f.copy(0, 0, 0, 0, true, 6);
    // Both the copy and the paste give this warning, so the lines are cleared between the two
    // counts.
    EXPECT_EQ(f.count("WARNING: Data contains timing effects that cannot be copied in subrow/zoomed mode."), 1);
    f.lines.clear();
    const SubRowCounts six = Selection::filledCounts(6);
    // Row 5, sub-row 3 is tick 5 * 6 + 3 = 33. Six ticks cover 33 to 38, and 38 is row 6, sub-row
    // 2: the returned position is the last tick covered, not the one after it.
    const Position end = f.clipboard.overwriteAt(f.to, Position{0, 0, 5, 3}, true, &six);
    EXPECT_EQ(f.count("WARNING: Data contains timing effects that cannot be copied in subrow/zoomed mode."), 1);
    const DUVorudSubrow* landed = f.to.trackAt(0).cellAt(5).findSubrow(3);
    ASSERT_NE(landed, nullptr);
    EXPECT_EQ(std::string(landed->effect.text(), 3), ".06") << "the command goes, the parameter stays";
    EXPECT_EQ(end.row, 6);
    EXPECT_EQ(end.subrow, 2) << "six ticks from tick 3 of row 5";
}

TEST(Clipboard, AnnotationsMoveWithThePasteUnlessTheyWouldCoverOne) {
    Fixture f;
    f.from.track(1)->row(1)->pitch = 60;
    Annotation label(Position{1, 0, 1, 0}, "verse");
    label.end = Position{1, 0, 2, 0};
    f.from.annotations.items = {label};
    f.copy(0, 0, 2, 3);
    // The block's corner goes from channel 0, row 0 to channel 10, row 20, and both ends of the
    // label move by the same distance.
    f.clipboard.overwriteAt(f.to, Position{10, 0, 20, 0}, false);
    ASSERT_EQ(f.to.annotations.size(), 1u);
    EXPECT_EQ(f.to.annotations.items[0].start, (Position{11, 0, 21, 0}));
    EXPECT_EQ(f.to.annotations.items[0].end, (Position{11, 0, 22, 0}));
    EXPECT_TRUE(f.lines.empty());
    // One row lower, the label would cover rows 22 to 23 of channel 11, but row 22 already belongs
    // to the first one. The new label is dropped and the old one stays.
    f.clipboard.overwriteAt(f.to, Position{10, 0, 21, 0}, false);
    EXPECT_EQ(f.count("WARNING: Can't overwrite existing label."), 1);
    EXPECT_EQ(f.to.annotations.size(), 1u);
}

TEST(Clipboard, WritesTheSelectionTextOfTheTracksThatHoldData) {
    Fixture f;
    f.from.track(3)->row(5)->pitch = 60;
    f.copy(2, 4, 3, 5);
    std::string text;
    ASSERT_TRUE(f.clipboard.writeXml(text));
    // Track indexes are relative to the first copied channel, so channel 3 becomes 1 and the empty
    // channel 2 is left out. Row indexes stay those of the source pattern: row 5 is written as 5,
    // not as 1.
    EXPECT_EQ(text,
              "<selection start=\"4\" length=\"2\">\n"
              " <track index=\"1\" length=\"256\">\n"
              "  <row index=\"5\" pitch=\"60\">\n"
              "  </row>\n"
              " </track>\n"
              "</selection>");
}

TEST(Clipboard, ReadsTextOverTheTargetAndCoversWhatItPasted) {
    Fixture f;
    f.to.track(3)->row(10)->volume = 5;
    FileBuffer text = textBuffer(
        "<selection start=\"0\" length=\"2\">\n <track index=\"1\">\n  <row index=\"1\" pitch=\"60\">\n  </row>\n"
        " </track>\n</selection>");
    Selection target = f.select(f.to, 3, 10, 3, 10);
    // Track 1 of the text lands on channel 3 + 1 and row 1 on row 10 + 1. The one-cell target then
    // grows to the two channels and two rows that the text covers.
    ASSERT_TRUE(f.clipboard.readXml(text, target));
    EXPECT_EQ(Fixture::pitchAt(f.to, 4, 11), 60);
    EXPECT_EQ(filledCells(f.to), 1) << "channel 3, rows 10-11 were overwritten with nothing";
    EXPECT_EQ(target.firstTrack, 3);
    EXPECT_EQ(target.lastTrack, 4);
    EXPECT_EQ(target.firstRow, 10);
    EXPECT_EQ(target.lastRow, 11);
}

TEST(Clipboard, ForeignTextsTouchOnlyThePattern) {
    struct Case {
        const char* what;
        const char* text;
        bool read;
        int row, pitch;  // the one cell expected at channel 3, or -1
    } cases[] = {
        {"no length on the track keeps rows past 63",
         "<selection start=\"100\" length=\"1\"><track index=\"0\"><row index=\"100\" "
         "pitch=\"50\"/></track></selection>",
         true, 10, 50},
        {"rows outside the buffer",
         "<selection start=\"0\" length=\"300\"><track index=\"0\"><row index=\"300\" pitch=\"50\"/>"
         "<row index=\"-5\" pitch=\"51\"/></track></selection>",
         true, -1, 0},
        {"track 70",
         "<selection start=\"0\" length=\"1\"><track index=\"70\"><row index=\"0\" pitch=\"50\"/></track></selection>",
         true, -1, 0},
        {"start -1",
         "<selection start=\"-1\" length=\"1\"><track index=\"0\"><row index=\"0\" pitch=\"52\"/></track></selection>",
         true, 10, 52},
        {"length 10^9",
         "<selection start=\"0\" length=\"1000000000\"><track index=\"0\"><row index=\"255\" pitch=\"53\"/>"
         "</track></selection>",
         true, -1, 0},
        {"cut text", "<selection start=\"0\" length=\"2\"><track index=\"0\"><row index=\"0\" pitch=\"50\"/>", false,
         -1, 0},
        {"no selection at all", "<track index=\"0\"><row index=\"0\" pitch=\"50\"/></track>", false, -1, 0},
    };
    // A row lands at 10 + index - start, so index 100 with start 100 gives row 10. A start of -1
    // counts as 0, or index 0 would land on row 11. Index 255 would be row 265, past the 64 rows,
    // so nothing lands.
    for (const Case& c : cases) {
        Fixture f;
        f.to.setRowCount(64);
        f.to.track(5)->row(40)->pitch = 70;  // outside every paste
        FileBuffer text = textBuffer(c.text);
        Selection target = f.select(f.to, 3, 10, 3, 10);
        EXPECT_EQ(f.clipboard.readXml(text, target), c.read) << c.what;
        EXPECT_EQ(Fixture::pitchAt(f.to, 5, 40), 70) << c.what;
        // The cell on channel 5 is always one of them; a second exists only if the text put it
        // there.
        EXPECT_EQ(filledCells(f.to), c.row < 0 ? 1 : 2) << c.what;
        if (c.row >= 0) {
            EXPECT_EQ(Fixture::pitchAt(f.to, 3, c.row), c.pitch) << c.what;
        }
        if (!c.read) {
            // A text that fails leaves the target selection as it was and the clipboard inactive.
            EXPECT_EQ(target.lastRow, 10) << c.what;
            EXPECT_FALSE(f.clipboard.active()) << c.what;
        }
    }
}

// A whole pattern at speed 6 with sub-rows, formulas and every row to 255, whose text is larger
// than a megabyte, goes out as text and back into another pattern unchanged, but for the values
// its formulas compute.
TEST(Clipboard, LargeTextRoundTrips) {
    Fixture f;
    f.from.setRowCount(256);
    f.to.setRowCount(256);
    // 8 channels * 256 rows * 600 characters are 1,228,800, so the formulas alone exceed the
    // 1,048,576 checked below.
    const std::string code(600, 'x');
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 256; ++r) {
            DUVorudRow& cell = *f.from.track(c)->row(r);
            cell.pitch = static_cast<std::uint16_t>((r + c) % 120);
            cell.instrument = static_cast<std::int16_t>(1 + r % 99);
            cell.panning = 10;
            cell.formulas.set(4, code + std::to_string(r));
            // The index runs from 1 to 5: it stays below the speed of 6 and is never 0, the tick
            // that the row's own fields stand for.
            DUVorudSubrow tick(1 + r % 5);
            tick.volume = static_cast<std::int16_t>(r % 65);
            tick.effect.command = 'D';
            tick.effect.setValue(r);
            cell.setSubrow(tick.index, tick);
        }
    }
    Selection whole = f.select(f.from, 0, 0, 7, 255, 6);
    f.clipboard.copyFrom(&whole, true);
    std::string text;
    ASSERT_TRUE(f.clipboard.writeXml(text));
    EXPECT_GT(text.size(), 1u << 20);

    // With a clipboard of its own, the reader can only paste what came through the text.
    Clipboard reader;
    FileBuffer buffer = textBuffer(text);
    Selection target = f.select(f.to, 0, 0, 0, 0, 6);
    ASSERT_TRUE(reader.readXml(buffer, target));
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(f.lines.empty()) << f.lines.front();
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 256; ++r) {
            DUVorudRow expected(r);
            expected.assign(f.from.trackAt(c).cellAt(r));
            expected.panning = -1;  // computed by its formula
            const DUVorudRow& got = f.to.trackAt(c).cellAt(r);
            ASSERT_TRUE(got.equals(expected)) << c << "," << r;
            ASSERT_NE(got.subrows(), nullptr);
            ASSERT_EQ(got.subrows()->size(), 1u);
            EXPECT_TRUE(got.subrows()->front().equals(expected.subrows()->front())) << c << "," << r;
        }
    }
    EXPECT_EQ(target.lastTrack, 7);
    EXPECT_EQ(target.lastRow, 255);
}

}  // namespace clipboard_test
}  // namespace TQ
