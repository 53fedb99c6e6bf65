/*
 * Feeds keys, clicks and draws to text boxes and text entries and compares the text, caret, value
 * and undo history that result. The key tests are mostly tables in which each row gets a new box,
 * a caret position and one key, so rows do not depend on each other. A box both stores its text
 * and answers with a value, and the tables check the two together. Drawing is more than output,
 * since it pads the stored text of a numeric box. Clipboard and key commands are not passed to the
 * box but found through installed services, so a replacement has to be in place before the key is
 * sent.
 */
#include "ui/toolkit/TextBox.h"

#include "WidgetTestSupport.h"
#include "tests/support/FakeClipboard.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "ui/toolkit/WidgetServices.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace TQ;
using namespace TQ::WidgetTest;

namespace {

// Virtual key codes for key(). In the tables below 35 and 37 step a number up and down, and 21
// puts a space at the caret without moving it.
constexpr int kNumPadPlus = 35, kNumPadMinus = 37, kInsert = 21;

// Builds a Control chord whose translation is the control code, the low five bits of the letter:
// 'z' (0x7A) gives 0x1A. That code is not printable, so a chord bound to no command types nothing.
KeyCode ctrl(char c) {
    KeyCode k;
    k.character = static_cast<unsigned char>(c);
    k.modifiers = KeyModifier::kControl;
    k.translated = static_cast<std::uint8_t>(c & 0x1F);
    return k;
}

// Works on a copy and adds Control to the modifiers already there. Unlike ctrl() it leaves the
// translation alone, which suits the arrow keys.
KeyCode withControl(KeyCode k) {
    k.modifiers |= KeyModifier::kControl;
    return k;
}

// A std::string must not be built from a null pointer, so an answer without text becomes an empty
// string. The two cases therefore look alike to the caller.
std::string textOf(const Control::Value& v) { return v.asText() ? v.asText() : ""; }

}  // namespace

TEST(TextBoxKeys, EditingKeysFollowCaretAndLength) {
    struct Case {
        const char* start;
        int maxLength;
        int caret;
        KeyCode key;
        const char* text;
        int caretAfter;
    };
    // Insert adds a space and keeps the caret, Backspace takes the caret back with it, and Delete
    // leaves it in place. Control-Left from the end of "foo bar9" stops at 4, the start of "bar9",
    // because the digit belongs to the word. Control-Right from 0 stops at 3, the end of "foo" and
    // not the start of the next word. In "foob" the word ends at 4, but the limit of maxLength - 1
    // for moves to the right holds the caret at 3.
    const Case cases[] = {
        // A full box: typing at the last place pushes the last character out; at the end nothing.
        {"abcd", 4, 3, character('x'), "abcx", 3},
        {"abcd", 4, 4, character('x'), "abcd", 4},
        {"ab", 8, 1, character('x'), "axb", 2},
        // Right stops at maxLength - 1; End may go to maxLength.
        {"abcd", 4, 3, key(VirtualKey::kRight), "abcd", 3},
        {"abcd", 4, 1, key(VirtualKey::kEnd), "abcd", 4},
        {"abcd", 4, 3, key(VirtualKey::kHome), "abcd", 0},
        {"abcd", 8, 2, key(VirtualKey::kBackspace), "acd", 1},
        {"abcd", 8, 0, key(VirtualKey::kBackspace), "abcd", 0},
        {"abcd", 8, 1, key(VirtualKey::kDelete), "acd", 1},
        {"abcd", 8, 4, key(VirtualKey::kDelete), "abcd", 4},
        {"abcd", 8, 1, key(kInsert), "a bcd", 1},
        {"abcd", 8, 1, key(VirtualKey::kEnter), "abcd", 1},
        // Control moves by words: letters and digits only.
        {"foo bar9", 20, 8, withControl(key(VirtualKey::kLeft)), "foo bar9", 4},
        {"foo bar", 20, 0, withControl(key(VirtualKey::kRight)), "foo bar", 3},
        {"foob", 4, 0, withControl(key(VirtualKey::kRight)), "foob", 3},
        // A key without a printable translation types nothing.
        {"ab", 8, 1, ctrl('q'), "ab", 1},
    };
    for (const Case& c : cases) {
        DUVorudTextBox box({0, 0, 100, 12}, c.maxLength, c.start, false);
        box.setCaret(c.caret);
        const Control::Value v = box.onKey(c.key);
        // The answer and the stored text are compared separately, because a key could change one
        // and not the other.
        EXPECT_EQ(textOf(v), c.text) << c.start << " key " << int(c.key.virtualKey) << " " << c.key.character;
        EXPECT_EQ(box.getText(), c.text) << c.start;
        EXPECT_EQ(box.getCaret(), c.caretAfter) << c.start << " key " << int(c.key.virtualKey);
    }
}

