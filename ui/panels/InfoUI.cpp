#include "ui/panels/InfoUI.h"

#include "engine/cells/Cell.h"
#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/panels/EffectHelp.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/score/Layouts.h"
#include "ui/score/View.h"
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace TQ {

namespace {

constexpr RGBA kRed = 0xFF0000FF;
constexpr int kDark = 0, kGrey = 10, kForeground = 11, kBackground = 8;

// Where the keys of an octave begin and end in units of f (an octave is 56 f): white keys C to B,
// then the black keys C# D# F# G# A#. Clicks read the same tables, so a key is hit where it is drawn.
constexpr int kWhiteEdges[] = {0, 7, 15, 23, 31, 39, 47, 55};
constexpr int kWhiteSemitones[] = {0, 2, 4, 5, 7, 9, 11};
constexpr struct {
    int from, to, semitone;
} kBlackKeys[] = {{4, 10, 1}, {12, 18, 3}, {28, 34, 6}, {36, 42, 8}, {44, 50, 10}};

int whiteSemitone(int s) {
    for (int k = 0; k < 7; ++k)
        if (s < kWhiteEdges[k + 1]) return kWhiteSemitones[k];
    return 12;
}

int blackSemitone(int s) {
    for (const auto& b : kBlackKeys)
        if (s >= b.from && s < b.to) return b.semitone;
    // Between the black keys the white key below is hit.
    return whiteSemitone(s);
}

int fieldKind(const DUVorudEditInfo& e) {
    const Position& k = e.cursor;
    if (k.track < 0 || k.track >= kGridChannels) return 0;
    return e.columns[k.track].kindOf(k.column);
}

}  // namespace

DUVorudInfoUI::DUVorudInfoUI(DUVorudEditInfo* edited, DUVorudEditor* owner)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, DUVorudClass::kInformationBar, nullptr),
      editState(edited),
      height(scaleToDpi(30)),
      scoreView(std::make_unique<Score::View>(new Score::Interactive())) {
    const Global* services = Global::instance();
    sizeMode = previousSizeMode = services && services->concert ? 1 : 0;
    auto* picture = new D2DBitmap();
    image = IBitmapPtr(picture);
    picture->loadResource(596);
    visible = false;
    rect = {0, 0, 1, height};
}

// The score pane first (it waits for its render thread), then the pictures.
DUVorudInfoUI::~DUVorudInfoUI() {
    scoreView.reset();
    canvas_.reset();
    image = IBitmapPtr();
}

void DUVorudInfoUI::bind(Engine* songEngine, std::function<DUVorudPatternUI*()> shownGrid) {
    engine_ = songEngine;
    shownGrid_ = std::move(shownGrid);
}

Pattern* DUVorudInfoUI::shownPattern() const {
    DUVorudPatternUI* grid = shownGrid_ ? shownGrid_() : nullptr;
    return grid ? grid->pattern : nullptr;
}

const DUVorudSubrow& DUVorudInfoUI::shownCell() const {
    static const DUVorudSubrow kNone;
    DUVorudPatternUI* grid = shownGrid_ ? shownGrid_() : nullptr;
    const DUVorudSubrow* cell = grid ? grid->cursorCell(false) : nullptr;
    return cell ? *cell : kNone;
}

// ---- Sizes and showing

namespace {
bool concertMode() {
    const Global* services = Global::instance();
    return services && services->concert;
}
}  // namespace

int DUVorudInfoUI::fieldKindAtCursor() const { return editState ? fieldKind(*editState) : 0; }

void DUVorudInfoUI::tellEditor(int channel) {
    if (editor && editor->patternEditor) editor->patternEditor->markDirty(true, channel);
}

int DUVorudInfoUI::setHeight(int pixels) {
    const int previous = height;
    height = std::max(1, pixels);
    rect.top = rect.bottom - height;
    if (visible && height != previous && !concertMode()) {
        if (height > previous) {
            // A growing bar slides open again from nothing; a shrinking one jumps.
            shownHeight = 0.0f;
            sliding = true;
        } else {
            shownHeight = std::min(shownHeight, static_cast<float>(height));
        }
    }
    setDirty(true);
    tellEditor(-1);
    return previous;
}

