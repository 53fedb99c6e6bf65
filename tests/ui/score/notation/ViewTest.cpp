// The score pane: texts rewritten only when their inputs change, rendered on the calling thread or
// on the view's own thread while playing, the song's lock taken while writing, views rendering,
// drawing and going away at the same time (also under ThreadSanitizer), and selections too dense for
// one picture drawn a page at a time.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../ScoreTestSupport.h"
#include "MessageLog.h"
#include "ui/score/Layouts.h"
#include "ui/score/View.h"
#include "ui/toolkit/CairoSupport.h"

using namespace TQ::Score;
using TQ::D2DDrawContext;
using TQ::RGBA;

namespace {

// A format that writes a fixed text, for texts no layout writes.
struct TextFormat : Format {
    explicit TextFormat(std::string t) : text(std::move(t)) {}
    std::string text;
    int written = 0;
    void writeStaves(const TQ::Selection&, int, int, Stream& out) override {
        ++written;
        out << text;
    }
    void writePageHeader(Stream&, int, int, int) override {}
};

const char* const kScale = "{[\\pageFormat<w=400mm,h=300mm> \\clef<\"treble\"> c1/4 d e f g a b c2]}";
const char* const kRedNote = "{[\\pageFormat<w=400mm,h=300mm> \\noteFormat<color=\"red\"> c1/1]}";

// What a pane shows, as 0xRRGGBBAA words.
struct Shown {
    int width = 0, height = 0;
    std::vector<RGBA> pixels;
    RGBA at(int x, int y) const { return pixels[std::size_t(y * width + x)]; }
    int count(bool (*test)(RGBA)) const {
        int n = 0;
        for (RGBA p : pixels) n += test(p);
        return n;
    }
    bool operator==(const Shown&) const = default;
};

bool dark(RGBA p) { return (p >> 24) < 100 && ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100; }
bool red(RGBA p) { return (p >> 24) > 150 && ((p >> 16) & 0xFF) < 110 && ((p >> 8) & 0xFF) < 110; }

// Draws the view into a grey target of the pane's size and reads the target back.
Shown paint(View& view, const TQ::Selection& selection, int width = 400, int height = 300) {
    D2DDrawContext target(width, height, TQ::Colours::kGrey, 5);
    view.draw(&target, {0, 0, width, height}, selection);
    Shown shown{width, height, {}};
    target.endDraw();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) shown.pixels.push_back(TQ::CairoSupport::readPixel(target.getSurface(), x, y));
    return shown;
}

// Draws until the view's render thread has finished and its picture is shown (at most 20 s, as
// the thread checker slows the engine a lot).
Shown paintWhenRendered(View& view, const TQ::Selection& selection) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (view.renderStatus() == View::kRendering && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return paint(view, selection);
}

class ScoreView : public ScoreTest {
protected:
    ScoreView() { ScoreSongs::interactiveExample(pattern); }
    View* interactive(int highlight, bool playing) {
        auto* format = new Interactive;
        format->filter = &everything;
        format->setSource(highlight, playing);
        return new View(format);
    }
};

TEST_F(ScoreView, RendersChangedTextsOnlyAndShowsThePaneAtItsSize) {
    auto* format = new TextFormat(kScale);
    View view(format);
    const TQ::Selection selection = select(0, 0, 0, 15);

    const Shown first = paint(view, selection);
    EXPECT_EQ(format->written, 1);
    EXPECT_EQ(first.at(0, 0), TQ::Colours::kWhite);
    EXPECT_GT(first.count(dark), 200);
    EXPECT_EQ(view.renderStatus(), View::kIdle);

    // The same selection: nothing is written and the picture stays.
    format->text = kRedNote;
    EXPECT_EQ(paint(view, selection), first);
    EXPECT_EQ(format->written, 1);

    // Set dirty by the owner: the new text is rendered.
    view.dirty = true;
    const Shown second = paint(view, selection);
    EXPECT_EQ(format->written, 2);
    EXPECT_GT(second.count(red), 20);

    // An inactive selection writes nothing and shows the last picture; dirty stays set.
    TQ::Selection inactive = selection;
    inactive.flag = TQ::Selection::kCleared;
    format->text = kScale;
    EXPECT_EQ(paint(view, inactive), second);
    EXPECT_EQ(format->written, 2);
    EXPECT_TRUE(view.dirty);

    // A smaller pane: the picture is made again at the new size.
    const Shown small = paint(view, selection, 200, 150);
    EXPECT_EQ(format->written, 3);
    ASSERT_NE(view.frontImage(), nullptr);
    EXPECT_EQ(view.frontImage()->getWidth(), 200);
    EXPECT_EQ(view.frontImage()->getHeight(), 150);
    EXPECT_EQ(small.count(red), 0);
    EXPECT_GT(small.count(dark), 50);
}

