/*
 * Edits one line of text, or a number of fixed width, in bitmap fonts with equal cells. In the
 * text box a key goes first to editKey for caret moves and deletions, then to commandKey for undo,
 * clipboard and typing, and finishKey closes both paths by scrolling, cutting to the maximum
 * length and recording history. caret, scroll and the selection are character indices into text,
 * so code that shortens the text has to keep them in step. Drawing first takes over the value it
 * is given, then renders into a cached context when something changed and copies that to the
 * target. The smaller text entry has its own key handling and draws straight to its target.
 */
#include "ui/toolkit/TextBox.h"

#include "platform/Desktop.h"
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/Sliders.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace TQ {

namespace {

// Bitmap fonts of the boxes: white, inverse and grey, in 8- and 6-pixel cells.
constexpr int kFontWhite = 0, kFontInverse = 1, kFontGrey = 4, kSmallFontWhite = 8, kSmallFontInverse = 9,
              kSmallFontGrey = 12;
constexpr int kNumPadPlus = 35, kNumPadMinus = 37, kInsert = 21;

// The character a key produces: the translated byte when it names one, else the base character.
int producedCharacter(const KeyCode& key) {
    if (key.translated != 0 && key.translated != KeyCode::kOtherCharacter) return key.translated;
    return key.character;
}

// The cast matters: std::isalnum is undefined for negative values, which bytes above 127 become
// where char is signed.
bool isLetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

//==================================================================================================
// Text entry.

bool DUVorudTextEntry::onKey(const KeyCode& key) {
    if (text.empty()) caret = 0;
    // The text may have become shorter since the last key, and std::string throws when erasing or
    // inserting past its end.
    caret = std::min(caret, text.size());
    switch (key.virtualKey) {
        case VirtualKey::kBackspace:
            if (caret > 0) text.erase(--caret, 1);
            return false;
        case VirtualKey::kDelete:
            if (caret < text.size()) text.erase(caret, 1);
            return false;
        case VirtualKey::kLeft:
            if (caret > 0) --caret;
            return false;
        case VirtualKey::kRight:
            if (caret < text.size()) ++caret;
            return false;
        case VirtualKey::kEscape:
            clear();
            if (text.empty()) caret = 0;
            return false;
        case VirtualKey::kReturn:
        case VirtualKey::kEnter:
            // Return and Enter are the keys that yield true, telling the caller that the entry is
            // finished; other keys yield false, whether or not they changed anything.
            return true;
        default:
            break;
    }
    const int c = producedCharacter(key);
    if (c > 0 && accepts(c, text.size())) {
        text.insert(caret, 1, static_cast<char>(c));
        ++caret;
    }
    return false;
}

void DUVorudTextEntry::draw(IDrawContext* ctx, int x, int y) {
    if (!ctx) return;
    const RGBA background = widgetColours[1];
    drawBitmapText(ctx, text.c_str(), x, y, widgetBitmapFont(kSmallFontWhite), background, 0);
    const std::size_t at = std::min(caret, text.size());
    // At the end of the text the caret is an inverse space. Cells are 6 pixels wide, so a caret at
    // 3 is drawn at x + 18.
    const char under = at < text.size() ? text[at] : ' ';
    drawBitmapChar(ctx, static_cast<std::uint8_t>(under), x + 6 * static_cast<int>(at), y,
                   widgetBitmapFont(kSmallFontInverse), background);
}

//==================================================================================================
// Text box: set-up and plain operations.

DUVorudTextBox::DUVorudTextBox(const Rect& r, int length, const char* initial, bool isNumeric)
    : Control(DUVorudClass::kTextBox, nullptr) {
    DUVorudTextBox::setup(r, length, initial, isNumeric);
}

DUVorudTextBox::~DUVorudTextBox() = default;

void DUVorudTextBox::setup(const Rect& r, int length, const char* initial, bool isNumeric) {
    rect = r;
    maxLength = length;
    numeric = isNumeric;
    caret = drawnCaret = scroll = 0;
    text = initial ? initial : "";
    if (numeric) value = static_cast<int>(std::atol(text.c_str()));
    colour = widgetColours[1];
    framed = true;
    enabled = true;
    // The empty text, not the given one: the first Undo after the first edit empties the box.
    history.clear();
    history.push_back({std::string(), 0});
    afterSetup();
}

DUVorudTextBox::TextSize DUVorudTextBox::getTextSize() { return {static_cast<int>(text.size()), 1}; }

void DUVorudTextBox::setText(const char* newText) {
    const std::string given = newText ? newText : "";
    // Setting the same text again returns early, so the selection and the caret survive.
    if (given == text) return;
    selectionState = anchor = selectionStart = selectionEnd = 0;
    text = given;
    const int length = static_cast<int>(text.size());
    if (caret > length) {
        caret = length;
        const int visibleWidth = (rect.width() - 4) / cellWidthPixels();
        // Puts the caret cell last in view. A width of 84 with 8-pixel cells shows 10 cells, so a
        // length of 25 scrolls to 16 and the caret at 25 takes the tenth cell.
        scroll = std::max(0, length - visibleWidth + 1);
        scrollToCaret();
    }
}

// The last index is part of the selection: select(2, 4) covers three characters.
void DUVorudTextBox::select(int first, int last) {
    selectionState = 2;
    anchor = selectionStart = first;
    selectionEnd = last;
}

void DUVorudTextBox::deleteSelection() {
    if (!hasSelection()) return;
    const int length = static_cast<int>(text.size());
    const int first = std::clamp(selectionStart, 0, length);
    // The indices are clamped because the text can be shorter than when it was selected. Deleting
    // 2 to 4 from "abcdef" leaves "abf" with the caret at 2.
    const int last = std::clamp(selectionEnd + 1, first, length);
    text.erase(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
    caret = selectionStart;
    selectionState = anchor = selectionStart = selectionEnd = 0;
}

std::string DUVorudTextBox::selectedText() const {
    const int length = static_cast<int>(text.size());
    // The same range as in deleteSelection, so cut puts on the clipboard exactly what it then
    // removes.
    const int first = std::clamp(selectionStart, 0, length);
    const int last = std::clamp(selectionEnd + 1, first, length);
    return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
}

void DUVorudTextBox::scrollToCaret() {
    // The offset of the last visible cell. With 10 cells it is 9, so a caret at 12 moves a scroll
    // of 0 to 3, just far enough to show it.
    const int shown = (rect.width() - 4) / cellWidthPixels() - 1;
    if (caret < scroll) {
        scroll = caret;
        setDirty(true);
    } else if (caret > scroll + shown) {
        scroll = caret - shown;
        setDirty(true);
    }
}

//==================================================================================================
// Text box: input.

Control::Value DUVorudTextBox::result() {
    if (numeric) return Value::integer(value);
    return Value::text(text.c_str());
}

Control::Value DUVorudTextBox::onMouse(Point point, int) {
    // Undoes the layout of draw: two pixels of inset, then equal cells from the scroll position. A
    // click beyond the text lands at its end.
    const int at = scroll + (point.x - rect.left - 2) / cellWidthPixels();
    caret = std::clamp(at, 0, static_cast<int>(text.size()));
    return result();
}

Control::Value DUVorudTextBox::onKey(const KeyCode& key) {
    if (!isEnabled()) return Value::text(text.c_str());
    // editKey returns true for keys it has dealt with, even when they changed nothing, which keeps
    // them from being looked up as commands or typed. finishKey must come after both, since it
    // works on the resulting text.
    if (!editKey(key)) commandKey(key);
    finishKey();
    return result();
}

bool DUVorudTextBox::editKey(const KeyCode& key) {
    const int length = static_cast<int>(text.size());
    const bool control = (key.modifiers & KeyModifier::kControl) != 0;
    switch (key.virtualKey) {
        case VirtualKey::kBackspace:
            // Numbers keep their digit count, so the digit under the caret becomes 0 and the caret
            // stays.
            if (numeric) {
                if (caret < length) text[static_cast<std::size_t>(caret)] = '0';
            } else if (hasSelection()) {
                deleteSelection();
            } else if (caret > 0) {
                text.erase(static_cast<std::size_t>(--caret), 1);
            }
            return true;
        case VirtualKey::kEnd:
            caret = length;
            return true;
        case VirtualKey::kHome:
            caret = 0;
            return true;
        case VirtualKey::kLeft:
            if (caret > 0) {
                // With Control the first step is unconditional and the rest run back over letters
                // and digits. In "foo bar" a caret at 7 goes to 4, the start of "bar", and from
                // there to 0.
                --caret;
                while (control && caret > 0 && isLetterOrDigit(text[static_cast<std::size_t>(caret) - 1])) --caret;
            }
            return true;
        case VirtualKey::kRight:
            // The caret stops on the last permitted place, not behind it. With Control it runs to
            // the end of the word: from 0 in "foo bar" to 3.
            if (caret < length && caret < maxLength - 1) {
                ++caret;
                while (control && caret < length && caret < maxLength - 1 &&
                       isLetterOrDigit(text[static_cast<std::size_t>(caret)]))
                    ++caret;
            }
            return true;
        case VirtualKey::kEnter:
            return true;
        case kInsert:
            if (!numeric) {
                deleteSelection();
                // The caret stays before the inserted space. Its position is limited again because
                // deleting the selection may have shortened the text.
                text.insert(static_cast<std::size_t>(std::min(caret, static_cast<int>(text.size()))), 1, ' ');
            }
            return true;
        case VirtualKey::kDelete:
            if (numeric) {
                // Zeroes the digits from the caret to the end: "1234" with the caret at 1 becomes
                // "1000".
                for (int i = caret; i < length; ++i) text[static_cast<std::size_t>(i)] = '0';
            } else if (hasSelection()) {
                deleteSelection();
            } else if (caret < length) {
                text.erase(static_cast<std::size_t>(caret), 1);
            }
            return true;
        default:
            return false;
    }
}

void DUVorudTextBox::commandKey(const KeyCode& key) {
    KeyCommands& commands = keyCommands();
    // The "PatternEditor" bindings are asked first, then the general ones, but just undo is acted
    // on from this lookup. The clipboard commands below go by the general bindings alone.
    int command = commands.commandForKey("PatternEditor", key);
    if (command == 0) command = commands.commandForKey({}, key);
    if (command == CommandId::kUndo) {
        undo();
        return;
    }
    // Branching off here gives number boxes undo but no clipboard commands.
    if (numeric) {
        numberKey(key);
        return;
    }
    switch (commands.commandForKey({}, key)) {
        case CommandId::kPaste:
            paste();
            break;
        case CommandId::kCopy:
            copy();
            break;
        case CommandId::kCut:
            cut();
            break;
        default:
            typeKey(key);
            break;
    }
}

void DUVorudTextBox::numberKey(const KeyCode& key) {
    long number = std::atol(text.c_str());
    const int c = producedCharacter(key);
    const int length = static_cast<int>(text.size());
    if (c >= '0' && c <= '9') {
        // Digits overwrite: "064" with the caret at 0 and a typed 1 becomes "164", and the caret
        // moves on until it reaches the last place.
        if (caret < length) text[static_cast<std::size_t>(caret)] = static_cast<char>(c);
        if (caret < maxLength - 1) ++caret;
        value = static_cast<int>(std::atol(text.c_str()));
        return;
    }
    const bool lower = c == '-' || key.virtualKey == kNumPadMinus;
    const bool raise = c == '=' || key.virtualKey == kNumPadPlus;
    if (!lower && !raise) return;
    // The place value of the digit under the caret; 0 for a caret past the last place.
    const int places = maxLength - caret - 1;
    // With a maximum length of 3 and the caret at 1, one place follows, so the step is 10. The
    // small addition keeps a power that comes out slightly low from being truncated, and the limit
    // of 9 places keeps the result within a 32-bit long.
    const long step = places < 0 ? 0 : static_cast<long>(std::pow(10.0, std::min(places, 9)) + 0.0001);
    // The largest number the digits hold: a raise stops there instead of growing a digit that
    // the length cut would then drop (99 + 1 would read 10).
    const long largest = maxLength >= 10 ? INT_MAX : static_cast<long>(std::pow(10.0, maxLength) + 0.0001) - 1;
    // Lowering stops at 0. A number already above the largest is left there by a raise, not pulled
    // down.
    number = lower ? std::max(number - step, 0L) : std::min(number + step, std::max(largest, number));
    value = static_cast<int>(number);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%d", value);
    text = printed;
}

void DUVorudTextBox::typeKey(const KeyCode& key) {
    if (key.character == 0 || key.translated == 0 || caret >= maxLength) return;
    deleteSelection();
    if (key.translated < 32) return;
    // The text may grow past the limit here; finishKey cuts it from the end. With a maximum of 4,
    // typing x at 1 in "abcd" gives "axbcd" and then "axbc".
    text.insert(static_cast<std::size_t>(std::min(caret, static_cast<int>(text.size()))), 1,
                static_cast<char>(key.translated));
    if (caret < maxLength - 1) ++caret;
}

void DUVorudTextBox::paste() {
    std::string pasted;
    // An unsuccessful clipboard read returns before the selection is deleted, so nothing is lost.
    if (!getClipboardText(pasted)) return;
    // Typing never puts tabs or line breaks into a one-line name or path; pasting does not either.
    if (!isMultiLine())
        std::erase_if(pasted, [](char c) { return static_cast<unsigned char>(c) < 32; });
    deleteSelection();
    const int length = static_cast<int>(pasted.size());
    const int at = std::min(caret, static_cast<int>(text.size()));
    // With a maximum length of 8 and the caret at 5, three characters are inserted however long
    // the clipboard text is. Old text pushed past the limit is cut by finishKey.
    const int room = std::max(0, maxLength - at);
    text.insert(static_cast<std::size_t>(at), pasted, 0, static_cast<std::size_t>(std::min(room, length)));
    // The sum is formed in 64 bits so that a very long clipboard text cannot overflow it before
    // the limit applies.
    caret = static_cast<int>(std::min(static_cast<long long>(at) + length, static_cast<long long>(maxLength) - 1));
}

// Without a selection the whole text is copied, whereas cut does nothing then and so cannot empty
// the box by accident.
void DUVorudTextBox::copy() { setClipboardText(hasSelection() ? selectedText() : text); }

void DUVorudTextBox::cut() {
    if (!hasSelection()) return;
    setClipboardText(selectedText());
    deleteSelection();
}

void DUVorudTextBox::undo() {
    // The last entry is the present text, so undoing drops it and restores the one before. The
    // first entry is kept as the floor. finishKey then finds the text equal to the last entry and
    // does not record the undo as a new edit.
    if (history.size() <= 1) return;
    history.pop_back();
    text = history.back().text;
    caret = history.back().caret;
}

void DUVorudTextBox::finishKey() {
    scrollToCaret();
    // Cutting comes before recording, so history holds the text as it is kept. A negative maximum
    // means no limit.
    if (maxLength >= 0 && text.size() > static_cast<std::size_t>(maxLength)) text.resize(static_cast<std::size_t>(maxLength));
    // Caret moves alone add no entry. Beyond the limit the oldest entry goes.
    if (history.empty() || history.back().text != text) {
        history.push_back({text, caret});
        if (history.size() > kHistoryLimit) history.pop_front();
    }
    // Read again here because undo, Backspace and Delete change the digits without touching value.
    if (numeric) value = static_cast<int>(std::atol(text.c_str()));
}

//==================================================================================================
// Text box: drawing.

void DUVorudTextBox::draw(IDrawContext* target, const Value& shown, bool isFocused) {
    if (shown.which() == Value::kText) {
        const char* t = shown.asText();
        if (!t) text.clear();
        else if (t != text.c_str()) text = t;  // owners often hand the box its own text
    } else if (shown.isInteger()) {
        char printed[32];
        // Pads to the full digit count, so each place has a digit for the caret: 99 with a maximum
        // length of 3 shows as "099". The cap of 20 keeps the result inside the buffer.
        if (numeric) std::snprintf(printed, sizeof printed, "%.*d", std::clamp(maxLength, 0, 20), shown.asInt());
        else std::snprintf(printed, sizeof printed, "%d", shown.asInt());
        text = printed;
    }
    const int width = rect.width();
    // A focused box is rendered at each draw, and drawnFocus adds one more after the focus leaves,
    // to remove the caret. Scrolling is not compared here, since scrollToCaret marks the box
    // dirty.
    const bool unchanged = drawnText == text && drawnCaret == caret && !isFocused && !drawnFocus && !isDirty() &&
                           context && context->getWidth() == width;
    if (!unchanged) {
        drawnFocus = isFocused;
        drawnCaret = caret;
        drawnText = text;
        setDirty(false);
        if (!context || context->getWidth() != width || context->getHeight() != kFaceHeight) {
            delete context;
            context = new D2DDrawContext(width, kFaceHeight, 0x00000000, 5);
        }
        D2DDrawContext* c = context;
        c->clear(0x00000000);
        if (background) background->draw(c, {0, 0, width, kFaceHeight}, {0, 0, background->getWidth(), background->getHeight()});
        const bool smallCells = small;
        const int cell = cellWidthPixels();
        // The clamp keeps the pointer passed below within the string when the text has become
        // shorter than the scroll position.
        const int from = std::clamp(scroll, 0, static_cast<int>(text.size()));
        const int plainFont = enabled ? (smallCells ? kSmallFontWhite : kFontWhite) : (smallCells ? kSmallFontGrey : kFontGrey);
        BitmapFont* inverse = widgetBitmapFont(smallCells ? kSmallFontInverse : kFontInverse);
        drawBitmapText(c, text.c_str() + from, 2, 2, widgetBitmapFont(plainFont), 0x00000000, 0);
        if (isFocused) {
            if (enabled) {
                const char under = caret >= 0 && caret < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(caret)] : ' ';
                // The character under the caret is drawn again in the inverse font over the plain
                // one. With caret 12, scroll 3 and 8-pixel cells that is at 9 x 8 + 2 = 74.
                drawBitmapChar(c, static_cast<std::uint8_t>(under), (caret - scroll) * cell + 2, 2, inverse, colour);
            } else {
                drawBitmapText(c, text.c_str(), 2, 2, inverse, colour, 0);
            }
        }
    }
    // Without a target the cached picture has still been updated. Unframed, the source offset of 2
    // matches the inset, so the text does not shift.
    if (!target || !context) return;
    if (framed) context->drawToAt(target, rect, {0, 0});
    else context->drawToAt(target, {rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 1}, {2, 2});
}

}  // namespace TQ
