// The listing view's keys, rebuilding and drawing.
#include "ui/panels/ListingUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "platform/ThemeColours.h"
#include "ui/panels/SynthState.h"
#include "ui/pattern/PatternUI.h"
#include "engine/support/Relaxed.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <tuple>

namespace TQ {

namespace {

// Shows either the code listing or the synth state over the panel, and lights up formulas as
// playback runs them. Keys and the wheel change the mode or scroll position, or send play commands
// to the editor, and mark the view dirty. The next draw rebuilds a dirty listing, then lays it out
// in columns. listing_ and formulas_ are filled by the same rebuild and must stay in step, because
// lightExecuted looks up an entry's ranges by its text. The playback counters are read relaxed
// while the engine may be writing them.
constexpr int kPlaySong = 6, kPlayPattern = 8, kPlayFromCursor = 9, kStop = 10;
// The function keys' virtual key numbers.
constexpr int kF5 = 44, kF6 = 45, kF7 = 46, kF8 = 47;
constexpr int kMinimumAddressChars = 20;
constexpr int kColumnGapChars = 20;
constexpr double kHighlightSeconds = 1.0;

// Puts everything that identifies a selection into one comparable value; draw compares two of
// these to notice that the selection has changed.
auto selectionKey(const Selection& s) {
    return std::make_tuple(s.active(), s.pattern, s.firstTrack, s.firstColumn, s.firstRow, s.firstSubRow, s.lastTrack,
                           s.lastColumn, s.lastRow, s.lastSubRow);
}

// Whether the evaluated cell `code` (row << 24 | sub-row << 16 | channel << 8 | member) ran a
// formula of the entry.
bool runs(const ListingEntry& entry, const FormulaRanges* ranges, std::uint32_t code) {
    const int row = static_cast<int>(code >> 24), subRow = static_cast<int>((code >> 16) & 0xFF);
    const int channel = static_cast<int>((code >> 8) & 0xFF), member = static_cast<int>(code & 0xFF);
    if (entry.key.channel == 64) return channel == 64 && row == entry.key.row;
    // A text shared with a song formula also has a channel 64 range in its list; refusing channels
    // from 64 up keeps the song's run from lighting the pattern's entry.
    if (!ranges || channel >= 64 || subRow != 0) return false;
    for (const FormulaRange& r : *ranges)
        if (r.member == member && channel >= r.firstChannel && channel <= r.lastChannel && row >= r.firstRow &&
            row <= r.lastRow)
            return true;
    return false;
}

}  // namespace

DUVorudListingUI::DUVorudListingUI(DUVorudEditor* owner)
    : DUVorudUI(Rect{0, 0, 0, 0}, IBitmapPtr(), owner, 32, nullptr) {
    visible = false;
}

// Without a grid or an engine this counts as stopped.
bool DUVorudListingUI::playing() const {
    const Engine* e = grid_ ? grid_->edit.engine : nullptr;
    return e && e->isPlaying();
}

// Clamps an unknown mode to the nearest valid one. The rebuild must come before the reset: it
// carries old colours over, and the reset then dims every entry, so that during playback only
// formulas run from now on stand out.
void DUVorudListingUI::setMode(int m) {
    mode_ = std::clamp(m, kHidden, kSynthState);
    visible = mode_ != kHidden;
    if (mode_ == kCodeListing) {
        rebuild();
        resetHighlights();
    }
    setDirty(true);
}

// Without a pattern both the listing and the ranges are emptied, so neither outlives the other.
void DUVorudListingUI::rebuild() {
    if (!grid_ || !grid_->pattern) {
        listing_ = Listing{};
        formulas_.clear();
        return;
    }
    const Selection& selection = grid_->edit.selection;
    const Module* m = grid_->module;
    // An inactive selection is passed as null, which makes the listing cover the whole pattern and
    // include the song's formulas.
    Listing fresh = buildListing(*grid_->pattern, selection.active() ? &selection : nullptr, m ? &m->code : nullptr,
                                 playing(), formulas_);
    // Must run before listing_ is replaced, as it reads the old entries; without it each rebuild
    // would cut short the fades in progress.
    fresh.carryColours(listing_);
    listing_ = std::move(fresh);
}

void DUVorudListingUI::resetHighlights() {
    for (auto& [key, entry] : listing_.entries) {
        animSetColour(entry.formula.colour, ListingColour::kGrey);
        animSetColour(entry.address.colour, ListingColour::kDarkGrey);
    }
}

// Acts on presses only. Every press ends by marking the view dirty, even an unused key, so the
// listing is rebuilt at the next draw.
Control::Value DUVorudListingUI::onKey(const KeyCode& key) {
    if (key.released) return Value::integer(0);
    const int entries = static_cast<int>(listing_.entries.size());
    const int step = (key.modifiers & KeyModifier::kAlt) ? 10 : 1;
    switch (key.virtualKey) {
        case VirtualKey::kTab:
            setMode(mode_ == kSynthState ? kCodeListing : kSynthState);
            break;
        case VirtualKey::kEscape:
            setMode(kHidden);
            break;
        case VirtualKey::kHome:
            scroll = 0;
            break;
        case VirtualKey::kUp:
            scroll = listingScroll(scroll, -step, entries);
            break;
        case VirtualKey::kDown:
            scroll = listingScroll(scroll, step, entries);
            break;
        case VirtualKey::kSpace:
            if (editor) editor->doCommand(playing() ? kStop : kPlayFromCursor);
            break;
        case kF5:
            if (editor) editor->doCommand(kPlaySong);
            break;
        case kF6:
            if (editor) editor->doCommand(kPlayPattern);
            break;
        case kF7:
            if (editor) editor->doCommand(kPlayFromCursor);
            break;
        case kF8:
            if (editor) editor->doCommand(kStop);
            break;
        default:
            if (key.character == '=' && (key.modifiers & KeyModifier::kShift)) setMode(kHidden);
            break;
    }
    setDirty(true);
    return Value::integer(0);
}

Control::Value DUVorudListingUI::onWheel(Point, float distance) {
    // Only the sign of the distance counts: each event moves by one entry, forwards when it is
    // negative.
    scroll = listingScroll(scroll, distance < 0 ? 1 : -1, static_cast<int>(listing_.entries.size()));
    setDirty(true);
    return Value::integer(0);
}

// Goes through the cells playback last reported for each entry and lights the entry at the first
// match. The break keeps it to one fade per entry and call, however many of its cells ran.
void DUVorudListingUI::lightExecuted() {
    const Engine* e = grid_ ? grid_->edit.engine : nullptr;
    const Global* services = e ? e->services() : nullptr;
    if (!services || !e->isPlaying()) return;
    const PlaybackStatistics& stats = services->statistics;
    // The clamp keeps the loop inside evaluatedCells whatever value is read from the shared
    // counter.
    const int count = std::clamp(relaxedLoad(stats.evaluatedCellCount), 0, PlaybackStatistics::kEvaluatedCells);
    const RGBA highlight = themeColours[13];
    // Halves red, green and blue and keeps the alpha: 0x80C040FF becomes 0x406020FF.
    const RGBA dimmed = (((highlight >> 24) & 0xFF) / 2) << 24 | (((highlight >> 16) & 0xFF) / 2) << 16 |
                        (((highlight >> 8) & 0xFF) / 2) << 8 | (highlight & 0xFF);
    for (auto& [key, entry] : listing_.entries) {
        const auto found = formulas_.find(entry.formula.text);
        const FormulaRanges* ranges = found == formulas_.end() ? nullptr : &found->second;
        for (int i = 0; i < count; ++i) {
            if (!runs(entry, ranges, static_cast<std::uint32_t>(relaxedLoad(stats.evaluatedCells[i].cell)))) continue;
            animFadeColour(entry.formula.colour, ListingColour::kWhite, highlight, kHighlightSeconds,
                           &Anim<std::uint8_t>::spline);
            animSetColour(entry.address.colour, dimmed);
            break;
        }
    }
}

void DUVorudListingUI::draw(IDrawContext* ctx) {
    if (!ctx || mode_ == kHidden) return;
    // The selection is compared at each draw, so changes made elsewhere are noticed without a call
    // to this view. Colours are reset only when stopped, so that running highlights survive.
    if (grid_ && selectionKey(grid_->edit.selection) != selectionKey(selectionCopy_)) {
        selectionCopy_ = grid_->edit.selection;
        setDirty(true);
        if (!playing()) resetHighlights();
    }
    if (rect != lastRect_) {
        lastRect_ = rect;
        setDirty(true);
    }
    // The flag guards only the rebuild; the drawing below runs on every call, which lets the
    // colours animate between rebuilds.
    if (isDirty()) {
        if (mode_ == kCodeListing) rebuild();
        setDirty(false);
    }
    const Style* s = getStyle();
    const int b = s->border;
    ctx->setFontByName("Quorvenda", s->fontSize * 2 / 3, 0);
    Rect zero{};
    // All widths below are character counts times the width of "0", so columns line up only with a
    // fixed-pitch font. The minimum of 1 keeps the sizes positive if nothing is measured.
    ctx->measureText("0", zero, 0);
    const int charWidth = std::max(1, zero.width());
    const int lineHeight = std::max(1, zero.height());
    // Replaces the theme colour's alpha with 0xE0, so the panel is slightly translucent.
    ctx->setFillColour((themeColours[0] & 0xFFFFFF00u) | 0xE0u);
    ctx->fillRect(rect);
    ctx->setFontColour(ListingColour::kWhite);
    const int x0 = rect.left + 5 * b;
    const int titleY = rect.top + 5 * b;
    ctx->drawText(mode_ == kCodeListing ? "Code Listing:" : "Synth State:",
                  Rect{x0, titleY, rect.right, titleY + lineHeight}, false, 0);
    const Rect box{x0, titleY + 2 * lineHeight, rect.right, rect.bottom};
    if (mode_ == kCodeListing) drawListing(ctx, box, lineHeight, charWidth);
    else drawSynthState(ctx, box, lineHeight);
}

// Fills columns from top to bottom, each entry taking the taller of its address and formula plus a
// blank line. Scrolling skips whole entries, which then take no space.
void DUVorudListingUI::drawListing(IDrawContext* ctx, const Rect& box, int lineHeight, int charWidth) {
    const bool isPlaying = playing();
    if (isPlaying) lightExecuted();
    int x = 0, y = box.top, widest = 0, index = 0;
    for (auto& [key, entry] : listing_.entries) {
        if (index++ < scroll) continue;
        const auto [addressChars, addressLines] = entry.address.extent();
        const auto [formulaChars, formulaLines] = entry.formula.extent();
        const int lines = std::max(addressLines, formulaLines) + 1;
        // The address column is at least 20 characters wide: 12 characters get 20, and 26 get 27.
        const int addressWidth = std::max(addressChars + 1, kMinimumAddressChars) * charWidth;
        // An entry too tall for the rest of the column starts a new one, unless it is already at
        // the top, where another column would give it no more room.
        if (box.bottom - y < lines * lineHeight && y > box.top) {
            y = box.top;
            x += widest + kColumnGapChars * charWidth;
            widest = 0;
        }
        // Set on each draw while stopped, so highlights left from playback vanish at the first
        // draw after it ends.
        if (!isPlaying) {
            animSetColour(entry.formula.colour, ListingColour::kWhite);
            animSetColour(entry.address.colour, ListingColour::kGrey);
        }
        ctx->setFontColour(entry.address.colour.value());
        ctx->drawText(entry.address.text.c_str(), Rect{box.left, y, box.left + x + addressWidth, box.bottom}, false,
                      TextFlags::kRight | TextFlags::kMultiLine);
        ctx->setFontColour(entry.formula.colour.value());
        ctx->drawText(entry.formula.text.c_str(), Rect{box.left + x + addressWidth, y, box.right, box.bottom}, false,
                      TextFlags::kMultiLine);
        widest = std::max(widest, addressWidth + formulaChars * charWidth);
        y += lines * lineHeight;
    }
    // With a selection the listing covers only part of the pattern, while countPatternData counts
    // all of it, so the two could not be compared.
    if (!grid_ || !grid_->pattern || grid_->edit.selection.active()) return;
    const Engine* e = grid_->edit.engine;
    const PlaybackStatistics* stats = e && e->services() ? &e->services()->statistics : nullptr;
    const std::string statistics = listingStatisticsText(listing_, countPatternData(*grid_->pattern, false, stats),
                                                         countPatternData(*grid_->pattern, true, stats), stats);
    int top = y + 2 * lineHeight;
    const int entries = static_cast<int>(listing_.entries.size());
    // The statistics need 11 lines with their blank ones, so under 14 free lines they move to a
    // new column. They also move when the listing has grown well past its formulas: 10 formula
    // lines in 5 entries set the limit at 31 lines, which a single column reaches only if
    // addresses add 14 or more.
    if (top >= box.top + (listing_.uniqueCodeLines + entries + 16) * lineHeight || box.bottom - top < 14 * lineHeight) {
        top = box.top;
        x += widest + kColumnGapChars * charWidth;
    }
    ctx->setFontColour(ListingColour::kLightGrey);
    ctx->drawText(statistics.c_str(), Rect{box.left + x + kColumnGapChars * charWidth, top, box.right, box.bottom},
                  false, TextFlags::kMultiLine);
}

void DUVorudListingUI::drawSynthState(IDrawContext* ctx, const Rect& box, int lineHeight) {
    static constexpr int kColumns[] = {SynthSection::kVoice, SynthSection::kModulators, SynthSection::kGlobal,
                                       SynthSection::kRoutings};
    const Engine* e = grid_ ? grid_->edit.engine : nullptr;
    const DUVorudV2* synth = e ? e->master().synth() : nullptr;
    const int channel = grid_ ? grid_->edit.cursor.track : 0;
    const int b = getStyle()->border;
    // The first column starts 5 b right of and below the title; the others 64 b apart, two lines
    // below the panel's top.
    const int titleY = box.top - 2 * lineHeight;
    ctx->setFontColour(ListingColour::kWhite);
    for (int column = 0; column < 4; ++column) {
        std::string lines = column == 1 ? "\n\n" : "";
        // The checks short-circuit, so the text is never asked for without a synth core. A failure
        // in the first column shows a message instead; in a later one it ends the drawing and
        // leaves the earlier columns.
        const bool loaded = synth && synth->core && synthStateText(*synth->core, channel, lines, kColumns[column]);
        if (!loaded && column > 0) return;
        if (!loaded) lines = "No patch loaded.";
        // With a border of 2 the columns start 10, 138, 266 and 394 to the right of the box's left
        // edge.
        const int left = box.left + 5 * b + column * 64 * b;
        const int top = column == 0 ? titleY + 5 * b : rect.top + 2 * lineHeight;
        ctx->drawText(lines.c_str(), Rect{left, top, box.right, box.bottom}, false, TextFlags::kMultiLine);
        if (!loaded) return;
    }
}

}  // namespace TQ
