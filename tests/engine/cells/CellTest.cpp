/*
 * Pins down how pattern rows and sub-rows store, paste, search, read and write their contents.
 * Several tests run a table of cases against a fresh object, so one case cannot colour the next.
 * The XML tests go through readRow(), which wraps a string in a buffer, takes its first element
 * and hands both to readXml(); writing is captured as text and compared with literals or a
 * fixture. sameRow() closes the round trip by comparing two rows with their indexes and sub-rows.
 * A row serves as its own sub-row 0, which explains many of the expected results.
 */
#include "engine/cells/Cell.h"
#include "engine/io/FileBuffer.h"
#include "engine/cells/FormulaList.h"
#include "engine/io/XmlElement.h"
#include "tests/engine/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ {
namespace {

using test::bufferOf;
using test::captureOutput;

// Compares everything a row carries, sub-rows included.
::testing::AssertionResult sameRow(const DUVorudRow& a, const DUVorudRow& b) {
    if (!a.equals(b)) return ::testing::AssertionFailure() << "row fields or formulas differ";
    if (a.index != b.index) return ::testing::AssertionFailure() << "index " << a.index << " vs " << b.index;
    const auto* la = a.subrows();
    const auto* lb = b.subrows();
    // The negations turn both pointers into booleans, so this is true when just one is null. The
    // difference matters: a row that has a list is not empty, even if the sub-rows in it are.
    if (!la != !lb) return ::testing::AssertionFailure() << "one row has a sub-row list, the other not";
    if (!la) return ::testing::AssertionSuccess();
    if (la->size() != lb->size()) return ::testing::AssertionFailure() << "sub-row counts differ";
    // Only i is tested against its end; j stays in range because the sizes were found equal above.
    for (auto i = la->begin(), j = lb->begin(); i != la->end(); ++i, ++j)
        if (i->index != j->index || !i->equals(*j))
            return ::testing::AssertionFailure() << "sub-row " << i->index << " differs";
    return ::testing::AssertionSuccess();
}

// Reads the first element of `text` as a row.
bool readRow(const std::string& text, DUVorudRow& row) {
    FileBuffer b = bufferOf(text);
    XmlElement e;
    // A missing row element is reported as a test failure as well as returning false. A false from
    // readXml() is passed on silently, so a test can expect it.
    if (!b.nextElement(e) || !e.opens("row")) {
        ADD_FAILURE() << "no row element in " << text;
        return false;
    }
    return row.readXml(b, e);
}

std::string effectText(const DUVorudSubrow& s) { return std::string(s.effect.text(), 3); }

// The number becomes the sub-row's index, but setSubrow() replaces it with the number it is given.
// Callers that store the result can therefore pass 0 here.
DUVorudSubrow note(int number, int pitch, int instrument = 0) {
    DUVorudSubrow s(number);
    s.pitch = static_cast<std::uint16_t>(pitch);
    s.instrument = static_cast<std::int16_t>(instrument);
    return s;
}

TEST(Effect, ValueIsEmptyUnlessBothDigitsAreHexadecimalAndNotZero) {
    // The cases sit on the edges of the digit ranges: ':' follows '9' and 'G' follows 'F' in
    // ASCII, and lower case is refused. A0 gives 10 * 16 + 0 = 160. One bad digit makes the whole
    // value empty, and 00 counts as empty too.
    struct Case {
        char high, low;
        bool empty;
        int value;
    } cases[] = {{'0', '0', true, 0},  {'0', '5', false, 5},    {'F', 'F', false, 255}, {':', '0', true, 0},
                 {'0', 'a', true, 0},  {'A', '0', false, 160}, {'G', '1', true, 0},    {' ', '1', true, 0}};
    for (const Case& c : cases) {
        DUVorudEffect e;
        e.high = c.high;
        e.low = c.low;
        EXPECT_EQ(e.valueEmpty(), c.empty) << c.high << c.low;
        EXPECT_EQ(e.value(), c.value) << c.high << c.low;
    }
    DUVorudEffect e;
    // 0x3C splits into the digits 3 and C. The command is left at its empty character, a dot.
    e.setValue(0x3C);
    EXPECT_EQ(std::string(e.text(), 3), ".3C");
    EXPECT_STREQ(DUVorudEffect::digits(255), "FF");
}

TEST(Effect, MatchesCommandAndNibbles) {
    DUVorudSubrow s;
    s.effect.command = 'D';
    s.effect.setValue(0x1F);
    // -1 accepts any digit. The value 0x1F has the high digit 1 and the low digit 15.
    EXPECT_TRUE(s.effectMatches('D', -1, -1));
    EXPECT_TRUE(s.effectMatches('D', 1, 15));
    EXPECT_TRUE(s.effectMatches('D', -1, 15));
    // 0 is a digit to be matched, not a wildcard, so it fails against the high digit 1.
    EXPECT_FALSE(s.effectMatches('D', 0, -1));
    EXPECT_FALSE(s.effectMatches('E', -1, -1));
    // The low digit is still F, yet both halves then match as 0, because one invalid digit empties
    // the value as a whole.
    s.effect.high = 'x';  // an empty value counts as 0
    EXPECT_TRUE(s.effectMatches('D', 0, 0));
}

TEST(Subrow, ClearEmptinessAndNoteStarts) {
    DUVorudSubrow s(7);
    EXPECT_TRUE(s.isEmpty(true));
    EXPECT_FALSE(s.hasPitch());
    s.code[0] = 'D';
    s.code[1] = 'R';
    EXPECT_TRUE(s.isEmpty(true)) << "the instrument code is not looked at";
    s.formulas.set(1, "60");
    // The argument decides whether formulas count: with false a sub-row holding just a formula is
    // empty, with true it is not.
    EXPECT_TRUE(s.isEmpty(false));
    EXPECT_FALSE(s.isEmpty(true));
    s.pitch = Pitch::kOff;
    EXPECT_TRUE(s.hasPitch()) << "note off counts as a pitch";
    s.instrument = 3;
    EXPECT_TRUE(s.startsNote());
    // Pitch and instrument are both still set here; the G command alone stops the sub-row from
    // starting a note.
    s.effect.command = 'G';
    EXPECT_FALSE(s.startsNote());
    // clear() empties the contents and the formulas but leaves the index, so a stored sub-row
    // keeps its place in the row.
    s.clear();
    EXPECT_EQ(s.index, 7);
    EXPECT_TRUE(s.isEmpty(true));
    EXPECT_EQ(s.formulas.count(), 0);
    EXPECT_EQ(effectText(s), ".00");
}

TEST(FormulaList, KeepsMembersInOrderWithTheirMask) {
    FormulaList list;
    // The members go in as 8, 1, 3 and 0 and must come out sorted, whichever of set, insert or add
    // put them there.
    list.set(8, "v");
    list.set(1, "p");
    list.set(3, "vol");
    EXPECT_EQ(list.insert(1, "p2")->text, "p2") << "an existing member gets the new text";
    list.add(0, "all");
    ASSERT_EQ(list.count(), 4);
    std::vector<int> members;
    for (auto* n = list.head(); n; n = n->next) members.push_back(n->member);
    EXPECT_EQ(members, (std::vector<int>{0, 1, 3, 8}));
    EXPECT_EQ(list.mask(), 63u);
    // Setting an empty text removes the member. Without member 0, which covers all 63 bits, the
    // mask falls back to 1 for member 1, 4 for member 3 and 16 for member 8.
    list.set(0, "");
    EXPECT_EQ(list.mask(), 1u | 4u | 16u);
    EXPECT_FALSE(list.contains(0));
    EXPECT_TRUE(list.contains(3));
    EXPECT_TRUE(list.validate());

    // Members 3, 4 and 5 share one bit, and member 6 covers those of 7 and 8 together: 8 + 16 =
    // 24. The mask and the copy flag part ways at members 0, 9 and 10, so one cannot stand in for
    // the other. Numbers outside the range, here -1 and 11, give 0 for both.
    struct Case {
        int member;
        std::uint32_t mask, copyFlag;
    } table[] = {{0, 63, 0x80}, {1, 1, 1},      {2, 2, 2},    {3, 4, 4},       {4, 4, 4},   {5, 4, 4},   {6, 24, 0x18},
                 {7, 8, 8},     {8, 16, 0x10}, {9, 64, 0x100}, {10, 0, 0x80}, {11, 0, 0}, {-1, 0, 0}};
    for (const Case& c : table) {
        EXPECT_EQ(FormulaList::maskOf(c.member), c.mask) << c.member;
        EXPECT_EQ(FormulaList::copyFlagOf(c.member), c.copyFlag) << c.member;
    }
}

TEST(FormulaList, CopiesDeeplyStripsCarriageReturnsAndDeletesChains) {
    FormulaList a;
    a.set(2, "x\r\ny\r\n");
    a.set(5, "z");
    a.set(7, "w");
    EXPECT_EQ(a.find(2)->text, "x\ny\n");
    FormulaList b(a);
    // Editing the copy's text must not show in the original, which it would if the two lists
    // shared nodes.
    b.find(5)->text = "changed";
    EXPECT_EQ(a.find(5)->text, "z");
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);

