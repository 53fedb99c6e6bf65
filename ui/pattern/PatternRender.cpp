// Turning the bound pattern into the grid's text in both layouts: each frame compares every cell
// with what was last written, rewrites only the flagged columns (characters, colours, attributes
// and backgrounds), and records where each drawn line sits. Also the plain cell text, the
// instrument match of typed letters, the entry template's fields and the pattern's overview
// colours. User-interface thread; the caller holds the song's lock while cells, annotations,
// channel records and the formulas' access list are read.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

// Data flows one way here: renderText sizes the text buffers, renderChannels walks channels and
// then rows, merges what changed into a cell's dirty word, and hands that word to Cell_Y or
// Cell_X, which write characters, colours and attributes through put. Pitch comes from the
// channel's own track, while instrument, volume and effect come from its group leader's track.
// Rows must be drawn in ascending order, because a held note is recognised by reading the text
// already written for the row before. Backgrounds are taken from the overview block, so
// updateOverview has to run before a render that should show new steps or annotations.
constexpr char kDot = static_cast<char>(0xB7);       // an empty pitch, instrument or volume
constexpr char kCurrency = static_cast<char>(0xA4);  // an empty effect value
constexpr char kDash = static_cast<char>(0x97);      // the horizontal layout's hold line
constexpr RGBA kHighlight = 0xFF0000FF;
constexpr RGBA kWhite = 0xFFFFFFFF;
constexpr double kMutedScale = 0.43;
// Text grid sizes: room for 64 full channels and 256 rows plus the zoomed row's sub-rows.
constexpr int kTextWidthY = 910;
constexpr int kTextHeightY = 321;
// At kRowColumns characters a row this holds 1284 / 4 = 321 rows, the same as kTextHeightY lines.
// Both layouts therefore leave 65 places for sub-rows beyond a 256-row pattern, and changing one
// size without the other makes the layouts clip zoomed rows differently.
constexpr int kTextWidthX = 1284;
constexpr int kTextHeightX = 325;
constexpr int kRowColumns = 4;  // characters a row takes in the horizontal layout

RGBA palette(int entry) { return themeColours[static_cast<std::size_t>(entry)]; }
// The light theme is recognised by its normal text colour, entry 11, being exactly opaque black. A
// near-black text colour counts as dark.
bool gridLight() { return palette(11) == 0x000000FF; }

// These widths must equal the number of characters Cell_Y::drawCell writes for the kind, since the
// next column starts where this width ends. An effect is one command character plus two value
// characters, and a volume is two digits with a space on either side. An unknown kind takes no
// room.
int kindWidth(int kind) {
    switch (kind) {
        case ColumnKind::kMarker:
            return 1;
        case ColumnKind::kVolume:
            return 4;
        case ColumnKind::kPitch:
        case ColumnKind::kNumber:
        case ColumnKind::kInstrument:
        case ColumnKind::kEffect:
            return 3;
        default:
            return 0;
    }
}

// Translates a column kind into the dirty bits that stand for it, so highlight can pick columns
// from an access mask. An effect column answers to either of its two halves, and the number and
// instrument columns share one bit.
std::uint32_t kindBits(int kind) {
    switch (kind) {
        case ColumnKind::kPitch:
            return Dirty::kPitch;
        case ColumnKind::kNumber:
        case ColumnKind::kInstrument:
            return Dirty::kInstrument;
        case ColumnKind::kVolume:
            return Dirty::kVolume;
        case ColumnKind::kEffect:
            return Dirty::kEffectCommand | Dirty::kEffectValue;
        case ColumnKind::kMarker:
            return Dirty::kFormula;
        default:
            return 0;
    }
}

// One character of the current text; nothing outside the grid.
void put(const TextCursor& at, int line, int x, char c, RGBA colour, std::uint8_t attribute) {
    Text& t = *at.text;
    // Clipping each character here lets the formatters write without checking edges, for example
    // when the horizontal volume text runs one character past its row.
    if (line < 0 || line >= t.height || x < 0 || x >= t.width) return;
    Text::Line& l = t.lines[static_cast<std::size_t>(line)];
    l.chars[x] = c;
    l.colours[x] = colour;
    l.attributes[x] = attribute;
}

char charAt(const TextCursor& at, int line, int x) {
    const Text& t = *at.text;
    // The zero returned outside the grid matches none of the hold characters, so the first row
    // can't continue a note from before the pattern.
    if (line < 0 || line >= t.height || x < 0 || x >= t.width) return 0;
    return t.lines[static_cast<std::size_t>(line)].chars[x];
}

// Marker glyphs are stored as character codes 1 to 31 whose bits can be combined. Zero and the
// space (32) are excluded, so a blank is never mistaken for a set of marker bits.
bool isMarker(char c) { return c >= 1 && c < 32; }

// The three characters of a pitch; false for an empty one.
bool pitchText(std::uint16_t pitch, char* out) {
    // Bit 15 alone decides that a pitch is empty; the low seven bits are then ignored. Off, cut
    // and ditto count as present, so they return true and end a held note drawn above them.
    if (pitch & 0x8000) {
        out[0] = out[1] = out[2] = kDot;
        return false;
    }
    switch (pitch & 0x7F) {
        case Pitch::kOff:
            std::memcpy(out, "===", 3);
            break;
        case Pitch::kCut:
            std::memcpy(out, "^^^", 3);
            break;
        case Pitch::kDitto:
            std::memcpy(out, "\"\"\"", 3);
            break;
        default:
            formatPitch(pitch, out, 0);
    }
    return true;
}

// " %.2d " of a value, cut to `room` characters; an empty value is " ·· ".
void volumeText(int value, char* out, int room) {
    // Exactly `room` characters are copied, without a terminator, so `room` may be at most 4, the
    // shortest text built here. The value 7 gives " 07 ", while 128 gives " 128 ", which loses its
    // trailing space at four characters.
    char b[24];
    if (value < 0) std::snprintf(b, sizeof b, " %c%c ", kDot, kDot);
    else std::snprintf(b, sizeof b, " %.2d ", value);
    std::memcpy(out, b, static_cast<std::size_t>(room));
}

// The label of instrument n (module first, then the library), two characters.
void instrumentLabel(const Module* song, int n, char* out, RGBA* colour) {
    // Instrument numbers start at 1, so n is looked up at n - 1, and zero or below gives a blank
    // label. Zero bytes in a label become spaces because the two characters go straight into the
    // grid. White is the starting colour and callers read it as having no colour of its own.
    out[0] = out[1] = ' ';
    if (colour) *colour = kWhite;
    if (!song || n < 1) return;
    const Instrument& record = song->instruments.at(n - 1);
    for (int i = 0; i < 2; ++i) out[i] = record.label[i] ? record.label[i] : ' ';
    if (colour) *colour = record.colour;
}

