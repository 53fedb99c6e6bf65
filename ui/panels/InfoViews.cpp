// The information bar's other views: the log, the code popup's help and the score pane. Each
// draws into the bar's canvas in bar coordinates. User-interface thread; the log is read under
// its reader, the play position under the song's lock tried once.
#include "ui/panels/InfoUI.h"

#include "engine/cells/Cell.h"
#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "engine/support/Log.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/score/ConcertDisplay.h"
#include "ui/score/Layouts.h"
#include "ui/score/View.h"
#include "ui/toolkit/CodeKeywords.h"
#include "ui/toolkit/D2DBitmap.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace TQ {

namespace {

// Fills three of the bar's views. The log view copies the stored lines, then stacks them up from
// the bottom edge. The code help view shows the first text that applies: a picked address, the
// cursor cell's formula while the popup is hidden, the keyword at the caret, or the popup's title.
// The score view picks a span of rows, the selection or whole bars in concert mode, and hands it
// to the score pane, which is marked dirty when its margins or source change. Drawing help text
// sets textShown, and nothing here clears it.
constexpr int kForeground = 11;
constexpr RGBA kLightGrey = 0xC0C0C0FF;
constexpr const char* kFace = "Quorvenda";
constexpr int kPlain = 0;  // no font style bits
// The icon before a keyword's usage: the face's syntax glyph.
constexpr const char kSyntaxGlyph[] = "\xC4";

// A formula's member for the field kind under the cursor, and a member's property name.
int memberOfField(int kind) {
    // Member 0 is the whole cell's formula, so a field kind not listed falls back to that one. The
    // effect field picks member 7, the effect's type, not 6, the effect as a whole.
    switch (kind) {
        case ColumnKind::kPitch:
            return 1;
        case ColumnKind::kNumber:
        case ColumnKind::kInstrument:
            return 2;
        case ColumnKind::kVolume:
            return 3;
        case ColumnKind::kEffect:
            return 7;
        default:
            return 0;
    }
}

const char* propertyName(int member) {
    static constexpr const char* kNames[] = {"",       ".pitch",  ".instrument",  ".volume",      ".pan",
                                             ".depth", ".effect", ".effect.type", ".effect.param"};
    // The table covers members 0 to 8; member 9, the cell code, has no property name and gets the
    // empty one, as does a negative number.
    return member >= 0 && member < 9 ? kNames[member] : "";
}

// Null when the cell has no formula for the member. The pointer leads into the cell's own list, so
// it must not be kept beyond the node it came from.
const std::string* formulaText(const DUVorudSubrow& cell, int member) {
    const FormulaList::Node* node = cell.formulas.find(member);
    return node ? &node->text : nullptr;
}

}  // namespace

void DUVorudInfoUI::barOf(int row, int a, int m, int rows, int& first, int& last) {
    // With no rows the span is still 0..0, so last never goes below 0.
    last = std::max(0, rows - 1);
    first = 0;
    if (m <= 0) return;
    a = std::max(0, a);
    row = std::max(0, row);
    // A row in the anacrusis gets the pickup and the first full bar together: with a 4 and m 16,
    // row 2 gives 0..19, cut at the pattern's end.
    if (row < a) {
        last = std::min(last, a + m - 1);
        return;
    }
    // Steps back to the start of the row's own bar, counted from the anacrusis: with a 4 and m 16,
    // row 25 lies 21 % 16 = 5 rows into its bar, so the span is 20..35.
    first = row - (row - a) % m;
    last = std::min(last, first + m - 1);
}

// ---- Log

void DUVorudInfoUI::drawLog(IDrawContext& canvas) {
    const Global* services = Global::instance();
    if (!services) return;
    const Style* s = getStyle();
    const int h = rect.height();
    // The lines are copied under the reader and drawn after it: writers wait for no drawing.
    std::vector<std::string> lines;
    {
        Log::Reader reader(const_cast<Global*>(services)->log);
        for (int i = 0; i < reader.stored(); ++i) lines.emplace_back(reader.line(i));
    }
    canvas.setFontByName(kFace, s->fontSize, kPlain);
    canvas.setFontColour(themeColours[kForeground]);
    // Starts one line below the bottom border; the loop moves the top up before it draws each
    // entry.
    Rect box{s->unit, h - s->border, rect.width(), h - s->border + s->fontSize};
    for (const std::string& line : lines) {
        // Tested before the move, so the last entry drawn may begin above the top border and show
        // only in part.
        if (box.top < s->border) break;
        // An entry takes one row per line break, plus one when its last line is not closed by a
        // break: "a\nb" takes two rows, "a\n" one. An empty entry still takes one.
        int breaks = static_cast<int>(std::count(line.begin(), line.end(), '\n'));
        if (line.empty() || line.back() != '\n') ++breaks;
        box.top -= s->fontSize * breaks;
        canvas.drawText(line.c_str(), box, false, 0);
    }
}

// ---- Code help

