// The MIDI device table: the host queue's timing and the VST events it becomes, the port queue's
// due times through the output thread, system-exclusive bytes, resets and held notes, instrument
// binding, and what arrives from the host and the input ports. The system's ports are a fake
// backend here; the real one is checked where a sequencer exists.
#include "engine/core/Engine.h"
#include "engine/core/MidiDevices.h"
#include "engine/core/Plugin.h"
#include "engine/support/Log.h"
#include "engine/formula/MidiQueues.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SampleData.h"
#include "engine/model/MidiFileExport.h"
#include "engine/model/Module.h"
#include "engine/model/Selection.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "tests/engine/core/LineCollector.h"
#include "tests/engine/core/PluginTestSupport.h"
#include "tests/support/FakeMidiBackend.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TQ {
namespace {

using Testing::FakeMidiBackend;
using Bytes = std::vector<std::uint8_t>;

// The ports every engine of these tests sees: two outputs (the second refuses to open) and one input.
std::shared_ptr<FakeMidiBackend::Record>& portRecord() {
    // A function-local static joins the two sides that need the record: the backend factory is a
    // plain function with no captures, so it can't carry the record itself, and the fixtures reach
    // it through this same reference.
    static std::shared_ptr<FakeMidiBackend::Record> record;
    return record;
}

// The record is passed on as a shared pointer, so a test that keeps a copy can still read it after
// the engine and its backend are gone. The third list names the ports that refuse to open.
std::unique_ptr<Midi::Backend> fakePorts(std::string&) {
    return std::make_unique<FakeMidiBackend>(portRecord(), std::vector<std::string>{"Synth A", "Broken"},
                                             std::vector<std::string>{"Keys"}, std::vector<std::string>{"Broken"});
}

// Installs the fake ports for the engines a test builds, and takes them away again.
struct FakePorts {
    // The new record is made before the factory is installed, so an engine built afterwards never
    // writes into the record of an earlier test.
    FakePorts() {
        portRecord() = std::make_shared<FakeMidiBackend::Record>();
        MidiDevices::setBackendFactory(&fakePorts);
    }
    ~FakePorts() { MidiDevices::setBackendFactory(nullptr); }
    FakeMidiBackend::Record& record() { return *portRecord(); }

    // What the output thread has sent once `count` messages arrived (or a second passed).
    std::vector<FakeMidiBackend::Sent> waitFor(std::size_t count,
                                               std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
        // Polls the record and gathers each batch, because the messages arrive from another thread
        // in pieces. The result may hold more than `count` messages, or fewer once the limit has
        // passed, so callers check the size. With a short limit it also serves to show that
        // nothing arrives.
        std::vector<FakeMidiBackend::Sent> all;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (all.size() < count && std::chrono::steady_clock::now() < until) {
            for (auto& s : record().take()) all.push_back(std::move(s));
            if (all.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return all;
    }
    // What the output thread has sent once a message `done` accepts arrived (or `limit` passed):
    // waiting for the last expected message, not a fixed window, keeps slow builds from failing.
    template <class Done>
    std::vector<FakeMidiBackend::Sent> waitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::vector<FakeMidiBackend::Sent> all;
        const auto until = std::chrono::steady_clock::now() + limit;
        bool finished = false;
        while (!finished && std::chrono::steady_clock::now() < until) {
            for (auto& s : record().take()) {
                // `done` looks at the message before the next line moves it into the list. After a
                // match the rest of the batch is still collected, so messages taken together with
                // the expected one are not lost.
                finished = finished || done(s);
                all.push_back(std::move(s));
            }
            if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return all;
    }
};

// Indexes into the output table: 0 is the host, 1 the internal synthesizer, and the backend's
// ports follow in the order it lists them. A port that fails to open keeps its index.
constexpr int kSynthA = 2;
constexpr int kBroken = 3;

// The bytes are packed with the status lowest: 0x403C90 is 0x90, 0x3C, 0x40, a note-on for key 60
// with velocity 64 on the first channel. Fields not set here keep their defaults.
MidiMessage message(std::uint32_t bytes, int device) {
    MidiMessage m;
    m.message = bytes;
    m.device = device;
    return m;
}

// An engine at `rate` whose blocks of `block` frames carry a MIDI delay of `delayMs`.
struct MidiRig {
    MidiRig(float rate, int frames, int delayMs) : block(frames) {
        engine.setMidiDelay(delayMs);
        engine.setSampleRate(rate);
        engine.setMidiBlockSize(frames);
    }
    MidiDevices& devices() { return *engine.midiDevices(); }
    // A failed ASSERT returns from this helper, not from the test that called it, so the test goes
    // on to its own checks.
    void blocks(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(engine.processBlock(block), Engine::kBlockDone);
    }
    // Copies the events out, since the list describes the latest block and the next block replaces
    // it. Each event is read as a plain MIDI event, so tests that send system-exclusive messages
    // read the block themselves.
    std::vector<Vst::VstMidiEvent> hostEvents() {
        std::vector<Vst::VstMidiEvent> events;
        const Vst::VstEvents& last = devices().lastHostBlock();
        for (int i = 0; i < last.numEvents; ++i)
            events.push_back(*reinterpret_cast<const Vst::VstMidiEvent*>(Vst::eventAt(last, i)));
        return events;
    }
    // Must stay declared before the engine: members are built in this order, so the fake ports are
    // installed when the engine is constructed, and destroyed in reverse, so they outlive it.
    FakePorts ports;
    Engine engine{Engine::LiveLink::none};
    int block;
};

// Both results are truncated, and the frames come from the whole milliseconds, not from the block:
// 512 frames at 44100 Hz are 11.6 ms, kept as 11, and 11 ms are 485.1 frames, kept as 485.
// Likewise 64 frames at 4410 Hz give 14 ms and then 61 frames.
TEST(MidiDevices, TheDelayIsOneBlockOrTheSettingAndWaitsForARate) {
    struct Case {
        int setting;
        int block;
        float rate;
        int ms;
        int frames;
    };
    const Case cases[] = {
        {-1, 512, 44100.0f, 11, 485},
        {-1, 512, 0.0f, 0, 0},  // a host that sets the block size before the rate
        {5, 512, 48000.0f, 5, 240},
        {-1, 64, 4410.0f, 14, 61},
    };
    // One table goes through the cases in turn, so each call has to replace the delay left by the
    // one before, also with zero when the rate is still unknown.
    MidiDevices devices;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting * 1000 + c.block);
        devices.setDelay(c.setting, c.block, c.rate);
        EXPECT_EQ(devices.delayMs(), c.ms);
        EXPECT_EQ(devices.delayFrames(), c.frames);
    }
    devices.setDelay(-1, 512, 0.0f);
    devices.setSampleRate(44100.0f);
    EXPECT_EQ(devices.delayMs(), 11) << "the rate that comes later brings the delay of the block size set before";
}

// The note-on at frame 600 is queued first but lies past the 512 frames of the first block, so the
// note-off at 20 goes out alone. In the second block the note-on has 600 - 512 = 88 frames left.
TEST(MidiDevices, AHostMessagePastTheBlockReachesTheNextBlockAtItsOffset) {
    MidiRig rig(44100.0f, 512, 0);
    ASSERT_TRUE(rig.devices().send(message(0x7F3C90, 0), 600, false));
    ASSERT_TRUE(rig.devices().send(message(0x003C80, 0), 20, false));
    rig.blocks(1);
    auto events = rig.hostEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<std::uint8_t>(events[0].midiData[0]), 0x80);
    EXPECT_EQ(events[0].deltaFrames, 20);
    rig.blocks(1);
    events = rig.hostEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<std::uint8_t>(events[0].midiData[0]), 0x90);
    EXPECT_EQ(events[0].deltaFrames, 88);
    EXPECT_EQ(events[0].byteSize, static_cast<std::int32_t>(sizeof(Vst::VstMidiEvent)));
}