// The cast relies on type 1 meaning that the row is a DUVorudRowData. A NaN value makes the cell
// count as a plain one, so it is drawn from its ordinary fields.
bool isValueCell(const DUVorudRow& cell, double& value) {
    if (cell.type() != 1) return false;
    value = static_cast<const DUVorudRowData&>(cell).value;
    return !std::isnan(value);
}

}  // namespace

// Scales the upper three bytes and keeps the lowest, the alpha, as it is. Fractions are dropped:
// 0x80FF40FF at 0.75 gives 128 to 96, 255 to 191 and 64 to 48, which is 0x60BF30FF. The clamp
// keeps a factor above 1 from spilling into the neighbouring byte.
RGBA scaleColour(RGBA colour, double k) {
    auto part = [&](int shift) {
        const double v = static_cast<double>((colour >> shift) & 0xFF) * k;
        return static_cast<RGBA>(std::clamp(static_cast<int>(v), 0, 255)) << shift;
    };
    return part(24) | part(16) | part(8) | (colour & 0xFF);
}

std::uint32_t formulaBitsOf(const DUVorudSubrow& cell, int volumeColumnMode) {
    // The table is indexed by volume column mode and then by the formula's member, and the results
    // of all formulas on the cell are merged. The bits later go straight into the dirty word in
    // renderChannels, so they must keep the same layout as the Dirty flags. The mode matters
    // because the volume column shows either volume or panning, and a formula on the one not shown
    // must not light it.
    static constexpr std::uint32_t kModes[2][11] = {
        {0x3f, 0x01, 0x02, 0x04, 0, 0, 0x18, 0x08, 0x10, 0x40, 0},
        {0x3f, 0x01, 0x02, 0, 0x04, 0x04, 0x18, 0x08, 0x10, 0x40, 0},
    };
    std::uint32_t bits = 0;
    for (const FormulaList::Node* n = cell.formulas.head(); n; n = n->next)
        if (n->member >= 0 && n->member <= 10) bits |= kModes[volumeColumnMode ? 1 : 0][n->member];
    return bits;
}

std::uint32_t accessBits(int code) {
    static constexpr std::uint32_t kBits[32] = {
        0x3f, 0x01, 0x02, 0x04, 0x04,  0x04, 0x18, 0x08, 0x10, 0x40, 0,    0x80, 0x01, 0x02, 0x04, 0x04,
        0x04, 0x18, 0x08, 0x10, 0x100, 0x80, 0,    0x02, 0x02, 0x04, 0x04, 0x08, 0x08, 0x40, 0x40, 0x40,
    };
    // The code comes from one byte of an access word and may be as large as 255, so codes past the
    // table give no bits instead of reading beyond it.
    return code >= 0 && code < 32 ? kBits[code] : 0;
}

// ---- The vertical formatter

void Cell_Y::fillBackground(const TextCursor& at, RGBA colour, const CellState& state, const TrackColumns& layout) {
    // Runs for each plain cell on each frame, whatever its dirty word says, because a background
    // can change through the overview without the cell changing. The right edge is clipped but the
    // left is not, so at.x must not be negative.
    Text& t = *at.text;
    if (at.line < 0 || at.line >= t.height) return;
    const RGBA c = state.muted ? scaleColour(colour, kMutedScale) : colour;
    Text::Line& l = t.lines[static_cast<std::size_t>(at.line)];
    for (int i = 0; i < layout.width && at.x + i < t.width; ++i) l.backgrounds[at.x + i] = c;
}

