// Live detection messages through the product: a detector's "Ov" messages sent on the engine's
// live socket to the plug-in a host runs while pattern 0 plays become, at the editor's next
// updates, the labels of pattern 0 that the host's saved song holds.
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "engine/model/SongLoader.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace vision_through_plugin {

namespace fs = std::filesystem;
using test::VstTestHost;

// A client of the engine's live link, as a detector would connect.
class LiveClient {
public:
    LiveClient() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = std::string(runtime ? runtime : "/tmp") + "/quorvenda/QuorvendaLive";
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        connected_ = fd_ >= 0 && std::chrono::steady_clock::now() < until;
    }
    ~LiveClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(const std::string& message) {
        return ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string record(int kind, int x, int y, int w, int h) {
    char text[32];
    std::snprintf(text, sizeof text, "c%02X[%03d%03d%03d%03d-0.90", kind, x, y, w, h);
    return text;
}

std::unique_ptr<Module> songOf(const std::vector<std::uint8_t>& chunk) {
    auto song = std::make_unique<Module>();
    SongHost host(song.get());
    if (loadSongArchiveBytes(host, chunk.data(), chunk.size(), song.get()) == kLoadFailed) return nullptr;
    return song;
}

TEST(PluginVision, LiveMessagesOnTheSocketWhilePatternZeroPlaysBecomeItsLabels) {
    const fs::path archive = fs::path(QV_TEST_BUILD_DIR) / "plugin-vision-labels.zq";
    fs::remove(archive);
    const std::string convert =
        std::string(QV_QVTOOL) + " convert '" + std::string(QV_VISION_LABELS_SONG) + "' '" + archive.string() + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
    std::ifstream in(archive, std::ios::binary);
    const std::vector<std::uint8_t> song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(song.empty());

    VstTestHost host;
    ASSERT_TRUE(host.load(QV_PLUGIN_LIBRARY).ok());
    ASSERT_TRUE(host.open().ok());
    ASSERT_TRUE(host.setSampleRate(48000.0).ok());
    ASSERT_TRUE(host.setBlockSize(256).ok());
    ASSERT_TRUE(host.resume().ok());
    ASSERT_NE(host.setChunk(song), 0);
    LiveClient link;
    ASSERT_TRUE(link.connected()) << "no live socket to connect to";
    const auto step = [&] {
        ASSERT_TRUE(host.processBlocks(1, 256).ok());
        host.dispatch(Vst::EffectOpcode::editIdle);
    };
    // Pattern 0 plays from its first row.
    ASSERT_TRUE(link.send("PLAY 1 0 0"));
    const auto playing = [&] { return host.dispatch(static_cast<Vst::EffectOpcode>(-1)) == 1; };
    for (int i = 0; i < 2000 && !playing(); ++i) ASSERT_NO_FATAL_FAILURE(step());
    ASSERT_TRUE(playing()) << "pattern 0 never started playing";

    // A thousand frames of up to 190 records: people, bags and other classes, now and then a
    // message cut short or with a stray character; the engine queues, the editor's updates take.
    std::mt19937 random(68);
    for (int frame = 1; frame <= 1000; ++frame) {
        char header[16];
        std::snprintf(header, sizeof header, "Ov%08X", frame);
        std::string message = header;
        const int records = static_cast<int>(random() % (frame % 100 == 0 ? 190 : 12));
        for (int r = 0; r < records; ++r)
            message +=
                record(random() % 3 == 0 ? 9 : 0, static_cast<int>(random() % 1000), static_cast<int>(random() % 1000),
                       static_cast<int>(random() % 300), static_cast<int>(random() % 300));
        if (frame % 37 == 0) message += "c00[12";
        if (frame % 53 == 0) message += "?";
        ASSERT_TRUE(link.send(message)) << frame;
        ASSERT_NO_FATAL_FAILURE(step());
    }
    // The last message: two people, x 0.25 (weight 8) and 0.75 (weight 2). It is sent again until
    // an update has written it (a message that met a full queue is dropped, and counted).
    const std::string last = "Ov000003E9" + record(0, 250, 500, 200, 400) + record(0, 750, 250, 100, 200);
    std::unique_ptr<Module> saved;
    const auto written = [&] {
        std::vector<std::uint8_t> chunk;
        if (!host.getChunk(chunk).ok()) return false;
        saved = songOf(chunk);
        if (!saved) return false;
        const Track& person = saved->pattern(0)->trackAt(1);
        return person.cellAt(1).pitch == 30 && person.cellAt(2).pitch == 90 && person.cellAt(3).pitch == Pitch::kEmpty;
    };
    bool seen = false;
    for (int round = 0; round < 40 && !seen; ++round) {
        ASSERT_TRUE(link.send(last));
        for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(step());
        seen = written();
    }
    ASSERT_TRUE(seen) << "the saved song's \"Person\" label never held the last message's two people";
    EXPECT_TRUE(playing());
    const ModulePattern& p = *saved->pattern(0);
    // "Persons": two groups in x order, weights times 4; the sixth row keeps its note.
    const Track& persons = p.trackAt(0);
    EXPECT_EQ(persons.cellAt(0).effect.value(), 2);
    EXPECT_EQ(persons.cellAt(1).pitch, 30);
    EXPECT_EQ(persons.cellAt(1).volume, 32);
    EXPECT_EQ(persons.cellAt(1).panning, 32);
    EXPECT_EQ(persons.cellAt(2).pitch, 90);
    EXPECT_EQ(persons.cellAt(2).volume, 8);
    EXPECT_EQ(persons.cellAt(2).panning, 16);
    EXPECT_EQ(persons.cellAt(3).pitch, Pitch::kEmpty);
    EXPECT_EQ(persons.cellAt(6).pitch, 60);
    // "Person": heaviest first, volumes weight x 16 bounded to 64; "Bag": none in the last frame.
    EXPECT_EQ(p.trackAt(1).cellAt(1).volume, 64);
    EXPECT_EQ(p.trackAt(1).cellAt(2).volume, 32);
    EXPECT_EQ(p.trackAt(2).cellAt(0).effect.value(), 0);
    EXPECT_EQ(p.trackAt(2).cellAt(1).pitch, Pitch::kEmpty);
    std::uint32_t bag = 0, personsColour = 0;
    for (const Annotation& a : p.annotations.items) {
        if (a.text == "Bag") bag = a.colour;
        if (a.text == "Persons") personsColour = a.colour;
    }
    EXPECT_EQ(personsColour, 0xFF00FFFFu);
    EXPECT_EQ(bag, 0x404040FFu);
}

}  // namespace vision_through_plugin
}  // namespace TQ
