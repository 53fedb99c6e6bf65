// The VST 2.4 instrument, linked into the test and driven by the test host: entry refusals, the
// dispatcher's answers, pins and arrangements, the output stage (peak limiting, never more
// outputs than the host gave), the time request, and the chunk's refusals.
#include "engine/core/Plugin.h"

#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "tests/engine/core/PluginTestSupport.h"
#include "tests/engine/model/SongArchiveTestSupport.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

using test::VstHostSettings;
using test::VstHostStatus;
using test::VstTestHost;
using Vst::EffectOpcode;

using test::pluginOf;

// A test host with the plug-in created and opened.
struct Running {
    // The settings must be complete when they are passed in, because the plug-in is created and
    // opened here. Only one instance may live at a time, so a test needing another must first let
    // its Running go out of scope.
    explicit Running(VstHostSettings settings = {}) : host(std::move(settings)) {
        test::startPlugin(host, 48000.0, 256);
        // The library's worker takes the song's lock in short holds; on a busy machine a block
        // could find it held and skip what these tests count. The library plays no part here.
        pluginOf(host).engine().stopLibrary();
    }
    DUVorudPlugin& plugin() { return pluginOf(host); }
    VstTestHost host;
};

TEST(Plugin, TheEntryRefusesAHostWithoutVersionAndASecondInstance) {
    {
        // A host that reports version 0 is turned away without a word on stderr, unlike the second
        // instance below.
        VstHostSettings old;
        old.version = 0;
        VstTestHost host(old);
        testing::internal::CaptureStderr();
        EXPECT_EQ(host.create(&DUVorudPlugin::create).status, VstHostStatus::entryReturnedNull);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        // This instance has to stay alive through the block, since it is what makes the entry
        // refuse the next one. The refusal must leave the live count at 1 and the current engine
        // pointing at this instance.
        Running first;
        test::MessageLogCapture log;
        VstTestHost second;
        testing::internal::CaptureStderr();
        EXPECT_EQ(second.create(&DUVorudPlugin::create).status, VstHostStatus::entryReturnedNull);
        // Fetching the captured text also ends the capture, so it is kept in a string for the
        // search.
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("ERROR: You can only run one instance of Quorvenda at a time."), std::string::npos);
        EXPECT_TRUE(log.has("ERROR: You can only run one instance of Quorvenda at a time."));
        EXPECT_EQ(DUVorudPlugin::liveCount(), 1);
        EXPECT_EQ(DUVorudPlugin::current(), &first.plugin().engine());
    }
    // Once the first is closed a new one is welcome.
    EXPECT_EQ(DUVorudPlugin::liveCount(), 0);
    EXPECT_EQ(DUVorudPlugin::current(), nullptr);
    // Numbering starts at 1 again, which shows that the refused attempt and the closed instance
    // left nothing counted.
    Running again;
    EXPECT_EQ(again.plugin().engine().instanceNumber(), 1);
}

TEST(Plugin, ItIsAStereoInstrumentWithChunksAndNoEditor) {
    Running r;
    const Vst::AEffect& e = *r.host.effect();
    EXPECT_EQ(e.numInputs, 0);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.uniqueId, Vst::fourCharCode("QVND"));
    EXPECT_EQ(e.flags & Vst::EffectFlags::hasEditor, 0);
    for (const std::int32_t flag : {Vst::EffectFlags::canReplacing, Vst::EffectFlags::programChunks,
                                    Vst::EffectFlags::isSynth})
        EXPECT_NE(e.flags & flag, 0) << flag;
    EXPECT_EQ(r.host.dispatch(EffectOpcode::getPlugCategory), static_cast<std::intptr_t>(Vst::PlugCategory::synth));
    EXPECT_EQ(r.host.dispatch(EffectOpcode::getVstVersion), Vst::kVstVersion);
    EXPECT_EQ(r.host.dispatch(EffectOpcode::editOpen), 0);
    EXPECT_EQ(r.host.dispatch(EffectOpcode::getVendorVersion), 10000);
    struct Text {
        EffectOpcode opcode;
        std::size_t limit;
    };
    for (const Text t : {Text{EffectOpcode::getEffectName, Vst::kMaxEffectNameLength},
                         Text{EffectOpcode::getProductString, Vst::kMaxProductStringLength},
                         Text{EffectOpcode::getVendorString, Vst::kMaxVendorStringLength}}) {
        std::string text;
        ASSERT_TRUE(r.host.queryString(t.opcode, t.limit, text).ok());
        EXPECT_EQ(text, "Quorvenda");
    }
    // Instruments ask for MIDI at creation and on resume.
    EXPECT_GE(r.host.callCount(Vst::HostOpcode::wantMidi), 2);
}

