// The plug-in playing under a host: the host's transport starts song playback, the slots follow
// the host's position block by block, the host's loop, and the answer to the private "is
// playing" request.
#include "engine/core/Engine.h"
#include "engine/core/Plugin.h"
#include "tests/engine/core/LineCollector.h"
#include "engine/model/Module.h"
#include "tests/engine/core/PluginTestSupport.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

namespace F = Vst::TimeInfoFlags;
using test::VstHostSettings;
using test::VstTestHost;

constexpr Vst::EffectOpcode kIsPlaying = static_cast<Vst::EffectOpcode>(-1);

// A host at 44.1 kHz and 120 beats per minute in 4/4 whose transport starts playing at
// `startBeat` with the first block.
struct HostedPlugin {
    explicit HostedPlugin(double startBeat = 0.0) : host(settingsAt(startBeat)) {
        test::startPlugin(host, 44100.0, 512);
        // The tests count blocks: none may find the song taken by the library's loader.
        engine().stopLibrary();
    }

    static VstHostSettings settingsAt(double beat) {
        VstHostSettings settings;
        settings.sampleRate = 44100.0;
        settings.blockSize = 512;
        settings.time.sampleRate = 44100.0;
        settings.time.ppqPos = beat;
        settings.time.samplePos = beat * 22050.0;
        settings.time.flags |= F::transportPlaying | F::transportChanged;
        return settings;
    }

    Engine& engine() { return test::pluginOf(host).engine(); }
    PlaybackSlot& first() { return EngineProbe::slot(engine(), 0); }
    void blocks(int count) { ASSERT_TRUE(host.processBlocks(count).ok()); }

    VstTestHost host;
};

TEST(PluginPlayback, TheHostsTransportStartsTheSongAndTheSlotFollowsItBlockByBlock) {
    HostedPlugin hosted;
    EXPECT_EQ(hosted.host.dispatch(kIsPlaying), 0);
    struct Step {
        int blocks;  // blocks of 512 frames run so far
        int row;
        int tick;
    };
    const Step steps[] = {{1, 0, 0}, {2, 0, 1}, {4, 0, 2}, {11, 1, 0}, {86, 7, 5}, {87, 8, 0}};
    int run = 0;
    for (const Step& s : steps) {
        hosted.blocks(s.blocks - run);
        run = s.blocks;
        EXPECT_EQ(hosted.engine().transport().mode(), TransportMode::song);
        EXPECT_EQ(hosted.first().row, s.row) << "after " << s.blocks << " blocks";
        EXPECT_EQ(hosted.first().tick, s.tick) << "after " << s.blocks << " blocks";
        EXPECT_DOUBLE_EQ(hosted.first().tempo, 120.0);
    }
    EXPECT_EQ(hosted.engine().transport().currentOrder(), 0);
    EXPECT_EQ(hosted.host.dispatch(kIsPlaying), 1);

    // The host moves back to beat 2 (row 8 of the song); then it stops.
    hosted.host.time().ppqPos = 2.0;
    hosted.host.time().samplePos = 44100.0;
    hosted.blocks(1);
    EXPECT_EQ(hosted.first().row, 8);
    hosted.host.time().flags = (hosted.host.time().flags & ~F::transportPlaying) | F::transportChanged;
    hosted.blocks(1);
    EXPECT_NE(hosted.engine().transport().mode(), TransportMode::song);
    EXPECT_EQ(hosted.host.dispatch(kIsPlaying), 0);
}

