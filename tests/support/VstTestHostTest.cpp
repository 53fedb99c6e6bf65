// The test host against a fake instrument: the whole drive sequence, loading failures, the guards
// that catch a plug-in writing where it was given nothing, chunks across instances and the
// transport the host reports.
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <string>

using namespace TQ;
using namespace TQ::test;
using Vst::EffectOpcode;
using Vst::HostOpcode;

namespace {

// Drives VstTestHost with a fake plug-in library and checks what each of the two saw of the other.
// Tests that run blocks first call prepare, then may switch on one fault with a vendorSpecific
// dispatch whose index is kMisbehave and whose value is the fault's number. Outcomes come from the
// returned status and message, from the host's records of events and time requests, and from the
// log text the plug-in library keeps.
constexpr std::int32_t kMisbehave = Vst::fourCharCode("FAKE");

// Takes no instance, so it still answers after the plug-in has closed: the library stays loaded
// until the host is destroyed. When the symbol is absent the fallback text makes the comparison
// fail readably instead of calling through null.
std::string lastLog(const VstTestHost& host) {
    auto read = reinterpret_cast<const char* (*)()>(host.symbol("qvFakePluginLastLog"));
    return read ? read() : "(no log symbol)";
}

// Hands the current record to the plug-in library, so it must be called between load and close;
// after close effect() is null and lastLog is the one to use.
std::string liveLog(const VstTestHost& host) {
    auto read = reinterpret_cast<const char* (*)(Vst::AEffect*)>(host.symbol("qvFakePluginLog"));
    return read ? read(host.effect()) : "(no log symbol)";
}

// Copies the characters without a terminating zero, so "FAKE3000" becomes exactly 8 bytes and
// comparisons also check the chunk's length.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Rises from 0 to 0.999 over 1000 frames and starts again, negated on channels other than 0. Frame
// 511488 gives 0.488 on channel 0 and -0.488 on channel 1.
float ramp(std::int64_t frame, std::int32_t channel) {
    return static_cast<float>(frame % 1000) / 1000.0f * (channel == 0 ? 1.0f : -1.0f);
}

// Loads the fake and brings it to the point where blocks may run.
void prepare(VstTestHost& host) {
    // A failing ASSERT_TRUE leaves the function with a plain return, which is why this helper
    // returns void. It ends prepare, not the test that called it.
    ASSERT_TRUE(host.load(QV_FAKE_PLUGIN).ok());
    ASSERT_TRUE(host.open().ok());
    // Rate and block size come from the host's own settings, so the plug-in is told the same
    // figures the host uses for its transport and default block. Both are set before resume, in
    // the order runSequence uses too.
    ASSERT_TRUE(host.setSampleRate(host.settings().sampleRate).ok());
    ASSERT_TRUE(host.setBlockSize(host.settings().blockSize).ok());
    ASSERT_TRUE(host.resume().ok());
}

}  // namespace

