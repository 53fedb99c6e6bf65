// The plug-in's editor as the host drives it: the "Toolbar" frame in the host's window, the
// main window the first idle makes (outside the own host a top-level "Quorvenda" window below the
// toolbar; in the own host a child of the host's window), the hot keys, and keys to the focused
// view. The main window shows the pattern editor; other hosts' windows show the compact toolbar.
#pragma once

#include "engine/core/Plugin.h"
#include "platform/Desktop.h"
#include "engine/model/PlaylistDocument.h"
#include "engine/io/FileBuffer.h"
#include "platform/Fiber.h"
#include "ui/shell/EditorWindows.h"
#include "ui/shell/EditorWorkers.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/editor/PatternEditorUI.h"
#include "ui/panels/ToolbarUI.h"
#include "ui/toolkit/TreeView.h"
#include "ui/visuals/Splash.h"
#include "ui/visuals/vision/Vision.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace TQ {

/// Stands in for a panel that is not built yet: draws the panel frame with its title and
/// records the input that reaches it.
class PanelSeam : public DUVorudUI {
public:
    PanelSeam(DUVorudEditor* owner, std::string title) : DUVorudUI(owner, nullptr), title_(std::move(title)) {}
    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    bool isActive() override { return false; }
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point p, int flags) override;
    Value onScroll(Point p, float vertical, float horizontal) override;

    /// Mouse flags and scroll distances ("m101", "s+1", "s+0+1" with a horizontal turn), and
    /// keys, in arrival order.
    std::vector<std::string> events;
    std::vector<KeyCode> keys;

private:
    std::string title_;
};

/// The status line the editor shows now (user-interface thread); the pattern editor draws its
/// own copy, `statusText`.
std::string& sharedStatusText();

class PluginEditor;
class Importer;
class Controller;
class DUVorudKeyboardUI2;
class EditorSplashLink;
/// The set list the editor's commands and update drive: its own `setList`, under `setListLock`.
std::unique_ptr<SetListSeam> makeSetListControl(PluginEditor& editor);

class PluginEditor : public DUVorudEditor, public Vst::AEffEditor {
public:
    explicit PluginEditor(IPlugin& plugin);
    ~PluginEditor() override;

