// The score pane that the pattern editor, the info bar and the song viewer embed. It owns a
// format; when drawn it rewrites the notation text if its inputs changed, renders that text into a
// back buffer (on the calling thread, or on a thread of its own while the pattern plays) and
// copies the last finished picture into the panel's context.
//
// Threads: draw runs on the user-interface thread. A render, on either thread, holds the view
// lock (1000 ms, else it is skipped) and draws under the back-buffer lock, where draw also hands
// over the text, size and selection; the render state is atomic. The back-buffer contexts are
// made and freed on the user-interface thread only (the drawing core's factory is not shared
// between threads). The destructor joins the render thread; the notation engine is process-wide
// and outlives every view.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/model/Selection.h"
#include "platform/Mutex.h"
#include "ui/score/Format.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/VSTDrawContext.h"

namespace TQ::Score {

class View : public DUVorudLockable {
public:
    /// Render states: no render running or waiting; a render runs (or a thread is about to);
    /// a picture is rendered and waits to be shown.
    enum : int { kIdle = 0, kRendering = 1, kRendered = 2 };

    /// Takes ownership of the format.
    explicit View(Format* format);
    /// Waits for the view's render thread, then frees the format and the pictures.
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    /// Replaces the owned format (the old one is deleted) and sets dirty.
    void setFormat(Format* format);
    Format* getFormat() const { return format.get(); }

    /// Paints the pane (user-interface thread): rewrites and renders the text when the pane size,
    /// the selection or the dirty flag ask for it, shows a finished render and copies the picture
    /// to the target at the rectangle's top-left corner.
    void draw(IDrawContext* target, const Rect& pane, const TQ::Selection& selection);

    /// The render state (kIdle, kRendering, kRendered).
    int renderStatus() const { return renderState.load(); }
    /// Whether the last finished render drew notation (false: only the background).
    bool lastRenderDrawn() const { return drawnLast.load(); }
    /// The picture shown (null before the first draw).
    D2DDrawContext* frontImage() const { return front.get(); }

    int supersampling = 2;                // the picture is drawn this many times larger, then halved
    bool fullStyle = false;               // dark full-score look: background picture and white base
    BitmapPtrType<VSTBitmap> background;  // drawn under the notation with fullStyle
    bool dirty = true;                    // the text must be rewritten
    /// The song's lock (the module), held while the text is written from the song; null when
    /// the pattern belongs to no song that others write.
    Mutex* songLock = nullptr;

private:
    /// What a render draws: handed over by draw under the back buffer's lock.
    struct Backbuffer : DUVorudLockable {
        Backbuffer() : DUVorudLockable("Score::View::Backbuffer") {}
        std::unique_ptr<VSTDrawContext> gdi;    // the supersampled picture
        std::unique_ptr<D2DDrawContext> image;  // the halved picture, ready to show
        int width = 0;
        int height = 0;
        TQ::Selection selection;
        std::string text;
        int supersampling = 2;
        bool fullStyle = false;
        BitmapPtrType<VSTBitmap> background;
        LayoutSettings layout;
    };

    /// Hands the text over to the back buffer (user-interface thread); false when its lock was
    /// not obtained in time.
    bool handOver(const std::string& text, int width, int height, const TQ::Selection& selection);
    /// Renders under the view lock (1000 ms); false when the lock was not obtained.
    bool renderLocked();
    /// One render, exceptions caught and reported as the engine's errors are.
    void renderGuarded();
    void render();
    bool drawNotation(VSTDrawContext& gdi, const Backbuffer& b);
    void startRenderThread();
    RGBA baseColour(bool full) const { return full ? Colours::kBlack : Colours::kWhite; }

    std::unique_ptr<Format> format;
    std::unique_ptr<D2DDrawContext> front;
    Backbuffer backbuffer;
    std::atomic<int> renderState{kIdle};
    std::atomic<bool> drawnLast{false};
    std::thread renderer;
};

}  // namespace TQ::Score