TEST(TextBoxKeys, DisabledBoxAnswersItsTextAndChangesNothing) {
    DUVorudTextBox box({0, 0, 100, 12}, 8, "abc", false);
    box.disable();
    EXPECT_EQ(textOf(box.onKey(character('x'))), "abc");
    EXPECT_EQ(box.getText(), "abc");
    // The single state is the one every box starts with, so the refused key has added nothing to
    // undo.
    EXPECT_EQ(box.getHistory().size(), 1u);
}

TEST(TextBoxKeys, NumericBoxStepsTheDigitUnderTheCaretWithinItsDigits) {
    struct Case {
        const char* start;
        int maxLength;
        int caret;
        KeyCode key;
        const char* text;
        int value;
    };
    // A step is worth the place under the caret. In 007 place 1 is the tens, so 7 + 10 = 17, and
    // place 2 gives 8. Going down stops at zero: 5 - 100 gives 0. Going up stops at the largest
    // number: 95 + 10 gives 99. The text after a step has no leading zeros. At place 1 of 123,
    // Backspace clears that one digit to give 103, while Delete clears from there to the end to
    // give 100. A letter is ignored.
    const Case cases[] = {
        {"007", 3, 1, character('='), "17", 17},
        {"007", 3, 2, key(kNumPadPlus), "8", 8},
        {"005", 3, 0, character('-'), "0", 0},
        {"050", 3, 1, key(kNumPadMinus), "40", 40},
        // Full digits stop at the largest number they hold instead of losing a digit.
        {"99", 2, 1, character('='), "99", 99},
        {"95", 2, 0, character('='), "99", 99},
        {"999", 3, 3, character('='), "999", 999},
        // Digits overwrite; Backspace and Delete write zeros.
        {"007", 3, 0, character('4'), "407", 407},
        {"123", 3, 1, key(VirtualKey::kBackspace), "103", 103},
        {"123", 3, 1, key(VirtualKey::kDelete), "100", 100},
        {"123", 3, 1, character('x'), "123", 123},
    };
    for (const Case& c : cases) {
        DUVorudTextBox box({0, 0, 100, 12}, c.maxLength, c.start, true);
        box.setCaret(c.caret);
        const Control::Value v = box.onKey(c.key);
        // A numeric box answers with an integer rather than text, and the comparison below only
        // makes sense if it did.
        ASSERT_TRUE(v.isInteger()) << c.start;
        EXPECT_EQ(v.asInt(), c.value) << c.start << " caret " << c.caret;
        EXPECT_EQ(box.getText(), c.text) << c.start << " caret " << c.caret;
        EXPECT_EQ(box.getValue(), c.value) << c.start;
    }
}

TEST(TextBoxKeys, NumericBoxIsPaddedByTheDrawAndSteppedOnTheShownDigits) {
    D2DDrawContext target(64, 16);
    DUVorudTextBox box({0, 0, 40, 12}, 3, "7", true);
    // The draw writes the padded digits back into the box. Without it, place 1 of the text "7"
    // would lie behind its only digit; in "007" it is the tens place, so the step gives 17.
    box.draw(&target, Control::Value::integer(7), false);
    EXPECT_EQ(box.getText(), "007");
    box.onKey(key(VirtualKey::kRight));
    EXPECT_EQ(box.onKey(character('=')).asInt(), 17);
    EXPECT_EQ(box.getText(), "17");
    // The step left "17" without padding, and the next draw restores the three digits so that
    // caret places match the number again.
    box.draw(&target, Control::Value::integer(box.getValue()), false);
    EXPECT_EQ(box.getText(), "017");
}

