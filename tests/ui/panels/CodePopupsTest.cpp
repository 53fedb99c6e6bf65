// The code popups at the level of their classes, over a song and a vertical grid of their own:
// keyword completion on the built-in reference, the address text, token finders and parser,
// picking, the formula popup's rows, storing, running a cell and a selection, the macro and event
// popups' boxes, keys, tab column and storing on close, a megabyte code block, code message texts
// and key legends.
#include "engine/cells/Cell.h"
#include "engine/cells/Track.h"
#include "engine/formula/CodeErrors.h"
#include "engine/model/Module.h"
#include "tests/support/MessageLines.h"
#include "tests/support/RecordingDrawContext.h"
#include "ui/panels/EventUI.h"
#include "ui/panels/FormulaUI.h"
#include "ui/panels/MacroUI.h"
#include "ui/panels/TextRuns.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/CodeKeywords.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

// Drives the code popups with made-up key and mouse events and reads the outcome back from the
// song, the logged messages, recorded draw calls or pixels. The fixture holds one song, one cursor
// state and one grid; a test places the cursor or selection first, then attaches a popup, which
// takes its cell from there. For formulas the closing key and finishFormula() are two steps, and
// cells are read after the second. Macro and event boxes go into song.code when their popup
// closes, so those tests need no such call.
constexpr int kShift = KeyModifier::kShift, kAlt = KeyModifier::kAlt, kCtrl = KeyModifier::kControl;

// A key with no character: character and translated keep KeyCode's defaults, so the popup has only
// the virtual key and the modifiers to go by.
KeyCode key(int virtualKey, int modifiers = 0) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(virtualKey);
    k.modifiers = static_cast<std::uint8_t>(modifiers);
    return k;
}

// A character key. With a modifier held, translated is 0, so Ctrl+H arrives as a command and not
// as an h to insert. The cast through unsigned char keeps characters above 0x7F from turning
// negative.
KeyCode typed(char c, int modifiers = 0) {
    KeyCode k;
    k.character = static_cast<unsigned char>(c);
    k.translated = modifiers ? 0 : static_cast<std::uint8_t>(c);
    k.modifiers = static_cast<std::uint8_t>(modifiers);
    return k;
}

// The help pages asked for.
class HelpFrame : public VSTMainFrame {
public:
    // Joins topic and mode into one string, so a test can compare the whole list of requests,
    // their order and their number in a single check.
    void showHelp(const char* topic, int mode) override {
        pages.push_back(std::string(topic) + " (" + std::to_string(mode) + ")");
    }
    std::vector<std::string> pages;
};

// A song of 64 rows shown in a vertical grid laid out in 1280 x 720, the reference installed.
class CodePopups : public ::testing::Test {
protected:
    // The reference goes in before any popup can look up a keyword, and the row count is set
    // before the grid is attached and laid out. The main frame is the recording one, which is how
    // a help request made in a popup ends up in frame.pages.
    void SetUp() override {
        installCodeReferenceTable();
        Pattern& p = *song.patterns[0];
        p.setRowCount(64);
        grid.attach(&p, &song, nullptr, {});
        edit.setPattern(&p);
        grid.updateColumns();
        grid.relayout({0, 0, 1280, 720}, true);
        editor.mainFrame = &frame;
    }
    // The keyword table is set through a free function and is not part of the fixture, so it has
    // to be taken out again or it would outlast the test.
    void TearDown() override { setCodeKeywordTable(nullptr, 0); }

    // Sends the text one key at a time, so completion and the current keyword follow each
    // character as they do for a user. setText() on a box skips that path.
    void type(Control& target, const char* text) {
        for (const char* c = text; *c; ++c) target.onKey(typed(*c));
    }
    // The arguments are channel, row, column, but the cursor's fields are track, column, row,
    // sub-row. The casts are needed because a braced list refuses to narrow an int.
    void cursorTo(int channel, int row, int column = 0) {
        edit.cursor = {static_cast<std::int16_t>(channel), static_cast<std::int16_t>(column),
                       static_cast<std::int16_t>(row), 0};
    }
    // Null when nothing has been stored at that row, which tests use to show that a cell was left
    // alone.
    DUVorudRow* cell(int channel, int row) { return song.patterns[0]->track(channel)->findCell(row); }

    Module song;
    // Must stay above grid, which takes a reference to it: members are built in the order of
    // declaration and destroyed in reverse. The same holds for messages and lines below.
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y grid{edit};
    DUVorudEditor editor;
    HelpFrame frame;
    std::vector<std::string> messages;
    MessageLines lines{messages};
};

// The proposal is only the part still to be typed: after "rn" it is "d(", which together give
// "rnd(". A null name in a case means that the selected keyword is not checked.
TEST_F(CodePopups, CompletionOnTheReferenceProposesNamesAndTitles) {
    struct Case {
        const char* text;
        const char* proposal;
        const char* named;  // the keyword named after the text, or null
        const char* titleStart;
    };
    const Case cases[] = {
        {"rn", "d(", "rnd(", "rnd(<lowest>, <highest>) - "},
        // A lone h is the hexadecimal keyword: the look-up stops there, highest( is not offered.
        {"h", "", "h", "<xx>h - "},
        {"x = [", "", "[", "[<track>:<row>.<subrow>] - "},
        {"synth.", "gain", nullptr, ".gain | .osc1 | "},
    };
    for (const Case& c : cases) {
        DUVorudFormulaUI popup(&editor);
        cursorTo(0, 0);
        popup.attachToGrid(&grid, 0);
        type(popup, c.text);
        DUVorudCodeEdit& box = *popup.activeEdit();
        EXPECT_EQ(box.completion.completion, c.proposal) << c.text;
        if (c.named) {
            ASSERT_NE(box.completion.selected, nullptr) << c.text;
            EXPECT_STREQ(box.completion.selected->keyword, c.named) << c.text;
        }
        // rfind() with position 0 can match only at the very start, so this is a prefix test; the
        // rest of the title may change freely.
        EXPECT_EQ(std::string(popup.title()).rfind(c.titleStart, 0), 0u) << c.text << ": " << popup.title();
    }
}

