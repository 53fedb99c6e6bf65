// The desktop program's command line: the argument text, numbers, concert rectangles, capture
// requests, slave starts, the hand-over text and the version in the window title.
#include "host/HostCommandLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace TQ::Host {
namespace {

std::string joined(const std::vector<std::string>& tokens) {
    std::string line;
    for (const std::string& token : tokens) line += (line.empty() ? "" : " ") + token;
    return line;
}

HostCommandLine parse(const std::vector<std::string>& tokens) {
    return parseHostCommandLine(tokens, joined(tokens), "/home/user/work");
}

TEST(HostCommandLine, TokensBuildTheArgumentText) {
    struct Case {
        std::vector<std::string> tokens;
        std::string argumentText;
        bool concert;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {{}, "", false, {}},
        {{"song.zq"}, "song.zq", false, {}},
        // "-concert" is glued to what came before it: the plug-in looks for it first.
        {{"song.zq", "-concert"}, "song.zq-concert", true, {}},
        {{"-concert", "song.zq"}, "-concert song.zq", true, {}},
        {{"-concert", "800", "600"}, "-concert", true, {800, 600}},
        {{"\"/home/user/My Songs/a.zq\""}, "/home/user/My Songs/a.zq", false, {}},
        {{"'single quoted.zq'"}, "single quoted.zq", false, {}},
        {{"  \"lead space.zq\""}, "lead space.zq", false, {}},
        {{"\"no closing quote"}, "no closing quote", false, {}},
        {{"mid\"quote.zq"}, "mid\"quote.zq", false, {}},
        // Numbers are collected, never part of the text, and do nothing without "-concert".
        {{"a.zq", "+7", "-3", "b.zq"}, "a.zq b.zq", false, {7, -3}},
        {{"12x", "1e3", "2147483648"}, "12x 1e3 2147483648", false, {}},
        {{"-2147483648", "2147483647"}, "", false, {-2147483648, 2147483647}},
        // Other dash options are dropped.
        {{"-verbose", "song.zq", "-x"}, "song.zq", false, {}},
        {{"-Concert", "song.zq"}, "song.zq", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.tokens));
        const HostCommandLine line = parse(c.tokens);
        EXPECT_EQ(line.argumentText, c.argumentText);
        EXPECT_EQ(line.concert, c.concert);
        EXPECT_EQ(line.numbers, c.numbers);
        EXPECT_FALSE(line.capture);
        EXPECT_FALSE(line.slave);
        EXPECT_EQ(line.slaveSpawns, 0);
    }
}

TEST(HostCommandLine, TheHandOverTextHasAbsolutePaths) {
    struct Case {
        std::vector<std::string> tokens;
        std::string handOverText;
    };
    const Case cases[] = {
        {{"song.zq"}, "/home/user/work/song.zq"},
        {{"./song.zq"}, "/home/user/work/song.zq"},
        {{"../other/song.zq"}, "/home/user/work/../other/song.zq"},
        {{"sub/song.zq", "-concert"}, "/home/user/work/sub/song.zq-concert"},
        {{"-concert", "\"My Songs/a b.zq\""}, "-concert /home/user/work/My Songs/a b.zq"},
        {{"/abs/song.zq"}, "/abs/song.zq"},
        {{"~/song.zq"}, "~/song.zq"},
        // Words for the plug-in are not paths.
        {{"request:3"}, "request:3"},
        {{"file:///tmp/a.zq"}, "file:///tmp/a.zq"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.tokens));
        EXPECT_EQ(parse(c.tokens).handOverText, c.handOverText);
    }
    // Without a folder given, the process's own is used.
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(parseHostCommandLine({"song.zq"}, "song.zq").handOverText, here + "/song.zq");
}

