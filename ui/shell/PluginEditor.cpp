#include "ui/shell/PluginEditor.h"
#include "ui/shell/ImporterWindow.h"
#include "ui/shell/KeyboardShortcuts.h"

#include "ui/shell/CommandMenus.h"
#include "ui/shell/EditorSplash.h"

#include "ui/shell/Controller.h"

#include "platform/Dpi.h"
#include "platform/FileInfo.h"
#include "platform/Files.h"
#include "platform/keys/KeyboardLayout.h"
#include "platform/Folders.h"
#include "platform/Mutex.h"
#include "platform/SystemLog.h"
#include "platform/SystemTime.h"
#include "platform/x11/Connection.h"
#include "platform/x11/HotKeys.h"
#include "platform/x11/WorkArea.h"
#include "platform/x11/X11Desktop.h"
#include "ui/shell/DUVorudCommandScheme.h"
#include "ui/shell/WidgetServicesBinding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace TQ {

namespace {

// The top-level main window's place, kept while the process lives: the next one opens there.
X11::Box gRemembered{};

int editorWidth(bool ownHost) { return ownHost ? scaleToDpi(1024) : DUVorudToolbarUI::defaultEditorWidth(); }
int editorHeight(bool ownHost) { return ownHost ? scaleToDpi(768) : DUVorudToolbarUI::defaultEditorHeight(); }

// What the key typing `c` gives with Shift, by the keyboard layout in use; 0 when no key types
// `c` unshifted.
std::uint8_t shiftedForm(int c) {
    if (c <= 0 || c > 255) return 0;
    const KeyboardLayout& layout = KeyboardLayout::current();
    const KeyboardLayout::Place place = layout.places[c];
    return place.key && !place.shifted ? layout.keys[place.key].shifted : 0;
}

// The VST virtual key of Escape.
constexpr int kEscapeKey = 6;
// The smallest main window worth keeping below the toolbar on a small screen.
constexpr int kLeastMainWidth = 400, kLeastMainHeight = 300;

// A host's key: its modifier bits are ours; the character it produces is worked out from the
// base character, Shift and Caps Lock (hosts send the base character only).
KeyCode keyCodeOf(const Vst::VstKeyCode& key, bool released) {
    KeyCode k;
    k.character = key.character;
    k.virtualKey = key.virt;
    k.modifiers = key.modifier & 0x0F;
    k.released = released ? 1 : 0;
    const int c = key.character;
    if (c) {
        const bool shift = released ? (k.modifiers & KeyModifier::kShift) != 0 : k.modifiers == KeyModifier::kShift;
        if (c >= 'a' && c <= 'z')
            k.translated = isCapsLockOn() == shift ? static_cast<std::uint8_t>(c) : shiftedForm(c);
        else k.translated = shift ? shiftedForm(c) : static_cast<std::uint8_t>(c);
    }
    return k;
}

std::unique_ptr<Vst::AEffEditor> makeEditor(IPlugin& plugin) { return std::make_unique<PluginEditor>(plugin); }

// The library's plug-ins get this editor from load on.
[[maybe_unused]] const bool editorInstalled = (installPluginEditor(), true);

}  // namespace

void installPluginEditor() { DUVorudPlugin::setEditorFactory(&makeEditor); }

// ---- PanelSeam

void PanelSeam::draw(IDrawContext* ctx) {
    Rect r = rect;
    drawPanelFrame(ctx, r, title_.c_str());
    setDirty(false);
}

Control::Value PanelSeam::onKey(const KeyCode& key) {
    keys.push_back(key);
    return Value::integer(1);
}

Control::Value PanelSeam::onMouse(Point, int flags) {
    // Moves without a button are not recorded: only presses, drags and releases.
    if (flags) {
        char line[16];
        std::snprintf(line, sizeof line, "m%x", static_cast<unsigned>(flags));
        events.emplace_back(line);
    }
    return Value::integer(1);
}

Control::Value PanelSeam::onScroll(Point, float vertical, float horizontal) {
    char line[32];
    if (horizontal == 0) std::snprintf(line, sizeof line, "s%+g", vertical);
    else std::snprintf(line, sizeof line, "s%+g%+g", vertical, horizontal);
    events.emplace_back(line);
    return Value::integer(1);
}

// ---- PluginEditor