TEST_F(CodePopups, SynthDotOffersOnlyTheNextLevel) {
    std::vector<KeywordCandidate> found;
    completeKeyword("synth.", found);
    ASSERT_EQ(found.size(),
              15u);  // gain, osc1-3, filter1-2, filter, distortion, env1-2, lfo1-2, mixer, delay, compressor
    // "synth." fills indexes 0 to 5, so the search starts at 6, past its own dot. A deeper name
    // such as synth.osc1.x would be caught by the dot at index 10.
    for (const KeywordCandidate& k : found)
        EXPECT_EQ(std::string(k.entry->keyword).find('.', 6), std::string::npos) << k.entry->keyword;
}

TEST_F(CodePopups, AcceptingTheProposalNamesTheKeyword) {
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    type(popup, "rn");
    popup.onKey(key(VirtualKey::kTab));  // a busy box takes Tab as accept, not as a page switch
    EXPECT_EQ(popup.page(), 0);
    EXPECT_EQ(popup.activeEdit()->getText(), "rnd(");
    ASSERT_NE(popup.currentKeyword(), nullptr);
    EXPECT_STREQ(popup.currentKeyword()->keyword, "rnd(");
}

// The popup sits on channel 0, row 4. A target on the same channel is written without it, so row 0
// gives "[0]", while track 2 gives "[3:12]" because channels are written from 1 and rows from 0. A
// sub-row follows an apostrophe, and withChannel forces the channel in even where it could be left
// out.
TEST_F(CodePopups, AddressesAreWrittenRelativeToThePopupsCell) {
    DUVorudFormulaUI popup(&editor);
    cursorTo(0, 4);
    popup.attachToGrid(&grid, 0);
    struct Case {
        Position target;
        bool withChannel;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, false, "[0]"},
        {{2, 0, 12, 0}, false, "[3:12]"},
        {{0, 0, 12, 2}, false, "[12'2]"},
        {{0, 0, 7, 0}, true, "[1:7]"},
    };
    for (const Case& c : cases) {
        std::string out;
        popup.addressText(c.target, out, c.withChannel);
        EXPECT_EQ(out, c.text);
    }
}

// The caret counts as being on the character at its index. "[1:2]" covers indexes 0 to 4, so
// carets 0, 2 and 4 find it and 7 does not. In "x + @lead" the label runs from 4 to 8, so caret 9
// is already behind it. With doubled brackets, as in "a[[3]]b", the inner pair is the token.
TEST_F(CodePopups, TokenFindersTakeTheBracketedAddressOrTheLabelAtTheCaret) {
    struct Case {
        const char* text;
        int caret;
        const char* token;  // "" for none
    };
    const Case cases[] = {
        {"[1:2].pitch + 3", 2, "[1:2]"},
        {"[1:2].pitch + 3", 0, "[1:2]"},
        {"[1:2].pitch + 3", 4, "[1:2]"},  // a ']' at the caret closes the token
        {"[1:2].pitch + 3", 7, ""},
        {"x + @lead", 6, "@lead"},
        {"x + @lead", 9, ""},   // after the label's last character: no label
        {"x + @Lead", 4, "@"},  // capitals end a label
        {"x + @Lead", 5, ""},
        {"rnd([1:[2]], 3)", 3, ""},
        {"a[[3]]b", 3, "[3]"},
        {"[", 0, ""},
        {"", 0, ""},
    };
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    for (const Case& c : cases) {
        DUVorudCodeEdit& box = *popup.activeEdit();
        box.setText(c.text);
        box.setCaret(c.caret);
        const char* start = nullptr;
        const int length = popup.addressTokenAt(&start, -1);
        // The token is a stretch inside the box's text, so its length is needed to cut it out.
        // With no token start may still be null, and the length test keeps it from being used.
        EXPECT_EQ(length > 0 ? std::string(start, static_cast<std::size_t>(length)) : std::string(), c.token)
            << '"' << c.text << "\" at " << c.caret;
    }
}

TEST_F(CodePopups, OnlyACellOfThePatternParsesAsAnAddress) {
    Pattern& p = *song.patterns[0];
    // Gives channel 0, row 9 a sub-row 2, which makes "[9'2]" a real cell; "[9'3]" has the same
    // form but nothing behind it.
    p.track(0)->row(9)->setSubrow(2, DUVorudSubrow(2));
    p.track(1)->row(3)->pitch = 48;
    struct Case {
        const char* text;
        bool parses;
        Position at;
    };
    const Case cases[] = {
        {"[3:5]", true, {2, 0, 5, 0}}, {"[7]", true, {0, 0, 7, 0}},
        {"[9'2]", true, {0, 0, 9, 2}}, {"[9'3]", false, {}},  // a sub-row the cell does not have
        {"[1:70]", false, {}},                                // past the pattern's 64 rows
        {"@nolabel", false, {}},                              // no cell: the value is none
        {"[3:5", false, {}},                                  // no token
        {"[1+]", false, {}},                                  // does not compile
    };
    for (const Case& c : cases) {
        DUVorudFormulaUI popup(&editor);
        cursorTo(0, 0);
        popup.attachToGrid(&grid, 0);
        DUVorudCodeEdit& box = *popup.activeEdit();
        box.setText(c.text);
        // Caret 1 lies inside the bracket or label of each text, so a refusal comes from the
        // address itself and not from the caret being beside it.
        box.setCaret(1);
        // The nines match none of the expected positions, so a parse that reported success without
        // filling in the result would be noticed.
        Position out{9, 9, 9, 9};
        Position* parsed = popup.parseAddressAt(out);
        EXPECT_EQ(parsed != nullptr, c.parses) << c.text;
        if (parsed && c.parses) {
            EXPECT_EQ(out, c.at) << c.text;
        }
    }
}