    // Deletes the given node and all after it: members 5 and 7 go, member 2 stays, and the mask
    // has to shrink to 2 with them.
    a.deleteFrom(a.head()->next);
    EXPECT_EQ(a.count(), 1);
    EXPECT_TRUE(a.validate());
    EXPECT_EQ(a.mask(), 2u);
    a.clear();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.head(), nullptr);
    EXPECT_EQ(a.mask(), 0u);
}

TEST(PitchText, FormatsNotesSpecialsAndFineOffsets) {
    // A pitch holds the note in its low byte and the fine offset in its high byte, so note 60 with
    // offset 50 is 60 + 50 * 256 = 12860.
    auto withOffset = [](int note, int offset) { return static_cast<std::uint16_t>(note | offset << 8); };
    // The octave is the note divided by 12: 60 gives C-5. An offset of 50 or more rounds up to the
    // next note, so 71 with 60 becomes 72, C-6, while 64 with 49 stays E-5. With 0x80 | 5 the low
    // byte is 133, above 120, so the offset is dropped and the remaining 5 prints as F-0.
    struct Case {
        std::uint16_t pitch;
        const char* text;
    } cases[] = {
        {60, "C-5"},
        {61, "C#5"},
        {0, "C-0"},
        {119, "B-9"},
        {withOffset(60, 50), "C#5"},
        {withOffset(60, 30), "C-5"},
        {withOffset(61, 30), "Db5"},
        {withOffset(71, 60), "C-6"},
        {withOffset(64, 49), "E-5"},
        {withOffset(64, 99), "F-5"},
        // Octave 10 keeps to three characters.
        {withOffset(119, 50), "C-A"},
        {120, "C-A"},
        {withOffset(120, 99), "C#A"},
        {124, "E-A"},
        // The fine offset counts only when the low byte is 120 or less.
        {withOffset(121, 50), "C#A"},
        {0x80 | 5 | 50 << 8, "F-0"},
        {Pitch::kDitto, "\"\"\""},
        {Pitch::kCut, "^^^"},
        {Pitch::kOff, "==="},
        {Pitch::kEmpty, "..."},
        {0x8000 | 60, "..."},
    };
    for (const Case& c : cases) {
        // The fourth character is a guard: formatPitch() writes no terminator, so callers must
        // supply their own or limit the length.
        char text[4] = {'?', '?', '?', '#'};
        formatPitch(c.pitch, text);
        EXPECT_EQ(std::string(text, 3), c.text) << "pitch " << c.pitch;
        EXPECT_EQ(text[3], '#') << "exactly three characters are written";
    }
}

