// qvtool edit: the plug-in and its editor made as a host makes them, the editor's main frame
// off-screen, and a script of keys, commands and mouse events run through the editor's own paths.
#include "tools/QvtoolEdit.h"

#include "ui/score/Importer.h"
#include "tools/QvtoolEditScript.h"

#include "engine/core/Plugin.h"
#include "engine/model/SongArchive.h"
#include "platform/Desktop.h"
#include "platform/Dpi.h"
#include "platform/Mutex.h"
#include "platform/keys/KeyCode.h"
#include "platform/vst/AudioEffectX.h"
#include "platform/x11/Connection.h"
#include "platform/x11/X11Desktop.h"
#include "ui/shell/PluginEditor.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace Qvtool {

const char* const kEditUsage = "       qvtool edit IN|new OUT.zq --script FILE [--size WxH] [--dpi N]\n";

namespace {

constexpr int kSongFlags = 0x61;   // what the editor's Save writes
constexpr int kBlockFrames = 512;  // the block size the tool's host reports

// The host as the tool plays it: a 2.4 host named "qvtool".
std::intptr_t hostCallback(TQ::Vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void* ptr, float) {
    using TQ::Vst::HostOpcode;
    const auto op = static_cast<HostOpcode>(opcode);
    if (op == HostOpcode::version) return 2400;
    if (op == HostOpcode::getVendorString || op == HostOpcode::getProductString) {
        std::snprintf(static_cast<char*>(ptr), 64, "%s", op == HostOpcode::getVendorString ? "Quorvenda" : "qvtool");
        return 1;
    }
    if (op == HostOpcode::getSampleRate) return 44100;
    if (op == HostOpcode::getBlockSize) return 512;
    return 0;
}

// The desktop of a run: the buttons and modifiers of the script's last mouse line, and the
// clipboard (the X clipboard with a display, else the run's own).
class ScriptDesktop : public TQ::System::Desktop {
public:
    int getMouseButtons() override { return buttons; }
    int getModifierKeys() override {
        return ((buttons & 8) ? 1 : 0) | ((buttons & 32) ? 2 : 0) | ((buttons & 16) ? 8 : 0);
    }
    bool getClipboardText(std::string& out) override {
        if (x11) return x11->getClipboardText(out);
        if (!hasText) return false;
        out = text;
        return true;
    }
    bool setClipboardText(std::string_view t) override {
        if (x11) return x11->setClipboardText(t);
        text.assign(t);
        hasText = true;
        return true;
    }
    bool isCapsLockOn() override { return false; }
    bool isNumLockOn() override { return false; }