TEST_F(CodePopups, PickingMovesTheCursorFromTheAddressAndWritesTheNewOne) {
    DUVorudFormulaUI popup(&editor);
    cursorTo(0, 0);
    popup.attachToGrid(&grid, 0);
    type(popup, "[3:5]");
    // Typing leaves the caret at 5, behind the ']'. One step left puts it on the ']', which still
    // belongs to the token, so picking can start from that address.
    popup.onKey(key(VirtualKey::kLeft));
    // Shift+Alt with an arrow starts picking and makes the first move at once: "[3:5]" is track 2,
    // row 5, and Down leads to row 6.
    popup.onKey(key(VirtualKey::kDown, kShift | kAlt));
    EXPECT_TRUE(popup.isPicking());
    EXPECT_EQ(edit.cursor.track, 2);
    EXPECT_EQ(edit.cursor.row, 6);
    EXPECT_EQ(popup.pickText(), "$ADR$");
    // While picking, Enter only ends the pick and returns 0. The result 1, seen in other tests,
    // comes with the popup closing.
    EXPECT_EQ(popup.onKey(key(VirtualKey::kEnter)).asInt(), 0);
    EXPECT_FALSE(popup.isPicking());
    EXPECT_EQ(popup.activeEdit()->getText(), "[3:6]");
    // The new address replaces the old one in place, and the caret ends up behind its closing
    // bracket, at index 5 of "[3:6]".
    EXPECT_EQ(popup.activeEdit()->getCaret(), 5);

    // Escape leaves the text as it was; an address that is no cell starts from the top-left.
    popup.activeEdit()->setText("[1:70] + 1");
    popup.activeEdit()->setCaret(2);
    popup.onKey(key(VirtualKey::kRight, kShift | kAlt));
    EXPECT_EQ(edit.cursor.row, 0);
    EXPECT_EQ(edit.cursor.track, 1);  // nine field characters on: the next channel
    // Escape too ends only the pick here: the typed text is kept and the popup stays open.
    popup.onKey(key(VirtualKey::kEscape));
    EXPECT_EQ(popup.activeEdit()->getText(), "[1:70] + 1");
    EXPECT_TRUE(popup.isVisible());
}

TEST_F(CodePopups, RowsFollowTheGroupAndShowAtMostEightPitchRows) {
    struct Case {
        int polyphony;
        bool instrumentRow;
        int rows;
        int pitchRows;
    };
    // The row count is the number of pitch rows, held between 1 and 8, plus seven fixed rows, plus
    // one for the instrument. So 3 without an instrument row gives 3 + 7 = 10, and 64 with one
    // gives 8 + 7 + 1 = 16. A polyphony of 0 still gets one pitch row.
    const Case cases[] = {{1, true, 9, 1}, {3, false, 10, 3}, {8, true, 16, 8}, {64, true, 16, 8}, {0, false, 8, 1}};
    DUVorudFormulaUI popup(&editor);
    for (const Case& c : cases) {
        popup.setRows(c.polyphony, c.instrumentRow);
        EXPECT_EQ(popup.rowCount(), c.rows) << c.polyphony;
        int pitch = 0;
        // Goes over all the row boxes and not just those in use, so a leftover pitch row from the
        // case before would be counted. The popup is reused on purpose-like terms: each setRows()
        // must undo the last.
        for (int i = 0; i < DUVorudFormulaUI::kRowBoxes; ++i) pitch += popup.rowKind(i) == 1;
        EXPECT_EQ(pitch, c.pitchRows) << c.polyphony;
        EXPECT_EQ(popup.rowKind(c.rows - 1), 8);
        EXPECT_EQ(popup.rowKind(c.rows), c.rows < 16 ? DUVorudFormulaUI::kUnusedRow : DUVorudFormulaUI::kUnusedRow);
    }
}

