// The shared services object: its reference counting, its registration as message listener and
// shared tables, what it holds when built, the engine binding, and the playback statistics.
#include "engine/core/Global.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/support/MessageSink.h"
#include "engine/formula/FormulaContext.h"
#include "tests/engine/core/FakeEngineBinding.h"
#include "engine/sound/SendBus.h"

namespace TQ {
namespace {

// Every test starts and ends without a services object, as a process does.
class GlobalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(nullptr, Global::instance()); }
    // Tests may end while still holding references, either by design or after a failed assertion,
    // so this drops them one at a time until instance() turns null. A test body therefore does not
    // have to balance its acquires.
    void TearDown() override {
        while (Global::instance()) Global::release();
        // With the object gone, both registrations must be null. One left behind would hand the
        // next test a pointer to deleted memory.
        EXPECT_EQ(nullptr, messageListener());
        EXPECT_EQ(nullptr, Constants::shared());
    }

    static std::string newestLine(Global& g) { return Log::Reader(g.log).line(0); }
};

// An engine as far as the services object reads it: three objects it points at.
using test::FakeEngine;

TEST_F(GlobalTest, ASecondAcquireReusesTheObjectAndTheLastReleaseDeletesIt) {
    // A null engine keeps bindings out of this test, and true asks for the object to be built and
    // counted.
    Global* first = Global::acquire(nullptr, true);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Global::instance());
    EXPECT_EQ(1, first->referenceCount());
    EXPECT_EQ(first, messageListener());
    EXPECT_EQ(first, Constants::shared());

    // The same pointer comes back and the count goes from 1 to 2, so two releases are now needed
    // before anything is deleted.
    EXPECT_EQ(first, Global::acquire(nullptr, true));
    EXPECT_EQ(2, first->referenceCount());

    // This takes the count from 2 to 1. The object has to stay registered as listener and shared
    // tables, because one holder still relies on it.
    Global::release();
    ASSERT_EQ(first, Global::instance());
    EXPECT_EQ(1, first->referenceCount());
    EXPECT_EQ(first, messageListener());

    Global::release();
    EXPECT_EQ(nullptr, Global::instance());
    EXPECT_EQ(nullptr, messageListener());
    EXPECT_EQ(nullptr, Constants::shared());
    Global::release();  // with none left: nothing

    // The next acquire builds a new object from scratch.
    Global* second = Global::acquire(nullptr, true);
    // The address is not compared with the first one, since the allocator may return the same
    // memory. The count of 1 is what shows a fresh start.
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(1, second->referenceCount());
}

// With false as second argument, acquire is a plain lookup: it returns null when there is no
// object and the existing one otherwise, and the caller owes no release for it.
TEST_F(GlobalTest, AcquireWithoutTakingNeverBuildsAndNeverCounts) {
    EXPECT_EQ(nullptr, Global::acquire(nullptr, false));
    EXPECT_EQ(nullptr, Global::instance());

    Global* g = Global::acquire(nullptr, true);
    EXPECT_EQ(g, Global::acquire(nullptr, false));
    EXPECT_EQ(1, g->referenceCount());
}

TEST_F(GlobalTest, MessagesReachTheLogOnlyWhileTheObjectExists) {
    postMessage("ERROR: before", 1, 1.0f);  // nobody listens: dropped

    Global* g = Global::acquire(nullptr, true);
    {
        Log::Reader r(g->log);
        EXPECT_EQ(1, r.stored());  // the time stamp alone
        EXPECT_STREQ("Initialising...", r.statusText());
    }

    postMessage("ERROR: Maximum sample capacity reached.", 1, 1.0f);
    postMessage("ERROR: Maximum sample capacity reached.", 1, 1.0f);  // a repeat with value 1
    postMessage("Loading samples", 0, 0.25f);
    Listener& asListener = *g;
    asListener.message("WARNING: through the listener", 1, 0.0f);
    {
        Log::Reader r(g->log);
        // The three lines are the time stamp, one copy of the capacity error and the warning. The
        // repeated error adds no second line, and "Loading samples", posted with 0 as its second
        // argument, adds none either.
        EXPECT_EQ(3, r.stored());
        EXPECT_STREQ("WARNING: through the listener", r.line(0));
        EXPECT_STREQ("ERROR: Maximum sample capacity reached.", r.line(1));
        EXPECT_STREQ("WARNING: through the listener", r.statusText());
        // The warning passed 0.0f, yet the status reads -1, and the 0.25 of the loading message
        // before it no longer shows.
        EXPECT_EQ(-1.0f, r.statusValue());
    }

    Global::release();
    postMessage("ERROR: after", 1, 1.0f);  // dropped again, and must not touch the deleted log
}

