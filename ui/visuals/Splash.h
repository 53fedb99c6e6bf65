// The splash screen: the black veil over the editor while the instrument library loads, with the
// rising 3-D city, the title card and, for video, the credits. DUVorudSplashUI decides when it
// shows, how far its progress has come and when it hands over to the editor; DUVorudSplashUI2
// draws it as an overlay of the main frame, one frame per call of its draw.
//
// Everything runs on the user-interface thread (the overlay layer's paint, the editor's keys,
// commands and set list); the library's state is read through SplashHost, whose counters the
// library's worker publishes atomically.
#pragma once

#include "ui/toolkit/EditorSeams.h"
#include "ui/toolkit/Panel.h"
#include "ui/visuals/City.h"
#include "ui/visuals/SceneFade.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace TQ {

/// What the splash reads of the editor it covers and of the library loading behind it. The
/// defaults describe no library (nothing loading) and an editor that wants nothing done.
class SplashHost {
public:
    virtual ~SplashHost() = default;
    /// Samples the library's worker has loaded so far, and how many it loads in all.
    virtual int librarySamples() { return 0; }
    virtual int librarySampleTotal() { return 0; }
    /// Whether the library's worker still runs.
    virtual bool libraryLoading() { return false; }
    /// The main frame's size (0 x 0: the drawing context's).
    virtual Size frameSize() { return {0, 0}; }
    /// A hide request was accepted: the editor takes over its instrument list and devices.
    virtual void splashDismissed() {}
    /// The splash fades out: the editor under it repaints.
    virtual void repaintUnderSplash() {}
    /// The fade-out of the start-up splash has ended (flag 0x40).
    virtual void afterSplash() {}
};

enum class SplashState : int { reset = 0, appearing = 1, visible = 2, loaded = 3, dismissing = 4, done = 5 };

namespace SplashFlags {
inline constexpr int kLargeText = 0x01;
inline constexpr int kTitle = 0x02;
inline constexpr int kMakerLines = 0x04;
inline constexpr int kVersion = 0x20;
inline constexpr int kAfterSplash = 0x40;
inline constexpr int kCredits = 0x80;
inline constexpr int kDefault = 0x66;  // title, version, maker lines, hand over to the editor
}  // namespace SplashFlags

class DUVorudSplashUI : public DUVorudUI {
public:
    DUVorudSplashUI(DUVorudEditor* owner, SplashHost* host);

    /// The show/hide request (the editor's start, keys, commands and set list, a click).
    void setVisible(bool show, bool hold);
    using DUVorudUI::setVisible;
    /// One frame of the timeline; true while the splash is to be drawn.
    bool step();
    /// Whether a hide request is taken now: once the library's worker no longer runs, whatever
    /// it loaded (a library that failed part-way must not lock the editor behind the splash).
    bool isReady();
    /// Whether the fade is taking the splash away (keys then reach the editor).
    bool fadingOut() const { return fade.state == Visuals::Fade::kFadingOut; }

    using DUVorudUI::draw;
    void draw(IDrawContext*) override {}
    bool isActive() override { return false; }
    bool isDirty() override { return dirty || isAnimating(); }
    bool isAnimating() override { return true; }
    /// A press is a hide request; every mouse event is taken.
    Value onMouse(Point p, int flags) override;

    virtual void restart();
    virtual void setFlags(int newFlags) { flags = newFlags; }
    int getFlags() const { return flags; }

    SplashState state = SplashState::reset;
    float progress = 0;     // 0..100: how far the start has come (the houses follow it)
    float firstStatus = 0;  // the first sample count seen, 0 before it
    int flags = SplashFlags::kDefault;
    Visuals::Fade fade;

protected:
    SplashHost* host = nullptr;
    SplashHost noHost;
};

class DUVorudSplashUI2 : public DUVorudSplashUI, public IOverlay {
public:
    DUVorudSplashUI2(DUVorudEditor* owner, SplashHost* host);
    ~DUVorudSplashUI2() override;

