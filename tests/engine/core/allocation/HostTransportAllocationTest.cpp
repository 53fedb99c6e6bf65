// Blocks led by a host: its transport starting, looping and stopping the song happen inside
// block processing, on the audio thread, where nothing may allocate.
#include "engine/core/Engine.h"
#include "engine/core/Plugin.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MessageRing.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "platform/Mutex.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>

namespace TQ {
namespace {

// What the engine sees of a host that sends time information the test sets.
class ScriptedHost final : public IPlugin {
public:
    /// Attached to `engine` at 44100 Hz, sending 120 beats a minute in 4/4.
    explicit ScriptedHost(Engine& engine) : engine_(engine) {
        engine.attachHost(this);
        engine.setSampleRate(44100.0f);
        time.sampleRate = 44100.0;
        time.tempo = 120.0;
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
    }
    Engine& engine() override { return engine_; }
    bool hostVendorIs(const char*) const override { return false; }
    bool hostProductIs(const char*) const override { return false; }
    bool hostVendorVersionIs(std::int32_t) const override { return false; }
    bool hostSendsTimeInfo() override { return true; }
    const Vst::VstTimeInfo* getTimeInfo() override { return &time; }
    bool sendEventsToHost(Vst::VstEvents*) override { return false; }
    std::int32_t blockSize() const override { return frames_; }
    void setBlockSize(std::int32_t frames) override { frames_ = frames; }
    std::intptr_t forwardToHostObject(std::intptr_t, std::intptr_t, std::intptr_t) override { return 0; }

    Vst::VstTimeInfo time{};

private:
    Engine& engine_;
    std::int32_t frames_ = 0;
};

TEST(HostTransportAllocation, StartingLoopingAndStoppingTheSongFromTheHostAllocatesNothing) {
    namespace F = Vst::TimeInfoFlags;
    Engine engine;
    ScriptedHost host(engine);
    Module& song = *engine.module;
    for (int r = 0; r < 8; ++r) song.pattern(0)->track(0)->row(r)->pitch = static_cast<std::uint16_t>(40 + r);
    engine.buildAllPatternPlaylists(0, nullptr);
    const std::int32_t base = F::tempoValid | F::ppqPosValid | F::barsValid | F::timeSigValid;

    struct Step {
        const char* what;
        std::int32_t flags;
        double ppq;
    };
    const Step steps[] = {
        {"start", base | F::transportChanged | F::transportPlaying, 0.0},
        {"play", base | F::transportPlaying, 0.5},
        {"loop", base | F::transportPlaying | F::cycleActive | F::cyclePosValid, 1.0},
        {"stop", base | F::transportChanged, 1.5},
        {"start again", base | F::transportChanged | F::transportPlaying, 2.0},
    };
    // A first pass makes whatever is made once (the song's playlists at their size, the
    // messages' listener); the second must allocate nothing.
    for (const int pass : {0, 1}) {
        for (const Step& step : steps) {
            host.time.flags = step.flags;
            host.time.ppqPos = step.ppq + pass * 8.0;
            host.time.cycleStartPos = 0.0;
            host.time.cycleEndPos = 4.0;
            test::AllocationCount count;
            for (int b = 0; b < 4; ++b) engine.processBlock(256);
            const int allocations = count.stop();
            MessageRing::instance().drain([](std::string_view) {});
            if (pass == 1) {
                EXPECT_EQ(allocations, 0) << step.what;
            }
        }
    }
}

// A host hands a song over (its chunk) and then starts its transport: the song's code was
// prepared by the load, so the blocks that start and play it compile nothing.
TEST(HostTransportAllocation, ASongHandedOverByTheHostPlaysItsCodeWithoutAllocating) {
    namespace F = Vst::TimeInfoFlags;
    Engine engine;
    ScriptedHost host(engine);
    Module& song = *engine.module;
    for (int r = 0; r < 8; ++r) {
        DUVorudRow& cell = *song.pattern(0)->track(0)->row(r);
        cell.pitch = static_cast<std::uint16_t>(40 + r);
        cell.effect.command = '4';
        cell.effect.high = 'A';
        cell.effect.low = '5';
    }
    song.code.insert(4, "ROWS:\nd = 70 + y\nFRAMES:\ne = xx");
    engine.buildAllPatternPlaylists(0, nullptr);
    std::string chunk;
    {
        MutexLock lock(song, 1000);
        ASSERT_TRUE(lock.taken());
        ASSERT_TRUE(saveSongArchive(engine, chunk, DocumentFlags::kSongArchive));
    }
    const std::int32_t base = F::tempoValid | F::ppqPosValid | F::barsValid | F::timeSigValid;
    const auto blocks = [&](std::int32_t flags, double ppq) {
        host.time.flags = flags;
        host.time.ppqPos = ppq;
        for (int b = 0; b < 8; ++b) engine.processBlock(256);
        MessageRing::instance().drain([](std::string_view) {});
    };
    // The song plays other macro text first, so that what is made once is made.
    engine.module->code.insert(4, "ROWS:\nd = 1\nFRAMES:\ne = 2");
    blocks(base | F::transportChanged | F::transportPlaying, 0.0);
    blocks(base | F::transportChanged, 4.0);

    ASSERT_EQ(kLoadDone, loadSongArchiveBytes(engine, chunk.data(), chunk.size()));
    test::AllocationCount count;
    // From the pattern's start again, where the macro rows are.
    blocks(base | F::transportChanged | F::transportPlaying, 0.0);
    blocks(base | F::transportPlaying, 0.5);
    EXPECT_EQ(count.stop(), 0);
    EXPECT_EQ(75, FormulaContext::current().variables[3]) << "the handed-over macro ran";
}

}  // namespace
}  // namespace TQ
