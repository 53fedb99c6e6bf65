// Channel strips: layout over the grid, the strips' cached pictures, the mode switch, the panel's
// drawing order and the master meter.
#include "ui/panels/Channels.h"
#include "ui/panels/Lane.h"

#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/formula/OutputBuiltIns.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/Palette.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

// Theme entries the strips use.
constexpr int kDark = 0, kLive = 4, kAccent = 6, kChannelColour = 7, kMeter = 8, kGrey = 10, kForeground = 11,
              kGuitar = 13;

// A colour the user never chose (white, or the theme's text colour) shows as the channel colour.
RGBA shownChannelColour(RGBA c) {
    // The choice is made at display time and the record keeps its own value, so an unchosen colour
    // follows the theme.
    return c == Channel::kDefaultColour || c == themeColours[kForeground] ? themeColours[kChannelColour] : c;
}

// The side band a strip draws along its head: the channel's own colour.
int bandWidth() { return scaleToDpi(4); }

// One text cell with a border above and below it. Both layouts take their row height from here, so
// a change moves every control in either direction.
int rowHeight(const Control::Style* s) { return 2 * s->border + Control::cellHeight(); }

// Where each control and label of a strip goes, top to bottom, in strip coordinates.
struct StripRows {
    Rect controls[ChannelUI::kControlCount];
    Rect colourLabel, polyphonyLabel, instrumentLabel, eqLabel, dynamicsLabel, reverbLabel;
    int height = 0;
};

// A cursor `y` runs down the strip and the three helpers below each place one row and advance it,
// so the order of the calls is the order on screen. With a band of 4, a border of 4 and a width of
// 180, left is 8, right 176 and the label column ends at 8 + 168 * 2 / 5 = 75.
StripRows stripRows(int width, const Control::Style* s) {
    StripRows rows;
    const int m = s->border;
    const int h = rowHeight(s);
    // Right stays at least one pixel beyond left, so a very narrow strip still gives rectangles
    // that are not inverted.
    const int left = bandWidth() + m, right = std::max(left + 1, width - m);
    const int middle = left + (right - left) * 2 / 5;
    int y = m;
    auto whole = [&](int index) {
        rows.controls[index] = {left, y, right, y + h};
        y += h + m;
    };
    auto labelled = [&](Rect& label, int index) {
        label = {left, y, middle, y + h};
        rows.controls[index] = {middle, y, right, y + h};
        y += h + m;
    };
    // A heading adds no margin after itself, which keeps it attached to the sliders that follow.
    auto label = [&](Rect& r) {
        r = {left, y, right, y + h};
        y += h;
    };
    whole(ChannelUI::kName);
    labelled(rows.colourLabel, ChannelUI::kColour);
    labelled(rows.polyphonyLabel, ChannelUI::kPolyphony);
    labelled(rows.instrumentLabel, ChannelUI::kInstrument);
    whole(ChannelUI::kMode);
    // The loops here walk ranges of ControlIndex, so moving an entry in that enum also moves its
    // control in the layout.
    for (int i = ChannelUI::kVolume; i <= ChannelUI::kCopyChannelFx; ++i) whole(i);
    label(rows.eqLabel);
    for (int i = ChannelUI::kEqHigh; i <= ChannelUI::kEqLow; ++i) whole(i);
    label(rows.dynamicsLabel);
    for (int i = ChannelUI::kAttack; i <= ChannelUI::kGain; ++i) whole(i);
    labelled(rows.reverbLabel, ChannelUI::kReverb);
    whole(ChannelUI::kSetDefault);
    // The last row has already added its margin, so `y` is the full height including the bottom
    // border.
    rows.height = y;
    return rows;
}

