// The pattern editor panel: the main panel of the editor window. It owns the two grids and their
// shared edit state, decides which pattern they show, lays them out, keeps its own back buffer
// (redrawn only while dirty, so an unchanged frame costs one copy) and an overlay picture for the
// frame's layer, and routes every key, mouse and wheel event of the window to the open popup or
// panel, its own "PatternEditor" commands, or the active grid.
//
// The popups and side panels (listing, undo popup, pattern options, channel strips, code
// editors, information bar, toolbar) are borrowed pointers the panel consults in a fixed order; a
// null one is skipped. They are filled as those panels are built (tests install their own).
//
// User-interface thread only. Drawing reads the song under its lock, waited for a few
// milliseconds: without it the picture stays as it was and the panel stays dirty.
#pragma once

#include "ui/panels/Channels.h"
#include "ui/panels/InfoUI.h"
#include "ui/panels/PatternOptionsUI.h"
#include "ui/panels/UndoUI.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternImage.h"
#include "ui/pattern/PatternUI.h"
#include "ui/pattern/Readouts.h"
#include "ui/pattern/Toolbar.h"
#include "ui/pattern/editor/PianoScore.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/EditorSeams.h"
#include "ui/toolkit/Panel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TQ {

class DUVorudEventUI;
class DUVorudFormulaUI;
class DUVorudListingUI;
class DUVorudMacroUI;
class Engine;
class Module;

/// What the panel's mode (its style value) says is open.
namespace PanelMode {
inline constexpr int kNone = 0;
inline constexpr int kPatternOptions = 1;
inline constexpr int kUndoPopup = 2;
inline constexpr int kFormulaEditor = 4;
inline constexpr int kMacroEditor = 5;
inline constexpr int kEventEditor = 6;
inline constexpr int kListing = 7;
inline constexpr int kChannelPanel = 8;
}  // namespace PanelMode