namespace {

// The keyboard scheme as the preferences file carries it.
class SchemeInPreferences : public PreferencesScheme {
public:
    void loadDefaults() override { DUVorudCommandScheme::Default().loadDefaults(); }
    void readScheme(FileBuffer& reader, const XmlElement& element, double version) override {
        DUVorudCommandScheme& scheme = DUVorudCommandScheme::Default();
        scheme.readXml(reader, element);
        scheme.upgradeScheme(version);
    }
    bool writeScheme(std::FILE* file) override {
        DUVorudCommandScheme::Default().writeXml(file);
        return std::ferror(file) == 0;
    }
};

SchemeInPreferences schemeInPreferences;

}  // namespace

PreferencesScheme* PluginEditor::preferencesScheme() { return &schemeInPreferences; }

PluginEditor::PluginEditor(IPlugin& plugin) : plugin_(plugin) {
    ownHost_ = plugin.hostProductIs("Quorvenda");
    bindWidgetServices();
    makeSplash();
    // A song left by a run that did not end normally is offered after the splash. A copy that
    // cannot be packed stays as it is rather than be overwritten.
    if (!packRecovery()) {
        std::string xml;
        unpackedRecovery_ = getUserDataPath(xml, "~recovery.xml") && System::pathError(xml) == 0;
    }
    engine().attachEditor(static_cast<DUVorudEditor*>(this));
    // The file's values again, now with the keyboard scheme.
    engine().loadPreferences(&schemeInPreferences);
    std::snprintf(projectFolder, sizeof projectFolder, "%s", preferences().projectpath);
    std::snprintf(sampleFolder, sizeof sampleFolder, "%s", preferences().samplepath);
    std::snprintf(instrumentFolder, sizeof instrumentFolder, "%s", preferences().instrumentpath);
    alwaysOnTop = preferences().alwaysontop;
    loadRecentFiles();
    // A changed screen setting gives the widgets' default sizes anew and a repaint.
    X11::Connection::setDpiChangedHandler([this] {
        ++dpiChanges_;
        Control::defaultStyle();
        if (toolbarPanel_) toolbarPanel_->invalidateCache();
        if (pattern_) pattern_->invalidateCache();
        if (toolbar_) toolbar_->redraw();
        if (main_) main_->relayout();
    });
}

PluginEditor::~PluginEditor() {
    // A command waiting for the user (the plug-in unloads with a box up) ends first, its box
    // answered as cancelled, while everything it uses is whole.
    finishCommand();
    concertController.reset();  // its window and timer go while the editor is whole
    close();
    // What runs beside the editor ends before anything it uses goes.
    if (libraryAsked_) LibraryLoader::stopAndJoin(engine());
    X11::Connection::setDpiChangedHandler({});
    engine().attachEditor(nullptr);
    writeRecentFiles();
    savePreferences();
    // A normal end leaves no recovery file of its own (another's is not this editor's to remove).
    std::string recovery;
    if (wroteRecovery_ && getUserDataPath(recovery, "~recovery.xml")) std::remove(recovery.c_str());
}

bool PluginEditor::getRect(Vst::ERect** rect) {
    // Scaled by the screen's setting as it is known now.
    rect_ = {0, 0, static_cast<std::int16_t>(editorHeight(ownHost_)), static_cast<std::int16_t>(editorWidth(ownHost_))};
    *rect = &rect_;
    return true;
}

bool PluginEditor::open(void* parent) {
    if (toolbar_) close();
    hostWindow_ = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent));
    blocked = false;
    const int w = ownHost_ ? 1024 : editorWidth(false), h = ownHost_ ? 768 : editorHeight(false);
    toolbar_ = std::make_unique<X11Frame>(this, hostWindow_, X11::Box{0, 0, w, h}, "Toolbar");
    if (!toolbar_->valid()) {
        // No display, or the host's window is gone: there is no editor to show.
        toolbar_.reset();
        return false;
    }
    toolbarFrame = toolbar_.get();
    // While open, the editor's windows are X windows: the desktop services and the widgets'
    // timers go there. Taken here, not when made, so an editor never opened replaces nothing.
    if (!servicesTaken_) {
        previousDesktop_ = System::setDesktop(&X11::desktop());
        previousTimers_ = setTimerService(&timers_);
        servicesTaken_ = true;
    }
    toolbar_->keys = [this](const KeyCode& k) { handleKey(k); };
    if (!ownHost_) {
        // Made once: it outlives close and open.
        if (!toolbarPanel_) toolbarPanel_ = std::make_unique<DUVorudToolbarUI>(this, &engine());
        toolbarPanel = toolbarPanel_.get();
        toolbar_->setContent(toolbarPanel_.get());
        toolbar_->window().show(true);
    }
    return true;
}

