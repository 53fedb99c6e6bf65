// The multi-endpoint device over fake cards: channel space, shares, lists, its audio thread's
// lock-step writes, silence while the start/stop lock is busy, gone members and the reopen after a
// format change.
#include "platform/alsa/FakeAudioSystem.h"
#include "platform/alsa/MultiEndpointDevice.h"
#include "tests/platform/alsa/AudioLoopCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace TQ::System::Audio {
namespace {

using namespace std::chrono_literals;

// Plays MultiEndpointDevice against a FakeAudioSystem in which a test adds endpoints, makes them
// busy, gone or changed, and reads back what was written to them. Samples go from a callback on
// the device's audio thread through the output buffers into each fake endpoint's log of writes.
// Most callbacks stamp those samples, so a logged write can be traced to its block and buffer. The
// usual order is initialise, open, start, then stop or close. The audio thread runs beside the
// test, so tests wait on atomic counters or on the log, with a time limit.
EndpointProperties props(int channels, std::vector<double> rates = {44100, 48000}, double rate = 48000,
                         int minBuf = 144, int defBuf = 480) {
    return {channels, rate, minBuf, defBuf, std::move(rates)};
}

// The name is the ID followed by the adapter in brackets, so cutting the tag off leaves "A " with
// its trailing space, as the channel names below expect.
EndpointInfo out(const std::string& id, const std::string& adapter) {
    return {id, id + " (" + adapter + ")", adapter, Direction::playback};
}

// The second argument is a count, not a last channel: range(2, 2) holds channels 2 and 3.
ChannelMask range(int first, int count) {
    ChannelMask m;
    m.setRange(first, count);
    return m;
}

// Writes block * 100 + buffer index into every output buffer, so each fake write tells which
// block and which buffer it carried.
class Stamp : public DeviceCallback {
public:
    void aboutToStart() override { ++starts; }
    void process(const float* const*, int, float* const* outputs, int numOutputs, int frames) override {
        // `fetch_add` gives the old count, so blocks are numbered from 1 and the smallest stamp is
        // 100. A sample of 0 therefore means silence, which the tests use to skip writes made
        // without the callback.
        const int b = blocks.fetch_add(1) + 1;
        outs.store(numOutputs);
        // Dividing a stamp by 100 gives the block and the remainder gives the buffer: 307 is block
        // 3, buffer 7. This holds while there are fewer than 100 buffers and the number is small
        // enough for a float to hold exactly.
        for (int c = 0; c < numOutputs; ++c)
            for (int f = 0; f < frames; ++f) outputs[c][f] = static_cast<float>(b * 100 + c);
    }
    void stopped() override { ++stops; }
    // `n` is a total since the callback was made, not a number of further blocks, so callers who
    // want more add the present count first.
    bool waitForBlocks(int n, std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (blocks.load() < n)
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(1ms);
        return true;
    }
    // Atomic because the device's thread raises them while the test thread reads them.
    std::atomic<int> starts{0}, stops{0}, blocks{0}, outs{0};
};

class MultiEndpointDeviceTest : public ::testing::Test {
protected:
    // A stereo endpoint A and a six-channel endpoint B on one card.
    void SetUp() override {
        system.add(out("A", "Card"), props(2));
        system.add(out("B", "Card"), props(6));
    }
    // Opens A and B whole at 48 kHz in blocks of 256 and plays `stamp` until it made `blocks` blocks.
    static ::testing::AssertionResult startWholeCard(MultiEndpointDevice& device, Stamp& stamp, int blocks = 3) {
        if (!device.initialise()) return ::testing::AssertionFailure() << "the device did not initialise";
        if (const std::string error = device.open({}, range(0, 8), 48000, 256); !error.empty())
            return ::testing::AssertionFailure() << "open failed: " << error;
        // Starting comes last, after initialise and open have succeeded. The result object carries
        // the failing step's text back to the caller's ASSERT_TRUE.
        device.start(&stamp);
        if (!stamp.waitForBlocks(blocks)) return ::testing::AssertionFailure() << "fewer than " << blocks << " blocks";
        return ::testing::AssertionSuccess();
    }
    // Waits up to 5 s for a write with the callback's stamp on `channel` to reach `endpoint`: an
    // endpoint takes blocks some time after the callback made them (a slow machine, a sanitizer).
    ::testing::AssertionResult waitForStampedWrite(const char* endpoint, int channel) {
        const auto stamped = [&] {
            // Takes the log afresh on each poll, since the audio thread is still adding to it.
            const auto writes = system.endpoint(endpoint)->writes();
            return std::any_of(writes.begin(), writes.end(), [&](const auto& w) { return w.first[channel] != 0; });
        };
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!stamped())
            if (std::chrono::steady_clock::now() > until)
                return ::testing::AssertionFailure() << "no stamped block reached " << endpoint << " within 5 s";
            else std::this_thread::sleep_for(1ms);
        return ::testing::AssertionSuccess();
    }
    // As a fixture member it outlives the devices that the test bodies build on it.
    FakeAudioSystem system{8.0};
};