// All 300 messages are due at frame 100 of the first block, which takes 256. The remaining 300 -
// 256 = 44 are overdue when the second block starts, so they go out at its frame 0 and not at 100
// again.
TEST(MidiDevices, AtMost256HostEventsABlockAndTheRestLeadTheNext) {
    MidiRig rig(44100.0f, 512, 0);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(rig.devices().send(message(0x40u << 8 | 0xB0, 0), 100, false));
    rig.blocks(1);
    EXPECT_EQ(rig.hostEvents().size(), 256u);
    rig.blocks(1);
    const auto rest = rig.hostEvents();
    ASSERT_EQ(rest.size(), 44u);
    EXPECT_EQ(rest[0].deltaFrames, 0) << "late, not a block later still";
}

// The indexes are one below the table, the first one past its end and one far outside. The sum
// over the three queues shows that a refused message leaves nothing behind in any of them.
TEST(MidiDevices, SendIgnoresDevicesTheTableDoesNotHold) {
    MidiRig rig(44100.0f, 512, 0);
    const int devices[] = {-1, rig.devices().outputCount(), 99};
    for (int device : devices) {
        SCOPED_TRACE(device);
        EXPECT_FALSE(rig.devices().send(message(0x7F3C90, device), 0, false));
    }
    EXPECT_EQ(rig.devices().hostBuffer.size() + rig.devices().portBuffer.size() + rig.devices().synthBuffer.size(), 0);
}

// Both messages keep the default time 0, so the flag alone decides their order: without it the
// second goes behind the first, with it the second goes ahead and 0x02B0 leads the queue.
TEST(MidiDevices, EqualTimesKeepTheirOrderUnlessSentToTheFront) {
    struct Case {
        bool front;
        std::uint32_t first;
    };
    for (const Case c : {Case{false, 0x01B0}, Case{true, 0x02B0}}) {
        MIDIOutBuffer queue;
        ASSERT_TRUE(queue.insert(message(0x01B0, 0), c.front));
        ASSERT_TRUE(queue.insert(message(0x02B0, 0), c.front));
        EXPECT_EQ(queue.items[0].message, c.first) << c.front;
        EXPECT_EQ(queue.frontTime(), 0);
    }
}

// No block runs here, so the messages still sit in the queues and can be counted: 16 channels
// times 3 controllers make 48. They are grouped by channel, which puts the three for the first
// channel at 0 to 2 and the last controller of the sixteenth, 0x78BF, at 47.
TEST(MidiDevices, AFullResetSendsThreeControllersPerChannelToEveryDeviceWithAState) {
    MidiRig rig(44100.0f, 512, 0);
    MidiDevices& devices = rig.devices();
    devices.reset(true);
    ASSERT_EQ(devices.hostBuffer.size(), 48);
    EXPECT_EQ(devices.synthBuffer.size(), 0) << "the internal synthesizer has no state record";
    EXPECT_EQ(devices.portBuffer.size(), 48) << "the open port only; the broken one is skipped";
    const std::uint32_t firstChannel[] = {0x7BB0, 0x79B0, 0x78B0};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(devices.hostBuffer.items[static_cast<std::size_t>(i)].message, firstChannel[i]);
    EXPECT_EQ(devices.hostBuffer.items[47].message, 0x78BFu);
}

// Binding turns the port name into an index of the output table. A name that matches no entry
// gives -1, an index that `send` refuses, so such an instrument stays silent on the MIDI side.
TEST(MidiDevices, InstrumentsBindToTheirPortByNameWithoutRegardToCase) {
    MidiRig rig(44100.0f, 512, 0);
    struct Case {
        const char* port;
        int device;
    };
    const Case cases[] = {{"(plugin HOST)", 0}, {"(Internal Synth)", 1}, {"synth a", kSynthA}, {"Port 9", -1}};
    DUVorudInstruments bank(4, 1);
    for (int i = 0; i < 4; ++i) bank.instrumentAt(i)->MIDIOutPort = cases[i].port;
    rig.devices().bindInstruments(bank);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bank.at(i).outputDevice, cases[i].device) << cases[i].port;
}

// Stands in for a guitar model: counts its releases.
struct CountingInstrument : DUVorudSynth {
    void updateLoops() override {}
    int channelCount() const override { return 2; }
    void allNotesOff() override { ++releases; }
    int releases = 0;
};

// For instruments on the internal synthesizer the MIDI channel picks who plays: 1 is the
// synthesizer itself, 2 the first guitar and 3 the second. An instrument on the host gets no
// synthesizer even with channel 2, so the port is decided before the channel.
TEST(MidiDevices, TheSynthesizerOrAGuitarPlaysAChannelAndAStopReleasesThemAll) {
    MidiRig rig(44100.0f, 512, 0);
    MidiDevices& devices = rig.devices();
    ASSERT_EQ(devices.synth, rig.engine.master().synth());
    CountingInstrument first, second;
    devices.guitars = {&first, &second};
    Module& song = *rig.engine.module;
    struct Case {
        const char* port;
        int midiChannel;
        DUVorudSynth* plays;
    };
    const Case cases[] = {{"(Internal Synth)", 1, devices.synth},
                          {"(Internal Synth)", 2, &first},
                          {"(Internal Synth)", 3, &second},
                          {MidiDevices::kHostName, 2, nullptr}};
    for (int i = 0; i < 4; ++i) {
        Instrument& ins = *song.instruments.instrumentAt(i);
        ins.MIDIOut = 1;
        ins.MIDIOutPort = cases[i].port;
        ins.MIDIChannel = cases[i].midiChannel;
        // Instrument numbers in a channel count from 1, while `instrumentAt` counts from 0.
        song.channels[static_cast<std::size_t>(i)].instrument = i + 1;
    }
    // Has to follow the loop, because it derives each instrument's device from the port name set
    // there.
    devices.bindInstruments(song.instruments);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(devices.synthFor(song, i), cases[i].plays) << i;
    EXPECT_EQ(devices.synthFor(song, 5), nullptr) << "a channel without an instrument";
    EXPECT_EQ(devices.synthFor(song, 64), nullptr);

    rig.engine.stop();
    EXPECT_EQ(first.releases + second.releases, 0) << "they render on the audio thread: its flush releases them";
    rig.blocks(1);
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 1);
    // The guitars are locals declared after the rig and so are destroyed before it. Clearing the
    // table's pointers keeps the engine's teardown from reaching objects that no longer exist.
    devices.guitars = {};
}

