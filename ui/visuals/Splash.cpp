/*
 * Runs a splash screen over the editor: a black veil, a rendered 3-D city that rises as the sample
 * library loads, and titles or credits on top. The base class is a state machine that draw drives
 * through step, turning fade results and the host's sample counts into state and progress. The
 * second class reads these to decide how many houses to reveal and how strongly to draw. The city
 * scene is shared with an optional render thread, so code that changes the scene first joins that
 * thread through finishRender or runs while none is active. Finished pictures reach the drawing
 * thread by swapping two bitmaps.
 */
#include "ui/visuals/Splash.h"

#include "platform/MulDiv.h"

#include "platform/Dpi.h"
#include "platform/Random.h"
#include "platform/SystemTime.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <cmath>

namespace TQ {

namespace {

using A = Anim<float>;
using DirectX::Float4;
using DirectX::SplashCity;

// The maker's small lines of flag 0x04, bottom first.
const char* const kMakerLines[] = {"Quorvenda", "every cell can hold code, every song plays live"};

// Colours are packed with alpha in the lowest byte, so the old alpha is masked off and the new one
// is clamped to 0..255 before it is merged in.
RGBA withAlpha(RGBA rgb, int alpha) { return (rgb & 0xFFFFFF00u) | static_cast<RGBA>(std::clamp(alpha, 0, 255)); }

// Overwrites the colour of the characters in place. A frame hook that edits colours has to run
// after this call, or its work is lost.
void colourCharacters(Rich::Text* text, RGBA colour) {
    for (int i = 0; i < text->size(); ++i) (*text)[i].colour = colour;
}

}  // namespace

//==================================================================================================
// DUVorudSplashUI

DUVorudSplashUI::DUVorudSplashUI(DUVorudEditor* owner, SplashHost* h)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, 29, Control::defaultStyle()), host(h ? h : &noHost) {}

// While this is false a request to hide the splash is refused, and progress follows the host's
// sample count instead of climbing by itself.
bool DUVorudSplashUI::isReady() { return !host->libraryLoading(); }

// Works in two modes. Once the splash is done, it only fades the view in or out; before that,
// hiding also moves the state to dismissing and tells the host, and step finishes the job when the
// fade has ended.
void DUVorudSplashUI::setVisible(bool show, bool hold) {
    if (!show) {
        if (state == SplashState::done) {
            fade.fadeOut(1, 0);
            return;
        }
        // Refused while the library loads; the key or press that asked is taken all the same.
        if (!isReady() || !isVisible()) return;
        state = SplashState::dismissing;
        fade.fadeOut(1, 0);
        host->splashDismissed();
        return;
    }
    if (state == SplashState::done) {
        fade.fadeIn(1, 0);
        View::setVisible(true);
        return;
    }
    // Only a hidden splash goes back to appearing. One already on screen keeps its state, so
    // showing it again does not undo a loaded state.
    if (!isVisible()) state = SplashState::appearing;
    fade.fadeIn(0, hold ? 30.0f : 0.0f);
    View::setVisible(true);
}

// The result is 1 for presses and other mouse events alike, whether or not the press managed to
// dismiss the splash.
Control::Value DUVorudSplashUI::onMouse(Point, int mouseFlags) {
    if (mouseFlags & MouseFlags::kPress) setVisible(false, false);
    return Value::integer(1);
}