TEST_F(GlobalTest, NoteNamesComeFromTheObjectsPitchTableWhileItExists) {
    EXPECT_EQ(&kDefaultNoteNames, &noteNameBlock(7));

    Global* g = Global::acquire(nullptr, true);
    // Addresses are compared, not texts, because the rows may hold equal names. The schemes cover
    // the first two rows, one in the middle and the last valid one, 262.
    for (int scheme : {0, 1, 7, 262}) EXPECT_EQ(&g->pitch.names[scheme], &noteNameBlock(scheme)) << scheme;
    EXPECT_EQ(&g->pitch.names[0], &noteNameBlock(263));  // outside the rows: row 0

    // A scale function rewrites a row: pitch formatting sees it at once.
    std::memcpy(g->pitch.names[7][2], "Cs", 3);
    // Three bytes were copied, 'C', 's' and the terminating zero, so the name reads as a complete
    // string. Row 6 below still says "C#", which shows that the rows do not share storage.
    EXPECT_STREQ("Cs", noteNameBlock(7)[2]);
    EXPECT_STREQ("C#", noteNameBlock(6)[2]);
    // The twelve tuning ratios are the same table's.
    EXPECT_EQ(1.0, g->pitch.ratio[0]);
    EXPECT_EQ(kSemitone, g->pitch.ratio[1]);

    Global::release();
    // The edited row disappeared with the object, and lookups fall back to the default block,
    // which outlives any services object.
    EXPECT_EQ(&kDefaultNoteNames, &noteNameBlock(7));
}

TEST_F(GlobalTest, IsBuiltWithEverythingInItsStartingState) {
    Global* g = Global::acquire(nullptr, true);
    ASSERT_NE(nullptr, g);
    EXPECT_TRUE(g->hasMagic());

    struct Pool {
        const char* name;
        std::uint32_t capacity;
        std::uint32_t expected;
        std::uint32_t inUse;
    };
    // Capacity and use are read while this list is built, so the loop compares plain numbers, and
    // the name serves only to label a failure.
    for (const Pool& p : {Pool{"frames", g->framePool.capacity(), 16384, g->framePool.inUse()},
                          Pool{"notes", g->notePool.capacity(), 262144, g->notePool.inUse()},
                          Pool{"groups", g->noteGroupPool.capacity(), 262144, g->noteGroupPool.inUse()}}) {
        EXPECT_EQ(p.expected, p.capacity) << p.name;
        EXPECT_EQ(0u, p.inUse) << p.name;
    }

    for (int i = 0; i < 64; ++i) EXPECT_EQ(i, g->channels[i].index) << i;
    // Only the first 64 channels carry their own position. The extra one at position 64 keeps
    // index 0, so an index of 0 does not by itself identify the first channel.
    EXPECT_EQ(0, g->channels[64].index);
    EXPECT_EQ(64, g->channels[10].volume);  // otherwise the channel defaults

    EXPECT_STREQ("Graphics", g->drawingObjects.mutex.tag);
    EXPECT_EQ(nullptr, g->drawingObjects.next);
    EXPECT_TRUE(g->hostTimeMap.records.empty());
    EXPECT_EQ(3u, g->plotSeries.size());

    // This visits the samples of every send buffer. The fatal assertion stops at the first
    // non-zero one, where a non-fatal check could print thousands of failures.
    for (const Buffer& b : g->sendBuffers)
        for (float s : b.data) ASSERT_EQ(0.0f, s);

    EXPECT_EQ(FormulaContext::kNoCell, g->formulaContext.position.track);
    EXPECT_TRUE(g->formulaContext.accessRecording);
    EXPECT_TRUE(Formula::isNone(g->formulaContext.pendingPlay));

    EXPECT_EQ(nullptr, g->editorResources);
    EXPECT_EQ(nullptr, g->undo);
    EXPECT_EQ(nullptr, g->host());
    EXPECT_EQ(nullptr, g->module());
    EXPECT_EQ(nullptr, g->midiDevices());
    EXPECT_EQ(0.0f, g->version);
    EXPECT_EQ(0, g->concert);
    EXPECT_EQ(0, g->statistics.evaluatedCellCount);
    EXPECT_EQ(nullptr, g->statistics.currentCell);
}