// `shown` supplies the pitch and the filled sub-rows, `source` the other columns. The position
// advances by kindWidth even for a column that isn't dirty, so skipped columns keep their old text
// in place. Colours are chosen in a fixed order: a formula wins, then emptiness, then activity,
// then the ordinary colour.
void Cell_Y::drawCell(const TextCursor& at, const DUVorudSubrow& shown, const DUVorudSubrow& source,
                      const CellState& state, const TrackColumns& layout, std::uint32_t dirty, bool sub) {
    const RGBA normal = palette(sub ? 10 : 11);
    auto dim = [&](RGBA c) { return state.muted ? scaleColour(c, kMutedScale) : c; };
    const std::uint32_t fb = state.formulaBits;
    const std::uint32_t act = state.activity;
    const std::uint32_t all = state.unionBits;
    int x = at.x;
    for (int k = 0; k < TrackColumns::kSlots && layout.kinds[k]; ++k) {
        const int kind = layout.kinds[k];
        switch (kind) {
            case ColumnKind::kPitch:
                if (dirty & Dirty::kPitch) {
                    char text[3];
                    std::uint8_t attrs[3] = {255, 255, 255};
                    RGBA colours[3];
                    const bool has = pitchText(shown.pitch, text);
                    bool hold = false;
                    // An empty pitch becomes a hold bar when the middle character above belongs to
                    // a note or to another bar. The middle characters of off, cut and ditto don't
                    // match, so the bar stops there. Because this depends on the line above, a
                    // pitch change must also flag the next row, which renderChannels does.
                    if (!has && !state.muted) {
                        const char above = charAt(at, at.line - 1, x + 1);
                        hold = above == '#' || above == '-' || above == 'b' || above == '|';
                    }
                    RGBA colour = fb & 0x01                    ? palette(13)
                                  : (!hold && text[0] == kDot) ? palette(14)
                                  : act & 0x01                 ? palette(6)
                                                               : normal;
                    colour = dim(colour);
                    colours[0] = colours[1] = colours[2] = colour;
                    if (hold) {
                        // The bar normally stands between blanks; when a formula or activity
                        // touches the pitch, dots replace them so the column shows that it is in
                        // use.
                        text[0] = text[2] = (all & 0x01) ? kDot : ' ';
                        text[1] = '|';
                        attrs[0] = attrs[2] = 0;
                        const Text::Line* above =
                            at.line > 0 ? &at.text->lines[static_cast<std::size_t>(at.line - 1)] : nullptr;
                        // The bar copies colour and attribute from the character above, so each
                        // row passes on those of the note that began it. This works because muted
                        // cells never take this branch, and a colour dimmed earlier is not dimmed
                        // twice.
                        attrs[1] = above && x + 1 < at.text->width ? above->attributes[x + 1] : 255;
                        colours[1] = above && x + 1 < at.text->width ? above->colours[x + 1] : 0x000000FF;
                    } else {
                        // The middle character's attribute carries the pitch in its low seven
                        // bits, and 255 stands for no pitch.
                        attrs[1] = has ? static_cast<std::uint8_t>(shown.pitch & 0x7F) : 255;
                    }
                    for (int i = 0; i < 3; ++i) put(at, at.line, x + i, text[i], colours[i], attrs[i]);
                }
                break;
            case ColumnKind::kNumber:
            case ColumnKind::kInstrument:
                if (dirty & Dirty::kInstrument) {
                    char text[3] = {' ', kDot, kDot};
                    RGBA colour = palette(14);
                    if (source.instrument > 0) {
                        RGBA own = kWhite;
                        instrumentLabel(state.module, source.instrument, text + 1, &own);
                        colour = own == kWhite ? normal : own;
                        // Any formula or activity on the instrument replaces the instrument's own
                        // colour: entry 13 when a formula is involved, entry 6 for activity alone.
                        if (all & 0x02) colour = palette(fb & 0x02 ? 13 : 6);
                    } else if (fb & 0x02) {
                        colour = palette(13);
                    }
                    for (int i = 0; i < 3; ++i) put(at, at.line, x + i, text[i], dim(colour), 255);
                }
                break;
            case ColumnKind::kVolume:
                if (dirty & Dirty::kVolume) {
                    const bool panning = state.edit && state.edit->volumeColumnMode == 1;
                    const int value = panning ? source.panning : source.volume;
                    // In panning mode the column is empty only if both the panning and the depth
                    // are unset. A cell with a depth but no panning still shows dots, yet in the
                    // colour of a filled cell.
                    const bool empty = panning ? source.panning < 0 && source.depth == 0xFFFF : value < 0;
                    char text[4];
                    volumeText(value, text, 4);
                    const RGBA colour = fb & 0x04    ? palette(13)
                                        : empty      ? palette(14)
                                        : act & 0x04 ? palette(6)
                                        : panning    ? palette(10)
                                                     : normal;
                    for (int i = 0; i < 4; ++i) put(at, at.line, x + i, text[i], dim(colour), 255);
                }
                break;
            case ColumnKind::kEffect: {
                const DUVorudEffect& e = source.effect;
                if (dirty & Dirty::kEffectCommand) {
                    const bool digit = e.command >= '0' && e.command <= '9';
                    const RGBA colour = fb & 0x08          ? palette(13)
                                        : e.command == '.' ? palette(14)
                                        : act & 0x08       ? palette(6)
                                        : digit            ? palette(10)
                                                           : normal;
                    put(at, at.line, x, e.command, dim(colour), 255);
                }
                if (dirty & Dirty::kEffectValue) {
                    const bool filled = !e.valueEmpty();
                    // The stored characters are shown once there is a command, a value, or a
                    // formula or activity on either half of the effect; otherwise both places get
                    // the currency sign. This lets a value without a command stay visible.
                    const bool stored = (all & 0x18) || e.command != '.' || filled;
                    const char a = stored ? e.high : kCurrency;
                    const char b = stored ? e.low : kCurrency;
                    const RGBA colour = fb & 0x10                       ? palette(13)
                                        : (e.command == '.' && !filled) ? palette(14)
                                        : act & 0x10                    ? palette(6)
                                                                        : normal;
                    put(at, at.line, x + 1, a, dim(colour), 255);
                    put(at, at.line, x + 2, b, dim(colour), 255);
                }
                break;
            }
            case ColumnKind::kMarker:
                if (dirty & (Dirty::kRow | Dirty::kFormula)) {
                    // The glyph is built from bits: 4 for a channel that leads its group, 2 more
                    // for a leader in a dark theme, and 1 for filled sub-rows. A leader with
                    // filled sub-rows in a dark theme thus gives 7, and a group member with none
                    // gives 0, drawn as a space.
                    int bits = 0;
                    if (state.groupFirst) bits |= 0x04;
                    if (state.groupFirst && !gridLight()) bits |= 0x02;
                    if (!sub) {
                        // Filled sub-rows are a row's property: only a row cell carries them.
                        if (const auto* row = dynamic_cast<const DUVorudRow*>(&shown); row && row->hasFilledSubrows())
                            bits |= 0x01;
                    }
                    // White means that no channel colour was chosen, so the theme's entry 7 stands
                    // in. A formula or activity bit on the marker then overrides either one with
                    // entry 13.
                    const RGBA own = state.channelColour == kWhite ? palette(7) : state.channelColour;
                    const RGBA colour = all & 0x40 ? palette(13) : own;
                    put(at, at.line, x, bits ? static_cast<char>(bits) : ' ', dim(colour), 255);
                }
                break;
            default:
                break;
        }
        x += kindWidth(kind);
    }
}

// Recolours what is already in the text, so it has to run after drawCell, which would overwrite
// the colour. Columns are matched through kindBits, and x advances past the unmatched ones too.
void Cell_Y::highlight(std::uint32_t bits, const TextCursor& at, const TrackColumns& layout) {
    Text& t = *at.text;
    if (at.line < 0 || at.line >= t.height) return;
    Text::Line& l = t.lines[static_cast<std::size_t>(at.line)];
    int x = at.x;
    for (int k = 0; k < TrackColumns::kSlots && layout.kinds[k]; ++k) {
        const int kind = layout.kinds[k];
        const int w = kindWidth(kind);
        if (kindBits(kind) & bits) {
            for (int i = 0; i < w && x + i < t.width; ++i) {
                if (kind == ColumnKind::kMarker) {
                    // The bit is added to an existing marker glyph, so 3 becomes 7 and its other
                    // edges survive. A blank or other character is replaced by 4, since merging
                    // bits into a space would give a different character.
                    const char c = l.chars[x + i];
                    l.chars[x + i] = static_cast<char>((isMarker(c) ? c : 0) | 0x04);
                }
                l.colours[x + i] = kHighlight;
            }
        }
        x += w;
    }
}

// ---- The horizontal formatter

void Cell_X::fillBackground(const TextCursor& at, RGBA colour, const CellState& state, const TrackColumns& layout) {
    Text& t = *at.text;
    const RGBA c = state.muted ? scaleColour(colour, kMutedScale) : colour;
    // A channel is a band of layout.lines lines here and a row is kRowColumns characters of it.
    // Lines outside the grid are skipped one by one, so a band that is partly outside still gets
    // the rest of its background.
    for (int line = 0; line < std::max<int>(1, layout.lines); ++line) {
        if (at.line + line < 0 || at.line + line >= t.height) continue;
        Text::Line& l = t.lines[static_cast<std::size_t>(at.line + line)];
        for (int i = 0; i < kRowColumns && at.x + i < t.width; ++i) l.backgrounds[at.x + i] = c;
    }
}