TEST(Plugin, CapabilitiesAreAnsweredFromItsOwnListAndFileSelectorsAreNeverAskedOfTheHost) {
    Running r;
    struct Case {
        const char* text;
        std::intptr_t answer;
    };
    // Names are matched with their case: "receiveVstEvents" is answered 1, "receivevstevents" 0.
    // Unknown and empty texts get 0, not an error value.
    const Case cases[] = {{"receiveVstTimeInfo", 1}, {"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1},
                          {"sendVstEvents", 1},      {"sendVstMidiEvent", 1}, {"LiveWithoutToolbar", 1},
                          {"sendVstTimeInfo", 0},    {"receivevstevents", 0}, {"", 0},
                          {"offline", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(r.host.dispatch(EffectOpcode::canDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;

    // Opening the plug-in may already have asked the host something, so the checks compare with
    // this count rather than with zero. The file selector questions leave it unchanged, while the
    // time question raises it by exactly one and so reaches the host.
    const auto asked = r.host.callCount(Vst::HostOpcode::canDo);
    EXPECT_EQ(r.plugin().canHostDo("openFileSelector"), 0);
    EXPECT_EQ(r.plugin().canHostDo("closeFileSelector"), 0);
    EXPECT_EQ(r.host.callCount(Vst::HostOpcode::canDo), asked);
    EXPECT_EQ(r.plugin().canHostDo("sendVstTimeInfo"), 1);
    EXPECT_EQ(r.host.callCount(Vst::HostOpcode::canDo), asked + 1);
}

TEST(Plugin, VendorCallsHandOverTheHostObjectAndTheArgumentTextAndThePrivateCallAnswersPlaying) {
    Running r;
    int hostObject = 0;
    // Index -2 hands over an object pointer and index -3 a text. Both answer 0 even when they take
    // effect, so the result has to be checked through the plug-in's accessors.
    EXPECT_EQ(r.host.dispatch(EffectOpcode::vendorSpecific, -2, 0, &hostObject), 0);
    EXPECT_EQ(static_cast<void*>(r.plugin().hostObject()), &hostObject);
    // Handing over null takes back the pointer to the local variable and puts the forwarding call
    // below on its path without an object.
    r.host.dispatch(EffectOpcode::vendorSpecific, -2, 0, nullptr);
    // Without the desktop program's object, forwarding answers a zeroed record.
    const auto* nothing = reinterpret_cast<const std::intptr_t*>(r.plugin().forwardToHostObject(1, 0, 0));
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(*nothing, 0);

    std::string path = "-concert /music/song.zq";
    EXPECT_EQ(r.host.dispatch(EffectOpcode::vendorSpecific, -3, 0, path.data()), 0);
    EXPECT_STREQ(r.plugin().argumentText(), path.c_str());
    // A text longer than the plug-in's buffer is cut to one character less than its size, which
    // leaves room for the terminating zero.
    std::string longText(5000, 'x');
    r.host.dispatch(EffectOpcode::vendorSpecific, -3, 0, longText.data());
    EXPECT_EQ(std::strlen(r.plugin().argumentText()), DUVorudPlugin::kArgumentSize - 1);

    // Nothing has been started in this instance, so the private request answers 0 for not playing.
    EXPECT_EQ(r.plugin().dispatcher(-1, 0, 0, nullptr, 0.0f), 0);
}

TEST(Plugin, OutputPinsAreNamedByTheArrangementsChannelCount) {
    // The same index is named differently as the channel count changes: index 3 is "Rear Right" of
    // four channels but "LFE" of six. An index below zero or not below the count is refused, and
    // then only the answer is checked.
    struct Case {
        int channels;
        int index;
        bool answered;
        const char* label;
        std::int32_t type;
    };
    const Case cases[] = {
        {2, 0, true, "Stereo Left", 1},   {2, 1, true, "Stereo Right", 1}, {2, 2, false, "", 0},
        {2, -1, false, "", 0},            {1, 0, true, "Mono Output", 0},  {3, 2, true, "Centre", 6},
        {4, 3, true, "Rear Right", 11},   {6, 3, true, "LFE", 15},         {8, 7, true, "Rear Right", 15},
        {10, 9, true, "Output 10", 15},   {0, 0, false, "", 0},
    };
    // One instance serves all cases, so each new arrangement must fully replace the previous one,
    // including the change from ten channels to none.
    Running r;
    for (const Case& c : cases) {
        Vst::VstSpeakerArrangement input{}, output{};
        input.type = Vst::SpeakerArrangementType::empty;
        // The output's type field keeps its zero value, so the pin types expected above follow
        // from the channel count alone.
        output.numChannels = c.channels;
        // The input arrangement travels as an integer in the value argument and the output
        // arrangement through the pointer argument.
        ASSERT_EQ(r.host.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&input),
                                  &output),
                  1);
        Vst::VstPinProperties pin{};
        const auto answer = r.host.dispatch(EffectOpcode::getOutputProperties, c.index, 0, &pin);
        EXPECT_EQ(answer, c.answered ? 1 : 0) << c.channels << "/" << c.index;
        if (!c.answered) continue;
        EXPECT_STREQ(pin.label, c.label) << c.channels << "/" << c.index;
        EXPECT_EQ(pin.flags, Vst::PinFlags::isActive | Vst::PinFlags::useSpeaker);
        EXPECT_EQ(pin.arrangementType, c.type) << c.channels << "/" << c.index;
    }
    EXPECT_EQ(r.host.dispatch(EffectOpcode::setSpeakerArrangement, 0, 0, nullptr), 0);
}

TEST(Plugin, AnArrangementIsReadOnlyAsFarAsItsChannelsGo) {
    Running r;
    // A host's records, allocated to their exact sizes (one speaker, none): reading the declared
    // eight speakers would run past them (the sanitizer build reports that).
    auto record = [](std::int32_t type, std::int32_t channels, const char* name) {
        // A negative channel count stands for no speakers; converted directly to an unsigned size
        // it would ask for an enormous block.
        const std::size_t speakers = channels > 0 ? static_cast<std::size_t>(channels) : 0;
        // The size is counted from the offset of the speaker array, not from the size of the
        // structure, which already includes eight speakers. A record with no speakers therefore
        // ends where that array would begin.
        const std::size_t bytes =
            offsetof(Vst::VstSpeakerArrangement, speakers) + speakers * sizeof(Vst::VstSpeakerProperties);
        auto* memory = static_cast<unsigned char*>(std::calloc(1, bytes));
        // The fields are written through their offsets because the block is smaller than the full
        // structure. The caller owns the block and releases it with free.
        std::memcpy(memory + offsetof(Vst::VstSpeakerArrangement, type), &type, sizeof type);
        std::memcpy(memory + offsetof(Vst::VstSpeakerArrangement, numChannels), &channels, sizeof channels);
        if (speakers)
            std::memcpy(memory + offsetof(Vst::VstSpeakerArrangement, speakers) +
                            offsetof(Vst::VstSpeakerProperties, name),
                        name, std::strlen(name) + 1);
        return memory;
    };
    unsigned char* mono = record(Vst::SpeakerArrangementType::mono, 1, "M");
    unsigned char* none = record(Vst::SpeakerArrangementType::empty, -3, "");
    EXPECT_EQ(r.host.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(none), mono), 1);
    // Both records are released before the arrangement is queried, so the values read below must
    // come from the plug-in's own copy.
    std::free(mono);
    std::free(none);

    Vst::VstSpeakerArrangement* input = nullptr;
    Vst::VstSpeakerArrangement* output = nullptr;
    // The query fills in two pointers to the plug-in's records; the test does not own them and
    // must not free them.
    ASSERT_EQ(r.host.dispatch(EffectOpcode::getSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&input),
                              &output),
              1);
    ASSERT_TRUE(input && output);
    EXPECT_EQ(output->numChannels, 1);
    EXPECT_STREQ(output->speakers[0].name, "M");
    // The declared count of -3 was stored as 0, so later code never sees a negative number of
    // channels.
    EXPECT_EQ(input->numChannels, 0);
}

TEST(Plugin, AWiderArrangementNeverTouchesMoreOutputsThanTheHostGave) {
    Running r;
    Vst::VstSpeakerArrangement input{}, output{};
    output.type = Vst::SpeakerArrangementType::surround51;
    // Eight channels are announced while the effect still declares two outputs; the arrangement
    // must not widen what a block writes.
    output.numChannels = 8;
    ASSERT_EQ(r.host.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&input), &output),
              1);
    // The test host traps every write past the two outputs the record declares.
    const auto result = r.host.processBlocks(8, 256);
    EXPECT_TRUE(result.ok()) << result.message;
    // Staying within the two outputs is not enough: each of their samples must also have been
    // written.
    EXPECT_EQ(r.host.unwrittenSamples(), 0);
}