// Advances the fade once, then the progress, and returns whether there is still something to draw.
// draw calls it once a frame, so progress that climbs by itself depends on the frame rate.
bool DUVorudSplashUI::step() {
    if (state == SplashState::done) {
        if (fade.update() == Visuals::Fade::kFadedOut) View::setVisible(false);
        return isVisible();
    }
    switch (fade.update()) {
        case Visuals::Fade::kIn:
            // The fade can keep reporting that it is in, so loaded is protected here from falling
            // back to visible.
            if (state != SplashState::loaded) state = SplashState::visible;
            break;
        case Visuals::Fade::kFadingOut:
            host->repaintUnderSplash();
            break;
        case Visuals::Fade::kFadedOut:
            // The state is done and the view hidden before the host is called. Visibility is read
            // again afterwards, so a view shown again from afterSplash is reported as such.
            progress = 100;
            state = SplashState::done;
            View::setVisible(false);
            if (flags & SplashFlags::kAfterSplash) host->afterSplash();
            return isVisible();
        default:
            break;
    }
    if (state == SplashState::loaded || isReady()) {
        if (progress < 100) {
            // With the library ready, progress gains one point per call: from 50 it takes 50
            // frames to reach 100.
            progress += 1;
            return true;
        }
    } else if (progress < 100) {
        // Asked again because loading may have ended since the test above; the state then moves on
        // without taking a sample count.
        if (!host->libraryLoading()) {
            state = SplashState::loaded;
            return true;
        }
        // Nothing moves before the first sample; the first count seen maps to 50, the total
        // to 100 (a first count at or past the total is all there is).
        const int count = host->librarySamples();
        if (count <= 0) return true;
        if (firstStatus == 0) firstStatus = static_cast<float>(count);
        const float total = static_cast<float>(host->librarySampleTotal());
        // Besides setting full progress, this test keeps the divisor below from being zero or
        // negative.
        if (firstStatus >= total) {
            progress = 100;
        } else {
            // With a first count of 200 and a total of 1000, a count of 600 gives 400 * 50 / 800 +
            // 50 = 75. The next line caps counts that run past the total.
            progress = (static_cast<float>(count) - firstStatus) * 50 / (total - firstStatus) + 50;
            progress = std::min(progress, 100.0f);
        }
        return true;
    }
    // Reached once progress stands at 100. States ordered after loaded are left as they are.
    if (state < SplashState::loaded) state = SplashState::loaded;
    return true;
}

// A firstStatus of 0 means that no count has been seen, so the next positive count becomes the new
// starting point.
void DUVorudSplashUI::restart() {
    progress = 0;
    firstStatus = 0;
    state = SplashState::reset;
}

//==================================================================================================
// DUVorudSplashUI2

DUVorudSplashUI2::DUVorudSplashUI2(DUVorudEditor* owner, SplashHost* h) : DUVorudSplashUI(owner, h) {
    // Both keys hold 0 and take no time, so the tracks rest at 0. For the credits, drawCredits
    // later puts a real sweep in their place.
    for (AnimText* t : {&caption, &tagline, &credits[0], &credits[1]}) {
        t->progress.addKey(0, 0, A::linear);
        t->progress.addKey(0, 0, A::spline);
        t->text = std::make_unique<Rich::Text>();
    }
}

// The worker uses members of this object, and destroying a std::thread that is still joinable ends
// the program, so the render is joined first.
DUVorudSplashUI2::~DUVorudSplashUI2() { finishRender(); }

// The veil's part is cut to a whole number first and the product is then rounded: 0.5 and 0.5 give
// 127, then 63.5, which becomes 64.
int DUVorudSplashUI2::cardAlpha(float fadeOpacity, float titleFade) {
    const int veil = static_cast<int>(255 * fadeOpacity);
    return static_cast<int>(std::floor(titleFade * static_cast<float>(veil) + 0.5f));
}

void DUVorudSplashUI2::drawOverlay(IDrawContext* target) {
    if (!target) return;
    draw(target, {0, 0, target->getWidth(), target->getHeight()});
}

