// The pattern view's pictures over the grid: waveforms (mode 1: each channel a filled envelope
// as wide as it was loud, row by row) and the piano roll (mode 2: a keyboard axis across the
// channels, the pattern's notes as bars and the pitches played as glowing trails). It owns the
// oscilloscope the engine writes while blocks play; while the transport is stopped a worker
// thread of its own renders the channels marked stale and writes their levels.
//
// Threads: drawing, the tiles and the timer run on the user-interface thread. The worker holds
// no lock of ours: it takes a request the timer made (the pattern, its rows and the visible
// channels) and writes rings with relaxed atomic stores, as the engine does; the picture may show
// a half-written row. The destructor stops and joins the worker before anything it reads goes.
#pragma once

#include "engine/core/Oscilloscope.h"
#include "engine/draw/IPath.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/EditorSeams.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace TQ {

class DUVorudPatternUI;
class Engine;
class Pattern;

/// The arithmetic of the pictures, bounded for any input (tests read it directly).
namespace PatternImageMaths {
/// The rows the background tile covers: an anacrusis clamped into the pattern (0..rows - 1)
/// and the major step (0: no tiles; never more than the rows).
struct TileRows {
    int anacrusis = 0;
    int step = 0;
    int rows() const { return anacrusis + step; }
};
TileRows tileRows(int anacrusis, int majorStep, int patternRows);
/// 1 / peak rounded, for a peak that is positive and finite; 0 otherwise; at most 65536.
int levelScale(float peak);
/// Frames one ring sample of a row spans: rate x 60 / rows per beat / tempo / row size,
/// truncated; 0 when a factor is 0, negative or not finite.
int framesPerSample(double rate, double rowsPerBeat, double tempo, int rowSize);
/// The level byte of `frames` frames whose loudest sides summed to `sum`: sum / frames x 512,
/// 0..255; 0 for no frames.
int levelOf(double sum, int frames);
/// The brightness index of a MIDI channel's sample at age `age` rows: 255 / age, 0..255; 0 for
/// an age that is not positive.
int ageBrightness(double age);
/// A black key of the keyboard (pitch mod 12 is 1, 3, 6, 8 or 10); false for negative pitches.
bool isBlackKey(int pitch);
}  // namespace PatternImageMaths

class PatternImage : public Timer {
public:
    /// How often the timer looks for stale channels while the transport is stopped.
    static constexpr int kRefreshMs = 500;
    using PointF = D2DDrawContext::PointF;
    using Path = PathType<PointF>;

    /// Builds the oscilloscope and hands it to the engine (null: nothing plays, nothing renders).
    explicit PatternImage(Engine* engine);
    /// Stops the timer, stops and joins the worker, and takes the oscilloscope back from the
    /// engine before freeing it.
    ~PatternImage() override;
    PatternImage(const PatternImage&) = delete;
    PatternImage& operator=(const PatternImage&) = delete;

    Oscilloscope& scope() { return *scope_; }
    int mode() const;
    /// The view mode (0 pattern, 1 waveforms, 2 piano roll); a change starts the rings afresh
    /// and marks every channel stale. Answers whether it changed.
    bool setMode(int mode);
    /// Channel 0-63 (-1 every one) is to be rendered again while stopped.
    void markStale(int channel);
    bool isStale(int channel) const;

    /// What the worker renders: the pattern's number and rows and the channels the view shows.
    struct Request {
        int pattern = -1;
        int rows = 0;
        int firstChannel = 0;
        int channelCount = 0;
    };
    /// The grid whose pattern and view a timer firing refreshes (borrowed; null: none).
    std::function<DUVorudPatternUI*()> activeGrid;
    /// Called on the user-interface thread when a refresh wrote levels (the owner repaints).
    std::function<void()> levelsWritten;
    /// The timer's work: when the worker finished, joins it and reports new levels; when the
    /// transport is stopped and a visible channel is stale, starts the worker for it.
    void onTimer() override;
    /// Starts a refresh of `request` on the worker thread unless one runs; false when one runs.
    bool startRefresh(const Request& request);
    /// Waits for the running refresh (tests, `qvtool edit idle`); true when levels were written.
    bool finishRefresh();
    bool refreshRunning() const { return running_.load(); }
    /// The worker's body, also callable on the calling thread: renders the request's stale
    /// channels and writes their levels; stops between channels once asked or once the
    /// transport plays.
    void renderStaleChannels(const Request& request);
    /// Renders channel `channel` of the pattern (rows 0..rows - 1) and writes its levels; rows
    /// the pattern's playlist does not play, and those after, read 0. False when nothing was
    /// rendered.
    bool renderLevels(int pattern, int channel, int rows);

    /// The overlay of the view mode over the grid's area `area` (left, top, right, bottom):
    /// veil, piano background and keyboard, note bars, and while playing the bands.
    void draw(IDrawContext* ctx, DUVorudPatternUI& grid, const Rect& area);
    /// Tiles the piano background along the pattern's rows of `area`; the rest is plain.
    void drawBackground(IDrawContext* ctx, DUVorudPatternUI& grid, const Rect& area);
    void buildPianoTile(DUVorudPatternUI& grid, int width, int height);
    void buildKeyStrip(DUVorudPatternUI& grid, int width, int height);
    /// The cached images (null until built; dropped by `resetImages`).
    D2DDrawContext* pianoTile() { return pianoTile_.get(); }
    D2DDrawContext* keyStrip() { return keyStrip_.get(); }
    void resetImages();

    /// Path helpers: append the points in reverse order with x (y) negated; add centre i to the
    /// x (y) of point i of the first n points and the centres in reverse order to the n
    /// appended ones.
    static void mirrorX(Path& path);
    static void mirrorY(Path& path);
    static void addToX(Path& path, const std::vector<float>& centres);
    static void addToY(Path& path, const std::vector<float>& centres);

    /// How many bands the last draw flushed (tests).
    int bandsDrawn = 0;

private:
    struct Setup;
    void drawNoteBars(IDrawContext* ctx, DUVorudPatternUI& grid, const Setup& s);
    void drawBands(IDrawContext* ctx, DUVorudPatternUI& grid, const Setup& s);
    void flushEnvelope(IDrawContext* ctx, float centre, bool horizontal, RGBA colour, int lineWidth);
    void flushTrail(IDrawContext* ctx, bool horizontal, RGBA colour, int lineWidth);
    void joinFinished();

    std::unique_ptr<Oscilloscope> scope_;
    Engine* engine_;
    std::array<std::atomic<std::uint8_t>, Oscilloscope::kChannels> stale_{};
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> written_{false};
    std::unique_ptr<D2DDrawContext> pianoTile_;
    std::unique_ptr<D2DDrawContext> keyStrip_;
    Path path_;
    std::vector<float> centres_;
};

}  // namespace TQ
