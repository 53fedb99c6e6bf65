// Host calls as bytes, to the plug-in's dispatcher: each record of 14 bytes is one call of an
// opcode that takes plain values (the sample rate, the block size, suspend and resume, start and
// stop, the queries, numbers no opcode has) with the index, value and float argument as given,
// then a block of 32 x its last byte frames. Whatever a host says, the plug-in answers and every
// sample it writes is finite. The plug-in lives across inputs, as in a host; each input starts
// from 48 kHz and blocks of 512.
#include "engine/core/Plugin.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using TQ::Vst::EffectOpcode;

std::intptr_t answerHost(TQ::Vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    return opcode == static_cast<std::int32_t>(TQ::Vst::HostOpcode::version) ? TQ::Vst::kVstVersion : 0;
}

TQ::Vst::AEffect* plugin() {
    static TQ::Vst::AEffect* const effect = TQ::DUVorudPlugin::create(&answerHost);
    return effect;
}

constexpr std::int32_t kOpcodes[] = {
    static_cast<std::int32_t>(EffectOpcode::setSampleRate),
    static_cast<std::int32_t>(EffectOpcode::setBlockSize),
    static_cast<std::int32_t>(EffectOpcode::mainsChanged),
    static_cast<std::int32_t>(EffectOpcode::startProcess),
    static_cast<std::int32_t>(EffectOpcode::stopProcess),
    static_cast<std::int32_t>(EffectOpcode::getPlugCategory),
    static_cast<std::int32_t>(EffectOpcode::getVendorVersion),
    static_cast<std::int32_t>(EffectOpcode::getVstVersion),
    static_cast<std::int32_t>(EffectOpcode::editIdle),
    -1,
    1000,
};
constexpr std::size_t kRecord = 14;
constexpr int kMaxFrames = 32 * 255;

std::int32_t int32At(const std::uint8_t* at) {
    std::int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TQ::Vst::AEffect* effect = plugin();
    if (!effect) std::abort();
    const auto call = [effect](std::int32_t opcode, std::int32_t index, std::intptr_t value, float opt) {
        return effect->dispatcher(effect, opcode, index, value, nullptr, opt);
    };
    call(static_cast<std::int32_t>(EffectOpcode::setSampleRate), 0, 0, 48000.0f);
    call(static_cast<std::int32_t>(EffectOpcode::setBlockSize), 0, 512, 0.0f);
    call(static_cast<std::int32_t>(EffectOpcode::mainsChanged), 0, 1, 0.0f);

    static float left[kMaxFrames], right[kMaxFrames];
    float* outputs[2] = {left, right};
    for (std::size_t at = 0; at + kRecord <= size; at += kRecord) {
        const std::uint8_t* r = data + at;
        const std::int32_t opcode = kOpcodes[r[0] % (sizeof kOpcodes / sizeof kOpcodes[0])];
        float opt;
        std::memcpy(&opt, r + 9, sizeof opt);
        call(opcode, int32At(r + 1), int32At(r + 5), opt);
        const int frames = 32 * r[13];
        effect->processReplacing(effect, nullptr, outputs, frames);
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) std::abort();
    }
    return 0;
}