TEST_F(CodePopups, AGroupOfThreeStoresEachPitchRowIntoItsChannel) {
    // Polyphony alone does not link the channels: updateChannelGroups() derives the groups from it
    // and has to run before the popup is attached.
    song.channels[0].polyphony = 3;
    song.channels[0].instrument = 5;
    Module::updateChannelGroups(song.channels);
    cursorTo(1, 4);  // the group's second channel: its pitch row is focused
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    ASSERT_EQ(popup.rowCount(), 10);
    // The cursor is on channel 1, but the popup binds to the group's leader, channel 0. The focus
    // still follows the cursor: row 0 comes before the pitch rows, so the second pitch row is row
    // 2.
    EXPECT_EQ(popup.boundCell().track, 0);
    EXPECT_EQ(popup.style(), 2);
    popup.rowBox(1).setText("60");
    popup.rowBox(2).setText("64");
    popup.rowBox(3).setText("67");
    // With three pitch rows in 1 to 3 and no instrument row, .volume lands on row 4. Its index
    // moves with the layout, and in the selection test it is 3.
    popup.rowBox(4).setText("50");  // .volume
    EXPECT_EQ(popup.onKey(key(VirtualKey::kEnter)).asInt(), 1);
    EXPECT_FALSE(popup.isVisible());
    // Enter has only closed the popup with result 1; this call writes the rows into the cells and,
    // with false, the values of the formulas as well.
    finishFormula(popup, false);
    const int expected[] = {60, 64, 67};
    for (int k = 0; k < 3; ++k) {
        DUVorudRow* c = cell(k, 4);
        ASSERT_NE(c, nullptr) << k;
        ASSERT_NE(c->formulas.find(1), nullptr) << k;
        // Each pitch row is stored as member 1 of its own channel's cell, so 60, 64 and 67 go to
        // channels 0, 1 and 2. The volume, which the group has once, goes into the leader's cell.
        EXPECT_EQ(c->formulas.find(1)->text, std::to_string(expected[k]));
        EXPECT_EQ(c->pitch & 0xFF, expected[k]) << k;
    }
    EXPECT_EQ(cell(0, 4)->volume, 50);
}

TEST_F(CodePopups, EnterRunsAltEnterOnlyStoresAndAnEmptyRowRemovesItsMember) {
    cursorTo(0, 4);
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    EXPECT_EQ(popup.style(), 1);  // the pitch column focuses the pitch row
    type(popup, "60");
    popup.onKey(key(VirtualKey::kEnter));
    finishFormula(popup, false);
    EXPECT_EQ(cell(0, 4)->formulas.find(1)->text, "60");
    EXPECT_EQ(cell(0, 4)->pitch & 0xFF, 60);

    cursorTo(0, 5);
    popup.attachToGrid(&grid, 0);
    type(popup, "61");
    popup.onKey(key(VirtualKey::kEnter, kAlt));
    // Called with true after Alt+Enter, it stores the text but leaves the cell without a pitch.
    // After the plain Enter above, with false, both the text and the pitch are there.
    finishFormula(popup, true);
    EXPECT_EQ(cell(0, 5)->formulas.find(1)->text, "61");
    EXPECT_FALSE(cell(0, 5)->hasPitch());

    cursorTo(0, 4);
    popup.attachToGrid(&grid, 0);
    EXPECT_EQ(popup.activeEdit()->getText(), "60");
    // Clearing the box and storing takes the member out of the cell. No empty formula is kept, so
    // find() returns null afterwards.
    popup.activeEdit()->setText("");
    popup.onKey(key(VirtualKey::kEnter));
    finishFormula(popup, true);
    EXPECT_EQ(cell(0, 4)->formulas.find(1), nullptr);
}

TEST_F(CodePopups, AFormulaThatDoesNotCompileIsRedWhenReopenedAndLoggedOnce) {
    cursorTo(0, 4);
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    type(popup, "1+");
    popup.onKey(key(VirtualKey::kEnter));
    finishFormula(popup, false);
    // A text that does not compile is stored all the same, so the user can reopen the cell and go
    // on from what was typed.
    EXPECT_EQ(cell(0, 4)->formulas.find(1)->text, "1+");
    const auto errorLines = [&] {
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.rfind("ERROR: ", 0) == 0; });
    };
    // Drops what the first run logged, so that the count below covers only the reopening and its
    // draws.
    messages.clear();

    // Reopened and drawn again and again (every change of the caret redraws it): the pitch
    // row's label is red, and its message reaches the log once.
    popup.attachToGrid(&grid, 0);
    ASSERT_EQ(popup.style(), 1);
    test_support::RecordingDrawContext c;
    c.create(1280, 720, 0);
    for (int i = 0; i < 3; ++i) popup.draw(&c);
    // Filtering keeps the calls in order, so the entry just before a text is the font colour set
    // for it. The label must not be the first entry, or there would be nothing before it to read.
    const std::vector<std::string> drawn = c.only({"setFontColour ", "drawText "});
    const auto label = std::find_if(drawn.begin(), drawn.end(),
                                    [](const std::string& d) { return d.rfind("drawText \".pitch =\"", 0) == 0; });
    ASSERT_NE(label, drawn.end());
    ASSERT_NE(label, drawn.begin());
    EXPECT_EQ(*(label - 1), "setFontColour FF0000FF");
    EXPECT_EQ(errorLines(), 1) << ::testing::PrintToString(messages);

    // A row that compiles is not red; fixing the formula clears the message for good.
    popup.activeEdit()->setText("60");
    popup.onKey(key(VirtualKey::kEnter));
    finishFormula(popup, false);
    messages.clear();
    popup.attachToGrid(&grid, 0);
    test_support::RecordingDrawContext again;
    again.create(1280, 720, 0);
    popup.draw(&again);
    // Looks at the whole drawing and not only at the pitch label: no row at all may be red once
    // the formula compiles.
    EXPECT_EQ(std::count(again.calls.begin(), again.calls.end(), "setFontColour FF0000FF"), 0);
    EXPECT_EQ(errorLines(), 0) << ::testing::PrintToString(messages);
}