int DUVorudInfoUI::setSize(int mode) {
    const int previous = sizeMode;
    if (concertMode()) {
        // The box beside the grid keeps its height; only the log and the score exist.
        previousSizeMode = sizeMode;
        sizeMode = mode == 3 ? 3 : 1;
        setHeight(rect.height());
        return previous;
    }
    int base = 0;
    switch (mode) {
        case 0:
            base = 30;
            break;
        case 1:
            base = editState && editState->horizontal == 1 ? 240 : 120;
            break;
        case 2:
            base = 85;
            break;
        case 3:
            base = 200;
            break;
        default:
            return previous;
    }
    previousSizeMode = sizeMode;
    sizeMode = mode;
    setHeight(base * getStyle()->fontSize / 15);
    return previous;
}

void DUVorudInfoUI::show(bool shown, bool animated) {
    if (concertMode()) {
        if (shown == visible) return;
        visible = shown;
        shownHeight = static_cast<float>(height);
        closing = 0.0f;
        sliding = false;
    } else if (shown) {
        // Showing again stops a slide shut.
        if (visible && closing <= 0.0f) return;
        visible = true;
        closing = 0.0f;
        shownHeight = animated ? 0.0f : static_cast<float>(height);
        sliding = animated;
    } else {
        if (!visible || closing > 0.0f) return;
        if (animated && shownHeight >= 1.0f) {
            closing = shownHeight;
            sliding = true;
        } else {
            visible = false;
            sliding = false;
            closing = 0.0f;
        }
    }
    setDirty(true);
    tellEditor(-1);
}

void DUVorudInfoUI::setDirty(bool flag) {
    DUVorudUI::setDirty(flag);
    if (flag && scoreView) scoreView->dirty = true;
}

bool DUVorudInfoUI::advanceSlide() {
    if (closing < 0.0f) {
        closing += 1.0f;
        return false;
    }
    if (closing > 0.0f) {
        const float s = std::max(0.1f, std::min(shownHeight * 2.0f / 30.0f, 10.0f));
        closing = std::max(0.0f, closing - s);
        if (closing < 1.0f) {
            closing = 0.0f;
            visible = false;
            sliding = false;
            shownHeight = 0.0f;
            tellEditor(-1);
            return false;
        }
        shownHeight = closing;
        tellEditor(-1);
    } else if (shownHeight < static_cast<float>(height)) {
        const float h = static_cast<float>(height);
        const float s = std::max(0.1f, std::min((h - shownHeight) / 2.5f, 10.0f));
        shownHeight = std::min(shownHeight + s, h);
        if (shownHeight >= h) {
            sliding = false;
            tellEditor(-1);
        }
    } else {
        sliding = false;
    }
    return true;
}

bool DUVorudInfoUI::isDirty() {
    if (dirty || sliding) return true;
    if (!editState) return false;
    const Position& k = editState->cursor;
    return k.track != lastCursor_[0] || k.column != lastCursor_[1] || k.row != lastCursor_[2] ||
           k.subrow != lastCursor_[3];
}

// ---- Gauges

int DUVorudInfoUI::volumeGlyphsLit(int volume) {
    if (volume < 0) return 0;
    // A volume above the gauge's 64 fills it; it never asks for a negative count of dark glyphs.
    return std::min(volume, 64) + 1;
}

int DUVorudInfoUI::panGlyphsLit(int pan) {
    if (pan < 0) return 0;
    const int v = std::min(pan, 64);
    return v <= 31 ? 33 - v : v - 31;
}

DUVorudInfoUI::Keyboard DUVorudInfoUI::keyboard() const {
    Keyboard k;
    k.height = scaleToDpi(16);
    k.unit = std::max(1, k.height / 14);
    // The keyboard is as wide as it is drawn: ten octaves of 56 f.
    k.left = (rect.width() - 560 * k.unit) / 2;
    k.top = (rect.height() - k.height) / 2;
    return k;
}

int DUVorudInfoUI::noteAt(Point local) const {
    const Keyboard k = keyboard();
    const int offset = local.x - k.left;
    if (local.y < k.top || local.y > k.top + k.height || offset < 0 || offset >= 560 * k.unit) return -1;
    const int octave = offset / (56 * k.unit);
    const int s = std::clamp((offset - octave * 56 * k.unit) / k.unit, 0, 55);
    const bool upper = (local.y - k.top) * 14 < k.height * 9;
    return std::clamp(octave * 12 + (upper ? blackSemitone(s) : whiteSemitone(s)), 0, 119);
}

// ---- Drawing

