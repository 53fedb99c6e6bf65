// The notation drawn on Cairo: the engine's trace replayed at the pane's scale, in the ink of the
// concert display flags. Pictures are written as PNGs and read back through ImageMagick.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MessageLog.h"
#include "ui/score/ConcertDisplay.h"
#include "ui/score/Layouts.h"
#include "ui/score/NotationReplay.h"

namespace fs = std::filesystem;
using namespace TQ::Score;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const fs::path kData = fs::path(QV_TEST_DATA_DIR) / "score";
const fs::path kPictures = fs::path(QV_TEST_BUILD_DIR) / "tests/ui/score/notation/pictures";

struct Pixel {
    int r, g, b;
};

// A picture read back from its PNG by ImageMagick.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Pixel at(int x, int y) const {
        const std::size_t i = 3 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Picture readPng(const fs::path& png, int width, int height) {
    Picture picture{width, height, {}};
    const std::string command = "convert '" + png.string() + "' -depth 8 rgb:-";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    picture.rgb.resize(std::size_t(3 * width * height));
    if (!pipe || std::fread(picture.rgb.data(), 1, picture.rgb.size(), pipe.get()) != picture.rgb.size())
        picture.rgb.assign(picture.rgb.size(), 0);
    return picture;
}

// A pane of w x h: the notation drawn at twice the size on the background, then halved, as the
// score view does, and written as a PNG.
struct Render {
    NotationResult result;
    Picture picture;
    double scale = 0;  // trace units to pane pixels
};

Render renderPane(const std::string& name, const std::string& gmn, const LayoutSettings& layout, int w, int h, double r,
                  double g, double b) {
    Render render;
    cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2 * w, 2 * h);
    cairo_t* cr = cairo_create(big);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    render.result = drawNotation(cr, gmn, layout, 2 * w, 2 * h, Ink::current());
    cairo_destroy(cr);
    cairo_surface_t* pane = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cr = cairo_create(pane);
    cairo_scale(cr, 0.5, 0.5);
    cairo_set_source_surface(cr, big, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    fs::create_directories(kPictures);
    const fs::path png = kPictures / (name + ".png");
    cairo_surface_write_to_png(pane, png.c_str());
    cairo_surface_destroy(pane);
    cairo_surface_destroy(big);
    render.picture = readPng(png, w, h);
    return render;
}

// The trace and page of a text, for the positions the picture is checked at.
struct Traced {
    std::vector<TraceOp> ops;
    PageFormat page;
};

Traced trace(const std::string& gmn, const LayoutSettings& layout) {
    Traced t;
    NotationEngine::Session session;
    auto ar = session.parse(inkedText(gmn));
    auto gr = ar ? session.layout(*ar, layout) : std::nullopt;
    if (gr) {
        session.resizePageToMusic(*gr);
        t.page = session.pageFormat(*gr, 1).value_or(PageFormat{});
        parseTrace(session.abstractExport(*gr, 1).value_or(""), t.ops);
        session.freeGR(*gr);
    }
    if (ar) session.freeAR(*ar);
    return t;
}

// Walks the trace's origin: calls f(op, originX, originY) for every drawing call.
template <class F>
void walk(const Traced& t, F&& f) {
    double ox = 0, oy = 0;
    std::uint32_t font = 0xFF000000u, fill = 0xFF000000u;
    for (const TraceOp& op : t.ops) {
        if (op.kind == TraceOp::Kind::SetOrigin) ox = op.a, oy = op.b;
        if (op.kind == TraceOp::Kind::OffsetOrigin) ox += op.a, oy += op.b;
        if (op.kind == TraceOp::Kind::FontColor) font = op.colour;
        if (op.kind == TraceOp::Kind::PushFillColor) fill = op.colour;
        f(op, ox, oy, font, fill);
    }
}

bool isRed(Pixel p) { return p.r > 150 && p.g < 110 && p.b < 110; }

struct InkReset {
    ~InkReset() { TQ::setConcertDisplayFlags(0xFF); }
};

}  // namespace