// Each column kind has its own line, at.line + k, so its position follows from its slot and not
// from the widths before it. The first of the row's four characters is kept for the channel's
// edge, and the text takes the other three. The colour order is the same as in the vertical
// layout.
void Cell_X::drawCell(const TextCursor& at, const DUVorudSubrow& shown, const DUVorudSubrow& source,
                      const CellState& state, const TrackColumns& layout, std::uint32_t dirty, bool sub) {
    const RGBA normal = palette(sub ? 10 : 11);
    auto dim = [&](RGBA c) { return state.muted ? scaleColour(c, kMutedScale) : c; };
    const std::uint32_t fb = state.formulaBits;
    const std::uint32_t act = state.activity;
    const std::uint32_t all = state.unionBits;
    const int x = at.x;
    const int value = x + 1;  // every kind's text starts in the row's second column
    const RGBA own = state.channelColour == kWhite ? palette(7) : state.channelColour;
    for (int k = 0; k < TrackColumns::kSlots && layout.kinds[k]; ++k) {
        const int kind = layout.kinds[k];
        const int line = at.line + k;
        switch (kind) {
            case ColumnKind::kMarker:
                if (dirty & (Dirty::kRow | Dirty::kFormula)) {
                    const auto* row = sub ? nullptr : dynamic_cast<const DUVorudRow*>(&shown);
                    // The glyph is repeated over all four columns so that neighbouring rows join
                    // into one band. Code 9 marks a row with filled sub-rows and 8 one without.
                    const char m = row && row->hasFilledSubrows() ? 0x09 : 0x08;
                    for (int i = 0; i < kRowColumns; ++i) put(at, line, x + i, m, dim(own), 255);
                    // The note line's first column is written here because the edge copy at the
                    // end of this method skips that line when there is a marker.
                    if (layout.kinds[k + 1] == ColumnKind::kPitch)
                        put(at, line + 1, x, all & 0x40 ? static_cast<char>(0x04) : ' ', dim(palette(13)), 255);
                }
                break;
            case ColumnKind::kPitch:
                if (dirty & Dirty::kPitch) {
                    char text[3];
                    std::uint8_t attrs[3] = {255, 255, 255};
                    const bool has = pitchText(shown.pitch, text);
                    bool hold = false;
                    if (!has && !state.muted) {
                        // This is the middle character of the previous row's pitch. For a row at x
                        // = 8 the text starts at 9, and 9 + 1 - 4 = 6 is the middle of that row's
                        // columns 5 to 7. The first row looks left of the grid and gets 0, so it
                        // can't hold. A dash counts too, so a hold continues from row to row.
                        const char before = charAt(at, line, value + 1 - kRowColumns);
                        hold = before == '#' || before == '-' || before == 'b' || before == '|' || before == kDash;
                    }
                    RGBA colour = fb & 0x01                    ? palette(13)
                                  : (!hold && text[0] == kDot) ? palette(14)
                                  : act & 0x01                 ? palette(6)
                                                               : normal;
                    if (hold) {
                        text[0] = text[1] = text[2] = kDash;
                        colour = palette(11);
                        attrs[0] = attrs[2] = 0;
                    } else {
                        attrs[1] = has ? static_cast<std::uint8_t>(shown.pitch & 0x7F) : 255;
                    }
                    for (int i = 0; i < 3; ++i) put(at, line, value + i, text[i], dim(colour), attrs[i]);
                }
                break;
            case ColumnKind::kNumber:
            case ColumnKind::kInstrument:
                if (dirty & Dirty::kInstrument) {
                    char text[3] = {' ', kDot, kDot};
                    RGBA colour = palette(14);
                    if (source.instrument > 0) {
                        RGBA rc = kWhite;
                        instrumentLabel(state.module, source.instrument, text + 1, &rc);
                        colour = rc == kWhite ? normal : rc;
                        if (all & 0x02) colour = palette(fb & 0x02 ? 13 : 6);
                    } else if (fb & 0x02) {
                        colour = palette(13);
                    }
                    for (int i = 0; i < 3; ++i) put(at, line, value + i, text[i], dim(colour), 255);
                }
                break;
            case ColumnKind::kVolume:
                if (dirty & Dirty::kVolume) {
                    const bool panning = state.edit && state.edit->volumeColumnMode == 1;
                    const int v = panning ? source.panning : source.volume;
                    const bool empty = panning ? source.panning < 0 && source.depth == 0xFFFF : v < 0;
                    char text[4];
                    volumeText(v, text, 4);
                    const RGBA colour = fb & 0x04    ? palette(13)
                                        : empty      ? palette(14)
                                        : act & 0x04 ? palette(6)
                                        : panning    ? palette(10)
                                                     : normal;
                    // The fourth character spills into the next row's first column.
                    for (int i = 0; i < 4; ++i) put(at, line, value + i, text[i], dim(colour), 255);
                }
                break;
            case ColumnKind::kEffect: {
                const DUVorudEffect& e = source.effect;
                if (dirty & Dirty::kEffectCommand) {
                    const RGBA colour = fb & 0x08          ? palette(13)
                                        : e.command == '.' ? palette(14)
                                        : act & 0x08       ? palette(6)
                                        : e.command < ':'  ? palette(10)
                                                           : normal;
                    // The empty command shows as a centred dot in this layout, where the vertical
                    // one keeps the stored full stop. The stored character itself is not changed.
                    put(at, line, value, e.command == '.' ? kDot : e.command, dim(colour), 255);
                }
                if (dirty & Dirty::kEffectValue) {
                    const bool filled = !e.valueEmpty();
                    const bool stored = (all & 0x18) || e.command != '.' || filled;
                    const RGBA colour = fb & 0x10                       ? palette(13)
                                        : (e.command == '.' && !filled) ? palette(14)
                                        : act & 0x10                    ? palette(6)
                                                                        : normal;
                    put(at, line, value + 1, stored ? e.high : kDot, dim(colour), 255);
                    put(at, line, value + 2, stored ? e.low : kDot, dim(colour), 255);
                }
                break;
            }
            default:
                break;
        }
    }
    // The channel's edge runs down its band: the row's first column copied over the lines below
    // the note line (a channel inside a group takes its first column from the line above).
    Text& t = *at.text;
    const int lines = std::max<int>(1, layout.lines);
    const int top = layout.kinds[0] == ColumnKind::kMarker ? 0 : -1;
    const int fromLine = at.line + top;
    if (fromLine < 0 || fromLine >= t.height || x >= t.width) return;
    const Text::Line& from = t.lines[static_cast<std::size_t>(fromLine)];
    for (int k = top < 0 ? 0 : 2; k < lines; ++k) {
        const int line = at.line + k;
        if (line < 0 || line >= t.height || line == fromLine) continue;
        Text::Line& l = t.lines[static_cast<std::size_t>(line)];
        const char c = from.chars[x];
        // Bit 0x10 is dropped from marker glyphs as they are copied down; ordinary characters pass
        // unchanged.
        l.chars[x] = isMarker(c) ? static_cast<char>(c & ~0x10) : c;
        l.colours[x] = from.colours[x];
        l.backgrounds[x] = from.backgrounds[x];
    }
}