TEST(CellPaste, AssignFieldsCopiesEachFlaggedGroupUnconditionally) {
    DUVorudRow source;
    source.pitch = 60;
    // The instrument number is 0 while the code is set. Flag 0x02 carries both, so the target's 5
    // must be overwritten by 0.
    source.instrument = 0;
    source.code[0] = 'D';
    source.code[1] = 'R';
    source.volume = 10;
    source.panning = 20;
    source.depth = 30;
    source.effect.command = 'C';
    source.effect.setValue(0x12);

    // Bit 0x01 is the pitch, 0x02 the instrument and its code, 0x04 volume, panning and depth,
    // 0x08 the effect's command and 0x10 its value. Command and value travel apart: 0x08 alone
    // turns A34 into C34, and 0x10 alone gives A12.
    struct Case {
        int flags;
        std::uint16_t pitch;
        std::int16_t instrument;
        char code0;
        std::int16_t volume, panning;
        std::uint16_t depth;
        const char* effect;
    } cases[] = {
        {0x01, 60, 5, 0, 1, 2, 3, "A34"},         {0x02, 50, 0, 'D', 1, 2, 3, "A34"},
        {0x04, 50, 5, 0, 10, 20, 30, "A34"},      {0x08, 50, 5, 0, 1, 2, 3, "C34"},
        {0x10, 50, 5, 0, 1, 2, 3, "A12"},         {63, 60, 0, 'D', 10, 20, 30, "C12"},
    };
    for (const Case& c : cases) {
        DUVorudRow target;
        target.pitch = 50;
        target.instrument = 5;
        target.volume = 1;
        target.panning = 2;
        target.depth = 3;
        target.effect.command = 'A';
        target.effect.setValue(0x34);
        target.assignFields(source, c.flags);
        EXPECT_EQ(target.pitch, c.pitch) << c.flags;
        EXPECT_EQ(target.instrument, c.instrument) << c.flags;
        EXPECT_EQ(target.code[0], c.code0) << c.flags;
        EXPECT_EQ(target.volume, c.volume) << c.flags;
        EXPECT_EQ(target.panning, c.panning) << c.flags;
        EXPECT_EQ(target.depth, c.depth) << c.flags;
        EXPECT_EQ(effectText(target), c.effect) << c.flags;
    }
}

