// The profiler: moving averages, timing nodes and their load, the statistics tree with its
// history, and how blocks, evaluations and transport changes fill and reset it.
#include "engine/core/Engine.h"
#include "engine/support/Profiler.h"
#include "engine/model/Module.h"
#include "tests/engine/core/PluginTestSupport.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <thread>

namespace TQ {
namespace {

// The first three tests drive the profiling types by hand, feeding them known values or sleeping
// for a minimum time, so the expected results can be worked out. The last two let a running engine
// do the timing and read its nodes afterwards, first from a bare Engine and then from a plug-in
// started in a test host. Measured times are checked only against bounds or each other, since
// their exact values depend on the machine.
TEST(Profiler, MovingAveragesCoverTheirLastSamples) {
    MovingAverage<100> hundred;
    EXPECT_EQ(hundred.average(), 0.0);
    // The 150 ones overfill the window of 100, and the 100 threes that follow must push out every
    // one of them. A single 1 left behind would give 2.98 instead of 3.
    for (int i = 0; i < 150; ++i) hundred.push(1.0);
    for (int i = 0; i < 100; ++i) hundred.push(3.0);
    EXPECT_DOUBLE_EQ(hundred.average(), 3.0);
    // The fill stops at the window's size, although 250 samples were pushed.
    EXPECT_EQ(hundred.fill, 100.0);

    MovingAverage<1> one;
    for (double x : {4.0, -2.0, 0.5}) {
        one.push(x);
        EXPECT_EQ(one.average(), x);
    }
}

TEST(Profiler, ANodeWithoutSamplesReportsZeroAndItsLoadFollowsItsScopes) {
    ProfilerType<1, 100> node("Audio");
    EXPECT_EQ(node.averageTime(), 0.0);
    EXPECT_EQ(node.averageInterval(), 0.0);
    EXPECT_EQ(node.period(), 0.0);
    EXPECT_EQ(node.load(), 0.0);
    EXPECT_EQ(node.kind, 2);
    EXPECT_EQ((ProfilerType<1, 1>().name), "unnamed");

    IProfiler::Statistics statistics;
    for (int i = 0; i < 3; ++i) {
        // This sleep lies outside the scope, so it lengthens the interval without adding to the
        // measured time, which keeps the load below 1. The second sleep is the time the scope
        // measures.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const ProfilerType<1, 100>::Scope scope(&node, &statistics);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(node.averageTime(), 0.002);
    EXPECT_GE(node.averageInterval(), 0.002);
    EXPECT_GT(node.load(), 0.0);
    EXPECT_LT(node.load(), 1.0);
    EXPECT_EQ(statistics.count, 3);
    EXPECT_GE(statistics.minimum, 0.002);
    EXPECT_LE(statistics.minimum, statistics.maximum);
    EXPECT_GE(statistics.total, 3 * statistics.minimum);
    const ProfilerType<1, 100>::Scope none(nullptr, &statistics);  // no node: nothing happens
}

TEST(Profiler, DataHistoryWrapsAfter3840RecordsAndRecordingReachesTheChildren) {
    Profile::Data parent;
    Profile::Data child;
    // The tree links its nodes by plain pointer, so the child must live as long as the parent is
    // used.
    parent.children = {&child};
    // One record more than the history holds: the last one, 3.841 s or 3841 ms, overwrites slot 0
    // and leaves the index at 1, while slot 1 still holds the second record, 2 ms.
    for (int i = 0; i < Profile::Data::kHistory + 1; ++i) {
        parent.statistics.total = (i + 1) / 1000.0;  // the seconds the block measured
        parent.record();
    }
    EXPECT_EQ(parent.count, Profile::Data::kHistory + 1);
    EXPECT_EQ(parent.historyIndex, 1);
    EXPECT_DOUBLE_EQ((*parent.history)[0], Profile::Data::kHistory + 1.0) << "the newest value, in milliseconds";
    EXPECT_DOUBLE_EQ((*parent.history)[1], 2.0);
    // The first record's 1 ms is still the minimum although its history slot has been overwritten,
    // so the extremes don't come from the history alone.
    EXPECT_DOUBLE_EQ(parent.minimum, 1.0);
    EXPECT_DOUBLE_EQ(parent.maximum, Profile::Data::kHistory + 1.0);
    EXPECT_EQ(child.count, Profile::Data::kHistory + 1);

    // Set by hand so that the parent's reset has something to clear in the child.
    child.statistics.count = 5;
    EXPECT_EQ(parent.reset(), 0);
    EXPECT_EQ(child.statistics.count, 0);
    Profile::resetTree(parent);
    EXPECT_EQ(parent.count, 0);
    EXPECT_EQ(child.count, 0);
    EXPECT_EQ(child.maximum, 0.0);
}

// ---- The engine's and the plug-in's use of it.

TEST(ProfilerEngine, TheAudioLoadLiesWithinZeroAndOne) {
    Engine engine{Engine::LiveLink::none};
    engine.setSampleRate(44100.0f);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(engine.processBlock(256), Engine::kBlockDone);
    EXPECT_EQ(engine.audioProfiler().name, "Audio");
    EXPECT_EQ(engine.audioProfiler().time.fill, 20.0);
    const double load = engine.audioProfiler().load();
    EXPECT_GT(load, 0.0);
    // The blocks run back to back with no sleep between them, so the load may come close to 1.
    EXPECT_LE(load, 1.0);
}

struct ProfiledPlugin {
    ProfiledPlugin() {
        test::startPlugin(host, 44100.0, 512);
        // The library's worker takes the song's lock in short holds; on a busy machine a block
        // could find it held and time nothing. The library plays no part here.
        engine().stopLibrary();
    }
    Engine& engine() { return test::pluginOf(host).engine(); }
    Profile::Profiler& profile() { return engine().services()->profiler; }
    test::VstTestHost host;
};

TEST(ProfilerEngine, EachBlockRecordsTheSevenTimersOnceAndAModeChangeResetsThePlaybackNodes) {
    ProfiledPlugin hosted;
    Profile::Profiler& p = hosted.profile();
    // Without code in a cell that plays, the parser's maximum could not be expected to rise above
    // zero.
    hosted.engine().module->pattern(0)->track(0)->row(0)->formulas.insert(9, "x = 1");
    ASSERT_TRUE(hosted.engine().playPattern(0, 0, 0));
    // Counts are compared with this baseline, because blocks may have been recorded before the
    // three below. It is taken from one node but used for all seven, so they must also have been
    // in step until now.
    const int before = p.playbacks.data.count;
    ASSERT_TRUE(hosted.host.processBlocks(3).ok());
    for (Profile::ScopeNode* node : {&p.parser, &p.playbacks, &p.channels, &p.notesX, &p.notes, &p.frames, &p.hotspots})
        EXPECT_EQ(node->data.count, before + 3) << node->name;
    EXPECT_GT(p.playbacks.data.maximum, 0.0);
    EXPECT_GT(p.parser.data.maximum, 0.0) << "the cell's code was timed";
    EXPECT_GE(p.playbacks.data.maximum, p.channels.data.maximum);

    // Kept to show that the mode change clears the playback nodes without touching the parser's
    // records.
    const int parsed = p.parser.data.count;
    hosted.engine().stop();
    hosted.engine().setTransportMode(TransportMode::pattern);
    for (Profile::ScopeNode* node : {&p.playbacks, &p.channels, &p.notesX}) {
        EXPECT_EQ(node->data.count, 0) << node->name;
        EXPECT_EQ(node->data.total, 0.0) << node->name;
    }
    EXPECT_EQ(p.parser.data.count, parsed) << "outside the playback nodes";
}

}  // namespace
}  // namespace TQ