void Cell_X::highlight(std::uint32_t bits, const TextCursor& at, const TrackColumns& layout) {
    Text& t = *at.text;
    for (int k = 0; k < TrackColumns::kSlots && layout.kinds[k]; ++k) {
        const int kind = layout.kinds[k];
        if (!(kindBits(kind) & bits)) continue;
        if (kind == ColumnKind::kMarker) {
            // A lit marker colours the edge on the lines below the band's first, not the band
            // itself. The glyph keeps its other marker bits and gains bit 4, as in the vertical
            // layout.
            for (int line = at.line + k + 1; line < at.line + layout.lines; ++line) {
                if (line < 0 || line >= t.height || at.x >= t.width) continue;
                Text::Line& l = t.lines[static_cast<std::size_t>(line)];
                const char c = l.chars[at.x];
                l.chars[at.x] = static_cast<char>((isMarker(c) ? c : 0) | 0x04);
                l.colours[at.x] = kHighlight;
            }
            continue;
        }
        const int line = at.line + k;
        if (line < 0 || line >= t.height) continue;
        Text::Line& l = t.lines[static_cast<std::size_t>(line)];
        // Starts at 1 because the first column belongs to the channel's edge, which is lit through
        // the marker alone.
        for (int i = 1; i < kRowColumns && at.x + i < t.width; ++i) l.colours[at.x + i] = kHighlight;
    }
}

// ---- The grid's shared rendering helpers

DUVorudPatternUI::ActivitySource DUVorudPatternUI::activity() const {
    // An override replaces the whole source, and Global is then not consulted. Otherwise the
    // engine's own services come before the shared instance, and with neither the source is empty.
    // The returned pointers refer to Global's arrays, not copies, so they are meant for the
    // current frame.
    if (useActivityOverride) return activityOverride;
    Global* g = edit.engine && edit.engine->services() ? edit.engine->services() : Global::instance();
    if (!g) return {};
    return {g->formulaContext.accessPairs.get(),
            std::clamp(g->formulaContext.accessCount, 0, FormulaContext::kAccessPairs), g->cellActivity.data()};
}

// Rebuilds the mask from nothing each frame, so a cell is lit only while the access list names it.
// An access word holds the row in its top byte, the channel in bits 8 to 15 and the code in its
// lowest byte: 0x05020001 is row 5, channel 2, code 1, which lights the pitch. Several accesses to
// one cell are merged.
void DUVorudPatternUI::buildHighlights(const ActivitySource& source) {
    std::fill(highlights_.begin(), highlights_.end(), 0u);
    const auto* pairs = static_cast<const FormulaContext::AccessPair*>(source.pairs);
    if (!pairs) return;
    for (int i = 0; i < source.count; ++i) {
        const std::uint32_t a = pairs[i].accessedFirst;
        const int channel = static_cast<int>((a >> 8) & 0xFF);
        const int row = static_cast<int>((a >> 24) & 0xFF);
        // The channel byte can reach 255, so values past the grid are dropped before they are used
        // in the index.
        if (channel >= kGridChannels) continue;
        highlights_[static_cast<std::size_t>(channel * kGridRows + row)] |= accessBits(static_cast<int>(a & 0xFF));
    }
}

std::uint32_t DUVorudPatternUI::highlightBits(int channel, int row) const {
    if (channel < 0 || channel >= kGridChannels || row < 0 || row >= kGridRows) return 0;
    return highlights_[static_cast<std::size_t>(channel * kGridRows + row)];
}

// Both buffers are replaced together so they keep the same size. The drawn records still describe
// the old text, and an unchanged cell would compare equal and leave its place in the new buffer
// blank; flagging all values forces them to be written again.
void DUVorudPatternUI::ensureTexts(int width, int height) {
    if (!currentText || currentText->width != width || currentText->height != height) {
        currentText = std::make_unique<Text>(width, height);
        paintedText = std::make_unique<Text>(width, height);
        invalidate(-1, -1, Dirty::kValues);
    }
}

// The start is the sum of the widths of the channels before it. Passing kGridChannels gives the
// width of the whole grid, and values outside the range are clamped.
int DUVorudPatternUI::channelStartChar(int channel) const {
    int x = 0;
    for (int c = 0; c < std::clamp(channel, 0, kGridChannels); ++c) x += edit.columns[c].width;
    return x;
}

// Finds the line in the list made by the last renderChannels, so before a first render, or for a
// sub-row that isn't zoomed, the answer is -1. Sub-row 0 is the row itself.
int DUVorudPatternUI::textLineOf(int row, int subRow) const {
    for (std::size_t i = 0; i < edit.lineOffsets.size(); ++i)
        if (edit.lineOffsets[i].row == row && edit.lineOffsets[i].subRow == subRow) return static_cast<int>(i);
    return -1;
}

namespace {

// What both layouts' renders share per channel.
struct ChannelRender {
    // A channel without a group leads itself, so leader equals its own index. The two pointers are
    // null when no module is bound, and code using them has to allow for that.
    int leader = 0;
    const Channel* own = nullptr;
    const Channel* group = nullptr;
    CellState state;
};

}  // namespace