TEST(VstTestHost, DrivesThePluginThroughItsWholeLifeAndAnswersItsQuestions) {
    VstHostSettings settings;
    settings.product = "Quorvenda";
    VstTestHost host(settings);
    ASSERT_TRUE(host.load(QV_FAKE_PLUGIN).ok());

    // The library has to be loaded already, as the sequence begins with open. 1000 blocks of the
    // default 512 frames make the 512000 that the chunk's text carries.
    const VstSequenceReport report = host.runSequence(1000);
    ASSERT_TRUE(report.result.ok()) << report.result.message;
    EXPECT_EQ(report.blocksRun, 1000);
    EXPECT_EQ(report.chunk, bytes("FAKE512000"));
    EXPECT_EQ(report.setChunkAnswer, 1);
    // Closing made the plug-in delete itself, so the log below is read without an instance.
    EXPECT_EQ(host.effect(), nullptr);

    // The entry preferred is VSTPluginMain; the steps come in a host's order; the product string,
    // capability answer and tempo reached the plug-in.
    EXPECT_EQ(lastLog(host),
              "VSTPluginMain;open host=Quorvenda timeinfo=1;rate 48000;block 512;resume;start;tempo 120;"
              "stop blocks=1000;getChunk 0;setChunk 0;suspend;close;");
    EXPECT_EQ(host.callCount(HostOpcode::version), 1);
    EXPECT_EQ(host.callCount(HostOpcode::wantMidi), 1);

    // One request per block, so the count equals the number of blocks run.
    const auto requests = host.timeRequests();
    ASSERT_EQ(requests.size(), 1000u);
    EXPECT_EQ(requests.front(), 0x2600);

    // A single event across the 1000 blocks, recorded with block index 0 because it arrived during
    // the first one.
    const auto events = host.receivedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, static_cast<std::int32_t>(Vst::EventType::midi));
    EXPECT_EQ(events[0].deltaFrames, 3);
    EXPECT_EQ(events[0].block, 0);
    EXPECT_EQ(events[0].bytes, (std::vector<std::uint8_t>{0x90, 60, 100}));

    // The last block holds the ramp from frame 999 x 512 on, on both outputs.
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        // 999 x 512 is 511488, so this block covers ramp values 0.488 to 0.999 without wrapping.
        // The comparison is exact, not within a tolerance.
        const auto output = host.lastOutput(channel);
        ASSERT_EQ(output.size(), 512u);
        for (std::int32_t i = 0; i < 512; i += 97) EXPECT_EQ(output[i], ramp(999 * 512 + i, channel)) << i;
    }
    EXPECT_TRUE(host.lastOutput(2).empty());
    EXPECT_EQ(host.unwrittenSamples(), 0);
    EXPECT_EQ(host.nonFiniteSamples(), 0);
}