TEST(TextBoxHistory, UndoGoesBackToTheEmptyStartAndTheHistoryKeepsTenStates) {
    DUVorudTextBox box({0, 0, 100, 12}, 20, "abc", false);
    // The caret of a new box is at 0, so the letter goes in front of the text.
    box.onKey(character('x'));
    EXPECT_EQ(box.getText(), "xabc");
    // The history starts from an empty state and not from the text given to the constructor, so
    // Undo skips "abc" and ends at nothing.
    EXPECT_EQ(textOf(box.onKey(ctrl('z'))), "");
    EXPECT_EQ(box.getCaret(), 0);
    // One state left: Undo changes nothing.
    box.onKey(ctrl('z'));
    EXPECT_EQ(box.getHistory().size(), 1u);

    DUVorudTextBox typed({0, 0, 100, 12}, 20, "", false);
    const std::string letters = "abcdefghij";
    // Nine letters after the empty state make exactly ten states, the most that are kept.
    for (char c : letters.substr(0, 9)) typed.onKey(character(c));
    EXPECT_EQ(typed.getHistory().size(), 10u);
    EXPECT_EQ(typed.getHistory().front().text, "");
    // Keys that leave the text as it is add nothing, even when they move the caret.
    typed.onKey(key(VirtualKey::kHome));
    typed.onKey(key(VirtualKey::kRight));
    EXPECT_EQ(typed.getHistory().size(), 10u);
    // Home and Right left the caret behind the "a", so End has to bring it back before the last
    // letter is typed.
    typed.onKey(key(VirtualKey::kEnd));
    typed.onKey(character('j'));
    ASSERT_EQ(typed.getHistory().size(), 10u);
    // The tenth letter would make eleven states, so the oldest, the empty one, is dropped and "a"
    // becomes the first.
    EXPECT_EQ(typed.getHistory().front().text, "a");
    EXPECT_EQ(typed.getHistory().back().text, letters);
    typed.onKey(ctrl('z'));
    EXPECT_EQ(typed.getText(), "abcdefghi");
    EXPECT_EQ(typed.getCaret(), 9);
}

TEST(TextBoxClipboard, CopyCutAndPasteWithAndWithoutASelection) {
    struct Case {
        const char* start;
        int maxLength;
        int caret;
        // Both ends belong to the selection: 1 to 3 in "hello" is "ell".
        int selectFirst, selectLast;  // -1: no selection
        const char* clipboard;
        KeyCode key;
        const char* text;
        const char* clipboardAfter;
        int caretAfter;
    };
    // Without a selection Copy takes the whole text, but Cut does nothing and leaves the clipboard
    // as it was. A paste replaces the selection and starts where that began, not at the caret, so
    // "EL" over 1 to 3 ends at 3. A single-line box drops the tab and line break, so two of four
    // characters arrive. With six places and four used, "wx" fits and the caret stops at maxLength
    // - 1 = 5. A maxLength of INT_MAX makes the box multi-line.
    const Case cases[] = {
        {"hello", 20, 2, -1, -1, "old", ctrl('c'), "hello", "hello", 2},
        {"hello", 20, 0, 1, 3, "old", ctrl('c'), "hello", "ell", 0},
        {"hello", 20, 2, -1, -1, "old", ctrl('x'), "hello", "old", 2},
        {"hello", 20, 0, 1, 3, "old", ctrl('x'), "ho", "ell", 1},
        {"ab", 20, 1, -1, -1, "x\ty\n", ctrl('v'), "axyb", "x\ty\n", 3},
        {"hello", 20, 0, 1, 3, "EL", ctrl('v'), "hELo", "EL", 3},
        // Only the room left is filled; the caret stops on the last place.
        {"abcd", 6, 4, -1, -1, "wxyz", ctrl('v'), "abcdwx", "wxyz", 5},
        // A multi-line box keeps line breaks and tabs.
        {"ab", INT_MAX, 1, -1, -1, "x\ty\n", ctrl('v'), "ax\ty\nb", "x\ty\n", 5},
    };
    for (const Case& c : cases) {
        // Each row has its own clipboard, so what one row copies cannot reach the next.
        test_support::FakeClipboard clipboard;
        clipboard.text = c.clipboard;
        DUVorudTextBox box({0, 0, 100, 12}, c.maxLength, c.start, false);
        box.setCaret(c.caret);
        if (c.selectFirst >= 0) box.select(c.selectFirst, c.selectLast);
        box.onKey(c.key);
        EXPECT_EQ(box.getText(), c.text) << c.start << " " << c.key.character;
        EXPECT_EQ(clipboard.text, c.clipboardAfter) << c.start << " " << c.key.character;
        EXPECT_EQ(box.getCaret(), c.caretAfter) << c.start << " " << c.key.character;
    }
    test_support::FakeClipboard unreadable;
    // A clipboard that cannot be read must make Paste leave the text alone.
    unreadable.readable = false;
    DUVorudTextBox box({0, 0, 100, 12}, 20, "abc", false);
    box.onKey(ctrl('v'));
    EXPECT_EQ(box.getText(), "abc");
}

TEST(TextBoxKeys, CommandsComeFromTheInstalledKeyLookup) {
    // A scheme that binds Undo to F12 and nothing to Ctrl-z.
    struct Scheme : KeyCommands {
        // Zero means that no command is bound. Only the "PatternEditor" context is answered, so a
        // lookup under another name would find nothing.
        int commandForKey(std::string_view context, const KeyCode& k) override {
            return context == "PatternEditor" && k.virtualKey == 51 ? CommandId::kUndo : 0;
        }
    } scheme;
    // The scheme lives on this test's stack, so the previous lookup has to be put back before the
    // function ends. The checks in between are EXPECT and not ASSERT, which lets the test reach
    // that line after a failure too.
    KeyCommands* previous = setKeyCommands(&scheme);
    DUVorudTextBox box({0, 0, 100, 12}, 20, "", false);
    box.onKey(character('a'));
    box.onKey(ctrl('z'));
    EXPECT_EQ(box.getText(), "a");
    box.onKey(key(51));
    EXPECT_EQ(box.getText(), "");
    setKeyCommands(previous);
}

