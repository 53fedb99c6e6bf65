/*
 * Paints a picture of the channels over the pattern area: in mode 1 a level envelope along a
 * channel's band, in mode 2 a piano roll with note bars and pitch trails, in mode 0 nothing. The
 * samples live in scope_, which the engine reaches through a raw pointer; a ring holds levels
 * first and pitches from kPitchOffset on. While playback is idle, onTimer starts a worker that
 * renders stale channels in view and stores their levels; during playback draw has drawBands turn
 * the rings into outlines. A change of mode or of pixels per row resets scope_ and marks all
 * channels stale. The piano tile and key strip are cached images that draw rebuilds.
 */
#include "ui/pattern/PatternImage.h"

#include "engine/cells/Channel.h"
#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/model/Playlist.h"
#include "engine/model/Selection.h"
#include "platform/MulDiv.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/pattern/Readouts.h"
#include "ui/toolkit/Control.h"

#include <algorithm>
#include <cmath>

namespace TQ {

namespace PatternImageMaths {

// Limits the stored values to what the grid can hold. With 64 rows, an anacrusis of 70 becomes 63
// and a major step of 100 becomes 64. A step of 0 or less gives a default TileRows, and
// drawBackground then paints no tile copies.
TileRows tileRows(int anacrusis, int majorStep, int patternRows) {
    // Both are stored as the song file gave them: an anacrusis outside the pattern or a step
    // of 0 or less would make tiles of no rows, or copies that start before the pattern.
    const int rows = std::clamp(patternRows, 1, kGridRows);
    TileRows t;
    if (majorStep <= 0) return t;
    t.anacrusis = std::clamp(anacrusis, 0, rows - 1);
    t.step = std::min(majorStep, rows);
    return t;
}

// Whole-number gain that brings the loudest level near full scale: a peak of 0.25 gives 4.5, cut
// to 4, and a peak above 2 gives 0. The negated comparison also catches NaN, and the cap keeps a
// tiny peak from overflowing the int.
int levelScale(float peak) {
    if (!(peak > 0.0f) || !std::isfinite(peak)) return 0;
    return static_cast<int>(std::min(1.0 / static_cast<double>(peak) + 0.5, 65536.0));
}

// Audio frames that one ring sample covers. At 48000 Hz, 4 rows per beat, tempo 120 and 16 samples
// per row, a row lasts 6000 frames and a sample 375. A result of 0 means that the row cannot be
// measured, and renderLevels then leaves its samples at 0.
int framesPerSample(double rate, double rowsPerBeat, double tempo, int rowSize) {
    tempo = std::fabs(tempo);
    if (!(rate > 0.0) || !(rowsPerBeat > 0.0) || !(tempo > 0.0) || rowSize <= 0) return 0;
    const double n = rate * 60.0 / rowsPerBeat / tempo / rowSize;
    if (!std::isfinite(n)) return 0;
    return static_cast<int>(std::clamp(n, 0.0, 1.0e9));
}

// Mean absolute level on a 0 to 255 scale that saturates at about half of full amplitude: a mean
// of 0.25 gives 128, while 0.5 gives 256 and is held at 255.
int levelOf(double sum, int frames) {
    if (frames <= 0 || !std::isfinite(sum)) return 0;
    return static_cast<int>(std::clamp(sum / frames * 512.0, 0.0, 255.0));
}

// Brightness falls with the number of rows since the note position was played: up to one row old
// gives 255, two rows 127, ten rows 25. Zero, negative and NaN ages give 0.
int ageBrightness(double age) {
    if (!(age > 0.0)) return 0;
    return static_cast<int>(std::clamp(255.0 / age, 0.0, 255.0));
}

bool isBlackKey(int pitch) {
    if (pitch < 0) return false;
    const int k = pitch % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

}  // namespace PatternImageMaths

using namespace PatternImageMaths;

namespace {

// Colours keep alpha in the lowest byte, so the veil is black at 192 of 255 and lets what lies
// beneath show through.
constexpr RGBA kBlack = 0x000000FF;
constexpr RGBA kWhite = 0xFFFFFFFF;
constexpr RGBA kVeil = 0x000000C0;
constexpr int kMaxSide = 16384;
constexpr int kMaxHeight = 2160;
constexpr int kMaxTileWidth = 3840;
constexpr int kSongLockMs = 1000;

// The rings and the oscilloscope's plain fields are shared between threads, so single values go
// through atomic_ref. Relaxed order gives no order between values: a reader may meet new samples
// beside old ones, which for a picture costs no more than a mixed frame.
template <typename T>
void store(T& where, T value) {
    std::atomic_ref<T>(where).store(value, std::memory_order_relaxed);
}

template <typename T>
T load(T& where) {
    return std::atomic_ref<T>(where).load(std::memory_order_relaxed);
}

// A null engine counts as not playing, so callers need no check of their own.
bool playing(const Engine* e) { return e && e->transport().mode() > TransportMode::idle; }

// The colour a channel record shows: white means none was chosen.
RGBA channelColour(const Channel& c) { return (c.colour | 0xFF) == kWhite ? themeColours[7] : c.colour; }

// A kind past the end of the theme table falls back to entry 12 instead of reading outside it.
RGBA themeEntry(std::uint32_t kind) { return kind < themeColours.size() ? themeColours[kind] : themeColours[12]; }

}  // namespace

// ---- Life and mode

PatternImage::PatternImage(Engine* engine) : scope_(std::make_unique<Oscilloscope>()), engine_(engine) {
    if (engine_) engine_->setOscilloscope(scope_.get());
}

// The worker uses scope_, engine_ and stop_, so it has to be joined before the members go. Setting
// stop_ lets a render in progress end at its next frame instead of running to the end of the
// pattern. The engine's pointer is cleared only if it still names these rings, as another
// oscilloscope may have been set since.
PatternImage::~PatternImage() {
    stop();
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
    // The engine forgets the rings before they go.
    if (engine_ && engine_->oscilloscope() == scope_.get()) engine_->setOscilloscope(nullptr);
}

int PatternImage::mode() const { return load(scope_->mode); }

// Clamps to the three modes and returns true only on a real change. The redundant call returns
// early, because going on would reset the rings and have the channels rendered again for nothing.
bool PatternImage::setMode(int mode) {
    mode = std::clamp(mode, 0, 2);
    if (mode == this->mode()) return false;
    store(scope_->mode, mode);
    scope_->reset();
    markStale(-1);
    return true;
}

// A negative channel marks them all; a number past the last channel is ignored.
void PatternImage::markStale(int channel) {
    if (channel < 0) {
        for (auto& s : stale_) s.store(1);
    } else if (channel < Oscilloscope::kChannels) {
        stale_[static_cast<std::size_t>(channel)].store(1);
    }
}

bool PatternImage::isStale(int channel) const {
    return channel >= 0 && channel < Oscilloscope::kChannels && stale_[static_cast<std::size_t>(channel)].load();
}

// Drops the cached images, and the next draw in mode 2 builds both again. It is needed after a
// change of theme colours or row kinds, since draw compares only the size of the tile to decide
// whether to keep it.
void PatternImage::resetImages() {
    pianoTile_.reset();
    keyStrip_.reset();
}

// ---- The worker

void PatternImage::joinFinished() {
    if (worker_.joinable() && !running_.load()) worker_.join();
}

void PatternImage::onTimer() {
    joinFinished();
    // The exchange takes the flag and clears it in one step, so levels written just after it raise
    // the flag again for the next tick. The flag is cleared even when no callback is set.
    if (written_.exchange(false) && levelsWritten) levelsWritten();
    if (mode() == 0 || !engine_ || playing(engine_) || !activeGrid) return;
    DUVorudPatternUI* grid = activeGrid();
    if (!grid || !grid->pattern) return;
    const DUVorudEditInfo& e = grid->edit;
    Request r;
    r.pattern = grid->pattern->index;
    r.rows = grid->pattern->rowCount();
    const bool horizontal = e.horizontal == 1;
    // Channels run down the Y axis in the horizontal layout and along the X axis in the vertical
    // one, so the first channel and the visible count come from the matching axis.
    r.firstChannel = std::clamp(horizontal ? e.origin.firstY : e.origin.firstX, 0, Oscilloscope::kChannels - 1);
    r.channelCount = std::max(1, horizontal ? e.visibleY : e.visibleX);
    // One stale channel in view is enough to start a refresh, because the request covers the whole
    // visible range. If a worker is still busy, startRefresh refuses, the stale flags stay set and
    // a later tick tries again.
    for (int c = r.firstChannel; c < Oscilloscope::kChannels && c < r.firstChannel + r.channelCount; ++c)
        if (isStale(c)) {
            startRefresh(r);
            return;
        }
}

bool PatternImage::startRefresh(const Request& request) {
    joinFinished();
    if (running_.load()) return false;
    // Set before the thread exists, so a call that follows at once already finds a worker running.
    running_.store(true);
    // Kept and joined: the destructor waits for it before the rings and the engine go.
    worker_ = std::thread([this, request] {
        renderStaleChannels(request);
        running_.store(false);
    });
    return true;
}

// Waits for the worker and reports whether levels have been written. The flag is left set, so
// onTimer still calls levelsWritten afterwards.
bool PatternImage::finishRefresh() {
    if (worker_.joinable()) worker_.join();
    return written_.load();
}

// Runs on the worker, one channel after another. It gives up between channels when the object is
// going away or playback has begun; channels not yet reached keep their stale flag.
void PatternImage::renderStaleChannels(const Request& request) {
    if (!engine_ || request.pattern < 0) return;
    const int last = std::min(Oscilloscope::kChannels, request.firstChannel + std::max(0, request.channelCount));
    for (int c = std::max(0, request.firstChannel); c < last; ++c) {
        if (stop_.load() || playing(engine_)) return;
        // The flag is cleared before the render, not after it. A channel marked again during the
        // render therefore stays stale and gets another pass.
        if (!stale_[static_cast<std::size_t>(c)].exchange(0)) continue;
        if (renderLevels(request.pattern, c, request.rows)) written_.store(true);
    }
}

// Renders one channel of the pattern and stores a mean level per pixel of each row. It first works
// out the timing of the rows under the song's lock, then lets the render feed frames through a
// callback that moves along row by row. Returns false when there is nothing to render, the lock or
// playlist cannot be had, or stop_ is set.
bool PatternImage::renderLevels(int pattern, int channel, int rows) {
    Module* song = engine_ ? engine_->module : nullptr;
    if (!song || channel < 0 || channel >= Oscilloscope::kChannels) return false;
    rows = std::clamp(rows, 0, kGridRows);
    if (rows == 0) return false;
    const int size = std::clamp(load(scope_->rowSize), 1, kGridRows);
    // Each row's frames in the render and per ring sample, from the pattern's playlist as the
    // render plays it; read under the song's lock, under which builds hand a new one over.
    std::array<double, kGridRows> rowFrames{};
    // Rows not played keep 0 in both arrays, which endRow and skipEmptyRows rely on.
    std::array<int, kGridRows> sampleFrames{};
    int played = 0;
    {
        // The timing is copied into local arrays so that the lock can be let go before the slow
        // render starts. If it cannot be taken within kSongLockMs, the render is given up.
        MutexLock lock(*song, kSongLockMs);
        if (!lock.taken()) return false;
        const Playlist* list = engine_->patternPlaylist(pattern);
        if (!list) return false;
        const double rate = engine_->sampleRate();
        for (; played < rows; ++played) {
            int item = -1;
            // The playlist need not be in row order, so the first item for the row is searched
            // for. The first row without an item ends the walk, and played then holds the number
            // of rows that have timing.
            for (int i = 0; i < list->count && item < 0; ++i)
                if (list->items[static_cast<std::size_t>(i)].row == played) item = i;
            if (item < 0) break;
            const TempoSegment seg = list->segmentAt(item);
            // A segment time of -1 means that no tempo was set there, and the song's own tempo
            // applies.
            const double tempo = std::fabs(seg.time == -1.0 ? song->tempo : seg.tempo);
            const double perRow = rate * 60.0 / song->rowsPerQuarter / tempo;
            // Whole frames only, with 0 for a row whose length is not a finite positive number,
            // for example when the tempo is 0.
            rowFrames[static_cast<std::size_t>(played)] =
                std::isfinite(perRow) && perRow > 0.0 ? std::trunc(std::min(perRow, 1.0e12)) : 0.0;
            sampleFrames[static_cast<std::size_t>(played)] = framesPerSample(rate, song->rowsPerQuarter, tempo, size);
        }
    }
    float* levels = scope_->rings[static_cast<std::size_t>(channel)].samples.get();
    scope_->markWritten(channel, rows * size);
    // The bound keeps level writes out of the pitch half of the ring, also for rows beyond those
    // that fit at this sample size.
    auto put = [&](int row, int sample, int level) {
        const int at = row * size + sample;
        if (at >= 0 && at < Oscilloscope::kPitchOffset) store(levels[at], static_cast<float>(level));
    };
    // These counters live outside the callback because a block of frames may end in the middle of
    // a row or sample, and the next block has to carry on from there.
    int row = 0, sample = 0, count = 0;
    double frame = 0.0, sum = 0.0;
    // A row's samples that got no frames read 0.
    auto endRow = [&] {
        // A sample cut short by the end of the render is still divided by its full frame count, so
        // it reads quieter in proportion.
        if (count > 0 && sample < size) put(row, sample++, levelOf(sum, sampleFrames[static_cast<std::size_t>(row)]));
        while (sample < size) put(row, sample++, 0);
        ++row;
        sample = count = 0;
        frame = sum = 0.0;
    };
    // Rows of no length must be closed without taking a frame. Otherwise each of them would use up
    // one frame, and the levels of later rows would slide out of place.
    auto skipEmptyRows = [&] {
        while (row < played && rowFrames[static_cast<std::size_t>(row)] <= 0.0) endRow();
    };
    skipEmptyRows();
    const Selection range = Selection::of(pattern, channel, 0, channel, rows - 1);
    engine_->renderSelection(range, [&](const float* left, const float* right, int frames) {
        for (int i = 0; i < frames; ++i) {
            if (stop_.load() || row >= played) return false;
            // A NaN or infinite frame counts as silence, as adding it would spoil the sum for the
            // whole sample.
            const float l = std::isfinite(left[i]) ? std::fabs(left[i]) : 0.0f;
            const float r = std::isfinite(right[i]) ? std::fabs(right[i]) : 0.0f;
            const int n = sampleFrames[static_cast<std::size_t>(row)];
            // Frames left over when a row does not divide evenly are dropped. A row of 6000 frames
            // with 17 samples gives 352 frames each, and the last 16 are counted for the row but
            // not for a level.
            if (n > 0 && sample < size) {
                sum += std::max(l, r);
                if (++count == n) {
                    put(row, sample++, levelOf(sum, n));
                    sum = 0.0;
                    count = 0;
                }
            }
            if (++frame >= rowFrames[static_cast<std::size_t>(row)]) {
                endRow();
                skipEmptyRows();
            }
        }
        return true;
    });
    if (stop_.load()) return false;
    // What the render did not reach, and every row after the last one played, reads 0.
    while (row < kGridRows) endRow();
    return true;
}

// ---- Drawing

struct PatternImage::Setup {
    bool horizontal = false;
    bool light = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    int topP = 0, rightP = 0, bottomP = 0;
    int B = 0, F = 0, C = 0, R = 0, G = 0, gap = 0;
    // Pixels per pitch, kept fractional so that rounding does not add up over 120 lanes. With 996
    // pixels to share, a lane is 8.3 and lane 60 starts at 498.
    double lane = 0.0;
    int levelScale = 0;
    Point header;
    int lineWidth = 1;
    int thickness = 0;
    int mode = 0;
    int rows = 0;
    // When null, the note bars and bands are left out.
    const Channel* channels = nullptr;
};

// The order of steps is the order of layers: veil or piano background, note bars, bands, and last
// the horizontal key strip. The ring size is checked before anything is read from the rings.
// bandsDrawn starts again from 0 even when nothing gets drawn.
void PatternImage::draw(IDrawContext* ctx, DUVorudPatternUI& grid, const Rect& area) {
    bandsDrawn = 0;
    const int mode = this->mode();
    if (!ctx || mode == 0) return;
    DUVorudEditInfo& e = grid.edit;
    const Control::Style* style = e.style ? e.style : Control::defaultStyle();
    Setup s;
    s.mode = mode;
    s.horizontal = e.horizontal == 1;
    s.light = Readouts::lightTheme();
    s.B = style->border;
    s.F = style->fontSize;
    s.C = e.metrics.charWidth;
    s.R = e.metrics.rowHeight;
    s.G = e.metrics.margin;
    s.gap = e.metrics.gap;
    s.left = area.left;
    s.top = area.top;
    s.right = area.right;
    s.bottom = area.bottom;
    s.bottomP = std::min(area.bottom + (s.horizontal ? 0 : s.B), kMaxHeight);
    s.rightP = std::min(area.right, kMaxSide);
    // In the vertical layout the picture reaches one border beyond the area at top and bottom; in
    // the horizontal one it keeps to the area.
    s.topP = s.horizontal ? area.top : area.top - s.B;
    const int height = s.bottomP - s.topP;
    s.lane = std::max(0.0, static_cast<double>((s.horizontal ? height : s.rightP - s.left) - 2 * s.B) / 120.0);
    s.levelScale = levelScale(load(scope_->peak));
    s.header = grid.headerSize(e.interfaceVisibility.value(), false);
    s.lineWidth = std::max(1, MulDiv(4, s.F, 16));
    s.rows = grid.pattern ? std::clamp(grid.pattern->rowCount(), 0, kGridRows) : 0;
    Module* song = engine_ ? engine_->module : grid.module;
    Global* services = engine_ ? engine_->services() : nullptr;
    s.channels = services ? services->channels : song ? song->channels.data() : nullptr;

    // The rings hold one sample per pixel of a row.
    const int rowPixels = std::clamp(s.horizontal ? 4 * s.C : s.R, 1, kGridRows);
    // A sample is found at row * rowSize + offset, so old samples make no sense at a new size: row
    // 3 starts at 48 with 16 pixels per row but at 60 with 20. Hence the reset and the new render
    // of all channels.
    if (load(scope_->rowSize) != rowPixels) {
        store(scope_->rowSize, rowPixels);
        scope_->reset();
        markStale(-1);
    }

    if (mode == 1) {
        ctx->setFillColour(kVeil);
        ctx->fillRect({0, std::max(0, s.topP - 2 * s.G - s.R), s.rightP, s.bottomP});
        // This is the greatest distance from the centre line to one side. The outline is mirrored
        // later, so a full band is twice as wide.
        s.thickness = static_cast<int>(2.0 * s.C + 0.5);
    } else {
        ctx->setFillColour(kVeil);
        ctx->fillRect({0, s.topP, s.left, s.bottomP});
        const int w = std::min(area.right - area.left, kMaxSide);
        const int h = std::min(area.bottom - area.top, kMaxHeight);
        const TileRows t =
            grid.pattern ? tileRows(grid.pattern->anacrusis, grid.pattern->majorStep, s.rows) : TileRows{};
        const int g = std::max(1, t.rows());
        // The expected sizes must be clamped just as buildPianoTile clamps them. If the two
        // differed, the tile would be built anew on every draw.
        bool keep = pianoTile_ != nullptr && w > 0 && h > 0;
        if (keep && s.horizontal)
            keep = pianoTile_->getWidth() == std::clamp(g * 4 * s.C, 1, kMaxTileWidth) && pianoTile_->getHeight() == h;
        else if (keep)
            keep =
                pianoTile_->getHeight() == std::clamp(std::max(s.R, 1) * g, 1, kMaxSide) && pianoTile_->getWidth() == w;
        if (!keep && w > 0 && h > 0) {
            buildPianoTile(grid, w, h);
            // The key strip has no size check of its own and is rebuilt along with the tile.
            if (s.horizontal) buildKeyStrip(grid, s.header.x, height);
            else buildKeyStrip(grid, s.rightP - s.left, s.R + 2 * s.G);
        }
        drawBackground(ctx, grid, {s.left, s.topP, s.rightP, s.bottomP});
        if (!s.horizontal && keyStrip_) {
            const int y = s.header.y - s.R - 2 * s.G - s.B;
            keyStrip_->drawToAt(ctx, {s.left, y, s.rightP, s.header.y}, {0, 0});
        }
        s.thickness = static_cast<int>(s.lane + 0.5) * (s.horizontal ? 3 : 1);
        drawNoteBars(ctx, grid, s);
    }
    // Bands belong to a running playback; when idle, only the background and note bars remain.
    if (playing(engine_)) drawBands(ctx, grid, s);
    // Drawn after the bands, over a black fill, so that bars and trails do not show through the
    // keys. As the interface fades the strip fades with it: a visibility of 0.5 blends it at 127
    // of 255.
    if (mode == 2 && s.horizontal && keyStrip_) {
        ctx->setFillColour(kBlack);
        ctx->fillRect({0, s.topP, keyStrip_->getWidth(), s.bottomP});
        const float v = e.interfaceVisibility.value();
        const int y = grid.headerSize(1.0f, false).y;
        const Rect to{0, y, keyStrip_->getWidth(), y + keyStrip_->getHeight()};
        if (v >= 1.0f) keyStrip_->drawToAt(ctx, to, {0, 0});
        else if (v > 0.0f) keyStrip_->drawToBlended(ctx, static_cast<std::uint8_t>(v * 255.0f), to, {0, 0});
    }
}

// Draws one bar per note, from its row to the next note row of the same track. A channel in a
// group takes its active state and colour from the group's leader; a leader number out of range
// makes the channel its own leader.
void PatternImage::drawNoteBars(IDrawContext* ctx, DUVorudPatternUI& grid, const Setup& s) {
    const Pattern* p = grid.pattern;
    if (!p || !s.channels || !(s.lane > 0.0)) return;
    const DUVorudEditInfo& e = grid.edit;
    const int first = s.horizontal ? e.origin.firstX : e.origin.firstY;
    const int count = s.horizontal ? e.visibleX : e.visibleY;
    for (int i = 0; i < Oscilloscope::kChannels; ++i) {
        const int leaderNumber = s.channels[i].groupLeader;
        const int l = leaderNumber >= 0 && leaderNumber < Oscilloscope::kChannels ? leaderNumber : i;
        const Channel& leader = s.channels[l];
        const Track* track = p->tracks[static_cast<std::size_t>(i)].get();
        if (!(leader.active & 1) || !track || track->isEmpty()) continue;
        for (int k = 0; k < count; ++k) {
            const int r = first + k;
            if (r < 0 || r >= s.rows || r >= track->rowCount()) continue;
            const DUVorudRow& cell = track->cellAt(r);
            // The signed view turns values with the top bit set negative, and these are not drawn
            // as notes. The low seven bits give the lane.
            const auto pitch = static_cast<std::int16_t>(cell.pitch);
            if (pitch < 0 || (pitch & 0x7F) > 120) continue;
            const int q = pitch & 0x7F;
            const int end = track->nextNoteRow(r, s.rows);
            Rect box;
            if (s.horizontal) {
                // Y grows downwards, so lanes are measured up from the bottom and higher pitches
                // end up higher on the screen.
                box = {s.left + e.widthBetween({0, 0, static_cast<std::int16_t>(r), 0}, -1) - s.B,
                       s.bottomP - static_cast<int>((q + 1) * s.lane) - s.B / 2,
                       s.left + e.widthBetween({0, 0, static_cast<std::int16_t>(end), 0}, -1),
                       s.bottomP + s.B / 2 - static_cast<int>(q * s.lane)};
            } else {
                box = {s.left + s.B + static_cast<int>(q * s.lane),
                       s.top + e.verticalOffset({0, 0, static_cast<std::int16_t>(r), 0}, -1) - s.B,
                       s.left + s.B + static_cast<int>((q + 1) * s.lane),
                       s.top + e.verticalOffset({0, 0, static_cast<std::int16_t>(end), 0}, -1)};
            }
            // The black box goes first and the coloured one inside it, which leaves a frame one
            // border wide.
            ctx->setFillColour(kBlack);
            ctx->fillRect(box);
            const int v = cell.volume;
            // A volume of -1 means none was given and looks the same as 64: both give 0.65 in the
            // light theme and 0.4625 in the dark one.
            const double shade = s.light ? (v == -1 ? 0.65 : v / 160.0 + 0.25) : (v == -1 ? 64 : v) / 160.0 + 0.0625;
            ctx->setFillColour(scaleColour(channelColour(leader), shade));
            ctx->fillRect({box.left + s.B, box.top + s.B, box.right - s.B, box.bottom - s.B});
        }
    }
}

// Walks the channels, their rows in view and the pixels of a row, and gathers neighbouring samples
// into path_ until the width drops to 0 or the pitch jumps. A run may cross from one row into the
// next, so one shape can span several rows. Whatever is left is flushed at the end of the channel,
// as colour and centre change there.
void PatternImage::drawBands(IDrawContext* ctx, DUVorudPatternUI& grid, const Setup& s) {
    const DUVorudEditInfo& e = grid.edit;
    Module* song = engine_ ? engine_->module : nullptr;
    if (!s.channels || !song) return;
    const int size = std::clamp(load(scope_->rowSize), 1, kGridRows);
    // Play position in rows with a fraction: row 10 and sample 8 of 16 give 10.5.
    const double position = load(scope_->playRow) + static_cast<double>(load(scope_->playSample)) / size;
    const int firstRow = s.horizontal ? e.origin.firstX : e.origin.firstY;
    const int rowCount = s.horizontal ? e.visibleX : e.visibleY;
    const double step = s.R > 0 ? 1.0 / s.R : 1.0;
    float previousPitch = 0.0f;
    // The channel walk: the bands in view for waveforms, every channel for the piano roll.
    int c = s.mode == 2 ? 0 : std::max(0, s.horizontal ? e.origin.firstY : e.origin.firstX);
    // One channel more than the visible count, as the loop includes this number; a band only
    // partly in view is still drawn.
    const int lastHorizontal = s.mode == 2 ? Oscilloscope::kChannels - 1 : c + e.visibleY;
    int bandStart = s.horizontal ? s.top : s.left;
    for (; c < Oscilloscope::kChannels; ++c) {
        if (s.horizontal && c > lastHorizontal) break;
        if (!s.horizontal && s.mode == 1 && bandStart >= s.right) break;
        const Channel& own = s.channels[c];
        const int leaderNumber = own.groupLeader;
        const Channel& leader =
            s.channels[leaderNumber >= 0 && leaderNumber < Oscilloscope::kChannels ? leaderNumber : c];
        // Instrument numbers start at 1, and 0 means none.
        const Instrument* instrument = own.instrument > 0 ? &song->instruments.at(own.instrument - 1) : nullptr;
        // An instrument that plays only through MIDI has its bands drawn from the time since they
        // were played. The level then just tells sounding from silent.
        const bool external = instrument && instrument->MIDIOut != 0 && !instrument->usesInternalSynth();
        const TrackColumns& columns = e.columns[c];
        const int bandSize =
            s.horizontal ? std::max(1, columns.lines * s.R) : (columns.width == 0 ? 0 : columns.width * s.C + s.gap);
        const bool skip = s.horizontal && s.mode == 2 && !(leader.active & 1);
        float centre = 0.0f;
        if (s.horizontal) {
            const int offset = own.polyphony > 1      ? s.R / 2 + s.R
                               : own.groupLeader == c ? (own.instrument ? 5 * s.R / 2 : 7 * s.R / 2)
                                                      : s.R / 2;
            centre = static_cast<float>(bandStart + offset);
        } else {
            const int offset = own.polyphony > 1 || own.groupLeader != c ? 5 * s.C / 2 : 6 * s.C;
            centre = static_cast<float>(bandStart + offset);
        }
        // Moved on before the skip, so that a channel that is not drawn still takes up its place
        // and later bands stay aligned.
        bandStart += bandSize;
        if (skip) continue;
        const RGBA colour = scaleColour(channelColour(own), 1.5);
        float* ring = scope_->rings[static_cast<std::size_t>(c)].samples.get();
        auto flush = [&] {
            if (s.mode == 1) flushEnvelope(ctx, centre, s.horizontal, colour, s.lineWidth);
            else flushTrail(ctx, s.horizontal, colour, s.lineWidth);
        };
        // The sample index doubles as the pixel offset within the row, which is why the rings must
        // match the current row size.
        for (int k = 0; k < rowCount; ++k) {
            const int r = firstRow + k;
            if (r < 0) continue;
            if (r >= kGridRows) break;
            int start = 0;
            if (s.horizontal) {
                start = s.left + s.B + e.widthBetween({0, 0, static_cast<std::int16_t>(r), 0}, -1);
            } else {
                int offset = -1;
                // The last matching entry wins, so the list has to be in row order. It yields the
                // row's own first line or, failing that, the nearest line of an earlier row.
                for (const LineOffset& lo : e.lineOffsets)
                    if (lo.row < r || (lo.row == r && lo.subRow == 0)) offset = lo.offset;
                start = s.top + offset;
            }
            // Age in rows at the start of this row. With the play position at 10.5, row 10 has age
            // 1.5 and brightness 170, while row 8 has age 3.5 and brightness 72.
            double age = position - r + 1.0;
            bool raised = false;
            for (int l = 0; l < size; ++l) {
                const int at = start + l;
                if (at >= (s.horizontal ? s.right : s.bottom)) break;
                const int index = r * size + l;
                if (index >= Oscilloscope::kPitchOffset) break;
                const float level = load(ring[index]);
                const float pitch = load(ring[Oscilloscope::kPitchOffset + index]);
                float middle = centre;
                if (s.mode == 2) {
                    const double across = (pitch + 0.5) * s.lane + 0.5;
                    middle = s.horizontal ? static_cast<float>(s.bottomP - static_cast<int>(across))
                                          : static_cast<float>(s.left + s.B + static_cast<int>(across));
                }
                int d = 0;
                if (external) {
                    // Positions ahead of the play position count as left over from an earlier
                    // pass, 64 rows older: an age of -0.5 becomes 63.5 and shines at 4. The raised
                    // flag limits this to once per row, since age keeps falling along the row.
                    if (age <= 0.0 && !raised) {
                        age += 64.0;
                        raised = true;
                    }
                    d = level == 0.0f ? 0 : ageBrightness(age);
                } else {
                    const double v = static_cast<double>(s.levelScale) * level;
                    d = static_cast<int>(std::clamp(v, 0.0, 255.0) + 0.5);
                    d = std::min(d, 255);
                }
                int w = MulDiv(scope_->shading[static_cast<std::size_t>(d)], s.thickness, 255);
                if (s.horizontal && s.mode == 1 && leader.polyphony > 1) w >>= 1;
                // A trail breaks where the pitch moves by a whole step or more, so a slide from 60
                // to 60.5 stays joined while a leap from 60 to 64 starts a new shape. The sample
                // at the leap itself is left out.
                const bool extends =
                    w > 0 &&
                    (s.mode != 2 || (std::fabs(pitch - previousPitch) < 1.0f && (!s.horizontal || pitch > 0.0f)));
                if (extends) {
                    // Points hold the position along the rows and the half width across them. The
                    // centre is added only when the shape is flushed.
                    path_.points.push_back(s.horizontal ? PointF{static_cast<float>(at), static_cast<float>(w)}
                                                        : PointF{static_cast<float>(w), static_cast<float>(at)});
                    if (s.mode == 2) centres_.push_back(middle);
                } else if (!path_.points.empty()) {
                    flush();
                }
                age -= step;
                previousPitch = pitch;
            }
        }
        if (!path_.points.empty()) flush();
        centres_.clear();
    }
}

// Appends the points in reverse order with x negated, so that the outline runs down one side and
// back up the other: (3,10), (5,11) gains (-5,11), (-3,10). The count is taken before the loop, so
// added points are not mirrored again.
void PatternImage::mirrorX(Path& path) {
    const std::size_t n = path.points.size();
    for (std::size_t i = n; i-- > 0;) path.points.push_back({-path.points[i].x, path.points[i].y});
}

void PatternImage::mirrorY(Path& path) {
    const std::size_t n = path.points.size();
    for (std::size_t i = n; i-- > 0;) path.points.push_back({path.points[i].x, -path.points[i].y});
}

// Point i and the i-th from the end are a mirrored pair and share one centre: of four points, 0
// goes with 3 and 1 with 2. Call it after mirrorX and before the closing point is added, which
// would shift the pairs.
void PatternImage::addToX(Path& path, const std::vector<float>& centres) {
    const std::size_t n = std::min(centres.size(), path.points.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        path.points[i].x += centres[i];
        path.points[path.points.size() - 1 - i].x += centres[i];
    }
}

void PatternImage::addToY(Path& path, const std::vector<float>& centres) {
    const std::size_t n = std::min(centres.size(), path.points.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        path.points[i].y += centres[i];
        path.points[path.points.size() - 1 - i].y += centres[i];
    }
}

// The path must not be empty, because the closing point is read from its front; drawBands checks
// this before it flushes. Mirroring comes before the shift to the centre: a half width of 3 at
// centre 100 gives 103 and 97, whereas the other order would give 103 and -103.
void PatternImage::flushEnvelope(IDrawContext* ctx, float centre, bool horizontal, RGBA colour, int lineWidth) {
    if (horizontal) {
        mirrorY(path_);
        for (PointF& p : path_.points) p.y += centre;
    } else {
        mirrorX(path_);
        for (PointF& p : path_.points) p.x += centre;
    }
    path_.points.push_back(path_.points.front());
    ctx->setPath(&path_, true);
    ctx->setFrameColour(kBlack);
    ctx->setLineWidth(lineWidth);
    ctx->strokePath();
    ctx->setFillColour(colour);
    ctx->fillPath();
    // The context was given a pointer to path_, so the points have to stay until the fill is done.
    path_.clear();
    ++bandsDrawn;
}

// Like flushEnvelope, but each pair of points has its own centre, so the shape can follow a pitch.
// If points or centres are missing, both lists are emptied, or later points would pair with old
// centres.
void PatternImage::flushTrail(IDrawContext* ctx, bool horizontal, RGBA colour, int lineWidth) {
    if (path_.points.empty() || centres_.empty()) {
        path_.clear();
        centres_.clear();
        return;
    }
    if (horizontal) {
        mirrorY(path_);
        addToY(path_, centres_);
    } else {
        mirrorX(path_);
        addToX(path_, centres_);
    }
    path_.points.push_back(path_.points.front());
    ctx->setPath(&path_, true);
    ctx->setFrameColour(kBlack);
    ctx->setLineWidth(lineWidth);
    ctx->strokePath();
    ctx->setFillColour(colour);
    ctx->fillPath();
    path_.clear();
    centres_.clear();
    ++bandsDrawn;
}

// ---- The piano background and keyboard

void PatternImage::drawBackground(IDrawContext* ctx, DUVorudPatternUI& grid, const Rect& area) {
    const DUVorudEditInfo& e = grid.edit;
    const bool horizontal = e.horizontal == 1;
    const int B = (e.style ? e.style : Control::defaultStyle())->border;
    const int u = horizontal ? 4 * e.metrics.charWidth : std::max(e.metrics.rowHeight, 1);
    const int rows = grid.pattern ? std::clamp(grid.pattern->rowCount(), 1, kGridRows) : 0;
    const TileRows t = grid.pattern ? tileRows(grid.pattern->anacrusis, grid.pattern->majorStep, rows) : TileRows{};
    const RGBA rest = Readouts::lightTheme() ? themeColours[0] : kBlack;
    // Positions along the row axis: x in the horizontal layout, y in the vertical one.
    const int lo = horizontal ? area.left : area.top;
    const int hi = horizontal ? area.right : area.bottom;
    int done = lo;  // everything before it is painted
    if (pianoTile_ && u > 0 && t.step > 0 && rows > 0) {
        const int first = horizontal ? e.origin.firstX : e.origin.firstY;
        // Where row 0 would lie, often before the visible area: with first row 4, 20 pixels per
        // row and an area from 100, it is 20. The copy then skips the 80 hidden pixels of the
        // tile.
        const int start = lo - first * u;
        const int patternEnd = std::min(hi, horizontal ? lo + (rows - first) * u : lo + B + (rows - first) * u);
        const int tileLength = horizontal ? pianoTile_->getWidth() : pianoTile_->getHeight();
        auto copy = [&](int from, int length, int source) {
            const int a = std::max(from, lo), b = std::min(from + length, patternEnd);
            if (b <= a) return;
            const int src = source + (a - from);
            if (src >= tileLength) return;
            // A tile cut at its size limit can be shorter than the copy asked for, so the copy
            // ends where the tile does. The next copy, or the final fill, paints the gap.
            const int end = std::min(b, a + tileLength - src);
            if (a > done) {
                ctx->setFillColour(rest);
                ctx->fillRect(horizontal ? Rect{done, area.top, a, area.bottom} : Rect{area.left, done, area.right, a});
            }
            const Rect to = horizontal ? Rect{a, area.top, end, area.bottom} : Rect{area.left, a, area.right, end};
            pianoTile_->drawToAt(ctx, to, horizontal ? Point{src, 0} : Point{0, src});
            done = std::max(done, end);
        };
        copy(start, t.rows() * u, 0);
        // Later copies repeat the tile's rows from the anacrusis on, a major step each.
        for (int at = start + t.rows() * u; at < patternEnd; at += t.step * u) copy(at, t.step * u, t.anacrusis * u);
    }
    if (done < hi) {
        ctx->setFillColour(rest);
        ctx->fillRect(horizontal ? Rect{done, area.top, hi, area.bottom} : Rect{area.left, done, area.right, hi});
    }
}

// Draws one block of pattern rows crossed by 120 pitch lanes, the row kind giving the colour and
// the key colour its shade. The caller reuses the image along the pattern, so only the anacrusis
// and one major step need drawing.
void PatternImage::buildPianoTile(DUVorudPatternUI& grid, int width, int height) {
    const DUVorudEditInfo& e = grid.edit;
    const bool horizontal = e.horizontal == 1;
    const int B = (e.style ? e.style : Control::defaultStyle())->border;
    const int C = e.metrics.charWidth, R = std::max(e.metrics.rowHeight, 1);
    const int rows = grid.pattern ? std::clamp(grid.pattern->rowCount(), 1, kGridRows) : 1;
    const TileRows t = grid.pattern ? tileRows(grid.pattern->anacrusis, grid.pattern->majorStep, rows) : TileRows{};
    const int g = std::max(1, t.rows());
    const double lane = std::max(0.0, static_cast<double>((horizontal ? height : width) - 2 * B) / 120.0);
    const int w = horizontal ? std::clamp(4 * C * g, 1, kMaxTileWidth) : std::clamp(width, 1, kMaxSide);
    const int h = horizontal ? std::clamp(height, 1, kMaxSide) : std::clamp(g * R, 1, kMaxSide);
    const bool light = Readouts::lightTheme();
    const double white = light ? 0.875 : 0.5, black = light ? 0.75 : 0.25;
    const RGBA background = light ? themeColours[0] : kBlack;
    const RGBA separator = light ? ((themeColours[0] & 0xFFFFFF00u) | 64u) : kBlack;
    auto tile = std::make_unique<D2DDrawContext>(w, h, background, 5);
    tile->clear(background);
    // Rounded up past the fraction, so that neighbouring lanes overlap and leave no gaps. Lanes of
    // 8.3 start at 0, 8, 16, 24 and 33, and the widest distance is 9, which is the size used.
    const int laneSize = static_cast<int>(lane + 1.0);
    for (int i = 0; i < g; ++i) {
        const RGBA kind = themeEntry(i < kGridRows ? grid.overview.rowKinds[static_cast<std::size_t>(i)] : 12);
        const int a = horizontal ? i * 4 * C : B + i * R;
        const int b = horizontal ? a + 4 * C : a + R;
        // Rows past the clamped image size would not be seen.
        if (a >= (horizontal ? w : h)) break;
        for (int p = 0; p < 120 && lane > 0.0; ++p) {
            const int at = B + static_cast<int>((horizontal ? 119 - p : p) * lane);
            tile->setFillColour(scaleColour(kind, isBlackKey(p) ? black : white));
            tile->fillRect(horizontal ? Rect{a, at, b, at + laneSize} : Rect{at, a, at + laneSize, b});
        }
    }
    // A line between two white keys that meet (E and F, B and C).
    tile->setFillColour(separator);
    // Starts at 1, as pitch 0 has no lower neighbour to be parted from.
    for (int p = 1; p < 120 && lane > 0.0; ++p) {
        if (p % 12 != 5 && p % 12 != 0) continue;
        const int at = horizontal ? B + static_cast<int>((120 - p) * lane) : B + static_cast<int>(p * lane);
        tile->fillRect(horizontal ? Rect{0, at, w, at + 1} : Rect{at, 0, at + 1, h});
    }
    pianoTile_ = std::move(tile);
}

// Uses the same lane arithmetic as buildPianoTile, and the two must stay alike for the keys to
// line up with the lanes behind them. The strip is cleared to black first, so only white keys are
// painted and the black ones are what remains.
void PatternImage::buildKeyStrip(DUVorudPatternUI& grid, int width, int height) {
    const DUVorudEditInfo& e = grid.edit;
    const bool horizontal = e.horizontal == 1;
    const int B = (e.style ? e.style : Control::defaultStyle())->border;
    const int w = std::clamp(width, 1, kMaxSide), h = std::clamp(height, 1, kMaxSide);
    const double lane = std::max(0.0, static_cast<double>((horizontal ? h : w) - 2 * B) / 120.0);
    auto strip = std::make_unique<D2DDrawContext>(w, h, kBlack, 5);
    strip->clear(kBlack);
    const int laneSize = static_cast<int>(lane + 1.0);
    for (int p = 0; p < 120 && lane > 0.0; ++p) {
        const int at = B + static_cast<int>((horizontal ? 119 - p : p) * lane);
        if (!isBlackKey(p)) {
            strip->setFillColour(kWhite);
            strip->fillRect(horizontal ? Rect{B, at, w, at + laneSize} : Rect{at, B, at + laneSize, h});
        }
    }
    strip->setFillColour(kBlack);
    for (int p = 1; p < 120 && lane > 0.0; ++p) {
        if (p % 12 != 5 && p % 12 != 0) continue;
        // At the top of the lower pitch's lane (horizontal), the left of the higher one's.
        const int at = horizontal ? B + static_cast<int>((120 - p) * lane) : B + static_cast<int>(p * lane);
        strip->fillRect(horizontal ? Rect{B, at, w, at + 1} : Rect{at, B, at + 1, h});
    }
    keyStrip_ = std::move(strip);
}

}  // namespace TQ