// The count of 4 includes the port that refused to open. The three messages are queued out of
// order and must leave sorted by frame, at 0, 240 and 479.
TEST(MidiDevices, PortMessagesAreDueAtTheirFrameOffsetsCountedFromTheFlush) {
    MidiRig rig(48000.0f, 480, 0);
    ASSERT_EQ(rig.devices().outputCount(), 4);
    EXPECT_EQ(rig.devices().output(kSynthA).name, "Synth A");
    const int frames[] = {479, 0, 240};
    for (int f : frames) ASSERT_TRUE(rig.devices().send(message(0x403C90, kSynthA), f, false));
    // Taken before the block, so it is a lower bound for the due time of the message at frame 0.
    // The moment of the flush isn't known to the test, so the other two are checked by their
    // distance from that first message.
    const auto before = std::chrono::steady_clock::now();
    rig.blocks(1);
    const auto sent = rig.ports.waitFor(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].port, "Synth A");
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 0x3C, 0x40}));
    EXPECT_GE(sent[0].due, before);
    using std::chrono::milliseconds;
    EXPECT_EQ(sent[1].due - sent[0].due, milliseconds(5));  // frame 240 at 48 kHz
    EXPECT_EQ(sent[2].due - sent[0].due, milliseconds(9));  // frame 479: 9.98 ms, truncated
}

// The refusal happens at `send`: the message is counted in `droppedPort` and never enters the
// queue, so a dead port can't fill the queue it shares with the working ones.
TEST(MidiDevices, APortThatFailedToOpenDropsItsMessagesAtSend) {
    MidiRig rig(48000.0f, 480, 0);
    EXPECT_FALSE(rig.devices().output(kBroken).state->opened);
    EXPECT_FALSE(rig.devices().send(message(0x403C90, kBroken), 0, false));
    EXPECT_EQ(rig.devices().droppedPort.load(), 1);
    EXPECT_EQ(rig.devices().portBuffer.size(), 0);
}

// The message queued first is due last, at frame 700, so its bytes have to wait through a whole
// block while the second message is stored and sent. The two differ in length and content, so a
// shared buffer would show up in either comparison.
TEST(MidiDevices, ASysexThatWaitsKeepsItsOwnBytes) {
    MidiRig rig(44100.0f, 512, 0);
    const Bytes later{0xF0, 0x7D, 0x01, 0xF7};
    const Bytes sooner{0xF0, 0x7D, 0x02, 0x03, 0xF7};
    ASSERT_TRUE(rig.devices().sendSysex(0, later.data(), later.size(), 700));
    ASSERT_TRUE(rig.devices().sendSysex(0, sooner.data(), sooner.size(), 10));
    const auto dumpOf = [&rig] {
        const Vst::VstEvents& block = rig.devices().lastHostBlock();
        EXPECT_EQ(block.numEvents, 1);
        const auto* e = reinterpret_cast<const Vst::VstMidiSysexEvent*>(Vst::eventAt(block, 0));
        EXPECT_EQ(e->type, static_cast<std::int32_t>(Vst::EventType::sysex));
        // The event carries just a pointer to its bytes, so they are copied out here before
        // another block is processed.
        return Bytes(e->sysexDump, e->sysexDump + e->dumpBytes);
    };
    rig.blocks(1);
    EXPECT_EQ(dumpOf(), sooner);
    rig.blocks(1);
    EXPECT_EQ(dumpOf(), later);
    EXPECT_EQ(rig.devices().sysexStore.inUse(), 0) << "each slot is free once its message was handed on";
}

// No block is processed, so no slot is given back and `kSlots` short messages use up the store.
// The next one is refused before it reaches the queue, which therefore still holds exactly
// `kSlots` entries, each with bytes of its own.
TEST(MidiDevices, ASysexWithNoRoomIsDroppedAndCountedNeverSentWithAnothersBytes) {
    MidiDevices devices;
    const Bytes bytes{0xF0, 0x01, 0xF7};
    for (int i = 0; i < SysexStore::kSlots; ++i) ASSERT_TRUE(devices.sendSysex(0, bytes.data(), bytes.size(), 0));
    EXPECT_FALSE(devices.sendSysex(0, bytes.data(), bytes.size(), 0));
    EXPECT_EQ(devices.droppedSysex.load(), 1);
    EXPECT_EQ(devices.hostBuffer.size(), SysexStore::kSlots);
    const Bytes tooLong(SysexStore::kLargeBytes + 1, 0xF0);
    EXPECT_FALSE(devices.sendSysex(0, tooLong.data(), tooLong.size(), 0));
}

// The store keeps separate slots for long messages, and running out of those must not block short
// ones. All messages share time 0 and so keep the order in which they were sent, which is why
// event 0 is a long one and the block holds `kLargeSlots` + 1 events.
TEST(MidiDevices, ASysexAsLongAsCodeMakesReachesTheHostWhole) {
    MidiRig rig(44100.0f, 512, 0);
    Bytes longest(SystemExclusiveList::kBytes, 0x11);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    for (int i = 0; i < SysexStore::kLargeSlots; ++i)
        ASSERT_TRUE(rig.devices().sendSysex(0, longest.data(), longest.size(), 0)) << i;
    EXPECT_FALSE(rig.devices().sendSysex(0, longest.data(), longest.size(), 0)) << "the long slots are taken";
    const Bytes small{0xF0, 0x01, 0xF7};
    EXPECT_TRUE(rig.devices().sendSysex(0, small.data(), small.size(), 0)) << "short ones still fit";
    rig.blocks(1);
    const Vst::VstEvents& block = rig.devices().lastHostBlock();
    ASSERT_EQ(block.numEvents, SysexStore::kLargeSlots + 1);
    const auto* first = reinterpret_cast<const Vst::VstMidiSysexEvent*>(Vst::eventAt(block, 0));
    EXPECT_EQ(Bytes(first->sysexDump, first->sysexDump + first->dumpBytes), longest);
    EXPECT_EQ(rig.devices().sysexStore.inUse(), 0);
}