// Where each control of a strip goes when rows run across: in table order from the left, in rows
// of the text height below the head band, a new row when the next one would pass the right edge.
// The EQ and the dynamics sliders stay together behind their name, on a panel (eqLabel,
// dynamicsLabel: the panel, one grid cell wider than the group on each side, half a margin
// taller); "Reverb" goes before its slider.
StripRows stripAcross(int width, int head, const Control::Style* s) {
    // `x` and `y` are the cursor: `room` decides whether to start a new row, `next` hands out a
    // rectangle and moves on. The row count, and with it the height, therefore depends on the
    // width.
    StripRows rows;
    const int m = s->border;
    const int h = rowHeight(s);
    const int cell = std::max(4, Control::cellWidth());
    const int right = std::max(m + 1, width - m);
    int x = m + cell, y = head + m;
    // A new row starts only when something already stands on the current one. An item wider than
    // the whole strip thus stays where it is and runs past the edge, instead of leaving an empty
    // row above it.
    auto room = [&](int w) {
        if (x > m + cell && x + w > right) {
            x = m + cell;
            y += h + m;
        }
    };
    // No check for the right edge here: callers first ask `room` for the width of everything that
    // has to stay together.
    auto next = [&](int w) {
        const Rect r{x, y, x + w, y + h};
        x += w + m;
        return r;
    };
    auto place = [&](int index, int cells) {
        room(cells * cell);
        rows.controls[index] = next(cells * cell);
    };
    // Reserves the whole group at once so a wrap cannot split it. With a cell of 8 and a margin of
    // 4, the EQ group asks for 3 * 8 + 3 * (72 + 4) + 2 * 8 = 268 pixels; its panel covers the
    // first 264 and the remaining 4 are the gap to the next item.
    auto group = [&](Rect& panel, int first, int last, int nameCells) {
        const int sliders = 9 * cell;
        room(nameCells * cell + (last - first + 1) * (sliders + m) + 2 * cell);
        x += cell;
        const int left = x;
        x += nameCells * cell;
        for (int i = first; i <= last; ++i) rows.controls[i] = next(sliders);
        // `x` has already passed the last slider's margin, so that margin is taken off before the
        // side cell is added. The panel reaches half a margin above and below the row.
        panel = {left - cell, y - m / 2, x - m + cell, y + h + m / 2};
        x += cell;
    };
    // When fewer than the 12 cells of the name box fit, the first row gives up its leading cell.
    if (right - (m + cell) < 12 * cell) x = m;
    place(ChannelUI::kName, 12);
    room(2 * h);
    rows.controls[ChannelUI::kColour] = next(2 * h);
    // Label and box are reserved together so that a wrap does not fall between them; the reverb
    // label and slider below work the same way.
    room(17 * cell);
    rows.polyphonyLabel = next(9 * cell);
    rows.controls[ChannelUI::kPolyphony] = next(8 * cell);
    place(ChannelUI::kInstrument, 16);
    place(ChannelUI::kMode, 12);
    for (int i = ChannelUI::kVolume; i <= ChannelUI::kCopyChannelFx; ++i) place(i, 11);
    group(rows.eqLabel, ChannelUI::kEqHigh, ChannelUI::kEqLow, 3);
    group(rows.dynamicsLabel, ChannelUI::kAttack, ChannelUI::kGain, 8);
    room(16 * cell);
    rows.reverbLabel = next(6 * cell);
    rows.controls[ChannelUI::kReverb] = next(10 * cell);
    place(ChannelUI::kSetDefault, 12);
    // `y` is still the top of the last row here, unlike in stripRows, so that row's height and the
    // bottom margin are added.
    rows.height = y + h + m;
    return rows;
}

// Placing the controls and painting the labels both go through this choice, which keeps the two
// aligned. The head height matters only across.
StripRows stripLayout(const ChannelUI& strip, int width, int head) {
    return strip.horizontal() ? stripAcross(width, head, strip.getStyle()) : stripRows(width, strip.getStyle());
}

}  // namespace

//==================================================================================================
// Layout.

namespace {

// Matches controls to rectangles by ControlIndex, in strip coordinates. An index without a control
// is skipped, and a control already in place is not touched.
void placeControls(ChannelUI& strip, Controls& children, int width, int head) {
    const StripRows rows = stripLayout(strip, width, head);
    for (int i = 0; i < ChannelUI::kControlCount; ++i) {
        Control* c = children.find(i);
        if (!c) continue;
        Rect r = rows.controls[i];
        if (c->getRect() != r) c->setRect(r);
    }
}

}  // namespace