TEST(Plugin, ALoudBlockScalesThatBlockAndEveryLaterOneByTheLoudestPeak) {
    Running r;
    DUVorudPlugin& plugin = r.plugin();
    Audio::OutputBus& bus = EngineProbe::output(plugin.engine());
    constexpr int kFrames = 4;
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};

    // Stands in for the engine's rendering by filling the bus and marking the block as ready.
    // Samples alternate in sign and the right channel is half as loud: a peak of 0.8 gives 0.8,
    // -0.8 on the left and 0.4, -0.4 on the right.
    auto runBlock = [&](float peak) {
        // A finished block waiting in the bus: process takes it as it is.
        EngineProbe::setBlockFrames(plugin.engine(), kFrames);
        bus.frames = kFrames;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kFrames; ++i) bus.channels[c][i] = (i % 2 ? -peak : peak) * (c ? 0.5f : 1.0f);
        bus.blockReady = 1;
        plugin.processReplacing(nullptr, outputs, kFrames);
        // Processing consumes the finished block, so every run has to fill the bus and set the
        // mark again.
        EXPECT_EQ(bus.blockReady, 0);
    };
    // A peak of 0.8 stays below full scale, so the samples come out unscaled.
    runBlock(0.8f);
    EXPECT_FLOAT_EQ(left[0], 0.8f);
    EXPECT_FLOAT_EQ(right[1], -0.4f);
    EXPECT_FLOAT_EQ(bus.peaks[0], 0.8f);
    // A peak of 2.0 gives a factor of 1/2 for both channels: the left goes from 2.0 to 1.0 and the
    // right from 1.0 to 0.5, which keeps the balance between them.
    runBlock(2.0f);
    EXPECT_FLOAT_EQ(left[0], 1.0f);
    EXPECT_FLOAT_EQ(left[1], -1.0f);
    EXPECT_FLOAT_EQ(right[0], 0.5f);
    EXPECT_FLOAT_EQ(plugin.runningPeak(), 2.0f);
    // The loudest peak so far is kept, so this quiet block is halved as well, from 0.5 to 0.25.
    // Scaling by the block's own peak would make the volume jump between blocks.
    runBlock(0.5f);
    EXPECT_FLOAT_EQ(left[0], 0.25f);
    EXPECT_FLOAT_EQ(plugin.runningPeak(), 2.0f);

    // A finished block longer than the host's call is cut to the call's buffers.
    EngineProbe::setBlockFrames(plugin.engine(), 16);
    bus.frames = 16;
    bus.blockReady = 1;
    // Each buffer has one sample more than the call announces. The -9 in that extra place must
    // survive although the waiting block holds 16 frames and the call asks for 4.
    std::vector<float> shortLeft(kFrames + 1, -9.0f), shortRight(kFrames + 1, -9.0f);
    float* shortOutputs[2] = {shortLeft.data(), shortRight.data()};
    plugin.processReplacing(nullptr, shortOutputs, kFrames);
    EXPECT_EQ(shortLeft[kFrames], -9.0f);
    EXPECT_EQ(shortRight[kFrames], -9.0f);
}