class DUVorudPatternEditorUI : public DUVorudUI,
                               public PatternEditorSeam,
                               public IOverlay,
                               public BackBuffered,
                               public ToolbarHost {
public:
    using Toolbar = PatternToolbar;
    using PatternImage = TQ::PatternImage;
    /// Ids of the "PatternEditor" commands the panel runs or offers.
    static constexpr int kPatternContext = 38;
    static constexpr int kChannels = 39;
    static constexpr int kPatternOptions = 40;
    static constexpr int kPatternOptionsApply = 41;
    static constexpr int kToggleLog = 48;
    static constexpr int kToggleInfoBar = 132;
    static constexpr int kShowInfoBar = 326;
    static constexpr int kHideInfoBar = 327;
    static constexpr int kInsertInSong = 304;
    static constexpr int kDeleteFromSong = 305;
    static constexpr int kPatternImages = 310;
    static constexpr int kShowPianoRoll = 311;
    static constexpr int kShowWaveforms = 312;
    static constexpr int kShowPattern = 313;
    static constexpr int kPlayPattern = 8;
    static constexpr int kPlayPatternFromCursor = 12;
    static constexpr int kInstrumentMenu = 60;
    static constexpr int kBaseOctaveMenu = 61;
    static constexpr int kToggleLayout = 321;
    static constexpr int kVerticalMode = 322;
    static constexpr int kHorizontalMode = 323;
    /// How long drawing waits for the song's lock before it keeps the old picture.
    static constexpr int kDrawLockMs = 4;
    /// How long leaving a pattern waits for the song's lock to free its empty tracks.
    static constexpr int kReleaseLockMs = 1000;

    /// The panel for the editor and its engine (null: no song, nothing shown). Shows pattern 0.
    DUVorudPatternEditorUI(const Rect& area, DUVorudEditor* owner, Engine* engine);
    ~DUVorudPatternEditorUI() override;

    // ---- View and control
    using DUVorudUI::draw;
    /// Brings the back buffer up to date (only while dirty) and copies it onto `target` (null:
    /// only the back buffer).
    void draw(IDrawContext* target) override;
    bool isDirty() override;
    bool isAnimating() override;
    bool setRect(const Rect& r) override;
    bool isActive() override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point p, int flags) override;
    Value onScroll(Point p, float distance, float across) override;
    void setStyle(int mode) override;
    void setBaseOctave(int octave) override;
    int cursorRow() override { return edit.cursor.row; }
    int cursorChannel() override { return edit.cursor.track; }

    // ---- What the editor and the panels ask of it
    void markDirty(bool set, int channel) override;
    DUVorudEditInfo* editInfo() override { return &edit; }
    int editedPattern() override { return shownPattern(); }
    void followPlayback() override;
    void songChanged() override;
    bool isSongModified() override;
    int titleCellHeight() override { return edit.metrics.rowHeight > 0 ? edit.metrics.rowHeight : 16; }

    // ---- The overlay on the frame's layer
    /// Lays the overlay picture onto `target`: blended by the interface's visibility while it
    /// fades, else copied.
    void drawOverlay(IDrawContext* target) override;
    /// The overlay picture while anything is drawn on it (null: the layer lays nothing).
    D2DDrawContext* overlayPicture() override;
    float overlayAlpha() override;
    /// The frame's paint: the back buffer for a frame of the size, up to date.
    D2DDrawContext* presentBackBuffer(int width, int height) override;

    // ---- Showing patterns, layout, refresh
    /// Shows pattern n (nothing for the shown one unless forced). The pattern left behind frees
    /// its empty tracks and cells under the song's lock (skipped when the lock is busy).
    void selectPattern(int n, bool force);
    /// Remembers the order entry whose pattern is shown and, when stopped, rebuilds the song's
    /// playback maps.
    void setCurrentOrder(int order, bool force);
    void refresh(bool resetViews);
    void updateLayout(bool force);
    /// The frame the active grid is laid out and drawn in: the panel above the status bar.
    Rect gridFrame();
    /// The grid's area: the frame less the status bar (and, asked, the docked information bar).
    Rect gridArea(bool lessInfoBar);
    /// Flags a rectangle of cells (every value column) and the panel.
    void markDirtyRegion(bool set, const Position& first, const Position& last);
    /// Switches the active grid to the horizontal (1) or vertical (0) layout.
    void setLayout(int horizontal);
    void toggleLayout();
    /// Shows or hides the toolbar, gutter, status bar and cursor (the interface's visibility, at
    /// once or over a second).
    void showInterface(bool show, bool animated);
    /// Saves the edit state's style part (zoom, scroll, cursor, layout flags) and puts it back:
    /// around video playback and concert presentation.
    void pushStyle();
    void popStyle();
    /// The panel's own commands ("PatternEditor"); false for an id it does not run.
    virtual bool doCommand(int id);
    /// The cursor moves there (channel -1: keeps its channel; row -1: keeps its row), and the
    /// grid scrolls to it.
    void setCursor(const Position& p);
    /// The view scrolls so that the channel and row come first (-1: that axis stays).
    void scrollTo(int channel, int row);
    /// Zooms the grid's rows: 16 is 1:1.
    void zoomTo(int zoom);

    DUVorudPatternUI& activeGrid() { return edit.horizontal == 1 ? static_cast<DUVorudPatternUI&>(gridX) : gridY; }
    int shownPattern();
    /// The order entry the shown pattern belongs to; -1 none.
    int currentOrderEntry() const { return currentOrder_; }
    /// The panel's back buffer (null before the first draw).
    D2DDrawContext* backBuffer() { return backBuffer_.get(); }
    D2DDrawContext* overlayContext() { return overlay_.get(); }
    /// The size back buffers are made at now: 2560 x 1440 until a larger frame asks for more;
    /// it never shrinks.
    static Size backBufferSize();
    /// How often the panel redrew its back buffer, and how often it kept it.
    int redraws = 0;
    int keptFrames = 0;
    /// The zoom the code asked for (16 = 1:1) and the view's scroll target.
    int zoom = 16;
    int scrollX = -1, scrollY = -1;
    /// The row of the pattern playback shows while followed (-1 none).
    int shownRow = -1;
    int baseOctave = 4;
    /// The status line the panel shows (the editor sets it).
    std::string statusText;
    /// The song's name as the panel shows it: its title, else its file's name.
    std::string songName();
    /// What reached the active grid's key entry, mouse handling and wheel, in order (the grid's
    /// own handlers take them once they exist).
    struct MouseEvent {
        Point at;
        int flags = 0;
    };
    std::vector<KeyCode> gridKeys;
    std::vector<MouseEvent> gridMouse;
    struct WheelTurn {
        float vertical = 0, horizontal = 0;
    };
    std::vector<WheelTurn> gridWheels;

    // ---- Children, consulted in the routing order (borrowed; null: absent)
    Control* listing = nullptr;
    Control* undoPopup = nullptr;
    Control* patternOptions = nullptr;
    Control* channels = nullptr;
    Control* formulaEditor = nullptr;
    Control* macroEditor = nullptr;
    Control* eventEditor = nullptr;
    Control* infoBar = nullptr;
    Control* toolbar = nullptr;
    /// The panel's own toolbar, seated as `toolbar` when the panel is made.
    PatternToolbar* ownToolbar() { return toolbar_.get(); }
    /// The channel context menu at a point of the panel: Insert Channel, Delete Channel and
    /// Channel Settings; the chosen command runs ("Channel Settings" twice) and the whole editor
    /// is flagged dirty.
    void channelMenu(Point p) override;
    /// The element mask the panel's drawing gives the toolbar: concert, playing or stopped.
    int toolbarMask();
    /// The status bar as the panel draws it (tests read what it shows).
    Readouts::StatusBar statusBar();

    // ---- ToolbarHost
    DUVorudEditInfo& toolbarEdit() override { return edit; }
    DUVorudPatternUI& toolbarGrid() override { return activeGrid(); }
    Engine* toolbarEngine() override { return engine_; }
    void openCellMenu(Point p) override;
    bool panelShown(int kind) override;
    void switchPanel(int kind) override;
    void switchLayout() override;
    void switchTheme() override;
    void markChannelDirty(int channel) override { markDirty(true, channel); }
    void relayoutGrid() override;
    int viewMode() { return viewMode_; }
    /// The view mode (0 pattern, 1 waveforms, 2 piano roll): a new mode starts the channel rings
    /// afresh; the grid cursor hides in the piano roll. Answers whether a picture view shows.
    bool setViewMode(int mode);
    /// The waveforms and piano roll drawn over the grid in view modes 1 and 2.
    PatternImage& patternImage() { return *image_; }
    /// The piano score pane over a region of the grid, shown while its header is active (cell
    /// code sets the region through the editor).
    PianoScore pianoScore;
    /// The undo popup's picked entry is restored through this (set by the undo history's owner);
    /// without it a pick restores nothing.
    std::function<bool()> restoreUndoPick;
    /// Whether the row-gutter menu or the cell menu opened last (tests): 1 gutter, 2 cell.
    int lastMenu = 0;

    /// The shared edit state and the two grids.
    DUVorudEditInfo edit;
    DUVorudPatternUI_X gridX;
    DUVorudPatternUI_Y gridY;
    /// The order column order stepping follows.
    int orderColumn = 0;
    Engine* engine() { return engine_; }