std::string DUVorudInfoUI::formulaSummary(const DUVorudSubrow& cell, int kind, int column, const std::string& address,
                                          bool& reduced) {
    const int member = memberOfField(kind);
    const std::string* whole = formulaText(cell, 0);
    const std::string* code = formulaText(cell, 9);
    std::string prefix, text;
    // A pitch field prefers the whole cell's formula or the cell code to its own. When the cell
    // also has a pitch formula, the odd columns show that one instead, so the cursor can reach
    // both. Past this test, whole or code is known to be set.
    if (kind != ColumnKind::kPitch || (!whole && !code) || (cell.formulas.contains(1) && column % 2 == 1)) {
        prefix = std::string(propertyName(member)) + " = ";
        if (const std::string* own = formulaText(cell, member)) text = *own;
    } else if (whole) {
        prefix = address + " = ";
        text = *whole;
    } else {
        // Cell code on one line.
        for (std::size_t i = 0; i < code->size(); ++i) {
            // A "\r\n" pair must become one separator, so its '\r' is dropped here and the '\n'
            // writes it: "a=1\r\nb=2" reads "a=1; b=2". A lone '\r' or '\n' counts as a break too.
            const char c = (*code)[i];
            if (c == '\r' && i + 1 < code->size() && (*code)[i + 1] == '\n') continue;
            if (c == '\n' || c == '\r') text += "; ";
            else text += c;
        }
    }
    // Both limits count the formula without its prefix. Above 80 characters the caller draws in
    // half the font size; above 120 the text is also cut, so 130 characters become 120 and three
    // dots.
    reduced = text.size() > 80;
    if (text.size() > 120) text = text.substr(0, 120) + "...";
    if (text.empty()) return {};
    return prefix + text;
}

bool DUVorudInfoUI::drawCodeHelp(IDrawContext& canvas) {
    if (!codePopup || !editState) return false;
    const Style* s = getStyle();
    const int w = rect.width(), h = rect.height();
    const int u = s->unit, f = s->fontSize, b = s->border;
    const Rect whole{0, 0, w, h};
    canvas.setFontColour(themeColours[kForeground]);
    // Picking comes first: while an address is being picked it replaces the other help, whether or
    // not the popup is visible.
    if (codePopup->isPicking()) {
        std::string picked;
        codePopup->insertPickedAddress(picked);
        canvas.setFontByName(kFace, scaleToDpi(14), kPlain);
        canvas.drawText(picked.c_str(), whole, false, TextFlags::kCentre | TextFlags::kCentreVertically);
        textShown = true;
        return true;
    }
    if (!codePopup->isVisible()) {
        Pattern* pattern = shownPattern();
        if (!pattern) return false;
        const Position& at = editState->cursor;
        std::string address;
        const Annotation* note = pattern->annotations.findAt(at);
        // An annotation that stays within one row names the cell better than its coordinates, so
        // its text stands in as the address; one spanning several rows would not say which row is
        // meant.
        if (note && note->start.row == note->end.row) address = "@" + note->text;
        else codePopup->addressText(at, address, true);
        bool reduced = false;
        const std::string line = formulaSummary(shownCell(), fieldKindAtCursor(), at.column, address, reduced);
        if (line.empty()) return false;
        canvas.setFontByName(kFace, reduced ? f / 2 : u, kPlain);
        canvas.drawText(line.c_str(), whole, false, TextFlags::kCentre | TextFlags::kCentreVertically);
        textShown = true;
        return true;
    }
    if (const CodeKeyword* keyword = codePopup->currentKeyword()) {
        canvas.setFontByName(kFace, 3 * f, kPlain);
        canvas.drawText(kSyntaxGlyph, {3 * u, u, 3 * u + 3 * f, u + 3 * f}, false, 0);
        canvas.setFontByName("Arial", u, FontStyle::kBold);
        canvas.drawText("SYNTAX", {3 * u, u + 3 * f, 6 * u, u + 4 * f}, false, TextFlags::kCentre);
        const char* description = keyword->description ? keyword->description : "";
        const char* usage = keyword->usage ? keyword->usage : "";
        const int n = static_cast<int>(std::count(description, description + std::strlen(description), '\n'));
        // Top of the text block, centred by its height: one unit for each line of the description
        // plus one for the usage. With h 120, u 20, b 1 and one break in the description, that is
        // (120 - 60) / 2 - 2 = 28, and the description starts at 67.
        const int e = (h - (n + 2) * u) / 2 - 2 * b;
        canvas.setFontByName(kFace, f, kPlain);
        canvas.drawWrappedText(usage, 8 * u, e, w, h, static_cast<int>(std::strlen(usage)));
        Rect used{};
        // Measured while the usage's font is still set; after the next font change the width would
        // be wrong and the live value would not sit right behind the usage.
        canvas.measureText(usage, used, 0);
        const int usageEnd = std::min(w, 8 * u + used.width());
        canvas.setFontByName("Arial", Control::defaultStyle()->fontSize, kPlain);
        canvas.drawWrappedText(description, 8 * u, e + 2 * u - b, w, h, static_cast<int>(std::strlen(description)));
        std::string live;
        if (codePopup->liveValueText(live)) {
            canvas.setFontColour(kLightGrey);
            canvas.drawText((" (= " + live + ")").c_str(), {usageEnd, e, w, e + 2 * u - b}, false, 0);
        }
        textShown = true;
        return true;
    }
    canvas.setFontByName("Arial", f, kPlain);
    canvas.drawText(codePopup->title(), whole, false, TextFlags::kCentre | TextFlags::kCentreVertically);
    textShown = true;
    return true;
}