TEST_F(MultiEndpointDeviceTest, GroupOfTwoLaysItsChannelsEndToEnd) {
    MultiEndpointDevice device(system, std::string("Card"), "");
    ASSERT_TRUE(device.initialise());
    // One name per channel of the space: B's six channels after A's two.
    EXPECT_EQ(device.outputChannelNames(), (std::vector<std::string>{"A ", "A ", "B ", "B ", "B ", "B ", "B ", "B "}));
    EXPECT_TRUE(device.inputChannelNames().empty());
    // The request covers the whole space: channels 0-1 fall to A and 2-7 to B.
    ASSERT_EQ(device.open({}, range(0, 8), 0, 0), "");
    EXPECT_EQ(device.channelSpaceWidth(), 8);
    EXPECT_EQ(device.openedChannelTotal(), 8);
    // A member's mask counts from its own first channel, so B reports 0-5 although its channels
    // are 2-7 of the space.
    EXPECT_EQ(device.member(0).activeChannels(), range(0, 2));
    EXPECT_EQ(device.member(1).activeChannels(), range(0, 6));
    EXPECT_EQ(device.activeOutputChannels(), range(0, 8));
    EXPECT_EQ(device.currentBufferSize(), 480);  // 0 asks for the default
    EXPECT_EQ(device.currentSampleRate(), 48000);
    EXPECT_TRUE(device.isOpen());
    device.close();
    EXPECT_FALSE(device.isOpen());
}

