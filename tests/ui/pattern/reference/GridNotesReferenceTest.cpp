// The pattern grid's text of a packaged Impulse Tracker module, printed by `qvtool grid` after a
// conversion, against the notes libopenmpt reads from the same file: in every row and channel of
// pattern 0 the note field holds the reference's note, and an empty field the placeholder or a
// hold line.
#include "engine/cells/Cell.h"
#include "engine/cells/ModelLimits.h"
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/ReferenceSkip.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

namespace fs = std::filesystem;

constexpr int kNoNote = -1;
constexpr int kChannelWidth = 14;  // marker, note, instrument, volume, effect
constexpr int kRowsPerRun = 40;    // the rows a 720-pixel grid shows whole

// Code points of a UTF-8 line.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += c;
        i += static_cast<std::size_t>(n);
    }
    return out;
}

std::u32string latin(const std::string& s) {
    std::u32string out;
    for (char c : s) out += static_cast<char32_t>(static_cast<unsigned char>(c));
    return out;
}

// What our import leaves in a cell's pitch for the reference's note and instrument (the
// comparison of the module import reads the same rules).
int expectedPitch(int note, int instrument, int& last) {
    int pitch = kNoNote;
    if (note == 255) pitch = Pitch::kOff;
    else if (note == 254) pitch = Pitch::kCut;
    else if (note >= 1 && note <= 120) pitch = note - 1;
    if (instrument > 99) instrument = 99;
    if (instrument != 0) {
        if (pitch == kNoNote) {
            pitch = last == instrument ? Pitch::kDitto : Pitch::kOff;
            last = 0;
        } else {
            last = instrument;
        }
    }
    return pitch;
}

// The packaged module, or a reason why there is none.
fs::path packagedModule(std::string& why) {
    static const ReferenceFiles files =
        fetchReferenceFiles(QV_FETCH_MODULES, fs::path(QV_TEST_BUILD_DIR) / "reference-modules", "modules");
    why = files.skipReason;
    for (const fs::path& f : files.files)
        if (f.filename() == "pingus-1.it") return f;
    if (why.empty()) why = "pingus-data holds no pingus-1.it";
    return {};
}

// An attribute of the first element that starts with `element` in a document, or `otherwise`.
int attribute(const std::string& document, const std::string& element, const std::string& name, int otherwise) {
    const std::size_t at = document.find(element);
    if (at == std::string::npos) return otherwise;
    const std::size_t end = document.find('>', at);
    const std::size_t found = document.find(" " + name + "=\"", at);
    if (found == std::string::npos || found > end) return otherwise;
    return std::stoi(document.substr(found + name.size() + 3));
}

