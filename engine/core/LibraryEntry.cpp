// The translation unit that anchors the shared library; the subsystems are linked in whole.
// A VST 2.4 host finds the plug-in through "VSTPluginMain" (older Linux hosts through "main");
// both build the same plug-in.
#include "engine/core/Plugin.h"

#include <cstdint>

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

QV_EXPORT TQ::Vst::AEffect* VSTPluginMain(TQ::Vst::HostCallback host) { return TQ::DUVorudPlugin::create(host); }

// "main" cannot be declared as a function of another shape in C++, so the legacy entry takes the
// name through its assembler label; it answers the record's address as an integer.
QV_EXPORT std::intptr_t vstLegacyMain(TQ::Vst::HostCallback host) __asm__("main");
QV_EXPORT std::intptr_t vstLegacyMain(TQ::Vst::HostCallback host) {
    return reinterpret_cast<std::intptr_t>(TQ::DUVorudPlugin::create(host));
}
