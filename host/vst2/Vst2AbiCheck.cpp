// The VST 2.4 headers JUCE compiles against (fst's plus our corrections in pluginterfaces/) must
// describe the same records as the library's own ABI header: a difference is a heap overrun or a
// misread field when the program hosts the library. Checked at compile time, nothing to run.
#include "platform/vst/VstAbi.h"

#include <cstddef>
#include <cstdint>

// Inside a namespace, as JUCE includes them.
namespace QvFst {
#include <pluginterfaces/vst2.x/aeffect.h>
#include <pluginterfaces/vst2.x/aeffectx.h>
}  // namespace QvFst

namespace TQ::Vst {

static_assert(QvFst::kVstPinIsActive == PinFlags::isActive);
static_assert(QvFst::kVstPinIsStereo == PinFlags::isStereo);
static_assert(QvFst::kVstPinUseSpeaker == PinFlags::useSpeaker);
static_assert(sizeof(QvFst::VstSpeakerArrangement) == sizeof(VstSpeakerArrangement));
static_assert(offsetof(QvFst::VstSpeakerArrangement, speakers) == offsetof(VstSpeakerArrangement, speakers));
static_assert(sizeof(QvFst::VstSpeakerProperties) == sizeof(VstSpeakerProperties));
static_assert(sizeof(QvFst::VstPinProperties) == sizeof(VstPinProperties));
static_assert(offsetof(QvFst::VstPinProperties, flags) == offsetof(VstPinProperties, flags));
// fst's effect record lacks the reserved tail, which only the plug-in (its owner) allocates.
static_assert(offsetof(QvFst::AEffect, processDoubleReplacing) == offsetof(AEffect, processDoubleReplacing));
static_assert(offsetof(QvFst::AEffect, uniqueID) == offsetof(AEffect, uniqueId));
static_assert(offsetof(QvFst::AEffect, flags) == offsetof(AEffect, flags));
static_assert(sizeof(QvFst::VstTimeInfo) == sizeof(VstTimeInfo));
static_assert(offsetof(QvFst::VstTimeInfo, smpteOffset) == offsetof(VstTimeInfo, smpteOffset));
static_assert(offsetof(QvFst::VstTimeInfo, flags) == offsetof(VstTimeInfo, flags));
static_assert(sizeof(QvFst::ERect) == sizeof(ERect));

}  // namespace TQ::Vst
