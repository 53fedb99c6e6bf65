// What the widgets need of the editor and its windows, as small interfaces with honest defaults:
// until the windowing layer and the editor plug real objects in, there is no window (no
// rectangle, nothing to repaint), popup menus choose nothing and message boxes go to the
// platform's own. Tests install scripted ones.
#pragma once

#include "engine/draw/IDrawContext.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "platform/keys/KeyCode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TQ {

class View;
class DUVorudUI;
class D2DDrawContext;
class DUVorudEditor;
class DUVorudEditInfo;
class DUVorudTreeview;
struct FileBuffer;

/// Receives the path of a file dropped on a frame.
class DropHandler {
public:
    virtual ~DropHandler() = default;
    virtual void onDrop(const char* path) = 0;
};

/// The frame a panel lives in.
class IFrame {
public:
    virtual ~IFrame() = default;
    /// Files dropped on the frame's window go to the handler (not owned; null refuses drops).
    /// Without a window nothing can be dropped.
    virtual void setDropHandler(DropHandler*) {}
    /// The window's rectangle; empty while there is no window.
    virtual Rect getWindowRect() { return {}; }
    /// Repaints the frame's window; nothing without one.
    virtual void redraw() {}
    /// The native window; null without one.
    virtual void* getHWND() { return nullptr; }
    virtual DUVorudEditor* getEditor() { return nullptr; }
};

/// A popup menu as the drop lists build it: entries with flags, submenus and the submenu path.
class VSTMenu {
public:
    /// Entry flags.
    static constexpr int kGreyed = 1, kTitle = 2, kChecked = 8, kColumnBreak = 64, kHeading = 0x100, kSeparator = 0x800;
    struct Entry {
        std::string text;
        int flags = 0;
        int id = 0;  // what a chosen entry reports minus one; 0 for separators and submenus
        std::unique_ptr<VSTMenu> submenu;
    };

    explicit VSTMenu(const Rect& frameRect = {}) : rect(frameRect) {}
    /// The submenu levels: up to four 8-bit indexes, 255 for an unused level.
    void setValue(std::uint32_t levels) { path = levels; }
    std::uint32_t getValue() const { return path; }
    void addItem(const char* text, int flags, int id) { entries.push_back({text ? text : "", flags, id, nullptr}); }
    VSTMenu* addSubmenu(const char* text, int flags, const Rect& frameRect);
    const std::vector<Entry>& getEntries() const { return entries; }
    const Rect& getRect() const { return rect; }

private:
    Rect rect;
    std::uint32_t path = 0xFFFFFFFF;
    std::vector<Entry> entries;
};

/// Shows a popup menu and answers the chosen entry's number in the menu's own numbering (the
/// entries of the top level, then each submenu's, in order), or -1.
class MenuPresenter {
public:
    virtual ~MenuPresenter() = default;
    virtual int popup(const VSTMenu& menu) = 0;
};

/// The editor's main window.
class VSTMainFrame {
public:
    virtual ~VSTMainFrame() = default;
    /// The platform's message box (without a window: stderr, the log and the cautious answer).
    virtual int messageBox(const char* text, const char* caption, int type);
    /// No help viewer yet: the topic is logged.
    virtual void showHelp(const char* topic, int mode);
    virtual void relayout() {}
    virtual void setTopmost(bool) {}
    virtual IFrame* getClientFrame() { return nullptr; }
    virtual DUVorudEditor* getEditor() { return editor; }
    /// Shows the menu through the installed presenter; -1 without one.
    virtual int popupMenu(const VSTMenu& menu) { return presenter ? presenter->popup(menu) : -1; }

    DUVorudEditor* editor = nullptr;
    MenuPresenter* presenter = nullptr;
};

/// What panels forward to the pattern editor.
class PatternEditorSeam {
public:
    virtual ~PatternEditorSeam() = default;
    /// The current grid's character cell height and gap (panel title bars).
    virtual int titleCellHeight() { return 16; }
    virtual int titleGap() { return 2; }
    virtual void setBaseOctave(int) {}
    virtual int cursorRow() { return 0; }
    virtual int cursorChannel() { return 0; }
    virtual int editorStateValue() { return 0; }
    virtual void markDirty(bool, int) {}
    /// The edit state of the active grid (its cursor, the column marks that say which fields note
    /// entry writes, the entry template of the last values); null when no grid shows a pattern.
    virtual DUVorudEditInfo* editInfo() { return nullptr; }
    /// The pattern the active grid shows.
    virtual int editedPattern() { return 0; }
    /// The active grid goes to the play position (MIDI notes recorded live land where the song
    /// plays); nothing without a grid.
    virtual void followPlayback() {}
    /// The song was replaced (loaded, made new): the undo history starts again.
    virtual void songChanged() {}
    /// Whether the song has changes since it was opened or saved.
    virtual bool isSongModified() { return false; }
};

