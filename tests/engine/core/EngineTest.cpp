// The engine object: what a new engine looks like, how engines share the services object, how
// the song's output type sizes the bus, and block processing's limits, master stages and reading
// of the host's time information.
#include "engine/core/Engine.h"

#include "engine/model/Module.h"
#include "tests/support/EngineProbe.h"

#include "platform/ScopedNoDenormals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace TQ {
namespace {

namespace F = Vst::TimeInfoFlags;

// Order entry i plays pattern i for the first 32 entries and every later entry holds -1, which has
// to agree with usedOrders being 32. The tempo appears in the song and again in every slot, so a
// change to how the defaults are applied must keep these copies equal to the preferences.
TEST(Engine, ANewEngineIsIdleWithAReadyStereoBusAndPlaysPatternsZeroToThirtyOne) {
    Engine engine;
    ASSERT_TRUE(engine.isReady());
    EXPECT_EQ(engine.transport().mode(), TransportMode::idle);
    EXPECT_EQ(engine.output().channelCount, 2);
    EXPECT_EQ(engine.output().channelCap, 2);
    EXPECT_EQ(engine.output().frames, 0);
    EXPECT_EQ(engine.output().setup, &engine.module->outputBus);
    for (int i = 0; i < kOrderEntries; ++i)
        EXPECT_EQ(engine.module->orders[static_cast<std::size_t>(i)].pattern[0], i < 32 ? i : -1) << "entry " << i;
    EXPECT_EQ(engine.module->usedOrders, 32);
    EXPECT_EQ(engine.module->tempo, engine.preferences().defaultTempo);
    // No order has been reached yet, hence -1, while bars count from 1 even before anything plays.
    EXPECT_EQ(engine.transport().currentOrder(), -1);
    EXPECT_EQ(engine.transport().time().bar, 1);
    for (int i = 0; i < SlotTable::kSlots; ++i) {
        EXPECT_EQ((*engine.slots())[i].tempo, engine.preferences().defaultTempo) << "slot " << i;
        EXPECT_EQ((*engine.slots())[i].speed, engine.preferences().defaultSpeed) << "slot " << i;
    }
    ASSERT_NE(engine.services(), nullptr);
    // The shared services already point at this engine's song once construction is over, without a
    // call to bindEngine.
    EXPECT_EQ(engine.services()->module(), engine.module);
}

// The exact counts hold only while no other engine is alive in the process: two engines give 2,
// losing one gives 1, and losing the last one makes Global::instance() null. An engine leaked by
// another test would break this one.
TEST(Engine, EnginesShareOneServicesObjectAndTheLastOneReleasesIt) {
    auto first = std::make_unique<Engine>();
    auto second = std::make_unique<Engine>();
    ASSERT_NE(first->services(), nullptr);
    EXPECT_EQ(first->services(), second->services());
    EXPECT_EQ(first->services()->referenceCount(), 2);
    // Binding the second engine explicitly makes it the one the services refer to, so the null
    // module checked after its destruction shows that the departing engine unbound itself.
    second->services()->bindEngine(second.get());

    // The count drops from 2 to 1, so the services object has to survive here for the first
    // engine, with its module pointer cleared rather than left pointing at a destroyed song.
    second.reset();
    ASSERT_EQ(Global::instance(), first->services());
    EXPECT_EQ(Global::instance()->referenceCount(), 1);
    // Nothing of the departed engine stays bound.
    EXPECT_EQ(Global::instance()->module(), nullptr);

    first.reset();
    EXPECT_EQ(Global::instance(), nullptr);
}

// wantedChannels records what the song asks for and channelCount what the bus gives, the smaller
// of that and 2. Type 5 wants 6 channels and type 7 wants 8, yet both render 2; type 0 gives no
// channels at all.
TEST(Engine, TheSongsOutputTypeSetsWantedChannelsAndTheBusKeepsAtMostTwo) {
    struct Case {
        int type;
        int wanted;
        int count;
    };
    // Types run from 0 to 8. The last two rows lie just outside that range on either side and fall
    // back to stereo.
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 2}, {4, 4, 2},
                          {5, 6, 2}, {6, 6, 2}, {7, 8, 2}, {8, 8, 2}, {-1, 2, 2}, {9, 2, 2}};
    Engine engine;
    for (const Case& c : cases) {
        engine.module->outputBus.type = c.type;
        // Set to 1 first, so that the 0 expected below can only come from applyModuleSettings
        // withdrawing a block rendered for the previous layout.
        EngineProbe::output(engine).blockReady = 1;
        ASSERT_TRUE(engine.applyModuleSettings());
        EXPECT_EQ(engine.output().wantedChannels, c.wanted) << "type " << c.type;
        EXPECT_EQ(engine.output().channelCount, c.count) << "type " << c.type;
        EXPECT_EQ(engine.output().blockReady, 0) << "type " << c.type;
    }
}