TEST(CellPaste, FillEmptyFromCopiesOnlyIntoEmptyFields) {
    DUVorudSubrow source = note(0, 60, 4);
    source.volume = 40;
    source.panning = 10;
    source.effect.command = 'D';
    source.effect.setValue(0x05);

    DUVorudSubrow target(0);
    target.pitch = 72;
    target.panning = 32;
    // The target has a value but no command, so the merge takes D from the source and keeps 07,
    // giving D07.
    target.effect.setValue(0x07);
    target.fillEmptyFrom(source, CellField::kAll);
    EXPECT_EQ(target.pitch, 72);
    EXPECT_EQ(target.instrument, 4);
    EXPECT_EQ(target.volume, 40);
    EXPECT_EQ(target.panning, 32);
    EXPECT_EQ(effectText(target), "D07");

    DUVorudSubrow partial(0);
    // Without the command flag the effect's command stays a dot although the source has D, and the
    // source's instrument 4 is left out in the same way.
    partial.fillEmptyFrom(source, CellField::kPitch | CellField::kValue);
    EXPECT_EQ(partial.pitch, 60);
    EXPECT_EQ(partial.instrument, 0);
    EXPECT_EQ(effectText(partial), ".05");
}

TEST(CellPaste, MergeFillsTheRowAndItsSubrows) {
    DUVorudRow source;
    source.pitch = 60;
    source.setSubrow(2, note(0, 62, 1));
    source.setSubrow(5, note(0, 65, 1));

    DUVorudRow target;
    target.volume = 50;
    // This sub-row has a pitch but no instrument, so the merge below has one field to keep and one
    // to fill.
    DUVorudSubrow existing = note(0, 70);
    target.setSubrow(2, existing);
    target.mergeFrom(source, CellField::kPitch | CellField::kInstrument);

    EXPECT_EQ(target.pitch, 60);
    EXPECT_EQ(target.volume, 50);
    ASSERT_NE(target.findSubrow(2), nullptr);
    EXPECT_EQ(target.findSubrow(2)->pitch, 70) << "an existing sub-row keeps what it has";
    EXPECT_EQ(target.findSubrow(2)->instrument, 1) << "and takes what it lacked";
    ASSERT_NE(target.findSubrow(5), nullptr);
    EXPECT_EQ(target.findSubrow(5)->pitch, 65);
    EXPECT_EQ(target.subrows()->size(), 2u);

    // Only the flagged fields reach a new sub-row.
    DUVorudRow onlyPitch;
    onlyPitch.mergeFrom(source, CellField::kPitch);
    ASSERT_NE(onlyPitch.findSubrow(5), nullptr);
    EXPECT_EQ(onlyPitch.findSubrow(5)->instrument, 0);
}

TEST(CellPaste, MergeWithFormulasAddsOnlyTheGroupsTheRowLacks) {
    DUVorudRow source;
    source.pitch = 61;
    source.formulas.set(1, "source pitch");
    source.formulas.set(3, "source volume");
    source.formulas.set(6, "source effect");
    source.setSubrow(4, note(0, 64));

    DUVorudRow target;
    target.formulas.set(1, "own pitch");
    // By maskOf() the source's formulas cover the bits 1, 4 and 24, and the target has bit 1
    // already. Groups 4 and 24 are therefore added, and the target's own pitch formula stays.
    target.mergeFrom(source, CellField::kFormulas | 0x80 | CellField::kAll);
    EXPECT_EQ(target.formulas.find(1)->text, "own pitch");
    EXPECT_EQ(target.formulas.find(3)->text, "source volume");
    EXPECT_EQ(target.formulas.find(6)->text, "source effect");
    EXPECT_EQ(target.subrows(), nullptr) << "with formulas no sub-row is merged";
    EXPECT_EQ(target.pitch, 61) << "the row's own empty fields are still filled";
}

