// The toolbar driven through `qvtool edit` on a packaged Impulse Tracker module (converted): a
// press on a channel header mutes the channel and a second one unmutes it, the octave menu sets
// the base octave the note keys use, the instrument menu makes the chosen instrument current;
// `qvtool dump` reads what was saved, the tool's `drawn` listing says where things are. The
// pictures: the toolbar's words read by tesseract at 96 and 192 dpi in both themes, each meter
// bar as high as its channel's level asks while the pattern plays, and the waveforms the view
// renders while stopped drawn ahead of the play position once playback starts.
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/ReferenceSkip.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

namespace fs = std::filesystem;

fs::path packagedModule(std::string& why) {
    static const ReferenceFiles files =
        fetchReferenceFiles(QV_FETCH_MODULES, fs::path(QV_TEST_BUILD_DIR) / "reference-modules", "modules");
    why = files.skipReason;
    for (const fs::path& f : files.files)
        if (f.filename() == "pingus-1.it") return f;
    if (why.empty()) why = "pingus-data holds no pingus-1.it";
    return {};
}

struct Place {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::string text;
    std::string centre() const { return std::to_string((left + right) / 2) + " " + std::to_string((top + bottom) / 2); }
};

// A meter cell: its columns in the panel and the level its channel's bar shows.
struct MeterCell {
    int left = 0, right = 0;
    double level = 0;
};

// The `drawn` listing: controls by their text, headers by channel, the meter strip (its border
// width in `meterBorder`) and its cells by channel, and the status line.
struct Drawn {
    std::map<std::string, Place> controls;
    std::map<int, Place> headers;
    Place meters;
    int meterBorder = 0;
    std::map<int, MeterCell> cells;
    std::string status;
};

Drawn readDrawn(const std::string& path) {
    Drawn d;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        Place p;
        if (kind == "control") {
            words >> p.left >> p.top >> p.right >> p.bottom;
            std::getline(words >> std::ws, p.text);
            d.controls[p.text] = p;
        } else if (kind == "header") {
            int channel = 0;
            words >> channel >> p.left >> p.top >> p.right >> p.bottom;
            d.headers[channel] = p;
        } else if (kind == "meters") {
            words >> d.meters.left >> d.meters.top >> d.meters.right >> d.meters.bottom >> d.meterBorder;
        } else if (kind == "meter") {
            int channel = 0;
            MeterCell cell;
            words >> channel >> cell.left >> cell.right >> cell.level;
            d.cells[channel] = cell;
        } else if (kind == "status") {
            std::getline(words >> std::ws, d.status);
        }
    }
    return d;
}

// A picture the tool wrote, as ImageMagick reads it: 8-bit RGB rows.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    std::uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (std::size_t(y) * width + x);
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
};

Picture readPicture(const std::string& png) {
    Picture p;
    const std::string size = runProgram({"identify", "-format", "%w %h", png}).output;
    std::istringstream(size) >> p.width >> p.height;
    p.rgb = runProgram({"convert", png, "-depth", "8", "rgb:-"}).output;
    if (p.rgb.size() != 3 * std::size_t(p.width) * std::size_t(p.height)) p.width = p.height = 0;
    return p;
}

// The words tesseract reads in a button of the picture (one line): its rounded frame shaved off,
// 60 pixels high; as drawn and negated, so that light text on dark and dark on light both read.
std::string wordsIn(const std::string& png, const Place& box, const std::string& work) {
    const std::string crop = std::to_string(box.right - box.left) + "x" + std::to_string(box.bottom - box.top) + "+" +
                             std::to_string(box.left) + "+" + std::to_string(box.top);
    std::string read;
    for (const bool negate : {false, true}) {
        const std::string shave = std::to_string((box.bottom - box.top) / 8);
        std::vector<std::string> args{"convert",           png,       "-crop", crop, "+repage", "-shave",
                                      shave + "x" + shave, "-resize", "x60"};
        if (negate) args.push_back("-negate");
        args.push_back(work);
        runProgram(args);
        read += runProgram({"tesseract", work, "-", "--psm", "7"}).output;
    }
    return read;
}