void PluginEditor::close() {
    // A box, menu or dialog up goes first, answered as its cancel; the command ends before the
    // windows it may still use go.
    finishCommand();
    // The worker waits for paints of the windows that go now.
    stopVideoWorker();
    // A video capture cannot outlive the windows it films: disarmed (the plug-in would go on
    // sounding silent) and its partial file removed.
    if (engine().captureMode() == 3) {
        armExport(0);
        std::remove((engine().userPath() + ".mp4").c_str());
    }
    importer_.reset();
    if (main_) {
        if (shown_) hideMainWindow();
        removeHotKeys();
        if (keyFilter_) {
            X11::HotKeys::setWindowKey({}, nullptr);
            keyFilter_ = false;
        }
        mainFrame = nullptr;
        main_.reset();
        steppedAside_ = false;
    }
    toolbarFrame = nullptr;
    toolbar_.reset();
    if (servicesTaken_) {
        setTimerService(previousTimers_);
        System::setDesktop(previousDesktop_);
        servicesTaken_ = false;
    }
}

void PluginEditor::idle() {
    if (commands_.waiting()) {
        // A command waits for the user: the box's events and our windows' paints go on, and the
        // command looks at its answer. Input to the editor's own frames starts nothing meanwhile
        // (blocked), as a modal box's owner takes none; the update's tasks wait for its end.
        refreshWindows();
        const bool was = blocked;
        blocked = true;
        X11::Connection::pump();
        blocked = was;
        commands_.resume();
        return;
    }
    // Events our frames handle (clicks, keys, menus) and the update's tasks (the start-up
    // question) run as commands: a wait in them returns here at once.
    runCommand([this] {
        X11::Connection::pump();
        update();
    });
}

bool PluginEditor::runCommand(std::function<void()> work) {
    if (commands_.busy() && System::Fiber::current() != &commands_) return false;
    if (System::Fiber::inside() || !commands_.valid()) {
        work();
        return true;
    }
    commands_.run(std::move(work));
    return true;
}

void PluginEditor::finishCommand() {
    if (!commands_.busy()) return;
    commands_.cancelWaits();
    // Closed from the command itself: its later waits answer at once and it ends on its own.
    if (System::Fiber::current() == &commands_) return;
    const bool was = blocked;
    blocked = true;
    // Each cancelled wait answers at once: a few rounds end any command.
    constexpr int kRounds = 100;
    if (!commands_.finish(kRounds))
        System::logLine("WARNING: a command did not end when the editor closed; its waits answer at once.");
    blocked = was;
}

int PluginEditor::idleDescriptor() {
    Display* display = X11::Connection::display();
    return display ? ConnectionNumber(display) : -1;
}

int PluginEditor::idleDueMs() {
    // Windows not made yet, inside an update, or a command waiting for the user (its box's
    // events, a dialog program's end): the display's beat.
    if (!main_ || !ready_ || commands_.waiting()) return kBusyIdleMs;
    // Events a reply took into Xlib's queue leave the descriptor quiet: they are handled at once.
    if (X11::Connection::waitForEvent(0)) return 0;
    const TransportMode mode = engine().transport().mode();
    auto* plugin = dynamic_cast<DUVorudPlugin*>(&plugin_);
    const bool busy = (splash_ && splash_->isVisible()) || !autosaved_ ||
                      (mode != TransportMode::stopped && mode != TransportMode::idle) || videoRunning.load() ||
                      setListControl->hasItems() || (plugin && plugin->argumentText()[0]) || !ownHost_ ||
                      main_->helpBusy();
    if (busy) return kBusyIdleMs;
    int due = kQuietIdleMs;
    // A status line goes when the log's hold or the editor's own ends, counted in display beats.
    for (const int beats : {statusHold_, statusTicksLeft_})
        if (beats > 0) due = std::min(due, beats * kBusyIdleMs);
    if (const int timer = X11::Connection::msUntilNextTimer(); timer >= 0) due = std::min(due, timer);
    return due;
}