void DUVorudInfoUI::draw(IDrawContext* ctx) {
    if (!ctx || !visible || !editState) return;
    if (isDirty()) {
        const Position& cursor = editState->cursor;
        lastCursor_[0] = cursor.track;
        lastCursor_[1] = cursor.column;
        lastCursor_[2] = cursor.row;
        lastCursor_[3] = cursor.subrow;
        DUVorudUI::setDirty(false);
        if (!advanceSlide()) return;
    }
    const int w = rect.width(), h = rect.height();
    if (w <= 0 || h <= 0) return;
    if (!canvas_ || canvas_->getWidth() != w || canvas_->getHeight() != h)
        canvas_ = std::make_unique<D2DDrawContext>(w, h, themeColours[kBackground]);
    if (!canvas_->beginDraw()) return;
    IDrawContext& canvas = *canvas_;
    const Rect box{0, 0, w, h};
    canvas.setFillColour(themeColours[kBackground]);
    canvas.fillRect(box);
    canvas.setFillColour(themeColours[kDark]);
    canvas.fillRect({0, 0, w, getStyle()->captionHeight});
    textShown = false;
    effectButton = gaugeAreas[0] = gaugeAreas[1] = Rect{};
    const bool score = scoreShown();
    if (sizeMode == 3) {
        drawLog(canvas);
    } else if (codePopup && (codePopup->isVisible() || !score) && drawCodeHelp(canvas)) {
        // The code popup's help took the bar.
    } else if (score) {
        drawScorePane(canvas);
    } else if (shownPattern()) {
        const DUVorudSubrow& cell = shownCell();
        switch (fieldKind(*editState)) {
            case ColumnKind::kPitch:
                drawPitch(canvas, box, cell.pitch == Pitch::kEmpty ? -1 : cell.pitch & 0x7F);
                break;
            case ColumnKind::kVolume:
                drawVolume(canvas, box, editState->volumeColumnMode == 1 ? cell.panning : cell.volume,
                           editState->volumeColumnMode == 1);
                break;
            case ColumnKind::kEffect:
                drawEffect(canvas, box, cell.effect.command, cell.effect.value(), !cell.effect.valueEmpty());
                break;
            default:
                break;
        }
    }
    canvas_->endDraw();
    // The revealed part: the canvas's top rows at the bar's bottom, as a slide shows them.
    const int revealed = static_cast<int>(std::lround(closing > 0.0f ? closing : shownHeight));
    if (revealed <= 0) return;
    canvas_->drawToAt(ctx, {rect.left, rect.bottom - std::min(revealed, h), rect.right, rect.bottom}, {0, 0});
}

void DUVorudInfoUI::drawPitch(IDrawContext& ctx, const Rect& box, int pitch) {
    const Keyboard k = keyboard();
    const int x0 = box.left + k.left, y0 = box.top + k.top, f = k.unit;
    const int blackBottom = y0 + k.height * 9 / 14;
    auto fill = [&](int note, RGBA normal) { return note == pitch ? kRed : normal; };
    for (int octave = 0; octave < 10; ++octave) {
        const int ox = x0 + octave * 56 * f;
        for (int w = 0; w < 7; ++w) {
            const int note = octave * 12 + kWhiteSemitones[w];
            ctx.setFillColour(fill(note, themeColours[kForeground]));
            ctx.fillRect({ox + kWhiteEdges[w] * f, y0, ox + kWhiteEdges[w + 1] * f - 1, y0 + k.height});
        }
        for (const auto& b : kBlackKeys) {
            const int note = octave * 12 + b.semitone;
            ctx.setFillColour(fill(note, themeColours[kDark]));
            ctx.fillRect({ox + b.from * f, y0, ox + b.to * f, blackBottom});
        }
    }
    const int right = x0 + 560 * f + getStyle()->border;
    ctx.setFontByName("Arial", k.height / 2, FontStyle::kBold);
    ctx.setFontColour(pitch == Pitch::kOff ? kRed : themeColours[kForeground]);
    ctx.drawText("OFF", {right, y0, right + 2 * k.height, y0 + k.height / 2}, false, TextFlags::kCentreVertically);
    ctx.setFontColour(pitch == Pitch::kCut ? kRed : themeColours[kForeground]);
    ctx.drawText("CUT", {right, y0 + k.height / 2, right + 2 * k.height, y0 + k.height}, false,
                 TextFlags::kCentreVertically);
    ctx.setFontByName("Arial", getStyle()->fontSize, FontStyle::kBold);
    ctx.setFontColour(themeColours[kGrey]);
    ctx.drawText(".pitch =", {box.left, y0, x0 - getStyle()->unit, y0 + k.height}, false,
                 TextFlags::kRight | TextFlags::kCentreVertically);
}