TEST(Plugin, EachBlockAsksTheHostForPositionTempoBarsCycleAndSignatureAndStopsFollowingATempoItNeverGives) {
    VstHostSettings settings;
    // The tempo flag is left out, so the host answers every request without ever giving a valid
    // tempo.
    settings.time.flags = Vst::TimeInfoFlags::ppqPosValid | Vst::TimeInfoFlags::barsValid;
    Running r(settings);
    EXPECT_EQ(r.plugin().engine().transport().followHostTempo(), 1);
    ASSERT_TRUE(r.host.processBlocks(3, 128).ok());
    const auto masks = r.host.timeRequests();
    // Without this check the loop below would pass even if the host had never been asked.
    ASSERT_FALSE(masks.empty());
    // The mask has bits 9 to 13 set, one for each of the five kinds of information in the test's
    // name.
    for (const std::int32_t mask : masks) EXPECT_EQ(mask, 0x3E00);
    // Following was on after opening, so it was the blocks without a valid tempo that turned it
    // off.
    EXPECT_EQ(r.plugin().engine().transport().followHostTempo(), 0);
}

TEST(Plugin, TheDesktopProgramAndHostsWithoutTimeInformationAreNeverAskedForIt) {
    // The product name is recognised in both spellings, so the comparison must not depend on case.
    for (const char* product : {"Quorvenda", "QUORVENDA"}) {
        VstHostSettings settings;
        settings.product = product;
        Running r(settings);
        ASSERT_TRUE(r.host.processBlocks(2, 64).ok());
        EXPECT_TRUE(r.host.timeRequests().empty()) << product;
        EXPECT_EQ(r.plugin().engine().transport().followHostTempo(), 0) << product;
    }
    VstHostSettings settings;
    // Here the product is an ordinary one, and the missing capability alone must keep the plug-in
    // from asking.
    settings.canDo.erase("sendVstTimeInfo");
    Running r(settings);
    ASSERT_TRUE(r.host.processBlocks(2, 64).ok());
    EXPECT_TRUE(r.host.timeRequests().empty());
}