/// A panel that draws into the frame's overlay layer. Its owner holds `overlayLock` while it
/// changes what the overlay shows.
class IOverlay {
public:
    IOverlay() : overlayLock("IOverlay") {}
    virtual ~IOverlay() = default;
    /// Lays the overlay onto a context of the frame's size.
    virtual void drawOverlay(IDrawContext* target) = 0;
    /// The overlay's picture (null: nothing to lay) and the alpha it is laid with (0 to 1).
    virtual D2DDrawContext* overlayPicture() = 0;
    virtual float overlayAlpha() { return 1.0f; }
    Mutex overlayLock;
};

/// A panel that keeps its own back buffer, redrawn only while dirty: its frame shows that buffer
/// rather than drawing the panel into a fresh picture at every paint.
class BackBuffered {
public:
    virtual ~BackBuffered() = default;
    /// Brings the buffer up to date for a frame of the size and answers it (its top-left corner
    /// is the frame's); null when there is none.
    virtual D2DDrawContext* presentBackBuffer(int width, int height) = 0;
};

/// The editor as the widgets and the panels see it: plain state, and the services a panel asks
/// of the editor frame. Without an editor behind it (tests of single widgets) nothing plays and
/// no command runs.
class DUVorudEditor {
public:
    virtual ~DUVorudEditor() = default;
    /// Pattern playback from `pattern` and `row` (-1: the pattern editor's shown pattern, its
    /// cursor row).
    virtual void playFrom(int pattern, int row) {
        (void)pattern;
        (void)row;
    }
    /// Runs a command of the editor frame; false when the id is not one it runs.
    virtual bool doCommand(int id) {
        (void)id;
        return false;
    }
    /// Runs a command of a named context ("PatternEditor", "PatternEditor.Pattern"; others go to
    /// doCommand); false when nothing ran it.
    virtual bool doContextCommand(int id, const char* context) {
        (void)context;
        return doCommand(id);
    }
    /// The keyboard focus goes back to the pattern editor.
    virtual void focusPatternEditor(bool redraw) { (void)redraw; }
    /// Rebuilds the engine's cached playback state: `parts` bit 1 the whole song's, bit 2 the
    /// pattern `entry`'s (negative: those of every slot playing), bit 4 every pattern's.
    virtual void refreshPlaybackState(int parts, int entry) {
        (void)parts;
        (void)entry;
    }
    /// What a command menu shows for the command `id` found from `context` outward: its label
    /// and, when it has a key, a tab and the key's text. Empty for a command that is not there.
    virtual std::string commandMenuText(int id, const char* context) {
        (void)id;
        (void)context;
        return {};
    }
    /// The command bound to the key in the context (dotted path), or the root's binding when the
    /// context binds none; 0 for none.
    virtual int commandForKey(const KeyCode& key, const char* context) {
        (void)key;
        (void)context;
        return 0;
    }
    /// Opens the cell context menu at a point of the panel `from`; its chosen item runs as a
    /// context command. Without menus nothing opens.
    virtual void cellMenu(Point at, DUVorudUI* from) {
        (void)at;
        (void)from;
    }
    /// Opens a help page in the help frame; nothing without one.
    virtual void openHelp(const char* page) { (void)page; }
    /// Makes the instrument current; answers whether it exists.
    virtual bool selectInstrument(int number, bool keepSample) {
        (void)keepSample;
        currentInstrument = number;
        return true;
    }
    virtual bool isExportingVideo() { return false; }
    /// Whether the host is the system's own desktop program.
    virtual bool isOwnHost() { return false; }

    // ---- What the channel strips and the pattern options ask of the editor
    /// The colour theme (0 dark, 1 light): a change switches the palette and lays the pattern
    /// editor out again.
    virtual void setTheme(int value) {
        if (value == theme) return;
        theme = value;
        setColourScheme(value == 1);
        if (patternEditor) patternEditor->markDirty(true, -1);
    }
    /// Every instrument the song can use, into the tree; nothing without a song.
    virtual void fillInstrumentTree(DUVorudTreeview& tree) { (void)tree; }
    /// The keyboard shortcuts panel the pattern options embed, made for this editor once (owned
    /// by the editor); null where there is none.
    virtual DUVorudUI* shortcutsPanel() { return nullptr; }
    int theme = 0;