void DUVorudInfoUI::drawVolume(IDrawContext& ctx, const Rect& box, int shownValue, bool pan) {
    const int u = getStyle()->unit;
    const int glyph = std::max(3, scaleToDpi(6));
    const int total = 65 * glyph;
    const int left = box.left + (box.width() - total) / 2 + 6 * u;
    const int mid = (box.top + box.bottom) / 2;
    char line[32];
    if (shownValue >= 0) std::snprintf(line, sizeof line, "%s = %02d", pan ? ".pan" : ".volume", shownValue);
    else std::snprintf(line, sizeof line, "%s = none", pan ? ".pan" : ".volume");
    ctx.setFontByName("Arial", getStyle()->fontSize, FontStyle::kBold);
    ctx.setFontColour(themeColours[kForeground]);
    ctx.drawText(line, {box.left, box.top, left - u, box.bottom}, false,
                 TextFlags::kRight | TextFlags::kCentreVertically);
    // Pan lights from the centre glyph (33 of 65) towards the shownValue; volume from the left.
    int first = 0, count = 0;
    if (pan && shownValue >= 0) {
        const int v = std::min(shownValue, 64);
        first = v <= 31 ? v : 32;
        count = panGlyphsLit(v);
    } else {
        count = volumeGlyphsLit(shownValue);
    }
    for (int i = 0; i < 65; ++i) {
        ctx.setFillColour(i >= first && i < first + count ? themeColours[kForeground] : themeColours[kDark]);
        ctx.fillRect({left + i * glyph, mid - glyph, left + (i + 1) * glyph - 1, mid + glyph});
    }
    gaugeAreas[0] = {left - box.left, 0, left + total - box.left, box.height()};
}

void DUVorudInfoUI::drawEffect(IDrawContext& ctx, const Rect& box, char command, int parameter, bool hasParameter) {
    const int u = getStyle()->unit;
    int remembered = 0;
    if (editState && editState->cursor.track >= 0 && editState->cursor.track < kGridChannels) {
        // The digit under the cursor decides which part a "00" parameter is about.
        const TrackColumns& layout = editState->columns[editState->cursor.track];
        const int c = editState->cursor.column;
        const int digit = c >= 0 && c < layout.charCount ? layout.chars[c].digit : 0;
        if (parameter == 0 && (digit == 1 || digit == 2)) remembered = digit;
    }
    char line[64];
    std::snprintf(line, sizeof line, ".effect = %c%c%c", command, "0123456789ABCDEF"[(parameter >> 4) & 15],
                  "0123456789ABCDEF"[parameter & 15]);
    ctx.setFontByName("Arial", getStyle()->fontSize, FontStyle::kBold);
    ctx.setFontColour(themeColours[kForeground]);
    const Rect button{box.left + u, box.top, box.left + 10 * u, box.bottom};
    ctx.drawText(line, button, false, TextFlags::kCentreVertically);
    effectButton = {button.left - box.left, 0, button.right - box.left, box.height()};
    const EffectHelpRow* row = effectHelp(command, parameter, hasParameter || command != '.', remembered);
    if (!row) return;
    ctx.setFontColour(themeColours[kGrey]);
    ctx.drawText((row->title + "   " + row->first).c_str(), {button.right + u, box.top, box.right, box.bottom}, false,
                 TextFlags::kCentreVertically);
    if (row->bar == 0 || row->part == EffectHelpRow::kNone) return;
    // The parameter gauges at the bar's right end: one digit each, or the whole byte's steps.
    const int cell = std::max(3, scaleToDpi(6));
    const int mid = (box.top + box.bottom) / 2;
    auto gauge = [&](int index, int x, int steps, int lit) {
        for (int i = 0; i < steps; ++i) {
            ctx.setFillColour(i <= lit ? themeColours[kForeground] : themeColours[kDark]);
            ctx.fillRect({x + i * cell, mid - cell, x + (i + 1) * cell - 1, mid + cell});
        }
        gaugeAreas[index] = {x - box.left, 0, x + steps * cell - box.left, box.height()};
    };
    if (row->part == EffectHelpRow::kWhole) {
        const int steps = std::min(row->steps(), (box.width() / 2) / cell);
        const int lit = steps > 0 ? parameter * steps / std::max(1, row->steps()) : 0;
        gauge(0, box.right - steps * cell - u, steps, lit);
    } else {
        const int x = box.right - 33 * cell - u;
        if (row->part & EffectHelpRow::kX || row->part == EffectHelpRow::kY)
            gauge(0, x, 16, row->part == EffectHelpRow::kY ? parameter & 15 : parameter >> 4);
        if (row->part == EffectHelpRow::kXY) gauge(1, x + 17 * cell, 16, parameter & 15);
    }
}

