// The VST 2.4 binary interface as hosts on Linux x86-64 speak it: the plug-in record, the
// dispatcher and host-callback opcodes, time information, events, pins and speaker arrangements.
//
// Written from the publicly documented binary interface; only what the library and its test host
// use is declared. Every record is pinned field by field (LP64) below its declaration, so a layout
// slip fails the build rather than corrupting a host's memory at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TQ::Vst {

/// Packs four characters the way the interface packs identifiers: the first in the top byte.
constexpr std::int32_t fourCharCode(const char (&text)[5]) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])));
}

/// The record's magic number, "VstP".
inline constexpr std::int32_t kEffectMagic = fourCharCode("VstP");
/// The interface version a 2.4 plug-in or host answers.
inline constexpr std::int32_t kVstVersion = 2400;

// Sizes of the text buffers the two sides hand each other, terminating zero included. A host gives
// buffers of at least these sizes; writing more is a buffer overflow in the host.
inline constexpr std::size_t kMaxEffectNameLength = 32;
inline constexpr std::size_t kMaxVendorStringLength = 64;
inline constexpr std::size_t kMaxProductStringLength = 64;
inline constexpr std::size_t kMaxLabelLength = 64;
inline constexpr std::size_t kMaxShortLabelLength = 8;
inline constexpr std::size_t kMaxNameLength = 64;

struct AEffect;

/// Host callback: (effect, opcode, index, value, ptr, opt). `effect` is null while the entry point runs.
using HostCallback = std::intptr_t (*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt);
/// Plug-in dispatcher, same shape as the host callback.
using DispatcherProc = std::intptr_t (*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                         std::intptr_t value, void* ptr, float opt);
/// Accumulating process (no longer used by 2.4 hosts) and replacing process.
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, std::int32_t sampleFrames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                   std::int32_t sampleFrames);
using SetParameterProc = void (*)(AEffect* effect, std::int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, std::int32_t index);

/// The plug-in's record: the host reads the counts and flags and calls through the pointers.
struct AEffect {
    std::int32_t magic;                      // kEffectMagic
    DispatcherProc dispatcher;
    ProcessProc process;                     // accumulating; unused by 2.4 hosts
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    std::int32_t flags;                      // EffectFlags
    std::intptr_t reserved1;                 // the host's; 0 from the plug-in
    std::intptr_t reserved2;
    std::int32_t initialDelay;               // latency in samples
    std::int32_t realQualities;              // unused
    std::int32_t offQualities;               // unused
    float ioRatio;                           // unused
    void* object;                            // the plug-in's own object
    void* user;                              // free for the host
    std::int32_t uniqueId;
    std::int32_t version;                    // the plug-in's own version
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, reserved1) == 64);
static_assert(offsetof(AEffect, reserved2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, realQualities) == 84);
static_assert(offsetof(AEffect, offQualities) == 88);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueId) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(AEffect) == 192);

/// Entry point of a plug-in library ("VSTPluginMain", on Linux also "main").
using PluginEntry = AEffect* (*)(HostCallback host);
inline constexpr const char* kEntryName = "VSTPluginMain";
inline constexpr const char* kLegacyEntryName = "main";

/// Bits of AEffect::flags.
namespace EffectFlags {
inline constexpr std::int32_t hasEditor = 1 << 0;
inline constexpr std::int32_t hasVu = 1 << 2;                  // obsolete, still set by some plug-ins
inline constexpr std::int32_t canReplacing = 1 << 4;
inline constexpr std::int32_t programChunks = 1 << 5;          // state travels as one opaque chunk
inline constexpr std::int32_t isSynth = 1 << 8;
inline constexpr std::int32_t noSoundInStop = 1 << 9;
inline constexpr std::int32_t canDoubleReplacing = 1 << 12;
}  // namespace EffectFlags

/// Dispatcher opcodes (host to plug-in). Arguments as (index, value, ptr, opt).
enum class EffectOpcode : std::int32_t {
    open = 0,
    close = 1,                        // the plug-in deletes itself; the record is gone afterwards
    setSampleRate = 10,               // opt = rate
    setBlockSize = 11,                // value = largest block
    mainsChanged = 12,                // value 0 suspend, 1 resume
    editGetRect = 13,                 // ptr = ERect**
    editOpen = 14,                    // ptr = parent window (an X11 window id on Linux)
    editClose = 15,
    editIdle = 19,
    getChunk = 23,                    // index = is preset, ptr = void**; returns the size
    setChunk = 24,                    // index = is preset, value = size, ptr = data
    processEvents = 25,               // ptr = VstEvents*
    getInputProperties = 33,          // index = pin, ptr = VstPinProperties*
    getOutputProperties = 34,         // index = pin, ptr = VstPinProperties*
    getPlugCategory = 35,             // returns a PlugCategory
    setSpeakerArrangement = 42,       // value = input VstSpeakerArrangement*, ptr = output one
    getEffectName = 45,               // ptr = char[kMaxEffectNameLength]
    getVendorString = 47,             // ptr = char[kMaxVendorStringLength]
    getProductString = 48,            // ptr = char[kMaxProductStringLength]
    getVendorVersion = 49,
    vendorSpecific = 50,
    canDo = 51,                       // ptr = text; returns a CanDoAnswer
    getVstVersion = 58,
    editKeyDown = 59,                 // index = character, value = virtual key, opt = modifiers
    editKeyUp = 60,                   // as editKeyDown
    getSpeakerArrangement = 69,       // value = VstSpeakerArrangement** input, ptr = ... output
    startProcess = 71,
    stopProcess = 72,
};