TEST(Plugin, PresetChunksAreRefusedAndABrokenOrIncompleteSongChunkFails) {
    Running r;
    test::MessageLogCapture log;
    void* data = nullptr;
    // Index 1 asks for a single preset and index 0 for the whole song. Refusing to save a preset
    // is reported in the log, while refusing to load one below is silent.
    EXPECT_EQ(r.host.dispatch(EffectOpcode::getChunk, 1, 0, &data), 0);
    EXPECT_TRUE(log.has("ERROR: Saving to host... failed."));
    log.clear();
    std::string bytes = "not a song";
    EXPECT_EQ(r.host.dispatch(EffectOpcode::setChunk, 1, static_cast<std::intptr_t>(bytes.size()), bytes.data()), 0);
    EXPECT_TRUE(log.lines().empty());

    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case gets one stage further before it fails: the container, then the document inside
    // it, then the element inside the document.
    const Case cases[] = {
        {"not a zip", "not a song at all"},
        {"no song document", test::zipOf({{"readme.htm", "<p>hello</p>"}})},
        {"a document without a module element", test::zipOf({{"Module.xml", "<guitars>\n</guitars>\n"}})},
    };
    for (const Case& c : cases) {
        log.clear();
        std::vector<std::uint8_t> chunk(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(r.host.setChunk(chunk), 0) << c.what;
        EXPECT_TRUE(log.has("ERROR: Loading from host... failed.")) << c.what;
    }
}

TEST(Plugin, TheChunkIsACompleteSongArchiveThatAFreshInstanceLoads) {
    std::vector<std::uint8_t> chunk;
    {
        // The inner scope closes this instance before the next is opened, as two cannot live
        // together. The chunk is held in the test's own vector and outlives it.
        Running r;
        Module& song = *r.plugin().engine().module;
        song.tempo = 93.0;
        song.level = 77;
        ASSERT_TRUE(r.host.getChunk(chunk).ok());
    }
    FileBuffer archive = test::bufferHolding(std::string(chunk.begin(), chunk.end()));
    FileBuffer document;
    // The chunk opens as an ordinary zip archive with the song document inside, so it is checked
    // independently of the plug-in's own loader.
    ASSERT_TRUE(archive.extractZipEntry(document, "Module.xml"));

    Running fresh;
    EXPECT_EQ(fresh.host.setChunk(chunk), kLoadDone);
    EXPECT_EQ(fresh.plugin().engine().module->tempo, 93.0);
    EXPECT_EQ(fresh.plugin().engine().module->level, 77);
    // Loading took no song path: the chunk is not a file of the user's.
    EXPECT_EQ(fresh.plugin().engine().songPath, "");
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

// A running plug-in after one block of 64 frames under a host that gives this time information.
std::unique_ptr<Running> afterOneBlock(std::int32_t flags, double tempo, double ppq, double samplePos) {
    VstHostSettings settings;
    settings.time.flags = flags;
    settings.time.tempo = tempo;
    settings.time.ppqPos = ppq;
    settings.time.samplePos = samplePos;
    auto r = std::make_unique<Running>(settings);
    // An EXPECT is used because gtest's ASSERT macros can only return from functions without a
    // result. The instance is returned still running so that the caller can read its slots.
    EXPECT_TRUE(r->host.processBlocks(1, 64).ok());
    return r;
}

TEST(Plugin, TheHostLeadsTempoAndPositionOnlyThroughTheFieldsItMarksValid) {
    namespace F = Vst::TimeInfoFlags;
    struct Case {
        const char* what;
        std::int32_t flags;
        double tempo;
        double ppq;
        double samplePos;
        double slotTempo;     // slot 0's tempo after one block (120 when the host gave none)
        double slotPosition;  // slot 0's position in rows after one block (4 rows per beat)
    };
    // At four rows per beat, beat 2.0 is row 8 and beat 0.5 row 2. Without a valid beat the
    // position comes from samples: 48000 of them at 48 kHz are one second, which at 120 beats per
    // minute is 2 beats or row 8, and the 99.0 is ignored. Tempos are limited to 512 in either
    // direction, so 600 becomes 512 and -700 becomes -512.
    const Case cases[] = {
        {"tempo and position", F::tempoValid | F::ppqPosValid, 100.0, 2.0, 0.0, 100.0, 8.0},
        {"tempo above the limit", F::tempoValid | F::ppqPosValid, 600.0, 0.5, 0.0, 512.0, 2.0},
        {"tempo below the limit", F::tempoValid | F::ppqPosValid, -700.0, 0.0, 0.0, -512.0, 0.0},
        {"position from tempo and samples", F::tempoValid, 120.0, 99.0, 48000.0, 120.0, 8.0},
        {"nothing valid", F::transportChanged, 333.0, 99.0, 48000.0, 120.0, 0.0},
        {"position without tempo", F::ppqPosValid, 333.0, 1.5, 0.0, 120.0, 6.0},
    };
    for (const Case& c : cases) {
        // The instance lives for one pass of the loop only, which lets the next case open its own.
        const auto r = afterOneBlock(c.flags, c.tempo, c.ppq, c.samplePos);
        const PlaybackSlot& slot0 = (*r->plugin().engine().slots())[0];
        EXPECT_EQ(slot0.tempo, c.slotTempo) << c.what;
        EXPECT_DOUBLE_EQ(slot0.position, c.slotPosition) << c.what;
    }
}

TEST(Plugin, AHostPositionFarPastTheIntRangeLeavesSlotZeroOnTheLastRowItCanCount) {
    namespace F = Vst::TimeInfoFlags;
    struct Case {
        const char* what;
        std::int32_t flags;
        double ppq;
        double samplePos;
        int row;  // slot 0's row: only a position from samples sets it
    };
    // Both positions are far beyond the largest int, 2147483647: 1e12 beats are 4e12 rows, and
    // 1e18 samples at 48 kHz and 120 beats per minute are about 1.7e14 rows. The row index must
    // stop at the limit, since converting such a value to int is undefined.
    const Case cases[] = {
        {"musical position", F::ppqPosValid, 1e12, 0.0, 0},
        {"position from tempo and samples", F::tempoValid, 0.0, 1e18, INT_MAX},
    };
    for (const Case& c : cases) {
        const auto r = afterOneBlock(c.flags, 120.0, c.ppq, c.samplePos);
        const PlaybackSlot& slot0 = (*r->plugin().engine().slots())[0];
        EXPECT_EQ(slot0.rowIndex, INT_MAX) << c.what;
        EXPECT_EQ(slot0.row, c.row) << c.what;
    }
}

TEST(Plugin, BlockSizeAndRateChangeOnlyBetweenBlocks) {
    // The change and the value that reveals it are plain function pointers, so the lambdas in the
    // table cannot capture anything. The sample rate is observed through slot 0's increment, which
    // depends on it.
    struct Case {
        const char* what;
        void (*change)(VstTestHost&);
        double (*observe)(const Engine&);
    };
    const Case cases[] = {
        {"block size", [](VstTestHost& h) { h.setBlockSize(512); },
         [](const Engine& e) { return static_cast<double>(e.output().frames); }},
        {"sample rate", [](VstTestHost& h) { h.setSampleRate(96000.0); },
         [](const Engine& e) { return (*e.slots())[0].increment; }},
    };
    for (const Case& c : cases) {
        Running r;
        Engine& engine = r.plugin().engine();
        // The song held as a block holds it: the host's call from its other thread must wait.
        ASSERT_TRUE(engine.module->lock(kWaitForever));
        const double before = c.observe(engine);
        std::thread other([&] { c.change(r.host); });
        // Gives the other thread time to arrive at the song's lock. A slow start cannot make the
        // check below fail, because the value stays the same until the change runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(c.observe(engine), before) << c.what << " changed while a block held the song";
        // The lock must be released before the join, or both threads would wait for each other
        // forever.
        engine.module->unlock();
        other.join();
        EXPECT_NE(c.observe(engine), before) << c.what;
    }
}

// The host's user-interface calls while its audio thread plays blocks: under the thread sanitizer
// every one of them shows whether it touches what blocks use without the song's lock.
TEST(Plugin, TheHostsOtherCallsMeetPlayingBlocksOnlyBetweenThem) {
    namespace F = Vst::TimeInfoFlags;
    VstHostSettings settings;
    settings.time.flags = F::tempoValid | F::ppqPosValid | F::transportPlaying;
    settings.time.tempo = 120.0;
    Running r(settings);
    Engine& engine = r.plugin().engine();
    // Playback starts before the audio thread exists, so its first blocks already have a pattern
    // to play.
    ASSERT_TRUE(engine.playPattern(0, 0, 0));
    std::atomic<bool> played{false};
    std::thread audio([&] {
        // An ASSERT would leave the lambda on failure without setting the flag, and the loop below
        // would never end. An EXPECT records the failure and carries on.
        EXPECT_TRUE(r.host.processBlocks(200, 64).ok());
        played = true;
    });
    std::vector<std::uint8_t> chunk;
    // Calls are repeated until the audio thread has finished its 200 blocks, so the number of
    // rounds varies from run to run. The round number alternates rates and block sizes so that
    // these calls keep bringing a new value.
    for (int round = 0; !played; ++round) {
        r.host.dispatch(static_cast<EffectOpcode>(-1));
        r.host.setSampleRate(round % 2 ? 48000.0 : 44100.0);
        r.host.setBlockSize(round % 2 ? 64 : 128);
        // Saving and reloading the whole song is done in every eighth round only, starting with
        // the first. The chunk loaded is the one just saved, so a result of 0 would be a real
        // failure.
        if (round % 8 == 0) {
            EXPECT_TRUE(r.host.getChunk(chunk).ok());
            EXPECT_NE(r.host.setChunk(chunk), 0);
        }
        Vst::VstSpeakerArrangement in{};
        Vst::VstSpeakerArrangement out{};
        out.numChannels = 2;
        r.host.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&in), &out);
        engine.playSong(-1, 0);
        r.host.dispatch(static_cast<EffectOpcode>(-1));
        engine.playPattern(round % 4, 0, 0);
        engine.stop();
        engine.panic();
    }
    // Joining before the function ends keeps the instance alive for as long as the audio thread
    // uses it.
    audio.join();
}

