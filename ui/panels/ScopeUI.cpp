/*
 * Paints the engine's last output block as a waveform trace in a box that is placed afresh from
 * the window size on each paint. The song's lock is held just long enough to copy the block into a
 * buffer of fixed capacity, and the trace is drawn from that copy. When the lock is busy, the
 * previous copy and its frame count are drawn again.
 */
#include "ui/panels/ScopeUI.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/Mutex.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"

#include <algorithm>

namespace TQ {

namespace {

// How long a paint waits for the song's lock before it draws the block it copied last.
constexpr int kLockWaitMs = 3;

int rounded(double v) { return static_cast<int>(v + 0.5); }

// A sample as drawn: within full scale, so the trace stays in its box (a torn or unscaled value
// only moves it to the edge).
double shown(float s) { return s >= -1.0f && s <= 1.0f ? s : (s > 0.0f ? 1.0 : -1.0); }

}  // namespace

ScopeUI::ScopeUI(DUVorudEditor* owner, const Engine* source)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, DUVorudClass::kScope, nullptr),
      engine_(source),
      block_(source ? Audio::kBusFrames : 0) {}

void ScopeUI::draw(IDrawContext* ctx) {
    if (!ctx) return;
    Rect frame{0, 0, ctx->getWidth(), ctx->getHeight()};
    if (editor && editor->mainFrame)
        if (IFrame* client = editor->mainFrame->getClientFrame()) {
            const Rect window = client->getWindowRect();
            if (window.width() > 0 && window.height() > 0) frame = {0, 0, window.width(), window.height()};
        }
    // In a 1000 x 800 window at 96 dpi the box spans 500 to 900 across and 400 to 700 down.
    Rect r = frame;
    r.right -= scaleToDpi(100);
    r.left = r.right - scaleToDpi(400);
    r.bottom -= scaleToDpi(100);
    r.top = r.bottom - scaleToDpi(300);
    rect = r;

    ctx->setFillColour(themeColours[0]);
    ctx->fillRect(r);
    const int inset = scaleToDpi(4);
    r = {r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};

    const int mid = (r.top + 1 + r.bottom) / 2;
    ctx->setLineWidth(1);
    ctx->setFrameColour(themeColours[10]);
    ctx->moveTo({r.left, mid});
    ctx->lineTo({r.right, mid});

    if (engine_ && engine_->module) {
        MutexLock lock(*engine_->module, kLockWaitMs);
        if (lock.taken()) {
            const Audio::OutputBus& bus = engine_->output();
            // The clamp keeps the copy inside block_, which never grows.
            frames_ = std::clamp(bus.frames, 0, Audio::kBusFrames);
            std::copy_n(bus.channels[0], frames_, block_.begin());
        }
    }
    const int n = frames_;
    // Nothing has been copied yet, or the block was empty: the centre line stays alone, and the
    // division by n below is avoided.
    if (n == 0) return;
    const float* samples = block_.data();
    const double step = static_cast<double>(r.width()) / n;
    const double amplitude = r.height() * 0.5;
    ctx->setFrameColour(themeColours[11]);
    double x = r.left;
    ctx->moveTo({r.left, mid});
    for (int i = 0; i < n; ++i, x += step) ctx->lineTo({rounded(x), rounded(mid + amplitude * shown(samples[i]))});
}

}  // namespace TQ
