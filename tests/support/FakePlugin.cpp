// A tiny VST 2.4 instrument for testing the test host: it records every dispatcher call in a log,
// asks the host what a real instrument asks, writes a ramp in processReplacing, sends one MIDI
// event on its first block and keeps its processed frame count as its chunk.
//
// Built several times with different entry points (QV_FAKE_ENTRY: 0 none, 1 VSTPluginMain and
// main, 2 main only). A vendor-specific call with index 'FAKE' makes it misbehave on purpose so
// the host's guards can be tested.
#include "platform/vst/VstAbi.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string>

#ifndef QV_FAKE_ENTRY
// The host enters through an exported entry point. That calls createPlugin, which checks the host
// and returns the AEffect embedded in a new FakePlugin. From then on the host works through the
// function pointers in that AEffect: dispatcher for control calls and processReplacing for audio,
// both finding their state through effect->object. Announcing the block size and resuming belong
// before processing, because a block that breaks this order is still rendered but leaves a
// complaint in the log. Closing saves the log in lastLog and frees the object, so a test can still
// read what happened afterwards.
#define QV_FAKE_ENTRY 1
#endif

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the build hides symbols.
#define QV_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace TQ::Vst;

namespace {

// The underlying type matches the dispatcher's value argument, which is cast straight to it. A
// number not listed here matches no check and so behaves like none.
enum class Misbehaviour : std::intptr_t {
    none = 0,
    extraOutput = 1,   // writes one output more than declared
    extraFrame = 2,    // writes one frame more than asked
    silent = 3,        // writes nothing
    longName = 4,      // an effect name longer than the interface allows
    writeInput = 5,    // writes through the first input pointer though it declares no inputs
    farOverrun = 6,    // writes 200 frames past the block
};

constexpr std::int32_t kMisbehave = fourCharCode("FAKE");
constexpr const char kChunkTag[] = "FAKE";
// Outlives the instances, and each close overwrites it. The pointer qvFakePluginLastLog returns is
// good until the next close.
std::string lastLog;

struct FakePlugin {
    AEffect effect{};
    HostCallback host = nullptr;
    std::string log;
    // Owns the bytes getChunk hands out, so the host's pointer holds until the next bank getChunk
    // or until close.
    std::string chunk;
    std::int64_t frames = 0;   // frames processed, carried by the chunk
    std::int32_t blocks = 0;
    // Zero until setBlockSize, so a block processed before that is noted as too large.
    std::int32_t blockSize = 0;
    bool resumed = false;
    Misbehaviour misbehaviour = Misbehaviour::none;

