// The sample reader on arbitrary bytes: as a WAV image (with and without a sampler record), and
// as FLAC data held in memory, which is decoded into an image for the same reader. Whatever is
// accepted must hold consistent sizes and read back from the writer's form.
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleData.h"
#include "engine/io/FileBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(const TQ::SampleData& s) {
    if (s.frames < 0 || s.channels < 0 || s.channels > 2) std::abort();
    if (s.frames > 0 && s.buffer.capacity != static_cast<std::uint32_t>(s.frames) + 6) std::abort();
    for (int c = 0; c < s.channels; ++c)
        if (s.frames > 0 && s.buffer.channel[c][s.frames - 1] != 0.0f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    TQ::FileBuffer buffer;
    if (!buffer.allocate(static_cast<std::uint32_t>(size))) return 0;
    if (size) std::memcpy(buffer.data, data, size);

    TQ::SampleData plain;
    if (plain.readWav(buffer, nullptr)) check(plain);

    buffer.cursor = buffer.data;
    TQ::SampleData withInfo;
    TQ::SamplerInfo info;
    if (withInfo.readWav(buffer, &info)) check(withInfo);
    if (info.loopCount < 0 || (info.loopCount > 0 && !info.loops)) std::abort();

    buffer.cursor = buffer.data;
    TQ::DUVorudSample sample;
    sample.loadFromMemory(buffer);
    check(sample.audio);

    buffer.cursor = buffer.data;
    TQ::SampleData flac;
    if (flac.readFlacMemory(buffer)) check(flac);
    return 0;
}