TEST(MidiDevices, TheSynthesizersQueueIsDrainedEveryBlockAndAllNotesOffReleasesItsNotes) {
    MidiRig rig(48000.0f, 480, 0);
    // More than the queue holds, over several blocks: each block takes what is due in it.
    for (int b = 0; b < 3; ++b) {
        // Half the capacity for each of three blocks is one and a half times what the queue holds,
        // so an undrained queue would overflow and raise `droppedQueue`. The modulo keeps the
        // offsets at 0 to 479, so every message is due within its own block.
        for (int i = 0; i < MIDIOutBuffer::kCapacity / 2; ++i)
            ASSERT_TRUE(rig.devices().send(message(0x403C90, 1), i % rig.block, false)) << b << " " << i;
        rig.blocks(1);
        EXPECT_EQ(rig.devices().synthBuffer.size(), 0);
    }
    EXPECT_EQ(rig.devices().droppedQueue.load(), 0);
    ASSERT_TRUE(rig.engine.master().synth());
    auto& voices = rig.engine.master().synth()->core->voices;
    struct Case {
        const char* what;
        std::uint32_t message;
        int time;
        bool released;  // after one block
    };
    // A voice's gate is set by hand before each case, so no real note is needed. Controllers 0x7B
    // and 0x78 release it whichever channel they come on, and 0x79 leaves it alone. Time 600 lies
    // past the 480 frames of the first block, so that message takes effect in the second.
    const Case cases[] = {
        {"all notes off", 0x7BB0, 0, true},
        {"all sound off on another channel", 0x78B5, 100, true},
        {"reset all controllers", 0x79B0, 0, false},
        {"all notes off in the next block", 0x7BB0, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        voices[3].gate = true;
        ASSERT_TRUE(rig.devices().send(message(c.message, 1), c.time, false));
        rig.blocks(1);
        EXPECT_EQ(voices[3].gate, !c.released);
        // Lets the message at frame 600 run out, so nothing pending is carried past its case.
        rig.blocks(1);
    }
    voices[3].gate = true;
    rig.devices().releaseHeldNotes();
    EXPECT_TRUE(voices[3].gate) << "released by the audio thread's next flush, not by the caller";
    rig.blocks(1);
    EXPECT_FALSE(voices[3].gate);
}

TEST(MidiDevices, StopSendsANoteOffForEveryHeldNote) {
    MidiRig rig(48000.0f, 480, 0);
    // Velocity 0 makes a note-on count as a note-off. Key 0x40 is started twice and ended once,
    // which leaves one held. Key 0x42 is ended without ever having been started, and that must not
    // produce a note-off at the stop.
    for (std::uint32_t note : {0x403C90u, 0x403C90u, 0x404091u, 0x404091u, 0x004091u, 0x004291u})
        ASSERT_TRUE(rig.devices().send(message(note, kSynthA), 0, false));
    rig.blocks(1);
    // Collects the six messages first, so that what is read after the stop is the note-offs alone.
    ASSERT_EQ(rig.ports.waitFor(6).size(), 6u);
    rig.engine.stop();
    rig.blocks(1);
    std::vector<Bytes> offs;
    for (const auto& sent : rig.ports.waitFor(3)) offs.push_back(sent.bytes);
    // The test asks which notes are answered and how often, not in what order, so the list is
    // sorted before comparing.
    std::sort(offs.begin(), offs.end());
    // Key 60 twice on channel 1, key 64 once on channel 2 (its second note-on was answered).
    EXPECT_EQ(offs, (std::vector<Bytes>{{0x80, 0x3C, 0x00}, {0x80, 0x3C, 0x00}, {0x81, 0x40, 0x00}}));
    // A second stop shows that the first one also cleared the count of held notes: otherwise the
    // same three note-offs would be sent again.
    rig.engine.stop();
    rig.blocks(1);
    EXPECT_TRUE(rig.ports.waitFor(1, std::chrono::milliseconds(100)).empty()) << "nothing is held any more";
}

// The note-on has been queued but not sent when the stop comes. The stop must count it as held and
// place the note-off behind it; a note-off sent ahead would leave the note sounding on the port.
TEST(MidiDevices, AStopFollowsANoteOnStillWaitingInTheQueue) {
    MidiRig rig(48000.0f, 480, 0);
    ASSERT_TRUE(rig.devices().send(message(0x403C90u, kSynthA), 100, false));
    rig.engine.stop();
    rig.blocks(1);
    std::vector<Bytes> sent;
    for (const auto& s : rig.ports.waitFor(2)) sent.push_back(s.bytes);
    EXPECT_EQ(sent, (std::vector<Bytes>{{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}}));
}

TEST(MidiDevices, AReleaseFromAnotherThreadAnswersEveryNoteOnceWhileBlocksSendNotes) {
    MidiRig rig(48000.0f, 480, 0);
    std::atomic<bool> done{false};
    // Nothing may leave this scope between here and `join`: destroying a thread that is still
    // joinable ends the whole program. That is why refused sends are counted below instead of
    // asserted on.
    std::thread transport([&] {
        while (!done.load()) {
            rig.devices().releaseHeldNotes();
            std::this_thread::yield();
        }
    });
    std::size_t ons = 0;
    for (int b = 0; b < 200; ++b) {
        // Counts accepted messages only, because the totals below are compared with what really
        // reached the port. At most 200 blocks times 8 keys make 1600 note-ons.
        for (std::uint32_t key = 0; key < 8; ++key)
            ons += rig.devices().send(message(0x400090 | (key << 8), kSynthA), 0, false) ? 1 : 0;
        rig.blocks(1);
    }
    done.store(true);
    transport.join();
    // After `join` no other release can run at the same time, so this one answers whatever the
    // thread left held, and the block after it hands the note-offs to the output thread.
    rig.devices().releaseHeldNotes();
    rig.blocks(1);
    // Every note-on is answered exactly once by a release.
    std::vector<int> held(8, 0);
    std::size_t seenOns = 0;
    // Each accepted note-on should bring exactly one note-off, hence twice the count. Replaying
    // the stream in order with a counter per key catches both a missing note-off, which leaves the
    // counter above 0, and a surplus one, which meets it at 0.
    for (const auto& sent : rig.ports.waitFor(2 * ons, std::chrono::milliseconds(3000))) {
        ASSERT_EQ(sent.bytes.size(), 3u);
        const int key = sent.bytes[1];
        ASSERT_LT(key, 8);
        if (sent.bytes[0] == 0x90) {
            ++held[static_cast<std::size_t>(key)];
            ++seenOns;
        } else {
            // A note-off ahead of its note-on leaves that note hanging on the port.
            ASSERT_GT(held[static_cast<std::size_t>(key)], 0) << "note-off before its note-on, key " << key;
            --held[static_cast<std::size_t>(key)];
        }
    }
    EXPECT_EQ(seenOns, ons);
    EXPECT_EQ(held, std::vector<int>(8, 0));
}

TEST(MidiDevices, TheHostsBlockStopsAtASysexAndKeepsClockTicksInTheList) {
    MidiRig rig(44100.0f, 512, 0);
    MidiQueues& midi = MidiQueues::instance();
    // These queues are one instance for the whole process, so events left by an earlier test are
    // removed before counting.
    midi.incoming.clear();
    struct Case {
        int mode;    // midiinmode
        int listed;  // events the incoming list then holds
    };
    for (const Case c : {Case{0, 1}, Case{1, 3}}) {
        SCOPED_TRACE(c.mode);
        rig.engine.setMidiInputMode(c.mode);
        // Created at full size, so the addresses collected in `pointers` below stay valid: the
        // vector doesn't grow afterwards.
        std::vector<Vst::VstMidiEvent> events(4);
        const std::uint8_t bytes[4][3] = {{0x90, 0x3C, 0x7F}, {0xF6, 0, 0}, {0xF0, 0, 0}, {0x80, 0x3C, 0x00}};
        std::vector<Vst::VstEvent*> pointers;
        for (std::size_t i = 0; i < events.size(); ++i) {
            events[i].type = static_cast<std::int32_t>(Vst::EventType::midi);
            events[i].byteSize = sizeof(Vst::VstMidiEvent);
            for (int b = 0; b < 3; ++b) events[i].midiData[b] = static_cast<char>(bytes[i][b]);
            pointers.push_back(reinterpret_cast<Vst::VstEvent*>(&events[i]));
        }
        // The host's block is a header followed by an array of event pointers as long as the event
        // count. It is therefore built in a byte buffer, with the pointers copied to the offset of
        // the `events` member.
        std::vector<std::uint8_t> block(sizeof(Vst::VstEvents) + pointers.size() * sizeof(void*));
        auto* header = reinterpret_cast<Vst::VstEvents*>(block.data());
        header->numEvents = static_cast<std::int32_t>(pointers.size());
        std::memcpy(block.data() + offsetof(Vst::VstEvents, events), pointers.data(), pointers.size() * sizeof(void*));
        EXPECT_TRUE(rig.engine.queueMidiInput(header));
        ASSERT_EQ(midi.incoming.size(), 1u) << "only the note before the system-exclusive message";
        EXPECT_EQ(midi.incoming[0].data[0], 0x90);
        midi.incoming.clear();
        Vst::VstMidiEvent listed[8];
        EXPECT_EQ(rig.devices().incoming.take(listed, 8), c.listed);
        // With mode 0 the 0xF6 event is the single entry of the list. With mode 1 the note is
        // copied in as well and comes first, which moves 0xF6 to index 1.
        EXPECT_EQ(static_cast<std::uint8_t>(listed[c.mode ? 1 : 0].midiData[0]), 0xF6);
    }
}

// The limit applies to appends with the flag set. Without the flag the list takes one more, so
// `kModeLimit` is not its full capacity and the size ends at the limit plus 1.
TEST(MidiDevices, TheInputModeListStopsCopyingAtAThousand) {
    IncomingMidiList list;
    Vst::VstMidiEvent event{};
    for (int i = 0; i < IncomingMidiList::kModeLimit; ++i) ASSERT_TRUE(list.append(event, true));
    EXPECT_FALSE(list.append(event, true));
    EXPECT_TRUE(list.append(event, false)) << "a clock tick still goes in";
    EXPECT_EQ(list.size(), IncomingMidiList::kModeLimit + 1);
}

// ---- The notes of instruments that play on a MIDI device.

// Pattern 0 of the engine's song played with instrument 1 on `port`: 120 beats a minute, four
// rows a beat and speed 6 at 44.1 kHz, so a row is 5512.5 frames (about 11 blocks).
struct MidiSongRig : MidiRig {
    explicit MidiSongRig(const char* port = MidiDevices::kHostName) : MidiRig(44100.0f, 512, 0) {
        // The song has to keep its own tempo, because `play` turns rows into blocks with the fixed
        // length of 5512.5 frames.
        engine.setFollowHostTempo(false);
        Instrument& ins = instrument();
        ins.MIDIOut = 1;
        ins.MIDIOutPort = port;
        devices().bindInstruments(engine.module->instruments);
    }
    Instrument& instrument() { return *engine.module->instruments.instrumentAt(0); }
    DUVorudRow& cell(int row, int channel = 0) { return *engine.module->pattern(0)->track(channel)->row(row); }
    // Key 127 is entered as a note-off by the tests, not as a pitch to play.
    void note(int row, int key, int channel = 0) {
        DUVorudRow& c = cell(row, channel);
        c.pitch = static_cast<std::uint16_t>(key);
        c.instrument = 1;
    }
    // Takes the three characters as a tracker shows them: "740" is command '7' with the digits '4'
    // and '0', stored as characters.
    void effect(int row, const char* text) {
        DUVorudRow& c = cell(row);
        c.effect.command = text[0];
        c.effect.high = text[1];
        c.effect.low = text[2];
    }
    // Plays the rows up to `lastRow` (inclusive); the host messages of the kinds (status high
    // nibbles) given, in order.
    std::vector<Bytes> play(int lastRow, std::initializer_list<int> kinds = {0x80, 0x90}) {
        // A function that returns a value can't use the ASSERT macros, so a failed start is
        // recorded here and the run goes on.
        if (!engine.playPattern(0, 0, 0)) ADD_FAILURE() << "the pattern did not start";
        // The count is rounded down and one block added, so the last row is always complete: row 0
        // gives 10.8, so 11 blocks or 5632 frames. That runs up to one block into the following
        // row, which the tests leave empty.
        return run(static_cast<int>((lastRow + 1) * 5512.5 / 512) + 1, kinds);
    }
    std::vector<Bytes> run(int n, std::initializer_list<int> kinds = {0x80, 0x90}) {
        std::vector<Bytes> taken;
        for (int b = 0; b < n; ++b) {
            blocks(1);
            for (const Vst::VstMidiEvent& e : hostEvents()) {
                const Bytes bytes{static_cast<std::uint8_t>(e.midiData[0]), static_cast<std::uint8_t>(e.midiData[1]),
                                  static_cast<std::uint8_t>(e.midiData[2])};
                // Compares the status without its low nibble, so messages on any MIDI channel
                // match.
                if (std::find(kinds.begin(), kinds.end(), bytes[0] & 0xF0) != kinds.end()) taken.push_back(bytes);
            }
        }
        return taken;
    }
};

TEST(MidiVoices, ANoteStartsWithItsBankAndProgramOnceAndEndsWithItsNoteOff) {
    MidiSongRig rig;
    rig.instrument().MIDIProgram = 5;
    rig.instrument().MIDIBankMSB = 1;
    rig.note(0, 60);
    rig.note(2, 62);
    rig.note(4, 127);  // note-off
    const auto sent = rig.play(5, {0x80, 0x90, 0xB0, 0xC0});
    std::vector<Bytes> notes;
    // Of the controllers, keeps just the bank select pair 0 and 32, since volume and pan would
    // clutter the sequence. A program change has one data byte, so its third byte stays 0.
    for (const Bytes& b : sent)
        if ((b[0] & 0xF0) != 0xB0 || b[1] == 0 || b[1] == 32) notes.push_back(b);
    EXPECT_EQ(notes, (std::vector<Bytes>{{0xB0, 0x00, 0x01},
                                         {0xC0, 0x05, 0x00},
                                         {0x90, 0x3C, 0x7F},
                                         {0x80, 0x3C, 0x00},
                                         {0x90, 0x3E, 0x7F},
                                         {0x80, 0x3E, 0x00}}))
        << "the second note repeats neither bank nor program";
    const auto volume = std::find(sent.begin(), sent.end(), Bytes{0xB0, 0x07, 0x7F});
    EXPECT_NE(volume, sent.end()) << "full volume on the ticks after the start";
    EXPECT_FALSE(rig.devices().holds(0, 0, 60) || rig.devices().holds(0, 0, 62));
}

TEST(MidiVoices, AKeyPlayedAgainEndsBeforeItStartsAgainAndAStopAnswersItOnce) {
    MidiSongRig rig;
    rig.note(0, 60);
    rig.note(2, 60);
    EXPECT_EQ(rig.play(3), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0x80, 0x3C, 0x00}, {0x90, 0x3C, 0x7F}}));
    EXPECT_TRUE(rig.devices().holds(0, 0, 60));
    rig.engine.stop();
    // Twelve blocks are 6144 frames, more than one row, which gives the voice time to send a
    // note-off of its own if it still thought the key was down.
    EXPECT_EQ(rig.run(12), (std::vector<Bytes>{{0x80, 0x3C, 0x00}}))
        << "one note-off, from the stop, not the voice too";
    EXPECT_FALSE(rig.devices().holds(0, 0, 60));
}