TEST(Engine, ABlockIsCappedAtTheBusCapacityAndMarksTheBusReady) {
    Engine engine;
    // The sizes sit on both sides of the capacity: 16384 passes unchanged, while 16385 and 20000
    // are both cut to 16384. A block of 0 frames still counts as done and marks the bus ready.
    for (const int frames : {0, 1, 333, 16384, 16385, 20000}) {
        // Cleared on each pass, because the previous block left it at 1 and would hide a block
        // that fails to set it.
        EngineProbe::output(engine).blockReady = 0;
        ASSERT_EQ(engine.processBlock(frames), Engine::kBlockDone) << frames;
        const int expected = std::min(frames, 16384);
        EXPECT_EQ(engine.blockFrames(), expected) << frames;
        EXPECT_EQ(engine.output().frames, expected) << frames;
        EXPECT_EQ(engine.output().blockReady, 1) << frames;
    }
}

TEST(Engine, ABlockIsDroppedWhenTheSongIsLockedAndRefusedForALaterInstance) {
    Engine engine;
    std::atomic<bool> holding{false}, done{false};
    // The song is locked from a second thread so that the lock is truly contended; a lock its
    // owner may take again would not look busy to the calling thread.
    std::thread editor([&] {
        ASSERT_TRUE(engine.module->lock(kWaitForever));
        holding = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine.module->unlock();
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    // The editor lets go only after done is set further down, so a processBlock that waited for
    // the lock without limit would hang here. The time check below also catches a long wait that
    // gives up in the end.
    EXPECT_EQ(engine.processBlock(64), Engine::kBlockLockBusy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(engine.output().blockReady, 0);
    // This has to come before join, since the editor loops until it sees done.
    done = true;
    editor.join();

    // The editor has released the song by now, so this refusal comes from the instance number
    // alone and has its own result code. The bus stays unready, just as for a busy lock.
    engine.setInstanceNumber(2);
    EXPECT_EQ(engine.processBlock(64), Engine::kBlockNotFirstInstance);
    EXPECT_EQ(engine.output().blockReady, 0);
    // The lock was given back: the first instance renders again.
    engine.setInstanceNumber(1);
    EXPECT_EQ(engine.processBlock(64), Engine::kBlockDone);
}

TEST(Engine, EveryWayOutOfABlockGivesTheHostItsFloatingPointModeBack) {
    Engine engine;
    ASSERT_TRUE(engine.isReady());
    // The SSE control register belongs to the thread, so the mode is saved here and put back at
    // the end for the tests that run later on the same thread.
    const unsigned host = _mm_getcsr();
    // A host mode of its own: rounding towards zero, denormals kept.
    const unsigned mode = (host & ~(System::ScopedNoDenormals::kModes | 0x6000u)) | 0x6000u;
    // With an unusual mode set, code that restored some fixed default instead of the caller's
    // value would fail. The comparisons cover the whole register, including the exception flags
    // that arithmetic leaves set.
    _mm_setcsr(mode);
    EXPECT_EQ(Engine::kBlockDone, engine.processBlock(64));
    EXPECT_EQ(mode, _mm_getcsr()) << "a block played";
    engine.setInstanceNumber(2);
    EXPECT_EQ(Engine::kBlockNotFirstInstance, engine.processBlock(64));
    EXPECT_EQ(mode, _mm_getcsr()) << "a block refused";
    engine.setInstanceNumber(1);
    std::atomic<bool> holding{false}, done{false};
    std::thread editor([&] {
        ASSERT_TRUE(engine.module->lock(kWaitForever));
        holding = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine.module->unlock();
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The early return for a busy lock needs the restore as much as a rendered block does; a new
    // way out of processBlock should get a check like this one.
    EXPECT_EQ(Engine::kBlockLockBusy, engine.processBlock(64));
    EXPECT_EQ(mode, _mm_getcsr()) << "a block skipped";
    done = true;
    editor.join();
    _mm_setcsr(host);
}

TEST(Engine, MasterLevelAndGainGlideOnePercentPerBlockTowardsTheSongsSettings) {
    Engine engine;
    // Unity level and gain: both settle on 1.
    for (int i = 0; i < 2000; ++i) engine.processBlock(32);
    EXPECT_NEAR(engine.master().level(), 1.0f, 1e-4f);
    EXPECT_NEAR(engine.master().gain(), 1.0f, 1e-4f);
    // Level 0 fades out by 1% per block; level 90 aims at -6 dB.
    engine.module->level = 0;
    // One block takes the level from 1 to 0.99, while the target jumps to 0 at once; only the
    // level glides.
    engine.processBlock(32);
    EXPECT_NEAR(engine.master().level(), 0.99f, 1e-4f);
    EXPECT_EQ(engine.master().levelTarget(), 0.0f);
    engine.module->level = 90;
    engine.processBlock(32);
    // The target is 10^(-6/20), about 0.501. It is checked instead of the level, which has moved
    // only a single step from 0.99 by now.
    EXPECT_NEAR(engine.master().levelTarget(), std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
}

TEST(Engine, GainScalesOnlyTheChannelsAndFramesInUse) {
    Engine engine;
    Audio::OutputBus& bus = EngineProbe::output(engine);
    bus.frames = 8;
    // Sixteen samples are filled although the bus holds 8 frames, so a write past the frames in
    // use becomes visible.
    for (auto& channel : bus.channels) std::fill_n(channel, 16, 1.0f);
    EngineProbe::master(engine).applyGain(0.5f, 20);  // more frames than the bus holds: only its 8 change
    // Frame 7 is the last one scaled and frame 8 the first one that must stay at 1.
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(engine.output().channels[c][7], 0.5f);
        EXPECT_EQ(engine.output().channels[c][8], 1.0f);
    }
    // This second pass builds on the first: with one channel and 4 frames, samples 0 to 3 of
    // channel 0 go from 0.5 to 0.25, while frame 4 and the whole of channel 1 keep 0.5.
    bus.channelCount = 1;
    EngineProbe::master(engine).applyGain(0.5f, 4);
    EXPECT_EQ(engine.output().channels[0][3], 0.25f);
    EXPECT_EQ(engine.output().channels[0][4], 0.5f);
    EXPECT_EQ(engine.output().channels[1][3], 0.5f);
}

TEST(Engine, MetersFallByATenthPerSilentBlockAndSnapToZeroBelowATenThousandth) {
    struct Case {
        float before;
        float after;
    };
    // A meter at 0.5 falls to 0.45. One at 0.00009 goes straight to 0 instead of 0.000081, because
    // repeated scaling alone would only creep towards zero.
    const Case cases[] = {{0.5f, 0.45f}, {1.0f, 0.9f}, {0.00009f, 0.0f}, {0.0f, 0.0f}};
    Engine engine;
    for (const Case& c : cases) {
        // Nothing plays in this engine, so the block adds no peak of its own and the result shows
        // just the fall from the value set here.
        EngineProbe::master(engine).setMeters(c.before);
        ASSERT_EQ(engine.processBlock(128), Engine::kBlockDone);
        EXPECT_FLOAT_EQ(engine.master().meter(0), c.after) << c.before;
        EXPECT_FLOAT_EQ(engine.master().meter(1), c.after) << c.before;
        EXPECT_EQ(engine.master().meterCount(), 2);
    }
}

// A host record whose every field holds a value no host would mean, so that any field read
// without its valid flag shows.
Vst::VstTimeInfo staleRecord(std::int32_t flags) {
    Vst::VstTimeInfo t{};
    t.samplePos = 4800.0;
    t.sampleRate = 48000.0;
    t.nanoSeconds = 1e9;
    t.ppqPos = 7.5;
    t.tempo = 133.0;
    t.barStartPos = 4.0;
    t.cycleStartPos = 2.0;
    t.cycleEndPos = 6.0;
    t.timeSigNumerator = 3;
    t.timeSigDenominator = 8;
    t.smpteOffset = 11;
    t.smpteFrameRate = 5;
    t.samplesToNextClock = 17;
    t.flags = flags;
    return t;
}

// One engine takes all the records in turn, so a field whose flag is missing must be reset to 0
// and not merely skipped. After the ppqPosValid pass stores 7.5, the tempoValid pass expects
// ppqPos back at 0 and tempo at 133.
TEST(Engine, EachHostTimeFieldIsTakenOnlyWithItsValidFlag) {
    Engine engine;
    const std::int32_t all = F::nanosValid | F::ppqPosValid | F::tempoValid | F::barsValid | F::cyclePosValid |
                             F::timeSigValid | F::smpteValid | F::clockValid;
    // The transport flags are passed on in the flags but vouch for no field, so that record yields
    // the same values as flags of 0.
    for (const std::int32_t flags : {0, F::transportPlaying | F::transportChanged, F::ppqPosValid, F::tempoValid,
                                     F::barsValid, F::cyclePosValid, F::timeSigValid, all}) {
        const Vst::VstTimeInfo host = staleRecord(flags);
        engine.takeHostTime(&host);
        const Vst::VstTimeInfo& t = engine.transport().time().vst;
        SCOPED_TRACE(flags);
        EXPECT_EQ(t.flags, flags);
        // The sample position and sample rate have no valid flag and are taken from every record.
        EXPECT_EQ(t.samplePos, host.samplePos);
        EXPECT_EQ(t.sampleRate, host.sampleRate);
        EXPECT_EQ(t.nanoSeconds, flags & F::nanosValid ? host.nanoSeconds : 0.0);
        EXPECT_EQ(t.ppqPos, flags & F::ppqPosValid ? host.ppqPos : 0.0);
        EXPECT_EQ(t.tempo, flags & F::tempoValid ? host.tempo : 0.0);
        EXPECT_EQ(t.barStartPos, flags & F::barsValid ? host.barStartPos : 0.0);
        EXPECT_EQ(t.cycleStartPos, flags & F::cyclePosValid ? host.cycleStartPos : 0.0);
        EXPECT_EQ(t.cycleEndPos, flags & F::cyclePosValid ? host.cycleEndPos : 0.0);
        EXPECT_EQ(t.timeSigNumerator, flags & F::timeSigValid ? host.timeSigNumerator : 0);
        EXPECT_EQ(t.timeSigDenominator, flags & F::timeSigValid ? host.timeSigDenominator : 0);
        EXPECT_EQ(t.smpteOffset, flags & F::smpteValid ? host.smpteOffset : 0);
        EXPECT_EQ(t.samplesToNextClock, flags & F::clockValid ? host.samplesToNextClock : 0);
    }
    // The last record had every valid flag set, so a null record that left the old time in place
    // would show here as a position of 4800.
    engine.takeHostTime(nullptr);
    EXPECT_EQ(engine.transport().time().vst.flags, 0);
    EXPECT_EQ(engine.transport().time().vst.samplePos, 0.0);
}

TEST(Engine, OnlyABarWithTempoAndAWholeTimeSignatureReachesTheHostTimeMap) {
    // All three flags are required together; the rows below that leave out one of them are refused
    // although their values are good.
    const std::int32_t valid = F::barsValid | F::tempoValid | F::timeSigValid;
    struct Case {
        const char* what;
        std::int32_t flags;
        std::int32_t numerator;
        std::int32_t denominator;
        double tempo;
        double barStart;
        bool usable;
    };
    // Every ordered comparison with NaN is false, so a plain range check such as "less than zero"
    // would let it through; the bar start needs a test for being a number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each refused row spoils one thing in the 4/4 row, so a failure names the condition that was
    // lost. The 7/8 row shows that an extra flag does no harm and that a bar start of 0 is valid.
    const Case cases[] = {
        {"4/4 at 120", valid, 4, 4, 120.0, 8.0, true},
        {"7/8 at 90", valid | F::ppqPosValid, 7, 8, 90.0, 0.0, true},
        {"numerator 0", valid, 0, 4, 120.0, 8.0, false},
        {"denominator 0", valid, 4, 0, 120.0, 8.0, false},
        {"negative denominator", valid, 4, -4, 120.0, 8.0, false},
        {"tempo 0", valid, 4, 4, 0.0, 8.0, false},
        {"bar start not a number", valid, 4, 4, 120.0, nan, false},
        {"bars not valid", F::tempoValid | F::timeSigValid, 4, 4, 120.0, 8.0, false},
        {"time signature not valid", F::tempoValid | F::barsValid, 4, 4, 120.0, 8.0, false},
        {"tempo not valid", F::barsValid | F::timeSigValid, 4, 4, 120.0, 8.0, false},
    };
    for (const Case& c : cases) {
        Vst::VstTimeInfo t{};
        t.flags = c.flags;
        t.timeSigNumerator = c.numerator;
        t.timeSigDenominator = c.denominator;
        t.tempo = c.tempo;
        t.barStartPos = c.barStart;
        EXPECT_EQ(Engine::hostTimeUsable(t), c.usable) << c.what;
    }
}

TEST(Engine, ASampleRateRetimesSlotZeroAndTheSlotsInUseOnly) {
    Engine engine;
    PlaybackSlot& first = EngineProbe::slot(engine, 0);
    PlaybackSlot& used = EngineProbe::slot(engine, 5);
    PlaybackSlot& free = EngineProbe::slot(engine, 6);
    EXPECT_EQ(first.increment, 0.0);  // no rate yet: nothing moves
    // The state alone makes slot 5 count as in use; slot 6 stays free and must keep its increment
    // of 0.
    used.state = SlotState::playing;
    engine.setSampleRate(48000.0f);
    EXPECT_GT(first.increment, 0.0);
    EXPECT_DOUBLE_EQ(used.increment, first.increment);
    EXPECT_EQ(free.increment, 0.0);
    const double at48k = first.increment;
    engine.setSampleRate(24000.0f);
    // The increment is inversely proportional to the output rate, so halving the rate from 48000
    // to 24000 doubles the step through the sample.
    EXPECT_DOUBLE_EQ(first.increment, 2 * at48k);
    used.state = SlotState::free;
    // Both pitch tables follow; a rate of 0 leaves them at the last one.
    EXPECT_EQ(engine.services()->pitch.sampleRate, 24000.0);
    EXPECT_EQ(engine.services()->referencePitch.sampleRate, 24000.0);
    // Entry 120 is the one whose rate is 44100 over the output rate, here 1.8375.
    EXPECT_FLOAT_EQ(engine.services()->pitch.rate[120], 44100.0f / 24000.0f);
    engine.setSampleRate(0.0f);
    EXPECT_EQ(engine.services()->pitch.sampleRate, 24000.0);
}

TEST(Engine, ADetachedEngineOnlyCarriesItsSong) {
    // The song is declared before the engine, so it is destroyed after it and the engine's
    // borrowed pointer stays valid throughout.
    Module song;
    Engine engine(&song);
    EXPECT_EQ(engine.module, &song);
    EXPECT_TRUE(engine.detached());
    EXPECT_FALSE(engine.isReady());
    // A detached engine takes no part in the shared services, so there is nothing to render with
    // and isReady stays false; callers must check before using services().
    EXPECT_EQ(engine.services(), nullptr);
}

}  // namespace
}  // namespace TQ