    /// One frame into the context (rect: the frame's; the splash takes its size from the host).
    void draw(IDrawContext* ctx, const Rect& rect);
    using DUVorudSplashUI::draw;
    // IOverlay: the layer's context of the frame's size.
    void drawOverlay(IDrawContext* target) override;
    D2DDrawContext* overlayPicture() override { return nullptr; }

    /// The house colour 0xRRGGBBAA: 0 gives every house its own grey, else every house that hue
    /// with its own brightness.
    void setColour(RGBA c) override;
    void recolourSuburbs(float jitter, const DirectX::Float4& base);
    void setText(const char* text) override;
    void setCaption(const char* text, int mode, RGBA captionRgba, int size) override;
    void setFlags(int newFlags) override;
    void restart() override;
    /// The line under the title with flag 0x20 (the shell gives the program's version).
    void setVersionLine(const std::string& line) { versionLine = line; }
    /// In the background (the editor): the 3-D picture is rendered on a thread of its own while
    /// frames go on showing the last one, paced by what a render costs. Otherwise (the diagnostic
    /// tool, video export) every drawn frame renders its picture and waits for it.
    void renderInBackground(bool on);
    /// Whether the editor's next update should repaint: a new 3-D picture is ready, or the 2-D
    /// parts (veil, titles) are due a frame.
    bool frameDue();
    /// The side of the 3-D picture for a frame's side: the scene renders at most 384 pixels
    /// high and is scaled up (its shadow passes cost the same at any size, its main pass less).
    static int sceneSide(int side, int frameHeight);
    /// Seconds since the last frame was drawn (a large number before the first).
    double secondsSinceFrame() const;
    /// Wall seconds the last 3-D render took (0 before one).
    double lastRenderSeconds() const { return renderSeconds; }

    void buildCity();
    void restartCity();
    void drawTitles(IDrawContext* ctx);
    void drawCredits(IDrawContext* ctx);
    void setCredits();

    /// The title card's text unit and its step for a context height and the flags.
    static int textUnit(int height, int flags) { return height / ((flags & SplashFlags::kLargeText) ? 40 : 50); }
    static int textStep(int unit) { return (6 * unit / 8) / 4; }
    /// The card's alpha from the splash fade and the title fade.
    static int cardAlpha(float fadeOpacity, float titleFade);

    DirectX::SplashCity city;
    int revealPhase = 0;  // 0 buildings rising, 1 houses rising, 2 settled
    int revealedCount = 0;
    // The title is the city's (city.title); these are the set list's and the video's texts.
    AnimText caption;
    AnimText tagline;
    AnimText credits[2];
    std::string versionLine = "Version ";
    Rect splashRect;

    // Steps of a frame: give houses their rising curves as progress allows, move the buildings
    // and the houses, swing the lights.
    void revealHouses();
    void raiseBuildings();
    void raiseHouses();
    void moveLights();

private:
    /// Moves the city's curves, lights and camera on by one frame (never while a render runs).
    void advanceScene();
    void renderScene(IDrawContext* ctx);
    /// Renders the scene into the picture context and keeps its picture (either thread).
    void renderPicture();
    /// Waits for a background render and takes its picture; the scene is the caller's again.
    void finishRender();
    void setAnimText(AnimText& t, const std::string& content);

    std::unique_ptr<D2DDrawContext> sceneContext;  // the 3-D picture's reduced size
    IBitmapPtr rendered;                           // written by the render
    IBitmapPtr shown;                              // the picture the frames scale up
    std::unique_ptr<D2DDrawContext> scaled;        // `shown` at the frame's size
    bool scaledStale = true;
    std::thread renderThread;
    std::atomic<bool> renderDone{false};
    bool background = false;
    bool pictureWaiting = false;  // a finished background picture not yet drawn
    double renderStarted = 0, renderEnded = 0, renderSeconds = 0, nextRenderAt = 0, lastFrameAt = -1;
    float renderOpacity = 1, shownOpacity = 1;  // the camera's fade of the render and of `shown`
    void takePicture();
};

}  // namespace TQ
