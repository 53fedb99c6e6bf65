/*
 * Shows what the pattern field under the cursor holds (a pitch on a keyboard, an instrument's
 * name, a volume or panning gauge, an effect with its parameter) and turns mouse presses into
 * changes of that cell. The log, the code help or the score pane can take its place. Drawing goes
 * to an off-screen canvas of the bar's full size, of which a slide copies a growing or shrinking
 * part to the screen. While drawing, the views record where their text and gauges ended up, and
 * later clicks on volume and effect fields are measured against those records, so a draw has to
 * come first. The click handlers change the cell through one function that locks the song, sets an
 * undo checkpoint and asks for a redraw.
 */
#include "ui/panels/InfoUI.h"

#include "engine/cells/Cell.h"
#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/instruments/Instruments.h"
#include "engine/model/Module.h"
#include "engine/support/Relaxed.h"
#include "platform/Dpi.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/panels/EffectHelp.h"
#include "ui/panels/TextRuns.h"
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

// Marks the key of the cell's own pitch, and the OFF or CUT label when the cell holds that. It
// wins over kDullRed when the same key also sounds.
constexpr RGBA kRed = 0xFF0000FF;
// A key that sounds now (the keyboard's state 1).
constexpr RGBA kDullRed = 0x9E6262FF;
// The command clickVolume sends to the editor for a click left of the number.
constexpr int kCycleEditMode = 86;
// Indices into themeColours, not colours themselves.
constexpr int kDark = 0, kGrey = 10, kForeground = 11, kBackground = 8;
// The face of the gauges' glyph cells.
constexpr const char* kGaugeFace = "Quorvenda";

// Where the keys of an octave begin and end in units of f (an octave is 56 f): white keys C to B,
// then the black keys C# D# F# G# A#. Clicks read the same tables, so a key is hit where it is drawn.
constexpr int kWhiteEdges[] = {0, 7, 15, 23, 31, 39, 47, 55};
// Entry k belongs to the key between kWhiteEdges[k] and kWhiteEdges[k + 1], so the edges need one
// entry more than the semitones.
constexpr int kWhiteSemitones[] = {0, 2, 4, 5, 7, 9, 11};
// The start is inside the key and the end is not. The keys lie across the white ones: C# covers 4
// to 9 and so straddles the edge at 7 between C and D.
constexpr struct {
    int from, to, semitone;
} kBlackKeys[] = {{4, 10, 1}, {12, 18, 3}, {28, 34, 6}, {36, 42, 8}, {44, 50, 10}};

// Takes a position of 0 to 55 within an octave. Position 8 is past the edge at 7 but before 15, so
// it gives 2, a D. The last edge is 55 while the octave is 56 wide, so position 55 falls through
// to 12, the C of the next octave; noteAt clamps that at the top end.
int whiteSemitone(int s) {
    for (int k = 0; k < 7; ++k)
        if (s < kWhiteEdges[k + 1]) return kWhiteSemitones[k];
    return 12;
}

// For the upper part of the keyboard. Position 5 lies in 4 to 9 and gives 1 (C#); position 11 lies
// between C# and D# and falls back to 2 (D).
int blackSemitone(int s) {
    for (const auto& b : kBlackKeys)
        if (s >= b.from && s < b.to) return b.semitone;
    // Between the black keys the white key below is hit.
    return whiteSemitone(s);
}

// The range check also guards the index into columns, so a cursor on no grid track gives 0 instead
// of reading past the array.
int fieldKind(const DUVorudEditInfo& e) {
    const Position& k = e.cursor;
    if (k.track < 0 || k.track >= kGridChannels) return 0;
    return e.columns[k.track].kindOf(k.column);
}

}  // namespace