    // Vst::AEffEditor
    bool getRect(Vst::ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    bool isOpen() override { return toolbar_ != nullptr; }
    void idle() override;
    /// The X connection's descriptor (-1 before the first window opened it).
    int idleDescriptor() override;
    /// 0 while events wait; the display's beat (kBusyIdleMs) while something changes (the splash,
    /// playback, a video, a set list, an unanswered start argument); else the earliest of a window
    /// timer and the end of a status line's hold, at most kQuietIdleMs away: the quiet beat picks
    /// up what other threads leave for the editor (MIDI input, code's requests, the library).
    int idleDueMs() override;
    static constexpr int kBusyIdleMs = 20;
    static constexpr int kQuietIdleMs = 250;
    /// Host keys run as commands on the command fiber; while a command waits for the user a key
    /// press is ignored (false), a release still ends its note.
    bool onKeyDown(const Vst::VstKeyCode& key) override;
    bool onKeyUp(const Vst::VstKeyCode& key) override;

    // ---- The command fiber
    /// Runs a host entry's work on the command fiber: where it waits for the user (a box, a menu,
    /// a file dialog) the fiber suspends and the host's call returns; the next idles pump the
    /// box's events and resume it. Already on the fiber (an entry reached from a command), or
    /// without a stack, the work runs at once. False, running nothing, while a command waits.
    bool runCommand(std::function<void()> work);
    /// Whether a command waits for the user now.
    bool commandWaiting() const { return commands_.waiting(); }
    /// Whether the running command's waits were cancelled (the editor is closing): what it asked
    /// was not answered by the user.
    bool commandCancelled() const { return commands_.cancelled() && System::Fiber::current() == &commands_; }

    // DUVorudEditor
    bool isOwnHost() override { return ownHost_; }
    /// Makes instrument 1-262 current (0 only while the pattern editor is the active area);
    /// answers whether it was taken.
    bool selectInstrument(int number, bool selectSample) override;
    /// The library's piano (its instrument index), or -1 when the song's lock was not had in time.
    int libraryPiano();

    void update();
    void createWindows(Window parent);
    void showMainWindow();
    void hideMainWindow();
    /// Keys from the host and from our windows: the focused view takes them unless a popup is open.
    bool handleKey(const KeyCode& key);
    /// The song viewer ("Import music data..."), made at the first call with `make`; null before.
    Importer* importer(bool make);
    /// File entry 4: the song viewer's window shown.
    void showImporter();
    /// The main window's X handle (0 without one): what the editor's other windows stay above.
    Window mainWindowHandle();

    // ---- Keys and commands
    /// A key press: repeat counting, Caps Lock notes, the editor's own keys, then the root
    /// command or the focused view. The key is normalised in place. Always true.
    bool keyDown(KeyCode& key);
    bool keyUp(KeyCode& key);
    /// Runs a root command the editor handles; false for any other id.
    bool doCommand(int id) override;
    void setBaseOctave(int octave);
    /// base octave x 12 + the note key's offset, or -1 for a key that enters no note.
    int noteForKey(const KeyCode& key) const;
    /// Pattern playback from a pattern and row (-1: the focused view's).
    void playFrom(int pattern, int row) override;
    void setKeyboardMode(int mode, bool quiet);
    /// Mutes or unmutes channel 0-7 in the song and the mixer.
    void toggleChannel(int channel);

    // ---- Start-up and periodic tasks
    /// The splash has ended: the welcome or the recovered song, the association question.
    void afterSplash();
    /// The start argument the host handed over ("-concert", a file to open).
    void handleStartArgument();
    /// What song code asked of the editor: commands and keys, cursor, zoom, scroll.
    void runCodeRequests();
    /// Whether the splash covers the editor and takes its keys (not while it fades out).
    bool splashVisible() const { return splash_ && splash_->isVisible() && !splash_->fadingOut(); }
    /// The start-up splash overlay (EditorSplash.cpp); the set list shows its title cards on it.
    DUVorudSplashUI2& splash() { return *splash_; }

    // ---- Documents (EditorDocuments.cpp)
    virtual bool load(const char* path, bool asSong);
    virtual bool save(bool saveAs);
    virtual bool openDialog();
    virtual bool newProject();

    // ---- Files of the editor
    /// Reads "Quorvenda.mru": at most 4 lines, most recent first.
    void loadRecentFiles();
    /// Writes "Quorvenda.mru" anew; false when it could not be written.
    bool writeRecentFiles() const;
    /// The window place and the song's settings into the preferences, then "Quorvenda.ini".
    bool savePreferences();
    /// Writes the song as "~recovery.xml" (through a temporary file); false when it could not.
    bool writeRecovery();
    /// After an abnormal end: "~recovery.zq" made anew from "~recovery.xml".
    static bool packRecovery();

    Engine& engine() { return plugin_.engine(); }
    /// The user's preferences, which the engine keeps: the editor changes them through the
    /// engine's named setters.
    const DUVorudPreferences& preferences() { return plugin_.engine().preferences(); }
    std::vector<std::string> recentFiles;
    char projectFolder[1024] = {};
    char sampleFolder[1024] = {};
    char instrumentFolder[1024] = {};
    /// The paths handed to `load`, in order.
    std::vector<std::string> loadRequests;
    /// The concert controller's window: made by "-concert" (a new one replaces the old).
    std::unique_ptr<Controller> concertController;
    /// The keyboard scheme as the preferences file carries it.
    static PreferencesScheme* preferencesScheme();
    /// Dropped song code actions (a refused command or key), for tests and diagnostics.
    int refusedActions = 0;

    // ---- More of the editor's state and commands
    /// Makes sample 1-2000 current; with `findInstrument`, also an instrument whose keys use it.
    bool selectSample(int number, bool findInstrument);
    /// A command of a named context: "PatternEditor", "PatternEditor.Pattern", else the root's.
    bool doContextCommand(int id, const char* context) override;
    void focusPatternEditor(bool redraw) override;
    void refreshPlaybackState(int parts, int entry) override { engine().refreshPlaylists(parts, entry, false); }
    std::string commandMenuText(int id, const char* context) override;
    int commandForKey(const KeyCode& key, const char* context) override;
    void cellMenu(Point at, DUVorudUI* from) override;
    void openHelp(const char* page) override;
    /// The cell menu's tables with the captions of the current shortcuts.
    std::vector<CommandMenuEntry> cellMenuEntries() override;
    /// Runs a command given by its dotted path ("PatternEditor.ToggleLayout") as a menu item
    /// runs it; false when no command has the path or nothing ran it.
    bool runMenuCommand(const std::string& path);
    /// The set list as the commands and each update use it (replaceable; by default the editor's
    /// own `setList` below).
    std::unique_ptr<SetListSeam> setListControl = makeSetListControl(*this);
    /// The folder of this editor's help archive (made with the editor, removed with it).
    /// How often the compact toolbar's readouts were refreshed.
    int readoutRefreshes = 0;

    // ---- Documents, save and export (EditorDocuments.cpp)
    /// The File menu's entries into the tree view (ids as runFileMenu takes them).
    void fillFileMenu(DUVorudTreeview& tree) override;
    /// Runs the File menu entry `id`; false for an id that names nothing.
    bool runFileMenu(int id) override;
    void openRecent(int index);
    void addRecentFile(const std::string& path, bool atBack);
    /// Asks whether to keep unsaved work before it is replaced: false when the user cancelled
    /// (or a wanted save did not happen). `saveAs` chooses the save that runs on Yes.
    bool keepUnsavedWork(bool saveAs);
    /// From the song's undo history when there is one (edits since the first entry, the newest
    /// not the save's); otherwise as the pattern editor says.
    bool isSongModified();
    /// 0 off, 1 audio capture armed, 3 video capture armed.
    void armExport(int mode);
    void exportAudio();
    bool exportToBundle();
    /// Offers the video capture at `capturePath` until it is moved or the user cancels.
    void exportVideo(const std::string& capturePath);
    /// A tutorial or example archive of the library's resources (kind 0 numbered, else named).
    struct Tutorial {
        int kind = 2;
        int number = 0;
        std::string name;
        bool operator==(const Tutorial& other) const {
            return kind == other.kind && (kind == 0 ? number == other.number : name == other.name);
        }
    };
    void loadTutorial(const Tutorial& tutorial);
    /// A named tutorial or example archive (the Help menu's entries).
    void loadTutorial(const std::string& archive) override { loadTutorial(Tutorial{2, 0, archive}); }
    /// The detections of an archive's "video.obj" (none: the help frame gets none); logs
    /// "Object detections loaded successfully." when they were read whole.
    void loadDetections(const FileBuffer* archive) override;
    /// The same for the song archive at `path`, read from the file without loading the archive
    /// whole; `isArchive` false (another kind of song) gives none.
    void loadDetections(const std::string& path, bool isArchive);
    /// The editor's vision object: the live scene the engine's detection messages feed, and the
    /// stored detections of the song's video with their scene.
    AI::Vision<AI::LiveScene>& vision() { return *vision_; }
    /// Selects a stored frame of detections (a number at or past the frame count: the last),
    /// feeds its records to the stored scene and writes the stored labels. False when no
    /// detections are loaded.
    bool selectFrame(std::uint32_t number);
    /// Writes "Persons", "Person", "Train", "Bicycle" and "Suitcase" of pattern 0 from the stored
    /// scene under the song's lock (1000 ms) and redraws their tracks. False without the lock.
    bool writeStoredVisionLabels();
    /// Hands the engine's queued detection messages to the live scene in order; once one was
    /// taken, writes the live labels of pattern 0 under the song's lock, tried briefly (a busy
    /// lock leaves the write to the next update). True when the labels were written.
    bool updateLiveVision();
    /// Takes the engine's help requests (show, video frame, focus) to the help panel in order and
    /// passes the help browser's traffic on. User-interface thread (the update).
    void updateHelp();
    /// The help panel's view of this editor (EditorHelp.cpp).
    std::unique_ptr<HelpOwner> makeHelpOwner();
    /// The tutorial whose text page is showing (process-wide).
    static Tutorial& lastTutorial();
    /// Whether the help frame draws detections now.
    bool detectionsShown = false;
    /// The folder of an absolute path becomes the project folder.
    void takeProjectFolder(const std::string& path);
    /// Asks through the main window when there is one.
    int ask(const char* text, const char* caption, int type);
    /// The set list the editor plays; emptied before any document is loaded. Every change
    /// holds setListLock (the video worker steps it on its own thread).
    PlaylistDocument setList;
    std::mutex setListLock;
    /// One step of the set list, carried out (`picture`: the video worker's step per picture).
    void stepSetList(bool picture = false);
    /// The set list's clock in seconds (tests set their own; empty: the system's).
    std::function<double()> setListClock;
    double setListTime() const;

    // ---- What the pattern editor's toolbar asks (EditorToolbar in PluginEditor.cpp)
    void fillChannelMenu(DUVorudTreeview& tree) override;
    /// Full screen: in the own host the host's window (its commands 2 and 1; in concert mode the
    /// button quits, command 9), elsewhere the main window. Escape leaves it.
    bool isFullScreen() override;
    void toggleFullScreen() override;
    std::string currentTutorial() override;
    const std::string& statusText() override { return sharedStatusText(); }
    bool isMainWindowShown() override { return main_ && shown_; }
    void setMainWindowShown(bool show) override;
    /// The compact toolbar (outside the own host, once open made it).
    DUVorudToolbarUI* compactToolbar() { return toolbarPanel_.get(); }

    // ---- The instrument chooser (EditorInstruments.cpp)
    /// Every instrument the song can use under its category; nothing without a song.
    void fillInstrumentTree(DUVorudTreeview& tree) override;
    /// The keyboard shortcuts panel the pattern options embed (made at the first ask).
    DUVorudUI* shortcutsPanel() override;

    // ---- MIDI input (EditorMidi.cpp)
    /// Once per update: answers a controller's colour request (0xF6) and, in MIDI-in mode, enters
    /// the notes played into the pattern at the cursor.
    void processMidiInput();
    /// The controller's code of a colour 0xRRGGBBAA: 64 + a palette index, else 16 R + 4 G + B of
    /// the nearest of four levels.
    static int controllerColourCode(std::uint32_t colour);
    /// The channel each MIDI note was entered on, for its note-off; -1 none.
    std::array<std::int8_t, 128> noteChannels = [] {
        std::array<std::int8_t, 128> none;
        none.fill(-1);
        return none;
    }();

    // ---- Video export (EditorVideo.cpp)
    static constexpr int kPaintWaitMs = 2000;  // a picture not painted by then ends the export
    bool isExportingVideo() override;
    void startVideoWorker();
    /// Ends a running worker (every wait of its own is bounded) and joins it.
    void stopVideoWorker();
    /// After Stop: the worker ended, its capture offered for export, capture disarmed.
    void finishVideoExport();
    /// The user-interface thread's part of each picture: called by update.
    void serviceVideoWorker();
    std::atomic<bool> videoRunning{false};
    std::atomic<int> videoFrames{0};

    X11MainFrame* mainWindow() { return main_.get(); }
    X11Frame* toolbarWindow() { return toolbar_.get(); }
    DUVorudPatternEditorUI* patternPanel() { return pattern_.get(); }
    /// Makes the main frame without a window (once; not while windows exist): the pattern editor
    /// in a frame of the size, taking keys through keyDown as the windowed editor does. For
    /// drivers without a display (the diagnostic tool, tests).
    bool openOffscreen(int width, int height);
    VSTMainFrame* offscreenFrame() { return offscreen_.get(); }
    bool isShown() const { return shown_; }
    int hotKeyCount() const;
    /// How many changed screen settings the editor has answered.
    int dpiChanges() const { return dpiChanges_; }

    /// The rectangle a new top-level main window is given: the remembered one when at least
    /// 20 x 20 pixels of it lie on a screen of the size, else the default.
    static X11::Box placement(const X11::Box& remembered, const X11::Box& byDefault, int screenWidth, int screenHeight);

private:
    // ---- The splash (EditorSplash.cpp)
    friend class EditorSplashLink;
    void makeSplash();
    /// Lays the splash on the main frame's overlay layer; the first time it shows it.
    void addSplashOverlay();
    /// A key or command while the splash covers the editor: its hide request.
    bool dismissSplash();
    std::unique_ptr<EditorSplashLink> splashLink_;
    std::unique_ptr<DUVorudSplashUI2> splash_;
    bool afterSplashDue_ = false;

    // ---- Video export (EditorVideo.cpp)
    void videoExportWorker();
    std::thread videoThread_;
    std::uint64_t videoWindow_ = 0;  // the main window the worker grabs, taken before it starts
    std::mutex paintLock_;
    std::condition_variable painted_;
    bool paintWanted_ = false;
    bool paintDone_ = false;
    std::atomic<bool> videoStop_{false};
    std::atomic<bool> videoFailed_{false};
    std::atomic<const char*> videoFailure_{nullptr};  // the worker's reason to end, shown once joined

    void toggleShown();
    void toggleAlwaysOnTop();
    /// Cancels the waits of a command that waits and resumes it until it ends (bounded): its box
    /// answers Cancel (or No, or nothing chosen), so closing loses nothing.
    void finishCommand();
    /// What the windows show without running a command: the toolbar's readouts and the pattern
    /// editor's repaint.
    void refreshWindows();
    void installKeyFilter();
    void periodicTasks();
    /// The editor's update while the splash shows: the main frame repaints; the hand-over due
    /// after its fade-out runs here, outside any paint.
    void splashTasks();
    bool commandFromCode(const std::string& name);
    bool playsNotes(const KeyCode& key);
    void removeHotKeys();

    IPlugin& plugin_;
    bool ownHost_ = false;
    Vst::ERect rect_{};
    Window hostWindow_ = 0;
    std::unique_ptr<X11Frame> toolbar_;
    std::unique_ptr<X11MainFrame> main_;
    std::unique_ptr<Importer> importer_;  // goes before the main window it stays above
    std::unique_ptr<DUVorudToolbarUI> toolbarPanel_;
    std::unique_ptr<DUVorudPatternEditorUI> pattern_;
    std::unique_ptr<VSTMainFrame> offscreen_;
    std::unique_ptr<DUVorudKeyboardUI2> shortcuts_;
    /// Makes the pattern editor for a frame of the size once, and shows it as the focused view.
    void makePatternEditor(int width, int height);
    std::unique_ptr<AI::Vision<AI::LiveScene>> vision_ = std::make_unique<AI::Vision<AI::LiveScene>>();
    std::unique_ptr<std::uint8_t[]> visionMessage_ = std::make_unique<std::uint8_t[]>(DetectionInbox::kMessageBytes);
    bool shown_ = true;
    bool focusLost_ = false;
    bool ready_ = true;
    int activeArea_ = -1;
    std::vector<int> hotKeys_;
    X11TimerService timers_;
    TimerService* previousTimers_ = nullptr;
    System::Desktop* previousDesktop_ = nullptr;
    bool servicesTaken_ = false;  // the two above hold what open replaced
    int dpiChanges_ = 0;
    bool keyFilter_ = false;
    bool capsLock_ = false;
    KeyCode previousKey_{};
    bool inKeyCommand_ = false;  // a key press's command is running (perhaps waiting in a dialog)
    System::Fiber commands_;     // the host entries' work: suspended while it waits for the user
    int statusHold_ = 0;
    int statusTicksLeft_ = 0;    // the log's status line's beats left at the last update
    double lastUpdateAt_ = 0.0;  // when periodicTasks last ran (0: never)
    std::string lastStatus_;
    double lastAutosave_ = 0.0;
    bool autosaved_ = false;
    bool wroteRecovery_ = false;     // "~recovery.xml" is this editor's own copy
    bool unpackedRecovery_ = false;  // an earlier end's copy could not be packed: left untouched
    bool libraryAsked_ = false;      // the library's background load was asked for
    std::unique_ptr<HelpOwner> helpOwner_ = makeHelpOwner();  // what the help panel asks of this editor
    double modalCheckedAt_ = 0.0;    // when a host's modal dialog was last looked for
    bool steppedAside_ = false;      // the main window was hidden for a host's modal dialog
};

/// Installs the editor for the plug-ins made from now on.
void installPluginEditor();

}  // namespace TQ