// The pane keeps what it drew last for every view of the process. A selection of another song's
// pattern with the same number and bounds (a song loaded anew, another editor) is written from the
// pattern and channel table the caller gives now, never from the ones the last draw was given,
// which may be gone.
TEST_F(ScoreView, TheTextIsWrittenFromTheCallersPatternThoughItsBoundsAreTheSame) {
    struct SourceFormat : TextFormat {
        SourceFormat() : TextFormat(kRedNote) {}
        std::vector<const void*> read;
        void writeStaves(const TQ::Selection& s, int width, int height, Stream& out) override {
            read.push_back(s.source);
            read.push_back(s.channels);
            TextFormat::writeStaves(s, width, height, out);
        }
    };
    auto* format = new SourceFormat;
    View view(format);
    const TQ::Selection first = select(0, 0, 0, 15);
    paint(view, first);

    auto other = std::make_unique<TQ::Pattern>();
    std::array<TQ::Channel, 64> otherChannels;
    TQ::Selection second = first;
    second.source = other.get();
    second.channels = otherChannels.data();
    paint(view, second);
    ASSERT_EQ(format->written, 2) << "another pattern object is a change";
    EXPECT_EQ(format->read[2], other.get());
    EXPECT_EQ(format->read[3], otherChannels.data());

    // Same pattern and bounds, another channel table: marked dirty, the text reads the new table.
    TQ::Selection third = second;
    std::array<TQ::Channel, 64> later;
    third.channels = later.data();
    view.dirty = true;
    paint(view, third);
    ASSERT_EQ(format->written, 3);
    EXPECT_EQ(format->read[5], later.data());
}

TEST_F(ScoreView, WhilePlayingTheViewsThreadRendersTheSamePicture) {
    const TQ::Selection selection = select(0, 0, 0, 15);
    View still(new TextFormat(kRedNote));
    const Shown expected = paint(still, selection);
    ASSERT_GT(expected.count(red), 20);

    auto* format = new TextFormat(kRedNote);
    format->playing = true;
    View playing(format);
    const Shown first = paint(playing, selection);
    // The first draw started the thread and shows the background meanwhile (or the picture, when
    // the thread was quick).
    EXPECT_EQ(first.at(0, 0), TQ::Colours::kWhite);
    EXPECT_TRUE(paintWhenRendered(playing, selection) == expected);
    EXPECT_EQ(playing.renderStatus(), View::kIdle);
    EXPECT_TRUE(playing.lastRenderDrawn());
}

TEST_F(ScoreView, ViewsRenderDrawAndGoAwayAtTheSameTime) {
    const TQ::Selection selection = select(0, 0, 0, 15);
    std::unique_ptr<View> rendering(interactive(4, true));
    std::unique_ptr<View> leaving(interactive(0, true));
    std::unique_ptr<View> drawing(interactive(8, false));
    for (int round = 0; round < 3; ++round) {
        paint(*rendering, selection);  // starts its thread
        paint(*leaving, selection);    // starts its thread too
        leaving.reset();               // waits for its thread
        const Shown drawn = paint(*drawing, selection);
        EXPECT_GT(drawn.count(dark), 200);
        const Shown rendered = paintWhenRendered(*rendering, selection);
        EXPECT_GT(rendered.count(red), 10) << "round " << round;
        leaving.reset(interactive(round, true));
        rendering->dirty = true;
    }
}