    // ---- What the grid's commands ask of the editor
    /// An entry of a command menu as the editor's tables give it: a separator (id 0, no
    /// context, no entries), a submenu (its caption and entries), or a command: its caption
    /// (label, tab, first shortcut), id and context path.
    struct CommandMenuEntry {
        std::string caption;
        int id = 0;
        std::string context;
        std::vector<CommandMenuEntry> submenu;
        bool isSubmenu = false;
    };
    /// The cell context menu with captions from the current shortcuts; commands that are not
    /// there are left out. Empty without command tables.
    virtual std::vector<CommandMenuEntry> cellMenuEntries() { return {}; }

    // ---- What the pattern editor's toolbar asks of the editor frame. Without an editor behind
    // it the menus stay empty, nothing runs and there is no status text.
    /// The File menu's entries (ids as runFileMenu takes them).
    virtual void fillFileMenu(DUVorudTreeview& tree) { (void)tree; }
    /// Runs a File menu entry; false for an id that names nothing.
    virtual bool runFileMenu(int id) {
        (void)id;
        return false;
    }
    /// The channel menu: Insert Channel, Delete Channel, a separator and Channel Settings of the
    /// "PatternEditor" context, as command menu items.
    virtual void fillChannelMenu(DUVorudTreeview& tree) { (void)tree; }
    /// Whether the editor fills the screen (the own host's borderless state, else a maximised
    /// main window).
    virtual bool isFullScreen() { return false; }
    /// The full-screen button: in concert mode quits after confirmation (the own host); else the
    /// own host's borderless full screen, or the main window maximised or restored.
    virtual void toggleFullScreen() {}
    /// Loads a tutorial or example archive of the library's resources by name.
    virtual void loadTutorial(const std::string& archive) { (void)archive; }
    /// The detections of an archive's "video.obj" (null: the help frame gets none).
    virtual void loadDetections(const FileBuffer* archive) { (void)archive; }
    /// The name of the tutorial whose text page shows; empty for none.
    virtual std::string currentTutorial() { return {}; }
    /// Whether the full editor window is open (the compact toolbar's "Edit Pattern" lights).
    virtual bool isMainWindowShown() { return false; }
    /// Opens or closes the full editor window; nothing without one.
    virtual void setMainWindowShown(bool shown) { (void)shown; }
    /// The status line the editor shows now, whole (readers cut their own copies).
    virtual const std::string& statusText() {
        static const std::string none;
        return none;
    }

    int baseOctave = 4;
    /// The order entry whose pattern is shown; -1 none.
    int currentOrder = -1;
    int currentInstrument = 0;
    int currentSample = 0;
    bool blocked = false;      // keys are ignored while a popup is open
    bool alwaysOnTop = false;  // the preference a popup restores afterwards
    View* focusedView = nullptr;
    DUVorudUI* toolbarPanel = nullptr;
    IFrame* toolbarFrame = nullptr;
    VSTMainFrame* mainFrame = nullptr;
    PatternEditorSeam* patternEditor = nullptr;
};

class TimerService;

/// The user-interface timer: onTimer runs at every firing of the installed service.
class Timer {
public:
    static constexpr int kTimerFired = 1;

    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    virtual ~Timer();

    /// The period in milliseconds; starts firing when the service runs.
    bool start(int milliseconds);
    void stop();
    bool isRunning() const { return running; }
    /// kTimerFired: stops when stopAfterFire, then onTimer; 1. Any other message: 0.
    int notify(void* sender, int message);
    virtual void onTimer() = 0;

    bool stopAfterFire = false;

private:
    bool running = false;
};

/// Drives the timers: the windowing layer's message loop, a fake clock in tests. Without one,
/// start answers false and nothing fires.
class TimerService {
public:
    virtual ~TimerService() = default;
    virtual bool start(Timer* timer, int milliseconds) = 0;
    virtual void stop(Timer* timer) = 0;
};

/// Installs the process's timer service (null: none) and answers the previous one.
TimerService* setTimerService(TimerService* service);

}  // namespace TQ