TEST_F(CodePopups, KeysOfTheRowsAndCodePages) {
    cursorTo(0, 4);
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    const int rows = popup.rowCount();
    popup.onKey(key(VirtualKey::kUp));
    popup.onKey(key(VirtualKey::kUp));
    // The pitch column opens the popup on row 1, so the first Up reaches row 0 and the second
    // wraps round.
    EXPECT_EQ(popup.style(), rows - 1);  // Up on row 0 wraps to the last row
    popup.onKey(key(VirtualKey::kDown));
    EXPECT_EQ(popup.style(), 0);
    // No proposal is pending here, so Tab changes the page; in a busy box the same key would
    // accept the proposal instead.
    popup.onKey(key(VirtualKey::kTab));
    EXPECT_EQ(popup.page(), 1);
    type(popup, "a = 1");
    popup.onKey(key(VirtualKey::kEnter));  // a new line on the code page
    type(popup, "b = 2");
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.codeEdit().getText(), "a = 1\nb = 2");
    // Plain Enter is taken for new lines on the code page, so Ctrl+Enter is the key that closes it
    // with result 1. The block is stored as member 9 of the cell, line break included.
    EXPECT_EQ(popup.onKey(key(VirtualKey::kEnter, kCtrl)).asInt(), 1);
    EXPECT_FALSE(popup.isVisible());
    finishFormula(popup, true);
    EXPECT_EQ(cell(0, 4)->formulas.find(9)->text, "a = 1\nb = 2");

    // The popup is reused and was left on the code page, so it is put back to the rows before it
    // is attached again.
    popup.setPage(0);
    popup.attachToGrid(&grid, 0);
    EXPECT_EQ(popup.onKey(key(VirtualKey::kEscape)).asInt(), 1);
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(CodePopups, ASelectionRunTakesValuesIntoEveryCellAndRemembersItsTexts) {
    // Channels 2 to 3 and rows 4 to 7, both ends included, which makes eight cells. Mode 1
    // attaches the popup to this selection, mode 0 to the cell at the cursor.
    edit.selection = Selection::of(0, 2, 4, 3, 7);
    cursorTo(2, 4, 0);
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 1);
    ASSERT_EQ(popup.rowCount(), 9);
    popup.rowBox(3).setText("32");  // .volume
    popup.onKey(key(VirtualKey::kEnter));
    finishFormula(popup, false);
    for (int channel = 2; channel <= 3; ++channel)
        for (int row = 4; row <= 7; ++row) {
            DUVorudRow* c = cell(channel, row);
            ASSERT_NE(c, nullptr) << channel << ':' << row;
            EXPECT_EQ(c->volume, 32) << channel << ':' << row;
            // A run over a selection leaves only values behind: the cells get the volume 32 but no
            // formula text. The text lives on in the popup, which is why it is back when the
            // selection is opened again.
            EXPECT_TRUE(c->formulas.empty()) << channel << ':' << row;
        }
    // One channel to the left and one row below the selection: had the run gone past its edge, it
    // would have created these cells.
    EXPECT_EQ(cell(1, 4), nullptr);
    EXPECT_EQ(cell(2, 8), nullptr);
    popup.attachToGrid(&grid, 1);
    EXPECT_EQ(popup.rowBox(3).getText(), "32");
}

TEST_F(CodePopups, OpeningOnASubRowIsRefused) {
    song.patterns[0]->track(0)->row(2)->setSubrow(1, DUVorudSubrow(1));
    edit.cursor = {0, 0, 2, 1};
    DUVorudFormulaUI popup(&editor);
    // Returns true although nothing opens, so the result does not tell whether the popup is up;
    // isVisible() does.
    EXPECT_TRUE(openFormula(popup, grid));
    EXPECT_FALSE(popup.isVisible());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "ERROR: Subrows do not support formulas.");
}

TEST_F(CodePopups, MacroTabsWrapAndClosingStoresEveryBox) {
    song.code.set(0, "a0");
    song.code.set(1, "a1");
    song.code.set(2, "a2");
    song.code.set(3, "old");
    DUVorudMacroUI popup(&editor);
    editMacros(popup, grid);
    EXPECT_EQ(popup.box(1).getText(), "a1");
    for (int i = 0; i < 3; ++i) popup.onKey(key(VirtualKey::kTab));
    EXPECT_EQ(popup.focusedBox(), 3);
    popup.activeEdit()->setText("");
    type(popup, "x*2");
    EXPECT_EQ(song.code.find(3)->text, "old");  // playback keeps the old macro while editing
    // Closing is what stores: all the boxes are written back, and the edited text replaces "old"
    // only now.
    popup.onKey(key(VirtualKey::kEscape));
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(song.code.find(3)->text, "x*2");

    editMacros(popup, grid);
    EXPECT_EQ(popup.focusedBox(), 0);
    // Shift+Tab from box 0 goes round to box 9, and Tab from there returns to 0, as there are ten
    // macros.
    popup.onKey(key(VirtualKey::kTab, kShift));
    EXPECT_EQ(popup.focusedBox(), 9);
    popup.onKey(key(VirtualKey::kTab));
    EXPECT_EQ(popup.focusedBox(), 0);
    for (int i = 0; i < 3; ++i) popup.onKey(key(VirtualKey::kTab));
    popup.activeEdit()->setText("");
    // Closes without a key and must store just the same. The empty box removes macro 3, while the
    // boxes that were not touched write back the texts they had.
    popup.close();
    EXPECT_EQ(song.code.find(3), nullptr);
    for (int m = 0; m < 3; ++m) EXPECT_EQ(song.code.find(m)->text, "a" + std::to_string(m));
}

