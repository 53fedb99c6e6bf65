// Quorvenda.so against callers that pass every value the interfaces let them pass: an embedding
// naming cells by labels far out of range, and a host sweeping every dispatcher opcode with
// extreme arguments between blocks of odd sizes. Nothing may crash, trip the sanitizers or write
// a sample that is not finite.
#include "tests/engine/sound/SineModules.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::VstTestHost;
using Vst::EffectOpcode;

// The embedding interface as an application finds it in the library. Kept loaded for the rest
// of the process, as an application that links the interface keeps it.
class HostileEmbedding {
public:
    HostileEmbedding() : library_(::dlopen(QV_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}

    template <typename F>
    F get(const char* name) const {
        return library_ ? reinterpret_cast<F>(::dlsym(library_, name)) : nullptr;
    }

private:
    void* library_;
};

TEST(PluginHostile, AnEmbeddingsLabelsOutOfRangeNameNoCellAndTheEngineGoesOn) {
    HostileEmbedding library;
    const auto create = library.get<void* (*)(int)>("QuorvendaCreate");
    const auto destroy = library.get<void (*)(void*)>("QuorvendaDestroy");
    const auto config = library.get<int (*)(void*, int)>("QuorvendaConfig");
    const auto run = library.get<int (*)(void*, const char*)>("QuorvendaRun");
    const auto set = library.get<int (*)(void*, const char*, float)>("QuorvendaSet");
    const auto data = library.get<int (*)(void*, const char*, const void*, int)>("QuorvendaData");
    const auto process = library.get<int (*)(void*, float*, int, int)>("QuorvendaProcess");
    const auto ping = library.get<int (*)(void*)>("QuorvendaTest");
    const auto receive = library.get<int (*)(void*, char*, int)>("QuorvendaReceive");
    ASSERT_TRUE(create && destroy && config && run && set && data && process && ping && receive);

    void* handle = create(0);  // an engine in this process, its blocks run by process()
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(config(handle, 48000), 1);
    std::vector<float> block(2 * 256);
    for (const char* label : {"[-2147483648:0]", "[1:-2147483648]", "[0#-2147483648:0]", "[-2147483648#1:0]",
                              "[2147483648:0]", "[1:-0]", "[4294967297:0]"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(run(handle, label), 1);
        EXPECT_EQ(set(handle, label, 1.0f), 1);
        EXPECT_EQ(data(handle, label, "\x01\x02", 2), 1);
        EXPECT_EQ(process(handle, block.data(), 256, 2), 1);
    }
    // The engine still answers.
    EXPECT_EQ(ping(handle), 1);
    char message[16] = {};
    int received = 0;
    for (int i = 0; i < 100 && received == 0; ++i) {
        process(handle, block.data(), 256, 2);
        received = receive(handle, message, sizeof message);
    }
    EXPECT_EQ(received, 1);
    EXPECT_STREQ(message, "pong");
    destroy(handle);
}

// ---- The hostile host

// Its own namespace: the test files of this folder compile a few to a unit.
namespace hostile {

constexpr int kSweepCalls = 10000;

// Integers at and around every edge a plug-in might compute with.
constexpr std::int32_t kInts[] = {0,   1,   -1,   2,     7,     63,      64,          127,     128,        255,
                                  256, 512, 4096, 65535, 65536, INT_MAX, INT_MAX - 1, INT_MIN, INT_MIN + 1};
constexpr std::intptr_t kBeyondInt = std::intptr_t{1} << 32;
const std::intptr_t kValues[] = {0,       1,       -1,         2,           64,         512,       8192,
                                 INT_MAX, INT_MIN, kBeyondInt, -kBeyondInt, INTPTR_MAX, INTPTR_MIN};
constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kSmallest = std::numeric_limits<float>::min();
constexpr float kSubnormal = std::numeric_limits<float>::denorm_min();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
const float kFloats[] = {0.0f,     -0.0f,     1.0f,      -1.0f,      0.5f,      8000.0f,    7999.99f,
                         44100.0f, 48000.0f,  96000.0f,  768000.0f,  768000.1f, 1e30f,      -1e30f,
                         kLargest, -kLargest, kSmallest, kSubnormal, kInfinity, -kInfinity, kNotANumber};
constexpr std::int32_t kFrames[] = {0, -1, 1, 2, 3, 16, 63, 64, 100, 255, 256, 511, 512, 513, 1024, 2048, 4096, 8192};
// Opcodes the interface does not define, which a host may still send.
constexpr std::int32_t kUnknownOpcodes[] = {2,  3,  4,  5,  6,  7,  8,  9,  16, 17, 18,   20,      21,      22, 26,
                                            30, 40, 43, 52, 57, 61, 68, 70, 73, 78, 1000, INT_MAX, INT_MIN, -2, -100};
// Event lists as hosts lay them out: the count, then that many pointers.
struct EventList {
    std::int32_t numEvents;
    std::intptr_t reserved;
    Vst::VstEvent* events[8];
};
static_assert(offsetof(EventList, events) == offsetof(Vst::VstEvents, events));

class Sweep {
public:
    Sweep(VstTestHost& host, std::uint32_t seed, std::vector<std::uint8_t> song)
        : host_(host), random_(seed), song_(std::move(song)) {}

    template <typename T, std::size_t N>
    T pick(const T (&table)[N]) {
        return table[std::uniform_int_distribution<std::size_t>(0, N - 1)(random_)];
    }
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
    std::int32_t anyInt() { return chance(80) ? pick(kInts) : static_cast<std::int32_t>(random_()); }
    std::intptr_t anyValue() { return chance(80) ? pick(kValues) : static_cast<std::intptr_t>(random_()); }
    float anyFloat() { return pick(kFloats); }

    /// One dispatcher call of a random opcode with random arguments (or a change of the host's
    /// transport); `what` names it.
    void call(std::string& what);
    /// The dispatcher calls made so far.
    int calls() const { return calls_; }
    /// One block through processReplacing or the accumulating process; false when a sample
    /// written is not finite or a write went past the buffers.
    bool block(std::string& what);
    /// Blocks that played something: the song's notes sound between the hostile calls.
    int audibleBlocks() const { return audibleBlocks_; }

private:
    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt,
                           std::string& what) {
        what = "dispatcher(" + std::to_string(opcode) + ", " + std::to_string(index) + ", " + std::to_string(value) +
               ", " + (ptr ? "ptr" : "null") + ", " + std::to_string(opt) + ")";
        return host_.dispatch(static_cast<EffectOpcode>(opcode), index, value, ptr, opt);
    }

    VstTestHost& host_;
    std::mt19937 random_;
    std::vector<std::uint8_t> song_;
    std::vector<std::uint8_t> lastChunk_;
    std::array<Vst::VstMidiEvent, 4> midi_{};
    std::array<Vst::VstMidiSysexEvent, 4> sysex_{};
    std::array<char, 64> dump_{};
    EventList list_{};
    bool audible_ = false;
    int audibleBlocks_ = 0;
    int calls_ = 0;
};

void Sweep::call(std::string& what) {
    ++calls_;
    const auto op = [](EffectOpcode o) { return static_cast<std::int32_t>(o); };
    // How often each kind of call comes, by the case numbers below: chunks, which save or load a
    // whole song, are the rarest. The editor is never opened: that takes a window of the host's
    // (the editor's own tests open it on a screen).
    static const std::array<double, 19> kWeights = {1, 5, 4, 3, 2, 3, 0.5, 0.5, 4, 2, 3, 3, 2, 2, 2, 2, 2, 3, 2};
    std::discrete_distribution<int> kind(kWeights.begin(), kWeights.end());
    switch (kind(random_)) {
        case 0:
            dispatch(op(EffectOpcode::open), 0, 0, nullptr, 0.0f, what);
            break;
        case 1: {
            // Mostly rates a device runs at, so that the rate really changes in between.
            const float rate = chance(40) ? pick({44100.0f, 48000.0f, 96000.0f, 22050.0f}) : anyFloat();
            dispatch(op(EffectOpcode::setSampleRate), anyInt(), anyValue(), nullptr, rate, what);
            break;
        }
        case 2: {
            const std::intptr_t frames = chance(40) ? pick(kFrames) : anyValue();
            dispatch(op(EffectOpcode::setBlockSize), anyInt(), frames, nullptr, anyFloat(), what);
            break;
        }
        case 3:
            dispatch(op(EffectOpcode::mainsChanged), anyInt(), chance(50) ? chance(50) : anyValue(), nullptr,
                     anyFloat(), what);
            break;
        case 4: {
            Vst::ERect* rect = nullptr;
            dispatch(op(EffectOpcode::editGetRect), anyInt(), anyValue(), chance(80) ? &rect : nullptr, anyFloat(),
                     what);
            if (rect) {
                EXPECT_LE(rect->left, rect->right) << what;
            }
            break;
        }
        case 5:
            dispatch(op(pick({EffectOpcode::editClose, EffectOpcode::editIdle, EffectOpcode::editKeyDown,
                              EffectOpcode::editKeyUp})),
                     anyInt(), anyValue(), nullptr, anyFloat(), what);
            break;
        case 6: {
            void* data = nullptr;
            const std::intptr_t size = dispatch(op(EffectOpcode::getChunk), anyInt(), anyValue(),
                                                chance(90) ? &data : nullptr, anyFloat(), what);
            if (size > 0 && data) {
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                lastChunk_.assign(bytes, bytes + size);
            }
            break;
        }
        case 7: {
            // A chunk is the bytes the host holds, of the size it says: the song, the last chunk
            // taken, either cut short, or bytes of no archive at all.
            std::vector<std::uint8_t> chunk;
            switch (std::uniform_int_distribution<int>(0, 3)(random_)) {
                case 0:
                    chunk = song_;
                    break;
                case 1:
                    chunk = lastChunk_;
                    break;
                case 2:
                    chunk = chance(50) ? song_ : lastChunk_;
                    chunk.resize(chunk.size() / 2);
                    break;
                default:
                    chunk.resize(std::uniform_int_distribution<std::size_t>(1, 4096)(random_));
                    for (auto& b : chunk) b = static_cast<std::uint8_t>(random_());
                    break;
            }
            if (chunk.empty())
                dispatch(op(EffectOpcode::setChunk), anyInt(), chance(50) ? 0 : -1, nullptr, anyFloat(), what);
            else
                dispatch(op(EffectOpcode::setChunk), anyInt(), static_cast<std::intptr_t>(chunk.size()), chunk.data(),
                         anyFloat(), what);
            break;
        }
        case 8: {
            // MIDI and system-exclusive events with any offset and any bytes; a count of at most
            // the pointers laid out, or below zero.
            for (std::size_t i = 0; i < midi_.size(); ++i) {
                Vst::VstMidiEvent& m = midi_[i];
                m = {};
                m.type = chance(90) ? static_cast<std::int32_t>(Vst::EventType::midi) : anyInt();
                m.byteSize = sizeof m;
                m.deltaFrames = chance(60) ? std::uniform_int_distribution<std::int32_t>(0, 511)(random_) : anyInt();
                for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(random_());
                m.noteLength = anyInt();
                m.noteOffset = anyInt();
                Vst::VstMidiSysexEvent& s = sysex_[i];
                s = {};
                s.type = static_cast<std::int32_t>(Vst::EventType::sysex);
                s.byteSize = sizeof s;
                s.deltaFrames = anyInt();
                s.dumpBytes =
                    chance(70) ? std::uniform_int_distribution<std::int32_t>(0, 64)(random_) : pick({0, -1, INT_MIN});
                s.sysexDump = chance(90) ? dump_.data() : nullptr;
                if (!s.sysexDump) s.dumpBytes = 0;
            }
            for (auto& b : dump_) b = static_cast<char>(random_());
            list_ = {};
            for (std::size_t i = 0; i < 8; ++i)
                list_.events[i] = chance(70) ? reinterpret_cast<Vst::VstEvent*>(&midi_[i % 4])
                                             : reinterpret_cast<Vst::VstEvent*>(&sysex_[i % 4]);
            list_.numEvents =
                chance(80) ? std::uniform_int_distribution<std::int32_t>(0, 8)(random_) : pick({-1, INT_MIN, 0});
            dispatch(op(EffectOpcode::processEvents), anyInt(), anyValue(),
                     chance(95) ? reinterpret_cast<Vst::VstEvents*>(&list_) : nullptr, anyFloat(), what);
            break;
        }
        case 9: {
            Vst::VstPinProperties pin{};
            dispatch(op(pick({EffectOpcode::getInputProperties, EffectOpcode::getOutputProperties})), anyInt(),
                     anyValue(), chance(80) ? &pin : nullptr, anyFloat(), what);
            break;
        }
        case 10:
            dispatch(op(pick({EffectOpcode::getPlugCategory, EffectOpcode::getVendorVersion,
                              EffectOpcode::getVstVersion, EffectOpcode::startProcess, EffectOpcode::stopProcess})),
                     anyInt(), anyValue(), nullptr, anyFloat(), what);
            break;
        case 11: {
            Vst::VstSpeakerArrangement input{}, output{};
            input.type = anyInt();
            input.numChannels = chance(50) ? std::uniform_int_distribution<std::int32_t>(0, 8)(random_) : anyInt();
            output.type = anyInt();
            output.numChannels = chance(50) ? std::uniform_int_distribution<std::int32_t>(0, 8)(random_) : anyInt();
            dispatch(op(EffectOpcode::setSpeakerArrangement), anyInt(),
                     chance(85) ? reinterpret_cast<std::intptr_t>(&input) : 0, chance(85) ? &output : nullptr,
                     anyFloat(), what);
            break;
        }
        case 12: {
            Vst::VstSpeakerArrangement* input = nullptr;
            Vst::VstSpeakerArrangement* output = nullptr;
            dispatch(op(EffectOpcode::getSpeakerArrangement), anyInt(),
                     chance(85) ? reinterpret_cast<std::intptr_t>(&input) : 0, chance(85) ? &output : nullptr,
                     anyFloat(), what);
            // What the plug-in answers is a whole record, readable as far as its channels go.
            for (const Vst::VstSpeakerArrangement* answer : {input, output}) {
                if (!answer) continue;
                volatile float sum = 0.0f;
                for (int c = 0; c < std::clamp(answer->numChannels, 0, Vst::kMaxSpeakers); ++c)
                    sum = sum + answer->speakers[c].azimuth;
            }
            break;
        }
        case 13: {
            char text[256];
            std::memset(text, '#', sizeof text);
            const EffectOpcode which =
                pick({EffectOpcode::getEffectName, EffectOpcode::getVendorString, EffectOpcode::getProductString});
            const std::size_t limit =
                which == EffectOpcode::getEffectName ? Vst::kMaxEffectNameLength : Vst::kMaxVendorStringLength;
            if (dispatch(op(which), anyInt(), anyValue(), chance(85) ? text : nullptr, anyFloat(), what) != 0) {
                // The answer ends within the interface's limit, and nothing past it is written.
                EXPECT_NE(std::memchr(text, 0, limit), nullptr) << what;
                for (std::size_t i = limit; i < sizeof text; ++i) ASSERT_EQ(text[i], '#') << what;
            }
            break;
        }
        case 14: {
            // The private calls of the desktop program take its object (index -2): a host passes
            // none, and nothing else there is a pointer to anything but text.
            const std::int32_t index = chance(30) ? pick({-3, -2, -1, 0, 1}) : anyInt();
            const char* text = chance(50) ? "--vendor text" : nullptr;
            dispatch(op(EffectOpcode::vendorSpecific), index, anyValue(),
                     index == -2 ? nullptr : const_cast<char*>(text), anyFloat(), what);
            break;
        }
        case 15: {
            static const std::string longText(300, 'x');
            const char* texts[] = {"receiveVstEvents", "sendVstMidiEvent", "",     "openFileSelector",
                                   longText.c_str(),   "\xff\xfe bytes",   nullptr};
            dispatch(op(EffectOpcode::canDo), anyInt(), anyValue(), const_cast<char*>(pick(texts)), anyFloat(), what);
            break;
        }
        case 16:
            // The desktop program's private question, is the engine playing?
            dispatch(-1, anyInt(), anyValue(), nullptr, anyFloat(), what);
            break;
        case 17:
            dispatch(pick(kUnknownOpcodes), anyInt(), anyValue(), nullptr, anyFloat(), what);
            break;
        case 18:
        default:
            // The transport starts and stops as a host's play button would: no call of its own.
            what = "transport";
            host_.time().flags ^= Vst::TimeInfoFlags::transportPlaying;
            host_.time().flags |= Vst::TimeInfoFlags::transportChanged;
            --calls_;
            break;
    }
}

bool Sweep::block(std::string& what) {
    const std::int32_t frames = pick(kFrames);
    // Now and then on the test host's guarded buffers and audio thread (slow to set up).
    if (frames > 0 && chance(3)) {
        what = "guarded processReplacing of " + std::to_string(frames);
        const std::int64_t before = host_.nonFiniteSamples();
        const auto result = host_.processBlocks(1, frames);
        EXPECT_TRUE(result.ok()) << what << ": " << result.message;
        return result.ok() && host_.nonFiniteSamples() == before;
    }
    // Replacing or accumulating (which adds to what the buffers hold); hosts also pass 0 or
    // fewer frames. Past the frames and past the outputs given, the buffers keep their canary.
    const bool replacing = chance(70);
    what = std::string(replacing ? "processReplacing" : "process") + " of " + std::to_string(frames);
    constexpr float kCanary = 0.25f;
    constexpr int kTraps = 2;
    Vst::AEffect* effect = host_.effect();
    const int given = std::max(effect->numOutputs, 0);
    const std::size_t used = static_cast<std::size_t>(std::max(frames, 0));
    const std::size_t length = used + 16;
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(given + kTraps),
                                             std::vector<float>(length, kCanary));
    std::vector<float*> outputs;
    for (auto& c : channels) outputs.push_back(c.data());
    (replacing ? effect->processReplacing : effect->process)(effect, nullptr, outputs.data(), frames);
    for (int c = 0; c < given + kTraps; ++c) {
        for (std::size_t i = 0; i < length; ++i) {
            const float x = channels[static_cast<std::size_t>(c)][i];
            if (!std::isfinite(x)) return false;
            if ((c >= given || i >= used) && x != kCanary) return false;
            if (c < given && i < used && std::fabs(x - (replacing ? 0.0f : kCanary)) > 1e-4f) audible_ = true;
        }
    }
    audibleBlocks_ += audible_;
    audible_ = false;
    return true;
}

// A song that plays notes, as the chunk the host hands over: qvtool converts a module.
std::vector<std::uint8_t> playingSong() {
    namespace fs = std::filesystem;
    const fs::path work = fs::path(QV_TEST_BUILD_DIR) / "plugin-hostile";
    fs::create_directories(work);
    const fs::path module = work / "sine.it", archive = work / "sine.zq";
    test::Bytes{test::sineOctavesIt()}.write(module);
    fs::remove(archive);
    const std::string command = std::string(QV_QVTOOL) + " convert '" + module.string() + "' '" + archive.string() +
                                "' > '" + (work / "convert.log").string() + "' 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(archive, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace hostile

TEST(PluginHostile, TenThousandHostCallsWithExtremeArgumentsBetweenOddBlocksLeaveEverySampleFinite) {
    const std::vector<std::uint8_t> song = hostile::playingSong();
    ASSERT_FALSE(song.empty()) << "qvtool could not make the song";
    std::uint32_t seed = 20240917;
    if (const char* chosen = std::getenv("QV_HOSTILE_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10));
    std::printf("hostile host sweep: seed %u (QV_HOSTILE_SEED repeats another)\n", seed);

    VstTestHost host;
    const auto loaded = host.load(QV_PLUGIN_LIBRARY);
    ASSERT_TRUE(loaded.ok()) << loaded.message;
    host.open();
    host.setSampleRate(48000.0);
    host.setBlockSize(512);
    host.resume();
    ASSERT_NE(host.setChunk(song), 0);
    host.time().flags |= Vst::TimeInfoFlags::transportPlaying | Vst::TimeInfoFlags::transportChanged;

    hostile::Sweep sweep(host, seed, song);
    std::string what;
    while (sweep.calls() < hostile::kSweepCalls) {
        sweep.call(what);
        if (::testing::Test::HasFatalFailure()) FAIL() << "call " << sweep.calls() << ": " << what;
        // Blocks come between about a third of the calls, as a host's audio thread runs on while
        // it changes things.
        for (int b = 0; b < 2 && sweep.chance(35); ++b)
            ASSERT_TRUE(sweep.block(what))
                << "after call " << sweep.calls() << ": " << what << " wrote a sample it should not";
    }
    host.close();
    EXPECT_EQ(host.nonFiniteSamples(), 0);
    std::printf("%d blocks sounded\n", sweep.audibleBlocks());
    EXPECT_GT(sweep.audibleBlocks(), 100);
}

}  // namespace
}  // namespace TQ