// Without a grid, an edit state or a song the strip keeps its former place.
void ChannelUI_Y::layoutStrip() {
    DUVorudPatternUI* grid = panel.activeGrid();
    DUVorudEditInfo* e = panel.editState();
    const Module* m = panel.module();
    if (!grid || !e || !m) return;
    const Point inset = grid->gridInsets(0, false);
    const Channel& record = m->channels[static_cast<std::size_t>(channelNumber)];
    int width = 0;
    // The strip covers as many columns as the channel has voices, at least one, and stops at the
    // last channel: channel 62 with a polyphony of 4 covers 62 and 63.
    for (int c = channelNumber; c < std::min(64, channelNumber + std::max(1, record.polyphony)); ++c)
        width += e->indexWidth(c);
    // A strip is never narrower than its controls need.
    width = std::max(width, scaleToDpi(180));
    const int x = inset.x + e->widthBetween({static_cast<std::int16_t>(channelNumber), 0, 0, 0}, -1);
    // Measured after the width has been raised to its minimum, since the rows are built for the
    // final width.
    const int needed = stripRows(width, getStyle()).height;
    // Reaches down to the panel's bottom, or beyond it when the controls need more height.
    const int bottom = std::max(inset.y + needed, panel.getRect().bottom);
    const Rect place{x, inset.y, x + width, bottom};
    // An unchanged place leaves the cached picture alone, so repeated layout calls do not force a
    // new rendering.
    if (place != rect) {
        rect = place;
        placeControls(*this, children, width, 0);
        invalidateCache();
    }
}

void ChannelUI_X::layoutStrip() {
    DUVorudPatternUI* grid = panel.activeGrid();
    DUVorudEditInfo* e = panel.editState();
    if (!grid || !e) return;
    const Point inset = grid->gridInsets(0, false);
    // The lanes run down the grid from its first visible channel; the strip starts at its own.
    const int first = std::clamp(e->origin.firstY, 0, 63);
    // At most one of the two loops runs. With channel 4 the first visible, channel 6 lies below
    // the spans of 4 and 5, while channel 2 is moved up by the spans of 2 and 3 and so starts
    // above the grid's edge.
    int y = inset.y;
    for (int c = first; c < channelNumber; ++c) y += grid->spanSize(c, false);
    for (int c = channelNumber; c < first; ++c) y -= grid->spanSize(c, false);
    const int head = std::max(1, grid->paintInsets().y);
    const int width = std::max(scaleToDpi(220), panel.getRect().right - inset.x);
    // The wrapped rows may need more height than the group's lanes have; the larger of the two is
    // used, so a strip can reach over the lanes below it.
    const int needed = stripAcross(width, head, getStyle()).height;
    const Rect place{inset.x, y, inset.x + width, y + std::max(grid->spanSize(channelNumber, true), needed)};
    // The head height is compared on its own because it shifts the controls inside the strip even
    // when the outer rectangle stays the same.
    if (place != rect || head != headBand_) {
        rect = place;
        headBand_ = head;
        placeControls(*this, children, width, head);
        invalidateCache();
    }
}

//==================================================================================================
// A strip's picture.

void ChannelUI_Y::drawStrip(IDrawContext* ctx, bool selected) { renderStrip(ctx, selected); }
void ChannelUI_X::drawStrip(IDrawContext* ctx, bool selected) { renderStrip(ctx, selected); }