/// Host-callback opcodes (plug-in to host).
enum class HostOpcode : std::int32_t {
    automate = 0,                     // index = parameter, opt = value
    version = 1,                      // returns the host's interface version; 0 = not a 2.x host
    currentId = 2,                    // the unique id of the plug-in being loaded
    idle = 3,
    wantMidi = 6,                     // value 1: the plug-in wants MIDI events
    getTime = 7,                      // value = TimeInfoFlags the plug-in needs; returns VstTimeInfo* or 0
    processEvents = 8,                // ptr = VstEvents* from the plug-in
    ioChanged = 13,
    sizeWindow = 15,                  // index = width, value = height
    getSampleRate = 16,
    getBlockSize = 17,
    getCurrentProcessLevel = 23,      // returns a ProcessLevel
    getVendorString = 32,             // ptr = char[kMaxVendorStringLength]
    getProductString = 33,            // ptr = char[kMaxProductStringLength]
    getVendorVersion = 34,
    vendorSpecific = 35,
    canDo = 37,                       // ptr = text; returns a CanDoAnswer
    updateDisplay = 42,
    beginEdit = 43,
    endEdit = 44,
};

/// Answers to the two capability queries.
enum class CanDoAnswer : std::int32_t { no = -1, unknown = 0, yes = 1 };

/// What getCurrentProcessLevel answers: which kind of thread is calling.
enum class ProcessLevel : std::int32_t { unknown = 0, user = 1, realtime = 2, prefetch = 3, offline = 4 };

/// Plug-in categories (getPlugCategory).
enum class PlugCategory : std::int32_t {
    unknown = 0,
    effect = 1,
    synth = 2,
    analysis = 3,
    mastering = 4,
    spacializer = 5,
    roomFx = 6,
    surroundFx = 7,
    restoration = 8,
    offlineProcess = 9,
    shell = 10,
    generator = 11,
};

/// The host's transport and tempo, filled by the host on getTime. A field is meaningful only when
/// its valid flag is set in `flags`; the fields without a flag (sample position, sample rate) are
/// always filled.
struct VstTimeInfo {
    double samplePos;                // position of the block's first sample, in samples
    double sampleRate;
    double nanoSeconds;              // system time; nanosValid
    double ppqPos;                   // musical position in quarter notes; ppqPosValid
    double tempo;                    // beats per minute; tempoValid
    double barStartPos;              // position of the last bar start in quarter notes; barsValid
    double cycleStartPos;            // loop start in quarter notes; cyclePosValid
    double cycleEndPos;              // loop end in quarter notes; cyclePosValid
    std::int32_t timeSigNumerator;   // timeSigValid
    std::int32_t timeSigDenominator; // timeSigValid
    std::int32_t smpteOffset;        // smpteValid
    std::int32_t smpteFrameRate;     // smpteValid
    std::int32_t samplesToNextClock; // clockValid
    std::int32_t flags;              // TimeInfoFlags
};

static_assert(offsetof(VstTimeInfo, samplePos) == 0);
static_assert(offsetof(VstTimeInfo, sampleRate) == 8);
static_assert(offsetof(VstTimeInfo, nanoSeconds) == 16);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, barStartPos) == 40);
static_assert(offsetof(VstTimeInfo, cycleStartPos) == 48);
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, timeSigDenominator) == 68);
static_assert(offsetof(VstTimeInfo, smpteOffset) == 72);
static_assert(offsetof(VstTimeInfo, smpteFrameRate) == 76);
static_assert(offsetof(VstTimeInfo, samplesToNextClock) == 80);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstTimeInfo) == 88);