TEST_F(CodePopups, EventHandlersCycleAndStoreAsMembersTenToTwelve) {
    DUVorudEventUI popup(&editor);
    editEvents(popup, grid);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(popup.box(i).getText(), "");
    // Closing with empty boxes must not create members. Boxes 0, 1 and 2 stand for members 10, 11
    // and 12 of the song's code.
    popup.close();
    for (int m = 10; m <= 12; ++m) EXPECT_EQ(song.code.find(m), nullptr);

    editEvents(popup, grid);
    const int order[] = {1, 2, 0};
    for (int expected : order) {
        popup.onKey(key(VirtualKey::kTab));
        EXPECT_EQ(popup.focusedBox(), expected);
    }
    // The cycle has just come back to box 0, so one more Tab leads to box 1, and the text typed
    // there ends up in member 11.
    popup.onKey(key(VirtualKey::kTab));
    type(popup, "v");
    popup.onKey(key(VirtualKey::kEnter));  // Enter starts a new line in the box
    EXPECT_TRUE(popup.isVisible());
    type(popup, "p+1");
    popup.onKey(key(VirtualKey::kEscape));
    ASSERT_NE(song.code.find(11), nullptr);
    EXPECT_EQ(song.code.find(11)->text, "v\np+1");
    EXPECT_EQ(song.code.find(10), nullptr);
}

TEST_F(CodePopups, AFirstEscapeDropsTheProposalTheSecondClosesAndStores) {
    DUVorudMacroUI popup(&editor);
    editMacros(popup, grid);
    type(popup, "s");
    ASSERT_TRUE(popup.activeEdit()->isActive());
    popup.onKey(key(VirtualKey::kEscape));
    EXPECT_TRUE(popup.isVisible());
    EXPECT_FALSE(popup.activeEdit()->isActive());
    popup.onKey(key(VirtualKey::kEscape));
    EXPECT_FALSE(popup.isVisible());
    // Only the typed "s" is stored; the dropped proposal leaves no trace in the text.
    EXPECT_EQ(song.code.find(0)->text, "s");
}

TEST_F(CodePopups, TheTabColumnsLinesSelectTheirMacros) {
    DUVorudMacroUI popup(&editor);
    editMacros(popup, grid);
    const Rect column = popup.tabColumn();
    const Rect& r = popup.getRect();
    const int line = edit.metrics.rowHeight;
    // With a line height of 0 the cases below would all fall on the same y and tell nothing about
    // the lines.
    ASSERT_GT(line, 0);
    struct Case {
        int y;
        int tab;
    };
    const Case cases[] = {
        {column.top, 0}, {column.top + line, 1}, {column.top + 5 * line + line / 2, 5}, {column.bottom - 1, 9}};
    for (const Case& c : cases) {
        // The tab column is given relative to the popup, so the popup's own corner is added to get
        // grid coordinates. Each tab is one line high: five and a half lines down is the middle of
        // tab 5.
        const Control::Value v = popup.onMouse({r.left + column.left + 1, r.top + c.y}, MouseFlags::kLeft);
        EXPECT_TRUE(v.handled()) << c.y;
        EXPECT_EQ(popup.focusedBox(), c.tab) << c.y;
    }
    // The bottom edge no longer belongs to the column: bottom - 1 still selects tab 9, while a
    // click on bottom is not handled.
    EXPECT_FALSE(popup.onMouse({r.left + column.left + 1, r.top + column.bottom}, MouseFlags::kLeft).handled());
}

TEST_F(CodePopups, HelpKeysOpenTheirPages) {
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    popup.onKey(typed('h', kCtrl));
    DUVorudFormulaUI codePage(&editor);
    codePage.attachToGrid(&grid, 0);
    codePage.onKey(key(VirtualKey::kTab));
    codePage.onKey(typed('h', kCtrl));
    DUVorudMacroUI macros(&editor);
    editMacros(macros, grid);
    macros.onKey(typed('h', kCtrl));
    DUVorudEventUI events(&editor);
    editEvents(events, grid);
    events.onKey(typed('h', kCtrl));
    // The list's type is spelled out because the addresses have different types and have to be
    // converted to the common base pointer.
    for (DUVorudUI_Code* p : std::initializer_list<DUVorudUI_Code*>{&popup, &codePage, &macros, &events}) {
        EXPECT_EQ(p->activeEdit()->getText(), "");  // the help key types nothing
        EXPECT_TRUE(p->isVisible());                // nor closes the popup
    }
    EXPECT_EQ(codePage.page(), 1);
    EXPECT_EQ(frame.pages, std::vector<std::string>(4, "CodeReference.htm (12)"));
}

// The information bar as the popups drive it: shown or not, its size mode, the calls made.
class FakeInfoBar : public CodeInfoBar {
public:
    bool isShownSteady() override { return shown; }
    void show(bool visible, bool) override {
        shown = visible;
        calls.push_back(visible ? "show" : "hide");
    }
    // Returns the mode in force before the call, so that a caller can put it back later.
    int setSize(int mode) override {
        const int previous = size;
        size = mode;
        calls.push_back("size " + std::to_string(mode));
        return previous;
    }
    void setCodePopup(DUVorudUI_Code* popup) override { bound = popup; }
    bool shown = false;
    int size = 0;
    DUVorudUI_Code* bound = nullptr;
    std::vector<std::string> calls;
};

