// The song viewer behind "Import music data...": a second song beside the user's, opened from a
// file dialog, a drop or the folder's next file, looked through in the viewer's panel and copied
// from cell by cell into the pattern editor's clipboard. Loading never replaces the user's song.
//
// The viewer's song shares the engine song's lock: the loader takes it, and every reader of the
// viewer's song on the user-interface thread holds it. User-interface thread only.
#pragma once

#include "ui/score/DUVorudViewerUI.h"
#include "ui/toolkit/EditorSeams.h"

#include <functional>
#include <memory>
#include <string>

namespace TQ {

class Engine;
class Module;

/// A top-level window that shows one panel; the shell makes them (`TopWindow::create`).
class IWindow {
public:
    virtual ~IWindow() = default;
    virtual void show(bool visible) = 0;
    virtual bool isVisible() = 0;
    virtual void setTitle(const std::string& title) = 0;
    /// The frame holding the panel (redraws, drops).
    virtual IFrame* frame() = 0;
};

// Not `Window`: inside this namespace that name would hide the X type the shell's windows use.
namespace TopWindow {
/// What a window is made from: its rectangle (already scaled to the screen), its title, the
/// panel it shows, where drops go and the editor whose main window owns it.
struct Spec {
    Rect bounds;
    std::string title;
    DUVorudUI* content = nullptr;
    DropHandler* drops = nullptr;
    DUVorudEditor* owner = nullptr;
    /// Where the window's keys go while the editor hands them to the window's panel.
    std::function<void(const KeyCode&)> keys;
};
using Factory = std::function<std::unique_ptr<IWindow>(const Spec&)>;
/// Installed by the shell; without one no window is made (tools, tests).
void setFactory(Factory factory);
/// A new window, or null without a factory or when the display refuses one.
std::unique_ptr<IWindow> create(const Spec& spec);
}  // namespace TopWindow

class Importer : public Timer, public DropHandler, public ViewerActions {
public:
    static constexpr int kTimerMs = 40;
    /// How long a paint waits for the song's lock to read the engine's playback.
    static constexpr int kReadWaitMs = 5;
    static constexpr const char* kTitle = "Import music data...";
    static constexpr const char* kAnalysisFile = "Analysis.ini";

    /// The viewer's song (empty, sharing the engine song's library), its panel and, when the
    /// shell installed a window factory, its hidden window. `editor` may be null.
    Importer(Engine& engine, DUVorudEditor* editor);
    ~Importer() override;

    /// Shows (starting the 40 ms repaint timer) or hides the window.
    void show(bool visible);
    bool isShown() const { return visible; }
    /// A key the editor's manual key mode hands over while the window has the focus.
    Control::Value onKey(const KeyCode& key);
    void onTimer() override;
    /// A file dropped on the window: loaded and shown from pattern 0.
    void onDrop(const char* path) override;

    /// Loads a song, module or MIDI file into the viewer's song; a file of no known kind leaves
    /// the song as it was. Either way the folder is recorded and "Analysis.ini" rewritten.
    /// The loader's answer (0 failed, 1 read with errors, 2 loaded); -1 for a file of no known
    /// kind.
    int loadSong(const std::string& path);

    // ViewerActions
    void openSongDialog() override;
    void playOrder(int order, int row) override;
    void stop() override;
    bool playingViewerSong() override;
    bool playPosition(int& pattern, int& row, double& songRow) override;
    void channelToggled(int channel, bool wasActive) override;
    void loadListed(const std::string& path) override;
    std::string songFolder() override { return folderPath; }

    Module& song() { return *viewerSong; }
    DUVorudViewerUI& viewer() { return *panel; }
    IWindow* window() { return win.get(); }
    /// The folder of the last loaded song (empty before the first load).
    const std::string& folder() const { return folderPath; }

    /// The folder of a path: up to its last '/' (kept; "/x.it" gives "/"); a path without one is
    /// kept whole.
    static std::string folderOf(const std::string& path);
    /// Channel groups made whole inside the 64 channels: each channel that leads (from 0 on)
    /// becomes its own index and leader, its polyphony cut to the channels left, and the channels
    /// after it in its group become members of polyphony 1.
    static void mapChannels(Channel* channels, int count);

private:
    void writeAnalysis();
    /// Whether slot 0 is on the viewer's song, playing or ringing out.
    bool slotOnViewerSong();
    void redrawWindow();

    Engine& engine;
    std::unique_ptr<Module> viewerSong;
    std::unique_ptr<DUVorudViewerUI> panel;
    std::unique_ptr<IWindow> win;
    std::string folderPath;
    std::string extra;  // the second line of "Analysis.ini": never written by anything yet
    bool visible = false;
    bool everPlayed = false;  // the engine played the viewer's song at least once
};

}  // namespace TQ