/// Bits of VstTimeInfo::flags; the valid bits double as the request mask of getTime.
namespace TimeInfoFlags {
inline constexpr std::int32_t transportChanged = 0x0001;
inline constexpr std::int32_t transportPlaying = 0x0002;
inline constexpr std::int32_t cycleActive = 0x0004;
inline constexpr std::int32_t recording = 0x0008;
inline constexpr std::int32_t nanosValid = 0x0100;
inline constexpr std::int32_t ppqPosValid = 0x0200;
inline constexpr std::int32_t tempoValid = 0x0400;
inline constexpr std::int32_t barsValid = 0x0800;
inline constexpr std::int32_t cyclePosValid = 0x1000;
inline constexpr std::int32_t timeSigValid = 0x2000;
inline constexpr std::int32_t smpteValid = 0x4000;
inline constexpr std::int32_t clockValid = 0x8000;
}  // namespace TimeInfoFlags

/// Event kinds (VstEvent::type).
enum class EventType : std::int32_t { midi = 1, sysex = 6 };

/// The common head of every event; `byteSize` counts the bytes after the first eight.
struct VstEvent {
    std::int32_t type;               // EventType
    std::int32_t byteSize;
    std::int32_t deltaFrames;        // offset into the current block
    std::int32_t flags;
    char data[16];
};

static_assert(offsetof(VstEvent, type) == 0);
static_assert(offsetof(VstEvent, byteSize) == 4);
static_assert(offsetof(VstEvent, deltaFrames) == 8);
static_assert(offsetof(VstEvent, flags) == 12);
static_assert(offsetof(VstEvent, data) == 16);
static_assert(sizeof(VstEvent) == 32);

/// VstMidiEvent::flags: played live rather than from a sequencer track.
inline constexpr std::int32_t kMidiEventIsRealtime = 1;

/// A short MIDI message (up to three bytes).
struct VstMidiEvent {
    std::int32_t type;               // EventType::midi
    std::int32_t byteSize;           // sizeof(VstMidiEvent)
    std::int32_t deltaFrames;
    std::int32_t flags;              // kMidiEventIsRealtime
    std::int32_t noteLength;         // in samples, 0 when unknown
    std::int32_t noteOffset;         // samples into the note, 0 when unknown
    char midiData[4];                // status and data bytes; the fourth is 0
    char detune;                     // cents, -64 .. 63
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

static_assert(offsetof(VstMidiEvent, type) == 0);
static_assert(offsetof(VstMidiEvent, byteSize) == 4);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, flags) == 12);
static_assert(offsetof(VstMidiEvent, noteLength) == 16);
static_assert(offsetof(VstMidiEvent, noteOffset) == 20);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);
static_assert(offsetof(VstMidiEvent, reserved1) == 30);
static_assert(offsetof(VstMidiEvent, reserved2) == 31);
static_assert(sizeof(VstMidiEvent) == 32);

/// A system-exclusive message; the bytes stay the sender's.
struct VstMidiSysexEvent {
    std::int32_t type;               // EventType::sysex
    std::int32_t byteSize;           // sizeof(VstMidiSysexEvent)
    std::int32_t deltaFrames;
    std::int32_t flags;
    std::int32_t dumpBytes;          // length of sysexDump
    std::intptr_t reserved1;
    char* sysexDump;
    std::intptr_t reserved2;
};

static_assert(offsetof(VstMidiSysexEvent, type) == 0);
static_assert(offsetof(VstMidiSysexEvent, byteSize) == 4);
static_assert(offsetof(VstMidiSysexEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiSysexEvent, flags) == 12);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, reserved1) == 24);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(offsetof(VstMidiSysexEvent, reserved2) == 40);
static_assert(sizeof(VstMidiSysexEvent) == 48);

/// A block of events: the count, then that many pointers. The declared array of two is the
/// interface's placeholder; senders lay out as many pointers as they have (VstEventList).
struct VstEvents {
    std::int32_t numEvents;
    std::intptr_t reserved;
    VstEvent* events[2];
};

static_assert(offsetof(VstEvents, numEvents) == 0);
static_assert(offsetof(VstEvents, reserved) == 8);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstEvents) == 32);

/// The i-th event of a block, 0 <= i < numEvents. Reached through the decayed pointer because the
/// array really holds numEvents entries, not the two declared.
inline VstEvent* eventAt(const VstEvents& block, std::int32_t i) {
    VstEvent* const* pointers = block.events;
    return pointers[i];
}

/// A VstEvents block with room for Capacity pointers, laid out exactly as VstEvents, for senders.
template <std::size_t Capacity>
struct VstEventList {
    std::int32_t numEvents = 0;
    std::intptr_t reserved = 0;
    VstEvent* events[Capacity] = {};

    /// The block as the interface passes it.
    VstEvents* get() { return reinterpret_cast<VstEvents*>(this); }
};

static_assert(offsetof(VstEventList<64>, numEvents) == offsetof(VstEvents, numEvents));
static_assert(offsetof(VstEventList<64>, reserved) == offsetof(VstEvents, reserved));
static_assert(offsetof(VstEventList<64>, events) == offsetof(VstEvents, events));
static_assert(sizeof(VstEventList<2>) == sizeof(VstEvents));