TEST_F(MultiEndpointDeviceTest, SharesDecideWhichMembersOpenAndWhichBuffersTheyTake) {
    const struct {
        const char* what;
        ChannelMask request;
        bool aOpens, bOpens;
        std::vector<std::pair<int, int>> bChannelToBuffer;  // B's channel, buffer index stamped on it
    } cases[] = {
        {"channels 2-3 open only B, on its channels 0 and 1", range(2, 2), false, true, {{0, 0}, {1, 1}}},
        {"channel 0 alone leaves B with an empty share", range(0, 1), true, false, {}},
        {"channels 1 and 7: one channel each, A first",
         [] {
             ChannelMask m;
             m.set(1);
             // Channel 7 of the space is B's channel 5, after A's two channels. It is the second
             // channel asked for, so it plays buffer 1, which gives the pair {5, 1} below.
             m.set(7);
             return m;
         }(),
         true,
         true,
         {{5, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MultiEndpointDevice device(system, std::string("Card"), "");
        ASSERT_TRUE(device.initialise());
        Stamp stamp;
        ASSERT_EQ(device.open({}, c.request, 48000, 256), "");
        device.start(&stamp);
        ASSERT_TRUE(stamp.waitForBlocks(6));
        FakeEndpoint* a = system.endpoint("A");
        FakeEndpoint* b = system.endpoint("B");
        // A member gets a stream only when its share of the request holds a channel.
        EXPECT_EQ(a->hasStream(), c.aOpens);
        EXPECT_EQ(b->hasStream(), c.bOpens);
        // The callback gets one buffer per requested channel, packed together, so channels 1 and 7
        // give two buffers and not eight.
        EXPECT_EQ(stamp.outs.load(), c.request.count());
        device.stop();
        const auto bWrites = b->writes();
        EXPECT_EQ(bWrites.empty(), !c.bOpens);
        if (!c.aOpens) {
            EXPECT_TRUE(a->writes().empty());
        }
        for (const auto& w : bWrites) {
            // The first listed channel tells silence from a stamped block. The fallback to channel
            // 0 only keeps the index valid, because a case with no pairs has no writes from B to
            // loop over.
            if (w.first[c.bChannelToBuffer.empty() ? 0 : c.bChannelToBuffer[0].first] == 0)
                continue;  // a block written before the callback was installed
            for (const auto& [channel, buffer] : c.bChannelToBuffer)
                EXPECT_EQ(static_cast<int>(w.first[channel]) % 100, buffer);
        }
        EXPECT_EQ(stamp.starts.load(), 1);
        EXPECT_EQ(stamp.stops.load(), 1);
    }
}

TEST_F(MultiEndpointDeviceTest, MemberThatCannotOpenStaysSilentAndKeepsItsChannels) {
    // A busy endpoint still passes initialise, which needs its properties; only opening its stream
    // fails.
    system.setBusy("A", true);
    MultiEndpointDevice device(system, std::string("Card"), "");
    ASSERT_TRUE(device.initialise());
    Stamp stamp;
    ASSERT_EQ(device.open({}, range(0, 8), 48000, 256), "");  // a member without a stream fails nothing
    EXPECT_EQ(device.openedChannelTotal(), 6);
    device.start(&stamp);
    ASSERT_TRUE(stamp.waitForBlocks(6));
    ASSERT_TRUE(waitForStampedWrite("B", 0));
    device.close();
    // A's two buffers are still handed to the callback though nothing plays them. Leaving them out
    // would shift B onto buffers 0-5.
    EXPECT_EQ(stamp.outs.load(), 8);
    EXPECT_TRUE(system.endpoint("A")->writes().empty());
    int stamped = 0;
    for (const auto& w : system.endpoint("B")->writes()) {
        if (w.first[0] == 0) continue;
        ++stamped;
        // B still plays the buffers of channels 2-7, not A's.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(static_cast<int>(w.first[k]) % 100, k + 2);
    }
    // Without this the test would pass on a log of pure silence, since the loop above skips
    // unstamped writes.
    EXPECT_GT(stamped, 0);
}

TEST_F(MultiEndpointDeviceTest, WideEndpointOpensChannelsAboveThirtyOne) {
    // Forty channels make the mask go past 32 bits; the request for 32-39 lies wholly above that
    // border.
    system.add(out("W", "Wide"), props(40));
    MultiEndpointDevice device(system, std::string("W"), "");
    ASSERT_TRUE(device.initialise());
    Stamp stamp;
    ASSERT_EQ(device.open({}, range(32, 8), 48000, 256), "");
    EXPECT_EQ(device.member(0).activeChannels(), range(32, 8));
    EXPECT_EQ(device.activeOutputChannels(), range(32, 8));
    device.start(&stamp);
    ASSERT_TRUE(waitForStampedWrite("W", 32));
    device.stop();
    int stamped = 0;
    for (const auto& w : system.endpoint("W")->writes()) {
        if (w.first[32] == 0) continue;
        ++stamped;
        // Buffer k lands on channel 32 + k, so the first opened channel takes buffer 0 whatever
        // its own number is.
        for (int k = 0; k < 8; ++k) EXPECT_EQ(static_cast<int>(w.first[32 + k]) % 100, k);
        // The endpoint's writes carry its full width, and the channels that weren't opened must
        // hold silence.
        for (int k = 0; k < 32; ++k) EXPECT_EQ(w.first[k], 0.0f);
    }
    EXPECT_GT(stamped, 0);
}

TEST_F(MultiEndpointDeviceTest, RateAndBufferListsFollowTheEndpoints) {
    // A offers 44100 and 48000 and the mic only 44100, so one rate is left for the pair. The
    // default block expected below is 512, the larger of A's 480 and the mic's 512.
    system.add({"mic", "Mic (Card)", "Card", Direction::capture}, props(2, {44100}, 44100, 64, 512));
    MultiEndpointDevice both(system, std::string("A"), "mic");
    ASSERT_TRUE(both.initialise());
    EXPECT_EQ(both.sampleRates(), std::vector<double>{44100});
    EXPECT_EQ(both.defaultSampleRate(), 44100);
    EXPECT_EQ(both.defaultBufferSize(), 512);
    EXPECT_EQ(both.inputChannelNames(), (std::vector<std::string>{"Input channel 1", "Input channel 2"}));

    // Adding an ID again replaces its properties. The mic now offers 96000 alone, which A lacks:
    // initialise still succeeds and the mismatch shows as an error from open.
    system.add({"mic", "Mic (Card)", "Card", Direction::capture}, props(2, {96000}, 96000));
    MultiEndpointDevice apart(system, std::string("A"), "mic");
    ASSERT_TRUE(apart.initialise());
    EXPECT_EQ(apart.open(range(0, 2), range(0, 2), 0, 0), MultiEndpointDevice::kNoCommonRate);

    MultiEndpointDevice small(system, std::string("A"), "");
    ASSERT_TRUE(small.initialise());
    ASSERT_EQ(small.open({}, range(0, 2), 0, 100), "");
    EXPECT_EQ(small.currentBufferSize(), 144);  // below the minimum gives the minimum
}

TEST(BufferSizeList, MinimumAndDefaultJoinTheStepsWithoutDuplicates) {
    // The steps are 32 frames below 512, 64 below 1024 and 128 up to 2048. The minimum 144 is not
    // on a step, so it goes in front and the steps begin at 160; the default 480 is already one
    // (160 + 10 * 32) and must not appear twice.
    std::vector<int> expected{144};
    for (int n = 160; n < 512; n += 32) expected.push_back(n);
    for (int n = 512; n < 1024; n += 64) expected.push_back(n);
    for (int n = 1024; n <= 2048; n += 128) expected.push_back(n);
    EXPECT_EQ(bufferSizeList(144, 480), expected);
    // A minimum above 2048 leaves no steps, and minimum and default are the same value, so a
    // single entry remains.
    EXPECT_EQ(bufferSizeList(3000, 3000), std::vector<int>{3000});
    EXPECT_EQ(bufferSizeList(32, 100).front(), 32);
}

TEST_F(MultiEndpointDeviceTest, BlocksReachTheMembersInLockStepInMemberOrder) {
    MultiEndpointDevice device(system, std::string("Card"), "");
    Stamp stamp;
    ASSERT_TRUE(startWholeCard(device, stamp, 40));
    // Closing first ends the writes, so the two logs read below belong to the same finished run.
    device.close();
    // Every write in sequence order, tagged with its member and block.
    std::map<std::uint64_t, std::pair<char, int>> order;
    // The sequence number is shared by the endpoints, so a map keyed by it merges both logs into
    // the order in which the writes happened. Whole division drops the buffer index: B's first
    // channel in block 3 holds 302, which gives block 3.
    for (const auto& w : system.endpoint("A")->writes()) order[w.sequence] = {'A', static_cast<int>(w.first[0]) / 100};
    for (const auto& w : system.endpoint("B")->writes()) order[w.sequence] = {'B', static_cast<int>(w.first[0]) / 100};
    ASSERT_GT(order.size(), 40u);
    // Starts as if B had just finished block 0, so the first stamped write is expected from A with
    // block 1.
    std::pair<char, int> last{'B', 0};
    int blocksSeen = 0;
    for (const auto& [sequence, write] : order) {
        const auto [member, block] = write;
        if (block == 0) continue;  // silence before the callback came
        // One block may reach a member in several pieces, so repeated writes by the same member
        // are fine as long as the block stays the same.
        if (member == last.first) {
            EXPECT_EQ(block, last.second) << "a member moved on alone at write " << sequence;
        } else if (member == 'A') {
            EXPECT_EQ(block, last.second + 1) << "A must start each block, after B finished the last";
            ++blocksSeen;
        } else {
            EXPECT_EQ(block, last.second) << "B must play the block A just played";
        }
        last = write;
    }
    // At least 40 blocks were made, but some may not be in the log, so the bound is lower. It
    // mainly shows that the checks above ran on many blocks.
    EXPECT_GT(blocksSeen, 30);
}

TEST_F(MultiEndpointDeviceTest, CallbackIsSkippedWithSilenceWhileTheLockIsHeld) {
    MultiEndpointDevice device(system, std::string("A"), "");
    ASSERT_TRUE(device.initialise());
    Stamp stamp;
    ASSERT_EQ(device.open({}, range(0, 2), 48000, 256), "");
    device.start(&stamp);
    ASSERT_TRUE(stamp.waitForBlocks(3));
    FakeEndpoint* a = system.endpoint("A");
    std::vector<FakeEndpoint::Write> held;
    {
        // Holding this lock stands in for a start or stop in progress. The audio thread must go on
        // without it, or the wait for frames below would run into its limit.
        std::lock_guard<std::mutex> hold(device.startStopLock());
        // Read with the lock already held, so that a callback finishing just before can't raise
        // the count afterwards and break the comparison below.
        const int blocksWhileHeld = stamp.blocks.load();
        // Small pieces fill the endpoint's log of writes within a few blocks: it starts here.
        a->clearWrites();
        const std::uint64_t from = a->framesWritten();
        // Eight blocks, 2048 frames, are more than the one block that may still be on its way, so
        // silent writes are left to check.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (a->framesWritten() < from + 256 * 8 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        EXPECT_GE(a->framesWritten(), from + 256 * 8) << "the thread must go on writing while the lock is held";
        EXPECT_EQ(stamp.blocks.load(), blocksWhileHeld);
        // Copied before the lock is let go, so no block from the returning callback gets in; the
        // clearing then leaves the log to writes made from here on.
        held = a->writes();
        a->clearWrites();
    }
    ASSERT_TRUE(stamp.waitForBlocks(stamp.blocks.load() + 3));
    device.close();
    // The block the callback made just before the lock was taken may still be on its way (in
    // pieces, as space allows); every block after it is silence.
    int inFlight = 256;
    std::size_t i = 0;
    // Skips writes until a full block has been passed over: pieces of 100, 100 and 56 frames use
    // up the 256 and the check starts at the fourth write. A piece that straddles the border is
    // skipped whole.
    for (; i < held.size() && inFlight > 0; ++i) inFlight -= held[i].frames;
    // Makes sure there are writes left to check, as an empty remainder would prove nothing.
    ASSERT_LT(i, held.size());
    for (; i < held.size(); ++i) EXPECT_EQ(held[i].first[0], 0.0f) << "write " << i << " while the lock was held";
    // The callback came back: some write after the lock was let go carries its stamp.
    const auto after = a->writes();
    bool stampedAfter = false;
    for (const auto& w : after) stampedAfter = stampedAfter || w.first[0] != 0.0f;
    EXPECT_TRUE(stampedAfter);
}

TEST_F(MultiEndpointDeviceTest, GoneMemberLeavesTheOthersPlaying) {
    MultiEndpointDevice device(system, std::string("Card"), "");
    Stamp stamp;
    ASSERT_TRUE(startWholeCard(device, stamp));
    // The endpoint goes while the audio thread is playing, after at least three blocks.
    system.makeGone("A");
    const std::uint64_t before = system.endpoint("B")->framesWritten();
    const int blocks = stamp.blocks.load();
    ASSERT_TRUE(stamp.waitForBlocks(blocks + 20));
    // Twenty further callbacks guarantee only 19 written blocks, because the last one may not have
    // reached B yet.
    EXPECT_GE(system.endpoint("B")->framesWritten(), before + 19 * 256);
    EXPECT_TRUE(device.isPlaying());
    device.close();
}

TEST_F(MultiEndpointDeviceTest, PulledCardKeepsTheThreadInRealTime) {
    MultiEndpointDevice device(system, std::string("Card"), "");
    Stamp stamp;
    ASSERT_TRUE(startWholeCard(device, stamp));
    // With both outputs gone no write is left to hold the thread back, so it has to keep time by
    // itself.
    system.makeGone("A");
    system.makeGone("B");
    // Gives the thread time to find both members gone before the counting starts.
    std::this_thread::sleep_for(20ms);
    const int before = stamp.blocks.load();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200ms);
    const int made = stamp.blocks.load() - before;
    // The time is measured because a sleep can last longer than asked. For exactly 200 ms there
    // are 37.5 block times, and the limit below comes to 77 blocks.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    // Paced, the window holds elapsed / block time blocks (256 frames at 48 kHz); a spinning loop
    // would make thousands.
    EXPECT_LT(made, 2 * elapsed / (256 / 48000.0) + 2);
    EXPECT_TRUE(device.isPlaying());
    device.close();
}

TEST_F(MultiEndpointDeviceTest, FormatChangeOfTheFirstMemberReopensWithTheSameCallback) {
    std::mutex m;
    std::condition_variable cv;
    bool requested = false;
    MultiEndpointDevice device(system, std::string("Card"), "");
    // The handler only raises a flag and wakes the test; the reopening itself is done later, on
    // the test's thread.
    device.setReopenRequest([&] {
        std::lock_guard<std::mutex> lock(m);
        requested = true;
        cv.notify_all();
    });
    Stamp stamp;
    ASSERT_TRUE(startWholeCard(device, stamp));

    system.add(out("A", "Card"), props(2, {44100, 48000}, 44100));  // the card now runs at 44.1 kHz
    // Tried while A's new properties are already in place, so a reopen caused by B would be
    // noticed.
    system.changeFormat("B");                                       // not the first member: nothing happens
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(requested);
    system.changeFormat("A");
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return requested; }));
    }
    device.reopen();  // on the owner's thread, as the asynchronous update does
    EXPECT_TRUE(device.isPlaying());
    // The rate follows the first member's new 44100 although 48000 was asked for at open, while
    // the block size and the channel mask keep their values.
    EXPECT_EQ(device.currentSampleRate(), 44100);
    EXPECT_EQ(device.currentBufferSize(), 256);
    EXPECT_EQ(device.activeOutputChannels(), range(0, 8));
    const int blocks = stamp.blocks.load();
    ASSERT_TRUE(stamp.waitForBlocks(blocks + 5));
    // The same callback is told to stop once and to start a second time, so it can prepare itself
    // for the new rate.
    EXPECT_EQ(stamp.starts.load(), 2);
    EXPECT_EQ(stamp.stops.load(), 1);
    EXPECT_EQ(system.endpoint("A")->openedRate(), 44100);
    device.close();
}

