// qvtool grid: the pattern editor's grid bound to a pattern of a song, laid out in a window of
// the given size and drawn off screen: a PNG of body, headers, column marks and cell cursor, or
// the rendered text. The song's lock is held while the grid reads the song.
#include "tools/QvtoolGrid.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "platform/Dpi.h"
#include "platform/Mutex.h"
#include "platform/TextConversion.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/PatternImage.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace Qvtool {

// Continues the program's usage text, so its lines are indented to match. The range 1-31 in the
// last line is the one printText() turns into control pictures.
const char* const kGridUsage =
    "       qvtool grid SONG --pattern N --size WxH [--layout y|x] [--theme dark|light]\n"
    "                  [--cursor CH COL ROW SUB] [--first-row R] [--zoom] [--mode 0|1|2] [--png OUT.png] [--text]\n"
    "                  (--text: marker bytes 1-31 print as U+2401-U+241F)\n";

namespace {

// Exit statuses of the command. kFailed and kPartial are also compared with what the song loader
// returns, so their numbers must stay those of the loader.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kPartial = 3;

// Takes the text only when all of it is one decimal number: "12" and "-1" pass, while "", "12x",
// "+5" and " 5" fail. A number too large for an int fails too. On false, out may still have
// changed ("12x" leaves 12 in it), so callers must drop it.
bool readInt(const char* text, int& out) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end;
}

// The defaults double as "not given" where no valid value can equal them: pattern -1, width 0,
// null paths. The cursor and the first row need flags of their own, since zeros are real positions
// there.
struct Options {
    const char* song = nullptr;
    int pattern = -1;
    int width = 0;
    int height = 0;
    bool horizontal = false;
    bool light = false;
    bool cursorGiven = false;
    int cursor[4] = {};
    bool firstRowGiven = false;
    int firstRow = 0;
    bool zoom = false;
    int mode = 0;
    const char* png = nullptr;
    bool text = false;
};

// argv[1] is taken as the song whatever it looks like; options follow in any order, and a repeated
// one overrides the earlier. An option whose value is missing matches no branch and ends in the
// final else, so it is refused like an unknown one.
bool parse(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    o.song = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--pattern" && more) {
            if (!readInt(argv[++i], o.pattern) || o.pattern < 0) return false;
        } else if (a == "--size" && more) {
            const std::string_view s = argv[++i];
            // Splits at the first 'x': "640x480" gives "640" and "480". A second 'x' stays in the
            // height and makes readInt() fail. The halves are copied to strings because readInt()
            // needs a terminating zero, which a view into the argument lacks after the width.
            const auto x = s.find('x');
            if (x == std::string_view::npos) return false;
            const std::string w(s.substr(0, x));
            const std::string h(s.substr(x + 1));
            if (!readInt(w.c_str(), o.width) || !readInt(h.c_str(), o.height)) return false;
            if (o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384) return false;
        } else if (a == "--layout" && more) {
            const std::string_view v = argv[++i];
            if (v != "x" && v != "y") return false;
            o.horizontal = v == "x";
        } else if (a == "--theme" && more) {
            const std::string_view v = argv[++i];
            if (v != "dark" && v != "light") return false;
            o.light = v == "light";
        } else if (a == "--cursor" && i + 4 < argc) {
            // The branch is entered only with four more arguments left, so the reads stay inside
            // argv. The values are not checked against the song here, which is not loaded yet;
            // grid() passes the cursor through clampCursor() later.
            for (int k = 0; k < 4; ++k)
                if (!readInt(argv[++i], o.cursor[k])) return false;
            o.cursorGiven = true;
        } else if (a == "--first-row" && more) {
            if (!readInt(argv[++i], o.firstRow)) return false;
            o.firstRowGiven = true;
        } else if (a == "--mode" && more) {
            if (!readInt(argv[++i], o.mode) || o.mode < 0 || o.mode > 2) return false;
        } else if (a == "--zoom") {
            o.zoom = true;
        } else if (a == "--png" && more) {
            o.png = argv[++i];
        } else if (a == "--text") {
            o.text = true;
        } else {
            return false;
        }
    }
    // The height needs no test of its own: --size sets both sides to at least 1 or fails. Without
    // --png or --text there would be nothing to produce, so that counts as a usage error.
    return o.pattern >= 0 && o.width > 0 && (o.png || o.text);
}

