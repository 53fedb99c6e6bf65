// The strip across the top of the pattern editor: the File menu, Play and Stop, the row,
// instrument and octave readouts, the meters, the panel switches, the Help menu and the
// full-screen button; below it, in the channel-header band, the layout and volume/panning
// switches. It also answers presses on the channel headers (mute, the channel menu) and on the
// meters (scroll the grid to a column).
//
// The toolbar lives in this layer and talks to the panel that owns it through `ToolbarHost`
// (the panel is a layer above); it reaches the editor frame through `DUVorudEditor`. It takes no
// lock: the operations it calls take the song's lock themselves where they need it.
// User-interface thread only.
#pragma once

#include "ui/pattern/Meters.h"
#include "ui/toolkit/Buttons.h"
#include "ui/toolkit/Panel.h"

#include <string>

namespace TQ {

class DUVorudEditInfo;
class DUVorudPatternUI;
class Engine;

/// What the toolbar asks of the pattern editor panel that owns it.
class ToolbarHost {
public:
    virtual ~ToolbarHost() = default;
    virtual DUVorudEditInfo& toolbarEdit() = 0;
    /// The active grid (its pattern, insets and layout).
    virtual DUVorudPatternUI& toolbarGrid() = 0;
    virtual Engine* toolbarEngine() = 0;
    /// The channel context menu at a point of the panel.
    virtual void channelMenu(Point p) = 0;
    /// The cell context menu at a point of the panel.
    virtual void openCellMenu(Point p) = 0;
    /// Whether the side panel of the kind (1 pattern options, 8 channel strips) shows.
    virtual bool panelShown(int kind) = 0;
    /// Opens the side panel of the kind (0 closes the open one).
    virtual void switchPanel(int kind) = 0;
    /// The grid switches to the other layout.
    virtual void switchLayout() = 0;
    /// The light and dark themes swap.
    virtual void switchTheme() = 0;
    /// Flags channel `channel` (-1 every one) and the panel for a redraw.
    virtual void markChannelDirty(int channel) = 0;
    /// The grid lays itself out again (after a scroll).
    virtual void relayoutGrid() = 0;
};

class PatternToolbar : public DUVorudUI {
public:
    static constexpr int kKind = 46;
    /// Element bits of the mask a draw shows.
    enum Element : int {
        kFile = 0x1,
        kPlay = 0x2,
        kStop = 0x4,
        kRow = 0x8,
        kInstrument = 0x10,
        kOctave = 0x20,
        kOptions = 0x40,
        kChannelStrips = 0x80,
        kHelp = 0x100,
        kFullScreen = 0x200,
        kMeters = 0x400,
        kEditMode = 0x800,
        kLayout = 0x1000,
        kBackground = 0x2000,
        kAll = 0x3FFF,
        kWhilePlaying = 0x3FCE,
        kConcert = 0x3707,
    };
    /// Help menu ids (the entries the help builder gives until it exists).
    enum HelpId : int {
        kShowHelp = 0,
        kGettingStarted = 2,
        kContextHelp = 3,
        kShortcuts = 4,
        kCodeReference = 5,
        kLiveControl = 6,
        kTutorial = 9,
        kEtudes = 11
    };

    PatternToolbar(DUVorudEditor* owner, ToolbarHost& host);
    ~PatternToolbar() override;

    using DUVorudUI::draw;
    /// The full mask.
    void draw(IDrawContext* ctx) override { draw(ctx, kAll); }
    void draw(IDrawContext* ctx, int elementMask);
    bool isActive() override { return false; }
    bool isAnimating() override { return meters.isAnimating(); }
    bool isDirty() override { return dirty || meters.isDirty(); }
    /// {integer 1} after an action; {integer 0} after opening the cell menu; not handled when
    /// nothing was done, so that the panel passes the event on.
    Value onMouse(Point p, int flags) override;
    void setColour(RGBA c) override;
    bool setBounds(Rect& r) override;
    bool setRect(const Rect& r) override;
    /// Pops the instrument menu up; false when nothing was chosen.
    bool pickInstrument();
    /// Shows the elements of the mask (and every child when any of 0x3BFF is set).
    void showElements(int mask);
    int elementMask() const { return mask_; }

    /// Refreshes the row, instrument and octave readouts from the engine and the editor.
    void updateReadouts();
    /// Fills the Help menu and marks the current tutorial; "-X" never stacks.
    void prepareHelpMenu(const std::string& currentTutorial, bool helpShown);

    ButtonMenu fileMenu;
    ButtonMenu instrumentMenu;
    ButtonMenu octaveMenu;
    HelpMenu helpMenu;
    Button playButton;
    Button stopButton;
    Button rowReadout;
    Button editModeButton;
    Button layoutButton;
    Button fullScreenButton;
    Button channelsButton;
    Button optionsButton;
    PatternMeters meters;

private:
    /// The child under a press and its action; false when no visible child took it.
    bool pressChild(Point p, int flags);
    void headerPress(Point p, int flags);
    void runHelp(int id);
    ToolbarHost& host_;
    int mask_ = kAll;
};

}  // namespace TQ