// A stop answers a held note once, on whichever channel it plays, at every stop: the stop's walk
// over the notes goes over each list that played since the last stop, again after a stop and a
// new start on the same list, and on a list only a later round played.
TEST(MidiVoices, EveryStopAnswersAHeldNoteOnceOnAnyChannel) {
    const int cases[][2] = {{0, 0}, {63, 63}, {5, 40}, {40, 5}};  // the channel each round plays on
    for (const auto& channels : cases) {
        MidiSongRig rig;
        for (int round = 0; round < 2; ++round) {
            const auto key = static_cast<std::uint8_t>(60 + round);
            SCOPED_TRACE(::testing::Message() << "round " << round << " channel " << channels[round]);
            // Empties the cell of the first round. Otherwise its note would start again in the
            // second round beside the new one, whose key differs so that the two can be told
            // apart.
            if (round > 0) rig.cell(0, channels[0]).clear();
            rig.note(0, key, channels[round]);
            // The rig's instrument names its MIDI channel: every track sends on it.
            EXPECT_EQ(rig.play(0), (std::vector<Bytes>{{0x90, key, 0x7F}}));
            rig.engine.stop();
            EXPECT_EQ(rig.run(12), (std::vector<Bytes>{{0x80, key, 0x00}}))
                << "one note-off, from the stop, not the voice too";
        }
    }
}