// Draws one frame, with time advanced before anything is painted. Credits take a separate path
// that does not call step, so fade and progress stand still while they show.
void DUVorudSplashUI2::draw(IDrawContext* ctx, const Rect&) {
    if (!ctx) return;
    const Size frame = host->frameSize();
    // Each dimension falls back to the target's own when the host gives zero or less.
    splashRect = {0, 0, frame.width > 0 ? frame.width : ctx->getWidth(),
                  frame.height > 0 ? frame.height : ctx->getHeight()};
    rect = splashRect;
    if (flags & SplashFlags::kCredits) {
        drawCredits(ctx);
        return;
    }
    const bool drawn = step();
    if (state == SplashState::done && !(isVisible() && drawn)) return;
    // The layer tried this lock before calling; taking it again holds it for the whole frame.
    MutexLock frameLock(overlayLock, kWaitForever);
    if (!frameLock.taken()) return;
    lastFrameAt = getTimeSeconds();

    ctx->setFillColour(withAlpha(0, static_cast<int>(255 * fade.opacity())));
    ctx->fillRect(splashRect);
    if (city.scene.model.mesh.vertices.empty()) buildCity();
    // A background render owns the scene until it ends; frames meanwhile show its last picture.
    if (renderThread.joinable() && renderDone.load(std::memory_order_acquire)) finishRender();
    // Both calls touch the scene that the worker is reading, so they are skipped while a render is
    // under way; the veil and titles are still drawn.
    if (!renderThread.joinable()) {
        advanceScene();
        renderScene(ctx);
    }
    if (shown && shown->getWidth() > 0) {
        // The picture is scaled up once, when it comes; each frame then lays it as it is.
        const int w = splashRect.width(), h = splashRect.height();
        if (!scaled || scaled->getWidth() != w || scaled->getHeight() != h) {
            scaled = std::make_unique<D2DDrawContext>(w, h, 0, 5);
            scaledStale = true;
        }
        // takePicture marks the copy stale when a new picture arrives, and a change of size does
        // so above. Other frames reuse the scaled copy.
        if (scaledStale) {
            scaled->clear(0);
            shown->drawAlpha(scaled.get(), {0, 0, w, h}, {0, 0, shown->getWidth(), shown->getHeight()}, 255);
            scaledStale = false;
        }
        // A picture rendered earlier in a fade-out is laid at the veil's opacity now.
        const float now = fade.opacity();
        // The picture already contains the opacity it was rendered with, so only the remaining
        // part is applied: rendered at 0.8 and shown at 0.4, the ratio is 0.5 and alpha 128.
        const float ratio = state > SplashState::visible && shownOpacity > now ? now / shownOpacity : 1.0f;
        const auto alpha = static_cast<std::uint8_t>(std::lround(255 * std::clamp(ratio, 0.0f, 1.0f)));
        if (alpha == 255) scaled->drawTo(ctx, {0, 0, w, h}, {0, 0, w, h});
        else scaled->drawToBlended(ctx, alpha, {0, 0, w, h}, {0, 0});
        // Clearing this ends the request for an immediate frame that frameDue makes while a new
        // picture has not been laid.
        pictureWaiting = false;
    }
    drawTitles(ctx);
}

// Moves the scene on by one frame and must not run beside the worker. Houses get their tracks
// before they are raised, so a new track counts in the same frame. Phase 0 raises buildings and
// houses, phase 1 houses only, phase 2 neither.
void DUVorudSplashUI2::advanceScene() {
    if (city.scene.ambientColour.running()) city.scene.ambientColour.advance();
    revealHouses();
    if (revealPhase == 0) raiseBuildings();
    if (revealPhase < 2) raiseHouses();
    DirectX::Camera& camera = city.scene.camera;
    // Up to the visible state the camera plays its own fade. After that the overlay's opacity
    // replaces it, so the city dims together with the veil.
    if (state <= SplashState::visible) camera.fade.advance();
    else camera.fade.element[0] = animConstant(fade.opacity());
    moveLights();
    camera.animate();
}

// Both sides are divided by a number taken from the height alone, which keeps the proportions
// apart from rounding. A 1920 x 1080 frame gives (1080 + 383) / 384 = 3, so 640 x 360. A side
// never falls below 1.
int DUVorudSplashUI2::sceneSide(int side, int frameHeight) {
    constexpr int kMostHeight = 384;
    if (frameHeight <= kMostHeight) return std::max(side, 1);
    const int divisor = (frameHeight + kMostHeight - 1) / kMostHeight;
    return std::max(side / divisor, 1);
}

// Turning the thread off waits for a running render, so no worker is left when later pictures are
// rendered in place.
void DUVorudSplashUI2::renderInBackground(bool on) {
    if (!on) finishRender();
    background = on;
}

// Says whether a new frame is worth drawing: a finished render to collect, a render that may
// start, a picture not yet laid, or the slower pace of the veil. A negative lastFrameAt means
// nothing has been drawn, which makes a frame due at once.
bool DUVorudSplashUI2::frameDue() {
    if (!isVisible()) return false;
    const double now = getTimeSeconds();
    if (renderThread.joinable()) {
        if (renderDone.load(std::memory_order_acquire)) return true;
    } else if (now >= nextRenderAt || pictureWaiting) {
        return true;
    }
    // The veil and the titles move smoothly enough at 15 frames a second.
    return lastFrameAt < 0 || now - lastFrameAt >= 1.0 / 15;
}

double DUVorudSplashUI2::secondsSinceFrame() const { return lastFrameAt < 0 ? 1e9 : getTimeSeconds() - lastFrameAt; }

// Runs on the drawing thread or on the worker. It writes to rendered and leaves shown alone, so
// the drawing thread can go on laying the last picture meanwhile.
void DUVorudSplashUI2::renderPicture() {
    sceneContext->clear(0);
    sceneContext->drawScene(&city.scene);
    sceneContext->toBitmap(rendered);
    renderEnded = getTimeSeconds();
}