    int buttons = 0;
    TQ::System::Desktop* x11 = nullptr;
    std::string text;
    bool hasText = false;
};

// The menus of a run: each `menu` line names the entry the next menu that opens chooses, by its
// place in the menu's own numbering or by its text before a tab (where a shortcut follows); a
// menu with none queued, or without that entry, chooses nothing.
class ScriptMenus : public TQ::MenuPresenter {
public:
    struct Choice {
        int index = -1;
        std::string text;  // empty: by index
    };
    int popup(const TQ::VSTMenu& menu) override {
        if (queued.empty()) return -1;
        const Choice wanted = queued.front();
        queued.erase(queued.begin());
        if (wanted.text.empty()) return wanted.index;
        int number = 0, found = -1;
        find(menu, wanted.text, number, found);
        if (found < 0) std::fprintf(stderr, "qvtool edit: no menu entry %s\n", wanted.text.c_str());
        return found;
    }
    std::vector<Choice> queued;

private:
    // The menu's own numbering: the entries of a level, then each submenu's, in order.
    static void find(const TQ::VSTMenu& menu, const std::string& wanted, int& number, int& found) {
        const auto& entries = menu.getEntries();
        const int base = number;
        number += static_cast<int>(entries.size());
        for (std::size_t i = 0; i < entries.size() && found < 0; ++i)
            if (!entries[i].submenu && entries[i].text.substr(0, entries[i].text.find('\t')) == wanted)
                found = base + static_cast<int>(i);
        for (const auto& e : entries)
            if (e.submenu && found < 0) find(*e.submenu, wanted, number, found);
    }
};

// Mouse line flags (the frame's) as the asynchronous button state: the buttons and modifiers
// keep their bits there.
int buttonState(int flags) { return flags & 0x3F; }

bool writePng(TQ::DUVorudPatternEditorUI& panel, int width, int height, const std::string& path) {
    TQ::D2DDrawContext picture(width, height, 0x000000FF);
    if (!picture.beginDraw()) return false;
    panel.draw(&picture);
    panel.drawOverlay(&picture);
    picture.endDraw();
    return TQ::Inspection::savePng(&picture, path.c_str());
}

// What the panel shows where, one line each: the toolbar's visible controls ("control L T R B
// text"), the channel headers the grid shows ("header N L T R B") and the status line ("status
// text"), in the panel's coordinates.
bool writeDrawn(TQ::DUVorudPatternEditorUI& panel, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    if (TQ::PatternToolbar* bar = panel.ownToolbar()) {
        for (TQ::Control* c : std::initializer_list<TQ::Control*>{
                 &bar->fileMenu, &bar->playButton, &bar->stopButton, &bar->rowReadout, &bar->instrumentMenu,
                 &bar->octaveMenu, &bar->optionsButton, &bar->channelsButton, &bar->helpMenu, &bar->fullScreenButton,
                 &bar->editModeButton, &bar->layoutButton, &bar->meters}) {
            if (!c->isVisible()) continue;
            const TQ::Rect r = c->getRect();
            std::fprintf(f, "control %d %d %d %d %s\n", r.left, r.top, r.right, r.bottom, c->getText().c_str());
        }
    }
    TQ::DUVorudEditInfo& e = panel.edit;
    if (e.horizontal != 1 && e.metrics.rowHeight > 0) {
        const TQ::Point inset = panel.activeGrid().gridInsets(3, false);
        const int top = inset.y - 2 * e.metrics.margin - e.metrics.rowHeight;
        for (int c = std::max(0, e.origin.firstX); c < 64 && c <= e.origin.firstX + e.visibleX; ++c) {
            const int left = inset.x + e.widthBetween({static_cast<std::int16_t>(c), 0, 0, 0}, -1);
            const int right = inset.x + e.widthBetween({static_cast<std::int16_t>(c + 1), 0, 0, 0}, -1);
            if (left >= panel.getRect().width()) break;
            std::fprintf(f, "header %d %d %d %d %d\n", c, left, top, right, inset.y);
        }
    }
    // The meter strip's cells and the level each channel's bar shows (the strip's last paint).
    if (TQ::PatternToolbar* bar = panel.ownToolbar()) {
        const TQ::PatternMeters& m = bar->meters;
        const TQ::Rect r = m.getRect();
        std::fprintf(f, "meters %d %d %d %d %d\n", r.left, r.top, r.right, r.bottom, m.getStyle()->border);
        std::array<float, TQ::PatternMeters::kChannels> levels{};
        int count = 0;
        m.readLevels(levels, true, count);
        for (int c = 0; c < TQ::PatternMeters::kChannels; ++c) {
            const auto i = static_cast<std::size_t>(c);
            if (m.rightEdges[i] <= m.leftEdges[i]) continue;
            std::fprintf(f, "meter %d %d %d %.9g\n", c, r.left + m.leftEdges[i], r.left + m.rightEdges[i],
                         static_cast<double>(levels[i]));
        }
    }
    std::fprintf(f, "status %s\n", TQ::Readouts::firstLine(panel.statusBar().status).c_str());
    return std::fclose(f) == 0;
}

}  // namespace

