// The panel of the song viewer window: a row of five buttons ("Load", "Play", "Stop", "Copy",
// "Select All"), the overview pane down the left edge and the pattern pane filling the rest. It
// routes keys, clicks and the wheel to its panes, turns the buttons into the importer's actions
// and draws everything through one off-screen context of its size.
//
// User-interface thread only. Drawing and the actions that read the viewer's song hold the
// song's lock (the engine song's, which guards the viewer's song too); a paint that cannot have
// it keeps the last picture and stays dirty.
#pragma once

#include "ui/score/OrderView.h"
#include "ui/score/PatternView.h"
#include "ui/toolkit/Buttons.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/Panel.h"

#include <memory>
#include <string>

namespace TQ {

class Engine;
class Module;
class Mutex;

/// What the panel asks of the window that owns it; the importer is one.
class ViewerActions {
public:
    virtual ~ViewerActions() = default;
    /// The Load button: the file dialog.
    virtual void openSongDialog() = 0;
    /// The Play button: the viewer's song from an order entry.
    virtual void playOrder(int order, int row) = 0;
    /// The Stop button: playback back to the user's song.
    virtual void stop() = 0;
    /// Whether the engine now plays the viewer's song.
    virtual bool playingViewerSong() = 0;
    /// The pattern and row the engine plays of the viewer's song (false when it plays none or
    /// plays another song), and that row's place in the overview.
    virtual bool playPosition(int& pattern, int& row, double& overviewRow) = 0;
    /// A channel of the viewer's song was muted (`wasActive`) or unmuted from its header: the
    /// user's song follows where it was in the same state.
    virtual void channelToggled(int channel, bool wasActive) = 0;
    /// A song opened from the folder's list: loaded, shown from order entry 0.
    virtual void loadListed(const std::string& path) = 0;
    /// The folder of the last loaded song.
    virtual std::string songFolder() = 0;
};

/// The hidden list of the loaded song's folder that Up, Down, Return and Enter step through and
/// open; the file box of a layer above the viewer's fills it (none: those keys load nothing).
class ViewerFileList {
public:
    virtual ~ViewerFileList() = default;
    /// Lists a folder.
    virtual void open(const std::string& folder) = 0;
    /// A key for the list: the path of a module it opened, else empty (folders open in place).
    virtual std::string onKey(const KeyCode& key) = 0;
};

class DUVorudViewerUI : public DUVorudUI {
public:
    static constexpr int kButtons = 5;
    enum Button : int { kLoad = 0, kPlay = 1, kStop = 2, kCopy = 3, kSelectAll = 4 };

    /// Over the viewer's song (borrowed). `actions` and `editor` may be null (a picture without a
    /// window); `lock` guards the song (null: nobody else writes it).
    DUVorudViewerUI(ViewerActions* actions, DUVorudEditor* editor, Module* song, Mutex* lock);
    ~DUVorudViewerUI() override;

    /// The pattern pane shows pattern n (0..199) with its highlight steps; every cell again.
    void showPattern(int n);
    /// Rebuilds the grid's overview, the channels' columns and the overview pane.
    void refresh(bool updateFolder);
    /// Pattern 0 from its top; the overview's selection stays.
    void showFirstPattern();
    /// The pattern of order entry n (column 0), selected in the overview too.
    void showOrderEntry(int n);
    /// Copies the pattern pane's selection to the pattern editor's clipboard.
    void copySelection();
    /// The folder list the keys step through (owned).
    void setFileList(std::unique_ptr<ViewerFileList> list) { fileList = std::move(list); }

    void draw(IDrawContext* target) override;
    using DUVorudUI::draw;
    bool isDirty() override;
    bool isActive() override { return true; }
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    bool setBounds(Rect& r) override;
    /// Frames hand their size over here: the panel lays itself out again.
    bool setRect(const Rect& r) override;
    Value onScroll(Point p, float vertical, float horizontal) override;

    PatternView& patternPane() { return *patternView; }
    OrderView& orderPane() { return *orderView; }
    Pattern* currentPattern() const { return current; }
    int toolbarHeight() const { return panelStyle.fontSize + 6 * panelStyle.border; }
    const Rect& buttonArea() const { return buttons; }
    /// The rectangle of a button (empty before the first layout).
    Rect buttonRect(int index) const;
    bool following = false;  // the pane follows the pattern the engine plays of this song

private:
    /// Draws the whole panel into the off-screen context; false without the song's lock.
    bool paint();
    void muteChannel(int channel);

    Control::Style panelStyle;
    ViewerActions* actions = nullptr;
    Module* viewerSong = nullptr;
    Mutex* songLock = nullptr;
    std::unique_ptr<PatternView> patternView;
    std::unique_ptr<OrderView> orderView;
    ButtonGroup group;
    Rect buttons;
    Pattern* current = nullptr;
    std::unique_ptr<D2DDrawContext> offscreen;
    std::unique_ptr<ViewerFileList> fileList;
};

}  // namespace TQ
