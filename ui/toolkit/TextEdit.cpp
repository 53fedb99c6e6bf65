/*
 * Edits, scrolls and paints text that may run over several lines, with completion in the code
 * editor and a skinned variant for boxes. A key first changes text or caret, then onKey brings the
 * caret into view and updates the selection; the code editor wraps that step and looks up
 * completions at the new caret. Caret and selection are offsets into one string, which TextLines
 * turns into lines and columns when needed. Drawing takes the shown value over as the text, paints
 * in box-local coordinates and places the scroll bar, so the mouse code finds the bar where the
 * last draw put it.
 */
#include "ui/toolkit/TextEdit.h"

#include "platform/MulDiv.h"
#include "platform/ThemeColours.h"
#include "ui/toolkit/WidgetServices.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace TQ {
namespace {

// Command ids of the editor's command tree besides those of the text boxes.
constexpr int kSelectChannelCommand = 67;
// Virtual keys of the modifier keys themselves.
constexpr int kShiftKey = 54, kControlKey = 55;

}  // namespace

// Returns a separate string, so a caller may assign it to the very text that `shown` or `current`
// points into. A value that is neither text nor integer leaves the current text.
std::string shownValueText(const Control::Value& shown, int digits, const std::string& current) {
    if (shown.which() == Control::Value::kText) return shown.asText() ? shown.asText() : current;
    if (!shown.isInteger()) return current;
    char printed[32];
    // Zero takes the plain format because a precision of 0 would print the number 0 as nothing.
    // With 3 digits, 7 gives "007" and -7 gives "-007". The limit of 20 digits plus sign and
    // terminator fits the 32-byte buffer even when a box passes INT_MAX.
    if (digits != 0)
        std::snprintf(printed, sizeof printed, "%.*d", std::clamp(digits, 0, 20), shown.asInt());
    else
        std::snprintf(printed, sizeof printed, "%d", shown.asInt());
    return printed;
}

DUVorudTextEdit::DUVorudTextEdit() : DUVorudTextBox({0, 0, 1, 1}, 0, nullptr, false), textColour(widgetColours[3]) {
    scrollBar.setColour(widgetColours[4]);
}

int DUVorudTextEdit::setCaret(int column, int line) {
    if (column < 0 || line < 0) return caret;
    caret = TextLines::positionOf(text, column, line);
    return caret;
}