// MIDI channel 0 means the track decides: track 18 gives 18 modulo 16 = 2, status 0x92. Other
// values count from 1, so 10 gives 0x99. The note-off has to use the same channel as its note-on.
TEST(MidiVoices, TheChannelOfTheMessagesAndADisabledChannel) {
    struct Case {
        int track;
        int midiChannel;
        bool enabled;
        std::vector<Bytes> sent;
    };
    const Case cases[] = {
        {18, 0, true, {{0x92, 0x3C, 0x7F}, {0x82, 0x3C, 0x00}}},  // the track's number modulo 16
        {0, 10, true, {{0x99, 0x3C, 0x7F}, {0x89, 0x3C, 0x00}}},
        {0, 1, false, {}},  // counted as sounding, nothing sent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track * 100 + c.midiChannel);
        MidiSongRig rig;
        rig.instrument().MIDIChannel = c.midiChannel;
        if (!c.enabled) rig.engine.module->channels[static_cast<std::size_t>(c.track)].active = 0;
        rig.note(0, 60, c.track);
        rig.note(1, 127, c.track);
        EXPECT_EQ(rig.play(2), c.sent);
    }
}

// The effect's digit picks an entry of the instrument's table, and the entry decides the kind of
// message. In "740" digit 7 finds entry 7, which sends controller 5 with value 0x40. In "2FF"
// entry 2 sends controller 0, and 0xFF is cut to 0x7F.
TEST(MidiVoices, DigitEffectsSendThroughTheInstrumentsTable) {
    struct Case {
        const char* effect;
        int entry;
        std::vector<Bytes> sent;
    };
    const Case cases[] = {
        {"740", 7, {{0xB0, 0x05, 0x40}}},                        // controller entry - 2
        {"020", 0, {{0xD0, 0x20, 0x00}}},                        // channel pressure
        {"130", 1, {{0xA0, 0x3C, 0x30}}},                        // key pressure on the note's key
        {"345", 130, {{0x90, 0x45, 0x7F}, {0x80, 0x45, 0x00}}},  // a note and its note-off a tick later
        {"2FF", 2, {{0xB0, 0x00, 0x7F}}},                        // at most 127
        {"540", 200, {}},                                        // no such controller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        MidiSongRig rig;
        rig.instrument().MIDIEffect[static_cast<std::size_t>(c.effect[0] - '0')] = c.entry;
        rig.note(0, 60);
        rig.effect(0, c.effect);
        std::vector<Bytes> sent;
        // Without the played note's own note-on and note-off and its volume and pan.
        for (const Bytes& b : rig.play(0, {0x80, 0x90, 0xA0, 0xB0, 0xD0})) {
            // The mask 0xE0 covers both 0x80 and 0x90, and the key limits it to the pattern's own
            // note. The note sent by entry 130 has key 0x45 and so stays in the result.
            const bool ownNote = (b[0] & 0xE0) == 0x80 && b[1] == 0x3C;
            const bool level = b[0] == 0xB0 && (b[1] == 7 || b[1] == 10);
            if (!ownNote && !level) sent.push_back(b);
        }
        EXPECT_EQ(sent, c.sent);
    }
}