// Waits for the worker if there is one and takes over its picture; without one it does nothing.
// The join makes the worker's writes visible here, so a relaxed store is enough to reset the flag.
// Call it before changing the city from outside the frame loop.
void DUVorudSplashUI2::finishRender() {
    if (!renderThread.joinable()) return;
    renderThread.join();
    renderDone.store(false, std::memory_order_relaxed);
    takePicture();
}

void DUVorudSplashUI2::takePicture() {
    // The swap hands the previous picture back as the bitmap for the next render.
    std::swap(shown, rendered);
    shownOpacity = renderOpacity;
    scaledStale = true;
    pictureWaiting = true;
    // The floor of 0 covers a clock that steps back. A render of 0.2 s puts the next start 0.6 s
    // after its end, while one of 0.01 s gets the minimum pause of 0.05 s.
    renderSeconds = std::max(renderEnded - renderStarted, 0.0);
    // The next background render waits three times as long as this one took: on a software
    // rasteriser the editor keeps most of the processor, and a busy machine gets fewer pictures
    // rather than a slower editor.
    nextRenderAt = renderEnded + std::max(0.05, 3 * renderSeconds);
}

// Gives houses their rising tracks in step with progress. With firstStatus at 0, progress 25 and
// 200 houses, 50 are revealed. Once progress reaches 100, or in a state after visible, all the
// rest follow at once.
void DUVorudSplashUI2::revealHouses() {
    const int n = city.houseCount();
    if (n == 0) return;
    int c = n;
    // The test on firstStatus keeps the divisor at 1 or more. The count can go negative while
    // progress is below firstStatus; the loop then reveals nothing and the ground's alpha stays at
    // 0.
    if (state <= SplashState::visible && progress < 100 && firstStatus < 100)
        c = MulDiv(static_cast<int>(progress - firstStatus), n, static_cast<int>(100 - firstStatus));
    // revealedCount lasts between frames, so a house gets its track once per reveal. Numbers
    // without a mesh group are counted but skipped.
    for (; revealedCount < c && revealedCount < n; ++revealedCount) {
        if (!city.scene.model.mesh.findGroup(SplashCity::kSuburb, revealedCount)) continue;
        A& h = city.suburbHeight[static_cast<std::size_t>(revealedCount)];
        h = A();
        // The top starts just under the ground, which keeps the height test in raiseHouses false
        // until the house really rises.
        h.addKey(-0.001f, 0, A::linear);
        // The delay is drawn before the height.
        const double delay = 1.667 * System::rand() / 32767.0;
        if (delay != 0) h.addKey(-0.001f, delay, A::smootherstep);
        // A random value of 0 gives a height of 0.25 and one of 32767 gives 0.75.
        h.addKey(0.25f + 0.5f * static_cast<float>(System::rand()) / 32767.0f, 1.667, A::smootherstep);
        city.suburbColour[static_cast<std::size_t>(revealedCount)] = jitterColour({0.5f, 0.5f, 0.5f, 1}, 0.25f);
    }
    const float groundAlpha =
        state <= SplashState::visible ? static_cast<float>(std::max(c, 0)) / static_cast<float>(n) : 1;
    city.setColour(SplashCity::kGround, 0, {0.1f, 0.1f, 0.1f, std::min(groundAlpha, 1.0f)});
}

// Applies the tracks that are still running to the mesh. The phase moves on only when none is
// running and the library counts as loaded; before that, quiet frames leave it alone.
void DUVorudSplashUI2::raiseBuildings() {
    const float alpha = city.cityFade.value();
    bool rising = false;
    for (int k = 0; k < SplashCity::kGridCells; ++k) {
        A& h = city.buildingHeight[k];
        if (!animRunning(h) || !city.scene.model.mesh.findGroup(SplashCity::kBuilding, k)) continue;
        rising = true;
        city.setColour(SplashCity::kBuilding, k, {1, 1, 1, alpha});
        city.setTop(SplashCity::kBuilding, k, h.value());
    }
    if (!rising && state == SplashState::loaded) revealPhase = 1;
}

