// Loads arbitrary bytes as a song file into the song viewer beside an empty user's song (the
// file's kind taken from its first bytes, as a dropped file's name would give it), then plays
// events decoded from the input's last bytes on the viewer's panel: keys, clicks in the buttons,
// the overview, the grid and the channel headers, wheel turns, Select All, Copy into a pattern
// editor's clipboard, Play with a few blocks and Stop, each followed by a paint. Slot 0 must be
// back on the user's song after every Stop.
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "tests/fuzz/FuzzFolder.h"
#include "ui/pattern/EditInfo.h"
#include "ui/score/Importer.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// A pattern editor whose clipboard Copy fills.
class ClipboardEditor : public TQ::PatternEditorSeam {
public:
    TQ::DUVorudEditInfo* editInfo() override { return &edit; }
    TQ::DUVorudEditInfo edit;
};

struct Viewer {
    Viewer() : folder(TQ::fuzz::makeFuzzFolder("song-viewer")) {
        engine = std::make_unique<TQ::Engine>(TQ::Engine::LiveLink::none, TQ::Engine::Instruments::onDemand);
        engine->setSampleRate(44100.0f);
        editor.patternEditor = &patternEditor;
        importer = std::make_unique<TQ::Importer>(*engine, &editor);
    }
    std::string folder;
    std::unique_ptr<TQ::Engine> engine;
    ClipboardEditor patternEditor;
    TQ::DUVorudEditor editor;
    std::unique_ptr<TQ::Importer> importer;
};

const char* extensionOf(const std::uint8_t* data, std::size_t size) {
    auto has = [&](std::size_t at, const char* magic) {
        const std::size_t n = std::strlen(magic);
        return size >= at + n && std::memcmp(data + at, magic, n) == 0;
    };
    if (has(0, "IMPM")) return ".it";
    if (has(44, "SCRM")) return ".s3m";
    if (has(0, "Extended Module")) return ".xm";
    if (has(0, "MThd")) return ".mid";
    if (has(0, "PK")) return ".zq";
    return ".mod";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Viewer v;
    TQ::Importer& importer = *v.importer;
    TQ::DUVorudViewerUI& panel = importer.viewer();
    const std::string path = v.folder + "/song" + extensionOf(data, size);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    importer.onDrop(path.c_str());
    TQ::D2DDrawContext target(640, 480, 0x000000FF, 5);
    panel.draw(&target);

    const std::size_t events = std::min<std::size_t>(size, 48);
    const std::uint8_t* e = data + size - events;
    const TQ::Rect order = panel.orderPane().getRect();
    const TQ::Rect grid = panel.patternPane().gridRect();
    for (std::size_t i = 0; i + 1 < events; i += 2) {
        const int a = e[i];
        const int b = e[i + 1];
        switch (a % 10) {
            case 0: {
                TQ::KeyCode k;
                const int keys[] = {4, 12, 14, 15, 16, 19, 0};
                k.virtualKey = static_cast<std::uint8_t>(keys[b % 7]);
                k.character = k.virtualKey ? 0 : b;
                k.released = static_cast<std::uint8_t>(b >> 7);
                importer.onKey(k);
                break;
            }
            case 1:
                panel.onMouse({order.left + b % 70, order.top + b * 3}, (a & 0x10) ? 0x101 : 0x104);
                break;
            case 2:
                panel.onMouse({grid.left + b * 2, grid.top + (a >> 4) * 8}, (a & 0x20) ? 0x101 : 0x1);
                panel.onMouse({grid.left + b * 2 + 20, grid.top + b}, 0x200);
                break;
            case 3:
                panel.onMouse({grid.left + b * 2, grid.top - 3}, 0x101);
                break;
            case 4:
                panel.onScroll({b % 2 ? order.left + 5 : grid.left + b, grid.top + 5}, static_cast<float>(b % 7) - 3,
                               0);
                break;
            case 5:
                panel.onMouse({panel.buttonRect(TQ::DUVorudViewerUI::kSelectAll).left + 5, 5}, 0x101);
                break;
            case 6:
                panel.onMouse({panel.buttonRect(TQ::DUVorudViewerUI::kCopy).left + 5, 5}, 0x101);
                break;
            case 7:
                panel.onMouse({panel.buttonRect(TQ::DUVorudViewerUI::kPlay).left + 5, 5}, 0x101);
                for (int k = 0; k < (b & 3); ++k) v.engine->processBlock(512);
                break;
            case 8: {
                panel.onMouse({panel.buttonRect(TQ::DUVorudViewerUI::kStop).left + 5, 5}, 0x101);
                const TQ::Module* played = nullptr;
                check(v.engine->playedSong(played, 1000) && played == nullptr);
                break;
            }
            default:
                panel.setDirty(true);
                break;
        }
        panel.draw(&target);
    }
    importer.stop();
    return 0;
}
