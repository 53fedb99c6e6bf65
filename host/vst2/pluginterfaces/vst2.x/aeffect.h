// The VST 2.4 declarations JUCE's plug-in hosting compiles against: Debian's fst headers, with what
// they leave unknown given the values plug-ins and hosts use. fst declares the pin flags as 0 and the
// speaker arrangement with an open-ended array, so a host filling a stereo arrangement in a block of
// its size writes past it (JUCE does, and corrupts its heap on the first plug-in with outputs). JUCE
// includes this inside its own namespace, so it includes nothing of ours: host/vst2/Vst2AbiCheck.cpp
// compares it with our own ABI header.
#pragma once

// fst's own names are moved aside (its declarations paste these names together, and a pasted name
// is replaced again), so the declarations below are the only ones.
#define kVstPinIsActive qvFstPinIsActive
#define kVstPinIsStereo qvFstPinIsStereo
#define kVstPinUseSpeaker qvFstPinUseSpeaker
#define VstSpeakerArrangement qvFstSpeakerArrangement
#define VstTimeInfo qvFstTimeInfo
#define VstPinProperties qvFstPinProperties
#include <pluginterfaces/fst/aeffect.h>
#undef kVstPinIsActive
#undef kVstPinIsStereo
#undef kVstPinUseSpeaker
#undef VstSpeakerArrangement
#undef VstTimeInfo
#undef VstPinProperties

enum { kVstPinIsActive = 1 << 0, kVstPinIsStereo = 1 << 1, kVstPinUseSpeaker = 1 << 2 };

struct VstSpeakerArrangement {
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};
static_assert(sizeof(VstSpeakerProperties) == 112, "a speaker's record is 112 bytes");
static_assert(sizeof(VstSpeakerArrangement) == 8 + 8 * 112, "an arrangement holds 8 speakers");

// fst places the SMPTE fields after the flags, behind two made-up ones: a host writing them there
// hands the plug-in a wrong offset and frame rate.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};
static_assert(sizeof(VstTimeInfo) == 88, "the time record is 88 bytes");

// fst's pin record lacks the reserved tail: a plug-in filling the whole record writes past a host's.
struct VstPinProperties {
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};
static_assert(sizeof(VstPinProperties) == 128, "a pin's record is 128 bytes");
