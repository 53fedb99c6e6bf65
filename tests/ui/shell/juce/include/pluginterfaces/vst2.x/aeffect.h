// The VST 2.4 declarations the JUCE host of the editor test compiles against: Debian's fst headers,
// with what they leave unknown given the values plug-ins and hosts use. fst declares the pin flags
// as 0 and the speaker arrangement with an open-ended array, so a host filling a stereo arrangement
// in a block of its size writes past it (JUCE does, and corrupts its heap on the first plug-in with
// outputs). JUCE includes this inside its own namespace.
#pragma once

// fst's own names are moved aside (its declarations paste these names together, and a pasted name
// is replaced again), so the declarations below are the only ones.
#define kVstPinIsActive qvFstPinIsActive
#define kVstPinIsStereo qvFstPinIsStereo
#define kVstPinUseSpeaker qvFstPinUseSpeaker
#define VstSpeakerArrangement qvFstSpeakerArrangement
#include <pluginterfaces/fst/aeffect.h>
#undef kVstPinIsActive
#undef kVstPinIsStereo
#undef kVstPinUseSpeaker
#undef VstSpeakerArrangement

enum { kVstPinIsActive = 1 << 0, kVstPinIsStereo = 1 << 1, kVstPinUseSpeaker = 1 << 2 };

struct VstSpeakerArrangement {
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};
static_assert(sizeof(VstSpeakerProperties) == 112, "a speaker's record is 112 bytes");
static_assert(sizeof(VstSpeakerArrangement) == 8 + 8 * 112, "an arrangement holds 8 speakers");