TEST(VstTestHost, ReportsEachWayALibraryCanFailToGiveAPlugin) {
    struct Case {
        const char* name;
        std::string path;
        std::int32_t hostVersion;
        VstHostStatus expected;
    };
    // The failing cases stop at successive stages of load: opening the library, finding an entry,
    // and the entry's answer. The last case shows that a library offering just the older entry
    // name still loads.
    const Case cases[] = {
        {"missing library", std::string(QV_TEST_BUILD_DIR) + "/tests/plugins/no_such_plugin.so", 2400,
         VstHostStatus::libraryMissing},
        {"no entry", QV_FAKE_PLUGIN_NO_ENTRY, 2400, VstHostStatus::entryMissing},
        {"entry refuses a host answering version 0", QV_FAKE_PLUGIN, 0, VstHostStatus::entryReturnedNull},
        {"legacy entry only", QV_FAKE_PLUGIN_LEGACY, 2400, VstHostStatus::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VstHostSettings settings;
        settings.version = c.hostVersion;
        VstTestHost host(settings);
        const VstHostResult result = host.load(c.path);
        EXPECT_EQ(result.status, c.expected) << result.message;
        EXPECT_EQ(host.effect() != nullptr, c.expected == VstHostStatus::ok);
        if (c.expected != VstHostStatus::ok) {
            EXPECT_FALSE(result.message.empty());
            // After a failed load the later steps must report notLoaded rather than reach for a
            // null record.
            EXPECT_EQ(host.open().status, VstHostStatus::notLoaded);
            EXPECT_EQ(host.processBlocks(1).status, VstHostStatus::notLoaded);
        } else {
            // The log holds the entry's name alone, since load does not open the plug-in.
            EXPECT_EQ(liveLog(host), "main;");
        }
    }
}

TEST(VstTestHost, CatchesAPluginWritingWhereItWasGivenNothing) {
    struct Case {
        const char* name;
        std::intptr_t misbehaviour;
        VstHostStatus expected;
        const char* messagePart;
    };
    // Output numbers count from 0, so the third output is "output 2". With the default block,
    // frames 0 to 511 belong to the plug-in and frame 512 is the first one past them.
    const Case cases[] = {
        {"a third output", 1, VstHostStatus::outputOverrun, "output 2 written though only 2 were given"},
        {"one frame too many", 2, VstHostStatus::outputOverrun, "output 0 written at frame 512"},
        {"an input though none were given", 5, VstHostStatus::inputWritten, "input pointer 0 written at frame 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VstTestHost host;
        prepare(host);
        host.dispatch(EffectOpcode::vendorSpecific, kMisbehave, c.misbehaviour);
        // Three blocks are asked for, yet the message must name block 0: the guards are checked
        // after each block, so the first bad one is reported.
        const VstHostResult result = host.processBlocks(3);
        EXPECT_EQ(result.status, c.expected);
        EXPECT_NE(result.message.find(c.messagePart), std::string::npos) << result.message;
        EXPECT_NE(result.message.find("in block 0"), std::string::npos) << result.message;
    }

    // Leaving outputs unwritten is counted, not refused.
    VstTestHost host;
    prepare(host);
    host.dispatch(EffectOpcode::vendorSpecific, kMisbehave, 3);
    // Two outputs over three blocks of 100 frames give the 600 unwritten samples expected below.
    ASSERT_TRUE(host.processBlocks(3, 100).ok());
    EXPECT_EQ(host.unwrittenSamples(), 2 * 3 * 100);
}

TEST(VstTestHostDeathTest, StopsAtAWriteFarPastTheBlock) {
    // This style runs the death test's child by starting the test program afresh instead of
    // continuing from a fork, which matters because processBlocks starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Past the canary area lies an inaccessible page, so the write cannot land in other memory.
    EXPECT_DEATH(
        {
            VstTestHost host;
            prepare(host);
            host.dispatch(EffectOpcode::vendorSpecific, kMisbehave, 6);
            host.processBlocks(1);
        },
        "");
}

TEST(VstTestHost, ChecksTextAnswersAgainstTheInterfaceLimits) {
    VstTestHost host;
    ASSERT_TRUE(host.load(QV_FAKE_PLUGIN).ok());
    std::string text;
    ASSERT_TRUE(host.queryString(EffectOpcode::getEffectName, Vst::kMaxEffectNameLength, text).ok());
    EXPECT_EQ(text, "Fake Synth");
    ASSERT_TRUE(host.queryString(EffectOpcode::getVendorString, Vst::kMaxVendorStringLength, text).ok());
    EXPECT_EQ(text, "Quorvenda Tests");

    // The same name query succeeded above; with this fault switched on its answer must be reported
    // as too long.
    host.dispatch(EffectOpcode::vendorSpecific, kMisbehave, 4);
    const VstHostResult result = host.queryString(EffectOpcode::getEffectName, Vst::kMaxEffectNameLength, text);
    EXPECT_EQ(result.status, VstHostStatus::stringOverrun) << result.message;
}

TEST(VstTestHost, ChunkFromOneInstanceLoadsIntoAFreshOne) {
    std::vector<std::uint8_t> chunk;
    {
        // The inner scope destroys the first host before the second one loads, so the chunk is all
        // that passes between them. 10 blocks of 300 frames give the 3000 in its text.
        VstTestHost first;
        prepare(first);
        ASSERT_TRUE(first.processBlocks(10, 300).ok());
        ASSERT_TRUE(first.getChunk(chunk).ok());
        EXPECT_EQ(chunk, bytes("FAKE3000"));
        // The chunk kind the plug-in does not keep gives nothing.
        std::vector<std::uint8_t> preset;
        EXPECT_EQ(first.getChunk(preset, Vst::ChunkKind::preset).status, VstHostStatus::chunkFailed);
        EXPECT_TRUE(preset.empty());
        first.close();
    }

    VstTestHost second;
    prepare(second);
    // Two refusals come first, a malformed text and an empty chunk; the good chunk must still be
    // accepted after them.
    EXPECT_EQ(second.setChunk(bytes("FAKE12x")), 0);
    EXPECT_EQ(second.setChunk({}), 0);
    ASSERT_EQ(second.setChunk(chunk), 1);
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(second.getChunk(again).ok());
    EXPECT_EQ(again, chunk);
}

TEST(VstTestHost, HandsMidiToThePluginBeforeTheNextBlock) {
    VstTestHost host;
    prepare(host);
    Vst::VstMidiEvent on{};
    on.type = static_cast<std::int32_t>(Vst::EventType::midi);
    on.byteSize = sizeof on;
    on.midiData[0] = static_cast<char>(0x90);
    on.midiData[1] = 60;
    on.midiData[2] = 90;
    // Copying keeps type, size and the third byte; just the status byte and the note number
    // differ.
    Vst::VstMidiEvent off = on;
    off.midiData[0] = static_cast<char>(0x80);
    off.midiData[1] = 62;
    EXPECT_EQ(host.sendMidi({on, off}), 1);
    // Both events went over in one hand-over, so the log lists notes 60 and 62 together, in the
    // order given.
    EXPECT_NE(liveLog(host).find("events 60 62;"), std::string::npos) << liveLog(host);
}

TEST(VstTestHost, MovesItsTransportOnWhilePlaying) {
    namespace F = Vst::TimeInfoFlags;
    VstTestHost host;
    prepare(host);
    // time() refers to the host's live settings, so flags set here take effect with the next
    // block.
    host.time().flags |= F::transportPlaying | F::transportChanged;
    ASSERT_TRUE(host.processBlocks(6, 4000).ok());
    // 24000 frames at 48 kHz and 120 bpm are one quarter note; bars of 4/4 start at 0.
    EXPECT_EQ(host.time().samplePos, 24000.0);
    EXPECT_NEAR(host.time().ppqPos, 1.0, 1e-9);
    EXPECT_EQ(host.time().barStartPos, 0.0);
    EXPECT_EQ(host.time().flags & F::transportChanged, 0);
    // 72 x 4000 frames are 288000, or 12 more quarters. Position 13 lies in the bar that starts at
    // 12.
    ASSERT_TRUE(host.processBlocks(72, 4000).ok());
    EXPECT_NEAR(host.time().ppqPos, 13.0, 1e-9);
    EXPECT_EQ(host.time().barStartPos, 12.0);

    // A cycle from 2 to 6 quarters wraps the position back.
    host.time().flags |= F::cycleActive | F::cyclePosValid;
    host.time().ppqPos = 5.5;
    host.time().cycleStartPos = 2.0;
    host.time().cycleEndPos = 6.0;
    // One block of 24000 frames adds a quarter: 5.5 becomes 6.5, half a quarter past the cycle's
    // end, and lands at 2 + 0.5. The bar start has to move back from 12 to 0 with it.
    ASSERT_TRUE(host.processBlocks(1, 24000).ok());
    EXPECT_NEAR(host.time().ppqPos, 2.5, 1e-9);
    EXPECT_EQ(host.time().barStartPos, 0.0);

    // A stopped transport stays where it is; a host without a transport answers nothing.
    host.time().flags &= ~F::transportPlaying;
    ASSERT_TRUE(host.processBlocks(3).ok());
    EXPECT_NEAR(host.time().ppqPos, 2.5, 1e-9);

    // The request is still recorded although it is answered with null, so the count is 1 while the
    // log shows no tempo.
    VstHostSettings silent;
    silent.answerTime = false;
    VstTestHost without(silent);
    prepare(without);
    ASSERT_TRUE(without.processBlocks(1).ok());
    EXPECT_EQ(liveLog(without).find("tempo"), std::string::npos) << liveLog(without);
    EXPECT_EQ(without.timeRequests().size(), 1u);
}
