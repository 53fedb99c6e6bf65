// The toolbar driven through `qvtool edit` on a packaged Impulse Tracker module (converted): a
// press on a channel header mutes the channel and a second one unmutes it, the octave menu sets
// the base octave the note keys use, the instrument menu makes the chosen instrument current;
// `qvtool dump` reads what was saved, the tool's `drawn` listing says where things are.
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/ReferenceSkip.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// The `drawn` listing: controls by their text, headers by channel, and the status line.
struct Drawn {
    std::map<std::string, Place> controls;
    std::map<int, Place> headers;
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
        } else if (kind == "status") {
            std::getline(words >> std::ws, d.status);
        }
    }
    return d;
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
    std::string run(const std::vector<std::string>& lines, const std::string& name) {
        const std::string script = folder_ + "/" + name + ".script", out = folder_ + "/" + name + ".zq";
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        {
            std::ofstream file(script);
            file << text;
        }
        const ProgramRun edit = runProgram({QV_QVTOOL, "edit", song_, out, "--script", script, "--size", "1024x768"});
        EXPECT_EQ(edit.exitCode, 0) << text;
        return runProgram({QV_QVTOOL, "dump", out}).output;
    }
    Drawn before() {
        run({"drawn " + folder_ + "/before.txt"}, "before");
        return readDrawn(folder_ + "/before.txt");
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
    const std::string listing = folder_ + "/after.txt";
    const std::string doc = run({"menu 3", "mouse " + d.controls.at("Octave 4").centre() + " 0x101",
                                 "mouse " + d.controls.at("Octave 4").centre() + " 0", "menu 01: string-piano:timelord",
                                 "mouse " + d.controls.at("00: (no instrument)").centre() + " 0x101",
                                 "mouse " + d.controls.at("00: (no instrument)").centre() + " 0", "drawn " + listing},
                                "menus");
    const Drawn after = readDrawn(listing);
    EXPECT_EQ(after.controls.count("Octave 3"), 1u);
    EXPECT_EQ(after.controls.count("01: string-piano:timelord"), 1u);
    EXPECT_EQ(after.controls.count("Row 000"), 1u);
}

}  // namespace
}  // namespace TQ::test
