// The `synth` element of an instrument on the internal synthesizer: the working patch of the
// instrument's program, so that a song carries its synthesizer sounds. The element is read into
// and written from a patch store: the engine's synthesizer, or a table of its own in an engine
// without one (a song converted by a tool keeps its patches).
#pragma once

#include "engine/instruments/SynthParameters.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace TQ {

struct FileBuffer;
struct XmlElement;

/// A working patch as the element holds it: parameters 0..87 and up to 16 modulation entries.
struct SynthPatchRecord {
    float values[V2::kVoiceParameters + V2::kChannelParameters] = {};
    V2::Modulation modulations[V2::kModulations] = {};
    std::int32_t count = 0;
};

/// The default patch as a record.
SynthPatchRecord defaultSynthPatch();

class SynthPatchStore {
public:
    virtual ~SynthPatchStore() = default;
    /// The working patch of `slot` (0..127); false for another slot.
    virtual bool getPatch(int slot, SynthPatchRecord& out) const = 0;
    virtual bool setPatch(int slot, const SynthPatchRecord& in) = 0;
};

/// 128 patches, all default at first: the store of an engine without a synthesizer.
class SynthPatchTable final : public SynthPatchStore {
public:
    SynthPatchTable();
    bool getPatch(int slot, SynthPatchRecord& out) const override;
    bool setPatch(int slot, const SynthPatchRecord& in) override;

private:
    std::array<SynthPatchRecord, V2::kPrograms> patches_;
};

/// Binds the store that the instrument XML of this thread reads into and writes from while it
/// lives (nested scopes restore the outer one).
class SynthPatchScope {
public:
    explicit SynthPatchScope(SynthPatchStore* store);
    ~SynthPatchScope();
    SynthPatchScope(const SynthPatchScope&) = delete;
    SynthPatchScope& operator=(const SynthPatchScope&) = delete;

private:
    SynthPatchStore* previous_;
};
SynthPatchStore* currentSynthPatchStore();

/// Reads an open `synth` element up to its end tag into the store's slot `index`. False without
/// a usable index (nothing consumed) or when the data ends inside the element.
bool readSynthXml(FileBuffer& reader, XmlElement& element, SynthPatchStore& store);
/// Writes the store's patch of `program` as a `synth` element; nothing for a program outside
/// 0..127.
bool writeSynthXml(std::FILE* file, int program, const SynthPatchStore& store);

}  // namespace TQ