TEST_F(GlobalTest, SendBusesUseTheObjectsBufferPairsWhileItExists) {
    Global* g = Global::acquire(nullptr, true);
    struct Bus {
        int index;
        SendEffect* processor;
        int firstBuffer;
    };
    // Each bus owns two neighbouring buffers, one per channel: distortion has 0 and 1, delay 2 and
    // 3, reverb 4 and 5. Moving a first index by one would make two buses share a buffer.
    for (const Bus& b : {Bus{kDistortionBus, &g->distortion, 0}, Bus{kDelayBus, &g->delay, 2},
                         Bus{kReverbBus, &g->reverb, 4}}) {
        const SendBus& bus = sendBus(b.index);
        EXPECT_EQ(16384, bus.capacity) << b.index;
        EXPECT_EQ(2, bus.channels) << b.index;
        EXPECT_EQ(&g->sendBuffers[b.firstBuffer], bus.buffers) << b.index;
        // The link has to hold in both directions: the bus names its buffers, and the effect
        // points back at this very bus, not at a copy.
        EXPECT_EQ(&bus, b.processor->bus) << b.index;
        EXPECT_FALSE(b.processor->enabled);
        EXPECT_EQ(0.0f, b.processor->level);
        EXPECT_EQ(0.0f, b.processor->targetLevel);
    }
    // The distortion step is a tenth of the other two, so the three effects cannot be set up with
    // one common value.
    EXPECT_EQ(0.001f, g->distortion.step);
    EXPECT_EQ(0.01f, g->delay.step);
    EXPECT_EQ(0.01f, g->reverb.step);
    EXPECT_EQ(&g->reverbUnits[0], sharedReverbUnits());
    EXPECT_EQ(0, g->reverbUnits[0].type);

    Global::release();
    // No bus may lead into the deleted object.
    for (int index : {kDistortionBus, kDelayBus, kReverbBus}) {
        // A capacity of 0 goes together with the null buffers, so the bus no longer offers any
        // samples once its memory is gone.
        EXPECT_EQ(0, sendBus(index).capacity) << index;
        EXPECT_EQ(nullptr, sendBus(index).buffers) << index;
    }
    EXPECT_EQ(nullptr, sharedReverbUnits());
}

TEST_F(GlobalTest, BufferClearsStayInsideTheBuffer) {
    struct Case {
        int count;
        int start;
        int firstZero;  // the range expected cleared, [firstZero, endZero)
        int endZero;
    };
    // A range that runs past the end is shortened, while a bad start cancels the whole clear. For
    // example, 100 from 16380 would end at 16480 and is cut to 16385, clearing five samples, but
    // 10 from -1 clears nothing, not even samples 0 to 8.
    const Case cases[] = {
        {10, 0, 0, 10},          {10, 5, 5, 15},
        {0, 5, 0, 0},            {-3, 5, 0, 0},
        {10, -1, 0, 0},          {100, 16380, 16380, 16385},  // cut at the spare sample
        {10, 16385, 0, 0},       {1 << 30, 0, 0, 16385},
    };
    auto buffer = std::make_unique<Buffer>();
    for (const Case& c : cases) {
        // Refilling with ones before each case keeps zeros from an earlier case from hiding a
        // clear that did too little.
        for (float& s : buffer->data) s = 1.0f;
        buffer->clear(c.count, c.start);
        for (int i = 0; i < static_cast<int>(Buffer::kStored); ++i)
            ASSERT_EQ(i >= c.firstZero && i < c.endZero ? 0.0f : 1.0f, buffer->data[i])
                << c.count << " from " << c.start << " at " << i;
    }
    for (float& s : buffer->data) s = 1.0f;
    // Without a start the clear begins at 0, so 3 covers samples 0 to 2 and sample 3 is the first
    // to stay untouched.
    buffer->clear(3);
    EXPECT_EQ(0.0f, buffer->data[2]);
    EXPECT_EQ(1.0f, buffer->data[3]);
    buffer->clearAll();
    // The last stored sample is the spare one, so a full clear has to reach beyond the 16384 that
    // a bus reports as capacity.
    EXPECT_EQ(0.0f, buffer->data[Buffer::kStored - 1]);
}