TEST(CellPaste, OverwriteReplacesFlaggedGroupsOfRowAndSubrows) {
    DUVorudRow source;
    source.pitch = 60;
    source.instrument = 2;
    source.setSubrow(3, note(0, 63, 2));

    DUVorudRow target;
    target.pitch = 50;
    target.volume = 30;
    target.setSubrow(1, note(0, 51, 7));
    DUVorudSubrow withVolume = note(0, 53, 7);
    withVolume.volume = 12;
    target.setSubrow(3, withVolume);
    // The effect is in neither of the flagged groups below, yet lead is expected to be 0 after the
    // overwrite.
    target.findSubrow(1)->effect.lead = 9;

    // Sub-row 1 is absent from the source, so its flagged fields end up empty. Sub-row 3 is in
    // both and takes the source's pitch and instrument.
    target.overwriteFrom(source, CellField::kPitch | CellField::kInstrument);
    EXPECT_EQ(target.pitch, 60);
    EXPECT_EQ(target.instrument, 2);
    EXPECT_EQ(target.volume, 30) << "unflagged groups stay";
    ASSERT_EQ(target.subrows()->size(), 2u);
    const DUVorudSubrow* one = target.findSubrow(1);
    EXPECT_FALSE(one->hasPitch()) << "flagged groups of the row's sub-rows are emptied";
    EXPECT_EQ(one->instrument, 0);
    EXPECT_EQ(one->effect.lead, 0);
    const DUVorudSubrow* three = target.findSubrow(3);
    EXPECT_EQ(three->pitch, 63);
    EXPECT_EQ(three->instrument, 2);
    EXPECT_EQ(three->volume, 12) << "a filled sub-row keeps its unflagged groups";

    // All fields: the row's sub-rows are replaced by the source's.
    target.overwriteFrom(source, CellField::kAll);
    ASSERT_NE(target.subrows(), nullptr);
    ASSERT_EQ(target.subrows()->size(), 1u);
    EXPECT_EQ(target.findSubrow(3)->volume, -1);
    // -1 is the empty volume. Unlike a merge, overwriting copies empty fields as well, so the
    // target's 30 is lost.
    EXPECT_EQ(target.volume, -1);
}

TEST(CellPaste, OverwriteWithFormulasCopiesOrRemovesMembers) {
    DUVorudRow source;
    source.formulas.set(0, "cell");
    source.formulas.set(7, "command");
    source.formulas.set(9, "extra");

    DUVorudRow target;
    target.pitch = 40;
    target.formulas.set(0, "old cell");
    target.formulas.set(8, "old value");
    target.formulas.set(2, "old instrument");
    // A flag takes effect here just where the source has a formula in that group. 0x10 and 0x02
    // find none, so members 8 and 2 survive. The source's member 0 does not select them, although
    // its mask covers every group.
    target.overwriteFrom(source, CellField::kFormulas | 0x80 | 0x08 | 0x10 | 0x02);
    EXPECT_EQ(target.formulas.find(0)->text, "cell");
    EXPECT_EQ(target.formulas.find(7)->text, "command");
    EXPECT_TRUE(target.formulas.contains(8)) << "the source has no value formula: that group is not selected";
    EXPECT_TRUE(target.formulas.contains(2));
    EXPECT_FALSE(target.formulas.contains(9)) << "0x100 was not asked for";
    EXPECT_EQ(target.pitch, 40) << "fields stay";

    // A group the source has, with one member missing in it, removes that member.
    DUVorudRow volumeOnly;
    volumeOnly.formulas.set(3, "v");
    target.formulas.set(4, "old panning");
    // Members 3, 4 and 5 form one group. Having member 3 in the source selects it, so member 3 is
    // copied and member 4, which the source lacks, is removed.
    target.overwriteFrom(volumeOnly, CellField::kFormulas | CellField::kVolume);
    EXPECT_EQ(target.formulas.find(3)->text, "v");
    EXPECT_FALSE(target.formulas.contains(4));
    EXPECT_TRUE(target.formulas.validate());
}