TEST_F(ScoreView, TheTextIsWrittenUnderTheSongsLockOrTheLastPictureStays) {
    TQ::Mutex song("Module");
    auto* format = new TextFormat(kRedNote);
    View view(format);
    view.songLock = &song;
    const TQ::Selection selection = select(0, 0, 0, 15);
    const Shown before = paint(view, selection);
    ASSERT_GT(before.count(red), 20);

    // Playing cell code holds the song (another thread) for longer than the pane waits.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread audio([&] {
        song.lock(TQ::kWaitForever);
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
        song.unlock();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    format->text = kScale;
    view.dirty = true;
    EXPECT_EQ(paint(view, selection), before);
    EXPECT_EQ(format->written, 1);
    EXPECT_TRUE(view.dirty);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    audio.join();

    const Shown after = paint(view, selection);
    EXPECT_EQ(format->written, 2);
    EXPECT_EQ(after.count(red), 0);
    EXPECT_GT(after.count(dark), 200);
}

// A selection that holds more than one picture may show is drawn a page at a time: the text
// handed to the engine holds the page's rows and the note naming them, the picture is drawn, the
// log has one line for the selection, and the page follows the cursor's row. (The engine lays out
// a text this dense a little differently from one call to the next, so pictures are not compared.)
TEST_F(ScoreView, ASelectionOverTheCapIsDrawnAPageAtATimeAndLoggedOnce) {
    struct Recording : Piano {
        std::string text;
        void writeStaves(const TQ::Selection& s, int width, int height, Stream& out) override {
            Stream own;
            Piano::writeStaves(s, width, height, own);
            text = own.str();
            out << text;
        }
    };
    ScoreSongs::dense(pattern, 64);
    const TQ::Selection selection = select(0, 63, 0, 63);
    auto pageText = [&](int row, int first, int last) {
        Piano alone;
        alone.filter = &everything;
        alone.setSource(row, false);
        Stream out;
        alone.writeStaves(select(0, 63, first, last), 400, 300, out);
        const std::string text = out.str();
        return text.substr(0, text.size() - 1) + ",\n[\\staff<1> \\composer<\"rows " + std::to_string(first) + "-" +
               std::to_string(last) + " of 0-63\">]}";
    };

    MessageLog log;
    auto* format = new Recording;
    format->filter = &everything;
    View view(format);
    EXPECT_GT(paint(view, selection).count(dark), 2000);
    EXPECT_TRUE(view.lastRenderDrawn());
    EXPECT_EQ(format->text, pageText(-1, 0, 47));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text,
              "Score: rows 0-63 hold more than one picture may show (4096 events): they are shown a page at a time, "
              "now rows 0-47");

    if (format->setSource(50, false)) view.dirty = true;
    EXPECT_GT(paint(view, selection).count(red), 100);
    EXPECT_TRUE(view.lastRenderDrawn());
    EXPECT_EQ(format->text, pageText(50, 48, 63));
    EXPECT_EQ(log.lines.size(), 1u) << "the same selection is logged once";
}

TEST_F(ScoreView, TextsTheEngineRefusesLeaveTheBackground) {
    struct Case {
        const char* file;
        const char* log;      // the one log line, or null
        const char* printed;  // what starts the standard output, or null
    };
    const Case cases[] = {
        {"engine/broken-in-view.gmn", "Score: line 1, column 9: syntax error, unexpected end of file", nullptr},
        {"engine-trap/assertion.gmn", nullptr, "GUIDO ERROR: Assertion failed: denom != 0"},
    };
    const std::filesystem::path data = std::filesystem::path(QV_TEST_DATA_DIR) / "score";
    const TQ::Selection selection = select(0, 0, 0, 15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MessageLog log;
        std::ifstream in(data / c.file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        auto* format = new TextFormat(text);
        View view(format);
        testing::internal::CaptureStdout();
        for (int i = 0; i < 2; ++i) {
            view.dirty = true;
            const Shown shown = paint(view, select(0, 0, 0, 15 + i));  // a new text each time
            EXPECT_EQ(shown.count([](RGBA p) { return p == TQ::Colours::kWhite; }), 400 * 300);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.log) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0].text, c.log);
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
        if (c.printed) EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
        else EXPECT_EQ(out, "");
        // The view draws the next good text.
        format->text = kScale;
        view.dirty = true;
        EXPECT_GT(paint(view, selection).count(dark), 200);
    }
}

}  // namespace