void DUVorudSplashUI2::raiseHouses() {
    bool rising = false;
    for (int n = 0; n < city.houseCount(); ++n) {
        A& h = city.suburbHeight[static_cast<std::size_t>(n)];
        if (!animRunning(h) || !city.scene.model.mesh.findGroup(SplashCity::kSuburb, n)) continue;
        rising = true;
        // A house shows its colour once it comes out of the ground.
        if (h.valueAt(h.clock.elapsed) > 0)
            city.setColour(SplashCity::kSuburb, n, city.suburbColour[static_cast<std::size_t>(n)]);
        city.setTop(SplashCity::kSuburb, n, h.value());
    }
    if (!rising && state == SplashState::loaded) revealPhase = 2;
}

// A light with its own animation plays that first. Otherwise it is turned about the vertical axis
// from where it stands, keeping its height and distance: a quarter turn takes x 1, z 0 to x 0, z
// -1.
void DUVorudSplashUI2::moveLights() {
    for (int i = 0; i < SplashCity::kLights; ++i) {
        DirectX::Light& light = city.scene.lights[i];
        if (light.isAnimating()) {
            light.animate();
            continue;
        }
        const float a = city.lightSpin[i].value();
        const Float4 p = light.position.current();
        light.setPosition({p[0] * std::cos(a) + p[2] * std::sin(a), p[1], p[2] * std::cos(a) - p[0] * std::sin(a), 1});
    }
}

// Chooses between rendering now and starting the worker. draw calls it only with no worker active,
// so the context may be replaced and the scene culled here.
void DUVorudSplashUI2::renderScene(IDrawContext* ctx) {
    // A context that draws no 3-D picture (the tool's frames that are not written) renders none.
    auto* target = dynamic_cast<D2DDrawContext*>(ctx);
    if (!target || target->getMode() != 5) return;
    const int w = sceneSide(ctx->getWidth(), ctx->getHeight()), h = sceneSide(ctx->getHeight(), ctx->getHeight());
    bool fresh = false;
    if (!sceneContext || sceneContext->getWidth() != w || sceneContext->getHeight() != h) {
        sceneContext = std::make_unique<D2DDrawContext>(w, h, 0, 5);
        fresh = true;
    }
    DirectX::Scene& scene = city.scene;
    scene.model.cullToCamera(&scene.camera);
    // Noted at the start because this is the opacity the picture will contain; takePicture passes
    // it on for the blending in draw.
    renderOpacity = scene.camera.fade.current()[0];
    const double now = getTimeSeconds();
    // A scene prepares itself at its first picture and puts its camera at its start there: the
    // city's camera is already on its way. That picture, and the first of a new size (whose
    // target the drawing factory makes), are rendered here.
    if (!scene.isReady() || fresh || !background || fixedFrameRate() != 0) {
        const DirectX::Camera kept = scene.camera;
        // Read before rendering, since the first render is what makes the scene ready. The saved
        // camera is put back only in that case.
        const bool ready = scene.isReady();
        renderStarted = now;
        renderPicture();
        if (!ready) scene.camera = kept;
        takePicture();
        return;
    }
    // Fading out, the last picture fades with the veil: the editor under it gets the processor.
    if (now < nextRenderAt || (state == SplashState::dismissing && shown)) return;
    renderStarted = now;
    // A flag left true would make the next draw join at once and wait out the whole render.
    renderDone.store(false, std::memory_order_relaxed);
    // The flag is the worker's last act, so a thread that sees it set can join almost without
    // waiting. Its release store pairs with the acquire loads in draw and frameDue.
    renderThread = std::thread([this] {
        renderPicture();
        renderDone.store(true, std::memory_order_release);
    });
}

void DUVorudSplashUI2::buildCity() {
    finishRender();
    city.build();
    revealedCount = 0;
    revealPhase = 0;
}

void DUVorudSplashUI2::restartCity() {
    finishRender();
    city.restart();
    // The caption and tagline fade in again with the title card.
    const std::string c = getCaption(), t = getText();
    caption.text = std::make_unique<Rich::Text>();
    setAnimText(caption, c);
    setAnimText(tagline, t);
}

// The fade-in hook is not driven by the text's own track: drawTitles hands it the title card's
// fade, so caption and tagline appear with the card.
void DUVorudSplashUI2::setAnimText(AnimText& t, const std::string& content) {
    t.text = std::make_unique<Rich::Text>(content, FontInfo{}, 0xFFFFFF00);
    t.onFrame = fadeInText;
}