TEST(RowStructure, SubrowsAreKeptInNumberOrder) {
    DUVorudRow row(12);
    EXPECT_TRUE(row.isEmpty());
    EXPECT_EQ(row.subrows(), nullptr);
    // The 99 passed to note() is discarded: the order checked below shows this sub-row as 9.
    row.setSubrow(9, note(99, 69));
    row.setSubrow(3, note(0, 63));
    DUVorudSubrow& stored = row.setSubrow(6, note(0, 66));
    EXPECT_EQ(stored.index, 6);
    // Number 3 is taken already, so this replaces the stored sub-row instead of adding a second
    // one.
    row.setSubrow(3, note(0, 33));
    std::vector<int> order;
    for (const auto& s : *row.subrows()) order.push_back(s.index);
    EXPECT_EQ(order, (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(row.findSubrow(3)->pitch, 33);
    EXPECT_EQ(row.findSubrow(0), &row);
    EXPECT_EQ(row.findSubrow(4), nullptr);
    EXPECT_TRUE(row.hasPitch()) << "a sub-row's pitch counts";
    // The qualified call uses the base class version, which looks at the row's own pitch and not
    // at its sub-rows.
    EXPECT_FALSE(row.DUVorudSubrow::hasPitch());

    row.setSubrow(0, note(0, 48));
    EXPECT_EQ(row.pitch, 48);
    EXPECT_EQ(row.index, 12) << "number 0 assigns into the row and keeps its index";

    DUVorudRow copy(1);
    copy.assign(row);
    EXPECT_EQ(copy.index, 1) << "assign keeps the target's index";
    // sameRow() compares indexes too, so the kept index 1 has to be brought level first.
    copy.index = row.index;
    EXPECT_TRUE(sameRow(copy, row));
    EXPECT_TRUE(sameRow(DUVorudRow(row), row));
    copy.findSubrow(9)->pitch = 1;
    EXPECT_EQ(row.findSubrow(9)->pitch, 69) << "assign copies the sub-rows";
    // Assigning a row without sub-rows drops the target's list altogether instead of leaving an
    // empty one.
    copy.assign(DUVorudRow(5));
    EXPECT_EQ(copy.subrows(), nullptr);

    DUVorudRow listOnly;
    listOnly.setSubrow(2, DUVorudSubrow(0));
    EXPECT_FALSE(listOnly.isEmpty()) << "an existing sub-row list counts as content";
    EXPECT_FALSE(listOnly.hasFilledSubrows());
    listOnly.clear();
    EXPECT_TRUE(listOnly.isEmpty());
}

TEST(RowStructure, FindFilledSubrowStepsWithinTheRow) {
    DUVorudRow row;
    row.pitch = 60;
    row.setSubrow(2, note(0, 62));
    // Sub-row 4 is stored but empty. An exact lookup gives -1 for it and a backward search from 5
    // passes over it to 2, but a forward search from 3 stops at it.
    row.setSubrow(4, DUVorudSubrow(0));
    row.setSubrow(6, note(0, 66));
    struct Case {
        int number;
        SearchDirection direction;
        int result;
    } cases[] = {
        {0, SearchDirection::None, 0},      {2, SearchDirection::None, 2},      {3, SearchDirection::None, -1},
        {4, SearchDirection::None, -1},     {3, SearchDirection::Forward, 4},   {2, SearchDirection::Forward, 2},
        {6, SearchDirection::Forward, 6},   {7, SearchDirection::Forward, -1},  {5, SearchDirection::Backward, 2},
        {64, SearchDirection::Backward, 2}, {1, SearchDirection::Backward, 0},  {3, SearchDirection::Backward, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row.findFilledSubrow(c.number, c.direction), c.result)
            << c.number << " direction " << static_cast<int>(c.direction);
    DUVorudRow empty;
    // A backward search ends at number 0, the row itself. That is empty here, so the result is -1,
    // where the row above with its pitch gave 0.
    EXPECT_EQ(empty.findFilledSubrow(64, SearchDirection::Backward), -1);
}

TEST(DefaultCells, AreEmptyWithTheirIndexes) {
    EXPECT_TRUE(defaultRow().isEmpty());
    // The default row and row data carry -1, which sets them apart from a row read without an
    // index, which gets 0. The default sub-row does have index 0.
    EXPECT_EQ(defaultRow().index, -1);
    EXPECT_EQ(defaultRow().type(), 0);
    EXPECT_EQ(defaultRowData().index, -1);
    EXPECT_EQ(defaultRowData().value, 0.0);
    EXPECT_TRUE(defaultRowData().isType(1));
    EXPECT_EQ(defaultSubrow().index, 0);
    EXPECT_TRUE(defaultSubrow().isEmpty(true));
}

TEST(CellXml, ReadsAttributesAsTheDocumentsWriteThem) {
    // An instrument of digits alone is a number, while 1A becomes a two-character code with number
    // 0. In an effect a single digit is the low one, so C5 reads as C05; a command without digits
    // is dropped, and text past three characters is cut. An absent pitch reads as 0xFFFF.
    struct Case {
        const char* text;
        std::uint16_t pitch;
        std::int16_t instrument;
        char code0, code1;
        const char* effect;
        std::int16_t volume, panning;
    } cases[] = {
        {"<row index=\"1\" pitch=\"60\"/>", 60, 0, 0, 0, ".00", -1, -1},
        {"<row pitch=\"12860\"/>", 12860, 0, 0, 0, ".00", -1, -1},  // a fine offset is kept
        {"<row instrument=\"12\"/>", 0xFFFF, 12, 0, 0, ".00", -1, -1},
        {"<row instrument=\"DR\"/>", 0xFFFF, 0, 'D', 'R', ".00", -1, -1},
        {"<row instrument=\"1A\"/>", 0xFFFF, 0, '1', 'A', ".00", -1, -1},
        {"<row effect=\"C5\"/>", 0xFFFF, 0, 0, 0, "C05", -1, -1},
        {"<row effect=\"C\"/>", 0xFFFF, 0, 0, 0, ".00", -1, -1},
        {"<row effect=\"D1F\" volume=\"64\" panning=\"0\"/>", 0xFFFF, 0, 0, 0, "D1F", 64, 0},
        {"<row effect=\"A12345\"/>", 0xFFFF, 0, 0, 0, "A12", -1, -1},
    };
    for (const Case& c : cases) {
        DUVorudRow row(77);
        // Gives the row a sub-row beforehand, so that the check for a null list proves the old
        // contents are gone.
        row.setSubrow(5, note(0, 10));
        EXPECT_TRUE(readRow(c.text, row)) << c.text;
        EXPECT_EQ(row.pitch, c.pitch) << c.text;
        EXPECT_EQ(row.instrument, c.instrument) << c.text;
        EXPECT_EQ(row.code[0], c.code0) << c.text;
        EXPECT_EQ(row.code[1], c.code1) << c.text;
        EXPECT_EQ(effectText(row), c.effect) << c.text;
        EXPECT_EQ(row.volume, c.volume) << c.text;
        EXPECT_EQ(row.panning, c.panning) << c.text;
        EXPECT_EQ(row.subrows(), nullptr) << "reading replaces the whole row";
    }
    DUVorudRow row(77);
    readRow("<row/>", row);
    EXPECT_EQ(row.index, 0) << "a missing index reads as 0";
}

TEST(CellXml, ReadsChildElements) {
    DUVorudRow row;
    ASSERT_TRUE(readRow(
        "<row index=\"4\" pitch=\"60\">\n"
        " <row index=\"64\" pitch=\"61\"></row>\n"      // out of range: ignored
        " <row index=\"3\"></row>\n"                    // empty: ignored
        " <row index=\"0\" pitch=\"48\" volume=\"9\"></row>\n"  // overwrites the row's fields
        " <row index=\"2\"><formula expression=\"1\">60+1</formula>\n</row>\n"
        " <effect index=\"1\" text=\"Z99\"/>\n"         // another column: ignored
        " <effect index=\"0\" command=\"68\" parameter=\"511\"/>\n"
        "<formula expression=\"3\">a\r\nb</formula>\n"
        "<formula expression=\"1\" member=\"8\">val</formula>\n"
        "<formula member=\"5\"/>\n"
        " <unknown a=\"1\"><formula expression=\"7\">x</formula></unknown>\n"
        "</row>",
        row));
    // The nested row with index 0 changed the pitch and the volume but must leave the outer row's
    // index alone.
    EXPECT_EQ(row.index, 4);
    EXPECT_EQ(row.pitch, 48);
    EXPECT_EQ(row.volume, 9);
    // The command is given as a character code, 68 for D. The parameter 511 is more than a byte
    // holds and ends up as FF.
    EXPECT_EQ(effectText(row), "DFF");
    ASSERT_NE(row.subrows(), nullptr);
    ASSERT_EQ(row.subrows()->size(), 1u);
    const DUVorudSubrow* two = row.findSubrow(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->formulas.find(1)->text, "60+1");
    EXPECT_EQ(row.formulas.find(3)->text, "a\nb");
    // This formula has both attributes, expression 1 and member 8, and is filed under member 8.
    EXPECT_EQ(row.formulas.find(8)->text, "val");
    EXPECT_FALSE(row.formulas.contains(5)) << "a self-closing formula has no text";
    EXPECT_TRUE(row.formulas.contains(7)) << "children of unknown elements are read flat";

    DUVorudRow effects;
    // The child element comes after the attribute and wins, even when its text has no digits: A10
    // is replaced by an empty effect.
    ASSERT_TRUE(readRow("<row effect=\"A10\"><effect text=\"B\"/></row>", effects));
    EXPECT_EQ(effectText(effects), ".00");
    ASSERT_TRUE(readRow("<row><effect text=\"B7\"/></row>", effects));
    EXPECT_EQ(effectText(effects), "B07");
    ASSERT_TRUE(readRow("<row><effect/></row>", effects));
    EXPECT_EQ(effectText(effects), ".00");
}

TEST(CellXml, ASubrowSkipsNestedRowsWhole) {
    DUVorudRow row;
    // The inner row 2 must be skipped up to its own closing tag. Stopping early or late would hand
    // the formulas one and top to the wrong owner, or let deep through.
    ASSERT_TRUE(readRow(
        "<row index=\"0\"><row index=\"1\" pitch=\"1\"><row index=\"2\" pitch=\"2\">"
        "<formula expression=\"0\">deep</formula></row><formula expression=\"1\">one</formula></row>"
        "<formula expression=\"2\">top</formula></row>",
        row));
    ASSERT_NE(row.findSubrow(1), nullptr);
    EXPECT_EQ(row.findSubrow(1)->formulas.find(1)->text, "one");
    EXPECT_EQ(row.findSubrow(2), nullptr);
    EXPECT_FALSE(row.formulas.contains(0));
    EXPECT_EQ(row.formulas.find(2)->text, "top");
}

TEST(CellXml, ATruncatedRowReadsAsFalse) {
    const std::string doc =
        "<row index=\"1\" pitch=\"60\"><row index=\"2\" pitch=\"3\"><formula expression=\"1\">x</formula></row></row>";
    // The opening tag is 26 characters long, so from 27 on it is complete and the false comes from
    // readXml(), not from the missing-element check in readRow().
    for (std::size_t n = 27; n < doc.size(); ++n) {
        DUVorudRow row;
        EXPECT_FALSE(readRow(doc.substr(0, n), row)) << doc.substr(0, n);
    }
    DUVorudRow row;
    EXPECT_TRUE(readRow(doc, row));
}

DUVorudRow sampleRow() {
    DUVorudRow row(5);
    // Note 60 with fine offset 25, stored as 60 + 25 * 256 = 6460. The offset is there to show
    // that writing drops it.
    row.pitch = static_cast<std::uint16_t>(60 | 25 << 8);
    row.volume = 48;
    row.instrument = 3;
    row.effect.command = 'D';
    row.effect.setValue(0x0F);
    // The text gathers quotes, angle brackets, an ampersand, a line break and a backslash, the
    // characters that an XML writer or reader is likeliest to spoil.
    row.formulas.set(0, "note(\"C-5\") < 2 && x > 1 & 'y'\nback\\slash");
    row.formulas.set(8, "rand(255)");
    DUVorudSubrow one(0);
    one.pitch = Pitch::kOff;
    one.panning = 16;
    DUVorudSubrow thirtyTwo(0);
    thirtyTwo.instrument = 101;
    thirtyTwo.effect.command = 'G';
    thirtyTwo.effect.setValue(0x40);
    thirtyTwo.formulas.set(1, "60 + 7");
    row.setSubrow(1, one);
    row.setSubrow(32, thirtyTwo);
    return row;
}

TEST(CellXml, ARowWithSubrowsEffectAndFormulasMatchesTheFixtureAndReadsBack) {
    const DUVorudRow row = sampleRow();
    const std::string written = captureOutput([&](std::FILE* f) { row.writeXml(f); });
    // Comes before the comparison, so that a fixture rewritten here is the one read next.
    test::updateFixtureIfAsked("row-with-subrows.xml", written);
    EXPECT_EQ(written, test::readFile(test::dataPath("row-with-subrows.xml")));

    DUVorudRow back;
    ASSERT_TRUE(readRow(written, back));
    DUVorudRow expected = sampleRow();
    expected.pitch = 60;  // the fine offset is not written
    EXPECT_TRUE(sameRow(back, expected));
    // Writing the row that was read must give the same text again. The lost fine offset does not
    // disturb this, since it was not in the text to begin with.
    EXPECT_EQ(captureOutput([&](std::FILE* f) { back.writeXml(f); }), written);
}

TEST(CellXml, AnEmptySubrowWithIndexMinusOneWritesNothing) {
    DUVorudSubrow s(-1);
    // The pitch shows that index -1 alone suppresses the output, whatever the sub-row holds.
    s.pitch = 60;
    EXPECT_EQ(captureOutput([&](std::FILE* f) { s.writeXml(f); }), "");
    // With a valid index an empty sub-row still writes its element, which a reading row then
    // ignores.
    DUVorudSubrow t(3);
    EXPECT_EQ(captureOutput([&](std::FILE* f) { t.writeXml(f); }), "<row index=\"3\">\n</row>\n");
}

}  // namespace
}  // namespace TQ