void DUVorudPatternUI::renderChannels(bool across) {
    const int rows = std::clamp(pattern->rowCount(), 0, kGridRows);
    const ActivitySource source = activity();
    buildHighlights(source);
    const bool light = gridLight();
    const int rowUnit = std::max(1, edit.metrics.rowHeight);
    const int rowWidth = std::max(1, kRowColumns * edit.metrics.charWidth);
    edit.lineOffsets.clear();
    // The offset starts below zero by the scrolled-away rows, so the first visible line lands at
    // 0. With firstY = 4 and rows 16 high it starts at -64, and row 4 gets -64 + 4 * 16 = 0 if no
    // sub-rows come before it.
    int offset = across ? -edit.origin.firstX * rowWidth : -edit.origin.firstY * rowUnit;
    // The two axes swap with the layout: channels run across the vertical grid and down the
    // horizontal one. One channel beyond the visible count is drawn so that a partly visible one
    // at the edge is filled.
    const int firstChannel = std::clamp(across ? edit.origin.firstY : edit.origin.firstX, 0, kGridChannels - 1);
    const int visible = std::max(1, across ? edit.visibleY : edit.visibleX);
    const int endChannel = std::min(kGridChannels, firstChannel + visible + 1);
    const bool zoom = edit.subRowZoom != 0;
    const int zoomRow = zoom ? edit.cursor.row : -1;
    const int zoomCount = zoom && zoomRow >= 0 && zoomRow < rows ? subRowsInRow(zoomRow) : 0;
    // Sub-row lines move every row below the zoomed one: a new zoomed row redraws them all.
    if (zoomRow != lastZoomRow_ || zoomCount != lastZoomCount_) {
        lastZoomRow_ = zoomRow;
        lastZoomCount_ = zoomCount;
        invalidate(-1, -1, Dirty::kValues | Dirty::kFormula);
    }
    Text& text = *currentText;
    // The room left for sub-row lines (or columns) past the pattern's rows.
    const int spare = across ? text.width / kRowColumns - rows : text.height - rows;
    // The zoomed row itself stands for sub-row 0, so 24 sub-rows need 23 extra lines. The clamp
    // keeps them inside the spare room, and sub-rows past it are not drawn.
    const int subLines = std::clamp(zoomCount - 1, 0, std::max(0, spare));
    Cell_Y vertical;
    Cell_X horizontal;
    CellFormatter& formatter = across ? static_cast<CellFormatter&>(horizontal) : vertical;
    for (int c = firstChannel; c < endChannel; ++c) {
        const TrackColumns& layout = edit.columns[c];
        ChannelRender ch;
        ch.own = module ? &module->channels[static_cast<std::size_t>(c)] : nullptr;
        ch.leader = ch.own ? ch.own->groupLeader : c;
        // A leader outside the grid would index past the channels, tracks and columns below, so
        // such a channel is treated as its own leader.
        if (ch.leader < 0 || ch.leader >= kGridChannels) ch.leader = c;
        ch.group = module ? &module->channels[static_cast<std::size_t>(ch.leader)] : nullptr;
        const bool muted = ch.group && !(ch.group->active & 1);
        // Muting changes colours and hides holds without changing any cell, so the comparison with
        // the drawn records can't notice it. The last state is kept per channel, and a switch
        // flags all of its rows. It follows the group leader, so members change together.
        if (static_cast<std::uint8_t>(muted) != lastMuted[static_cast<std::size_t>(c)]) {
            lastMuted[static_cast<std::size_t>(c)] = muted;
            for (int r = 0; r < rows; ++r) dirtyWord(c, r) |= Dirty::kValues;
            // In the light theme the next channel's edge meets this one's colour: redraw it whole.
            if (light && c < kGridChannels - 1)
                for (int r = 0; r < rows; ++r) dirtyWord(c + 1, r) |= Dirty::kValues;
        }
        CellState& st = ch.state;
        st.edit = &edit;
        st.module = module;
        st.muted = muted;
        st.groupFirst = ch.leader == c;
        st.fixedInstrument = ch.group ? ch.group->instrument : 0;
        st.channelColour = ch.group ? ch.group->colour : kWhite;
        const Track& ownTrack = pattern->trackAt(c);
        const Track& groupTrack = pattern->trackAt(ch.leader);
        // Horizontal group members take their leader's formula marker state.
        const TrackColumns& leaderLayout = edit.columns[ch.leader];
        TextCursor at{&text, across ? channelStartLine(c) : 0, across ? 0 : channelStartChar(c)};
        // Channels are laid out in order, so once one doesn't fit, none after it would, and the
        // loop ends instead of skipping.
        if (!across && at.x + layout.width > text.width) break;
        if (across && at.line + layout.lines > text.height) break;
        for (int r = 0; r < rows; ++r) {
            std::uint32_t& word = dirtyWord(c, r);
            const std::uint32_t lit = highlightBits(c, r);
            const DUVorudRow& live = ownTrack.cellAt(r);
            const DUVorudRow& src = groupTrack.cellAt(r);
            DrawnCell& d = drawn(c, r);
            double number = 0;
            const bool valueCell = isValueCell(live, number);
            if (!valueCell) {
                // Compare with what was last written; a set bit also forces the copy.
                if (live.pitch != d.pitch || (word & Dirty::kPitch)) {
                    word |= Dirty::kPitch;
                    // The row below may show a hold that depends on this pitch, so it is flagged
                    // as well. That row then flags the next in turn, which carries a changed
                    // note's colour down its whole bar. It also happens on the last row, so
                    // dirtyWord must accept an index one past the pattern.
                    dirtyWord(c, r + 1) = word;
                    d.pitch = live.pitch;
                }
                if (src.instrument != d.instrument || (word & Dirty::kInstrument)) {
                    word |= Dirty::kInstrument;
                    d.instrument = src.instrument;
                }
                // One column shows volume or panning depending on the mode, and depth decides
                // whether the panning is empty, so a change in any of the three redraws it.
                if (src.volume != d.volume || src.panning != d.panning || src.depth != d.depth ||
                    (word & Dirty::kVolume)) {
                    word |= Dirty::kVolume;
                    d.volume = src.volume;
                    d.panning = src.panning;
                    d.depth = src.depth;
                }
                if (src.effect.command != d.command || (word & Dirty::kEffectCommand)) {
                    word |= Dirty::kEffectCommand;
                    d.command = src.effect.command;
                }
                if (src.effect.high != d.high || src.effect.low != d.low || (word & Dirty::kEffectValue)) {
                    word |= Dirty::kEffectValue;
                    d.high = src.effect.high;
                    d.low = src.effect.low;
                }
                const bool hasMarker = layout.kinds[0] == ColumnKind::kMarker || (across && leaderLayout.kinds[0]);
                if (hasMarker) {
                    const int markerChannel = across ? ch.leader : c;
                    // Formulas on the leader's cell and on the channel's own cell are merged, as
                    // the drawn cell combines both.
                    st.formulaBits =
                        formulaBitsOf(src, edit.volumeColumnMode) | formulaBitsOf(live, edit.volumeColumnMode);
                    st.activity = source.words ? source.words[markerChannel * kGridRows + r] : 0;
                    st.unionBits = st.formulaBits | st.activity;
                    if (st.unionBits != d.formulaBits) {
                        // Only the columns whose state changed are flagged: going from 0x05 to
                        // 0x04 gives 0x01, which redraws the pitch alone. Bits that turn off count
                        // too, so a column gets its ordinary colour back.
                        word |= st.unionBits ^ d.formulaBits;
                        d.formulaBits = st.unionBits;
                    }
                    const std::uint8_t filled = live.hasFilledSubrows() ? 1 : 0;
                    // A value cell leaves 0xFF in d.subRows, which equals neither 0 nor 1, so the
                    // first plain cell after it takes this branch and redraws all its values over
                    // the number.
                    if (filled != d.subRows || (word & Dirty::kRow)) {
                        word |= Dirty::kRow | Dirty::kValues;
                        d.subRows = filled;
                        dirtyWord(c, r + 1) = word;
                    }
                }
                const RGBA background = overview.colours[static_cast<std::size_t>(c * kGridRows + r)];
                formatter.fillBackground(at, background, st, layout);
                formatter.drawCell(at, live, src, st, layout, word & 0xFF, false);
                // The highlight comes last because drawCell writes the ordinary colours of the
                // flagged columns first.
                if (lit) formatter.highlight(lit, at, layout);
            }
            if (valueCell) {
                // A value cell shows its number over the cell, cut to the room after the marker.
                if (across) {
                    formatter.fillBackground(at, overview.colours[static_cast<std::size_t>(c * kGridRows + r)], st,
                                             layout);
                    formatter.drawCell(at, live, src, st, layout, word & 0xFF, false);
                }
                char b[40];
                // The number is right-aligned with padding, so a shorter one also wipes the
                // remains of a longer one before it. 1.5 at width 13 becomes ten spaces and "1.5".
                // Signs and exponents can make the text longer than the width, and the cut to
                // `room` below handles that.
                std::snprintf(b, sizeof b, st.fixedInstrument ? "%10.10g" : "%13.13g", number);
                const int room =
                    across ? kRowColumns - 1 : std::min(st.fixedInstrument ? 10 : 13, std::max(0, layout.width - 1));
                const int n = std::min(room, static_cast<int>(std::strlen(b)));
                const int line = at.line + (across && layout.kinds[0] == ColumnKind::kMarker ? 1 : 0);
                for (int i = 0; i < n; ++i) {
                    const int x = at.x + 1 + i;
                    if (x < text.width && line < text.height)
                        text.lines[static_cast<std::size_t>(line)].chars[x] = b[i];
                }
                d.pitch = live.pitch;
                d.instrument = live.instrument;
                d.volume = live.volume;
                d.panning = live.panning;
                d.depth = live.depth;
                d.command = live.effect.command;
                d.high = live.effect.high;
                d.low = live.effect.low;
                d.subRows = 0xFF;  // a later plain cell here is drawn whole
            }
            // All channels share the same rows, so the first one drawn records the line positions
            // for all of them. Recording them for each channel would repeat entries and push the
            // offsets onwards.
            if (c == firstChannel) {
                edit.lineOffsets.push_back({static_cast<std::int16_t>(r), 0, offset});
                offset += across ? rowWidth : rowUnit;
            }
            if (r == zoomRow) {
                for (int s = 1; s <= subLines; ++s) {
                    if (across) at.x += kRowColumns;
                    else ++at.line;
                    const DUVorudSubrow* ls = live.findSubrow(s);
                    const DUVorudSubrow* ss = src.findSubrow(s);
                    // Pitch from the channel's own sub-row and the rest from the leader's are
                    // joined in one temporary cell, which is then passed to drawCell as both
                    // arguments. A sub-row that doesn't exist leaves its fields at their defaults
                    // and is drawn empty.
                    DUVorudSubrow line;
                    line.pitch = ls ? ls->pitch : Pitch::kEmpty;
                    if (ss) {
                        line.instrument = ss->instrument;
                        line.volume = ss->volume;
                        line.panning = ss->panning;
                        line.depth = ss->depth;
                        line.effect = ss->effect;
                    }
                    const RGBA rowColour = overview.colours[static_cast<std::size_t>(c * kGridRows + r)];
                    formatter.fillBackground(at, scaleColour(rowColour, 0.75), st, layout);
                    CellState subState = st;
                    // Formula and activity states describe the whole row, so they are cleared to
                    // keep the sub-row lines from lighting up with it.
                    subState.formulaBits = subState.activity = subState.unionBits = 0;
                    // No drawn record is kept for sub-rows, so there is nothing to compare with
                    // and they are written in full each frame.
                    formatter.drawCell(at, line, line, subState, layout, Dirty::kValues | Dirty::kRow, true);
                    if (c == firstChannel) {
                        edit.lineOffsets.push_back(
                            {static_cast<std::int16_t>(r), static_cast<std::int16_t>(s), offset});
                        offset += across ? rowWidth : rowUnit;
                    }
                }
            }
            // The horizontal layout draws a lit cell again next frame: the light fades with it.
            word = across ? lit & 0xFF : 0;
            if (across) at.x += kRowColumns;
            else ++at.line;
        }
    }
}