TEST(Plugin, OnlyWholeBarsWithATimeSignatureEnterTheHostTimeMap) {
    namespace F = Vst::TimeInfoFlags;
    const std::int32_t bars = F::barsValid | F::tempoValid | F::timeSigValid | F::ppqPosValid;
    struct Case {
        const char* what;
        std::int32_t flags;
        std::int32_t numerator;
        std::int32_t denominator;
        std::size_t records;
    };
    // The first case has all four flags and a usable signature; each of the others spoils one
    // thing and must leave the map empty. A zero denominator is refused like a zero numerator, as
    // neither gives a bar a length.
    const Case cases[] = {
        {"4/4", bars, 4, 4, 1},
        {"numerator 0", bars, 0, 4, 0},
        {"denominator 0", bars, 4, 0, 0},
        {"no time signature", bars & ~F::timeSigValid, 4, 4, 0},
        {"no bars", bars & ~F::barsValid, 4, 4, 0},
    };
    for (const Case& c : cases) {
        VstHostSettings settings;
        settings.time.flags = c.flags;
        settings.time.timeSigNumerator = c.numerator;
        settings.time.timeSigDenominator = c.denominator;
        Running r(settings);
        // Four blocks run, yet the 4/4 case expects one record, so a bar that has not changed must
        // not be entered again with each block.
        ASSERT_TRUE(r.host.processBlocks(4, 64).ok()) << c.what;
        ASSERT_NE(r.plugin().engine().services(), nullptr);
        EXPECT_EQ(r.plugin().engine().services()->hostTimeMap.records.size(), c.records) << c.what;
        r.plugin().engine().services()->hostTimeMap.records.clear();
    }
}

}  // namespace
}  // namespace TQ