// ---- Score

bool DUVorudInfoUI::scoreShown() const {
    const Global* services = Global::instance();
    // In concert mode the score takes every size mode but 3, which belongs to the log; the
    // selection does not matter then.
    if (services && services->concert) return sizeMode != 3;
    if (!editState) return false;
    const Selection& s = editState->selection;
    return s.active() || s.grabbed() || s.gesture == Selection::kMouseGesture;
}

void DUVorudInfoUI::setFullScore(bool on) {
    // The display flags change even when there is no score pane, so this has to stay ahead of the
    // early return.
    setConcertDisplayFlags(on ? 1 : 0);
    if (!scoreView) return;
    scoreView->fullStyle = on;
    if (on) {
        auto* picture = new D2DBitmap();
        picture->loadResource(630);
        scoreView->background = BitmapPtrType<VSTBitmap>(picture);
        scoreView->setFormat(new Score::Full());
    } else {
        scoreView->background = BitmapPtrType<VSTBitmap>();
        scoreView->setFormat(new Score::Interactive());
    }
    scoreView->dirty = true;
}

void DUVorudInfoUI::drawScorePane(IDrawContext& canvas) {
    Pattern* pattern = shownPattern();
    if (!scoreView || !pattern || !editState) return;
    Module* songModule = engine_ ? engine_->module : nullptr;
    scoreView->songLock = songModule;
    // The play position, read under the song's lock tried once (busy: as not playing).
    bool playing = false;
    int playRow = 0;
    if (engine_ && songModule && engine_->slots()) {
        // A timeout of 0 keeps drawing from waiting for the song. The lock ends with this block,
        // before the pane is drawn; only the copied row is used after that.
        MutexLock lock(*songModule, 0);
        if (lock.taken() && engine_->isPlaying()) {
            playing = true;
            playRow = std::max(0, static_cast<int>((*engine_->slots())[0].position));
        }
    }
    const int w = rect.width(), h = rect.height();
    Score::Format* format = scoreView->getFormat();
    const Global* services = Global::instance();
    Selection shown;
    Rect pane{0, 0, w, h};
    if (services && services->concert) {
        const int rows = pattern->rowCount();
        const int a = pattern->anacrusis, m = pattern->majorStep;
        int first = 0, last = rows - 1, source = editState->cursor.row;
        if (playing) {
            barOf(playRow, a, m, rows, first, last);
            source = playRow;
        } else {
            DUVorudPatternUI* grid = shownGrid_ ? shownGrid_() : nullptr;
            // While stopped, the span runs from the start of the top visible row's bar to the end
            // of the bottom one's. With bars of 16, top row 10 and 30 usable rows, the bottom is
            // row 39 and the span 0..47. Without a grid, the rows down to the pattern's end count
            // as visible.
            const int top = std::max(0, editState->origin.firstY);
            const int bottom = std::min(rows - 1, top + std::max(1, grid ? grid->usableRows() : rows) - 1);
            int unused = 0;
            barOf(top, a, m, rows, first, unused);
            barOf(bottom, a, m, rows, unused, last);
        }
        shown = Selection::of(pattern->index, 0, first, 63, std::max(first, last));
        if (format && format->setSource(source, playing)) scoreView->dirty = true;
    } else {
        shown = editState->selection;
        pane = {1, 1, w - 1, h};
        // Two of the margins shrink as the selection covers more tracks: tracks 1 to 3 give 5 - 2
        // = 3, and the value stops at 2. Without an active selection it is 6.
        const int k = shown.active() ? std::max(2, 5 - std::abs(shown.lastTrack - shown.firstTrack)) : 6;
        if (format) {
            const int margins[4] = {15, k, 15, k};
            // Compared first, so that an unchanged margin does not force a new layout on each
            // draw.
            if (!std::equal(margins, margins + 4, format->pageMargins)) {
                std::copy(margins, margins + 4, format->pageMargins);
                scoreView->dirty = true;
            }
            if (format->setSource(playing ? playRow : editState->cursor.row, playing)) scoreView->dirty = true;
        }
    }
    // Set after the branches, since both of them overwrite the whole selection.
    shown.source = pattern;
    scoreView->draw(&canvas, pane, shown);
}

}  // namespace TQ