// The binding has to be valid, as its records are used here without a check, and showValues has to
// have run, as the sliders and the polyphony box draw the values they hold. Panels are painted
// before the sliders that lie on them.
void ChannelUI::paintFace(IDrawContext& p, const ChannelBinding& b, bool selected) {
    // A guitar channel shows as such in either mode, so it is tested before liveChannelMode.
    const int state = b.guitar ? 2 : liveChannelMode == 1 ? 1 : 0;
    const int w = rect.width(), h = rect.height();
    const RGBA display = channelDisplayColour(*b.songRecord);
    const RGBA body = darkerShade(display);
    p.setFillColour(display);
    if (layoutX) p.fillRect({0, 0, w, headBand_});
    else p.fillRect({0, 0, bandWidth(), h});
    // A one-pixel line closes the strip on its far side: at the bottom across, at the right when
    // rows run down.
    p.setFillColour(themeColours[kMeter]);
    if (layoutX) p.fillRect({0, h - 1, w, h});
    else p.fillRect({w - 1, 0, w, h});
    const StripRows rows = stripLayout(*this, w, headBand_);
    const int fontSize = getStyle()->fontSize;
    auto label = [&](const char* words, const Rect& r, RGBA shade) {
        p.setFontByName("Arial", fontSize - getStyle()->border, FontStyle::kBold);
        p.setFontColour(shade);
        p.drawText(words, r, false, TextFlags::kCentreVertically);
    };
    auto focusedHere = [&](int i) { return selected && focus == i; };
    // Name, colour, polyphony and instrument are drawn for a group's leader only; another
    // channel's strip leaves their rows empty and begins with the mode switch.
    const bool leader = b.moduleChannel->groupLeader == channelNumber;
    if (leader) {
        // The length is bounded because a name that fills the whole field has no terminating zero.
        const std::string name(b.songRecord->name, strnlen(b.songRecord->name, Channel::kNameSize));
        // While the box is being edited it draws its own text; the record's name would hide what
        // has been typed so far.
        if (Control* c = children.find(kName)) {
            c->draw(&p, Value::text(c->isActive() ? c->getText().c_str() : name.c_str()), focusedHere(kName));
        }
        if (!layoutX) label("Colour", rows.colourLabel, themeColours[kForeground]);
        p.setFillColour(shownChannelColour(b.songRecord->colour));
        p.fillRoundRect(rows.controls[kColour], {2, CornerBits::kAll, body});
        if (focusedHere(kColour)) {
            p.setFrameColour(themeColours[kForeground]);
            p.drawRect(rows.controls[kColour]);
        }
        label("Polyphony", rows.polyphonyLabel, themeColours[kForeground]);
        if (Control* c = children.find(kPolyphony)) c->draw(&p, Value::integer(c->getValue()), focusedHere(kPolyphony));
        if (!layoutX) label("Instrument", rows.instrumentLabel, themeColours[kForeground]);
        if (Control* c = children.find(kInstrument)) {
            // The placeholder stays both for a channel without an instrument and for an instrument
            // whose trimmed name is empty.
            std::string shown = layoutX ? "(no instrument)" : "(none)";
            if (b.instrument && !b.instrument->trimmedName().empty()) shown = b.instrument->trimmedName();
            c->setText(shown.c_str());
            c->draw(&p, Value::integer(0), focusedHere(kInstrument));
        }
    }
    drawModeSwitch(p, rows.controls[kMode], state, focusedHere(kMode), *b.songRecord);
    RGBA labelColour = state == 0   ? themeColours[kForeground]
                       : state == 1 ? themeColours[kLive]
                                    : themeColours[kGuitar];
    // A copy target from 1 to 64 dims the section labels; 0 and numbers beyond 64 name no channel
    // and leave the full shade.
    if (b.liveRecord->slave >= 1 && b.liveRecord->slave <= kMaxCopyChannel)
        labelColour = scaleColour(labelColour, 0.43);
    // Across, the EQ and dynamics sliders sit on dark panels, a margin taller without an
    // instrument; their names show only for a group or a channel without instrument.
    const bool named = b.songRecord->polyphony > 1 || !b.instrument;
    if (layoutX) {
        const int m = getStyle()->border;
        // Half a margin rounded up, which completes the half that stripAcross has already added:
        // with a border of 5, 2 + 3 gives the full 5.
        const int extra = b.instrument ? 0 : m / 2 + m % 2;
        p.setFillColour(themeColours[kDark]);
        for (const Rect& r : {rows.eqLabel, rows.dynamicsLabel})
            p.fillRoundRect({r.left, r.top - extra, r.right, r.bottom + extra}, {m, CornerBits::kAll, body});
    }
    // The enabled state is set before the draw, so the control is drawn with the state that
    // belongs to this binding.
    for (int i = kVolume; i <= kReverb; ++i) {
        Control* c = children.find(i);
        if (!c) continue;
        c->setEnabled(!isDisabled(i, b));
        c->draw(&p, Value::integer(c->getValue()), focusedHere(i));
    }
    if (layoutX) {
        const int cell = std::max(4, Control::cellWidth());
        p.setFontByName("Arial", fontSize * 12 / 16, FontStyle::kBold);
        p.setFontColour(themeColours[kGrey]);
        auto name = [&](const char* words, const Rect& panelRect, int firstSlider) {
            // The name fills the space from one cell inside the panel to its first slider, the
            // cells that the layout reserved for it.
            const Rect r{panelRect.left + cell, panelRect.top, rows.controls[firstSlider].left, panelRect.bottom};
            p.drawText(words, r, false, TextFlags::kCentreVertically);
        };
        if (named) {
            name("EQ", rows.eqLabel, kEqHigh);
            name("Dynamics", rows.dynamicsLabel, kAttack);
        }
        p.setFontColour(named ? themeColours[kGrey] : labelColour);
        p.drawText("Reverb", rows.reverbLabel, false, TextFlags::kCentreVertically);
    } else {
        label("EQ", rows.eqLabel, labelColour);
        label("Dynamics", rows.dynamicsLabel, labelColour);
        label("Reverb", rows.reverbLabel, labelColour);
    }
    // The button appears in LIVE state only, yet its row is reserved in all states, so switching
    // modes does not move the other controls.
    if (state == 1)
        if (Control* c = children.find(kSetDefault)) c->draw(&p, Value::integer(0), focusedHere(kSetDefault));
}

