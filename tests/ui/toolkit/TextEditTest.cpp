// The multi-line text editor and the code editor: caret by line and column, Shift selection,
// Return, the scroll bar and wheel, select-all through the command keys, and keyword completion
// over a small installed keyword table.
#include "ui/toolkit/TextEdit.h"

#include "WidgetTestSupport.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/VSTDrawContext.h"
#include "ui/toolkit/WidgetServices.h"

#include <gtest/gtest.h>

namespace TQ {
namespace {

using WidgetTest::character;
using WidgetTest::key;

// Each test gets a new editor, and make() may be called again within a test to start over.
struct Editor : ::testing::Test {
    // The default length selects multi-line behaviour, and any ordinary number makes the editor
    // single-line. The caret is put behind the last character, which is where the tests start
    // unless they move it.
    void make(const char* text, int maxLength = DUVorudTextEdit::kMultiLine) {
        edit.setup({0, 0, 200, 64}, maxLength, text, false);
        edit.setCaret(static_cast<int>(std::string(text).size()));
    }
    DUVorudTextEdit edit;
};

TEST_F(Editor, HomeAndEndFollowLinesThenTheWholeText) {
    make("ab\ncd");
    // The second line begins at 3. The first Home goes there from 5, and the second, already at
    // the start of a line, goes on to 0.
    edit.onKey(key(VirtualKey::kHome));
    EXPECT_EQ(edit.getCaret(), 3);
    edit.onKey(key(VirtualKey::kHome));
    EXPECT_EQ(edit.getCaret(), 0);
    edit.setCaret(2);  // on the first line's break
    // Place 2 is already the end of the first line, so End jumps to the end of the text, 5. From 0
    // it stops at 2.
    edit.onKey(key(VirtualKey::kEnd));
    EXPECT_EQ(edit.getCaret(), 5);
    edit.setCaret(0);
    edit.onKey(key(VirtualKey::kEnd));
    EXPECT_EQ(edit.getCaret(), 2);
}

TEST_F(Editor, UpAndDownKeepAimingAtTheRememberedColumn) {
    // The lines start at 0, 7 and 9.
    make("abcdef\nx\nabcdef");
    edit.setCaret(0);
    for (int i = 0; i < 3; ++i) edit.onKey(key(VirtualKey::kRight));
    EXPECT_EQ(edit.rememberedColumn, 3);
    // The short line has no column 3, so the caret stops at 7 + 1 = 8. The remembered column is
    // not shortened with it, which is why the next Down reaches 9 + 3 = 12.
    edit.onKey(key(VirtualKey::kDown));
    EXPECT_EQ(edit.getCaret(), 8);  // the end of "x"
    edit.onKey(key(VirtualKey::kDown));
    EXPECT_EQ(edit.getCaret(), 12);  // column 3 again
    edit.onKey(key(VirtualKey::kDown));
    EXPECT_EQ(edit.getCaret(), 15);  // the last line: the end of the text
    // The jump to the end at 15 did not change the remembered column either: two steps up pass the
    // short line and arrive at 3.
    edit.onKey(key(VirtualKey::kUp));
    edit.onKey(key(VirtualKey::kUp));
    EXPECT_EQ(edit.getCaret(), 3);
    edit.onKey(key(VirtualKey::kUp));
    EXPECT_EQ(edit.getCaret(), 3);  // nothing above the first line
}

TEST_F(Editor, ReturnBreaksMultiLineTextAndReportsSingleLineText) {
    make("ab");
    edit.setCaret(1);
    // An answer without text tells the caller that typing goes on. With Control held, Return hands
    // over the text and adds no break.
    EXPECT_EQ(edit.onKey(key(VirtualKey::kReturn)).asText(), nullptr);
    EXPECT_EQ(edit.getText(), "a\nb");
    EXPECT_EQ(edit.getCaret(), 2);
    EXPECT_STREQ(edit.onKey(key(VirtualKey::kReturn, KeyModifier::kControl)).asText(), "a\nb");
    EXPECT_EQ(edit.getText(), "a\nb");

    // A length of 11 makes this a single-line editor, where Enter reports the text and leaves it
    // unchanged.
    make("hello", 11);
    const Control::Value v = edit.onKey(key(VirtualKey::kEnter));
    EXPECT_STREQ(v.asText(), "hello");
    EXPECT_EQ(edit.getText(), "hello");
}

TEST_F(Editor, ShiftArrowsSelectFromTheAnchor) {
    struct Case {
        int caret, vk, presses, start, end;
    };
    // Both ends are part of the selection. Going right from 2 twice covers characters 2 and 3.
    // Going left from 5 once covers character 4, the one before the caret, and three presses cover
    // 2 to 4.
    const Case cases[] = {
        {2, VirtualKey::kRight, 2, 2, 3},
        {5, VirtualKey::kLeft, 1, 4, 4},
        {5, VirtualKey::kLeft, 3, 2, 4},
    };
    for (const Case& c : cases) {
        make("abcdefgh");
        edit.setCaret(c.caret);
        for (int i = 0; i < c.presses; ++i) edit.onKey(key(c.vk, KeyModifier::kShift));
        EXPECT_TRUE(edit.hasSelection());
        EXPECT_EQ(edit.selectionFirst(), c.start) << c.caret << ' ' << c.vk;
        EXPECT_EQ(edit.selectionLast(), c.end) << c.caret << ' ' << c.vk;
        edit.onKey(key(VirtualKey::kRight));
        EXPECT_FALSE(edit.hasSelection()) << "a plain move ends the selection";
    }
}

struct SelectAllKeys : KeyCommands {
    // The select-all command is looked up under "PatternEditor.Pattern", and 67 is the number the
    // editor answers by selecting its text. The modifiers must be Control alone, and other keys
    // get 0 for no command.
    int commandForKey(std::string_view context, const KeyCode& k) override {
        return context == "PatternEditor.Pattern" && k.character == 'a' && k.modifiers == KeyModifier::kControl ? 67 : 0;
    }
};

TEST_F(Editor, TheSelectChannelKeySelectsEverything) {
    SelectAllKeys keys;
    // The lookup is a local object, so the previous one is put back at the end of the test.
    KeyCommands* before = setKeyCommands(&keys);
    make("ab\ncd");
    KeyCode ctrlA = character('a');
    ctrlA.modifiers = KeyModifier::kControl;
    EXPECT_EQ(edit.onKey(ctrlA).asText(), nullptr);
    EXPECT_TRUE(edit.hasSelection());
    EXPECT_EQ(edit.selectionFirst(), 0);
    // The last index is included, so five characters with the line break end at 4.
    EXPECT_EQ(edit.selectionLast(), 4);
    EXPECT_EQ(edit.getText(), "ab\ncd");
    setKeyCommands(before);
}

TEST_F(Editor, TextSizeAndTheWheelStopTwoLinesBeforeTheEnd) {
    make("ab\ncd");
    const auto size = edit.getTextSize();
    // Both sizes are one larger than the text: two characters give 3 columns and two lines give 3.
    EXPECT_EQ(size.columns, 3);
    EXPECT_EQ(size.lines, 3);

    VSTFont ttf;
    TextEditFont font;
    font.font = &ttf;
    // A line height of 16 in a box 20 pixels high leaves room for one whole line, so two lines
    // need the scroll bar.
    font.lineHeight = 16;
    edit.font = &font;
    edit.setup({0, 0, 200, 20}, DUVorudTextEdit::kMultiLine, "ab\ncd", false);  // one line visible
    D2DDrawContext target(220, 40, 0x000000FF, 5);
    // The scroll bar is checked after a draw, and the wheel steps below need it to be showing.
    edit.draw(&target, Control::Value::text("ab\ncd"), true);
    ASSERT_TRUE(edit.scrollBar.isVisible());
    // Four notches down are more than the text allows. The first line stops at 3 - 2 = 1, and of
    // the two notches up the second has nowhere left to go.
    for (int i = 0; i < 4; ++i) edit.onWheel({5, 5}, -1.0f);
    EXPECT_EQ(edit.firstLine, 1);
    edit.onWheel({5, 5}, 1.0f);
    edit.onWheel({5, 5}, 1.0f);
    EXPECT_EQ(edit.firstLine, 0);
}

// The first field is what typing is matched against, and the second is what the hint shows, as
// with syncmode and "syncmode()". The first row has a null keyword, so code that walks the table
// must not compare it as a string.
const CodeKeyword kKeywords[] = {
    {nullptr, "Synth", ""},
    {"syncrate", "syncrate", ""},
    {"syncmode", "syncmode()", ""},
    {"sin(", "sin(x)", ""},
};

struct CodeEditor : ::testing::Test {
    CodeEditor() {
        setCodeKeywordTable(kKeywords, std::size(kKeywords));
        code.setup({0, 0, 300, 200}, DUVorudTextEdit::kMultiLine, "", false);
    }
    // The keyword table is shared by all code editors, so it is taken away again after each test.
    ~CodeEditor() override { setCodeKeywordTable(nullptr, 0); }
    // Sends one key per character, so the completion is worked out anew after each of them as it
    // would be for a user.
    void type(const char* text) {
        for (const char* p = text; *p; ++p) code.onKey(character(*p));
    }
    DUVorudCodeEdit code;
};

TEST_F(CodeEditor, TypingOpensTheCompletionAndTabInsertsIt) {
    type("x = syn");
    EXPECT_TRUE(code.isActive());
    // Only the word at the caret counts, here "syn". Both candidates go on with "c" and then
    // differ, so that one letter is all that can be completed.
    EXPECT_EQ(code.completion.completion, "c");
    EXPECT_EQ(code.completion.hint, "syncrate | syncmode()");
    code.onKey(key(VirtualKey::kTab));
    EXPECT_EQ(code.getText(), "x = sync");
    // "syncr" fits one keyword only, so that entry becomes the selected one and the rest of it,
    // "ate", is offered.
    type("r");
    EXPECT_EQ(code.completion.completion, "ate");
    ASSERT_NE(code.completion.selected, nullptr);
    // With the popup open Return accepts the completion instead of breaking the line.
    code.onKey(key(VirtualKey::kReturn));
    EXPECT_EQ(code.getText(), "x = syncrate");
    EXPECT_FALSE(code.isActive());
    code.onKey(key(VirtualKey::kReturn));
    EXPECT_EQ(code.getText(), "x = syncrate\n") << "a closed completion lets Return break the line";
}

TEST_F(CodeEditor, EscapeClosesThePopupButKeepsASingleCandidate) {
    type("syncr");
    ASSERT_TRUE(code.isActive());
    // Escape neither inserts the offered rest nor forgets the candidate, so the text stays
    // "syncr".
    code.onKey(key(VirtualKey::kEscape));
    EXPECT_FALSE(code.isActive());
    ASSERT_NE(code.completion.selected, nullptr);
    EXPECT_STREQ(code.completion.selected->keyword, "syncrate");
    EXPECT_EQ(code.getText(), "syncr");
}

TEST(SkinnedTextBox, AClickPlacesTheCaretByTheCellOfItsFont) {
    struct Case {
        bool small, framed;
        int x, caret;
    };
    // The cell width decides the caret: 25 / 12 gives 2, the frame makes it 23 / 12 and so 1, and
    // in the small font 25 / 9 gives 2. A click past the text is held at its length, 5.
    const Case cases[] = {
        {false, false, 25, 2},  // the style's unit, 12
        {false, true, 25, 1},   // 2 pixels of frame
        {true, false, 25, 2},   // font size 15 x 5 / 8: 9
        {true, false, 500, 5},  // past the end
    };
    for (const Case& c : cases) {
        TextBox box;
        box.setup({0, 0, 100, 16}, 8, "12345", false);
        box.setSmall(c.small);
        box.setFramed(c.framed);
        box.onMouse({c.x, 5}, MouseFlags::kLeft | MouseFlags::kPress);
        // The press took the capture shared by all controls, so it is given back before the next
        // box is made.
        Control::releaseCapture(MouseFlags::kRelease);
        EXPECT_EQ(box.getCaret(), c.caret) << c.small << c.framed << c.x;
    }
}

TEST(SkinnedTextBox, NumbersArePaddedToTheLengthAlsoInATextBox) {
    // A length of 0 means no padding. A text value without text falls back to the third argument.
    EXPECT_EQ(shownValueText(Control::Value::integer(7), 3, ""), "007");
    EXPECT_EQ(shownValueText(Control::Value::integer(7), 0, ""), "7");
    EXPECT_EQ(shownValueText(Control::Value::text(nullptr), 3, "kept"), "kept");

    TextBox box;
    box.setup({0, 0, 100, 16}, 3, "", false);
    box.setAccentColour(0x336699FF);
    D2DDrawContext target(120, 20, 0x000000FF, 5);
    // The box was not set up as numeric, yet drawing an integer pads it to three places and stores
    // what was shown.
    box.draw(&target, Control::Value::integer(7), false);
    EXPECT_EQ(box.getText(), "007");
    EXPECT_EQ(box.margin, box.border()) << "a text box draws as an editor inset by the border";
}

}  // namespace
}  // namespace TQ