TEST(GridNotesReference, EveryNoteFieldOfAPackagedModuleHoldsTheReferencesNote) {
    std::string why;
    const fs::path module = packagedModule(why);
    if (module.empty()) QV_SKIP_COMPARISON(why);

    std::ifstream in(module, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    openmpt::module ref(data.data(), data.size());
    const int rows = ref.get_pattern_num_rows(0);
    const int channels = std::min(ref.get_num_channels(), 64);
    ASSERT_GT(rows, 0);

    const std::string folder = ownFolder();
    const std::string song = folder + "/grid-reference.zq";
    ASSERT_EQ(runProgram({QV_QVTOOL, "convert", module.string(), song}).exitCode, 0);
    std::vector<std::u32string> lines;
    for (int first = 0; first < rows; first += kRowsPerRun) {
        const ProgramRun run = runProgram({QV_QVTOOL, "grid", song, "--pattern", "0", "--size", "11000x720",
                                           "--first-row", std::to_string(first), "--text"});
        ASSERT_EQ(run.exitCode, 0);
        std::istringstream text(run.output);
        int n = 0;
        for (std::string line; std::getline(text, line) && n < kRowsPerRun && first + n < rows; ++n)
            lines.push_back(decode(line));
    }
    fs::remove(song);
    ASSERT_EQ(static_cast<int>(lines.size()), rows);

    const std::u32string dots = latin(std::string(3, static_cast<char>(0xB7)));
    const std::u32string hold = U" | ";
    int notes = 0;
    for (int c = 0; c < 64; ++c) {
        int last = 0;
        for (int r = 0; r < rows; ++r) {
            const std::u32string& line = lines[static_cast<std::size_t>(r)];
            const std::size_t at = static_cast<std::size_t>(c * kChannelWidth + 1);
            const std::u32string field = at + 3 <= line.size() ? line.substr(at, 3) : std::u32string();
            int pitch = kNoNote;
            if (c < channels)
                pitch = expectedPitch(ref.get_pattern_row_channel_command(0, r, c, openmpt::module::command_note),
                                      ref.get_pattern_row_channel_command(0, r, c, openmpt::module::command_instrument),
                                      last);
            if (pitch == kNoNote) {
                EXPECT_TRUE(field == dots || field == hold) << "channel " << c << " row " << r;
                continue;
            }
            char name[3];
            formatPitch(static_cast<std::uint16_t>(pitch), name);
            EXPECT_EQ(field, latin(std::string(name, 3))) << "channel " << c << " row " << r;
            ++notes;
        }
    }
    EXPECT_GT(notes, 0);
}

// The picture of the same pattern read back by ImageMagick at points computed from the 12 x 16
// cells (the body starts at x 42, y 55; a channel is 14 cells wide): a blank space between fields
// shows its row's colour, a channel's marker strip its colour, the cursor box white.
TEST(GridNotesReference, ThePictureOfAPackagedModuleShowsRowColoursStripsAndCursorWhereTheCellsAre) {
    std::string why;
    const fs::path module = packagedModule(why);
    if (module.empty()) QV_SKIP_COMPARISON(why);
    const std::string convert = findProgram("convert");
    if (convert.empty()) QV_SKIP_COMPARISON("ImageMagick's convert is not installed");
    const std::string folder = ownFolder();
    const std::string song = folder + "/grid-picture.zq";
    ASSERT_EQ(runProgram({QV_QVTOOL, "convert", module.string(), song}).exitCode, 0);
    const ProgramRun dump = runProgram({QV_QVTOOL, "dump", song});
    ASSERT_EQ(dump.exitCode, 0);
    const std::string pattern0 = "<pattern index=\"0\"";
    const int major = attribute(dump.output, pattern0, "majorStep", kDefaultMajorStep);
    const int minor = attribute(dump.output, pattern0, "minorStep", kDefaultMinorStep);
    const int anacrusis = attribute(dump.output, pattern0, "anacrusis", 0);
    auto kind = [&](int row) {
        auto on = [&](int step) { return step >= 1 && ((row - anacrusis) % step + step) % step == 0; };
        return on(major) ? 0x58403C : on(minor) ? 0x34302C : 0x202020;
    };
    auto picture = [&](const std::string& png, std::vector<std::string> extra) {
        std::vector<std::string> argv = {QV_QVTOOL, "grid", song, "--pattern", "0", "--size", "1280x720", "--png", png};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runProgram(argv).exitCode;
    };
    auto pixel = [&](const std::string& png, int x, int y) {
        const ProgramRun run = runProgram(
            {convert, png, "-format", "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
        return run.output;
    };
    auto hex = [](int colour) {
        char b[8];
        std::snprintf(b, sizeof b, "%06X", colour);
        return std::string(b);
    };
    const std::string png = folder + "/grid-picture.png";
    ASSERT_EQ(picture(png, {"--cursor", "0", "0", "5", "0"}), 0);
    const int blank = 42 + 168 + 7 * 12 + 6;  // channel 1, the space before the volume
    int checked = 0;
    for (int want : {0x202020, 0x34302C, 0x58403C}) {
        for (int r = 0; r < 40; ++r) {
            if (kind(r) != want) continue;
            EXPECT_EQ(pixel(png, blank, 55 + 16 * r + 8), hex(want)) << "row " << r;
            ++checked;
            break;
        }
    }
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(pixel(png, 42 + 168 + 3, 55 + 16 * 1 + 8), "606168");  // channel 1's strip
    EXPECT_EQ(pixel(png, 42 + 12, 55 + 16 * 5), "FFFFFF");           // the cursor box's corner
    ASSERT_EQ(picture(png, {"--first-row", "10"}), 0);
    for (int line : {0, 1, 2}) EXPECT_EQ(pixel(png, blank, 55 + 16 * line + 8), hex(kind(10 + line))) << line;
    fs::remove(png);
    fs::remove(song);
}

}  // namespace
}  // namespace TQ::test