void DUVorudSplashUI2::setColour(RGBA c) {
    Control::setColour(c);
    recolourSuburbs(0.25f, {static_cast<float>((c >> 24) & 0xFF) / 255, static_cast<float>((c >> 16) & 0xFF) / 255,
                            static_cast<float>((c >> 8) & 0xFF) / 255, static_cast<float>(c & 0xFF) / 255});
}

void DUVorudSplashUI2::recolourSuburbs(float jitter, const Float4& base) {
    finishRender();
    const bool hue = base[0] != 0 || base[1] != 0 || base[2] != 0 || base[3] != 0;
    auto offset = [&] { return (static_cast<float>(System::rand()) / 16383.0f - 1) * jitter; };
    for (int n = 0; n < city.houseCount(); ++n) {
        if (!city.scene.model.mesh.findGroup(SplashCity::kSuburb, n)) continue;
        Float4 c{0, 0, 0, 1};
        if (hue) {
            const float e = offset();
            for (int i = 0; i < 3; ++i)
                c[static_cast<std::size_t>(i)] = std::clamp(base[static_cast<std::size_t>(i)] + e, 0.0f, 1.0f);
        } else {
            for (int i = 0; i < 3; ++i) c[static_cast<std::size_t>(i)] = std::clamp(0.5f + offset(), 0.0f, 1.0f);
        }
        city.suburbColour[static_cast<std::size_t>(n)] = c;
        city.setColour(SplashCity::kSuburb, n, c);
    }
    city.scene.model.cullToCamera(nullptr);
}

void DUVorudSplashUI2::setText(const char* t) {
    Control::setText(t);
    setAnimText(tagline, getText());
}

void DUVorudSplashUI2::setCaption(const char* t, int mode, RGBA captionRgba, int size) {
    Control::setCaption(t, mode, captionRgba, size);
    setAnimText(caption, getCaption());
}

void DUVorudSplashUI2::setFlags(int newFlags) {
    DUVorudSplashUI::setFlags(newFlags);
    if (newFlags & SplashFlags::kCredits) setCredits();
}

// The counters go back to zero so that the houses get new tracks, and restartCity joins any render
// before it touches the scene. The base class then resets progress and state.
void DUVorudSplashUI2::restart() {
    revealPhase = 0;
    revealedCount = 0;
    restartCity();
    DUVorudSplashUI::restart();
}

void DUVorudSplashUI2::setCredits() {
    credits[0].text =
        std::make_unique<Rich::Text>("This entire video (and its soundtrack) was", FontInfo{}, 0xFFFFFF00);
    credits[1].text = std::make_unique<Rich::Text>("live generated by the Quorvenda software.", FontInfo{}, 0xFFFFFF00);
}