// Repaints the cached picture only when needed, then copies its visible part to the context and
// adds what must stay out of the picture: the live meter and the colour popup.
void ChannelUI::renderStrip(IDrawContext* ctx, bool selected) {
    const ChannelBinding b(channelNumber, panel.engine(), liveChannelMode);
    if (!b.valid()) return;
    // Compared before the lane is handled: a change noticed while the lane covers the strip leaves
    // it dirty, and the picture is repainted once the lane is gone.
    if (cache.differsFrom(*b.edited, *b.fxSource)) {
        setDirty(true);
        cache.refreshFrom(*b.edited, *b.fxSource);
    }
    // When rows run down, a visible lane is drawn in place of the strip, without meter or popup.
    if (!layoutX && lane_->isVisible()) {
        lane_->draw(ctx);
        return;
    }
    const int w = rect.width(), h = rect.height();
    if (w <= 1 || h <= 1) return;
    // Selection and focus frame are painted into the picture, so a change of either makes it stale
    // just as a new size does.
    const bool stale = !picture_ || picture_->getWidth() != w || picture_->getHeight() != h ||
                       selected != pictureSelected_ || focus != pictureFocus_;
    if (isDirty() || stale) {
        setDirty(false);
        pictureSelected_ = selected;
        pictureFocus_ = focus;
        // Has to come before paintFace, which draws the sliders from their own values and not from
        // the records.
        showValues(b);
        const RGBA body = darkerShade(channelDisplayColour(*b.songRecord));
        children.setBackgroundAll(body);
        picture_ = std::make_unique<D2DDrawContext>(w, h, body, 5);
        D2DDrawContext& p = *picture_;
        if (p.beginDraw()) {
            p.clear(body);
            paintFace(p, b, selected);
            p.endDraw();
        }
    }
    // Only the part over the grid's place along the channel axis shows.
    if (ctx && picture_) {
        // Cuts the strip to the grid along the channel axis and moves the source point by the same
        // amount: a strip starting at 100 over a grid starting at 140 is copied from its column 40
        // on.
        Rect shown = rect;
        if (DUVorudPatternUI* grid = panel.activeGrid()) {
            const Rect g = grid->bounds();
            if (layoutX) {
                shown.top = std::max(shown.top, g.top);
                shown.bottom = std::min(shown.bottom, g.bottom);
            } else {
                shown.left = std::max(shown.left, g.left);
                shown.right = std::min(shown.right, g.right);
            }
            // A grid without an area yet gives no limits, so the whole strip shows.
            if (g.width() <= 0 || g.height() <= 0) shown = rect;
        }
        if (shown.width() > 0 && shown.height() > 0)
            picture_->drawToAt(ctx, shown, {shown.left - rect.left, shown.top - rect.top});
    }
    // Drawn straight onto the context, as the level changes with playback and would otherwise
    // force the picture to be repainted.
    drawLiveMeter(ctx);
    // The colour popup's swatches just below the button, over the strip.
    if (DUVorudPalette* palette = colourPalette();
        ctx && palette && palette->getOpenState() != DUVorudPalette::kClosed) {
        // The button's rectangle is relative to the strip, so the strip's corner is added to reach
        // panel coordinates.
        const Rect button = children.find(kColour)->getRect();
        palette->drawSwatches(ctx, {rect.left + button.left, rect.top + button.bottom});
    }
}

