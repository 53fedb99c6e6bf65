// qvtool viewer (QvtoolViewer.h).
#include "tools/QvtoolViewer.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "ui/score/Importer.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace Qvtool {

const char* const kViewerUsage =
    "       qvtool viewer SONG [--order N] [--select C0 R0 C1 R1] [--scroll Y] --size WxH --png OUT.png\n";

namespace {

// Exit codes other than 0. kPartial is returned only after the picture has been written, so it
// does not mean that output is absent.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kPartial = 3;

// Accepts a decimal integer only when it fills the whole text: "12" gives 12, while "12x", "+12",
// an empty text and a value beyond int all return false.
bool readInt(const char* text, int& out) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end;
}

struct Options {
    const char* song = nullptr;
    // -1 stands for not given, because 0 is a valid order entry; parse() rejects negative values
    // typed by the user.
    int order = -1;
    // A separate flag is needed because every integer is accepted as a corner, which leaves no
    // value to mean "absent".
    bool selectGiven = false;
    int select[4] = {};
    int scroll = 0;
    int width = 0;
    int height = 0;
    const char* png = nullptr;
};

// The song must come first; options follow in any order, and a repeated one overrides the earlier.
// An option whose values are cut off by the end of the line matches no branch and ends in the
// final else as a usage error.
bool parse(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    o.song = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--order" && more) {
            if (!readInt(argv[++i], o.order) || o.order < 0 || o.order >= TQ::kOrderEntries) return false;
        } else if (a == "--select" && i + 4 < argc) {
            for (int k = 0; k < 4; ++k)
                if (!readInt(argv[++i], o.select[k])) return false;
            o.selectGiven = true;
        } else if (a == "--scroll" && more) {
            if (!readInt(argv[++i], o.scroll)) return false;
        } else if (a == "--size" && more) {
            const std::string_view s = argv[++i];
            const auto x = s.find('x');
            if (x == std::string_view::npos) return false;
            // readInt() needs terminated text, which a slice of the argument is not, hence the
            // copies. "640x480" splits at the first x into "640" and "480"; "640x480x2" fails
            // because "480x2" is not read to its end.
            const std::string w(s.substr(0, x));
            const std::string h(s.substr(x + 1));
            if (!readInt(w.c_str(), o.width) || !readInt(h.c_str(), o.height)) return false;
            if (o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384) return false;
        } else if (a == "--png" && more) {
            o.png = argv[++i];
        } else {
            return false;
        }
    }
    // The size check above lets no width below 1 through, so a positive width proves that --size
    // was given.
    return o.width > 0 && o.png;
}

}  // namespace

int viewer(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return kUsage;
    // DPI and colour scheme are set to constants before the panel is laid out or a theme colour is
    // read, so the picture does not follow the machine's settings.
    TQ::setScreenDpi(96);
    TQ::setColourScheme(false);
    // The song is loaded as the viewer loads it: into its own song beside an empty user's song.
    auto userSong = std::make_unique<TQ::Module>();
    // The engine is handed a raw pointer to the song, so it is declared after it and destroyed
    // before it.
    auto engine = std::make_unique<TQ::Engine>(userSong.get());
    TQ::Importer importer(*engine, nullptr);
    const int loaded = importer.loadSong(o.song);
    if (loaded <= 0) {
        std::fprintf(stderr, "ERROR: cannot load %s\n", o.song);
        return kFailed;
    }
    TQ::DUVorudViewerUI& panel = importer.viewer();
    TQ::Rect bounds{0, 0, o.width, o.height};
    panel.setBounds(bounds);
    panel.refresh(false);
    if (o.order >= 0) panel.showOrderEntry(o.order);
    // The selection is applied after the order entry is shown, since its channels and rows refer
    // to the pattern then on display.
    if (o.selectGiven) {
        TQ::Selection& s = panel.patternPane().editInfo().selection;
        s.firstTrack = o.select[0];
        s.firstRow = o.select[1];
        s.lastTrack = o.select[2];
        s.lastRow = o.select[3];
        s.setActive(true);
        s.normalise();
    }
    panel.orderPane().updateExtents();
    panel.orderPane().setScroll(o.scroll);
    TQ::D2DDrawContext target(o.width, o.height, TQ::themeColours[0], 5);
    panel.draw(&target);
    // The score box renders on this thread; the second paint shows its picture.
    panel.setDirty(true);
    panel.draw(&target);
    if (!TQ::Inspection::savePng(&target, o.png)) {
        std::fprintf(stderr, "ERROR: cannot write %s\n", o.png);
        return kFailed;
    }
    // A result of 1 from loadSong() is a partial load: the panel was still drawn and saved, and
    // only the exit code tells the caller.
    return loaded == 1 ? kPartial : 0;
}

}  // namespace Qvtool