// Draws caption and tagline twice, a dark shifted copy under the coloured one. Both passes set the
// character colours and run the hook again, because the passes share one text object.
void DUVorudSplashUI2::drawTitles(IDrawContext* ctx) {
    const int u = textUnit(ctx->getHeight(), flags);
    const int d = textStep(u);
    const float title = city.titleFade.value();
    const int m = cardAlpha(fade.opacity(), title);
    const int L = splashRect.left, T = splashRect.top, R = splashRect.right, B = splashRect.bottom;
    // The titles start two thirds of the way down: at 720 in a frame 1080 high.
    const int third = T + 2 * (B - T) / 3;
    // One value serves both passes, so shadow and text are at the same point of the fade.
    const float titleAt = city.titleFade.valueAt(city.titleFade.clock.elapsed);
    ctx->setFontByName("Arial", u, 0);
    ctx->setFontColour(withAlpha(0xFFFFFF00, m));
    if (caption.text && caption.text->size() > 0) {
        const int band = std::min(m, 128);
        ctx->setFillColour(withAlpha(0, band));
        const int y = third + 10 * u / 4;
        // The dark band opens as the card fades in. With u at 20 and the band's alpha at 128, half
        // its height is (120 + 40960) / 512 = 80; at alpha 0 it is 0.
        const int h = (6 * u + 16 * u * band) / 512;
        ctx->fillRect({L, y - h, R, y + h});
        const int s = scaleToDpi(3);
        ctx->setFontByName("Arial", 2 * u + d, FontStyle::kBold);
        ctx->setFontColour(withAlpha(0, static_cast<int>(0.666 * m)));
        colourCharacters(caption.text.get(), 0x000000FF);
        if (caption.onFrame) caption.onFrame(caption.text.get(), titleAt);
        ctx->drawRichText(*caption.text, {L + s, third + s, R + s, B + s}, TextFlags::kCentre);
        ctx->setFontColour(withAlpha(0xFFFFFF00, m));
        colourCharacters(caption.text.get(), 0xFFFFFFFF);
        if (caption.onFrame) caption.onFrame(caption.text.get(), titleAt);
        ctx->drawRichText(*caption.text, {L, third, R, B}, TextFlags::kCentre);
    }
    if (tagline.text && tagline.text->size() > 0) {
        const int s = scaleToDpi(2);
        ctx->setFontByName("Segoe Print", 3 * u / 2 + d, 0);
        ctx->setFontColour(withAlpha(0, m));
        colourCharacters(tagline.text.get(), 0x000000FF);
        if (tagline.onFrame) tagline.onFrame(tagline.text.get(), titleAt);
        ctx->drawRichText(*tagline.text, {L + s, third + 3 * u + s, R, B}, TextFlags::kCentre);
        ctx->setFontColour(withAlpha(0xC0C0C000, m));
        colourCharacters(tagline.text.get(), 0xC0C0C0FF);
        if (tagline.onFrame) tagline.onFrame(tagline.text.get(), titleAt);
        ctx->drawRichText(*tagline.text, {L, third + 3 * u, R, B}, TextFlags::kCentre);
    }
    if (flags & SplashFlags::kTitle) {
        AnimText& t = city.title;
        ctx->setFontByName("Arial", 2 * u + d, FontStyle::kBold);
        ctx->setFontColour(withAlpha(0xFFFFFF00, m));
        const float p = t.progress.value();
        if (t.onFrame && t.text) t.onFrame(t.text.get(), p);
        if (t.text) ctx->drawRichText(*t.text, {2 * u, (B - T) - 3 * (u + d) - 2 * u, (R - L) - 2 * u, B - T}, 0);
        ctx->setFontByName("Arial", u, 0);
        ctx->setFontColour(withAlpha(0x80808000, m));
        const std::string line = (flags & SplashFlags::kVersion) ? versionLine : "every cell can hold code";
        ctx->drawText(line.c_str(), {2 * u, (B - T) - (u + d) - 2 * u, (R - L) - 2 * u, B - T}, false, 0);
    }
    ctx->setFontByName("Arial", u - d, 0);
    ctx->setFontColour(withAlpha(0x80808000, m));
    if (flags & SplashFlags::kMakerLines) {
        const int lineStep = u + scaleToDpi(1);
        int bottom = B;
        for (const char* line : kMakerLines) {
            ctx->drawText(line, {L, bottom - lineStep, R - 2 * u, bottom}, false, TextFlags::kRight);
            bottom -= lineStep;
        }
    }
}

// Fills the frame with opaque black and draws the credit lines from 3 * u above the middle
// downwards. A line without text takes up no space.
void DUVorudSplashUI2::drawCredits(IDrawContext* ctx) {
    ctx->clear(0x000000FF);
    const int u = textUnit(ctx->getHeight(), flags);
    const int d = textStep(u);
    Rect r{splashRect.left, splashRect.top + (splashRect.bottom - splashRect.top) / 2 - 3 * u, splashRect.right,
           splashRect.bottom};
    ctx->setFontByName("Daytona", u + d, 0);
    ctx->setFontColour(0x808080FF);
    for (AnimText& line : credits) {
        if (!line.text) continue;
        colourCharacters(line.text.get(), 0x808080FF);
        const float p = line.progress.value();
        if (line.onFrame) line.onFrame(line.text.get(), p);
        ctx->drawRichText(*line.text, r, TextFlags::kCentre);
        r.top += u + 2 * d;
        r.bottom += u + 2 * d;
    }
    // Each line shows in full, sweeps out over 1.667 s, stays away 10 s and starts over.
    for (AnimText& line : credits) {
        // Finished tracks are replaced after drawing, so a new sweep begins with the next frame.
        // The hook is first set here, which is why the lines show unswept until then. Assigning a
        // fresh track drops the old keys instead of adding to them.
        if (animRunning(line.progress)) continue;
        line.onFrame = fadeOutText;
        line.progress = A();
        line.progress.addKey(0, 0, A::linear);
        line.progress.addKey(1, 1.667, A::smootherstep);
        line.progress.addKey(1, 10, A::spline);
    }
}

}  // namespace TQ