// DEFAULT takes about two thirds of the width and the halves are half a margin apart. With a width
// of 90 and a margin of 4 the first part ends at 58 and the second runs from 60 to 90.
void ChannelUI::drawModeSwitch(IDrawContext& p, const Rect& r, int state, bool withFocus, const Channel& record) {
    const int margin = getStyle()->border;
    const int split = r.left + static_cast<int>(std::lround(r.width() * 2.0 / 3.0 - margin / 2.0));
    const Rect first{r.left, r.top, split, r.bottom};
    const Rect second{split + margin / 2, r.top, r.right, r.bottom};
    const RGBA firstColour = shownChannelColour(record.colour);
    const RGBA secondColour = state == 2 ? themeColours[kGuitar] : scaleColour(themeColours[kLive], 0.666);
    // One part is active in any state: a guitar channel lights the second, under the name GTR.
    const bool firstActive = state == 0;
    p.setFontByName("Arial", getStyle()->fontSize - margin, FontStyle::kBold);
    auto part = [&](const Rect& box, RGBA shade, bool activePart, const char* words) {
        p.setFillColour(scaleColour(shade, activePart ? 1.1 : 0.6));
        p.fillRoundRect(box, {2, CornerBits::kAll, 0});
        p.setFontColour(themeColours[activePart ? kForeground : kDark]);
        p.drawText(words, box, false, TextFlags::kCentre | TextFlags::kCentreVertically);
        // The focus frame surrounds the active part alone, not the whole switch.
        if (activePart && withFocus) {
            p.setLineWidth(scaleToDpi(1));
            p.setFrameColour(themeColours[kForeground]);
            p.drawRect(box);
        }
    };
    part(first, firstColour, firstActive, "DEFAULT");
    part(second, secondColour, !firstActive, state == 2 ? "GTR" : "LIVE");
}

void ChannelUI::drawLiveMeter(IDrawContext* ctx) {
    Engine* e = panel.engine();
    Control* volume = children.find(kVolume);
    if (!ctx || liveChannelMode != 1 || !e || !e->slots() || !volume) return;
    const PlaybackSlot& slot = (*e->slots())[0];
    if (!slot.buffers) return;
    // The audio thread writes the meter every block: read as relaxed atomics, for display only.
    ChannelMeter& meter = slot.buffers->meters[channelNumber];
    // The count comes from another thread and bounds the index into the meter's values, so it is
    // clamped to the two that are read.
    const int count = std::clamp(std::atomic_ref<int>(meter.count).load(std::memory_order_relaxed), 0, 2);
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::atomic_ref<float>(meter.value[i]).load(std::memory_order_relaxed));
    const float level = peak > 0.0f ? std::max(0.0f, 20.0f * std::log(peak) / 96.0f + 1.0f) : 0.0f;
    if (level <= 0.0f) return;
    Rect r = volume->getRect();
    // From strip to panel coordinates, since this draws on the panel's context and not into the
    // picture.
    r = {rect.left + r.left, rect.top + r.top, rect.left + r.right, rect.top + r.bottom};
    // Centres a bar of 16 scaled pixels in the slider: a height of 28 gives an inset of 6, used on
    // all four sides. A slider no higher than the bar gets no inset.
    const int inset = std::max(0, (r.height() - scaleToDpi(16)) / 2);
    r = {r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
    r.right = r.left + static_cast<int>(std::min(1.0f, level) * static_cast<float>(r.width() - 3 * getStyle()->border));
    const Module* m = panel.module();
    const RGBA own = m ? shownChannelColour(m->channels[static_cast<std::size_t>(channelNumber)].colour)
                       : themeColours[kChannelColour];
    const RGBA fore = themeColours[kForeground];
    // The low byte is alpha, about half, so the slider shows through. The loop fills red, green
    // and blue with the average of channel colour and foreground; each average fits its byte and
    // cannot spill into the next.
    RGBA mixed = 127;
    for (int shift : {24, 16, 8})
        mixed |= static_cast<RGBA>((((own >> shift) & 0xFF) + ((fore >> shift) & 0xFF)) / 2) << shift;
    ctx->setFillColour(mixed);
    ctx->fillRect(r);
}