TEST_F(CodePopups, TheInformationBarTakesThePopupSizeAndComesBackAsItWas) {
    struct Case {
        bool shownBefore;
        std::vector<std::string> calls;
        bool shownAfter;
    };
    // The bar starts in size 0. If it was shown, opening calls show and size 2, and closing goes
    // back to size 0 and shows it again. If it was hidden, opening makes no calls, and closing
    // ends with hide.
    const Case cases[] = {
        {true, {"show", "size 2", "size 0", "show"}, true},
        {false, {"size 0", "hide"}, false},  // hidden before: left alone, hidden after
    };
    for (const Case& c : cases) {
        // Declared before the popup, so it is destroyed after it and the popup's pointer stays
        // valid. The pointer is set before editMacros() because the calls made on opening are part
        // of what is checked.
        FakeInfoBar bar;
        bar.shown = c.shownBefore;
        DUVorudMacroUI popup(&editor);
        popup.infoBar = &bar;
        editMacros(popup, grid);
        EXPECT_EQ(bar.bound, &popup);
        popup.onKey(key(VirtualKey::kEscape));
        EXPECT_EQ(bar.calls, c.calls) << c.shownBefore;
        EXPECT_EQ(bar.shown, c.shownAfter) << c.shownBefore;
        EXPECT_EQ(bar.size, 0);
    }
}

TEST_F(CodePopups, ALiveValueNeedsAKeywordWithAPatchParameterAndAnEngine) {
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    std::string out;
    EXPECT_FALSE(popup.liveValueText(out));  // no keyword
    type(popup, "x = rnd(");
    EXPECT_FALSE(popup.liveValueText(out));  // a keyword without a parameter
    popup.activeEdit()->setText("synth.gain");
    popup.activeEdit()->setCaret(10);
    // setText() and setCaret() send no keys. Typing a space and deleting it passes through onKey()
    // and leaves "synth.gain" unchanged, with the caret behind it at 10, and the current keyword
    // is then found.
    type(popup, " ");
    popup.onKey(key(VirtualKey::kBackspace));
    ASSERT_NE(popup.currentKeyword(), nullptr);
    EXPECT_EQ(popup.currentKeyword()->id, 59);
    EXPECT_FALSE(popup.liveValueText(out));  // no engine behind the grid
    EXPECT_EQ(out, "");
}

TEST_F(CodePopups, MessageTextsNameTheMemberAndLine) {
    CodeErrors errors;
    // The low byte is left free for the member, so cellKey | 3 is member 3 of this cell. The entry
    // made with 5 << 24 has another key, and its member 1 must not turn up when member 1 of this
    // cell is asked for.
    const int cellKey = 4 << 24 | 2 << 8;
    errors.add(cellKey | 3, 0, "Unexpected token");
    errors.add(cellKey | 9, 7, "Division by zero");
    errors.add(cellKey | 9, 2, "Unknown name");
    errors.add((5 << 24) | 2 << 8 | 1, 0, "Other cell");
    struct Case {
        int cell;
        int member;
        int line;
        const char* text;
    };
    const Case cases[] = {
        {cellKey, 3, 0, ".volume = Unexpected token\n"},
        {cellKey | 3, 255, 0, ".volume = Unexpected token\n"},
        {cellKey, 9, 0, "Division by zero (Line 7)\n"},
        {cellKey, 9, 2, "Unknown name (Line 2)\n"},
        {cellKey, 9, 3, ""},
        {cellKey, 1, 0, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(errors.messageText(c.cell, c.member, c.line), c.text) << c.member;
    errors.add(cellKey, 0, "Bad");
    // Member 0 has an empty name but still gets the " = ", unlike member 9, which is written
    // without it.
    EXPECT_STREQ(errors.messageText(cellKey, 0, 0), " = Bad\n");
}

TEST_F(CodePopups, GroupLeaderIsTheRecordsLeaderWhenItIsAGridChannel) {
    song.channels[5].groupLeader = 3;
    song.channels[6].groupLeader = -1;
    song.channels[7].groupLeader = 64;
    EXPECT_EQ(groupLeaderOf(song, 5), 3);
    // Both values outside the grid's channels, -1 and 64, fall back to the channel asked about, so
    // the result can be used as an index.
    EXPECT_EQ(groupLeaderOf(song, 6), 6);  // no leader: the channel leads itself
    EXPECT_EQ(groupLeaderOf(song, 7), 7);  // a leader past the grid is not taken
}

TEST_F(CodePopups, MemberNamesCoverTheNineFormulaMembers) {
    const char* const expected[] = {"", ".pitch", ".instr", ".volume", ".pan", ".depth", ".effect", ".type", ".param"};
    for (int member = 0; member < 9; ++member) EXPECT_STREQ(formulaMemberName(member), expected[member]) << member;
    EXPECT_STREQ(formulaMemberName(9), "");  // the cell's code block has no member name
    // Numbers outside the table give an empty string and not null, which lets a caller use the
    // result as text without testing it.
    EXPECT_STREQ(formulaMemberName(-1), "");
    EXPECT_STREQ(formulaMemberName(12), "");
}

TEST_F(CodePopups, LegendsAreMeasuredAndPlacedAsAligned) {
    test_support::RecordingDrawContext c;
    std::vector<TextRun> runs{makeTextRun("Esc ", 0xFFFFFFFF, true, 10), makeTextRun("Close", 0x808080FF, false, 10)};
    // An extra gap before the second run. It moves that run only and is left out of the width used
    // for aligning, which is why width below counts just the nine characters.
    runs[1].dx = 3;
    struct Case {
        int flags;
        Rect box;
        int firstLeft;
        int bottom;
    };
    const int width = 9 * c.charWidth;
    // With the height 10, the unaligned bottom is 20 + 10 = 30. In the middle case it is 81 / 2 =
    // 40 in whole numbers, plus 10, less half the height: 45. Centred, the left edge is 211 / 2 =
    // 105 less half the width.
    const Case cases[] = {
        {0, {10, 20, 200, 60}, 10, 30},
        {TextRunFlags::kCentre, {10, 20, 200, 60}, (10 + 1 + 200) / 2 - width / 2, 30},
        {TextRunFlags::kRight, {10, 20, 200, 60}, 200 - width, 30},
        {TextRunFlags::kMiddle, {10, 20, 200, 60}, 10, (20 + 1 + 60) / 2 + 10 - 5},
    };
    // The same runs go through every case and keep their rectangles in between, so each call has
    // to place them afresh from the new box.
    for (const Case& k : cases) {
        drawTextRuns(&c, runs, k.box, k.flags);
        EXPECT_EQ(runs[0].rect.left, k.firstLeft) << k.flags;
        EXPECT_EQ(runs[0].rect.bottom, k.bottom) << k.flags;
        EXPECT_EQ(runs[1].rect.left, k.firstLeft + 4 * c.charWidth + 3) << k.flags;
    }
    // A run with a preset width keeps it.
    std::vector<TextRun> fixed{makeTextRun("x", 0xFFFFFFFF, false, 10)};
    fixed[0].rect = {0, 0, 50, 0};
    drawTextRuns(&c, fixed, {0, 0, 100, 10}, 0);
    EXPECT_EQ(fixed[0].rect.width(), 50);
}

TEST_F(CodePopups, DrawingsShowTheirTitlesTagAndLabels) {
    struct Case {
        int popup;  // 0 formula, 1 macros, 2 events
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {0, {"Cell Formulas", "[01:000]", ".pitch ="}},
        {1, {"Effect Macros", "0xy"}},
        {2, {"MIDI Events", "Note On ", "MIDI CC "}},
    };
    for (const Case& k : cases) {
        test_support::RecordingDrawContext c;
        c.create(1280, 720, 0);
        cursorTo(0, 0);
        DUVorudFormulaUI formula(&editor);
        DUVorudMacroUI macros(&editor);
        DUVorudEventUI events(&editor);
        if (k.popup == 0) {
            formula.attachToGrid(&grid, 0);
            formula.draw(&c);
        } else if (k.popup == 1) {
            editMacros(macros, grid);
            macros.draw(&c);
        } else {
            editEvents(events, grid);
            events.draw(&c);
        }
        const std::vector<std::string> drawn = c.only({"drawText "});
        for (const std::string& text : k.texts) {
            // The closing quote is part of the match, so the drawn text must be exactly this one,
            // including the blank at the end of "Note On ".
            const std::string quoted = "drawText \"" + text + "\"";
            EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const std::string& d) {
                return d.rfind(quoted, 0) == 0;
            })) << text;
        }
    }
}