TEST_F(MultiEndpointDeviceTest, AudioLoopWithInputAndGroupAllocatesNothing) {
    system.add({"mic", "Mic (Card)", "Card", Direction::capture}, props(2));
    MultiEndpointDevice device(system, std::string("Card"), "mic");
    ASSERT_TRUE(device.initialise());
    // Opens capture and both playback members together, so the counted blocks cover reading as
    // well as writing to a group.
    ASSERT_EQ(device.open(range(0, 2), range(0, 8), 48000, 256), "");
    const std::optional<int> allocations = audioLoopAllocations(device);
    ASSERT_TRUE(allocations.has_value()) << "the audio loop never reached its last counted block";
    EXPECT_EQ(*allocations, 0);
}

// Reads what the capture side delivers.
class Listen : public DeviceCallback {
public:
    void aboutToStart() override {}
    void process(const float* const* inputs, int numInputs, float* const*, int numOutputs, int frames) override {
        ins.store(numInputs);
        outs.store(numOutputs);
        // Looks at the last frame of the second channel, so a block that was filled only in part,
        // or only on the first channel, doesn't count. The size check comes first because
        // `inputs[1]` needs two inputs.
        if (numInputs > 1 && inputs[1][frames - 1] == 0.25f) ++filled;
        ++blocks;
    }
    void stopped() override {}
    // Starting at -1 keeps "called with no buffers" apart from "not called yet".
    std::atomic<int> ins{-1}, outs{-1}, filled{0}, blocks{0};
};

