// The checks every tracker importer's fuzz target runs.
#pragma once

#include "engine/model/ImportFrame.h"
#include "engine/model/Module.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace TQ::fuzz {

using Import = int (*)(const ImportEngine*, ImportBytes, Module*);
using Probe = bool (*)(ImportBytes);

// Slots count from 1, and one whose buffer has capacity 0 is skipped, whatever its other fields
// say.
inline void checkSamples(const Module& song) {
    for (int n = 1; n <= kSongSamples; ++n) {
        const DUVorudSample& s = *song.instruments.sample(n);
        const SampleData& a = s.audio;
        if (a.buffer.capacity == 0) continue;
        // Frames plus six guard frames, the loops within the frames.
        if (a.frames < 0 || static_cast<std::uint64_t>(a.frames) + 6 != a.buffer.capacity) std::abort();
        // A loop of type 0 is not checked. The end is exclusive: with 100 frames, 0 to 100 passes
        // and 100 to 100 aborts.
        for (const LoopRegion* loop : {&s.loop, &s.sustain})
            if (loop->type != 0 && (loop->begin < 0 || loop->end > a.frames || loop->begin >= loop->end)) std::abort();
        for (int c = 0; c < a.buffer.channels; ++c) {
            // The volatile read cannot be optimised away, so a memory checker sees a channel
            // shorter than its stated capacity.
            volatile float last = a.buffer.channel[c][a.buffer.capacity - 1];
            (void)last;
        }
    }
}

inline int checkImport(const std::uint8_t* data, std::size_t size, Import import, Probe probe) {
    if (size > (1u << 20)) return 0;
    static const std::unique_ptr<Module> song = std::make_unique<Module>();
    const ImportBytes bytes(data, size);
    const int result = import(nullptr, bytes, song.get());
    if (result < kImportFailed || result > kImportLoaded) std::abort();
    if ((result != kImportFailed) != probe(bytes)) std::abort();
    // Runs after a failed import too: the song is kept from run to run, so its samples must hold
    // together whatever the result.
    checkSamples(*song);
    return 0;
}

}  // namespace TQ::fuzz