// The bar starts hidden and one pixel wide; its height is kept apart from the rectangle because
// the top edge is later derived from it.
DUVorudInfoUI::DUVorudInfoUI(DUVorudEditInfo* edited, DUVorudEditor* owner)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, DUVorudClass::kInformationBar, nullptr),
      editState(edited),
      height(scaleToDpi(30)),
      scoreView(std::make_unique<Score::View>(new Score::Interactive())) {
    const Global* services = Global::instance();
    // Both modes start equal, so there is a previous mode before setSize has ever run. The concert
    // view starts at mode 1 because setSize allows just 1 and 3 there.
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

// The grid is handed over as a function and asked for anew at every use, so the bar follows
// whichever grid is shown at that moment. The function may be empty or return null.
void DUVorudInfoUI::bind(Engine* songEngine, std::function<DUVorudPatternUI*()> shownGrid) {
    engine_ = songEngine;
    shownGrid_ = std::move(shownGrid);
}

// Null when no function was bound, when no grid is shown or when the grid has no pattern; callers
// test for it.
Pattern* DUVorudInfoUI::shownPattern() const {
    DUVorudPatternUI* grid = shownGrid_ ? shownGrid_() : nullptr;
    return grid ? grid->pattern : nullptr;
}

// Falls back to one shared, default-built cell when there is no grid or no cell at the cursor, so
// the result can be read without a test. Writing goes through writeCell, which makes its own
// lookup under the lock.
const DUVorudSubrow& DUVorudInfoUI::shownCell() const {
    static const DUVorudSubrow kNone;
    DUVorudPatternUI* grid = shownGrid_ ? shownGrid_() : nullptr;
    const DUVorudSubrow* cell = grid ? grid->cursorCell(false) : nullptr;
    return cell ? *cell : kNone;
}

// ---- Sizes and showing

namespace {
// With no Global instance the answer is no, and the bar behaves as in the normal window.
bool concertMode() {
    const Global* services = Global::instance();
    return services && services->concert;
}
}  // namespace

int DUVorudInfoUI::fieldKindAtCursor() const { return editState ? fieldKind(*editState) : 0; }

// Changes of the bar's own height or visibility pass -1 here instead of a track.
void DUVorudInfoUI::tellEditor(int channel) {
    if (editor && editor->patternEditor) editor->patternEditor->markDirty(true, channel);
}

// The bottom edge stays and the top moves: with the bottom at 700, going from 30 to 120 pixels
// takes the top from 670 to 580. The height is at least 1, and the previous height is returned. A
// hidden bar just takes the new height, since show sets the revealed part itself.
int DUVorudInfoUI::setHeight(int pixels) {
    const int previous = height;
    height = std::max(1, pixels);
    rect.top = rect.bottom - height;
    if (visible && height != previous && !concertMode()) {
        if (height > previous) {
            // A growing bar slides open again from nothing; a shrinking one jumps.
            shownHeight = 0.0f;
            // Keeps isDirty true, so that the following draws go on stepping the slide.
            sliding = true;
        } else {
            // The revealed part must not exceed the new height, or it would count as more than the
            // canvas holds.
            shownHeight = std::min(shownHeight, static_cast<float>(height));
        }
    }
    setDirty(true);
    tellEditor(-1);
    return previous;
}

// Returns the mode that was set before. Outside the concert view an unknown mode changes nothing;
// within it, everything but 3 becomes 1.
int DUVorudInfoUI::setSize(int mode) {
    const int previous = sizeMode;
    if (concertMode()) {
        // The box beside the grid keeps its height; only the log and the score exist.
        previousSizeMode = sizeMode;
        sizeMode = mode == 3 ? 3 : 1;
        // Takes the height from the rectangle as laid out, so height and rect agree and no size
        // table applies.
        setHeight(rect.height());
        return previous;
    }
    int base = 0;
    switch (mode) {
        case 0:
            base = 30;
            break;
        case 1:
            // Mode 1 is the one size that depends on the edit state: it doubles when horizontal is
            // 1, and without an edit state the smaller size holds.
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
    // The base heights are meant for a font size of 15 and grow with it: at size 20, mode 0 gets
    // 30 * 20 / 15 = 40 pixels. Multiplying first keeps the integer division from losing the
    // fraction.
    setHeight(base * getStyle()->fontSize / 15);
    return previous;
}

// Three fields hold the state. A positive closing means the bar slides shut and is the height
// still left; shownHeight is the part revealed; sliding keeps the draws coming. The bar stays
// visible until a slide shut has ended, so visible alone does not tell whether it is on its way
// out.
void DUVorudInfoUI::show(bool shown, bool animated) {
    if (concertMode()) {
        if (shown == visible) return;
        visible = shown;
        // The concert view has no slide: the full height is revealed at once and what is left of
        // an earlier slide is cleared.
        shownHeight = static_cast<float>(height);
        closing = 0.0f;
        sliding = false;
    } else if (shown) {
        // Showing again stops a slide shut.
        if (visible && closing <= 0.0f) return;
        visible = true;
        closing = 0.0f;
        // An animated opening starts from nothing, even if it interrupts a slide shut that was
        // halfway.
        shownHeight = animated ? 0.0f : static_cast<float>(height);
        sliding = animated;
    } else {
        // A second request to hide while already sliding shut is ignored, so it cannot restart the
        // slide.
        if (!visible || closing > 0.0f) return;
        // With less than one pixel revealed there is nothing to animate, and the bar disappears at
        // once.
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

// Passes a set flag on to the score pane, which keeps its own. Clearing the bar's flag leaves the
// pane's alone, so the pane does not lose a pending redraw.
void DUVorudInfoUI::setDirty(bool flag) {
    DUVorudUI::setDirty(flag);
    if (flag && scoreView) scoreView->dirty = true;
}

// Moves the slide by one step and tells draw whether to paint this time. The speed therefore
// follows the number of draws, not the clock.
bool DUVorudInfoUI::advanceSlide() {
    // A negative closing holds painting back while it climbs by one per call.
    if (closing < 0.0f) {
        closing += 1.0f;
        return false;
    }
    if (closing > 0.0f) {
        // The step is a fifteenth of what is still revealed, held between 0.1 and 10: at 30 pixels
        // it is 2, at 15 it is 1. The slide thus slows towards the end, and the lower limit keeps
        // it from stalling.
        const float s = std::max(0.1f, std::min(shownHeight * 2.0f / 30.0f, 10.0f));
        closing = std::max(0.0f, closing - s);
        // Below one pixel the bar counts as closed. This is where an animated hide finally clears
        // visible.
        if (closing < 1.0f) {
            closing = 0.0f;
            visible = false;
            sliding = false;
            shownHeight = 0.0f;
            tellEditor(-1);
            return false;
        }
        // The revealed part follows closing, since the next step is worked out from it.
        shownHeight = closing;
        tellEditor(-1);
    } else if (shownHeight < static_cast<float>(height)) {
        const float h = static_cast<float>(height);
        // The step is the remaining gap over 2.5, held between 0.1 and 10. Opening to 30 pixels
        // goes 0, 10, 18, 22.8 and so on; without the lower limit the gap would shrink for ever
        // and the full height would not be reached.
        const float s = std::max(0.1f, std::min((h - shownHeight) / 2.5f, 10.0f));
        shownHeight = std::min(shownHeight + s, h);
        if (shownHeight >= h) {
            // While opening, the editor is told once, at full height. While closing it is told at
            // every step, because each leaves a strip above the bar that the bar no longer paints.
            sliding = false;
            tellEditor(-1);
        }
    } else {
        sliding = false;
    }
    return true;
}

// A moved cursor counts as dirty without anyone calling setDirty: the position is compared with
// the one the last dirty draw recorded.
bool DUVorudInfoUI::isDirty() {
    if (dirty || sliding) return true;
    if (!editState) return false;
    const Position& k = editState->cursor;
    return k.track != lastCursor_[0] || k.column != lastCursor_[1] || k.row != lastCursor_[2] ||
           k.subrow != lastCursor_[3];
}

// ---- Gauges

int DUVorudInfoUI::volumeGlyphsLit(int volume) {
    // A value v lights cells 0 to v of the 65, so 0 lights one and 64 lights them all. A negative
    // value means none is set and lights nothing.
    if (volume < 0) return 0;
    // A volume above the gauge's 64 fills it; it never asks for a negative count of dark glyphs.
    return std::min(volume, 64) + 1;
}

// The lit stretch runs from the value to the middle cell, 32, which belongs to it on both sides.
// Pan 0 lights 33 cells, 16 lights 17, 32 lights one and 64 lights 33 again.
int DUVorudInfoUI::panGlyphsLit(int pan) {
    if (pan < 0) return 0;
    const int v = std::min(pan, 64);
    return v <= 31 ? 33 - v : v - 31;
}

// The first lit cell, to be used with panGlyphsLit. Left of the middle it is the value itself: pan
// 16 lights cells 16 to 32. From 32 on it is the middle: pan 48 lights cells 32 to 48.
int DUVorudInfoUI::panGlyphsFrom(int pan) {
    if (pan < 0) return 0;
    const int v = std::min(pan, 64);
    return v <= 31 ? v : 32;
}

// Drawing and clicking both use this width, so a click lands on the cell that was drawn. It is at
// least 1 because the click handlers divide by it.
int DUVorudInfoUI::glyphWidth() const { return std::max(1, getStyle()->unit * 6 / 8); }

// Looks for a panning in a fixed order: the key's own in the instrument's map, the instrument's
// default, then the default of the sample played. Returns -1 if none is set. Instrument numbers
// count from 1 here, indices from 0.
int DUVorudInfoUI::defaultPanOfNote(const DUVorudInstruments& banks, int pitch, int number) {
    if (number <= 0) return -1;
    int local = 0;
    const DUVorudInstruments* bank = banks.bankFor(number - 1, local);
    if (!bank) return -1;
    const Instrument& instrument = banks.at(number - 1);
    // Note off, note cut and an empty pitch play no key of the map.
    const bool isNote = pitch >= 0 && !(pitch & 0x8000) && (pitch & 0x7F) != Pitch::kCut &&
                        (pitch & 0x7F) != Pitch::kOff && (pitch & 0x7F) < 120;
    // The sample at the instrument's own index is used unless the key's map entry names another.
    int sampleIndex = instrument.index;
    if (isNote) {
        const DUVorudRow& key = instrument.keymap.cellAt(pitch & 0x7F);
        if (key.panning >= 0) return key.panning;
        // Map entries count from 1 and sampleIndex from 0; the lookup below adds the 1 again.
        if (key.instrument > 0) sampleIndex = key.instrument - 1;
    }
    if (instrument.defaultPan >= 0) return instrument.defaultPan;
    // An instrument that plays through MIDI does not fall back on a sample's panning.
    if (instrument.MIDIOut) return -1;
    const DUVorudSample* sound = bank->sample(sampleIndex + 1);
    return sound && sound->defaultPan >= 0 ? sound->defaultPan : -1;
}

// Gives the instrument whose sounding keys drawPitch marks: the one live on the cursor's channel
// or, if that is 0, the editor's current one. The result is 0 or within 1 to kChainInstruments, so
// that after a test for 0, number - 1 can serve as an index.
int DUVorudInfoUI::soundingInstrument() const {
    if (!editState) return 0;
    const int c = editState->cursor.track;
    Global* services = engine_ && engine_->services() ? engine_->services() : Global::instance();
    int number = 0;
    if (services && c >= 0 && c < kChannels) {
        // The live records, as the code language leaves them; a group plays its leader's.
        const int leader = relaxedLoad(services->channels[c].groupLeader);
        const int record = leader >= 0 && leader <= kChannels ? leader : c;
        number = relaxedLoad(services->channels[record].instrument);
    }
    // Also reached when the cursor is on a track beyond the channels, as number is then still 0.
    if (number == 0 && editor) number = editor->currentInstrument;
    // Numbers come from songs and code: outside the chain there is none.
    return number >= 1 && number <= kChainInstruments ? number : 0;
}

// Gives the value the volume column stands for, or -1 if there is none. The flag own tells a value
// written in the cell from one that a note would take by default; drawVolume shows the second in
// grey.
int DUVorudInfoUI::volumeColumnValue(bool pan, bool& own) const {
    const DUVorudSubrow& cell = shownCell();
    own = false;
    const int set = pan ? cell.panning : cell.volume;
    if (set >= 0) {
        own = true;
        return set;
    }
    // Defaults apply where a note starts; a cell without one leaves the value open.
    if (!cell.startsNote()) return -1;
    Pattern* pattern = shownPattern();
    Module* songModule = engine_ ? engine_->module : nullptr;
    if (!songModule || !pattern || !editState) return -1;
    const int c = editState->cursor.track;
    // Null for grid tracks that are no song channel, in which case the panning below has no
    // channel to fall back on.
    const Channel* channel = c >= 0 && c < kChannels ? &songModule->channels[static_cast<std::size_t>(c)] : nullptr;
    const int number = DUVorudInstruments::channelInstrument(channel, cell);
    if (!pan) return songModule->instruments.defaultVolumeForCell(cell.pitch, number);
    const int note = defaultPanOfNote(songModule->instruments, cell.pitch, number);
    if (note >= 0) return note;
    // The last resort for panning is the channel's own setting, brought into the gauge's range of
    // 0 to 64.
    return channel ? std::clamp(channel->panning, 0, 64) : -1;
}

// The one source of the keyboard's place, in pixels from the bar's corner. drawPitch, noteAt and
// clickPitch all take it from here, so they cannot disagree.
DUVorudInfoUI::Keyboard DUVorudInfoUI::keyboard() const {
    Keyboard k;
    k.height = scaleToDpi(16);
    // A height of 16 gives a unit of 1 and a keyboard of 560 pixels; a height of 32 gives 2 and
    // 1120. In a bar narrower than that, left becomes negative and both ends are cut off.
    k.unit = std::max(1, k.height / 14);
    // The keyboard is as wide as it is drawn: ten octaves of 56 f.
    k.left = (rect.width() - 560 * k.unit) / 2;
    k.top = (rect.height() - k.height) / 2;
    return k;
}

// Returns 0 to 119, or -1 outside the keyboard. With a unit of 1, an offset of 285 is octave 5,
// position 5: in the upper part that is 5 * 12 + 1 = 61, in the lower part 60.
int DUVorudInfoUI::noteAt(Point local) const {
    const Keyboard k = keyboard();
    const int offset = local.x - k.left;
    if (local.y < k.top || local.y > k.top + k.height || offset < 0 || offset >= 560 * k.unit) return -1;
    const int octave = offset / (56 * k.unit);
    const int s = std::clamp((offset - octave * 56 * k.unit) / k.unit, 0, 55);
    // The black keys reach nine fourteenths of the way down, as in drawPitch; below that just the
    // white keys can be hit.
    const bool upper = (local.y - k.top) * 14 < k.height * 9;
    // Position 55 of the last octave gives 9 * 12 + 12 = 120, one more than the highest note,
    // hence the clamp.
    return std::clamp(octave * 12 + (upper ? blackSemitone(s) : whiteSemitone(s)), 0, 119);
}

// ---- Drawing

void DUVorudInfoUI::draw(IDrawContext* ctx) {
    if (!ctx || !visible || !editState) return;
    // Records the cursor and steps the slide when the bar is dirty. A draw that finds it clean
    // still repaints everything below but does not move the slide.
    if (isDirty()) {
        const Position& cursor = editState->cursor;
        lastCursor_[0] = cursor.track;
        lastCursor_[1] = cursor.column;
        lastCursor_[2] = cursor.row;
        lastCursor_[3] = cursor.subrow;
        DUVorudUI::setDirty(false);
        // False means the bar has just closed or is held back, so there is nothing to paint.
        if (!advanceSlide()) return;
    }
    const int w = rect.width(), h = rect.height();
    if (w <= 0 || h <= 0) return;
    // The canvas has the bar's full size even during a slide, so the layout does not change while
    // the bar opens.
    if (!canvas_ || canvas_->getWidth() != w || canvas_->getHeight() != h)
        canvas_ = std::make_unique<D2DDrawContext>(w, h, themeColours[kBackground]);
    if (!canvas_->beginDraw()) return;
    IDrawContext& canvas = *canvas_;
    const Rect box{0, 0, w, h};
    canvas.setFillColour(themeColours[kBackground]);
    canvas.fillRect(box);
    canvas.setFillColour(themeColours[kDark]);
    canvas.fillRect({0, 0, w, getStyle()->captionHeight});
    // Forgets where the last view could be clicked. A view that records no areas leaves them
    // empty, and clickVolume and clickEffect take an empty area as not hit.
    textShown = false;
    textArea = gaugeAreas[0] = gaugeAreas[1] = Rect{};
    std::fill(std::begin(graphStops), std::end(graphStops), 0);
    const bool score = scoreShown();
    // The views are tried in order: the log, the code popup's help, the score, then the inspector.
    // If drawCodeHelp returns false, the choice moves on to the next one.
    if (sizeMode == 3) {
        drawLog(canvas);
    } else if (codePopup && (codePopup->isVisible() || !score) && drawCodeHelp(canvas)) {
        // The code popup's help took the bar.
    } else if (score) {
        drawScorePane(canvas);
    } else {
        drawInspector(canvas);
    }
    canvas_->endDraw();
    // The revealed part: the canvas's top rows at the bar's bottom, as a slide shows them.
    const int revealed = static_cast<int>(std::lround(closing > 0.0f ? closing : shownHeight));
    if (revealed <= 0) return;
    // With 40 pixels revealed of a bar whose bottom is at 700, the canvas's top 40 rows go to 660
    // to 700, so the content seems to rise from the bottom edge.
    canvas_->drawToAt(ctx, {rect.left, rect.bottom - std::min(revealed, h), rect.right, rect.bottom}, {0, 0});
}

// Picks the view by the kind of column the cursor is in, the same choice onMouse makes for clicks.
// Without a pattern just the background stays.
void DUVorudInfoUI::drawInspector(IDrawContext& canvas) {
    if (!shownPattern() || !editState) return;
    const Rect box{0, 0, rect.width(), rect.height()};
    const DUVorudSubrow& cell = shownCell();
    switch (fieldKind(*editState)) {
        case ColumnKind::kPitch:
            // An empty pitch becomes -1, which matches no key and neither label. Otherwise the low
            // seven bits are compared, as defaultPanOfNote does for note off and cut.
            drawPitch(canvas, box, cell.pitch == Pitch::kEmpty ? -1 : cell.pitch & 0x7F);
            break;
        case ColumnKind::kInstrument:
            drawInstrument(canvas, box, cell.instrument);
            break;
        case ColumnKind::kVolume:
            // One column serves both values; the edit state's mode decides which of them is shown
            // and, in onMouse, which is written.
            drawVolume(canvas, box, editState->volumeColumnMode == 1);
            break;
        case ColumnKind::kEffect:
            drawEffect(canvas, box, cell.effect);
            break;
        default:
            break;
    }
}

void DUVorudInfoUI::drawPitch(IDrawContext& ctx, const Rect& box, int pitch) {
    const Keyboard k = keyboard();
    const int x0 = box.left + k.left, y0 = box.top + k.top, f = k.unit;
    const int blackBottom = y0 + k.height * 9 / 14;
    // The keys the instrument sounds now, as the blocks count them (read without a lock: a count
    // changing meanwhile only changes one picture).
    const int sounding = soundingInstrument();
    const Global* services = engine_ && engine_->services() ? engine_->services() : Global::instance();
    auto sounds = [&](int note) {
        // The test for sounding > 0 comes first because sounding - 1 is an index.
        return sounding > 0 && services && relaxedLoad(services->statistics.activeNotes[sounding - 1][note]) > 0;
    };
    auto fill = [&](int note, RGBA normal) { return note == pitch ? kRed : sounds(note) ? kDullRed : normal; };
    for (int octave = 0; octave < 10; ++octave) {
        const int ox = x0 + octave * 56 * f;
        for (int w = 0; w < 7; ++w) {
            const int note = octave * 12 + kWhiteSemitones[w];
            ctx.setFillColour(fill(note, themeColours[kForeground]));
            // One pixel is left free on the right, which makes the gap between two white keys.
            ctx.fillRect({ox + kWhiteEdges[w] * f, y0, ox + kWhiteEdges[w + 1] * f - 1, y0 + k.height});
        }
        // Drawn after the white keys of the octave, as they lie on top of them.
        for (const auto& b : kBlackKeys) {
            const int note = octave * 12 + b.semitone;
            ctx.setFillColour(fill(note, themeColours[kDark]));
            ctx.fillRect({ox + b.from * f, y0, ox + b.to * f, blackBottom});
        }
    }
    // OFF takes the upper half beside the keyboard and CUT the lower one; clickPitch divides the
    // space at the same height.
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

// Centred in the bar and two thirds as wide: a bar of 900 pixels gives a box of 600 that starts at
// 150. The instrument and volume views share it.
Rect DUVorudInfoUI::fieldBox(const Rect& bar) const {
    const int w = bar.width() * 2 / 3, h = scaleToDpi(21);
    const int left = bar.left + (bar.width() - w) / 2, top = bar.top + (bar.height() - h - 1) / 2;
    return {left, top, left + w, top + h};
}

// Both branches add two runs after the prefix, so that runs[1] and runs[2] exist when the text's
// area is taken at the end.
void DUVorudInfoUI::drawInstrument(IDrawContext& ctx, const Rect& bar, int number) {
    const Style* s = getStyle();
    const RGBA grey = themeColours[kGrey], fore = themeColours[kForeground];
    std::vector<TextRun> runs;
    runs.push_back(makeTextRun(".instr = ", grey, true, s->fontSize));
    const Module* songModule = engine_ ? engine_->module : nullptr;
    int local = 0;
    // Numbers come from songs: outside the song's bank and the library there is none.
    if (songModule && number >= 1 && number <= kChainInstruments &&
        songModule->instruments.bankFor(number - 1, local)) {
        const Instrument& instrument = songModule->instruments.at(number - 1);
        char head[48];
        // A record never labelled shows its number, as a default label does.
        if (instrument.label[0] != 0 && instrument.hasCustomLabel())
            std::snprintf(head, sizeof head, "\"%.2s\" ", instrument.label);
        else std::snprintf(head, sizeof head, "%02d ", instrument.index + 1);
        runs.push_back(makeTextRun(head, fore, true, s->fontSize));
        runs.push_back(makeTextRun((instrument.trimmedName() + " ").c_str(), fore, false, s->fontSize));
    } else {
        runs.push_back(makeTextRun("none ", fore, true, s->fontSize));
        runs.push_back(makeTextRun("(no instrument) ", grey, false, s->fontSize));
    }
    const Rect box = fieldBox(bar);
    drawTextRuns(&ctx, runs, box, TextRunFlags::kCentre | TextRunFlags::kMiddle);
    // The runs' rectangles are read after drawTextRuns has laid them out, and are stored relative
    // to the bar's corner, the coordinates onMouse gives its handlers.
    textArea = {runs[1].rect.left - bar.left, box.top - bar.top, runs[2].rect.right - bar.left, box.bottom - bar.top};
}

void DUVorudInfoUI::drawVolume(IDrawContext& ctx, const Rect& bar, bool pan) {
    const Style* s = getStyle();
    // Negative, so runs with this dy sit above the line.
    const int u = s->unit, raised = -s->captionHeight / 2;
    bool own = false;
    const int shown = volumeColumnValue(pan, own);
    const RGBA grey = themeColours[kGrey], dark = themeColours[kDark];
    const RGBA ink = own ? themeColours[kForeground] : grey;
    // The gauge stops at 64 while the number does not: a value of 100 is written as 100 over a
    // full gauge.
    const int v = shown < 0 ? -1 : std::min(shown, 64);
    char number[16];
    if (shown >= 0) std::snprintf(number, sizeof number, "%02d", shown);
    else std::snprintf(number, sizeof number, "none");
    std::vector<TextRun> runs;
    runs.push_back(makeTextRun(pan ? ".pan = " : ".volume = ", grey, true, s->fontSize));
    runs.push_back(makeTextRun(number, ink, true, s->fontSize));
    TextRun advance = makeTextRun("", ink, true, s->fontSize);
    // An empty run with a preset width works as a space before the gauge.
    advance.rect.right = 4 * u;
    runs.push_back(advance);
    auto glyphs = [&](const char* glyphText, RGBA glyphColour) {
        TextRun run = makeTextRun(glyphText, glyphColour, false, u);
        std::snprintf(run.font.name, FontInfo::kNameSize, "Quorvenda");
        return run;
    };
    // The 00 label is lit for any volume, since the lit cells start there, but for panning only at
    // 0, where they reach that end.
    const bool low = pan ? v == 0 : v >= 0;
    runs.push_back(glyphs("  00 ", low ? ink : dark));
    // The gauge's three stretches (dark, lit, dark), each as wide as its glyphs; the glyph cells
    // are filled into them after the text is laid out.
    int lit = 0, from = 0;
    if (pan) {
        lit = panGlyphsLit(v);
        from = panGlyphsFrom(v);
    } else {
        lit = volumeGlyphsLit(v);
    }
    const int cell = glyphWidth();
    // The three add up to the 65 cells of the values 0 to 64: pan 16 gives 16 dark, 17 lit and 32
    // dark.
    const int stretches[3] = {from, lit, 65 - from - lit};
    // Kept as an index because further runs are added, and a growing vector may move its elements.
    const std::size_t firstGlyphs = runs.size();
    for (int i = 0; i < 3; ++i) {
        TextRun run = glyphs("", i == 1 ? ink : dark);
        run.rect.right = stretches[i] * cell;
        run.dy = raised;
        runs.push_back(run);
    }
    runs.push_back(glyphs(" 64", v == 64 ? ink : dark));
    const Rect box = fieldBox(bar);
    drawTextRuns(&ctx, runs, box, TextRunFlags::kCentre | TextRunFlags::kMiddle);
    // The gauge's left edge is known once the line has been centred, so the cells are painted
    // after the text.
    const int left = runs[firstGlyphs].rect.left;
    const int mid = (box.top + box.bottom) / 2 + raised;
    const int half = std::max(2, cell * 2 / 3);
    for (int i = 0; i < 65; ++i) {
        const bool on = i >= from && i < from + lit;
        ctx.setFillColour(on ? ink : dark);
        ctx.fillRect({left + i * cell, mid - half, left + (i + 1) * cell - 1, mid + half});
    }
    // Covers the 65 cells alone. clickVolume measures from its left edge and reaches the number
    // and the 00 label with negative distances.
    gaugeAreas[0] = {left - bar.left, box.top - bar.top, left + 65 * cell - bar.left, box.bottom - bar.top};
}

namespace {

// One step of a value graph, in the look of the row's graph style: 2 hexadecimal labels every 16
// steps with bold ticks between; 3 labels every 16 with a raised "8" halfway and raised dots; 4
// bold labels every 64, plain ones every 16, small raised dots between. Styles 0 and 1 add none.
void addGraphStep(std::vector<TextRun>& runs, int style, int step, RGBA colour, const Control::Style& s) {
    char label[16];
    // At least two hexadecimal digits, and the mask allows three at most: step 16 reads 10 and
    // step 256 reads 100.
    std::snprintf(label, sizeof label, "%02X", step & 0xFFF);
    const int f = s.fontSize, raised = -s.captionHeight / 2;
    switch (style) {
        case 2:
            if (step % 16 == 0) runs.push_back(makeTextRun(label, colour, true, f));
            else runs.push_back(makeTextRun("I", colour, step % 16 == 8, f));
            break;
        case 3:
            if (step % 16 == 0) {
                runs.push_back(makeTextRun(label, colour, true, f));
            } else {
                // The character \xB7 is the middle dot in the Windows Latin code page.
                runs.push_back(makeTextRun(step % 16 == 8 ? "8" : "\xB7", colour, false, f));
                runs.back().dy = raised;
            }
            break;
        case 4:
            if (step % 64 == 0) {
                runs.push_back(makeTextRun(label, colour, true, f));
            } else if (step % 16 == 0) {
                runs.push_back(makeTextRun(label, colour, false, f));
            } else {
                // Keeps the font size at 1 or more; for caption heights below 4 the division would
                // give 0.
                const int size = s.captionHeight <= 7 ? 1 : s.captionHeight / 4;
                runs.push_back(makeTextRun("\xB7", colour, false, size));
                runs.back().dy = raised;
            }
            break;
        default:
            break;
    }
}

// An empty run that only moves the next one right.
TextRun advanceBy(int pixels, const TextRun& like) {
    // Takes the font from the run before it. The text and the raised offset are cleared, so the
    // gap has the given width and sits on the line.
    TextRun run = like;
    run.text.clear();
    run.rect = {0, 0, pixels, 0};
    run.dy = 0;
    return run;
}

}  // namespace

// Finds the description and gauge layout for an effect, or null. drawEffect and clickEffect both
// ask here, so a click is judged by the row that was drawn for it.
const EffectHelpRow* DUVorudInfoUI::effectRow(const DUVorudEffect& effect) const {
    const int parameter = effect.value();
    int remembered = 0;
    if (editState && editState->cursor.track >= 0 && editState->cursor.track < kGridChannels) {
        // The digit under the cursor decides which part a "00" parameter is about.
        const TrackColumns& layout = editState->columns[editState->cursor.track];
        const int c = editState->cursor.column;
        // Stays 0 when the cursor's column is outside the track's layout, which also keeps the
        // index in range.
        const int digit = c >= 0 && c < layout.charCount ? layout.chars[c].digit : 0;
        if (parameter == 0 && (digit == 1 || digit == 2)) remembered = digit;
    }
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    // Just capital letters count as hexadecimal digits. An effect whose command is a dot still
    // counts as given if both parameter characters are digits.
    const bool digits = hex(effect.high) && hex(effect.low);
    return effectHelp(effect.command, parameter, digits || effect.command != '.', remembered);
}

void DUVorudInfoUI::drawEffect(IDrawContext& ctx, const Rect& bar, const DUVorudEffect& effect) {
    textArea = gaugeAreas[0] = gaugeAreas[1] = Rect{};
    std::fill(std::begin(graphStops), std::end(graphStops), 0);
    const EffectHelpRow* row = effectRow(effect);
    // Without a row nothing is drawn, and the areas cleared above stay empty.
    if (!row) return;
    const Style* s = getStyle();
    const int u = s->unit, f = s->fontSize, raised = -s->captionHeight / 2;
    const Rect box{bar.left, bar.top + s->border - 1, bar.right, bar.bottom - s->border};
    const RGBA grey = themeColours[kGrey], dark = themeColours[kDark], fore = themeColours[kForeground];
    const bool none = effect.command == '.';
    const RGBA ink = none ? grey : fore;
    const int byte = effect.value();
    char line[48];
    std::vector<TextRun> runs;
    auto add = [&](const char* words, RGBA shade, int dy = 0) {
        runs.push_back(makeTextRun(words, shade, false, f));
        runs.back().dy = dy;
    };
    add(".effect = ", grey);
    std::snprintf(line, sizeof line, "%.3s", effect.text());
    add(none ? "none" : line, ink);
    runs.push_back(advanceBy(3 * u, runs.back()));
    add("    .type = ", grey);
    std::snprintf(line, sizeof line, "%c  ", effect.command);
    add(none ? "none " : line, ink);
    add("  .param = ", grey);
    std::snprintf(line, sizeof line, "%02Xh", byte);
    add(line, ink);
    if (none) {
        std::snprintf(line, sizeof line, " (%d)", byte);
        add(line, ink);
    } else {
        runs.push_back(advanceBy(3 * u, runs.back()));
    }
    add("     ", ink);
    // The name's place in the list, needed once the layout is known: its rectangle becomes the
    // button for the effect menu.
    const std::size_t nameRun = runs.size();
    add(row->title.c_str(), ink);

    // The parts of the parameter: a hint, one gauge per digit with a meaning, or the whole byte's
    // graph. A gauge's glyph cells are filled into its runs once the line is laid out.
    struct Gauge {
        // Positions in runs rather than pointers, since runs keeps growing while the gauges are
        // collected.
        std::size_t lit, unlit;
        int digit;
    };
    std::vector<Gauge> gauges;
    const int cell = glyphWidth();
    auto glyphs = [&](int count, RGBA shade) {
        TextRun run = makeTextRun("", shade, false, u);
        std::snprintf(run.font.name, FontInfo::kNameSize, "%s", kGaugeFace);
        // A preset width of 0 would be measured: an empty run is empty anyway.
        run.rect.right = count * cell;
        runs.push_back(run);
    };
    std::size_t graphFirst = 0, graphEnd = 0;
    if (row->part == EffectHelpRow::kNone) {
        if (!row->first.empty()) {
            add("   ", dark);
            add(row->first.c_str(), grey, raised);
        }
    } else if (row->part == EffectHelpRow::kWhole) {
        add("    ", grey);
        add(row->first.c_str(), grey);
        std::snprintf(line, sizeof line, " %02X", byte);
        add(line, ink);
        std::snprintf(line, sizeof line, " (%d) ", byte);
        add(line, grey, raised);
        runs.push_back(advanceBy((row->bar == 4 ? 4 : 3) * u, runs.back()));
        const int steps = row->steps();
        graphFirst = runs.size();
        // Steps 0 up to the parameter itself are lit, so a parameter of 5 lights six steps.
        for (int i = 0; i < steps; ++i) addGraphStep(runs, row->bar, i, i <= byte ? fore : dark, *s);
        graphEnd = runs.size();
        std::snprintf(line, sizeof line, "%02X", steps);
        runs.push_back(makeTextRun(line, byte < steps ? dark : fore, true, u));
    } else {
        // The first text goes to the first digit that has a meaning, whichever that is: a row that
        // uses the low digit alone labels it with first, and second is for the low digit when both
        // are used.
        const std::string* label = &row->first;
        for (int part : {EffectHelpRow::kX, EffectHelpRow::kY}) {
            if (!(row->part & part)) continue;
            // The parameter 5A splits into 5 for the high digit and 10 for the low one.
            const int digit = part == EffectHelpRow::kX ? (byte >> 4) & 15 : byte & 15;
            add("    ", grey, raised);
            add(label->c_str(), grey, raised);
            label = &row->second;
            std::snprintf(line, sizeof line, " %X", digit);
            add(line, ink);
            std::snprintf(line, sizeof line, " (%d) ", digit);
            add(line, grey, raised);
            runs.push_back(advanceBy(2 * u, runs.back()));
            TextRun space = makeTextRun(" ", dark, false, u);
            std::snprintf(space.font.name, FontInfo::kNameSize, "%s", kGaugeFace);
            runs.push_back(space);
            // The lit and dark runs together span 15 cells: a digit of 10 gives 10 lit and 5 dark.
            // A digit of 0 lights none, unlike the volume gauge.
            glyphs(digit, ink);
            glyphs(15 - digit, dark);
            gauges.push_back({runs.size() - 2, runs.size() - 1, digit});
        }
    }
    drawTextRuns(&ctx, runs, box, TextRunFlags::kCentre | TextRunFlags::kMiddle);

    // With no effect set, the whole line opens the menu; otherwise the name alone does, so that
    // the gauges stay free for their own clicks.
    textArea = none ? Rect{box.left - bar.left, box.top - bar.top, box.right - bar.left, box.bottom - bar.top}
                    : Rect{runs[nameRun].rect.left - bar.left, box.top - bar.top, runs[nameRun].rect.right - bar.left,
                           box.bottom - bar.top};
    const int mid = (box.top + box.bottom) / 2;
    const int half = std::max(2, cell * 2 / 3);
    for (std::size_t g = 0; g < gauges.size() && g < 2; ++g) {
        const int left = runs[gauges[g].lit].rect.left;
        for (int i = 0; i < 15; ++i) {
            ctx.setFillColour(i < gauges[g].digit ? ink : dark);
            ctx.fillRect({left + i * cell, mid - half, left + (i + 1) * cell - 1, mid + half});
        }
        // The area is as high as the bar, so a click above or below the thin cells still counts.
        gaugeAreas[g] = {left - bar.left, 0, runs[gauges[g].unlit].rect.right - bar.left, bar.height()};
    }
    // Graph styles that add no steps leave the range empty, and then no area is recorded.
    if (graphEnd > graphFirst) {
        const int left = runs[graphFirst].rect.left;
        // Steps differ in width because labels and dots do, so each one's right edge is stored,
        // measured from the graph's left. Steps beyond the table's size are drawn but get no edge.
        for (std::size_t i = graphFirst; i < graphEnd && i - graphFirst < std::size(graphStops); ++i)
            graphStops[i - graphFirst] = runs[i].rect.right - left;
        gaugeAreas[0] = {left - bar.left, 0, runs[graphEnd - 1].rect.right - bar.left, bar.height()};
    }
}

// ---- Clicks

bool DUVorudInfoUI::writeCell(const std::function<void(DUVorudSubrowData&)>& change) {
    // Runs the change on the cell at the cursor while the song is locked. Returns false with the
    // cell untouched if there is no song, grid, pattern or cell, or if the lock is not obtained
    // within kLockMs.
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
    // The lock ended with the block above, so the checkpoint and the redraw do not run inside it.
    // The checkpoint comes after the change and so takes in the pattern with it.
    if (editState->undo) editState->undo->checkpoint(m->pattern(p->index), "Miscellaneous Edit(s)");
    if (editor && editor->patternEditor) editor->patternEditor->markDirty(true, at.track);
    setDirty(true);
    return true;
}

// Works from the keyboard's geometry alone and needs no recorded areas. A press beside both the
// keys and the two labels writes an empty pitch, which is how a note is erased.
void DUVorudInfoUI::clickPitch(Point local) {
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
    // The note-entry options: a key brings the current instrument (unless the channel has its own)
    // and the last entered volume, panning, depth and effect; a note off, cut or an empty pitch
    // clears the instrument the options would fill.
    const DUVorudRow& last = editState->entryTemplate;
    const std::uint8_t* marks = editState->columnMarks;
    const Module* songModule = engine_ ? engine_->module : nullptr;
    const int c = editState->cursor.track;
    // The channel's own instrument, or 0 if it has none or the track is no channel.
    const int fixed =
        songModule && c >= 0 && c < kChannels ? songModule->channels[static_cast<std::size_t>(c)].instrument : 0;
    const bool fillInstrument = marks[ColumnKind::kInstrument] && fixed == 0;
    const int current = editor ? editor->currentInstrument : 0;
    // Receives a copy of the finished cell while the song is locked, including the fields this
    // click left alone, so the audition plays what the cell now holds.
    DUVorudSubrow played(0);
    const bool written = writeCell([&](DUVorudSubrowData& cell) {
        cell.pitch = pitch;
        if (fillInstrument) cell.instrument = static_cast<std::int16_t>(note >= 0 ? current : 0);
        if (note >= 0 && marks[ColumnKind::kVolume]) {
            cell.volume = last.volume;
            cell.panning = last.panning;
            cell.depth = last.depth;
        }
        if (note >= 0 && marks[ColumnKind::kEffect]) cell.effect = last.effect;
        static_cast<DUVorudSubrowData&>(played) = cell;
    });
    if (!written || note < 0) return;
    // The note is written in any case, but it is not sounded again while lastAuditioned_ still
    // holds the same key.
    if (note != lastAuditioned_ && engine_) {
        lastAuditioned_ = note;
        engine_->auditionCell(played, c);
    }
}

// Reads the click by its distance from the gauge's left edge, in style units: from -16 to -6
// changes the column's mode, from -3 to 0 sets 0, and from 0 to 3 past the end sets a value.
// Anywhere else clears the field with -1.
void DUVorudInfoUI::clickVolume(Point local, bool pan) {
    // Nothing was drawn to click (the bar showed another view).
    if (gaugeAreas[0].width() <= 0) return;
    const int u = getStyle()->unit;
    const int x = local.x - gaugeAreas[0].left;
    const int end = gaugeAreas[0].width();
    int set = -1;  // cleared
    if (x >= -16 * u && x < -6 * u) {
        // Left of the number: the volume column's mode changes instead.
        if (editor) editor->doContextCommand(kCycleEditMode, "PatternEditor.Pattern");
        return;
    }
    // With cells 6 pixels wide, a click at 100 gives 16. The three units past the end clamp to 64,
    // which makes the highest value easy to hit.
    if (x >= -3 * u && x < 0) set = 0;
    else if (x >= 0 && x <= end + 3 * u) set = std::clamp(x / glyphWidth(), 0, 64);
    writeCell([pan, set](DUVorudSubrowData& c) {
        if (pan) c.panning = static_cast<std::int16_t>(set);
        else c.volume = static_cast<std::int16_t>(set);
    });
}

// Collects the new letter and parameter from the menu or a gauge first and writes them once at the
// end, so a click makes at most one change to undo.
void DUVorudInfoUI::clickEffect(Point local, Point screen) {
    auto inside = [&](const Rect& r) {
        return r.width() > 0 && local.x >= r.left && local.x < r.right && local.y >= r.top && local.y <= r.bottom;
    };
    // A copy, not a reference, because the effect as it was at the click is needed for the
    // comparison at the end.
    const DUVorudEffect now = shownCell().effect;
    char letter = now.command;
    int parameter = now.value();
    if (inside(textArea)) {
        // The effect's name is the menu's button.
        if (!editor || !editor->mainFrame) return;
        const auto& entries = effectMenuEntries();
        VSTMenu menu({screen.x, screen.y, screen.x, screen.y});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string code = entries[i].code;
            if (code == "-") menu.addItem("", VSTMenu::kSeparator, 0);
            else if (code == "-G") menu.addItem(entries[i].label, VSTMenu::kHeading, 0);
            else menu.addItem((code + "\t" + entries[i].label).c_str(), 0, static_cast<int>(i) + 1);
        }
        // The menu counts its entries as listed, separators and headings among them.
        const int chosen = editor->mainFrame->popupMenu(menu);
        // A cancelled menu leaves the cell as it was, without even the range check below.
        if (chosen < 0 || chosen >= static_cast<int>(entries.size())) return;
        applyEffectCode(entries[static_cast<std::size_t>(chosen)].code, letter, parameter);
    }
    // Then, whatever was clicked, the effect's row: a click on one of its gauges sets what the
    // gauge shows, and the parameter keeps to the row's range.
    DUVorudEffect chosen = now;
    // The row is looked up for the letter now chosen, so a pick from the menu is held to the range
    // of the new effect, not the old.
    chosen.command = letter;
    chosen.setValue(parameter);
    if (const EffectHelpRow* row = effectRow(chosen)) {
        // Rows without a gauge skip the loop and go straight to the range check.
        for (int bar = 0; bar < 2 && row->bar != 0 && row->part != EffectHelpRow::kNone; ++bar) {
            if (!inside(gaugeAreas[bar])) continue;
            const int x = local.x - gaugeAreas[bar].left;
            int v = 0;
            if (row->bar == 1) {
                v = std::clamp(x / glyphWidth(), 0, 15);
            } else {
                // The first step whose right edge lies past the click.
                const int steps = std::min(row->steps(), static_cast<int>(std::size(graphStops)));
                while (v < steps - 1 && graphStops[v] <= x) ++v;
            }
            applyBarValue(*row, bar == 0, v, parameter);
        }
        // Runs for a click anywhere on the bar, so a parameter outside the row's range is
        // corrected even if no gauge was hit.
        parameter = clampToRow(*row, parameter);
    }
    // An unchanged effect is not written, which saves the lock and an undo checkpoint.
    if (letter != now.command || parameter != now.value())
        writeCell([letter, parameter](DUVorudSubrowData& c) {
            c.effect.command = letter;
            c.effect.setValue(parameter);
        });
}

// Acts on the press of either button. A press outside the bar is reported as not handled; a hidden
// bar, other mouse events and a missing pattern count as dealt with and return 0.
Control::Value DUVorudInfoUI::onMouse(Point p, int flags) {
    if (!visible || !editState || !(flags & (MouseFlags::kLeft | MouseFlags::kRight)) || !(flags & MouseFlags::kPress))
        return Value::integer(0);
    if (p.x < rect.left || p.x > rect.right || p.y < rect.top || p.y > rect.bottom) return Value::notHandled();
    // Relative to the bar's corner, like the keyboard and the areas recorded while drawing.
    const Point local{p.x - rect.left, p.y - rect.top};
    if (!shownPattern()) return Value::integer(0);
    switch (fieldKind(*editState)) {
        case ColumnKind::kPitch:
            clickPitch(local);
            break;
        case ColumnKind::kInstrument: {
            const bool right = (flags & MouseFlags::kRight) != 0;
            // A left press fills in the editor's current instrument, provided the column is marked
            // for entry; a right press clears the field whatever the mark says. The other columns
            // treat both buttons alike.
            if (!right && !editState->columnMarks[ColumnKind::kInstrument]) break;
            const int current = right || !editor ? 0 : editor->currentInstrument;
            writeCell([current](DUVorudSubrowData& c) { c.instrument = static_cast<std::int16_t>(current); });
            break;
        }
        case ColumnKind::kVolume:
            clickVolume(local, editState->volumeColumnMode == 1);
            break;
        case ColumnKind::kEffect:
            clickEffect(local, p);
            break;
        default:
            break;
    }
    // Redraws even when nothing was written, for instance after a cancelled menu.
    setDirty(true);
    return Value::integer(0);
}

}  // namespace TQ