class ToolbarScript : public ::testing::Test {
public:
    void SetUp() override {
        std::string why;
        module_ = packagedModule(why);
        if (module_.empty()) QV_SKIP_COMPARISON(why);
        // A folder of the test's own inside the process's data folder, removed afterwards.
        folder_ = ownFolder() + "/toolbar-script";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        song_ = folder_ + "/toolbar.zq";
        ASSERT_EQ(runProgram({QV_QVTOOL, "convert", module_.string(), song_}).exitCode, 0);
    }
    void TearDown() override {
        if (!folder_.empty()) fs::remove_all(folder_);
    }
    // Runs the script (lines) on the song; answers the saved song's document.
    std::string run(const std::vector<std::string>& lines, const std::string& name,
                    const std::string& size = "1024x768", int dpi = 96) {
        const std::string script = folder_ + "/" + name + ".script", out = folder_ + "/" + name + ".zq";
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        {
            std::ofstream file(script);
            file << text;
        }
        const ProgramRun edit = runProgram(
            {QV_QVTOOL, "edit", song_, out, "--script", script, "--size", size, "--dpi", std::to_string(dpi)});
        EXPECT_EQ(edit.exitCode, 0) << text;
        return runProgram({QV_QVTOOL, "dump", out}).output;
    }
    Drawn before(const std::string& size = "1024x768", int dpi = 96) {
        run({"drawn " + folder_ + "/before.txt"}, "before", size, dpi);
        return readDrawn(folder_ + "/before.txt");
    }
    // The pressed and released mouse lines of a click at the place (extra flags: 8 Shift).
    static std::vector<std::string> click(const Place& p, int extra = 0) {
        return {"mouse " + p.centre() + " " + std::to_string(0x101 | extra), "mouse " + p.centre() + " 0"};
    }
    // The attributes of the row element of track `track`, row `row` in a dump ("" when none).
    static std::string rowElement(const std::string& document, int track, int row) {
        const std::size_t t = document.find("<track index=\"" + std::to_string(track) + "\">");
        if (t == std::string::npos) return {};
        const std::size_t end = document.find("</track>", t);
        const std::size_t r = document.find("<row index=\"" + std::to_string(row) + "\"", t);
        if (r == std::string::npos || r > end) return {};
        return document.substr(r, document.find('>', r) - r);
    }
    static std::string channelElement(const std::string& document, int index) {
        const std::size_t at = document.find("<channel index=\"" + std::to_string(index) + "\"");
        return at == std::string::npos ? std::string() : document.substr(at, document.find('>', at) - at);
    }
    fs::path module_;
    std::string folder_, song_;
};

TEST_F(ToolbarScript, AHeaderPressMutesTheChannelAndASecondUnmutesIt) {
    const Drawn d = before();
    // The channel named "Channel 2" (index 1).
    ASSERT_EQ(d.headers.count(1), 1u);
    const std::string press = "mouse " + d.headers.at(1).centre() + " 0x101";
    const std::string release = "mouse " + d.headers.at(1).centre() + " 0";
    const struct {
        int presses;
        bool muted;
    } cases[] = {{1, true}, {2, false}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        for (int i = 0; i < c.presses; ++i) lines.insert(lines.end(), {press, release});
        const std::string doc = run(lines, "mute" + std::to_string(c.presses));
        const std::string channel = channelElement(doc, 1);
        ASSERT_FALSE(channel.empty());
        EXPECT_EQ(channel.find("mute=\"1\"") != std::string::npos, c.muted) << channel;
        EXPECT_EQ(channelElement(doc, 0).find("mute="), std::string::npos);  // only the pressed one
    }
}

