// qvtool score: loads a song, selects a rectangle of one pattern as the pattern editor does (the
// song's channel records copied into the live table, every channel and instrument shown) and
// prints the notation text of one score layout (of a selection that holds more than one picture
// may, the page the pane shows). Channels are numbered from 1 as on screen, rows from 0.
#include "tools/QvtoolScore.h"

#include "engine/core/Engine.h"
#include "engine/support/MessageSink.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "ui/score/Layouts.h"
#include "ui/score/View.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace Qvtool {

const char* const kScoreUsage =
    "       qvtool score FILE --pattern P --layout full|interactive|piano --rows A-B --channels A-B\n"
    "                    [--highlight R] [--playing] [--concert] [--size WxH] [--png OUT.png]\n";

namespace {

bool parseInt(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// "A-B" (A may be negative only as far as the number reader allows: "-1-3" reads -1 to 3), or
// "AxB" for the size.
bool parsePair(std::string_view text, char separator, int& a, int& b) {
    const std::size_t at = text.find(separator, 1);
    return at != std::string_view::npos && parseInt(text.substr(0, at), a) && parseInt(text.substr(at + 1), b);
}

struct Options {
    const char* file = nullptr;
    int pattern = -1;
    std::string layout;
    int firstRow = 0, lastRow = 0, firstChannel = 0, lastChannel = 0;
    int highlight = -1;
    bool playing = false;
    bool concert = false;
    int width = 400, height = 300;
    const char* png = nullptr;  // draw the text as the score pane does, into this picture
};

bool parseOptions(int argc, char** argv, Options& o) {
    bool rows = false, channels = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--playing") {
            o.playing = true;
        } else if (arg == "--concert") {
            o.concert = true;
        } else if (arg == "--pattern" && hasValue) {
            if (!parseInt(argv[++i], o.pattern)) return false;
        } else if (arg == "--layout" && hasValue) {
            o.layout = argv[++i];
        } else if (arg == "--rows" && hasValue) {
            rows = parsePair(argv[++i], '-', o.firstRow, o.lastRow);
            if (!rows) return false;
        } else if (arg == "--channels" && hasValue) {
            channels = parsePair(argv[++i], '-', o.firstChannel, o.lastChannel);
            if (!channels) return false;
        } else if (arg == "--highlight" && hasValue) {
            if (!parseInt(argv[++i], o.highlight)) return false;
        } else if (arg == "--png" && hasValue) {
            o.png = argv[++i];
        } else if (arg == "--size" && hasValue) {
            if (!parsePair(argv[++i], 'x', o.width, o.height)) return false;
        } else if (!arg.starts_with("--") && !o.file) {
            o.file = argv[i];
        } else {
            return false;
        }
    }
    const bool knownLayout = o.layout == "full" || o.layout == "interactive" || o.layout == "piano";
    return o.file && o.pattern != -1 && knownLayout && rows && channels;
}

std::unique_ptr<TQ::Score::Format> makeLayout(const std::string& name) {
    if (name == "full") return std::make_unique<TQ::Score::Full>();
    if (name == "interactive") return std::make_unique<TQ::Score::Interactive>();
    return std::make_unique<TQ::Score::Piano>();
}

void error(const std::string& text) { TQ::postMessage("ERROR: " + text, TQ::kLogMessage, 1.0f); }

}  // namespace

// The pane's picture, drawn by a score view as the panels draw theirs (with --playing on the
// view's render thread), into a context of the pane's size.
static bool drawPng(TQ::Module& song, std::unique_ptr<TQ::Score::Format> format, const TQ::Selection& selection,
                    int width, int height, const char* path) {
    if (width < 1 || height < 1 || width > 4096 || height > 4096) {
        error("The pane size must be 1x1 to 4096x4096 for a picture.");
        return false;
    }
    TQ::Score::View view(format.release());
    view.songLock = &song;
    TQ::D2DDrawContext pane(width, height, 0, 5);
    view.draw(&pane, {0, 0, width, height}, selection);
    // A render thread finishes within the view's lock waits; the next draw shows its picture.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (view.renderStatus() == TQ::Score::View::kRendering && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    view.draw(&pane, {0, 0, width, height}, selection);
    const bool written = TQ::Inspection::savePng(&pane, path);
    if (!view.lastRenderDrawn()) error("The notation was not drawn.");
    if (!written) error(std::string("The picture could not be written to ") + path + ".");
    return view.lastRenderDrawn() && written;
}

// The status of a load that read the song only in part (as dump and eval answer it).
constexpr int kLoadedWithErrors = 3;

int score(int argc, char** argv, SongLoad load) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    // A song that loaded with errors is scored as far as it was read; its status (3) is kept.
    const int loaded = load(*engine, o.file);
    if (loaded != 0 && loaded != kLoadedWithErrors) return loaded;
    const TQ::ModulePattern* pattern = song->pattern(o.pattern);
    if (!pattern) {
        error("No pattern " + std::to_string(o.pattern) + " in a song (0 to 199).");
        return 1;
    }
    // The live channel table and the concert flag belong to the shared services object, which
    // the song-only engine of this tool does not take: it is taken for the score alone. As a load
    // does, the song's channels become the live ones the score reads.
    TQ::Global* global = TQ::Global::acquire(nullptr, true);
    if (!global) {
        error("The shared services could not be built.");
        return 1;
    }
    engine->lendServices(global);
    engine->loadChannelStates();
    global->concert = o.concert ? 1 : 0;

    TQ::Selection selection =
        TQ::Selection::of(o.pattern, o.firstChannel - 1, o.firstRow, o.lastChannel - 1, o.lastRow);
    selection.source = pattern;
    selection.channels = global->channels;
    TQ::Score::Selection filter;  // as the pattern editor sets it: everything shown
    std::unique_ptr<TQ::Score::Format> format = makeLayout(o.layout);
    format->filter = &filter;
    format->setSource(o.highlight, o.playing);
    TQ::Score::Stream text;
    format->writeStaves(selection, o.width, o.height, text);
    std::fwrite(text.str().data(), 1, text.str().size(), stdout);
    std::fputc('\n', stdout);
    bool drawn = true;
    if (o.png) {
        // The view writes its own text, with a format set up as this one.
        std::unique_ptr<TQ::Score::Format> own = makeLayout(o.layout);
        own->filter = &filter;
        own->setSource(o.highlight, o.playing);
        drawn = drawPng(*song, std::move(own), selection, o.width, o.height, o.png);
    }
    engine->lendServices(nullptr);
    TQ::Global::release();
    if (!drawn) return 1;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        error("Writing to the standard output failed.");
        return 1;
    }
    return loaded;
}

}  // namespace Qvtool