int edit(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string in = argv[1], out = argv[2];
    std::string script;
    int width = 1024, height = 768;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            script = argv[++i];
        } else if (std::strcmp(argv[i], "--dpi") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long dpi = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != 0 || dpi < 48 || dpi > 384) {
                std::fprintf(stderr, "qvtool edit: a resolution from 48 to 384 dpi, not %s\n", argv[i]);
                return 2;
            }
            // Sizes given at 96 dpi scale by it, as on a display of that resolution.
            TQ::setScreenDpi(static_cast<int>(dpi));
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 4096 ||
                height > 2160) {
                std::fprintf(stderr, "qvtool edit: a size from 16x16 to 4096x2160, not %s\n", argv[i]);
                return 2;
            }
        } else {
            return 2;
        }
    }
    std::ifstream lines(script);
    if (script.empty() || !lines) {
        std::fprintf(stderr, "qvtool edit: cannot read the script %s\n", script.c_str());
        return 2;
    }

    ScriptDesktop desktop;
    // The display is opened here (no window of the run opens it): the X clipboard needs it.
    const bool display = std::getenv("DISPLAY") && TQ::X11::Connection::acquire();
    if (display) desktop.x11 = &TQ::X11::desktop();
    TQ::System::Desktop* previous = TQ::System::setDesktop(&desktop);

    TQ::installPluginEditor();
    TQ::Vst::AEffect* effect = TQ::DUVorudPlugin::create(&hostCallback);
    if (!effect) {
        TQ::System::setDesktop(previous);
        return 1;
    }
    auto* plugin = static_cast<TQ::DUVorudPlugin*>(TQ::Vst::AudioEffectX::fromEffect(effect));
    auto* editor = dynamic_cast<TQ::PluginEditor*>(plugin->getEditor());
    int status = 0;
    if (!editor || !editor->openOffscreen(width, height)) status = 1;
    TQ::DUVorudPatternEditorUI* panel = editor ? editor->patternPanel() : nullptr;
    ScriptMenus menus;
    if (status == 0 && editor->offscreenFrame()) editor->offscreenFrame()->presenter = &menus;
    bool resumed = false;
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    if (status == 0) {
        if (in == "new") {
            panel->songChanged();
        } else if (!editor->load(in.c_str(), false)) {
            std::fprintf(stderr, "qvtool edit: %s was not loaded\n", in.c_str());
            status = 1;
        }
    }
    std::string text;
    for (int number = 1; status == 0 && std::getline(lines, text); ++number) {
        ScriptLine line;
        if (!parseScriptLine(text, line)) {
            std::fprintf(stderr, "qvtool edit: line %d of the script is not understood: %s\n", number, text.c_str());
            status = 2;
            break;
        }
        const int* n = line.numbers;
        auto press = [&](TQ::KeyCode k) {
            TQ::KeyCode up = k;
            editor->keyDown(k);
            up.released = 1;
            editor->keyUp(up);
        };
        switch (line.verb) {
            case ScriptLine::Verb::none:
                continue;
            case ScriptLine::Verb::pattern:
                panel->selectPattern(n[0], false);
                break;
            case ScriptLine::Verb::cursor:
                panel->setCursor({static_cast<std::int16_t>(n[0]), static_cast<std::int16_t>(n[1]),
                                  static_cast<std::int16_t>(n[2]), static_cast<std::int16_t>(n[3])});
                break;
            case ScriptLine::Verb::key:
                press(line.key);
                break;
            case ScriptLine::Verb::text:
                for (const char c : line.text) {
                    TQ::KeyCode k;
                    k.character = static_cast<unsigned char>(c);
                    k.translated = static_cast<std::uint8_t>(c);
                    press(k);
                }
                break;
            case ScriptLine::Verb::cmd:
                // A command nothing runs yet is no script error: the run goes on, as after a menu.
                if (!editor->runMenuCommand(line.text))
                    std::fprintf(stderr, "qvtool edit: line %d: %s did not run\n", number, line.text.c_str());
                break;
            case ScriptLine::Verb::mouse:
                desktop.buttons = buttonState(n[2]);
                panel->onMouse({n[0], n[1]}, n[2]);
                TQ::Control::releaseCapture(n[2]);
                desktop.buttons = buttonState(n[2] & ~0x107);
                break;
            case ScriptLine::Verb::wheel:
                panel->onScroll({n[0], n[1]}, static_cast<float>(n[2]), 0.0f);
                break;
            case ScriptLine::Verb::octave:
                editor->setBaseOctave(n[0]);
                break;
            case ScriptLine::Verb::png:
                if (!writePng(*panel, width, height, line.text)) {
                    std::fprintf(stderr, "qvtool edit: line %d: %s was not written\n", number, line.text.c_str());
                    status = 1;
                }
                break;
            case ScriptLine::Verb::drawn:
                panel->draw(nullptr);
                if (!writeDrawn(*panel, line.text)) {
                    std::fprintf(stderr, "qvtool edit: line %d: %s was not written\n", number, line.text.c_str());
                    status = 1;
                }
                break;
            case ScriptLine::Verb::menu:
                menus.queued.push_back({n[0], line.text});
                break;
            case ScriptLine::Verb::play: {
                // Blocks through the plug-in's own block path, as a host would call it.
                if (!resumed) {
                    plugin->resume();
                    resumed = true;
                }
                float* outputs[2] = {left.data(), right.data()};
                for (int b = 0; b < n[0]; ++b) plugin->processReplacing(nullptr, outputs, kBlockFrames);
                panel->markDirty(true, -1);
                break;
            }
            case ScriptLine::Verb::importSong:
                editor->importer(true)->onDrop(line.text.c_str());
                break;
            case ScriptLine::Verb::importMouse:
                editor->importer(true)->viewer().onMouse({n[0], n[1]}, n[2]);
                TQ::Control::releaseCapture(n[2]);
                break;
            case ScriptLine::Verb::importKey: {
                TQ::KeyCode up = line.key;
                up.released = 1;
                editor->importer(true)->onKey(line.key);
                editor->importer(true)->onKey(up);
                break;
            }
            case ScriptLine::Verb::idle: {
                // What the view's timer does while the transport is stopped, until a refresh
                // writes nothing more: the worker renders the shown channels that are stale.
                TQ::PatternImage& image = panel->patternImage();
                for (int round = 0; round < TQ::Oscilloscope::kChannels; ++round) {
                    image.onTimer();
                    if (!image.finishRefresh()) break;
                }
                image.onTimer();  // reports the last levels written
                break;
            }
            case ScriptLine::Verb::hold:
                // Another program may ask for our clipboard meanwhile: the display is served.
                if (display) TQ::X11::Connection::pumpUntil([] { return false; }, n[0]);
                break;
        }
        panel->draw(nullptr);
    }
    if (status == 0) {
        TQ::Engine& e = editor->engine();
        TQ::MutexLock lock(*e.module, 1000);
        if (!lock.taken() || !TQ::saveSong(e, out.c_str(), kSongFlags)) {
            std::fprintf(stderr, "qvtool edit: %s was not written\n", out.c_str());
            status = 1;
        }
    }
    effect->dispatcher(effect, static_cast<std::int32_t>(TQ::Vst::EffectOpcode::close), 0, 0, nullptr, 0.0f);
    TQ::System::setDesktop(previous);
    if (display) TQ::X11::Connection::release();
    return status;
}

}  // namespace Qvtool
