// Drives the off-screen editor, made as a host makes the plug-in's, over a rich song (notes,
// offs, cuts and dittos, sub-rows, timing effects, formulas, annotations, a channel with a fixed
// instrument, two patterns) with keys, grid and panel commands, cell-menu choices, cursor moves
// and mouse events decoded from the input. After every input the song is saved and must load
// again whole.
#include "engine/core/Engine.h"
#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "platform/Desktop.h"
#include "platform/Mutex.h"
#include "platform/keys/CommandTables.h"
#include "platform/vst/AudioEffectX.h"
#include "tests/fuzz/FuzzFolder.h"
#include "ui/shell/PluginEditor.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::intptr_t hostCallback(TQ::Vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    const auto op = static_cast<TQ::Vst::HostOpcode>(opcode);
    if (op == TQ::Vst::HostOpcode::version) return 2400;
    if (op == TQ::Vst::HostOpcode::getSampleRate) return 44100;
    if (op == TQ::Vst::HostOpcode::getBlockSize) return 512;
    return 0;
}

// The run's own clipboard, no X.
class FuzzDesktop : public TQ::System::Desktop {
public:
    bool getClipboardText(std::string& out) override {
        out = text;
        return !text.empty();
    }
    bool setClipboardText(std::string_view t) override {
        text.assign(t);
        return true;
    }
    int getMouseButtons() override { return buttons; }
    bool isCapsLockOn() override { return false; }
    bool isNumLockOn() override { return false; }
    std::string text;
    int buttons = 0;
};

// Answers each popup with the next input byte's choice, numbered as the presenters number
// entries (each menu's entries, then its submenus'); the root's document, playback and option
// commands (ids below 16: new, open, save, play ...) are refused, as they leave the editor.
class FuzzMenus : public TQ::MenuPresenter {
public:
    int popup(const TQ::VSTMenu& menu) override {
        std::vector<int> ids;
        auto number = [&](auto& self, const TQ::VSTMenu& m) -> void {
            for (const auto& e : m.getEntries()) ids.push_back(e.id);
            for (const auto& e : m.getEntries())
                if (e.submenu) self(self, *e.submenu);
        };
        number(number, menu);
        if (answer < 0 || answer >= static_cast<int>(ids.size())) return -1;
        const int id = ids[static_cast<std::size_t>(answer)];
        return id > 0 && id < 16 ? -1 : answer;
    }
    int answer = -1;
};

void buildRichSong(TQ::Module& song) {
    TQ::Pattern& p = *song.pattern(0);
    p.setRowCount(64);
    for (int c = 0; c < 8; ++c) {
        for (int r = c; r < 64; r += 3 + c) {
            TQ::DUVorudRow& cell = *p.track(c)->row(r);
            cell.pitch = static_cast<std::uint16_t>((r * 7 + c * 5) % 120);
            cell.instrument = static_cast<std::int16_t>(1 + c % 3);
            if (r % 2) cell.volume = static_cast<std::int16_t>(r % 65);
            if (r % 5 == 0) cell.panning = static_cast<std::int16_t>(r % 65);
            if (r % 4 == 0) cell.effect.setValue(r);
            if (r % 4 == 0) cell.effect.command = "ABC0S3"[r % 6];
        }
    }
    const std::uint16_t codes[] = {125, 126, 127};
    for (int i = 0; i < 3; ++i) p.track(1)->row(60 + i)->pitch = codes[i];
    TQ::DUVorudRow& sub = *p.track(2)->row(10);
    sub.pitch = 60;
    sub.setSubrow(2, TQ::DUVorudSubrow(2)).pitch = 64;
    sub.setSubrow(4, TQ::DUVorudSubrow(4)).volume = 20;
    TQ::Annotation a({0, 0, 4, 0}, "verse");
    a.end = {3, 0, 12, 0};
    p.annotations.insertSorted(a);
    song.channel(3)->instrument = 2;
    TQ::Pattern& q = *song.pattern(1);
    q.setRowCount(32);
    q.track(0)->row(0)->pitch = 48;
}