//==================================================================================================
// The panel.

void ChannelsUI::draw(IDrawContext* ctx) {
    if (!visible || !edit_) return;
    // Comes first because it may replace the strip objects; pointers to strips are taken after it.
    rebuildStrips();
    const std::array<std::int16_t, 4> now{edit_->cursor.track, edit_->cursor.column, edit_->cursor.row,
                                          edit_->cursor.subrow};
    // Moving the cursor marks both the strip it left and the one it reached. A track outside 0..63
    // has no strip and is passed over.
    if (now != cursorCopy) {
        if (ChannelUI* old = strip(cursorCopy[0])) old->setDirty(true);
        if (ChannelUI* fresh = strip(now[0])) fresh->setDirty(true);
        cursorCopy = now;
    }
    const int selected = selectedChannel();
    const Module* m = module();
    if (showAllStrips && m) {
        const int first = std::clamp(edit_->horizontal == 1 ? edit_->origin.firstY : edit_->origin.firstX, 0, 63);
        // Starts at the leader of the first visible channel's group, so a group whose leader has
        // scrolled out is still drawn: with channel 5 first in a group led by 4, the loop begins
        // at 4.
        const int from = m->channels[static_cast<std::size_t>(first)].groupLeader;
        const int last = std::min(63, first + visibleChannelCount());
        for (int c = std::clamp(from, 0, 63); c <= last; ++c) {
            if (c == selected || m->channels[static_cast<std::size_t>(c)].groupLeader != c) continue;
            strips[static_cast<std::size_t>(c)]->drawStrip(ctx, false);
        }
    }
    // Drawn after the others so that it lies on top where strips overlap, which their minimum
    // sizes can cause. The index is used directly, so selectedChannel has to give 0..63.
    strips[static_cast<std::size_t>(selected)]->drawStrip(ctx, true);
    master.draw(ctx);
    setDirty(false);
}

// Takes its far edges from strip 0, so the strips have to be laid out before this runs.
void ChannelsUI::layoutMaster() {
    DUVorudPatternUI* grid = activeGrid();
    if (!grid) return;
    const Point inset = grid->gridInsets(0, false);
    const ChannelUI& first = *strips[0];
    Rect r;
    if (layoutX) r = {inset.x, std::max(0, inset.y - 3 * Control::cellHeight()), first.getRect().right, inset.y};
    else r = {std::max(0, inset.x - scaleToDpi(20)), inset.y, inset.x, first.getRect().bottom};
    // Where the grid leaves too little space, the master falls back to a column from the panel's
    // left edge to the grid, at least 2 pixels wide.
    if (r.width() < 2 || r.height() < 2) r = {0, inset.y, std::max(2, inset.x), first.getRect().bottom};
    master.setRect(r);
}

//==================================================================================================
// Master strip.