// The visible lines of the rendered text, as UTF-8 (marker bytes as control pictures).
void printText(const TQ::DUVorudPatternUI& grid) {
    // Everything here comes from the grid's last layout and rendering: origin and visible counts,
    // line offsets and current text. It must therefore run after relayout() and renderText().
    const TQ::DUVorudEditInfo& e = grid.edit;
    const TQ::Text& t = *grid.currentText;
    const int rows = grid.pattern->rowCount();
    // Converts n bytes of one text line and drops the spaces at its end. Bytes 1-31 become the
    // three-byte UTF-8 form of U+2400 plus the byte: 1 gives E2 90 81 (U+2401), 31 gives E2 90 9F
    // (U+241F). The rest is converted one character at a time.
    auto emit = [&](const char* chars, int n) {
        std::string line;
        for (int i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(chars[i]);
            if (b >= 1 && b < 32) line += std::string("\xE2\x90") + static_cast<char>(0x80 + b);
            else line += TQ::System::windows1252ToUtf8(std::string_view(chars + i, 1));
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    };
    const int lineCount = static_cast<int>(e.lineOffsets.size());
    // In this layout channels run across and rows run down, so the origin's X counts channels and
    // its Y counts rows. The visible channels become one range of characters, cut alike from each
    // visible line.
    if (!grid.isHorizontal()) {
        const int first = std::clamp(e.origin.firstX, 0, TQ::kGridChannels - 1);
        const int last = std::min(TQ::kGridChannels, first + e.visibleX);
        const int from = grid.channelStartChar(first);
        const int to = std::min(t.width, grid.channelStartChar(last));
        for (int i = 0; i < lineCount && i < t.height; ++i) {
            const TQ::LineOffset& lo = e.lineOffsets[static_cast<std::size_t>(i)];
            // The first row may be -1, hence the max with 0. With firstY -1 and visibleY 10 the
            // last row printed is 8, as the view's first place lies before row 0. The test against
            // rows drops offsets past the pattern's end.
            if (lo.row < std::max(0, e.origin.firstY) || lo.row > e.origin.firstY + e.visibleY - 1 || lo.row >= rows)
                continue;
            emit(t.lines[static_cast<std::size_t>(i)].chars + from, std::max(0, to - from));
        }
        return;
    }
    // Here rows run across, so an entry of lineOffsets stands for a group of characters instead of
    // a line. The loop finds the first visible entry and one past the last; fromIndex stays -1
    // when none is visible, and nothing is printed.
    int fromIndex = -1;
    int toIndex = -1;
    for (int i = 0; i < lineCount; ++i) {
        const TQ::LineOffset& lo = e.lineOffsets[static_cast<std::size_t>(i)];
        if (lo.row < std::max(0, e.origin.firstX) || lo.row > e.origin.firstX + e.visibleX - 1 || lo.row >= rows)
            continue;
        if (fromIndex < 0) fromIndex = i;
        toIndex = i + 1;
    }
    if (fromIndex < 0) return;
    const int first = std::clamp(e.origin.firstY, 0, TQ::kGridChannels - 1);
    const int last = std::min(TQ::kGridChannels, first + e.visibleY);
    const int fromLine = grid.channelStartLine(first);
    const int toLine = std::min(t.height, grid.channelStartLine(last));
    // Each entry is four characters wide: fromIndex 2 and toIndex 5 print characters 8 to 19,
    // twelve in all. The end is held to the text's width, so the last group cannot read past the
    // line.
    for (int line = fromLine; line < toLine; ++line)
        emit(t.lines[static_cast<std::size_t>(line)].chars + fromIndex * 4,
             std::min(t.width, toIndex * 4) - fromIndex * 4);
}

}  // namespace