struct World {
    World() {
        const std::string& folder = TQ::fuzz::makeFuzzFolder("qv-fuzz-editor-keys");
        richPath = folder + "/rich.zq";
        outPath = folder + "/out.zq";
        TQ::System::setDesktop(&desktop);
        {
            auto song = std::make_unique<TQ::Module>();
            TQ::Engine engine(song.get());
            buildRichSong(*song);
            check(TQ::saveSong(engine, richPath.c_str(), 0x61));
        }
        TQ::installPluginEditor();
        effect = TQ::DUVorudPlugin::create(&hostCallback);
        check(effect != nullptr);
        auto* plugin = static_cast<TQ::DUVorudPlugin*>(TQ::Vst::AudioEffectX::fromEffect(effect));
        editor = dynamic_cast<TQ::PluginEditor*>(plugin->getEditor());
        check(editor && editor->openOffscreen(800, 600));
        editor->mainFrame->presenter = &menus;
        for (const TQ::CommandTables::Table& t : TQ::CommandTables::tables()) {
            if (t.context != "PatternEditor.Pattern") continue;
            for (const TQ::CommandDescriptor& row : t.rows)
                if (row.id != 29) gridIds.push_back(row.id);  // an audio copy renders for seconds
        }
        for (int id : {16, 19, 20, 21, 184}) gridIds.push_back(id);
    }
    std::string richPath, outPath;
    FuzzDesktop desktop;
    FuzzMenus menus;
    TQ::Vst::AEffect* effect = nullptr;
    TQ::PluginEditor* editor = nullptr;
    std::vector<int> gridIds;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = new World();
    if (size > 4096) return 0;
    TQ::PluginEditor& editor = *world->editor;
    check(editor.load(world->richPath.c_str(), false));
    TQ::DUVorudPatternEditorUI& panel = *editor.patternPanel();
    TQ::DUVorudPatternUI::commandRepeat = {};
    world->desktop.text.clear();
    std::size_t i = 0;
    const auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    for (int steps = 0; i < size && steps < 64; ++steps) {
        const std::uint8_t op = next();
        switch (op % 6) {
            case 0: {  // a key: a character or a virtual key, with modifiers
                TQ::KeyCode k;
                const std::uint8_t b = next();
                if (b & 0x80) k.virtualKey = static_cast<std::uint8_t>(b % 64);
                else k.character = k.translated = static_cast<std::uint8_t>(32 + b % 95);
                k.modifiers = static_cast<std::uint8_t>(next() & 0x0F);
                TQ::KeyCode up = k;
                editor.keyDown(k);
                up.released = 1;
                editor.keyUp(up);
                break;
            }
            case 1: {  // a grid command at the cursor
                const int id = world->gridIds[next() % world->gridIds.size()];
                editor.doContextCommand(id, "PatternEditor.Pattern");
                break;
            }
            case 2: {  // the panel's undo and redo, the layout switch
                static constexpr int kIds[] = {44, 45, 321};
                editor.doContextCommand(kIds[next() % 3], "PatternEditor");
                break;
            }
            case 3: {  // the cursor anywhere, sub-rows included
                const TQ::Position p{static_cast<std::int16_t>(next() % 66 - 1), static_cast<std::int16_t>(next() % 11),
                                     static_cast<std::int16_t>(next()), static_cast<std::int16_t>(next() % 8)};
                panel.setCursor(p);
                break;
            }
            case 4: {  // the cell menu with a chosen item
                world->menus.answer = static_cast<int>(next()) - 8;
                editor.cellMenu({next() * 3, next() * 2}, &panel);
                world->menus.answer = -1;
                break;
            }
            default: {  // a mouse event
                const int x = next() * 3, y = next() * 2;
                const int flags = next() | (next() & 1 ? 0x100 : 0) | (next() & 1 ? 0x200 : 0);
                world->desktop.buttons = flags & 0x3F;
                panel.onMouse({x, y}, flags);
                TQ::Control::releaseCapture(flags);
                world->desktop.buttons = 0;
                break;
            }
        }
        // A frame now and then renders what changed (a frame fills the whole back buffer: at
        // every step it would be most of the run's time).
        if (op >= 0xF0) panel.draw(nullptr);
    }
    panel.draw(nullptr);
    // Whatever the edits, the song saves and loads again whole.
    TQ::Engine& engine = editor.engine();
    {
        TQ::MutexLock lock(*engine.module, 1000);
        check(lock.taken());
        check(TQ::saveSong(engine, world->outPath.c_str(), 0x61));
    }
    auto back = std::make_unique<TQ::Module>();
    TQ::Engine again(back.get());
    check(TQ::loadSong(again, world->outPath.c_str()) == TQ::kLoadDone);
    return 0;
}
