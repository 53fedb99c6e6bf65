// A tracker song ends where its tracker ends it: `qvtool play` reports as many frames of song as
// the rows the trackers play, for small modules built here. A jump or break back to a row already
// played ends the song; a repeat loop is played out; a break goes on at its row of the next
// entry; a pattern delay plays its row's ticks again. Every module plays at speed 6 and tempo
// 125, so each row lasts 0.12 s (5,760 frames at 48 kHz); the expected row counts agree with
// openmpt123's durations of the same modules.
#include "tests/engine/sound/SineModules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace TQ {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRowFrames = 5760;

// An effect in a pattern's cell, in the format's own numbering (MOD: effect 0-F and its byte;
// S3M: command letter and its byte).
struct Command {
    int pattern, row, channel, effect, parameter;
};

// A four-channel ProTracker module without samples: 64-row patterns up to the highest the order
// list names, empty but for the commands and a tempo command of 125 (F7D) on the first row. The
// tempo command is ProTracker's own: openmpt123 takes an "M.K." module without one for a
// NoiseTracker module, whose breaks ignore their row.
std::vector<unsigned char> flowMod(const std::vector<int>& orders, std::vector<Command> commands) {
    commands.insert(commands.begin(), Command{0, 0, 3, 0xF, 0x7D});
    test::Bytes f;
    f.text("flow", 20);
    for (int s = 0; s < 31; ++s) f.text("", 22), f.u16be(0), f.u8(0), f.u8(0), f.u16be(0), f.u16be(1);
    f.u8(static_cast<int>(orders.size())), f.u8(127);
    int patterns = 0;
    for (int i = 0; i < 128; ++i) {
        const int p = i < static_cast<int>(orders.size()) ? orders[static_cast<std::size_t>(i)] : 0;
        f.u8(p);
        patterns = std::max(patterns, p + 1);
    }
    f.text("M.K.", 4);
    for (int p = 0; p < patterns; ++p)
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 4; ++c) {
                int effect = 0, parameter = 0;
                for (const Command& k : commands)
                    if (k.pattern == p && k.row == r && k.channel == c) effect = k.effect, parameter = k.parameter;
                f.u8(0), f.u8(0), f.u8(effect), f.u8(parameter);
            }
    return f.b;
}

// A Scream Tracker 3 module of four channels without instruments, likewise (255 ends the order
// list).
std::vector<unsigned char> flowS3m(const std::vector<int>& orders, const std::vector<Command>& commands) {
    int patterns = 0;
    for (int p : orders)
        if (p < 254) patterns = std::max(patterns, p + 1);
    std::vector<int> list = orders;
    if (list.size() % 2) list.push_back(255);
    test::Bytes f;
    f.text("flow", 28), f.u8(0x1A), f.u8(0x10), f.u16(0);
    f.u16(static_cast<int>(list.size())), f.u16(0), f.u16(patterns), f.u16(0), f.u16(0x1320), f.u16(2);
    f.text("SCRM", 4), f.u8(64), f.u8(6), f.u8(125), f.u8(0xB0), f.u8(0), f.u8(0), f.zeros(8), f.u16(0);
    for (int c = 0; c < 32; ++c) f.u8(c < 4 ? (c % 2 ? 8 : 0) : 255);
    for (int p : list) f.u8(p);
    const std::size_t pointers = f.b.size();
    for (int p = 0; p < patterns; ++p) f.u16(0);
    for (int p = 0; p < patterns; ++p) {
        while (f.b.size() % 16) f.u8(0);
        const std::size_t at = f.b.size();
        f.b[pointers + 2 * static_cast<std::size_t>(p)] = static_cast<unsigned char>((at / 16) & 255);
        f.b[pointers + 2 * static_cast<std::size_t>(p) + 1] = static_cast<unsigned char>((at / 16) >> 8);
        test::Bytes d;
        for (int r = 0; r < 64; ++r) {
            for (const Command& k : commands)
                if (k.pattern == p && k.row == r) d.u8(0x80 | k.channel), d.u8(k.effect - 'A' + 1), d.u8(k.parameter);
            d.u8(0);
        }
        f.u16(static_cast<int>(d.b.size()) + 2);
        f.b.insert(f.b.end(), d.b.begin(), d.b.end());
    }
    return f.b;
}

