// What a song stores of one of the engine's two physical-model guitars: its mixer channel. The
// sound engine's guitar plays through this record; its sound settings are not part of the song.
#pragma once

#include "engine/cells/Channel.h"

#include <array>
#include <cstdio>

namespace TQ {

struct FileBuffer;

class GuitarRecord {
public:
    static constexpr int kModels = 2;  // the engine holds two guitars

    GuitarRecord() = default;
    virtual ~GuitarRecord() = default;

    /// Opening `guitar` with `index`, the channel as a `channel` element, closing `guitar`.
    void writeXml(int index, std::FILE* file) const;
    /// Reads up to the closing `guitar` (true); every `channel` element on the way is read into
    /// the channel settings. False when the text ends first.
    bool readXml(FileBuffer& reader);

    Channel channel;
};

/// The mixer settings that the song stores are untouched: volume, panning, slave, compressor,
/// gain, equaliser and the aux flag. Cutoff, resonance, instrument, polyphony, reverb, mute,
/// solo, name and colour are not looked at.
bool isDefaultGuitar(const GuitarRecord& guitar);

/// The `guitars` document: nothing when both models are at their defaults, else the opening tag,
/// each model that is not, and the closing tag.
void writeGuitars(const std::array<GuitarRecord, GuitarRecord::kModels>& guitars, std::FILE* file);

/// Reads a `guitars` document positioned after its opening tag, up to its closing tag (true). A
/// `guitar` without `index` stops with false; indexes other than 0 and 1 are ignored; false when
/// the text ends first. What was read stays applied.
bool readGuitars(std::array<GuitarRecord, GuitarRecord::kModels>& guitars, FileBuffer& reader);

}  // namespace TQ