TEST(MidiVoices, APortInstrumentsNotesReachThePortAndOfflineRendersSendNothing) {
    MidiSongRig rig("synth a");
    ASSERT_EQ(rig.instrument().outputDevice, kSynthA);
    rig.note(0, 60);
    rig.note(1, 127);
    SampleData target;
    // The offline render comes first, while queue and held notes are still untouched, so any trace
    // found in them could come from the render alone. The same rows are then played live to show
    // that they do reach the port.
    ASSERT_TRUE(rig.engine.renderSelection(Selection::of(0, 0, 0, 0, 1), target));
    EXPECT_EQ(rig.devices().portBuffer.size(), 0);
    EXPECT_FALSE(rig.devices().holds(kSynthA, 0, 60)) << "the render played nothing on the port";
    rig.play(2);
    std::vector<Bytes> notes;
    const auto noteOff = [](const FakeMidiBackend::Sent& s) {
        return s.bytes.size() == 3 && s.bytes[0] == 0x80 && s.bytes[1] == 0x3C;
    };
    // The port also gets volume and pan, so waiting for a number of messages would be unreliable.
    // The note-off is the last one of interest.
    for (const auto& s : rig.ports.waitUntil(noteOff))
        if ((s.bytes[0] & 0xE0) == 0x80) notes.push_back(s.bytes);
    EXPECT_EQ(notes, (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0x80, 0x3C, 0x00}}));
}

// ---- Through the plug-in in the test host.

struct HostedPlugin {
    HostedPlugin() {
        test::startPlugin(host, 48000.0, 480);
        // The library's worker takes the song's lock in short holds; on a busy machine a block
        // could find it held and send nothing. The library plays no part here.
        engine().stopLibrary();
        // With a delay of 0 an event reaches the host at the same frame offset it was sent with,
        // which the tests compare directly.
        engine().setMidiDelay(0);
        engine().setMidiBlockSize(480);
    }
    Engine& engine() { return test::pluginOf(host).engine(); }
    // Declared before the host, so the fake ports are in place when the plug-in creates its engine
    // and are removed after the host is gone.
    FakePorts ports;
    test::VstTestHost host;
};

TEST(MidiDevicesPlugin, HostMessagesReachTheHostsRecordAsVstEvents) {
    HostedPlugin hosted;
    hosted.engine().midiDevices()->send(message(0x645090, 0), 100, false);
    const Bytes sysex{0xF0, 0x43, 0x10, 0xF7};
    hosted.engine().midiDevices()->sendSysex(0, sysex.data(), sysex.size(), 200);
    ASSERT_TRUE(hosted.host.processBlocks(1).ok());
    const auto received = hosted.host.receivedEvents();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, static_cast<std::int32_t>(Vst::EventType::midi));
    EXPECT_EQ(received[0].deltaFrames, 100);
    EXPECT_EQ(received[0].bytes, (Bytes{0x90, 0x50, 0x64}));
    EXPECT_EQ(received[1].type, static_cast<std::int32_t>(Vst::EventType::sysex));
    EXPECT_EQ(received[1].deltaFrames, 200);
    EXPECT_EQ(received[1].bytes, sysex);
}

TEST(MidiDevicesPlugin, ClosingThePluginSendsANoteOffForEveryHeldNote) {
    std::shared_ptr<FakeMidiBackend::Record> record;
    {
        HostedPlugin hosted;
        // A copy of the shared pointer, so the messages can be read after the whole fixture has
        // been destroyed.
        record = portRecord();
        hosted.engine().midiDevices()->send(message(0x403C90, kSynthA), 0, false);
        ASSERT_TRUE(hosted.host.processBlocks(1).ok());
        hosted.host.close();
    }
    // No block runs after the close and nothing waits here, so the note-off has to be out by the
    // time the plug-in is gone. The port that never opened must not appear among the closed ones.
    const auto sent = record->take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, (Bytes{0x80, 0x3C, 0x00}));
    ASSERT_EQ(record->closed.size(), 1u);
    EXPECT_EQ(record->closed[0], "Synth A");
}

TEST(MidiDevicesPlugin, WhatAnInputPortPlaysReachesTheEventFormulas) {
    HostedPlugin hosted;
    ASSERT_EQ(hosted.ports.record().inputsOpened, (std::vector<std::string>{"Keys"}));
    // The code at 10 runs for a note-on, with the key in `p` and the velocity in `v`.
    hosted.engine().module->code.insert(10, "send(\"on\", p, v)");
    test::LineCollector written;
    hosted.engine().live().setReceiver(&written);
    hosted.ports.record().play({0x90, 61, 99});
    hosted.ports.record().play({0xF0, 1, 0xF7});  // not taken from a port
    ASSERT_TRUE(hosted.host.processBlocks(1).ok());
    EXPECT_EQ(written.take(), (std::vector<std::string>{"on 61 99"}));
    // The collector is declared after the plug-in and so is destroyed first. The engine must let
    // go of it before the scope ends.
    hosted.engine().live().setReceiver(nullptr);
}

// A file of the song's own MIDI writer holding one C-5 (rows 0-3 of track 0); its path, empty
// when it was not written.
std::string writeOneNote(Engine& engine, const char* stem) {
    DUVorudRow* cell = engine.module->pattern(0)->track(0)->row(0);
    cell->pitch = 60;
    cell->instrument = 1;
    cell->volume = 100;
    // The stem and the process id keep files apart when several tests or test processes write into
    // the same directory. The caller removes the file.
    const std::string file = std::string(QV_TEST_BUILD_DIR) + "/midi-" + stem + "-" + std::to_string(getpid()) + ".mid";
    return writeMidiFile(engine, file.c_str(), Selection::of(0, 0, 0, 0, 3)) ? file : std::string();
}