// The frames of song `qvtool play` reports for the module; 0 when it fails.
std::size_t framesOfSong(const std::string& name, const std::vector<unsigned char>& module) {
    const fs::path dir = fs::path(QV_TEST_BUILD_DIR) / "song-ends";
    fs::create_directories(dir);
    const fs::path path = dir / name, wav = dir / (name + ".wav");
    test::Bytes{module}.write(path);
    const std::string command = std::string("'") + QV_QVTOOL + "' play '" + path.string() + "' '" + wav.string() + "'";
    std::size_t frames = 0;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) std::sscanf(line, "%zu frames of song", &frames);
        if (pclose(p) != 0) frames = 0;
    }
    fs::remove(wav);
    return frames;
}

struct EndCase {
    const char* name;  // the file name, whose extension picks the importer
    std::vector<unsigned char> module;
    int rows;  // the rows the song plays, delayed rows counted as often as their ticks play
};

TEST(SongEnd, TrackerModulesPlayTheRowsTheirTrackersPlay) {
    const EndCase cases[] = {
        // Entry 1 jumps back to entry 0 at its row 15: 64 + 16 rows.
        {"jump-back.mod", flowMod({0, 1}, {{1, 15, 2, 0xB, 0x00}}), 80},
        // Rows 4-7 three times (E60 at row 4, E62 at row 7), then on to the end of the only entry.
        {"pattern-loop.mod", flowMod({0}, {{0, 4, 1, 0xE, 0x60}, {0, 7, 1, 0xE, 0x62}}), 72},
        // D20 at row 9 goes on at row 20 of the next entry: 10 + 44 rows.
        {"break-to-row.mod", flowMod({0, 1}, {{0, 9, 3, 0xD, 0x20}}), 54},
        // Row 3 waits three more times its ticks: 64 + 3 rows.
        {"pattern-delay.mod", flowMod({0}, {{0, 3, 0, 0xE, 0xE3}}), 67},
        // Entry 0 breaks into entry 1 at row 32; entry 1 jumps back to its own row 0 from its last
        // row, and the song ends when it reaches row 32 again: 11 + 32 + 32 rows.
        {"break-then-jump-back.mod", flowMod({0, 1}, {{0, 10, 0, 0xD, 0x32}, {1, 63, 0, 0xB, 0x01}}), 75},
        // A jump and a break on one row go on at the jump's entry at the break's row: entry 2 at
        // row 40, whose own jump and break lead to entry 1 at row 40. Entry 1 plays out, entry 2
        // follows from row 0, and its row 40 ends the song: 41 + 1 + 24 + 40 rows.
        {"jump-with-break.mod",
         flowMod({0, 1, 2},
                 {{0, 40, 0, 0xB, 0x02}, {0, 40, 1, 0xD, 0x40}, {2, 40, 0, 0xB, 0x01}, {2, 40, 1, 0xD, 0x40}}),
         41 + 1 + 24 + 40},
        // The same in Scream Tracker 3: SB loops, SE delays, C breaks into the next entry at its row
        // (written in decimal digits), and B back ends the song; '+++' entries are passed over.
        {"loop-delay-break.s3m",
         flowS3m({0, 254, 1, 0}, {{0, 2, 0, 'S', 0xB0},
                                  {0, 5, 0, 'S', 0xB1},
                                  {0, 8, 1, 'S', 0xE2},
                                  {0, 20, 2, 'C', 0x16},
                                  {1, 30, 3, 'B', 0x00}}),
         21 + 4 + 2 + 15},
    };
    for (const EndCase& k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t frames = framesOfSong(k.name, k.module);
        ASSERT_NE(frames, 0u) << "qvtool play failed";
        EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(k.rows * kRowFrames), 8.0);
    }
}

}  // namespace
}  // namespace TQ