TEST_F(ToolbarScript, TheReadoutsShowTheRowAndTheInstrumentAndOctaveMenusChoose) {
    const Drawn d = before();
    EXPECT_EQ(d.controls.count("Row 000"), 1u);
    ASSERT_EQ(d.controls.count("Octave 4"), 1u);
    ASSERT_EQ(d.controls.count("00: (no instrument)"), 1u);
    const Place octave = d.controls.at("Octave 4"), instrument = d.controls.at("00: (no instrument)");
    const std::string listing = folder_ + "/after.txt";
    std::vector<std::string> lines{"menu 3"};
    for (const std::string& l : click(octave)) lines.push_back(l);
    lines.push_back("menu 01: string-piano:timelord");
    for (const std::string& l : click(instrument)) lines.push_back(l);
    lines.push_back("drawn " + listing);
    // Track 0's rows 1 and 3 are empty: z is the base octave's C, first with instrument 01, then
    // with 02 chosen from the menu.
    lines.insert(lines.end(), {"cursor 0 0 1 0", "key z", "menu 02: deep-strings:timelord"});
    for (const std::string& l : click(instrument)) lines.push_back(l);
    lines.insert(lines.end(), {"cursor 0 0 3 0", "key z"});
    const std::string doc = run(lines, "menus");
    const Drawn after = readDrawn(listing);
    EXPECT_EQ(after.controls.count("Octave 3"), 1u);
    EXPECT_EQ(after.controls.count("01: string-piano:timelord"), 1u);
    EXPECT_EQ(after.controls.count("Row 000"), 1u);
    const std::string first = rowElement(doc, 0, 1), second = rowElement(doc, 0, 3);
    EXPECT_NE(first.find("pitch=\"36\""), std::string::npos) << first;
    EXPECT_NE(first.find("instrument=\"1\""), std::string::npos) << first;
    EXPECT_NE(second.find("pitch=\"36\""), std::string::npos) << second;
    EXPECT_NE(second.find("instrument=\"2\""), std::string::npos) << second;
}

// The pictures of the toolbar at 96 and 192 dpi in the dark and the light theme: stopped with
// instrument 01 the listing holds the row and the instrument and tesseract reads the menus; once
// the pattern has played 200 blocks each meter bar is as high as its channel's level asks,
// floor(A f + 0.75) with f = 1 + 20 ln(level) / 96 and A the strip less its borders (within a
// pixel), measured against the strip just after Play, before any block sounded.
TEST_F(ToolbarScript, PicturesReadTheToolbarAndTheMeterBarsFollowTheLevels) {
    for (const int dpi : {96, 192}) {
        const std::string size = dpi == 96 ? "1024x768" : "2048x1536";
        const Drawn d = before(size, dpi);
        ASSERT_EQ(d.controls.count("00: (no instrument)"), 1u) << dpi;
        ASSERT_EQ(d.controls.count("File"), 1u) << dpi;
        // The layout button: at the left edge, below the top row.
        Place layout;
        for (const auto& [text, place] : d.controls)
            if (place.left == 0 && place.top > 0) layout = place;
        ASSERT_GT(layout.bottom, 0) << "no layout button at " << dpi << " dpi";
        std::map<bool, Picture> stoppedPictures;
        for (const bool light : {false, true}) {
            SCOPED_TRACE(std::to_string(dpi) + " dpi, " + (light ? "light" : "dark"));
            const std::string tag = std::to_string(dpi) + (light ? "-light" : "-dark");
            const std::string stopped = folder_ + "/stopped-" + tag, started = folder_ + "/started-" + tag,
                              playing = folder_ + "/playing-" + tag;
            std::vector<std::string> lines;
            // Shift and a click on the layout button switch the theme.
            if (light)
                for (const std::string& l : click(layout, 8)) lines.push_back(l);
            lines.push_back("menu 01: string-piano:timelord");
            for (const std::string& l : click(d.controls.at("00: (no instrument)"))) lines.push_back(l);
            lines.insert(lines.end(),
                         {"drawn " + stopped + ".txt", "png " + stopped + ".png", "cmd PatternEditor.PlayPattern",
                          "drawn " + started + ".txt", "png " + started + ".png", "play 200",
                          "drawn " + playing + ".txt", "png " + playing + ".png"});
            run(lines, "pictures-" + tag, size, dpi);

            const Drawn still = readDrawn(stopped + ".txt");
            EXPECT_EQ(still.controls.count("Row 000"), 1u);
            EXPECT_EQ(still.controls.count("01: string-piano:timelord"), 1u);
            const Picture picture = readPicture(stopped + ".png");
            ASSERT_GT(picture.width, 0) << "the stopped picture was not read";
            stoppedPictures[light] = picture;
            // Each menu's button as a person reads it.
            for (const char* caption : {"File", "Octave 4", "Help"}) {
                ASSERT_EQ(still.controls.count(caption), 1u) << caption;
                const std::string word = std::string(caption).substr(0, std::string(caption).find(' '));
                const std::string words =
                    wordsIn(stopped + ".png", still.controls.at(caption), folder_ + "/words-" + tag + ".png");
                EXPECT_NE(words.find(word), std::string::npos) << word << " not read in: " << words;
            }

            const Drawn played = readDrawn(playing + ".txt");
            const Picture before = readPicture(started + ".png"), after = readPicture(playing + ".png");
            ASSERT_TRUE(before.width > 0 && after.width == before.width) << "the playing pictures were not read";
            const Place& strip = played.meters;
            const int A = std::max(0, strip.bottom - strip.top - 2 * played.meterBorder);
            int sounding = 0;
            for (const auto& [channel, cell] : played.cells) {
                const int x = (cell.left + cell.right) / 2;
                if (x >= strip.right) continue;
                const double f = cell.level > 0 ? std::max(0.0, 1.0 + 20.0 * std::log(cell.level) / 96.0) : 0.0;
                const int expected = std::clamp(static_cast<int>(std::floor(A * f + 0.75)), 0, A);
                int measured = 0;
                for (int y = strip.top; y < strip.bottom; ++y) measured += after.at(x, y) != before.at(x, y);
                EXPECT_NEAR(measured, expected, 1) << "channel " << channel << ", level " << cell.level;
                if (expected > 0) ++sounding;
            }
            EXPECT_GT(sounding, 0) << "no channel's bar rose";
        }
        // The light theme draws the toolbar on another ground.
        const Picture& dark = stoppedPictures[false];
        const Picture& lit = stoppedPictures[true];
        const int y = d.controls.at("File").bottom + 1;
        EXPECT_NE(dark.at(dark.width / 2, y), lit.at(lit.width / 2, y)) << dpi << " dpi";
    }
}