int grid(int argc, char** argv, SongLoad load) {
    Options o;
    if (!parse(argc, argv, o)) return kUsage;
    // The resolution is fixed before any layout, so that the same arguments give the same picture
    // on different displays. The colour scheme is likewise chosen before themeColours is read
    // below.
    TQ::setScreenDpi(96);
    TQ::setColourScheme(o.light);
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    const int loaded = load(*engine, o.song);
    // Only a failed load stops here. A partly loaded song goes on to be drawn, and its status is
    // kept for the return at the end.
    if (loaded == kFailed) return loaded;
    TQ::Module* module = engine->module;
    TQ::ModulePattern* shown = module ? module->pattern(o.pattern) : nullptr;
    if (!shown) {
        std::fprintf(stderr, "ERROR: the song has no pattern %d\n", o.pattern);
        return kFailed;
    }
    // Declared after the engine and the song and before the grid, so on return the grid goes
    // first, then the lock is released, and only then is the module destroyed.
    TQ::MutexLock lock(*module, 1000);
    if (!lock.taken()) {
        std::fputs("ERROR: the song is locked\n", stderr);
        return kFailed;
    }
    // The grid is built on this state, and the steps below keep changing it and count on the grid
    // seeing the changes. It must be declared before the grid, so that it outlives it.
    TQ::DUVorudEditInfo edit;
    edit.engine = engine.get();
    edit.horizontal = o.horizontal ? 1 : 0;
    std::unique_ptr<TQ::DUVorudPatternUI> grid;
    if (o.horizontal) grid = std::make_unique<TQ::DUVorudPatternUI_X>(edit);
    else grid = std::make_unique<TQ::DUVorudPatternUI_Y>(edit);
    const TQ::Rect window{0, 0, o.width, o.height};
    grid->attach(shown, module, nullptr, window);
    grid->updateColumns();
    edit.subRowZoom = o.zoom ? 1 : 0;
    edit.cursorShown = o.mode == 2 ? 0 : 1;  // the piano roll shows no cell cursor
    if (o.cursorGiven)
        edit.cursor = {static_cast<std::int16_t>(o.cursor[0]), static_cast<std::int16_t>(o.cursor[1]),
                       static_cast<std::int16_t>(o.cursor[2]), static_cast<std::int16_t>(o.cursor[3])};
    // Runs for the default cursor as well as a given one, before the layout is worked out.
    grid->clampCursor();
    // The grid fits itself to the window (no scroll bar band: the picture has none); a first row
    // asked for is then taken as it is, as a scrolled view would show it.
    grid->relayout(window, false);
    if (o.firstRowGiven) {
        // At least one row is assumed, so that the upper bound rows - 1 never falls below the
        // lower one, which std::clamp requires. With 64 rows, --first-row 100 becomes 63, and -5
        // becomes -1 when rows run down but 0 when they run across.
        const int rows = std::clamp(shown->rowCount(), 1, TQ::kGridRows);
        (o.horizontal ? edit.origin.firstX : edit.origin.firstY) =
            std::clamp(o.firstRow, o.horizontal ? 0 : -1, rows - 1);
    }
    // Both calls follow the last change to the origin, and both outputs below depend on them:
    // printText() reads the rendered text, and drawGrid() draws from the same grid.
    grid->updateOverview(true);
    grid->renderText();
    if (o.text) printText(*grid);
    if (o.png) {
        TQ::D2DDrawContext target(o.width, o.height, TQ::themeColours[0], 5);
        target.clear(TQ::themeColours[0]);
        grid->drawGrid(&target, window);
        if (o.mode != 0) {
            // The view mode's picture over the cells, as the pattern editor lays it.
            TQ::PatternImage image(engine.get());
            image.setMode(o.mode);
            const TQ::Point inset = grid->paintInsets();
            image.draw(&target, *grid, {inset.x, inset.y, o.width, o.height});
        }
        TQ::Point at;
        // The cursor is drawn last, so that neither the cells nor the mode's picture cover it. It
        // is left out when scrolled from view, which --first-row can cause since the cursor does
        // not follow it.
        if (edit.cursorShown && grid->isCursorVisible())
            grid->drawCellCursor(at, &target, edit.cursor, TQ::themeColours[11]);
        if (!TQ::Inspection::savePng(&target, o.png)) {
            std::fprintf(stderr, "ERROR: cannot write %s\n", o.png);
            return kFailed;
        }
    }
    // Reached only when each requested output was made, so 3 means a complete picture or text of
    // an incomplete song.
    return loaded == kPartial ? kPartial : 0;
}

}  // namespace Qvtool
