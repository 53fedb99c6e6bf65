/*
 * Keeps a linked chain of drawing objects behind one lock and draws it at an opacity that a fade
 * works out frame by frame. Each draw advances the fade, sets the starting colours from its value,
 * draws the chain and then the older container that is fading out. Starting a timed fade moves the
 * chain into such a container, and new objects then collect in the emptied one. While a container
 * draws, a per-thread pointer gives its objects the view to place themselves through.
 */
#include "engine/formula/GraphicsObjects.h"

#include <algorithm>
#include <cmath>

namespace TQ {

void Fade::start(int newState, double seconds, int holdFrames) {
    state = newState;
    duration = seconds;
    hold = holdFrames;
    clock.reset();
}

void Fade::advance() {
    if (hold != 0) {
        --hold;
        return;
    }
    if (state != kFadingIn && state != kFadingOut) return;
    const double t = clock.advance();
    // A clock exactly at the duration still counts as fading: with a duration of 0.5, a reading of
    // 0.51 ends it. From then on the state alone decides the value.
    if (duration == 0 || t < -1 || t > duration) state = state == kFadingIn ? kShown : kHidden;
}

double Fade::value() const {
    // At 0.5 of a 2 second fade x is 0.25, so a fade-in gives 0.25 and a fade-out 0.75.
    const double x = duration > 0 ? std::clamp(clock.elapsed / duration, 0.0, 1.0) : 1.0;
    switch (state) {
        case kFadingIn: return x;
        case kFadingOut: return 1.0 - x;
        case kHidden: return 0.0;
        default: return 1.0;
    }
}

namespace Graphics {

namespace {

thread_local const PatternView* tDrawingView = nullptr;

// Restores the drawing view of an outer container when a nested (fading) one is done.
class DrawingViewScope {
public:
    explicit DrawingViewScope(const PatternView* view) : saved_(tDrawingView) { tDrawingView = view; }
    ~DrawingViewScope() { tDrawingView = saved_; }
    DrawingViewScope(const DrawingViewScope&) = delete;
    DrawingViewScope& operator=(const DrawingViewScope&) = delete;

private:
    const PatternView* saved_;
};

}  // namespace

Objects::Objects() : DUVorudLockable("Graphics") {}

Objects::~Objects() {
    deleteChain();
    delete fading;
}

// The inherited next is the head of this container's own chain, not a link to a sibling. No lock
// is taken here; fade() already holds it when it calls.
void Objects::deleteChain() {
    // Iteratively, so that a long chain cannot exhaust the stack.
    Object* o = next;
    next = last_ = nullptr;
    while (o) {
        Object* following = o->next;
        o->next = nullptr;
        delete o;
        o = following;
    }
}

const PatternView* Objects::drawingView() { return tDrawingView; }

void Objects::draw(IDrawContext* dc) {
    DUVorudLock lock(this);
    DrawingViewScope scope(view);
    dc->setFontByName("Quorvenda", 12, 0);
    ownFade.advance();
    // Ties to even, as the default rounding mode does.
    const auto alpha = static_cast<RGBA>(std::nearbyint(std::clamp(ownFade.value(), 0.0, 1.0) * 255.0));
    // The low byte is the alpha: a value of 0.5 gives 127.5, rounded to 128, so white becomes
    // 0xFFFFFF80.
    const RGBA start = (ownFade.colour & 0xFFFFFF00u) | alpha;
    dc->setFrameColour(start);
    dc->setFillColour(start);
    dc->setFontColour(start);
    for (Object* o = next; o; o = o->next) o->draw(dc);
    dc->resetFont();
    // Runs with this container's lock still held; fade() takes the two locks in the same order.
    if (fading) fading->draw(dc);
}

bool Objects::isAnimating() {
    if (ownFade.running()) return true;
    DUVorudLock lock(this);
    for (Object* o = next; o; o = o->next)
        if (o->isAnimating()) return true;
    return fading && fading->isAnimating();
}

bool Objects::add(Object* object) {
    if (!object) return false;
    DUVorudLock lock(this, kAddWaitMs);
    if (!lock.taken()) {
        delete object;
        return false;
    }
    object->next = nullptr;
    if (last_) last_->next = object;
    else next = object;
    last_ = object;
    object->setFade(&ownFade);
    return true;
}

void Objects::fade(double seconds) {
    DUVorudLock lock(this);
    if (seconds == 0) {
        deleteChain();
        delete fading;
        fading = nullptr;
        return;
    }
    // With an empty chain, an older fading container is kept and finishes its own fade.
    if (next) {
        delete fading;
        fading = new Objects;
        fading->view = view;
        {
            DUVorudLock handOver(fading);
            fading->next = next;
            fading->last_ = last_;
            // Otherwise the moved objects would follow this container's fade and come in instead
            // of going out.
            for (Object* o = fading->next; o; o = o->next) o->setFade(&fading->ownFade);
            fading->ownFade.fadeOut(seconds, 0);
        }
        next = last_ = nullptr;
    }
    ownFade.fadeIn(seconds, 0);
}

bool Objects::dropFirst() {
    Object* o = nullptr;
    {
        DUVorudLock lock(this, kAddWaitMs);
        if (!lock.taken() || !next) return false;
        o = next;
        next = o->next;
        if (!next) last_ = nullptr;
    }
    // The lock is already released, so the object's destructor does not hold up drawing.
    o->next = nullptr;
    delete o;
    return true;
}

Object* Objects::takeFirst() {
    DUVorudLock lock(this);
    Object* o = next;
    if (!o) return nullptr;
    next = o->next;
    if (!next) last_ = nullptr;
    o->next = nullptr;
    // The fade belongs to this container, which may go before the object does.
    o->containerFade = nullptr;
    return o;
}

int Objects::count() {
    DUVorudLock lock(this);
    int n = 0;
    for (const Object* o = next; o; o = o->next) ++n;
    return n;
}

}  // namespace Graphics

}  // namespace TQ