// Waveforms in the wide editor (channel 20 shown): with `idle` the view renders the shown stale
// channels while stopped, so that once the pattern plays one block channel 0's rows ahead of the
// play position already show its envelope, which a run without `idle` does not show; the empty
// channel 20 shows nothing either way.
TEST_F(ToolbarScript, WaveformsRenderedWhileStoppedShowAheadOfThePlayPosition) {
    const std::string size = "4096x768";
    std::map<bool, Picture> pictures;
    Drawn d;
    for (const bool idle : {false, true}) {
        const std::string tag = idle ? "idle" : "busy";
        std::vector<std::string> lines{"cmd PatternEditor.ShowWaveforms"};
        if (idle) lines.push_back("idle");
        lines.insert(lines.end(),
                     {"cmd PatternEditor.PlayPattern", "play 1", "drawn " + folder_ + "/waves-" + tag + ".txt",
                      "png " + folder_ + "/waves-" + tag + ".png"});
        run(lines, "waves-" + tag, size);
        d = readDrawn(folder_ + "/waves-" + tag + ".txt");
        pictures[idle] = readPicture(folder_ + "/waves-" + tag + ".png");
        ASSERT_GT(pictures[idle].width, 0);
    }
    ASSERT_EQ(d.headers.count(0), 1u);
    ASSERT_EQ(d.headers.count(20), 1u) << "channel 20 is not shown at " << size;
    // Rows from the third on: ahead of the play position after one block.
    const Place zero = d.headers.at(0);
    const int rowHeight = zero.bottom - zero.top;
    const int top = zero.bottom + 3 * rowHeight, bottom = pictures[true].height - 4 * rowHeight;
    ASSERT_LT(top, bottom);
    auto differing = [&](int channel) {
        const Place h = d.headers.at(channel);
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = h.left + 1; x < h.right - 1; ++x) n += pictures[true].at(x, y) != pictures[false].at(x, y);
        return n;
    };
    EXPECT_GT(differing(0), 100) << "channel 0's waveform does not show ahead of the play position";
    EXPECT_EQ(differing(20), 0) << "the empty channel 20 shows a waveform";
}

}  // namespace
}  // namespace TQ::test