void PluginEditor::update() {
    if (!ready_) return;  // an update is running already (a message box's loop, say)
    ready_ = false;
    if (!main_ && toolbar_) {
        createWindows(hostWindow_);
        if (shown_) showMainWindow();
    }
    // The built-in library loads in the background once (the engine knows whether it still
    // holds its defaults).
    if (!libraryAsked_) {
        libraryAsked_ = true;
        LibraryLoader::start(engine());
    }
    // A window kept above all others would cover a host's modal dialog: it steps aside while
    // one is shown (looked for four times a second), and only what stepped aside comes back.
    const double now = getTimeSeconds();
    if (!ownHost_ && main_ && now - modalCheckedAt_ >= 0.25) {
        modalCheckedAt_ = now;
        const bool aside = shown_ && preferences().alwaysontop && X11::modalDialogShownFor(hostWindow_);
        if (aside && main_->shown()) {
            main_->show(false);
            steppedAside_ = true;
        } else if (!aside && steppedAside_) {
            steppedAside_ = false;
            if (shown_) main_->show(true);
        }
    }
    if (main_) {
        handleStartArgument();
        serviceVideoWorker();
        processMidiInput();
        if (!videoRunning.load() && setListControl->hasItems()) setListControl->step();
        periodicTasks();
        // The song is kept for recovery every 5 minutes while nothing plays (the first at once).
        const TransportMode mode = engine().transport().mode();
        if ((mode == TransportMode::stopped || mode == TransportMode::idle) &&
            (!autosaved_ || now - lastAutosave_ > 300.0)) {
            autosaved_ = true;
            lastAutosave_ = now;
            writeRecovery();
        }
    }
    updateLiveVision();
    updateHelp();
    ready_ = true;
}

X11::Box PluginEditor::placement(const X11::Box& remembered, const X11::Box& byDefault, int screenWidth,
                                 int screenHeight) {
    const int across = std::min(remembered.right, screenWidth) - std::max(remembered.left, 0);
    const int down = std::min(remembered.bottom, screenHeight) - std::max(remembered.top, 0);
    const bool usable = remembered.width() > 0 && remembered.height() > 0 && across >= 20 && down >= 20;
    return usable ? remembered : byDefault;
}

void PluginEditor::createWindows(Window parent) {
    if (!toolbar_) return;
    const int w = ownHost_ ? 1024 : scaleToDpi(1024), h = ownHost_ ? 768 : scaleToDpi(768);
    if (ownHost_) {
        main_ = std::make_unique<X11MainFrame>(this, parent, X11::Box{0, 0, w, h}, 0, true);
        if (main_->valid()) main_->show(true);
    } else {
        const X11::Box tb = toolbar_->window().screenBounds();
        const X11::Box byDefault{tb.left, tb.bottom + 10, tb.left + w, tb.bottom + 10 + h};
        // The first window of the process opens where the preferences last saw it.
        const DUVorudPreferences& p = preferences();
        if (gRemembered.width() == 0 && gRemembered.height() == 0 && p.positionx2 != p.positionx1)
            gRemembered = {p.positionx1, p.positiony1, p.positionx2, p.positiony2};
        const X11::Box screen = X11::screenBox();
        // Kept inside the work area: below the toolbar while a useful height is left there.
        const X11::Box r = X11::fitFromCorner(placement(gRemembered, byDefault, screen.width(), screen.height()),
                                              X11::workArea(), kLeastMainWidth, kLeastMainHeight);
        gRemembered = r;
        main_ = std::make_unique<X11MainFrame>(this, 0, r, parent, false);
    }
    if (!main_->valid()) {
        main_.reset();
        return;
    }
    mainFrame = main_.get();
    main_->setHelpOwner(helpOwner_.get());
    main_->client().keys = [this](const KeyCode& k) { handleKey(k); };
    if (!ownHost_) main_->client().movedTo = [this] { gRemembered = main_->getBounds(); };

    // A key another client holds already is skipped without a word.
    for (const char* key : {"Ctrl-Alt-r", "Ctrl-Alt-F2"})
        if (int id = X11::HotKeys::add(KeyBinding::fromText(key), [this] { toggleShown(); })) hotKeys_.push_back(id);
    if (int id = X11::HotKeys::add(KeyBinding::fromText("Ctrl-Alt-t"), [this] { toggleAlwaysOnTop(); }))
        hotKeys_.push_back(id);
    if (preferences().keyboardmode == 1) installKeyFilter();

    const Rect client = main_->client().getWindowRect();
    makePatternEditor(std::max(1, client.width()), std::max(1, client.height()));
    main_->setContent(pattern_.get());
    addSplashOverlay();
    alwaysOnTop = preferences().alwaysontop;
    if (!ownHost_) main_->setTopmost(alwaysOnTop && !X11::modalDialogShownFor(parent));
    focusedView = pattern_.get();
    if (toolbar_ && !main_->shown()) showMainWindow();
    pattern_->setDirty(true);
    activeArea_ = 1;
    setBaseOctave(4);
    // The library's piano is the first instrument to play.
    const int piano = libraryPiano();
    selectInstrument(piano >= 0 ? piano + 1 : 0, false);
}

