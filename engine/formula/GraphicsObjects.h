// The drawing objects that cell code places over the pattern view, the locked container that
// holds and draws them, its fade, and the plot series.
//
// Cell code appends objects on the audio thread (during playback) and on the editor thread; the
// editor draws, fades and clears the container on its thread. The container's "Graphics" lock
// serialises them: the editor's operations wait for it without limit, while appending waits a
// bounded time, so that the audio thread is never held up by a long repaint.
#pragma once

#include "platform/Mutex.h"
#include "engine/draw/Anim.h"
#include "engine/draw/IDrawContext.h"
#include "engine/draw/IPath.h"

#include <cstdint>
#include <vector>

namespace TQ {

/// The fade state of a drawing container: shown, hidden, or fading in or out over a duration, as
/// a value from 0 (hidden) to 1 (shown) that its clock advances once per drawn frame.
class Fade {
public:
    enum State : int { kFadingIn = 1, kShown = 2, kFadingOut = 3, kHidden = 4 };

    /// Starts fading in (out) over the seconds after `hold` drawn frames.
    void fadeIn(double seconds, int holdFrames = 0) { start(kFadingIn, seconds, holdFrames); }
    void fadeOut(double seconds, int holdFrames = 0) { start(kFadingOut, seconds, holdFrames); }

    /// One drawn frame: a pending hold is counted down first; otherwise a running fade's clock
    /// advances, and the fade ends (shown after a fade-in, hidden after a fade-out) once the
    /// duration is 0 or the clock has left -1 to the duration.
    void advance();
    /// 0 (hidden) to 1 (shown) at the present clock.
    double value() const;
    /// Whether a fade with a duration is under way (its clock still within -1 to the duration).
    bool running() const { return duration != 0 && clock.elapsed >= -1 && clock.elapsed <= duration; }

    int state = kShown;
    int hold = 0;
    double duration = 0;
    AnimClock clock;
    RGBA colour = 0xFFFFFF00;  // white; the alpha comes from the value

private:
    void start(int newState, double seconds, int holdFrames);
};

namespace Graphics {

/// Where a drawing sits: a cell of the pattern on display (its pattern is not kept) and offsets
/// in twelfths of the view's horizontal unit (x) and sixteenths of its row height (y); an offset
/// of -1 was not given. Coordinates alone are offsets from track 0, row 0.
struct Anchor {
    static constexpr std::int32_t kUnset = -1;

    std::int16_t track = 0;
    std::int16_t column = 0;
    std::int16_t row = 0;
    std::int16_t subRow = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const Anchor&) const = default;
};
static_assert(sizeof(Anchor) == 16);

/// What the drawings read of the pattern view that converts anchors to pixels. The pattern
/// editor's grids derive from it and answer the distances from their real columns (channels of
/// differing widths, bands of differing heights); this base is a view of uniform cells, used
/// where no grid shows the pattern, and its defaults describe a plain unrotated view at the
/// origin.
class PatternView {
public:
    virtual ~PatternView() = default;

    /// Signed pixels along the track axis from the first visible position to the anchor's track
    /// (its row when rotated).
    virtual int widthBetween(const Anchor& a) const {
        return ((rotated ? a.row : a.track) - (rotated ? firstRow : firstTrack)) * trackWidth;
    }
    /// Signed pixels along the row axis from the first visible row (track when rotated) to the
    /// anchor's, plus its sub-row where the view shows sub-rows.
    virtual int heightBetween(const Anchor& a) const {
        const int rows = (rotated ? a.track - firstTrack : a.row - firstRow) * rowHeight;
        return rows + (showSubRows && !rotated ? a.subRow * rowHeight : 0);
    }

    bool rotated = false;      // tracks run down, rows across
    int lineWidth = 2;         // pixels
    int textHeight = 16;       // pixels
    int unit = 12;             // horizontal unit of x offsets, pixels
    int rowHeight = 16;        // pixels
    int trackWidth = 96;       // pixels per track of the uniform view
    int firstTrack = 0;        // first visible track
    int firstRow = 0;          // first visible row
    Point origin;              // the overlay's origin
    bool showSubRows = false;
    bool zooming = false;      // a zoom animation runs from zoomFirst to zoomLast
    float zoomFirst = 1;
    float zoomLast = 1;
};

/// The base of every drawing object.
class Object {
public:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual void draw(IDrawContext* dc) = 0;
    virtual Anchor anchor() const { return first; }
    virtual bool isAnimating() { return false; }
    /// The fade of the container that holds the object (not owned).
    virtual void setFade(Fade* fade) { containerFade = fade; }

    Anchor first;
    Object* next = nullptr;           // the next object of the container's chain, owned
    Fade* containerFade = nullptr;    // the holding container's fade, or null
};

/// The locked container (mutex "Graphics"): a chain of objects drawn in order, its fade, and
/// the older objects that fade out while new ones fade in.
class Objects : public Object, public DUVorudLockable {
public:
    /// How long appending waits for the lock before dropping the object. Appending runs on the
    /// audio thread, which must not wait for a repaint to finish.
    static constexpr int kAddWaitMs = 5;

    /// Empty, shown, no view, nothing fading.
    Objects();
    /// Deletes the chain and the fading container.
    ~Objects() override;

    /// Draws every object in chain order with white in the fade's opacity as the starting colours
    /// and the font "Quorvenda" 12, then the fading container. Editor thread.
    void draw(IDrawContext* dc) override;
    /// While the fade runs, or while an object or the fading container animates.
    bool isAnimating() override;

    /// Appends the object (which the container then owns) and gives it the container's fade.
    /// Waits at most kAddWaitMs for the lock; when that runs out the object is deleted and false
    /// answered, leaving everything held untouched. Any thread.
    bool add(Object* object);

    /// With seconds: the objects held move into a new fading container (replacing an older
    /// one) that fades them out, and this container fades in over the seconds. With 0: every
    /// object and the fading container are deleted at once; the fade stays as it is.
    void fade(double seconds);

    /// Deletes the first (oldest) object of the chain, waiting for the lock no longer than add()
    /// does; false when there was none or the wait ran out. Any thread.
    bool dropFirst();
    /// Takes the first object out of the chain (the caller owns it, without the container's
    /// fade), or null. Editor thread.
    Object* takeFirst();
    /// The number of objects held (not counting the fading container's).
    int count();

    /// The view of the container being drawn on this thread, or null: objects place themselves
    /// through it while Objects::draw runs.
    static const PatternView* drawingView();

    Fade ownFade;
    const PatternView* view = nullptr;  // set by the pattern editor; not owned
    Objects* fading = nullptr;          // objects fading out, owned

private:
    void deleteChain();

    Object* last_ = nullptr;  // the chain's tail, so that appending does not walk it
};

}  // namespace Graphics

/// N floats of one plotted sample.
template <int N>
struct Floats {
    float v[N] = {};
};

template <typename T>
class Graph {
public:
    /// One plotted series: its points (the path) and the samples behind them.
    class Series : public PathType<PointF> {
    public:
        void* clear() override {
            samples.clear();
            cursor = nullptr;
            return PathType<PointF>::clear();
        }

        std::vector<T> samples;
        T* cursor = nullptr;
    };
};

/// The series the services object keeps for plots.
using PlotSeries = Graph<Floats<3>>::Series;

}  // namespace TQ