    // Passes this instance's own AEffect, so the host can tell which plug-in is calling.
    std::intptr_t callHost(HostOpcode opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr) {
        return host(&effect, static_cast<std::int32_t>(opcode), index, value, ptr, 0.0f);
    }
    // Ends each entry with a semicolon, as in "start;stop blocks=2;".
    void note(const std::string& entry) { log += entry + ";"; }
};

FakePlugin* self(AEffect* effect) { return static_cast<FakePlugin*>(effect->object); }

// Copies without a length check, which is what lets longName send 49 characters and a terminator
// into the host's buffer.
void copyName(void* ptr, const char* text) { std::strcpy(static_cast<char*>(ptr), text); }

std::intptr_t dispatcher(AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                         float opt) {
    FakePlugin& p = *self(effect);
    switch (static_cast<EffectOpcode>(opcode)) {
    case EffectOpcode::open: {
        // Zeroed so that a host which writes nothing is logged with an empty name.
        char product[kMaxProductStringLength] = {};
        p.callHost(HostOpcode::getProductString, 0, 0, product);
        const auto timeInfo = p.callHost(HostOpcode::canDo, 0, 0, const_cast<char*>("sendVstTimeInfo"));
        p.note("open host=" + std::string(product) + " timeinfo=" + std::to_string(timeInfo));
        return 0;
    }
    case EffectOpcode::close:
        p.note("close");
        // The copy must come before the delete, since the log is a member of the object. The
        // delete also ends the AEffect the host holds.
        lastLog = p.log;
        delete &p;
        return 0;
    // The rate arrives in opt and loses its fraction: 44100.0 is logged as "rate 44100".
    case EffectOpcode::setSampleRate: p.note("rate " + std::to_string(static_cast<int>(opt))); return 0;
    case EffectOpcode::setBlockSize:
        p.blockSize = static_cast<std::int32_t>(value);
        p.note("block " + std::to_string(value));
        return 0;
    case EffectOpcode::mainsChanged:
        p.resumed = value != 0;
        p.note(p.resumed ? "resume" : "suspend");
        if (p.resumed) p.callHost(HostOpcode::wantMidi, 0, 1);
        return 0;
    case EffectOpcode::startProcess: p.note("start"); return 0;
    // Blocks are counted over the instance's whole life; neither stopping nor suspending resets
    // them.
    case EffectOpcode::stopProcess: p.note("stop blocks=" + std::to_string(p.blocks)); return 0;
    case EffectOpcode::getChunk:
        p.note("getChunk " + std::to_string(index));
        if (index != static_cast<std::int32_t>(ChunkKind::bank) || !ptr) return 0;
        // After 512 frames the chunk is "FAKE512", 7 bytes long; the size returned leaves out the
        // terminator.
        p.chunk = kChunkTag + std::to_string(p.frames);
        *static_cast<void**>(ptr) = p.chunk.data();
        return static_cast<std::intptr_t>(p.chunk.size());
    case EffectOpcode::setChunk: {
        p.note("setChunk " + std::to_string(index));
        const auto* data = static_cast<const char*>(ptr);
        const auto tag = sizeof kChunkTag - 1;
        // The length test runs before memcmp, so a short chunk is never read past its end. A bare
        // tag without digits is refused too.
        if (index != static_cast<std::int32_t>(ChunkKind::bank) || !data || value <= static_cast<std::intptr_t>(tag) ||
            std::memcmp(data, kChunkTag, tag) != 0)
            return 0;
        std::int64_t frames = 0;
        // Parses within the given length, as the data need not be terminated. The number must
        // reach the end: "FAKE12x" stops at the x and is refused, leaving the frame count
        // unchanged.
        const auto [end, error] = std::from_chars(data + tag, data + value, frames);
        if (error != std::errc() || end != data + value) return 0;
        p.frames = frames;
        return 1;
    }
    case EffectOpcode::getEffectName:
        copyName(ptr, p.misbehaviour == Misbehaviour::longName ? "A Fake Synth Whose Name Is Far Too Long For Hosts"
                                                               : "Fake Synth");
        return 1;
    case EffectOpcode::getVendorString: copyName(ptr, "Quorvenda Tests"); return 1;
    case EffectOpcode::getProductString: copyName(ptr, "Fake Synth"); return 1;
    case EffectOpcode::getPlugCategory: return static_cast<std::intptr_t>(PlugCategory::synth);
    case EffectOpcode::getVstVersion: return kVstVersion;
    case EffectOpcode::canDo:
        return ptr && std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0
                   ? static_cast<std::intptr_t>(CanDoAnswer::yes)
                   : static_cast<std::intptr_t>(CanDoAnswer::unknown);
    case EffectOpcode::processEvents: {
        const auto* events = static_cast<const VstEvents*>(ptr);
        std::string bytes;
        // A null list skips the loop and is logged as plain "events".
        for (std::int32_t i = 0; events && i < events->numEvents; ++i) {
            const VstEvent* event = eventAt(*events, i);
            // Logs the second MIDI byte, the note number of a note message, so notes 60 and 64
            // give "events 60 64". Events of other types are skipped.
            if (event && event->type == static_cast<std::int32_t>(EventType::midi))
                bytes += " " + std::to_string(static_cast<unsigned char>(
                                   reinterpret_cast<const VstMidiEvent*>(event)->midiData[1]));
        }
        p.note("events" + bytes);
        return 1;
    }
    case EffectOpcode::vendorSpecific:
        if (index == kMisbehave) p.misbehaviour = static_cast<Misbehaviour>(value);
        return 0;
    // Not part of the fake.
    case EffectOpcode::editClose:
    case EffectOpcode::editGetRect:
    case EffectOpcode::editIdle:
    case EffectOpcode::editKeyDown:
    case EffectOpcode::editKeyUp:
    case EffectOpcode::editOpen:
    case EffectOpcode::getInputProperties:
    case EffectOpcode::getOutputProperties:
    case EffectOpcode::getSpeakerArrangement:
    case EffectOpcode::getVendorVersion:
    case EffectOpcode::setSpeakerArrangement:
    default: return 0;
    }
}

void processReplacing(AEffect* effect, float** inputs, float** outputs, std::int32_t frames) {
    FakePlugin& p = *self(effect);
    // These notes do not stop the block: it is rendered all the same.
    if (!p.resumed) p.note("process while suspended");
    if (frames > p.blockSize) p.note("block larger than announced");

    // The host is asked for the time on each block, but the answer is used on the first one alone,
    // and a null answer is accepted.
    const auto* time = reinterpret_cast<const VstTimeInfo*>(p.callHost(
        HostOpcode::getTime, 0, TimeInfoFlags::ppqPosValid | TimeInfoFlags::tempoValid | TimeInfoFlags::timeSigValid));
    if (p.blocks == 0 && time) p.note("tempo " + std::to_string(static_cast<int>(time->tempo)));

    if (p.blocks == 0) {
        // The event and its list live on the stack, so the host must copy what it wants to keep
        // before the call returns.
        VstMidiEvent noteOn{};
        noteOn.type = static_cast<std::int32_t>(EventType::midi);
        noteOn.byteSize = sizeof noteOn;
        noteOn.deltaFrames = 3;
        // Note-on for the first MIDI channel, followed by note 60 at velocity 100, three frames
        // into the block.
        noteOn.midiData[0] = static_cast<char>(0x90);
        noteOn.midiData[1] = 60;
        noteOn.midiData[2] = 100;
        VstEventList<1> list;
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<VstEvent*>(&noteOn);
        p.callHost(HostOpcode::processEvents, 0, 0, list.get());
    }

    // With extraOutput this is 3, so the loop follows outputs[2], a pointer beyond the two
    // declared outputs.
    const std::int32_t channels = effect->numOutputs + (p.misbehaviour == Misbehaviour::extraOutput ? 1 : 0);
    const std::int32_t length = frames + (p.misbehaviour == Misbehaviour::extraFrame ? 1 : 0);
    if (p.misbehaviour != Misbehaviour::silent) {
        // The ramp continues from the frame count, across blocks and after a restored chunk. From
        // 998 it runs 0.998, 0.999, 0, 0.001; the second channel carries the same values negated,
        // so swapped channels show.
        for (std::int32_t c = 0; c < channels; ++c)
            for (std::int32_t i = 0; i < length; ++i)
                outputs[c][i] = static_cast<float>((p.frames + i) % 1000) / 1000.0f * (c == 0 ? 1.0f : -1.0f);
    }
    if (p.misbehaviour == Misbehaviour::writeInput) inputs[0][0] = 1.0f;
    // A single sample at index frames + 200, so 264 for a block of 64; the frames between are left
    // alone.
    if (p.misbehaviour == Misbehaviour::farOverrun) outputs[0][frames + 200] = 1.0f;
    // Advances by the frames asked for, whatever a misbehaviour wrote.
    p.frames += frames;
    ++p.blocks;
}

// Marked maybe_unused because the build with entry 0 has no caller for it.
[[maybe_unused]] AEffect* createPlugin(HostCallback host, const char* entry) {
    // No effect exists yet, so the version question passes null for it. A missing host or a
    // version of 0 is refused before anything is allocated.
    if (!host || host(nullptr, static_cast<std::int32_t>(HostOpcode::version), 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    // A failed allocation becomes a null return, so no bad_alloc from it crosses the C entry
    // point.
    auto* p = new (std::nothrow) FakePlugin;
    if (!p) return nullptr;
    p->host = host;
    p->note(entry);
    AEffect& e = p->effect;
    e.magic = kEffectMagic;
    e.dispatcher = &dispatcher;
    e.processReplacing = &processReplacing;
    e.numInputs = 0;
    e.numOutputs = 2;
    e.flags = EffectFlags::canReplacing | EffectFlags::programChunks | EffectFlags::isSynth;
    // The way back from the AEffect to its object; self depends on it in each callback.
    e.object = p;
    e.uniqueId = fourCharCode("QVfk");
    e.version = 1;
    // Points into the object, which stays alive until the host dispatches close.
    return &e;
}

}  // namespace

/// The log of the last plug-in closed, for the tests.
QV_FAKE_EXPORT const char* qvFakePluginLastLog() { return lastLog.c_str(); }
/// The log of a live plug-in.
QV_FAKE_EXPORT const char* qvFakePluginLog(AEffect* effect) { return self(effect)->log.c_str(); }

#if QV_FAKE_ENTRY == 1
QV_FAKE_EXPORT AEffect* VSTPluginMain(HostCallback host) { return createPlugin(host, "VSTPluginMain"); }
#endif
#if QV_FAKE_ENTRY == 1 || QV_FAKE_ENTRY == 2
// The legacy entry shares its name with a program's main, so it is named through the assembler.
QV_FAKE_EXPORT AEffect* qvFakeLegacyMain(HostCallback host) __asm__("main");
// Takes its "main" symbol from the declaration above. The log then begins with "main", which tells
// a test which entry was used.
AEffect* qvFakeLegacyMain(HostCallback host) { return createPlugin(host, "main"); }
#endif