TEST(HostCommandLine, CaptureEndsTheLine) {
    struct Case {
        std::vector<std::string> tokens;
        std::uint64_t window;
        std::uint32_t rate;
        std::string argumentText;
    };
    const Case cases[] = {
        {{"-capture", "0x1A2B", "44100"}, 0x1A2B, 44100, ""},
        {{"-capture", "0x1a2b", "44100"}, 0x1A2B, 44100, ""},
        // Without the literal "0x" there is no handle: the desktop is recorded.
        {{"-capture", "12345", "44100"}, 0, 44100, ""},
        {{"-capture"}, 0, 48000, ""},
        {{"-capture", "0x1A2B"}, 0, 48000, ""},
        {{"-capture", "0x1A2B", "0"}, 0x1A2B, 48000, ""},
        {{"-capture", "0x1A2B", "fast"}, 0x1A2B, 48000, ""},
        // Tokens before it count; after it nothing is looked at.
        {{"song.zq", "-capture", "0x10", "96000", "-concert", "more.zq"}, 0x10, 96000, "song.zq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.tokens));
        const HostCommandLine line = parse(c.tokens);
        EXPECT_TRUE(line.capture);
        EXPECT_EQ(line.captureRequest.window, c.window);
        EXPECT_EQ(line.captureRequest.rate, c.rate);
        EXPECT_EQ(line.argumentText, c.argumentText);
        EXPECT_FALSE(line.concert);
    }
}

TEST(HostCommandLine, NetworkStartsOneSlaveAndSlavesAreKnown) {
    struct Case {
        std::vector<std::string> tokens;
        int slaveSpawns;
        bool slave;        // the token "-slave" itself: own settings, no hand-over, no server
        bool slaveWindow;  // "-slave" anywhere in the line: the window's name and place
    };
    const Case cases[] = {
        {{"-network"}, 1, false, false},
        // Once however many dash tokens there are (each once started a copy through the shell).
        {{"-network", "-x"}, 1, false, false},
        {{"-network", "-concert"}, 1, false, false},
        {{"-concert"}, 0, false, false},
        {{"song.zq"}, 0, false, false},
        {{"-slave"}, 0, true, true},
        {{"song.zq", "-slave"}, 0, true, true},
        // Only the window takes "-slave" inside another word: such a start still hands over and
        // shares the user's settings.
        {{"/songs/live-slave.zq"}, 0, false, true},
        {{"-slaves"}, 0, false, true},
        {{"x-slave"}, 0, false, true},
        {{"\"-slave\""}, 0, false, true},
        {{"-Slave"}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.tokens));
        const HostCommandLine line = parse(c.tokens);
        EXPECT_EQ(line.slaveSpawns, c.slaveSpawns);
        EXPECT_EQ(line.slave, c.slave);
        EXPECT_EQ(line.slaveWindow, c.slaveWindow);
    }
}

TEST(HostCommandLine, SpawnSlaveStartsTheProgramWithSlaveAndNoShell) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qv-slave-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / "program; touch injected";
    const std::filesystem::path out = folder / "args";
    {
        std::ofstream file(script);
        file << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out.string() << ".tmp' && mv '" << out.string()
             << ".tmp' '" << out.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ASSERT_TRUE(spawnSlave(script.string()));
    for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream file(out);
    std::stringstream args;
    args << file.rdbuf();
    EXPECT_EQ(args.str(), "1|-slave|");
    EXPECT_FALSE(std::filesystem::exists(folder / "injected"));
    EXPECT_FALSE(spawnSlave((folder / "missing").string()));
    EXPECT_FALSE(ownExecutablePath().empty());
    std::filesystem::remove_all(folder);
}

TEST(ConcertRectangle, NumbersGiveTheWindow) {
    struct Case {
        std::vector<int> numbers;
        int dpi;
        Rect rect;
    };
    const Case cases[] = {
        {{800, 600}, 96, {0, 0, 800, 600}},
        // Two numbers are taken as they are at any dpi.
        {{800, 600}, 144, {0, 0, 800, 600}},
        {{0, 0, 2560, 1440}, 96, {0, 0, 2560, 1440}},
        {{0, 0, 2560, 1440}, 120, {0, 0, 2048, 1152}},
        // Outward: left and top down, right and bottom up.
        {{100, 50, 1920, 1080}, 144, {66, 33, 1281, 721}},
        {{100, 50, 1920, 1080}, 120, {80, 40, 1536, 864}},
        {{1, 1, 1, 1}, 144, {0, 0, 2, 2}},
        {{-100, -50, 300, 200}, 144, {-67, -34, 201, 134}},
        // No usable dpi is taken as 96.
        {{10, 20, 30, 40}, 0, {10, 20, 30, 40}},
        {{800}, 96, {}},
        {{800, 600, 1}, 96, {}},
        {{1, 2, 3, 4, 5}, 96, {}},
        {{}, 96, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.numbers) + " at " + std::to_string(c.dpi));
        const Rect r = concertRectangle(c.numbers, c.dpi);
        EXPECT_EQ(r.x, c.rect.x);
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
    }
}

TEST(VersionText, TheTitleShowsTheEngineVersion) {
    struct Case {
        double version;
        bool concert;
        const char* text;
    };
    const Case cases[] = {
        {1.9913, false, "2.0 Beta 13"},
        {1.9913, true, "2.0 Beta 13 CONCERT"},
        {19913 / 10000.0, false, "2.0 Beta 13"},
        {1.99, false, "2.0 Beta 0"},
        {2.1, false, "2.1"},
        {2.1, true, "2.1 CONCERT"},
        {1.0, false, "1.0"},
        {0.0, false, "0.0"},
        {2.0, false, "2.0"},
        {1.25, false, "1.2.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        char text[32];
        std::memset(text, 'x', sizeof text);
        formatVersionText(text, c.version, c.concert);
        EXPECT_STREQ(text, c.text);
    }
    // Nonsense stays within the buffer.
    char text[32];
    for (double v : {1e300, -1e300, 214748.3647}) {
        formatVersionText(text, v, true);
        EXPECT_LT(std::strlen(text), sizeof text);
    }
    char title[256];
    formatVersionText(text, 1.9913, false);
    std::snprintf(title, sizeof title, "%s %s", "Quorvenda", text);
    EXPECT_STREQ(title, "Quorvenda 2.0 Beta 13");
}

}  // namespace
}  // namespace TQ::Host