// The channel messages of a Standard MIDI File's tracks, in file order (enough of the format for
// what the song's writer makes: delta times, running status, meta and system-exclusive events).
std::vector<Bytes> channelMessages(const std::string& path) {
    std::vector<std::uint8_t> file;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    std::vector<Bytes> messages;
    std::size_t at = 0;
    // Reads four bytes, highest first, as the format stores its lengths. Too close to the end of
    // the file it gives 0 instead of reading past it.
    const auto u32 = [&](std::size_t i) {
        return i + 4 <= file.size() ? std::uint32_t{file[i]} << 24 | file[i + 1] << 16 | file[i + 2] << 8 | file[i + 3]
                                    : 0u;
    };
    // Reads a variable-length number and moves `i` past it: seven bits per byte, highest first,
    // with the top bit set on all but the last byte. The bytes 0x81 0x48 give 1 * 128 + 72 = 200.
    // Four bytes are the most the format allows.
    const auto number = [&](std::size_t& i) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4 && i < file.size(); ++k) {
            const std::uint8_t b = file[i++];
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return v;
    };
    while (at + 8 <= file.size()) {
        // Each chunk is a four-byte name, a four-byte length and its data. Limiting the end to the
        // file size keeps a wrong length from leading outside, and chunks other than tracks, such
        // as the file header, are stepped over.
        const std::size_t end = std::min<std::size_t>(at + 8 + u32(at + 4), file.size());
        const bool track = std::memcmp(file.data() + at, "MTrk", 4) == 0;
        std::size_t i = at + 8;
        std::uint8_t status = 0;
        while (track && i < end) {
            number(i);  // the delta time
            // A byte without the top bit is already data and belongs to the previous status. This
            // running status is kept across the events of a track and starts afresh with the next
            // one.
            if (file[i] & 0x80) status = file[i++];
            if (status == 0xFF) {
                ++i;
                // `number` moves `i` itself before the sum is formed, as C++17 evaluates the right
                // side of an assignment first. With `i` at 10 and a one-byte length of 3, `i`
                // becomes 11 and then 14, just past the data.
                i += number(i);
            } else if (status == 0xF0 || status == 0xF7) {
                i += number(i);
            } else {
                // The mask catches 0xC0 and 0xD0, program change and channel pressure, which carry
                // one data byte. The other channel messages carry two.
                const std::size_t length = (status & 0xE0) == 0xC0 ? 1 : 2;
                if (i + length > end) break;
                Bytes m{status};
                m.insert(m.end(), file.begin() + static_cast<std::ptrdiff_t>(i),
                         file.begin() + static_cast<std::ptrdiff_t>(i + length));
                messages.push_back(m);
                i += length;
            }
        }
        at = end;
    }
    return messages;
}

// What the system's player does with a file of the song's own MIDI writer, played into our input
// port here by the fake ports: its notes run the song's note handler.
TEST(MidiDevicesPlugin, AWrittenMidiFilesNotesPlayedIntoTheInputReachTheEventFormulas) {
    HostedPlugin hosted;
    Engine& engine = hosted.engine();
    Module& song = *engine.module;
    const std::string file = writeOneNote(engine, "fed");
    ASSERT_FALSE(file.empty());
    const std::vector<Bytes> messages = channelMessages(file);
    std::remove(file.c_str());
    ASSERT_FALSE(messages.empty());
    song.code.insert(10, "send(\"on\", p)");
    song.code.insert(11, "send(\"off\", p)");
    test::LineCollector written;
    engine.live().setReceiver(&written);
    // The file's timing is ignored: all messages arrive before a single block, so the note-on and
    // note-off handlers both run in it, in the order of the file.
    for (const Bytes& m : messages) hosted.ports.record().play(m);
    ASSERT_TRUE(hosted.host.processBlocks(1).ok());
    engine.live().setReceiver(nullptr);
    EXPECT_EQ(written.take(), (std::vector<std::string>{"on 60", "off 60"}));
}

// ---- The real backend.

TEST(MidiDevicesSequencer, WithoutASequencerAnEngineWarnsOnceAndHostMidiStillFlows) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer: no warning is due";
    std::string reason;
    EXPECT_EQ(Midi::openSequencer("Quorvenda", reason), nullptr);
    EXPECT_NE(reason.find("/dev/snd/seq"), std::string::npos) << reason;

    // No fake ports are installed in this test, so the engine tries the system's sequencer by
    // itself and has to cope with not finding it.
    Engine engine{Engine::LiveLink::none};
    int warnings = 0;
    {
        Log::Reader log(engine.services()->log);
        for (int i = 0; i < log.stored(); ++i) warnings += std::strstr(log.line(i), "WARNING: no MIDI ports") ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
    ASSERT_EQ(engine.midiDevices()->outputCount(), 2) << "only the host and the internal synthesizer";
    EXPECT_EQ(engine.midiDevices()->inputCount(), 0);
    engine.setMidiDelay(0);
    engine.setSampleRate(44100.0f);
    ASSERT_TRUE(engine.midiDevices()->send(message(0x7F3C90, 0), 3, false));
    ASSERT_EQ(engine.processBlock(64), Engine::kBlockDone);
    ASSERT_EQ(engine.midiDevices()->lastHostBlock().numEvents, 1);
    EXPECT_EQ(Vst::eventAt(engine.midiDevices()->lastHostBlock(), 0)->deltaFrames, 3);
}

// Error output is merged into the result and the exit status is ignored, so callers judge by the
// text. A command that can't be started gives an empty string, just like one that prints nothing.
std::string runCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) out += line;
        pclose(p);
    }
    return out;
}

// A file of the song's own MIDI writer, played into our input port by the system's player, runs
// the song's note handler.
TEST(MidiDevicesSequencer, APlayedMidiFileReachesTheEventFormulas) {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq)";
    if (runCommand("command -v aplaymidi").empty()) GTEST_SKIP() << "alsa-utils is not installed";
    test::VstTestHost host;
    test::startPlugin(host, 44100.0, 512);
    Engine& engine = test::pluginOf(host).engine();
    ASSERT_TRUE(engine.midiDevices()->hasBackend());
    Module& song = *engine.module;
    const std::string file = writeOneNote(engine, "played");
    ASSERT_FALSE(file.empty());
    song.code.insert(10, "send(\"on\", p)");
    test::LineCollector written;
    engine.live().setReceiver(&written);
    // Our client's input port, as the system lists it.
    const std::string clients = runCommand("aconnect -o");
    // The client number stands before the name, as in "client 128: 'Quorvenda'", so the search
    // goes backwards from the name. Skipping the 7 characters of "client " leaves "128: ...", and
    // `stoi` stops at the colon.
    const std::size_t at = clients.find("'Quorvenda'");
    ASSERT_NE(at, std::string::npos) << clients;
    const std::size_t number = clients.rfind("client ", at);
    const int client = std::stoi(clients.substr(number + 7));
    runCommand("aplaymidi -p " + std::to_string(client) + ":1 " + file);
    std::vector<std::string> lines;
    // The player has finished by now, but its notes come in through the input port on their own
    // time. Blocks are therefore processed until a line appears, 50 at most.
    for (int i = 0; i < 50 && lines.empty(); ++i) {
        ASSERT_TRUE(host.processBlocks(1).ok());
        lines = written.take();
    }
    engine.live().setReceiver(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"on 60"}));
    std::remove(file.c_str());
}

}  // namespace
}  // namespace TQ