TEST(NotationReplay, TheInteractiveExampleInA400By300Pane) {
    const std::string gmn = readFile(kData / "interactive-example.gmn");
    const LayoutSettings layout = Interactive{}.layout;
    const Render render = renderPane("interactive-example", gmn, layout, 400, 300, 1, 1, 1);
    ASSERT_TRUE(render.result.drawn) << render.result.error.message;
    const Picture& p = render.picture;
    const Traced t = trace(gmn, layout);
    const double scale = std::min(800.0 / t.page.width, 600.0 / t.page.height) / 2;  // halved

    // White background.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{399, 0}, std::pair{0, 299}, std::pair{399, 299}})
        EXPECT_EQ(p.at(x, y).r + p.at(x, y).g + p.at(x, y).b, 3 * 255) << x << "," << y;

    // Five staff lines at the trace's y x scale (one pixel either way).
    int lines = 0;
    walk(t, [&](const TraceOp& op, double ox, double oy, std::uint32_t, std::uint32_t) {
        if (op.kind != TraceOp::Kind::Line || op.points[1] != op.points[3]) return;
        ++lines;
        const int x = int((op.points[0] + op.points[2]) / 2 + ox) * scale;
        const double y = (op.points[1] + oy) * scale;
        int darkest = 255;
        for (int dy = -1; dy <= 1; ++dy) darkest = std::min(darkest, p.at(x, int(std::lround(y)) + dy).g);
        EXPECT_LT(darkest, 128) << "staff line at y " << y;
    });
    EXPECT_EQ(lines, 5);

    // Red only at the highlighted note's x.
    double redX = -1;
    walk(t, [&](const TraceOp& op, double ox, double, std::uint32_t font, std::uint32_t) {
        if (op.kind == TraceOp::Kind::MusicSymbol && font == 0xFFFF0000u && redX < 0) redX = (op.a + ox) * scale;
    });
    ASSERT_GT(redX, 0);
    int red = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            if (isRed(p.at(x, y))) {
                ++red;
                EXPECT_TRUE(x >= redX - 4 && x <= redX + 20) << "red at " << x << "," << y << ", note at " << redX;
            }
    EXPECT_GT(red, 10);
}

TEST(NotationReplay, WhiteInkOnTheDarkBackgroundKeepsOwnColoursAndColoursBeamsByTheirNotes) {
    InkReset reset;
    TQ::setConcertDisplayFlags(0);
    EXPECT_EQ(Ink::current().flag, 0);
    EXPECT_EQ(Ink::current().grey, 255);
    const std::string gmn = readFile(kData / "engine-ink/dark.gmn");
    const LayoutSettings layout;
    const Render render = renderPane("dark", gmn, layout, 400, 300, 0.16, 0.18, 0.25);
    ASSERT_TRUE(render.result.drawn) << render.result.error.message;
    const Picture& p = render.picture;
    const Traced t = trace(gmn, layout);
    const double scale = std::min(800.0 / t.page.width, 600.0 / t.page.height) / 2;

    int red = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const Pixel c = p.at(x, y);
            ASSERT_FALSE(c.r < 30 && c.g < 30 && c.b < 30) << "black at " << x << "," << y;
            red += isRed(c);
        }
    EXPECT_GT(red, 10);

    int lines = 0;
    std::vector<Pixel> beams;
    walk(t, [&](const TraceOp& op, double ox, double oy, std::uint32_t, std::uint32_t fill) {
        if (op.kind == TraceOp::Kind::Line && op.points[1] == op.points[3]) {
            ++lines;
            const int x = int(((op.points[0] + op.points[2]) / 2 + ox) * scale);
            int brightest = 0;
            for (int dy = -1; dy <= 1; ++dy)
                brightest = std::max(brightest, p.at(x, int(std::lround((op.points[1] + oy) * scale)) + dy).g);
            EXPECT_GT(brightest, 100) << "staff line at x " << x;  // the background's green is 46
        }
        if (op.kind == TraceOp::Kind::Polygon && op.points.size() == 8 && fill == 0xFF000000u) {
            double cx = 0, cy = 0;
            for (int i = 0; i < 4; ++i) cx += op.points[2 * i] / 4, cy += op.points[2 * i + 1] / 4;
            beams.push_back(p.at(int((cx + ox) * scale), int((cy + oy) * scale)));
        }
    });
    EXPECT_EQ(lines, 5);
    // Four beamed pairs, each beam drawn as two polygons: the first pair beams a red note to a
    // plain one, the third a 0x808080 note to a plain one.
    ASSERT_EQ(beams.size(), 8u);
    EXPECT_GT(beams[0].r, 200);  // the first note is not grey: the last note's colour, the ink
    EXPECT_GT(beams[0].b, 200);
    EXPECT_NEAR(beams[4].r, 128, 30);  // the first note is grey: its colour
    EXPECT_NEAR(beams[4].g, 128, 30);
    EXPECT_NEAR(beams[4].b, 128, 30);
}