void ChannelsUI::Master::draw(IDrawContext* ctx) {
    // The longer side decides the meter's direction, and all positions below are fractions of that
    // side from the low end.
    if (!ctx || rect.width() < 2 || rect.height() < 2) return;
    const Module* tune = panel_.module();
    const Engine* e = panel_.engine();
    const bool across = rect.width() > rect.height();
    const int length = across ? rect.width() : rect.height();
    // The audio thread writes the gain and the meters every block: read as relaxed atomics.
    const float g = e ? e->master().shownGain() : (tune ? tune->gain : 1.0f);
    // Turns the gain into a factor for the bar's length over a 96 dB range: 1 gives 1, 0.5 (about
    // -6 dB) gives 0.94, 2 gives 1.06. Gains under 1e-5 count as 0, which also keeps zero away
    // from the logarithm.
    const float m = g >= 1e-5f ? static_cast<float>((20.0 * std::log10(g) + 96.0) / 96.0) : 0.0f;
    ctx->setFillColour(themeColours[kDark]);
    ctx->fillRect(rect);
    ctx->setFillColour(themeColours[kMeter]);
    ctx->fillRoundRect(rect, {scaleToDpi(2), CornerBits::kAll, themeColours[kDark]});
    const float v = e ? std::max(e->master().shownMeter(0), e->master().shownMeter(1)) : 0.0f;
    // isAnimating reads this, so redrawing goes on until a level of exactly 0 has been drawn.
    lastLevel = v;
    // A level of 1 lands on 0.8, the 0 dB mark, and 1.25 or more fills the meter.
    const float f = std::clamp(v * 96.0f / 120.0f, 0.0f, 1.0f);
    // Fractions count from the left or, on a vertical meter, from the bottom, hence the swapped
    // edges there. A span that rounds to no pixels draws nothing.
    auto along = [&](float from, float to, RGBA shade) {
        const int a = static_cast<int>(from * static_cast<float>(length)),
                  b = static_cast<int>(to * static_cast<float>(length));
        if (b <= a) return;
        ctx->setFillColour(shade);
        if (across) ctx->fillRect({rect.left + a, rect.top, rect.left + b, rect.bottom});
        else ctx->fillRect({rect.left, rect.bottom - b, rect.right, rect.bottom - a});
    };
    if (m > 0.01f) {
        if (v <= 1.0f) {
            // The grey brightens with the level: 0 gives 32, 0.5 gives 144, and 1 gives 256, which
            // is clamped to 255.
            const int t = std::clamp(static_cast<int>(v * 224.0f + 32.0f), 0, 255);
            const RGBA grey =
                (static_cast<RGBA>(t) << 24) | (static_cast<RGBA>(t) << 16) | (static_cast<RGBA>(t) << 8) | 0xFF;
            along(0.0f, f * m, grey);
        } else {
            // Above 1 the part up to the 0 dB mark takes the foreground colour and the excess is
            // drawn on top of it in red.
            along(0.0f, 0.8f * m, themeColours[kForeground]);
            // Green and blue fall as the level rises, so the red deepens: 159 at a level of 1, 111
            // at 1.25.
            const int gb = std::clamp(static_cast<int>(std::lround(255.0 - (v - 0.5) * 192.0)), 0, 255);
            // The end is capped at the meter's length because a gain above 1 makes `m` larger than
            // 1.
            along(0.8f * m, std::min(1.0f, f * m),
                  0xFF000080 | (static_cast<RGBA>(gb) << 16) | (static_cast<RGBA>(gb) << 8));
        }
    }
    // 0 dB at 80 % of the meter; the song's gain where it is not exactly 1.
    along(0.8f, 0.8f + static_cast<float>(getStyle()->border) / static_cast<float>(length), themeColours[kGrey]);
    // Marks the song's own gain, not the engine's shown one, on a scale from -96 to +24 dB: a gain
    // of 2 lies at about 102 / 120 = 0.85. A gain of 0 is put at the low end without taking its
    // logarithm.
    if (tune && tune->gain != 1.0f) {
        const float at = std::clamp(
            tune->gain > 0.0f ? static_cast<float>((20.0 * std::log10(tune->gain) + 96.0) / 120.0) : 0.0f, 0.0f, 1.25f);
        // The start is held at 0.99 so that the mark, one hundredth of the length, stays inside
        // the meter.
        along(std::min(at, 0.99f), std::min(at, 0.99f) + 0.01f, themeColours[kForeground]);
    }
    (void)kAccent;
}

}  // namespace TQ