// A host tells of a start or a stop in one block only; a block that found the song taken by
// another thread (the library's loader, an editor's change) leaves the change to the next block.
TEST(PluginPlayback, AStartOrStopToldInABlockThatFoundTheSongTakenActsInTheNext) {
    HostedPlugin hosted;
    hosted.blocks(1);
    ASSERT_EQ(hosted.engine().transport().mode(), TransportMode::song);
    Vst::VstTimeInfo& time = hosted.host.time();
    const auto blockWhileTaken = [&] {
        std::atomic<int> stage{0};
        std::thread holder([&] {
            ASSERT_TRUE(hosted.engine().module->lock(kWaitForever));
            stage = 1;
            while (stage.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            hosted.engine().module->unlock();
        });
        while (stage.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hosted.blocks(1);
        stage = 2;
        holder.join();
    };
    for (const bool playing : {false, true}) {
        const TransportMode before = hosted.engine().transport().mode();
        time.flags = (time.flags & ~F::transportPlaying) | (playing ? F::transportPlaying : 0) | F::transportChanged;
        blockWhileTaken();
        EXPECT_EQ(hosted.engine().transport().mode(), before) << playing;
        time.flags &= ~F::transportChanged;
        hosted.blocks(1);
        EXPECT_EQ(hosted.engine().transport().mode() == TransportMode::song, playing) << playing;
        EXPECT_EQ(hosted.host.dispatch(kIsPlaying), playing ? 1 : 0);
        hosted.blocks(1);
        EXPECT_EQ(hosted.engine().transport().mode() == TransportMode::song, playing) << playing;
    }
}

TEST(PluginPlayback, AHostStartingLaterStartsTheSongAtItsPosition) {
    // Beat 8 is row 32 of the song's first order entry; beat 20 is row 16 of the second.
    for (const auto& [beat, order, row] : {std::tuple{8.0, 0, 32}, std::tuple{20.0, 1, 16}}) {
        HostedPlugin hosted(beat);
        hosted.blocks(1);
        EXPECT_EQ(hosted.engine().transport().currentOrder(), order) << "beat " << beat;
        EXPECT_EQ(hosted.first().row, row) << "beat " << beat;
        // The host starts the plug-in's output that much earlier: the row sounds at its frame.
        EXPECT_EQ(hosted.host.effect()->initialDelay, hosted.engine().outputDelayFrames());
        EXPECT_GT(hosted.host.effect()->initialDelay, 0);
    }
}

TEST(PluginPlayback, TheSlotFollowsTheHostsLoop) {
    HostedPlugin hosted;
    Vst::VstTimeInfo& time = hosted.host.time();
    time.flags |= F::cycleActive | F::cyclePosValid;
    time.cycleStartPos = 1.0;  // rows 4 to 11
    time.cycleEndPos = 3.0;
    std::set<int> rows;
    int wraps = 0;
    int last = -1;
    for (int b = 0; b < 400; ++b) {
        hosted.blocks(1);
        const int row = hosted.first().row;
        if (b > 50) rows.insert(row);
        if (row < last) ++wraps;
        last = row;
    }
    EXPECT_EQ(rows, (std::set<int>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_GE(wraps, 3);
}

TEST(PluginPlayback, EventsGivenToTheHostsEventCallRunTheSongsHandlers) {
    HostedPlugin hosted;
    hosted.blocks(1);
    hosted.engine().module->code.insert(10, "send(\"on\", p, v)");
    hosted.engine().module->code.insert(12, "send(\"cc\", cc, v)");
    test::LineCollector written;
    hosted.engine().live().setReceiver(&written);
    std::vector<Vst::VstMidiEvent> events(3);
    const std::uint8_t bytes[3][3] = {{0x92, 64, 90}, {0xB5, 1, 127}, {0xE0, 0, 64}};
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i] = Vst::VstMidiEvent{};
        events[i].type = static_cast<std::int32_t>(Vst::EventType::midi);
        events[i].byteSize = sizeof(Vst::VstMidiEvent);
        for (int b = 0; b < 3; ++b) events[i].midiData[b] = static_cast<char>(bytes[i][b]);
    }
    hosted.host.sendMidi(events);
    hosted.blocks(1);
    EXPECT_EQ(written.take(), (std::vector<std::string>{"on 64 90", "cc 1 127"}));
    hosted.engine().live().setReceiver(nullptr);
}

// A host's other thread asks whether the plug-in plays while blocks run (and start and stop the
// song): the answer is read from published state only, so ThreadSanitizer sees no race.
TEST(PluginPlayback, TheIsPlayingRequestFromAnotherThreadDuringBlocksIsRaceFree) {
    HostedPlugin hosted;
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::thread asker([&] {
        while (!done.load(std::memory_order_acquire)) {
            const std::intptr_t answer = hosted.host.dispatch(kIsPlaying);
            if (answer == 0 || answer == 1) ++answers;
        }
    });
    hosted.blocks(40);
    hosted.host.time().flags = (hosted.host.time().flags & ~F::transportPlaying) | F::transportChanged;
    hosted.blocks(4);
    hosted.host.time().flags |= F::transportPlaying | F::transportChanged;
    hosted.blocks(20);
    done.store(true, std::memory_order_release);
    asker.join();
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(hosted.host.dispatch(kIsPlaying), 1);
}

}  // namespace
}  // namespace TQ