TEST(NotationReplay, ExplicitBlackStaysBlackAndOtherwiseTheEngineSeesTheTextUnchanged) {
    EXPECT_EQ(inkedText("\\noteFormat<color=\"0x000000\"> c \\restFormat<color=\"0x000000\"> _"),
              "\\noteFormat<color=\"0x000001\"> c \\restFormat<color=\"0x000001\"> _");
    EXPECT_EQ(inkedText("\\noteFormat<color=\"red\"> c"), "\\noteFormat<color=\"red\"> c");
    // In white ink, notes written black keep their black.
    InkReset reset;
    TQ::setConcertDisplayFlags(0);
    const std::string gmn = "{[\\pageFormat<w=400mm,h=300mm> \\noteFormat<color=\"0x000000\"> c1/1 ]}";
    const Render render = renderPane("explicit-black", gmn, LayoutSettings{}, 400, 300, 0.16, 0.18, 0.25);
    ASSERT_TRUE(render.result.drawn);
    int black = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) black += render.picture.at(x, y).g < 20;
    EXPECT_GT(black, 5);
}

TEST(NotationReplay, ABrokenTextLeavesTheBackgroundAndLogsOneLine) {
    MessageLog log;
    const std::string gmn = readFile(kData / "engine/broken.gmn");
    for (int i = 0; i < 3; ++i) {
        const Render render = renderPane("broken", gmn, LayoutSettings{}, 100, 80, 1, 1, 1);
        EXPECT_FALSE(render.result.drawn);
        EXPECT_EQ(render.result.error.line, 2);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) ASSERT_EQ(render.picture.at(x, y).g, 255);
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "Score: line 2, column 1: syntax error, unexpected end of file");
    // A log line that the log itself does not repeat either.
    EXPECT_EQ(log.lines[0].type, TQ::kLogMessage);
    EXPECT_EQ(log.lines[0].value, 1.0f);
}

TEST(NotationReplay, AnEngineAssertionPrintsGuidoErrorAndLeavesTheBackground) {
    const std::string gmn = readFile(kData / "engine-trap/assertion.gmn");
    testing::internal::CaptureStdout();
    const Render render = renderPane("assertion", gmn, LayoutSettings{}, 100, 80, 1, 1, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(render.result.trapped);
    EXPECT_EQ(out.rfind("GUIDO ERROR: Assertion failed: denom != 0", 0), 0u) << out;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(render.picture.at(x, y).g, 255);
    // The next text draws.
    EXPECT_TRUE(
        renderPane("after-assertion", readFile(kData / "interactive-example.gmn"), LayoutSettings{}, 100, 80, 1, 1, 1)
            .result.drawn);
}

TEST(NotationReplay, TracesAreReadWholeOrNotAtAll) {
    struct Case {
        const char* trace;
        bool ok;
    };
    const Case cases[] = {
        {"BeginDraw\nLine 0 0 10 10\nEndDraw\n", true},
        {"DrawString 1 2 a b  c 6\n", true},  // the text is the count's bytes, spaces and all
        {"DrawString 1 2 abc 5\n", false},    // the count disagrees with the text
        {"Polygon 0 10 10 0 0 10 3\n", true},
        {"Polygon 0 10 10 0 0 10 4\n", false},  // fewer values than the count asks for
        {"Line 0 0 10\n", false},
        {"SetFontColor #ff00000\n", false},
        {"SetMusicFont Guido2 200 0\nDrawMusicSymbol 1 2 88\n", true},
        {"SetTextFont Times New Roman 75 0\n", true},
        {"Line 0 0 10 10\nSpline 1 2 3\n", false},  // an unknown operation fails the whole trace
        {"Line nan 0 10 10\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        std::vector<TraceOp> ops;
        std::string error;
        EXPECT_EQ(parseTrace(c.trace, ops, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_TRUE(ops.empty());
            EXPECT_FALSE(error.empty());
        }
    }
    std::vector<TraceOp> ops;
    ASSERT_TRUE(parseTrace("DrawString 1 2 a b  c 6\nSetTextFont Times New Roman 75 0\n", ops));
    EXPECT_EQ(ops[0].text, "a b  c");
    EXPECT_EQ(ops[1].text, "Times New Roman");

    // An unknown operation draws nothing.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    EXPECT_FALSE(replayTrace(cr, "Rectangle 0 0 10 10\nSpline 1\n", PageFormat{10, 10}, 10, 10, Ink{}));
    cairo_surface_flush(surface);
    EXPECT_EQ(cairo_image_surface_get_data(surface)[0], 255);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