// Keys handled in the switch answer a null text, which shownValueText reads as "keep the current
// text"; keys passed on to the one-line box answer the full text.
Control::Value DUVorudTextEdit::onKey(const KeyCode& key) {
    if (key.released) return Value::notHandled();
    const int old = caret;
    const int line = TextLines::lineOf(text, caret);
    bool ownKey = true;
    switch (key.virtualKey) {
        case VirtualKey::kReturn:
        case VirtualKey::kEnter:
            // In a one-line box, or with Control held, the key commits: the text is answered at
            // once and neither caret nor selection changes.
            if (!isMultiLine() || (key.modifiers & KeyModifier::kControl)) return Value::text(text.c_str());
            // Must come before the insertion, since it moves the caret to where the line break
            // belongs.
            deleteSelection();
            text.insert(static_cast<std::size_t>(std::min<int>(caret, static_cast<int>(text.size()))), 1, '\n');
            // Only a multi-line box gets here, so maxLength is INT_MAX and the test keeps the
            // increment from overflowing.
            if (caret < maxLength - 1) ++caret;
            rememberedColumn = 0;
            break;
        case VirtualKey::kEnd:
            // A caret already on a line break goes to the end of the whole text, so a second End
            // leaves the line. Otherwise INT_MAX asks for the last column and relies on positionOf
            // to limit it to the line.
            if (caret < static_cast<int>(text.size()) && text[static_cast<std::size_t>(caret)] == '\n')
                caret = static_cast<int>(text.size());
            else
                setCaret(INT_MAX, line);
            break;
        case VirtualKey::kHome:
            // The first Home goes to the start of the line, a second one to the start of the text.
            if (TextLines::columnOf(text, caret) != 0) {
                rememberedColumn = 0;
                setCaret(0, line);
            } else {
                caret = 0;
            }
            break;
        case VirtualKey::kUp:
            // Up and Down aim at the remembered column, not the present one, so crossing a shorter
            // line does not lose the column the caret came from.
            if (line > 0) setCaret(rememberedColumn, line - 1);
            break;
        case VirtualKey::kDown:
            setCaret(rememberedColumn, line + 1);
            break;
        default: {
            // The command selects the whole text here. Both ends are inclusive, so an empty text
            // gets an end of -1 and draw's selection loop does not run. Returning at once skips
            // the code below that would drop the selection again.
            if (keyCommands().commandForKey("PatternEditor.Pattern", key) == kSelectChannelCommand) {
                selectionState = 2;
                anchor = caret;
                selectionStart = 0;
                selectionEnd = static_cast<int>(text.size()) - 1;
                return Value::text(nullptr);
            }
            DUVorudTextBox::onKey(key);
            ownKey = false;
            // Taken after the base class has moved the caret, so the next Up or Down starts from
            // the new column.
            rememberedColumn = TextLines::columnOf(text, caret);
        }
    }
    scrollToCaret();

    const bool shift = key.modifiers & KeyModifier::kShift;
    // Only keys that yield no character extend a selection; Shift with a letter is typing, and
    // Shift alone starts none.
    if (shift && key.character == 0 && key.translated == 0 && key.virtualKey != 0 && key.virtualKey != kShiftKey) {
        if (selectionState != 2) {
            // The anchor is the first character passed over, not a gap between characters. From
            // caret 5, Shift+Left gives caret 4 and anchor 4, selecting 4..4; Shift+Right gives
            // caret 6, anchor 5 and an end of 5, selecting 5..5. Later Shift moves keep this
            // anchor.
            anchor = caret < old ? old - 1 : old;
            selectionState = 2;
        }
        const int e = caret > anchor ? caret - 1 : caret;
        selectionStart = std::min(e, anchor);
        selectionEnd = std::max(e, anchor);
    } else {
        // Control pressed alone must not drop the selection, or nothing would be left by the time
        // the copy key arrives. Copy itself keeps it too, so it can be repeated.
        const bool keep = (shift && caret != old) ||
                          (key.character == 0 && (key.virtualKey == 0 || key.virtualKey == kControlKey)) ||
                          keyCommands().commandForKey("", key) == CommandId::kCopy;
        if (!keep) selectionState = 0;
    }
    return ownKey ? Value::text(nullptr) : Value::text(text.c_str());
}

Control::Value DUVorudTextEdit::onMouse(Point point, int flags) {
    // draw gives the scroll bar a rectangle relative to the box, so the pointer is converted
    // before it is compared or passed on.
    const Point local{point.x - rect.left, point.y - rect.top};
    const Rect& bar = scrollBar.getRect();
    const bool inBar = local.x >= bar.left && local.x <= bar.right && local.y >= bar.top && local.y <= bar.bottom;
    // An active bar keeps receiving the pointer even outside its rectangle, instead of the caret
    // jumping.
    if (inBar || scrollBar.isActive()) {
        const Value v = scrollBar.onMouse(local, flags);
        if (v.handled() && v.isInteger()) {
            firstLine = v.asInt();
            setDirty(true);
        }
    } else if ((flags & MouseFlags::kLeft) && font && font->cellWidth > 0 && font->lineHeight > 0) {
        // Without a font there is no cell to place the caret by: the click is ignored.
        setCaret(local.x / font->cellWidth + firstColumn, local.y / font->lineHeight + firstLine);
    }
    return Value::integer(0);
}

Control::Value DUVorudTextEdit::onWheel(Point, float distance) {
    if (scrollBar.isVisible()) {
        // Scrolling down stops with the last two lines in view: with 10 lines, firstLine goes no
        // higher than 8.
        if (distance > 0)
            firstLine = std::max(0, firstLine - 1);
        else if (firstLine < getTextSize().lines - 2)
            ++firstLine;
        setDirty(true);
    }
    return Value::integer(0);
}

bool DUVorudTextEdit::isActive() { return scrollBar.isVisible() && scrollBar.isActive(); }