// ---- Clicks

bool DUVorudInfoUI::writeCell(const std::function<void(DUVorudSubrowData&)>& change) {
    Module* m = engine_ ? engine_->module : nullptr;
    DUVorudPatternUI* grid = shownGrid_ ? shownGrid_() : nullptr;
    Pattern* p = grid ? grid->pattern : nullptr;
    if (!m || !p || !editState) return false;
    const Position at = editState->cursor;
    {
        MutexLock lock(*m, kLockMs);
        if (!lock.taken()) {
            if (Global* g = Global::instance())
                g->message("ERROR: The song is busy: the cell was not changed.", 1, 1.0f);
            return false;
        }
        // The grid's own lookup: on a sub-row the sub-row is written, not its row.
        DUVorudSubrow* cell = grid->cursorCell(true);
        if (!cell) return false;
        change(*cell);
    }
    if (editState->undo) editState->undo->checkpoint(m->pattern(p->index), "Miscellaneous Edit(s)");
    if (editor && editor->patternEditor) editor->patternEditor->markDirty(true, at.track);
    setDirty(true);
    return true;
}

Control::Value DUVorudInfoUI::onMouse(Point p, int flags) {
    if (!visible || !editState || !(flags & (MouseFlags::kLeft | MouseFlags::kRight)) || !(flags & MouseFlags::kPress))
        return Value::integer(0);
    if (p.x < rect.left || p.x > rect.right || p.y < rect.top || p.y > rect.bottom) return Value::notHandled();
    const Point local{p.x - rect.left, p.y - rect.top};
    auto inside = [&](const Rect& r) {
        return r.width() > 0 && local.x >= r.left && local.x < r.right && local.y >= r.top && local.y <= r.bottom;
    };
    if (!shownPattern()) return Value::integer(0);
    switch (fieldKind(*editState)) {
        case ColumnKind::kPitch: {
            const Keyboard k = keyboard();
            const int note = noteAt(local);
            const int boxLeft = k.left + 560 * k.unit;
            std::uint16_t pitch = Pitch::kEmpty;
            if (note >= 0) {
                pitch = static_cast<std::uint16_t>(note);
            } else if (local.x >= boxLeft && local.x < boxLeft + 2 * k.height && local.y >= k.top &&
                       local.y <= k.top + k.height) {
                pitch = local.y < k.top + k.height / 2 ? Pitch::kOff : Pitch::kCut;
            }
            writeCell([pitch](DUVorudSubrowData& c) { c.pitch = pitch; });
            break;
        }
        case ColumnKind::kEffect: {
            const DUVorudEffect now = shownCell().effect;
            char letter = now.command;
            int parameter = now.value();
            if (inside(effectButton)) {
                if (!editor || !editor->mainFrame) break;
                const auto& entries = effectMenuEntries();
                VSTMenu menu({p.x, p.y, p.x, p.y});
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    const std::string code = entries[i].code;
                    if (code == "-") menu.addItem("", VSTMenu::kSeparator, 0);
                    else if (code == "-G") menu.addItem(entries[i].label, VSTMenu::kHeading, 0);
                    else menu.addItem((code + "\t" + entries[i].label).c_str(), 0, static_cast<int>(i) + 1);
                }
                // The menu counts its entries as listed, separators and headings among them.
                const int chosen = editor->mainFrame->popupMenu(menu);
                if (chosen < 0 || chosen >= static_cast<int>(entries.size())) break;
                applyEffectCode(entries[static_cast<std::size_t>(chosen)].code, letter, parameter);
            } else if (const EffectHelpRow* row = effectHelp(letter, parameter, true, 0)) {
                for (int bar = 0; bar < 2; ++bar) {
                    if (!inside(gaugeAreas[bar])) continue;
                    const int cell = std::max(3, scaleToDpi(6));
                    int v = (local.x - gaugeAreas[bar].left) / cell;
                    if (row->part == EffectHelpRow::kWhole)
                        v = v * std::max(1, row->steps()) / std::max(1, gaugeAreas[bar].width() / cell);
                    applyBarValue(*row, bar == 0, v, parameter);
                }
            }
            if (const EffectHelpRow* row = effectHelp(letter, parameter, true, 0))
                parameter = clampToRow(*row, parameter);
            if (letter != now.command || parameter != now.value())
                writeCell([letter, parameter](DUVorudSubrowData& c) {
                    c.effect.command = letter;
                    c.effect.setValue(parameter);
                });
            break;
        }
        default:
            break;
    }
    setDirty(true);
    return Value::integer(0);
}

}  // namespace TQ