TEST_F(MultiEndpointDeviceTest, InputOnlyDeviceIsPacedByItsInputAndEndsWhenItGoes) {
    system.add({"mic", "Mic (Card)", "Card", Direction::capture}, props(2));
    // No output is given, so there is no playback member and only the input can pace the thread.
    MultiEndpointDevice device(system, std::nullopt, "mic");
    ASSERT_TRUE(device.initialise());
    EXPECT_TRUE(device.outputChannelNames().empty());
    ASSERT_EQ(device.open(range(0, 2), {}, 48000, 256), "");
    Listen listen;
    device.start(&listen);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (listen.filled.load() < 10 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_GE(listen.filled.load(), 10);
    EXPECT_EQ(listen.ins.load(), 2);
    EXPECT_EQ(listen.outs.load(), 0);
    EXPECT_TRUE(device.isOpen());

    // Losing the input ends this device by itself, unlike a device with outputs, which stays
    // playing after its members go. The test therefore waits for isOpen to turn false before it
    // calls close.
    system.makeGone("mic");
    const auto gone = std::chrono::steady_clock::now() + 5s;
    while (device.isOpen() && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(device.isPlaying());
    device.close();
}

// Holds the audio thread once, when asked, for far longer than the capture buffer lasts.
class StallOnce : public Listen {
public:
    void process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                 int frames) override {
        // `exchange` reads and clears the flag in one step, so one request holds up one block. The
        // 100 ms are about nine times the 10.7 ms that the capture buffer lasts in the test below.
        if (stall.exchange(false)) std::this_thread::sleep_for(100ms);
        Listen::process(inputs, numInputs, outputs, numOutputs, frames);
    }
    std::atomic<bool> stall{false};
};

TEST(MultiEndpointDeviceOverrun, AStalledThreadOverrunsTheCaptureWhichIsCountedAndKeepsDelivering) {
    // With a playback member pacing the thread, and with the input alone pacing it.
    for (const bool withOutput : {true, false}) {
        SCOPED_TRACE(withOutput ? "input and output" : "input only");
        // Built anew for each round, so one round's overrun count can't satisfy the next.
        FakeAudioSystem system(1.0);  // real time: a 256-frame block lasts 5.3 ms, the capture buffer twice that
        system.add(out("A", "Card"), props(2));
        system.add({"mic", "Mic (Card)", "Card", Direction::capture}, props(2));
        MultiEndpointDevice device(system, withOutput ? std::optional<std::string>("A") : std::nullopt, "mic");
        ASSERT_TRUE(device.initialise());
        ASSERT_EQ(device.open(range(0, 2), withOutput ? range(0, 2) : ChannelMask{}, 48000, 256), "");
        StallOnce callback;
        device.start(&callback);
        // Waits for a total, like waitForBlocks, but counts only blocks that carried captured
        // sound, so a thread running on empty input doesn't pass.
        const auto filledAtLeast = [&](int n) {
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (callback.filled.load() < n && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            return callback.filled.load() >= n;
        };
        ASSERT_TRUE(filledAtLeast(10));
        // Taken after ten good blocks and just before the stall, because a slow machine may have
        // caused overruns already.
        const unsigned before = device.xruns();

        callback.stall = true;
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (device.xruns() == before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        EXPECT_GT(device.xruns(), before) << "the overrun was not counted";
        // The pointer is used on the next line, so a null has to end the test here.
        ASSERT_NE(system.endpoint("mic"), nullptr);
        EXPECT_GE(system.endpoint("mic")->xruns(), 1u);
        // The stream was started again: the input keeps coming and the thread goes on.
        EXPECT_TRUE(filledAtLeast(callback.filled.load() + 20));
        EXPECT_TRUE(device.isOpen());
        EXPECT_TRUE(device.isPlaying());
        device.close();
    }
}

TEST_F(MultiEndpointDeviceTest, InitialiseFailsForMissingOrUnusableEndpoints) {
    // Has channels but no rates and zero block sizes, so the endpoint is found and still can't be
    // used.
    system.add(out("dead", "Other"), props(2, {}, 0, 0, 0));
    const struct {
        std::optional<std::string> output;
        std::string input;
        bool ok;
    } cases[] = {
        {std::string("nowhere"), "", false}, {std::string("dead"), "", false}, {std::string("Card"), "", true},
        {std::nullopt, "nomic", false},      {std::string("A"), "", true},
    };
    for (const auto& c : cases) {
        MultiEndpointDevice device(system, c.output, c.input);
        // An output may be an adapter name ("Card", the group) or an endpoint ID ("A"). An unknown
        // ID fails on either side, and the input's failure counts even with no output given.
        EXPECT_EQ(device.initialise(), c.ok) << c.output.value_or("(none)") << " / " << c.input;
    }
}

TEST_F(MultiEndpointDeviceTest, StartBeforeOpenDoesNothingAndOpenRestartsClean) {
    MultiEndpointDevice device(system, std::string("A"), "");
    ASSERT_TRUE(device.initialise());
    Stamp stamp;
    // Without an open device the call is ignored and the callback isn't told to start, so its
    // counters stay at zero for the rounds below.
    device.start(&stamp);
    EXPECT_EQ(stamp.starts.load(), 0);
    for (int round = 0; round < 3; ++round) {
        // From the second round on, the device is still playing when open is called, so open has
        // to end the earlier run first. That gives two stops, and the final close gives the third.
        ASSERT_EQ(device.open({}, range(0, 2), 48000, 256), "");
        device.start(&stamp);
        ASSERT_TRUE(stamp.waitForBlocks(stamp.blocks.load() + 2));
    }
    device.close();
    EXPECT_EQ(stamp.starts.load(), 3);
    EXPECT_EQ(stamp.stops.load(), 3);
}

TEST_F(MultiEndpointDeviceTest, OpenFailsOnlyWhenNoRequestedOutputCouldOpen) {
    const struct {
        const char* what;
        bool aBusy, bBusy;
        ChannelMask request;
        int bufferSize;
        std::string error;
        int openedTotal, bufferSizeAfter;
    } cases[] = {
        {"every member busy: nothing would play", true, true, range(0, 8), 256, MultiEndpointDevice::kCantOpenOutput, 0,
         0},
        {"one member busy: the other plays", true, false, range(0, 8), 256, "", 6, 256},
        {"no output asked for: nothing to open", true, true, {}, 256, "", 0, 256},
        {"a huge block is cut to the largest size offered", false, false, range(0, 2), 1 << 20, "", 2, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both flags are set in each round because the cases share one system and a busy mark
        // would carry over.
        system.setBusy("A", c.aBusy);
        system.setBusy("B", c.bBusy);
        MultiEndpointDevice device(system, std::string("Card"), "");
        ASSERT_TRUE(device.initialise());
        // Busy members matter only when they are asked for: with an empty request both may be busy
        // and open succeeds with 0 channels. With A busy and 0-7 asked for, B's six channels are
        // enough. A request for 1048576 frames comes back as 2048.
        EXPECT_EQ(device.open({}, c.request, 48000, c.bufferSize), c.error);
        EXPECT_EQ(device.isOpen(), c.error.empty());
        EXPECT_EQ(device.openedChannelTotal(), c.openedTotal);
        // The block size is compared only after a successful open.
        if (c.error.empty()) {
            EXPECT_EQ(device.currentBufferSize(), c.bufferSizeAfter);
        }
        device.close();
    }
}

TEST_F(MultiEndpointDeviceTest, ReopenKeepsAStoppedDeviceStoppedAndAStartedOneStarted) {
    for (const bool startedBefore : {false, true}) {
        SCOPED_TRACE(startedBefore ? "started" : "stopped");
        MultiEndpointDevice device(system, std::string("Card"), "");
        Stamp stamp;
        ASSERT_TRUE(startWholeCard(device, stamp, 2));
        // Stopping leaves the device open, so reopen has a configuration to bring back but no
        // callback to start.
        if (!startedBefore) device.stop();
        device.reopen();
        EXPECT_TRUE(device.isOpen());
        EXPECT_EQ(device.isPlaying(), startedBefore);
        // Only the started device calls aboutToStart again; the stopped one keeps the single start
        // made by startWholeCard.
        EXPECT_EQ(stamp.starts.load(), startedBefore ? 2 : 1);
        device.close();
    }
}

TEST_F(MultiEndpointDeviceTest, CloseCutsShortTheSleepOfADeviceWithNothingToPaceIt) {
    // Blocks of a second at 8 kHz with every member gone: the thread sleeps a block at a time.
    system.add(out("A", "Card"), props(2, {8000}, 8000, 144, 8000));
    system.add(out("B", "Card"), props(6, {8000}, 8000, 144, 8000));
    MultiEndpointDevice device(system, std::string("Card"), "");
    ASSERT_TRUE(device.initialise());
    // 8000 frames at 8 kHz make a block of one second. No callback is started: the thread runs
    // from open on.
    ASSERT_EQ(device.open({}, range(0, 8), 8000, 8000), "");
    system.makeGone("A");
    system.makeGone("B");
    // Lets the thread find both members gone and settle into its sleep before close is timed.
    std::this_thread::sleep_for(300ms);
    const auto from = std::chrono::steady_clock::now();
    device.close();
    // A close that waited for the sleep to run out could take most of a second, far over this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - from, 150ms);
}

}  // namespace
}  // namespace TQ::System::Audio