// Counterpart of channelStartChar for the horizontal layout, adding up the lines of the channels
// before this one.
int DUVorudPatternUI::channelStartLine(int channel) const {
    int line = 0;
    for (int c = 0; c < std::clamp(channel, 0, kGridChannels); ++c) line += edit.columns[c].lines;
    return line;
}

void DUVorudPatternUI_Y::renderText() {
    if (!pattern) return;
    // The buffers must exist before renderChannels runs, since it uses currentText without a
    // check. A new buffer also flags the cells, which the same render then picks up.
    ensureTexts(kTextWidthY, kTextHeightY);
    renderChannels(false);
}

void DUVorudPatternUI_X::renderText() {
    if (!pattern) return;
    ensureTexts(kTextWidthX, kTextHeightX);
    renderChannels(true);
}

// ---- Plain text, instrument match, the entry template

void DUVorudPatternUI::cellText(std::string& out, const DUVorudRow& cell, int subRow, const std::uint8_t* kinds) const {
    // Appends the cell as pitch, optional instrument, volume or panning, and effect. An empty cell
    // takes 10 characters, or 13 with the instrument. A missing sub-row is written from the
    // default one, so the text keeps its columns.
    const DUVorudSubrow* found = subRow == 0 ? &cell : cell.findSubrow(subRow);
    const DUVorudSubrow& c = found ? *found : defaultSubrow();
    char note[3];
    pitchText(c.pitch, note);
    out.append(note, 3);
    // Without a column list the instrument is included. With one, it is included only if the
    // instrument column stands directly after the pitch column; a number column there doesn't
    // count.
    bool instrument = !kinds;
    if (kinds)
        for (int k = 0; k + 1 < TrackColumns::kSlots + 1 && kinds[k]; ++k)
            if (kinds[k] == ColumnKind::kPitch) instrument = kinds[k + 1] == ColumnKind::kInstrument;
    if (instrument) {
        out += ' ';
        if (c.instrument > 0) {
            char label[2];
            instrumentLabel(module, c.instrument, label, nullptr);
            out.append(label, 2);
        } else {
            out += kDot;
            out += kDot;
        }
    }
    const int v = edit.volumeColumnMode ? c.panning : c.volume;
    char b[24];
    if (v < 0) std::snprintf(b, sizeof b, " %c%c ", kDot, kDot);
    else std::snprintf(b, sizeof b, " %.2d ", v);
    out += b;
    if (c.effect.command == '.' && c.effect.valueEmpty()) {
        out += '.';
        out += kCurrency;
        out += kCurrency;
    } else {
        out += c.effect.command;
        std::snprintf(b, sizeof b, "%02X", c.effect.value());
        out += b;
    }
}

