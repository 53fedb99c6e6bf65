/*
 * Draws a strip of level cells into a cached context and copies it to the target, with small pure
 * functions working out bar heights, colours and widths. A paint lays the cells out first and
 * stores their edges, then reads the levels under the song's lock, draws the bars and folds the
 * levels into two master peaks. Those peaks decide activeByte, which keeps a stopped strip
 * repainting until its sound has faded. A mouse press is looked up in the edges the last paint
 * stored, so its answer follows that paint's geometry.
 */
#include "ui/pattern/Meters.h"

#include "platform/Mutex.h"

#include <array>
#include <atomic>

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/pattern/Readouts.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <cmath>

namespace TQ {

namespace MeterMaths {

// The result has no upper cap: a peak of 0.5 gives about 0.86 and a peak of 2.0 about 1.14, which
// barHeight clamps to a full bar and barColour shifts toward red.
double fraction(double peak) {
    // 96 dB of range: a peak of 1.0 fills the bar, one of about 0.0082 (-41.7 dB) is at its foot.
    if (!std::isfinite(peak) || peak <= 0.0) return 0.0;
    return std::max(0.0, 1.0 + 20.0 * std::log(peak) / 96.0);
}

int barHeight(int full, double f) {
    if (full <= 0 || !std::isfinite(f)) return 0;
    // Adding 0.75 before the floor rounds up from a quarter pixel: a height of 40 with f = 0.01
    // gives 1.15, so one pixel shows. The clamp precedes the conversion because a double outside
    // int's range must not be converted.
    const double h = std::floor(static_cast<double>(full) * f + 0.75);
    return static_cast<int>(std::clamp(h, 0.0, static_cast<double>(full)));
}

RGBA barColour(RGBA channelColour, double f) {
    if (!std::isfinite(f)) f = 0.0;
    RGBA c = scaleColour(channelColour, 1.0 + 0.5 * f);
    if (f > 1.0) {
        // t is the share of the scaled colour that remains: f = 1.5 leaves half of it and adds
        // half of pure red. The low byte, alpha, is carried over unblended.
        const double t = 1.0 - std::min(f - 1.0, 1.0);
        auto part = [&](int shift, double red) {
            const double v = static_cast<double>((c >> shift) & 0xFF) * t + red * (1.0 - t);
            return static_cast<RGBA>(std::clamp(v, 0.0, 255.0)) << shift;
        };
        c = part(24, 255.0) | part(16, 0.0) | part(8, 0.0) | (c & 0xFF);
    }
    return c;
}

// With 64 columns and 10 visible, column 20 gives 15, column 63 is held at 55 and column 2 gives
// -3, raised to 0.
int centredFirst(int c, int visible, int columns) {
    // v/2 rounds toward zero, as the grid's own centring does.
    return std::max(0, std::min(c - visible / 2, columns - visible + 1));
}

// The gap between the thresholds stops a level hovering near one of them from switching the strip
// on and off. At the lower one fraction already answers 0, so the bars are empty before the strip
// goes to rest.
bool nextActive(bool active, bool playing, double loudest) {
    if (playing || loudest > 0.0316) return true;
    if (active && loudest < 0.0079) return false;
    return active;
}

int cellWidth(int width, int reserved, int columns, int border, bool withEditor) {
    if (!withEditor) return border;
    const int n = std::max(1, columns);
    const int z = (width - reserved - n * border) / n;
    // The lower bound wins over the fit: width 300, 64 columns and border 2 leave 2 pixels, raised
    // to 4, so the cells need 384. Paint therefore has to stop at the strip's right edge.
    return std::max(std::min(z, 8 * border), 2 * border);
}

}  // namespace MeterMaths

PatternMeters::PatternMeters(DUVorudEditInfo* edit, Engine* engine)
    : Control(kKind, nullptr), edit_(edit), engine_(engine) {
    barHeights.fill(-1);
    dirty = false;  // nothing to show until something sounds
}

int PatternMeters::transportMode() const { return engine_ ? static_cast<int>(engine_->transport().mode()) : 0; }

int PatternMeters::columnCount() const {
    if (!edit_) return kChannels;
    // This can answer up to 256 rows while the edge arrays hold 64 entries, so whoever indexes
    // those arrays with a column must bound it first.
    if (edit_->horizontal == 1 && transportMode() <= 1 && pattern) return std::clamp(pattern->rowCount(), 1, 256);
    return kChannels;
}

void PatternMeters::readLevels(std::array<float, kChannels>& levels, bool strips, int& masterCount) const {
    levels.fill(0.0f);
    masterCount = 0;
    if (!engine_ || !engine_->slots() || !engine_->module) return;
    // The strips' meters and the master's count move under the song's lock in every block: all
    // read under it, tried once (a busy lock shows no levels for this paint).
    MutexLock lock(*engine_->module, 0);
    // Leaving here keeps the zeros set above, so a busy lock looks like silence with no master
    // meters.
    if (!lock.taken()) return;
    masterCount = std::min(engine_->master().meterCount(), 2);
    if (!strips) return;
    const PlaybackSlot& slot = (*engine_->slots())[0];
    for (int c = 0; c < kChannels; ++c)
        if (const ChannelX* strip = slot.voices[static_cast<std::size_t>(c)].processor())
            levels[static_cast<std::size_t>(c)] = strip->peak();
}

// A stopped song keeps animating while activeByte is set, which lets a dying sound fall to rest on
// screen; the idle mode 1 does not animate.
bool PatternMeters::isAnimating() {
    const int mode = transportMode();
    if (mode == 0) return activeByte != 0;
    return mode > 1;
}

Control::Value PatternMeters::onMouse(Point point, int flags) {
    if (!edit_) return Value::integer(-1);
    trackMouse(point, flags);
    if (!active) return Value::integer(-1);
    const int x = point.x - rect.left;
    const int n = std::min(columnCount(), kChannels);
    for (int i = 0; i < n; ++i) {
        // Right edges alone are compared, so a press in the gap between two cells goes to the cell
        // after it, and one on the space before the first cell goes to column 0. Cells the last
        // paint did not reach have a right edge of 0 and match no x from 0 up.
        if (rightEdges[static_cast<std::size_t>(i)] > x) {
            const int first = edit_->horizontal == 1 ? edit_->origin.firstY : edit_->origin.firstX;
            return Value::integer(i == first ? -1 : i);
        }
    }
    return Value::integer(-1);
}

void PatternMeters::drawIn(IDrawContext* ctx, const Rect& r) {
    rect = r;
    paint(ctx);
}

void PatternMeters::paint(IDrawContext* target) {
    const int L = rect.left, T = rect.top, Rr = rect.right, Bt = rect.bottom;
    if (Rr - L < 1 || Bt - T < 1) return;
    const Style* s = getStyle();
    const int B = s->border, c = s->captionHeight;
    Global* services = engine_ ? engine_->services() : nullptr;
    const bool concert = services && services->concert;
    const int transport = transportMode();
    // Mode 0 is an editor that is not playing and reserves X pixels at the left for the master
    // bars; mode 1 is playing or having no editor, and mode 2 is concert. The latter two start
    // their cells at 0.
    const int mode = !edit_ ? 1 : concert ? 2 : transport > 1 ? 1 : 0;
    const int n = columnCount();
    const int unit0 = defaultStyle()->unit;
    const int X = mode == 2 ? L - 2 * B : 2 * (3 * unit0 - B);
    const int width = Rr - L;
    const int Z = MeterMaths::cellWidth(width, mode == 0 ? X : 0, n, B, edit_ != nullptr);
    const int A = std::max(0, (Bt - T) - 2 * B);
    D2DDrawContext* strip = ensureContext();
    if (!strip || !strip->beginDraw()) return;
    strip->clear(themeColours[9]);
    peaks[0] = peaks[1] = 0.0f;
    // Clearing the edges keeps columns that no longer fit from answering presses with places from
    // an earlier paint.
    leftEdges.fill(0);
    rightEdges.fill(0);
    barHeights.fill(-1);
    int x1 = -1, x2 = 0;
    const int first = edit_ ? (edit_->horizontal == 1 ? edit_->origin.firstY : edit_->origin.firstX) : 64;
    const int shownCount = edit_ ? (edit_->horizontal == 1 ? edit_->visibleY : edit_->visibleX) : 0;
    // Groups and colours come from the song's channel records, which the mixer's copies are made
    // from (an engine whose mixer was never loaded still shows the song's groups); whether a
    // channel sounds comes from the mixer's copy, which mutes change at once.
    const Channel* mixer = engine_ && engine_->module ? engine_->module->channels.data() : nullptr;
    const Channel* live = services ? services->channels : mixer;
    const RGBA white = 0xFFFFFFFF;
    auto channelColour = [&](int k) {
        const RGBA own = mixer ? mixer[k].colour : white;
        return own == white ? themeColours[7] : own;
    };
    auto leaderOf = [&](int i) {
        const int leader = mixer ? mixer[i].groupLeader : i;
        return leader >= 0 && leader < kChannels ? leader : i;
    };
    // The last unit of shownCount is left out: first 4 with 9 shown spans cells 4 to 11. An x1
    // still at -1 means the walk never reached the first shown column.
    auto marker = [&](int i, int x, int right) {
        if (i >= first && x1 < 0) x1 = x;
        if (i < first + shownCount - 1) x2 = right;
    };
    // The geometry of the channel cells, walked for the cells and again for the bars.
    struct CellPlace {
        int x, w;
        bool last;
    };
    // Members of a group get half width: a leader at 4 with polyphony 3 and Z = 14 gives channels
    // 4 to 6 seven pixels each, and 6 closes the group. The cell and bar walks must advance x
    // alike, or the bars leave their cells.
    auto channelCell = [&](int i, int x) {
        const int k = leaderOf(i);
        const int polyphony = mixer ? mixer[i].polyphony : 1;
        const bool grouped = polyphony > 1 || (mixer && mixer[i].index != mixer[i].groupLeader);
        const int w = grouped ? Z / 2 : Z;
        const int lastOfGroup = k + (mixer ? std::max(1, mixer[k].polyphony) : 1) - 1;
        return CellPlace{x, w, i == lastOfGroup};
    };
    int x = mode == 0 ? X : 0;
    if (transport <= 1 && edit_ && edit_->horizontal == 1) {
        strip->setFillColour(scaleColour(themeColours[7], 0.5));
        for (int i = 0; i < n && x < width; ++i) {
            strip->fillRect({x, B, x + Z, B + A});
            marker(i, x, x + Z);
            if (i < kChannels) {
                leftEdges[static_cast<std::size_t>(i)] = x;
                rightEdges[static_cast<std::size_t>(i)] = x + Z;
            }
            x += Z + B;
        }
    } else {
        for (int i = 0; i < kChannels && x < width; ++i) {
            const int k = leaderOf(i);
            RGBA cellColour = scaleColour(channelColour(k), 0.5);
            // The mixer's flags change under the song's lock; read here without it, relaxed.
            const auto flags = live ? std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(live[k].active))
                                          .load(std::memory_order_relaxed)
                                    : 1;
            if (!(flags & 1)) cellColour = scaleColour(cellColour, 0.666);
            const CellPlace cell = channelCell(i, x);
            strip->setFillColour(cellColour);
            // Inside a group the fill runs on over the gap to the next member, so the group reads
            // as one block.
            strip->fillRect({x, B, x + cell.w + (cell.last ? 0 : c), B + A});
            marker(i, x, x + cell.w);
            leftEdges[static_cast<std::size_t>(i)] = x;
            rightEdges[static_cast<std::size_t>(i)] = x + cell.w;
            x += cell.w + (cell.last ? B : c);
        }
        if (x < width) {
            strip->setFillColour(scaleColour(themeColours[7], 0.333));
            strip->fillRect({x, B, width, B + A});
        }
    }
    // The master peaks fold every record the transport lets through.
    const float gain = engine_ ? engine_->master().shownGain() : 1.0f;
    std::array<float, kChannels> levels;
    int count = 0;
    readLevels(levels, transport != 1, count);
    auto fold = [&](float level) {
        for (int j = 0; j < count; ++j) peaks[j] = std::max(peaks[j], gain * level);
    };
    if (transport > 1) {
        int bx = mode == 0 ? X : 0;
        // The walk covers the channels past the right edge too, because their levels still count
        // toward the master peaks; just their bars are skipped.
        for (int i = 0; i < kChannels; ++i) {
            const CellPlace cell = channelCell(i, bx);
            const float level = levels[static_cast<std::size_t>(i)];
            fold(level);
            if (bx < width) {
                const double f = MeterMaths::fraction(level);
                const int h = MeterMaths::barHeight(A, f);
                barHeights[static_cast<std::size_t>(i)] = h;
                if (h > 0) {
                    strip->setFillColour(MeterMaths::barColour(channelColour(leaderOf(i)), f));
                    strip->fillRoundRect({bx, B + A - h, bx + cell.w, B + A}, Corner{c, CornerBits::kAll, 0});
                }
            }
            bx += cell.w + (cell.last ? B : c);
        }
    } else if (transport == 0) {
        // While stopped no channel bars are drawn, but what still sounds feeds the master peaks.
        for (int i = 0; i < kChannels; ++i) fold(levels[static_cast<std::size_t>(i)]);
    }
    if (engine_)
        for (int j = 0; j < count; ++j) peaks[j] = std::max(peaks[j], engine_->master().shownMeter(j));
    // The marker of the columns the grid shows.
    if (edit_ && edit_->interfaceVisibility.value() == 1.0f && !(concert && transport > 1) && x1 >= 0) {
        const RGBA shade = Readouts::lightTheme() ? 0xE0DCD8FF : white;
        // The low byte is alpha, so 0x40 lays the marker over the cells at about a quarter
        // opacity.
        strip->setFillColour((shade & 0xFFFFFF00) | 0x40);
        strip->fillRoundRect({x1, B, x2, B + A}, Corner{B, CornerBits::kAll, 0});
    }
    const double loudest = std::max(peaks[0], peaks[1]);
    // This must follow the folding of the peaks and precede the master bars, which are drawn by
    // the new value.
    activeByte = MeterMaths::nextActive(activeByte != 0, transport > 1, loudest) ? 1 : 0;
    // While active the strip wants the next frame too; at rest it waits for a change.
    setDirty(activeByte != 0);
    if (activeByte && mode == 0) {
        const int m = count;
        // Two meters share X less one border; the divisor is at least 2, so a single meter takes
        // half the space and a count of 0 divides safely.
        const int f = (X - B * (std::max(m, 1) - 1)) / std::max(m, 2);
        const int D = A;
        strip->setFillColour(themeColours[9]);
        strip->fillRect({B, B, X + B, D + 2 * B});
        int bx = B;
        for (int j = 0; j < m && bx < width; ++j) {
            strip->setFillColour(scaleColour(themeColours[7], 0.5));
            strip->fillRoundRect({bx, B, bx + f, B + D}, Corner{c, CornerBits::kAll, 0});
            const int h = MeterMaths::barHeight(D, MeterMaths::fraction(peaks[j]));
            if (h > 0) {
                strip->setFillColour(white);
                strip->fillRoundRect({bx, B + D - h, bx + f, B + D}, Corner{c, CornerBits::kAll, 0});
            }
            bx += f + B;
        }
    }
    strip->endDraw();
    // The strip was drawn from its own origin, and rect places the finished picture on the target.
    strip->drawToAt(target, rect, {0, 0});
}

}  // namespace TQ