// With a font, only the horizontal scroll follows the caret; firstLine is moved by the scroll bar,
// the wheel and the code editor's onKey.
void DUVorudTextEdit::scrollToCaret() {
    if (!font) {
        DUVorudTextBox::scrollToCaret();
        return;
    }
    caret = std::min(caret, static_cast<int>(text.size()));
    // One column less than fits, because it is the distance from the first to the last visible
    // column. With 96 usable pixels and cells of 8 it is 11, so a caret in column 15 moves
    // firstColumn from 0 to 4.
    const int visibleColumns = font->cellWidth > 0 ? (rect.width() - 2 * margin) / font->cellWidth - 1 : 0;
    const int column = TextLines::columnOf(text, caret);
    const int before = firstColumn;
    if (column < firstColumn) firstColumn = column;
    if (column > firstColumn + visibleColumns) firstColumn = column - visibleColumns;
    if (firstColumn != before) setDirty(true);
}

DUVorudTextBox::TextSize DUVorudTextEdit::getTextSize() {
    const TextLines::Size size = TextLines::textSize(text, isMultiLine());
    return {size.columns, size.lines};
}

// Everything is painted into an off-screen context and copied to the target in one step at the
// end. Without a target, the text and the scroll bar's state are still updated.
void DUVorudTextEdit::draw(IDrawContext* target, const Value& shown, bool isFocused) {
    // Replaced directly: selection, caret and scroll stay.
    text = shownValueText(shown, 0, text);
    if (!font) {
        DUVorudTextBox::draw(target, shown, isFocused);
        return;
    }
    const int w = rect.width(), h = rect.height();
    const int advance = font->advance();
    const int lineHeight = std::max(1, font->lineHeight);
    D2DDrawContext c(w, h, getColour(), 5);
    if (background) background->drawAt(&c, {0, 0, w, h}, {0, 0});
    const Point origin{margin - firstColumn * advance, margin - firstLine * lineHeight};
    c.setFont(font->font);
    c.setFontColour(textColour);
    // Only the lines in view are laid out: a long code block costs what its window shows.
    const int shownFirst = std::max(0, firstLine);
    // Two rows more than fit completely, to cover lines cut off at an edge: 100 pixels at 16 per
    // line give 6 + 2 = 8.
    const int shownRows = h / lineHeight + 2;
    const int from = shownFirst == 0 ? 0 : TextLines::positionOf(text, 0, shownFirst);
    const int to = TextLines::positionOf(text, 0, shownFirst + shownRows);
    if (from == 0 && to >= static_cast<int>(text.size())) {
        c.drawText(text.c_str(), {origin.x, origin.y, w - 1 - margin, h}, false, 0);
    } else {
        const std::string window =
            text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(std::max(0, to - from)));
        // The substring begins with line shownFirst, so it is drawn at that line's own height.
        // With margin 2, line height 16 and firstLine 20, origin.y is -318 and top is 2.
        const int top = origin.y + shownFirst * lineHeight;
        c.drawText(window.c_str(), {origin.x, top, w - 1 - margin, h}, false, 0);
    }

    // Takes offsets into the whole text, not into the window drawn above; the result may lie
    // outside the view.
    const auto cellAt = [&](int position) {
        const int x = origin.x + TextLines::columnOf(text, position) * advance;
        const int y = origin.y + TextLines::lineOf(text, position) * lineHeight;
        return Rect{x, y, x + advance, y + lineHeight};
    };
    if (isFocused) {
        if (selectionState != 0) {
            c.setFillColour(themeColours[3]);
            const int last = std::min(selectionEnd, static_cast<int>(text.size()) - 1);
            // Draws the selection line by line and skips the line breaks. For "ab\n\ncd" with 0..5
            // selected, it draws "ab", finds an end before the start on the empty line, then draws
            // "cd".
            for (int start = std::max(selectionStart, 0); start <= last;) {
                const int lineEnd = TextLines::lineEnd(text, start);
                const int end = std::min(lineEnd - 1, last);
                if (end >= start) {
                    const std::string part = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1));
                    const Rect first = cellAt(start);
                    c.drawText(part.c_str(), {first.left, first.top, first.left + advance * static_cast<int>(part.size()), first.bottom},
                               true, 0);
                }
                start = lineEnd + 1;
            }
        }
        // The caret cell is painted after the selection and covers it, so it takes another glyph
        // colour when it lies inside.
        const bool inSelection = selectionState != 0 && caret >= selectionStart && caret <= selectionEnd;
        c.setFontColour(inSelection ? themeColours[3] : widgetColours[1]);
        c.setFillColour(widgetColours[3]);
        const unsigned char under =
            caret < static_cast<int>(text.size()) ? static_cast<unsigned char>(text[static_cast<std::size_t>(caret)]) : 0;
        // A line break, a space or the end of the text has no glyph to show, so the caret appears
        // as a filled blank cell.
        const char glyph[2] = {under > 32 ? static_cast<char>(under) : ' ', 0};
        c.drawText(glyph, cellAt(caret), true, 0);
    }
    if (isMultiLine()) {
        const int visibleRows = h / lineHeight;
        const int lines = getTextSize().lines;
        // The wheel scrolls only while the bar is visible, so this decision also switches wheel
        // scrolling on and off.
        const bool shownBar = lines > 2 && lines > visibleRows;
        scrollBar.setVisible(shownBar);
        if (shownBar) {
            scrollBar.page = visibleRows;
            scrollBar.total = lines;
            Rect bounds{w - advance, 0, w, h};
            scrollBar.setRect(bounds);
            scrollBar.draw(&c, Value::integer(firstLine), false);
        }
    }
    if (target) target->copyFrom(&c, {0, 0, w, h}, {rect.left, rect.top});
}