TEST(TextBoxMouse, AClickPutsTheCaretOnTheCharacterUnderThePointer) {
    // The width is 2 pixels of border on each side and five cells of 8 pixels, so sixteen letters
    // cannot all be shown and the box has to scroll.
    DUVorudTextBox box({10, 0, 10 + 4 + 8 * 5, 12}, 40, "", false);
    for (char c : std::string("abcdefghijklmnop")) box.onKey(character(c));
    ASSERT_GT(box.getScroll(), 0);
    struct Case {
        int x;
        int caret;
    };
    // The first visible cell starts at 10 + 2 = 12. Pixel 31 is 19 pixels further, and 19 / 8
    // gives cell 2. A click left of the box goes one character before the visible part, and one
    // far to the right goes behind the last letter. The expected carets use the scroll from before
    // the first click.
    const Case cases[] = {{12, box.getScroll()}, {12 + 8 * 2 + 3, box.getScroll() + 2}, {0, box.getScroll() - 1},
                          {500, 16}};
    for (const Case& c : cases) {
        box.onMouse({c.x, 5}, MouseFlags::kLeft);
        EXPECT_EQ(box.getCaret(), c.caret) << c.x;
    }
}

TEST(TextBoxText, SetTextMovesOnlyACaretPastTheEndAndDropsTheSelection) {
    DUVorudTextBox box({0, 0, 100, 12}, 40, "abcdef", false);
    box.setCaret(2);
    box.select(0, 1);
    box.setText("xyz");
    // Place 2 still exists in "xyz", so the caret stays. For "q" a caret at 3 is brought back to
    // 1, the new length.
    EXPECT_EQ(box.getCaret(), 2);
    EXPECT_FALSE(box.hasSelection());
    box.setCaret(3);
    box.setText("q");
    EXPECT_EQ(box.getCaret(), 1);
    // Replacing the text from code is not an edit to undo, so neither call added a state.
    EXPECT_EQ(box.getHistory().size(), 1u);
}

TEST(TextBoxDraw, TheCaretCellIsDrawnInTheInverseFontOnlyWhenFocused) {
    DUVorudTextBox box({0, 0, 80, 12}, 10, "", false);
    box.onKey(character('a'));
    box.onKey(character('b'));
    // Moves the caret from behind the "b" onto it, to cell 1. The other sample is taken in cell 3,
    // beyond the text.
    box.onKey(key(VirtualKey::kLeft));
    // The inverse font's cell is light where its glyph is not; the top row of a cell is empty.
    const int caretX = 2 + 8 * 1 + 1, otherX = 2 + 8 * 3 + 1;
    // Reads the colour byte just above alpha in the lowest byte, and calls it light above half.
    auto light = [](D2DDrawContext& target, int x) { return ((Inspection::readPixel(&target, x, 2) >> 8) & 0xFF) > 0x80; };
    D2DDrawContext focused(80, 12);
    box.draw(&focused, Control::Value::text(box.getText().c_str()), true);
    EXPECT_TRUE(light(focused, caretX));
    EXPECT_FALSE(light(focused, otherX));
    // A new target is used so that the inverse cell of the focused draw cannot be sampled again.
    D2DDrawContext unfocused(80, 12);
    box.draw(&unfocused, Control::Value::text(box.getText().c_str()), false);
    EXPECT_FALSE(light(unfocused, caretX));
}

TEST(TextEntryKeys, SearchEntryClosesOnEscapeAndKeepsItsText) {
    DUVorudSearchEntry search;
    search.active = true;
    for (char c : std::string("er")) search.onKey(character(c));
    EXPECT_TRUE(search.hasText());
    // Escape closes the entry but returns false. hasText() then turns false although the
    // characters are still there, because it also depends on the entry being active.
    EXPECT_FALSE(search.onKey(key(VirtualKey::kEscape)));
    EXPECT_FALSE(search.hasText());
    EXPECT_EQ(search.text, "er");
    EXPECT_EQ(search.caret, 2u);
    EXPECT_TRUE(search.onKey(key(VirtualKey::kReturn)));
    DUVorudTextEntry plain;
    plain.text = "ab";
    plain.caret = 1;
    plain.clear();
    EXPECT_FALSE(plain.hasText());
    EXPECT_EQ(plain.caret, 1u);
}