Importer* PluginEditor::importer(bool make) {
    if (!importer_ && make) {
        TopWindow::setFactory(makeImporterWindow);
        importer_ = std::make_unique<Importer>(engine(), this);
        importer_->viewer().setFileList(makeImporterFileList());
    }
    return importer_.get();
}

void PluginEditor::showImporter() { importer(true)->show(true); }

Window PluginEditor::mainWindowHandle() { return main_ && main_->valid() ? main_->client().window().handle() : 0; }

int PluginEditor::libraryPiano() {
    // The library's worker fills its records under the song's lock.
    Module& song = *engine().module;
    MutexLock lock(song, 1000);
    return lock.taken() ? song.instruments.findByLabel("Pn") : -1;
}

DUVorudUI* PluginEditor::shortcutsPanel() {
    if (!shortcuts_) {
        shortcuts_ = std::make_unique<DUVorudKeyboardUI2>(this);
        shortcuts_->setVisible(false);
    }
    return shortcuts_.get();
}

void PluginEditor::makePatternEditor(int width, int height) {
    if (!pattern_) {
        pattern_ = std::make_unique<DUVorudPatternEditorUI>(Rect{0, 0, width, height}, this, &engine());
        pattern_->setRect({0, 0, width, height});
    }
    patternEditor = pattern_.get();
}

namespace {

// A frame with a size and no window: what the panels ask of their frame, answered without X.
class OffscreenFrame : public IFrame {
public:
    OffscreenFrame(DUVorudEditor* owner, int width, int height) : owner_(owner), rect_{0, 0, width, height} {}
    Rect getWindowRect() override { return rect_; }
    DUVorudEditor* getEditor() override { return owner_; }

private:
    DUVorudEditor* owner_;
    Rect rect_;
};

// The editor's main frame without a window: message boxes go where the platform sends them
// without one, menus choose nothing.
class OffscreenMainFrame : public VSTMainFrame {
public:
    OffscreenMainFrame(DUVorudEditor* owner, int width, int height) : client_(owner, width, height) { editor = owner; }
    IFrame* getClientFrame() override { return &client_; }

private:
    OffscreenFrame client_;
};

}  // namespace

// ---- What the pattern editor's toolbar asks

void PluginEditor::fillChannelMenu(DUVorudTreeview& tree) {
    static const CommandMenus::Items items = {
        {307, "PatternEditor"}, {308, "PatternEditor"}, {CommandMenu::Item::kSeparator, "-"}, {39, "PatternEditor"}};
    tree.clear();
    CommandMenus::addCommandMenu(tree, items);
}

void PluginEditor::setMainWindowShown(bool show) {
    if (!main_) return;
    if (!show) {
        hideMainWindow();
        return;
    }
    // Shown again, or raised when it shows.
    if (!shown_) showMainWindow();
    else main_->show(true);
}

std::string PluginEditor::currentTutorial() { return lastTutorial().kind == 0 ? std::string() : lastTutorial().name; }

bool PluginEditor::openOffscreen(int width, int height) {
    if (main_) return false;
    if (!offscreen_) offscreen_ = std::make_unique<OffscreenMainFrame>(this, width, height);
    mainFrame = offscreen_.get();
    makePatternEditor(width, height);
    pattern_->setRect({0, 0, width, height});
    focusedView = pattern_.get();
    activeArea_ = 1;
    return true;
}