// An open completion sees the key first: Tab, Return or plain Enter inserts it and Escape closes
// it, and none of these reaches the text editor. Other keys edit as usual, after which the
// completion is worked out anew.
Control::Value DUVorudCodeEdit::onKey(const KeyCode& key) {
    if (isActive() && !key.released) {
        const bool accept = key.virtualKey == VirtualKey::kTab || key.virtualKey == VirtualKey::kReturn ||
                            (key.virtualKey == VirtualKey::kEnter && key.modifiers == 0);
        if (accept) {
            const std::size_t at = static_cast<std::size_t>(std::clamp(caret, 0, static_cast<int>(text.size())));
            text.insert(at, completion.completion);
            // The caret goes behind the inserted part: at offset 3, a completion of 4 characters
            // leaves it at 7. The length has to be read before the completion is reset.
            caret = static_cast<int>(at + completion.completion.size());
            resetCompletion();
            updateCompletion(true);
            return Value::text(text.c_str());
        }
        if (key.virtualKey == VirtualKey::kEscape) {
            completion.reset();
            completion.selectSingle(text, caret);
            setDirty(true);
            return Value::text(text.c_str());
        }
    }
    DUVorudTextEdit::onKey(key);
    if (visibleLines != 1) {
        const int line = TextLines::lineOf(text, caret);
        if (line < firstLine) firstLine = line;
        else if (line >= firstLine + visibleLines - 1) firstLine = line - visibleLines + 1;
    }
    resetCompletion();
    static constexpr std::string_view kCompleting = "([abcdefghijklmnopqrstuvwxyz_0123456789.";
    // The search runs after a Backspace or a character that can belong to a name, call or index;
    // capitals are not in the set. Other keys only get selectSingle.
    if (key.virtualKey == VirtualKey::kBackspace ||
        (key.translated != 0 && kCompleting.find(static_cast<char>(key.translated)) != std::string_view::npos))
        updateCompletion(true);
    else
        completion.selectSingle(text, caret);
    return Value::text(text.c_str());
}

Control::Value DUVorudCodeEdit::onMouse(Point point, int flags) {
    // The click may move the caret, and the candidates belong to its old position.
    resetCompletion();
    return DUVorudTextEdit::onMouse(point, flags);
}

// A single candidate with nothing left to insert does not count as open, and drawCompletion shows
// no popup for it either.
bool DUVorudCodeEdit::isActive() {
    return DUVorudTextEdit::isActive() || !completion.completion.empty() || completion.candidates.size() > 1;
}