int DUVorudPatternUI::matchInstrument(const Module* song, const char* typed, int length, int cursor) {
    // Zero means no instrument, which keeps it apart from real results, as those are numbered from
    // 1.
    if (!song || !typed || length <= 0) return 0;
    length = std::min(length, 2);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    int best = -1;
    int bestScore = -1;
    for (int slot = 0; slot < 262; ++slot) {
        const char* label = song->instruments.at(slot).label;
        // An exact character scores 8 under the cursor and 2 elsewhere; one that differs only in
        // case scores 4 or 1. With "Ab" typed and the cursor on the second letter, the label "Ab"
        // gets 10, "ab" gets 9 and "AB" gets 6. Zero characters in the typed text are skipped.
        int score = 0;
        for (int i = length - 1; i >= 0; --i) {
            const char t = typed[i];
            if (!t) continue;
            if (label[i] == t) score += i == cursor ? 8 : 2;
            else if (lower(label[i]) == lower(t)) score += i == cursor ? 4 : 1;
        }
        // The strict comparison keeps the lowest slot on a tie. Since bestScore starts at -1, slot
        // 0 is taken even with a score of 0, so the winner is 1 when no label matches.
        if (score > bestScore) {
            bestScore = score;
            best = slot;
        }
    }
    const int winner = best + 1;
    // Ten is reached only when both characters match exactly, 8 + 2. Such a label beats reading
    // the text as a number, so an instrument labelled with digits can still be typed.
    if (bestScore == 10) return winner;
    int number = 0;
    const auto [end, ec] = std::from_chars(typed, typed + length, number);
    // The text counts as a number only if all of it is digits that print back the same with at
    // least two places. "07" gives 7, while "7" prints as "07" and falls back to the label match.
    // "00" gives 0, which is no instrument.
    if (ec == std::errc() && end == typed + length) {
        char back[16];
        std::snprintf(back, sizeof back, "%.2d", number);
        if (std::strlen(back) == static_cast<std::size_t>(length) && std::memcmp(back, typed, length) == 0)
            return number;
    }
    return winner;
}

int DUVorudEditInfo::scratchField(int mask) const {
    const DUVorudRow& c = entryTemplate;
    // The mask must be a single bit that names one field; a combination falls to the default and
    // gives 0. Unset pitch and depth become -1, while volume and panning are passed on as stored.
    // An effect value needs both of its characters to convert, otherwise it reads as 0.
    switch (mask) {
        case 2:
            return c.pitch & 0x8000 ? -1 : c.pitch & 0x7F;
        case 4:
            return c.instrument;
        case 8:
            return c.volume;
        case 16:
            return c.panning;
        case 32:
            return c.depth == 0xFFFF ? -1 : c.depth;
        case 64:
            return effectDigit(c.effect.high) >= 0 && effectDigit(c.effect.low) >= 0 ? c.effect.value() : 0;
        default:
            return 0;
    }
}

// ---- The overview

bool DUVorudPatternUI::updateOverview(Overview& block, const Pattern* shown, const Channel* channels, bool force) {
    if (!shown) return false;
    // One bit is kept per muted channel, so a change in any of them shows in a single comparison;
    // the 64-bit mask limits the grid to 64 channels. Without channel records nothing counts as
    // muted. The colours built below don't depend on muting, as the formatters dim them when
    // drawing.
    std::uint64_t muted = 0;
    if (channels)
        for (int c = 0; c < kGridChannels; ++c)
            if (!(channels[c].active & 1)) muted |= std::uint64_t{1} << c;
    const int rows = shown->rowCount();
    const bool stale = force || muted != block.muted || shown->majorStep != block.majorStep ||
                       shown->minorStep != block.minorStep || shown->anacrusis != block.anacrusis ||
                       rows != block.rowCount || shown->annotations.get() != 0;
    block.muted = muted;
    block.majorStep = shown->majorStep;
    block.minorStep = shown->minorStep;
    block.anacrusis = shown->anacrusis;
    block.rowCount = rows;
    if (stale) {
        block.rowKinds.fill(12);
        block.colours.fill(palette(12));
        // Files hold any anacrusis and any step: highlight from the anacrusis modulo the step,
        // and not at all for a step below 1.
        auto mark = [&](int step, std::uint32_t kind) {
            if (step < 1) return;
            const long long a = shown->anacrusis;
            // The double modulo brings a negative anacrusis into range: -3 with step 4 gives -3,
            // then 1, and marks rows 1, 5, 9 and so on. The wide type keeps the addition and the
            // last step of the loop from overflowing for very large steps.
            for (long long r = ((a % step) + step) % step; r < kGridRows; r += step) {
                block.rowKinds[static_cast<std::size_t>(r)] = kind;
                for (int c = 0; c < kGridChannels; ++c)
                    block.colours[static_cast<std::size_t>(c * kGridRows + r)] = palette(static_cast<int>(kind));
            }
        };
        // The major step is marked last so that it wins where both fall on a row. With steps 4 and
        // 16, row 16 first gets kind 2 and then kind 1.
        mark(shown->minorStep, 2);
        mark(shown->majorStep, 1);
    }
    for (const Annotation& a : shown->annotations.items) {
        // The two corners of an annotation may come in either order, so they are sorted, and
        // clamping keeps them inside the colour array.
        const int c1 = std::clamp<int>(std::min(a.start.track, a.end.track), 0, kGridChannels - 1);
        const int c2 = std::clamp<int>(std::max(a.start.track, a.end.track), 0, kGridChannels - 1);
        const int r1 = std::clamp<int>(std::min(a.start.row, a.end.row), 0, kGridRows - 1);
        const int r2 = std::clamp<int>(std::max(a.start.row, a.end.row), 0, kGridRows - 1);
        for (int c = c1; c <= c2; ++c)
            for (int r = r1; r <= r2; ++r) {
                // The mix starts from the row's own kind and not from the colour in the block, so
                // repeated calls don't deepen the tint, and where annotations overlap the last one
                // wins. A byte of 0x40 under 0xC0 gives 48 + 48 = 96, or 0x60. Alpha comes from
                // the row.
                const RGBA row = palette(static_cast<int>(block.rowKinds[static_cast<std::size_t>(r)]));
                auto mix = [&](int shift) {
                    const int v =
                        static_cast<int>(0.75 * ((row >> shift) & 0xFF) + 0.25 * ((a.colour >> shift) & 0xFF));
                    return static_cast<RGBA>(std::clamp(v, 0, 255)) << shift;
                };
                block.colours[static_cast<std::size_t>(c * kGridRows + r)] = mix(24) | mix(16) | mix(8) | (row & 0xFF);
            }
    }
    return stale;
}

bool DUVorudPatternUI::updateOverview(bool force) {
    Global* g = edit.engine && edit.engine->services() ? edit.engine->services() : Global::instance();
    // The channel records in Global come before the module's own. If neither is there, the null
    // pointer means that no channel counts as muted.
    const Channel* channels = g ? g->channels : (module ? module->channels.data() : nullptr);
    // The render writes every row's background each frame, so a new overview flags nothing.
    return updateOverview(overview, pattern, channels, force);
}

}  // namespace TQ