/// Bits of VstPinProperties::flags.
namespace PinFlags {
inline constexpr std::int32_t isActive = 1 << 0;
inline constexpr std::int32_t isStereo = 1 << 1;   // first of a stereo pair
inline constexpr std::int32_t useSpeaker = 1 << 2; // arrangementType is meaningful
}  // namespace PinFlags

/// One input or output pin as the plug-in describes it.
struct VstPinProperties {
    char label[kMaxLabelLength];
    std::int32_t flags;              // PinFlags
    std::int32_t arrangementType;    // SpeakerArrangementType
    char shortLabel[kMaxShortLabelLength];
    char future[48];
};

static_assert(offsetof(VstPinProperties, label) == 0);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, arrangementType) == 68);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(offsetof(VstPinProperties, future) == 80);
static_assert(sizeof(VstPinProperties) == 128);

/// Speaker arrangement types (VstSpeakerArrangement::type, VstPinProperties::arrangementType).
namespace SpeakerArrangementType {
inline constexpr std::int32_t userDefined = -2;
inline constexpr std::int32_t empty = -1;
inline constexpr std::int32_t mono = 0;
inline constexpr std::int32_t stereo = 1;
inline constexpr std::int32_t cine30 = 6;          // L R C
inline constexpr std::int32_t music40 = 11;        // L R Ls Rs
inline constexpr std::int32_t surround51 = 15;     // L R C Lfe Ls Rs
}  // namespace SpeakerArrangementType

/// Speaker kinds (VstSpeakerProperties::type).
namespace SpeakerType {
inline constexpr std::int32_t mono = 0;
inline constexpr std::int32_t left = 1;
inline constexpr std::int32_t right = 2;
inline constexpr std::int32_t centre = 3;
inline constexpr std::int32_t lfe = 4;
inline constexpr std::int32_t leftSurround = 5;
inline constexpr std::int32_t rightSurround = 6;
}  // namespace SpeakerType

/// One speaker of an arrangement.
struct VstSpeakerProperties {
    float azimuth;                   // radians, -pi .. pi
    float elevation;                 // radians, -pi/2 .. pi/2
    float radius;                    // metres
    float reserved;
    char name[kMaxNameLength];
    std::int32_t type;               // SpeakerType
    char future[28];
};

static_assert(offsetof(VstSpeakerProperties, azimuth) == 0);
static_assert(offsetof(VstSpeakerProperties, elevation) == 4);
static_assert(offsetof(VstSpeakerProperties, radius) == 8);
static_assert(offsetof(VstSpeakerProperties, reserved) == 12);
static_assert(offsetof(VstSpeakerProperties, name) == 16);
static_assert(offsetof(VstSpeakerProperties, type) == 80);
static_assert(offsetof(VstSpeakerProperties, future) == 84);
static_assert(sizeof(VstSpeakerProperties) == 112);

/// Speakers the declared record holds. A host may pass an arrangement of more channels with a
/// longer speaker list, or of fewer with a shorter one: only numChannels entries exist, so read at
/// most min(numChannels, kMaxSpeakers) of them through this record.
inline constexpr std::int32_t kMaxSpeakers = 8;

/// A channel layout: its type and the speakers of its channels.
struct VstSpeakerArrangement {
    std::int32_t type;               // SpeakerArrangementType
    std::int32_t numChannels;
    VstSpeakerProperties speakers[kMaxSpeakers];
};

static_assert(offsetof(VstSpeakerArrangement, type) == 0);
static_assert(offsetof(VstSpeakerArrangement, numChannels) == 4);
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8);
static_assert(sizeof(VstSpeakerArrangement) == 904);

/// The editor's rectangle (editGetRect), in pixels.
struct ERect {
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

static_assert(offsetof(ERect, top) == 0);
static_assert(offsetof(ERect, left) == 2);
static_assert(offsetof(ERect, bottom) == 4);
static_assert(offsetof(ERect, right) == 6);
static_assert(sizeof(ERect) == 8);

/// A key the host hands its editor (editKeyDown / editKeyUp): the character, the host's virtual
/// key number and its modifier bits.
struct VstKeyCode {
    std::int32_t character;
    std::uint8_t virt;
    std::uint8_t modifier;
};

static_assert(offsetof(VstKeyCode, character) == 0);
static_assert(offsetof(VstKeyCode, virt) == 4);
static_assert(offsetof(VstKeyCode, modifier) == 5);
static_assert(sizeof(VstKeyCode) == 8);

/// The chunk opcodes' index: the whole bank or one program.
enum class ChunkKind : std::int32_t { bank = 0, preset = 1 };

}  // namespace TQ::Vst