TEST_F(CodePopups, AMegabyteCodeBlockEditsAndDraws) {
    // Each round adds 34 bytes, and the loop stops at the first size of at least 1,048,576, which
    // is 1,048,594 after 30,841 rounds.
    std::string block;
    while (block.size() < (1u << 20)) block += "x = rnd(1, 64) | [3:12].pitch = x\n";
    DUVorudMacroUI popup(&editor);
    editMacros(popup, grid);
    popup.activeEdit()->setText(block.c_str());
    popup.activeEdit()->setCaret(static_cast<int>(block.size()));
    KeyCode k;
    k.character = 'y';
    k.translated = 'y';
    popup.onKey(k);
    KeyCode back;
    back.virtualKey = VirtualKey::kBackspace;
    popup.onKey(back);
    popup.onKey(k);
    D2DDrawContext target(1280, 720, 0x000000FF, 5);
    popup.draw(&target);
    EXPECT_GT(popup.getRect().height(), 0);
    popup.close();
    ASSERT_NE(song.code.find(0), nullptr);
    // Insert, delete and insert again leave one y more than the block had, so the stored size
    // shows that nothing was cut or lost on the way from the box to the song.
    EXPECT_EQ(song.code.find(0)->text.size(), block.size() + 1);
}

TEST(CodePopupLegends, ALongCodePageTitleReachesTheDrawingLayerWhole) {
    // 20,000 bytes of code-page text (0xB7 and 0xA4 among them) as one legend run: the drawing
    // layer converts it; nothing is cut to a fixed buffer on the way.
    std::string title;
    while (title.size() < 20000) title += "Cell \xB7 Formula \xA4 ";
    std::vector<TextRun> runs{makeTextRun(title.c_str(), 0xFFFFFFFF, false, 12)};
    D2DDrawContext target(640, 40, 0x000000FF, 5);
    drawTextRuns(&target, runs, {0, 0, 640, 40}, 0);
    // The width must exceed 6,400 pixels although the box is 640 wide: a run is measured by its
    // text and not clipped to the box it is drawn in.
    EXPECT_GT(runs[0].rect.width(), 640 * 10);  // measured whole, far past the box
    // Searches the first 200 columns for a pixel that differs from the black background and stops
    // at the first, so it shows that something was drawn, not which glyphs.
    bool ink = false;
    for (int x = 0; x < 200 && !ink; ++x)
        for (int y = 0; y < 40 && !ink; ++y) ink = Inspection::readPixel(&target, x, y) != 0x000000FF;
    EXPECT_TRUE(ink);
}

}  // namespace
}  // namespace TQ::test
