// The song viewer's window and song (Importer.h).
#include "ui/score/Importer.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/instruments/FileKinds.h"
#include "engine/model/Module.h"
#include "engine/model/SongLoader.h"
#include "platform/Desktop.h"
#include "platform/Dpi.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Mutex.h"

#include <algorithm>
#include <cstring>

namespace TQ {

namespace TopWindow {
namespace {
Factory& installed() {
    static Factory factory;
    return factory;
}
}  // namespace

void setFactory(Factory factory) { installed() = std::move(factory); }

std::unique_ptr<IWindow> create(const Spec& spec) {
    const Factory& factory = installed();
    return factory ? factory(spec) : nullptr;
}
}  // namespace TopWindow

namespace {

void report(const char* text, int type, float value) {
    if (Global* g = Global::instance()) g->message(text, type, value);
}

}  // namespace

Importer::Importer(Engine& engineIn, DUVorudEditor* editor) : engine(engineIn), viewerSong(std::make_unique<Module>()) {
    // Both songs share the built-in library: instrument numbers past the song's own name it.
    if (engine.module) viewerSong->instruments.next = engine.module->instruments.next;
    panel = std::make_unique<DUVorudViewerUI>(this, editor, viewerSong.get(), engine.module);
    TopWindow::Spec spec;
    spec.bounds = {scaleToDpi(100), scaleToDpi(100), scaleToDpi(100) + scaleToDpi(640),
                   scaleToDpi(100) + scaleToDpi(480)};
    spec.title = kTitle;
    spec.content = panel.get();
    spec.drops = this;
    spec.owner = editor;
    spec.keys = [this](const KeyCode& k) { onKey(k); };
    win = TopWindow::create(spec);
    // The window's size until a window hands its own (none in the tools).
    Rect size{0, 0, spec.bounds.width(), spec.bounds.height()};
    panel->setBounds(size);
    panel->showPattern(0);
}

Importer::~Importer() {
    Timer::stop();
    // Neither slot 0 nor a ringing note may be left on a song that goes away.
    if (everPlayed || slotOnViewerSong()) engine.returnToOwnSong();
    // The window goes first: it holds the panel and hands drops to this importer.
    win.reset();
    panel.reset();
}

void Importer::show(bool shown) {
    visible = shown;
    if (win) win->show(shown);
    if (shown) {
        stopAfterFire = false;
        start(kTimerMs);
    } else {
        Timer::stop();
    }
}

Control::Value Importer::onKey(const KeyCode& key) { return panel->onKey(key); }

void Importer::onTimer() {
    if (panel && panel->isDirty()) redrawWindow();
}

void Importer::redrawWindow() {
    if (win && win->frame()) win->frame()->redraw();
}

void Importer::onDrop(const char* path) {
    if (!path) return;
    (void)loadSong(path);  // the loader reported its own failures
    panel->refresh(true);
    panel->showFirstPattern();
    redrawWindow();
}

std::string Importer::folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

void Importer::mapChannels(Channel* channels, int count) {
    for (int c = 0; c < count;) {
        Channel& lead = channels[c];
        lead.index = c;
        lead.groupLeader = c;
        // Files hold any polyphony: a group takes at least its leader and never passes the end.
        const int p = std::clamp(lead.polyphony, 1, count - c);
        lead.polyphony = p;
        for (int k = 1; k < p; ++k) {
            channels[c + k].polyphony = 1;
            channels[c + k].groupLeader = c;
        }
        c += p;
    }
}

int Importer::loadSong(const std::string& path) {
    // Slot 0 must not go on with a song that is about to be replaced (notes of a stopped
    // transport still ring out from it).
    if (slotOnViewerSong()) stop();
    int result = -1;
    if (songFileKind(path.c_str()) != SongFileKind::none) {
        result = TQ::loadSong(engine, path.c_str(), viewerSong.get());
        MutexLock lock(*viewerSong, 1000);
        if (lock.taken()) {
            viewerSong->reverbType = 1;
            viewerSong->reverbAmount = 128;
            mapChannels(viewerSong->channels.data(), kChannels);
            const std::size_t slash = path.rfind('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            std::memset(viewerSong->title, 0, sizeof viewerSong->title);
            std::memcpy(viewerSong->title, name.data(), std::min(name.size(), sizeof viewerSong->title - 1));
        }
    }
    folderPath = folderOf(path);
    writeAnalysis();
    return result;
}

void Importer::writeAnalysis() {
    std::string file;
    if (!getUserDataPath(file, kAnalysisFile)) return;
    const std::string text = folderPath + "\n" + extra;
    (void)System::replaceFile(file, text.data(), text.size());  // nothing reads it: a failure is no loss
}

void Importer::openSongDialog() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::open;
    request.title = "Load Song...";
    request.folder = folderPath;
    request.filters = {{"Standard MIDI File", "*.mid"}, {"Quorvenda Project", "*.zq"}, {"Tovanel Project", "*.zip"}};
    request.owner = win && win->frame() ? win->frame()->getHWND() : nullptr;
    std::string chosen;
    const int answer = fileDialog(request, chosen);
    if (answer != FileDialogAnswer::kChosen) {
        if (answer == FileDialogAnswer::kCancelled) report("Loading... cancelled.", 0, -1.0f);
        return;
    }
    if (win) win->setTitle("Loading " + chosen + "...");
    (void)loadSong(chosen);
    panel->refresh(true);
    panel->showFirstPattern();
    redrawWindow();
    if (win) win->setTitle(chosen);
}

void Importer::playOrder(int order, int row) {
    // The engine's messages (no order list, a row the song does not play) are its own.
    everPlayed = true;
    (void)engine.playSong(*viewerSong, order, row);
}

bool Importer::slotOnViewerSong() {
    const Module* played = nullptr;
    return engine.playedSong(played, Engine::kTransportWaitMs) && played == viewerSong.get();
}

void Importer::stop() { (void)engine.returnToOwnSong(); }

bool Importer::playingViewerSong() {
    if (!engine.isPlaying()) return false;
    const Module* played = nullptr;
    return engine.playedSong(played, kReadWaitMs) && played == viewerSong.get();
}

bool Importer::playPosition(int& pattern, int& row, double& overviewRow) {
    if (!engine.isPlaying() || !engine.module) return false;
    MutexLock lock(*engine.module, kReadWaitMs);
    if (!lock.taken()) return false;
    const Module* played = nullptr;
    if (!engine.playedSong(played, 0) || played != viewerSong.get()) return false;
    pattern = engine.transport().currentPattern();
    row = engine.transport().currentRow();
    if (pattern < 0 || pattern >= kMaxPatterns || row < 0) return false;
    overviewRow = panel->orderPane().patternTop(pattern) + row;
    return true;
}

void Importer::loadListed(const std::string& path) {
    (void)loadSong(path);
    panel->refresh(false);
    panel->showOrderEntry(0);
    redrawWindow();
}

void Importer::channelToggled(int channel, bool wasActive) {
    Module* user = engine.module;
    if (!user || channel < 0 || channel >= kChannels) return;
    {
        MutexLock lock(*user, 1000);
        if (!lock.taken()) return;
        Channel& c = user->channels[static_cast<std::size_t>(channel)];
        const bool active = c.active & 1;
        // The user's channel follows only where it was in the state the viewer's left.
        if (wasActive && active) c.active = 2;
        else if (!wasActive && !active) c.active = 3;
    }
    engine.loadChannelActive();
}

}  // namespace TQ