TEST_F(GlobalTest, BindingFollowsTheEngineWhoseBlockRuns) {
    FakeEngine a, b;
    Global* g = Global::acquire(&a, true);
    // The first engine's song is taken when none is set; a later one does not replace it.
    EXPECT_EQ(a.boundModule(), g->module());
    // Acquiring with an engine takes over its module only. The host, and the MIDI devices with it,
    // are set by bindEngine.
    EXPECT_EQ(nullptr, g->host());
    Global::acquire(&b, true);
    EXPECT_EQ(a.boundModule(), g->module());

    // Unlike acquire, binding replaces all three pointers whatever was set before, so the switch
    // to b and back to a leaves no mixture of the two engines.
    g->bindEngine(&b);
    EXPECT_EQ(b.boundHost(), g->host());
    EXPECT_EQ(b.boundModule(), g->module());
    EXPECT_EQ(b.boundMidiDevices(), g->midiDevices());
    g->bindEngine(&a);
    EXPECT_EQ(a.boundHost(), g->host());
    EXPECT_EQ(a.boundModule(), g->module());
    EXPECT_EQ(a.boundMidiDevices(), g->midiDevices());

    // An engine that leaves while another stays takes only its own pointers with it.
    Global::release(&b);
    // The count fell from 2 to 1. Since a was bound last, b's departure must not disturb any of
    // the three pointers.
    ASSERT_EQ(g, Global::instance());
    EXPECT_EQ(a.boundHost(), g->host());
    EXPECT_EQ(a.boundModule(), g->module());
    EXPECT_EQ(a.boundMidiDevices(), g->midiDevices());

    Global::acquire(&b, true);
    // Now the bound engine is the one that leaves. Its pointers become null and are not replaced
    // by b's, so b has to bind itself before they can be used again.
    Global::release(&a);
    ASSERT_EQ(g, Global::instance());
    EXPECT_EQ(nullptr, g->host());
    EXPECT_EQ(nullptr, g->module());
    EXPECT_EQ(nullptr, g->midiDevices());

    g->bindEngine(&b);
    EXPECT_EQ(b.boundModule(), g->module());
    // Both engines are locals that die before TearDown releases the object, and after this call
    // none of the three pointers leads to them.
    g->bindEngine(nullptr);
    EXPECT_EQ(nullptr, g->host());
    EXPECT_EQ(nullptr, g->module());
    EXPECT_EQ(nullptr, g->midiDevices());
}

TEST(PlaybackStatisticsTest, ClearEmptiesTheCountersAndListsButKeepsTheNoteTables) {
    auto s = std::make_unique<PlaybackStatistics>();
    int marker = 0;
    // The address of a local stands in for a row. The test only compares the pointer and never
    // reads through it.
    s->currentCell = reinterpret_cast<const DUVorudRow*>(&marker);
    // The marks sit far into the tables, so that a clear which stops early would leave one of them
    // standing.
    s->generatedFields[63][255] = 0x1F;
    s->formulasExecuted = 1;
    s->codeBlocksExecuted = 2;
    s->macrosExecuted = 3;
    s->playedFields = 4;
    s->generatedPlayedFields = 5;
    s->activeNotes[261][119] = 2;
    std::strcpy(s->noteTexts[64], " +0130001");
    s->changed = 1;
    // The strings live in the formula context and not in the statistics, yet clear() empties them
    // too. Calling it therefore affects state outside its own object.
    FormulaContext& context = FormulaContext::current();
    std::strcpy(context.strings[context.kStrings - 1], "text");
    context.stringCount = context.kStrings;
    ASSERT_TRUE(s->addEvaluatedCell(0x12345678, 7));

    s->clear();
    EXPECT_EQ(0, s->generatedFields[63][255]);
    for (int counter : {s->formulasExecuted, s->codeBlocksExecuted, s->macrosExecuted, s->playedFields,
                        s->generatedPlayedFields})
        EXPECT_EQ(0, counter);
    EXPECT_EQ('\0', context.strings[context.kStrings - 1][0]);
    EXPECT_EQ(0, context.stringCount);
    EXPECT_EQ(0, s->evaluatedCellCount);
    // Resetting the count alone would not pass: the entry itself must be zeroed as well.
    EXPECT_EQ(0, s->evaluatedCells[0].cell);
    EXPECT_EQ(0, s->evaluatedCells[0].pattern);
    // The note tables belong to the voices and to block processing, not to this clear.
    EXPECT_EQ(2, s->activeNotes[261][119]);
    EXPECT_STREQ(" +0130001", s->noteTexts[64]);
    EXPECT_EQ(1, s->changed);
    EXPECT_EQ(reinterpret_cast<const DUVorudRow*>(&marker), s->currentCell);
}

TEST(PlaybackStatisticsTest, EvaluatedCellsBeyondTheThousandTwentyFourthAreDropped) {
    auto s = std::make_unique<PlaybackStatistics>();
    for (int i = 0; i < PlaybackStatistics::kEvaluatedCells; ++i) ASSERT_TRUE(s->addEvaluatedCell(i, 1)) << i;
    // The list is full after cells 0 to 1023, so this call has to report false instead of growing
    // the list or wrapping round.
    EXPECT_FALSE(s->addEvaluatedCell(5000, 2));
    EXPECT_EQ(1024, s->evaluatedCellCount);
    // The last slot still holds 1023 and not 5000, so the refused cell has overwritten nothing.
    EXPECT_EQ(1023, s->evaluatedCells[1023].cell);
}

}  // namespace
}  // namespace TQ