private:
    Module* song();
    void drawGridArea(IDrawContext* ctx);
    void drawOverlayLayer(IDrawContext* ctx);
    void drawRowGutter(IDrawContext* ctx);
    void drawPlayLines(IDrawContext* ctx);
    bool keyToCommand(KeyCode& key);
    /// The commands that act on the editor as a whole (PatternEditorCommands.cpp); false for
    /// an id that is not one of them.
    bool editorCommand(int id);
    /// Carries out Enter once the formula popup closed on it; true when it did.
    bool finishFormulaKey(const KeyCode& key, const Value& answer);
    void routeToGrid(const KeyCode& key);
    void routeMouseToGrid(Point p, int flags, bool fromCellArea);
    bool active(Control* c) { return c && c->isActive(); }
    bool shownChild(Control* c) { return c && c->isVisible(); }

    Engine* engine_;
    int currentOrder_ = -1;
    std::unique_ptr<D2DDrawContext> backBuffer_;
    std::unique_ptr<D2DDrawContext> overlay_;
    bool overlayDrawn_ = false;  // the overlay picture holds something to lay
    std::unique_ptr<EditInfoState> savedStyle_;
    std::unique_ptr<DUVorudUndoUI> undo_;       // owns the song's undo history
    std::unique_ptr<ChannelsUI> channels_;      // the channel strips (`channels` unless replaced)
    std::unique_ptr<DUVorudPatternOptionsUI> options_;  // the dialog (`patternOptions` unless replaced)
    std::unique_ptr<DUVorudInfoUI> info_;               // the information bar (`infoBar` unless replaced)
    void toggleLog();
    void applyPendingOptions();
    std::unique_ptr<DUVorudFormulaUI> formula_;  // the code popups the panel seats
    std::unique_ptr<DUVorudMacroUI> macros_;
    std::unique_ptr<DUVorudEventUI> events_;
    std::unique_ptr<DUVorudListingUI> listing_;
    const Pattern* overviewPattern_ = nullptr;  // the pattern the active overview was built for
    std::unique_ptr<PatternToolbar> toolbar_;
    std::unique_ptr<PatternImage> image_;
    int viewMode_ = 0;
    Readouts::RowNumbers rowNumbers_;
};

}  // namespace TQ