void DUVorudCodeEdit::drawCompletion(IDrawContext* target, const Point& origin) {
    const auto& candidates = completion.candidates;
    if (candidates.empty() || (candidates.size() == 1 && completion.completion.empty()) || !font) return;
    const int advance = font->advance();
    const int lineHeight = font->lineHeight;
    const int b = border();
    const int caretX = rect.left + origin.x + b + TextLines::columnOf(text, caret) * advance;
    const int caretY = rect.top + origin.y + b + TextLines::lineOf(text, caret) * lineHeight;
    std::string word;
    wordBeforeCaret(word, text, caret, false);
    std::size_t widest = 0;
    for (const KeywordCandidate& k : candidates)
        widest = std::max(widest, std::string_view(k.entry->displayName ? k.entry->displayName : "").size());
    // Lines the names up with the start of the word being typed: with the caret at x 100, a word
    // of 3 characters and an advance of 8, the list starts at 76.
    const int x0 = caretX - static_cast<int>(word.size()) * advance;
    const int x1 = x0 + static_cast<int>(widest) * advance;
    const int y0 = caretY + lineHeight;
    target->setFont(font->font);
    target->setFontColour(0x7F91A9FF);
    target->setFillColour(0x313E4FC0);
    target->fillRect({x0 - b, y0, x1 + b, y0 + b + static_cast<int>(candidates.size()) * lineHeight});
    int y = y0;
    for (const KeywordCandidate& k : candidates) {
        target->drawText(k.entry->displayName ? k.entry->displayName : "", {x0, y, x1, y + lineHeight}, false, 0);
        y += lineHeight;
    }
}

// ---- Skinned text box.

Control::Value TextBox::onMouse(Point point, int flags) {
    trackMouse(point, flags);
    if (flags & MouseFlags::kLeft) {
        // At least 1, so the division below cannot fail. A small box uses five eighths of the font
        // size as its cell width, for example 10 for size 16.
        const int width = std::max(1, small ? MulDiv(getStyle()->fontSize, 5, 8) : getStyle()->unit);
        const int x = point.x - rect.left - (isFramed() ? 2 : 0);
        // A click right of the text puts the caret behind the last character, and one left of it
        // on the first.
        setCaret(std::clamp(x / width, 0, static_cast<int>(text.size())));
    }
    return result();
}

void TextBox::draw(IDrawContext* target, const Value& shown, bool isFocused) {
    const int b = border();
    const int w = rect.width(), h = rect.height();
    if (w < b) return;
    const Rect content = isFramed() ? Rect{b, b, w, h} : Rect{0, 0, w, h};
    text = shownValueText(shown, maxLength, text);  // padded in any box with a length
    setCornerRadius(target, 0);
    if (!face) {
        D2DDrawContext back(w, h, 0, 5);
        back.clear(shape.colour);
        // The target's present pixels go in before the rounded rectangle, so what lies behind the
        // box shows around its corners.
        if (target) back.copyFrom(target, rect, {0, 0});
        back.setFillColour(accentColour);
        back.fillRoundRect({0, 0, w, h}, shape);
        back.toBitmap(background);
        // A marker unlike the usual contents, so that the comparison with drawnText below finds a
        // difference.
        drawnText = "XXREDRAWXX";
    }
    if (!numeric) {
        if (margin != b) {
            margin = b;
            delete context;
            context = nullptr;
        }
        DUVorudTextEdit::draw(target, Value::text(text.c_str()), isFocused);
        return;
    }
    // The cached face is reused only if the box has no focus now and had none at the last draw;
    // the first draw after losing focus must repaint to remove the caret.
    const bool unchanged =
        drawnText == text && drawnCaret == caret && !isFocused && !drawnFocus && !isDirty() && face;
    if (!unchanged) {
        drawnFocus = isFocused;
        drawnCaret = caret;
        drawnText = text;
        setDirty(false);
        D2DDrawContext c(w, h, 0x00000000, 5);
        if (background) background->drawAt(&c, {0, 0, w, h}, {0, 0});
        c.setFontByName("Quorvenda", cellHeight(), small ? 8 : 0);
        c.setFontColour(themeColours[18]);
        // Limits the scroll to the text's length, so the pointer passed on goes no further than
        // the terminator, which draws as an empty text.
        const std::size_t first = std::min(static_cast<std::size_t>(std::max(scroll, 0)), text.size());
        c.drawText(text.c_str() + first, content, false, 0);
        if (isFocused) {
            c.setFillColour(themeColours[18]);
            c.setFontColour(widgetColours[1]);
            const int advance = cellWidth();
            if (isEnabled()) {
                const int x = content.left + (caret - scroll) * advance;
                const char glyph[2] = {caret < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(caret)] : ' ', 0};
                c.drawText(glyph, {x, content.top, x + advance, content.bottom}, true, 0);
            } else {
                // A disabled box has no caret cell; focus is shown by drawing its text on a filled
                // background.
                c.drawText(text.c_str(), content, true, 0);
            }
        }
        c.toBitmap(face);
    }
    if (target && face) face->drawAt(target, rect, {0, 0});
}

}  // namespace TQ