void PluginEditor::showMainWindow() {
    if (!main_) return;
    focusLost_ = false;
    shown_ = true;
    if (toolbarPanel_) {
        toolbarPanel_->setValue(1);
        toolbarPanel_->setDirty(true);
    }
    if (!ownHost_) {
        main_->show(true);
        // The stored show command: 3 shows the window maximised.
        main_->client().window().setState(X11::FrameWindow::WindowState::Maximised, preferences().windowstate == 3);
    }
}

void PluginEditor::hideMainWindow() {
    if (ownHost_ || !main_ || !shown_) return;
    shown_ = false;
    if (toolbarPanel_) {
        toolbarPanel_->setValue(0);
        toolbarPanel_->setDirty(true);
    }
    gRemembered = main_->getBounds();
    engine().setWindowPlace(gRemembered.left, gRemembered.top, gRemembered.right, gRemembered.bottom);
    main_->show(false);
}

bool PluginEditor::isFullScreen() {
    if (ownHost_) {
        auto* plugin = dynamic_cast<DUVorudPlugin*>(&plugin_);
        IHost* host = plugin ? plugin->hostObject() : nullptr;
        const auto* flag = host ? reinterpret_cast<const char*>(host->command(2, 0, 0)) : nullptr;
        return flag && *flag;
    }
    return main_ && main_->isFullScreen();
}

void PluginEditor::toggleFullScreen() {
    if (ownHost_) {
        auto* plugin = dynamic_cast<DUVorudPlugin*>(&plugin_);
        // In concert mode the button quits (the host asks first).
        const bool concert = engine().services() && engine().services()->concert;
        if (IHost* host = plugin ? plugin->hostObject() : nullptr) host->command(concert ? 9 : 1, 0, 0);
        return;
    }
    if (main_) main_->setFullScreen(!main_->isFullScreen());
}

void PluginEditor::toggleShown() {
    if (shown_) hideMainWindow();
    else showMainWindow();
}

void PluginEditor::removeHotKeys() {
    for (int id : hotKeys_) X11::HotKeys::remove(id);
    hotKeys_.clear();
}

void PluginEditor::installKeyFilter() {
    if (keyFilter_) return;
    keyFilter_ = true;
    // Ahead of every window of ours: Ctrl+Alt+K switches manual key mode. The windows hand all
    // other keys to the editor themselves.
    X11::HotKeys::setWindowKey(KeyBinding::fromText("Ctrl-Alt-k"), [this] {
        if (blocked) return false;
        setKeyboardMode(preferences().keyboardmode == 1 ? 0 : 1, false);
        return true;
    });
}

int PluginEditor::hotKeyCount() const { return static_cast<int>(hotKeys_.size()); }

bool PluginEditor::handleKey(const KeyCode& key) {
    // A drop list's popup is open: every key path ignores keys.
    if (blocked) return false;
    KeyCode k = key;
    if (k.released) return keyUp(k);
    // Escape always leaves full screen: a screen without the window manager's frame offers no
    // other way out.
    if (k.virtualKey == kEscapeKey && !k.modifiers && isFullScreen()) {
        toggleFullScreen();
        return true;
    }
    // A key's command may wait in a dialog (a file dialog, a question box) whose wait keeps our
    // windows' events flowing: a key pressed in our windows meanwhile would start a second
    // command inside the first, as if the dialog were not modal. Releases still pass, so that a
    // key held before the dialog ends its note.
    if (inKeyCommand_) return false;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    };
    inKeyCommand_ = true;
    Running running{inKeyCommand_};
    return keyDown(k);
}

bool PluginEditor::onKeyDown(const Vst::VstKeyCode& key) {
    if (blocked || (!main_ && !offscreen_)) return false;
    // A command waits for the user: the key starts no second one inside it.
    if (commands_.busy() && System::Fiber::current() != &commands_) return false;
    // By value: the command may outlive this call, suspended in a box.
    return runCommand([this, k = keyCodeOf(key, false)]() mutable { keyDown(k); });
}

bool PluginEditor::onKeyUp(const Vst::VstKeyCode& key) {
    if (blocked || (!main_ && !offscreen_)) return false;
    KeyCode k = keyCodeOf(key, true);
    // Releases still pass while a command waits, so that a key held before it ends its note.
    if (commands_.busy()) return keyUp(k);
    return runCommand([this, k]() mutable { keyUp(k); });
}

}  // namespace TQ
