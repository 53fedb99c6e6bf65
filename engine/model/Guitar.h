// The settings of one of the engine's two physical-model guitars as far as the song and the cell
// code see them: its mixer channel (the only part stored in a song), its distortion block and the
// parameters of its six strings. The sound engine's guitar model builds on this record.
#pragma once

#include "engine/model/cells/Channel.h"

#include <array>
#include <cstdio>

namespace TQ {

struct FileBuffer;

class Guitar {
public:
    static constexpr int kStrings = 6;
    static constexpr int kModels = 2;  // the engine holds two guitars

    struct Distortion {
        float mode = 0.0f;
        float gain = 0.0f;
        float param1 = 0.0f;
        float param2 = 0.0f;
    };

    /// The parameters of one string; they repeat at a fixed stride so that code can write one
    /// value to all six strings. Their defaults and presets belong to the sound engine.
    struct String {
        float filter = 0.0f;
        float material = 0.0f;
        float resonance = 0.0f;
        float impulse = 0.0f;
        float attack = 0.0f;
        float release = 0.0f;
        float hardness = 0.0f;
        float position = 0.0f;
    };

    Guitar() = default;
    virtual ~Guitar() = default;

    /// Opening `guitar` with `index`, the channel as a `channel` element, closing `guitar`.
    void writeXml(int index, std::FILE* file) const;
    /// Reads up to the closing `guitar` (true); every `channel` element on the way is read into
    /// the channel settings. False when the text ends first.
    bool readXml(FileBuffer& reader);

    Channel channel;
    Distortion distortion;
    std::array<String, kStrings> strings{};
};

/// The mixer settings that the song stores are untouched: volume, panning, slave, compressor,
/// gain, equaliser and the aux flag. Cutoff, resonance, instrument, polyphony, reverb, mute,
/// solo, name and colour are not looked at.
bool isDefaultGuitar(const Guitar& guitar);

/// The `guitars` document: nothing when both models are at their defaults, else the opening tag,
/// each model that is not, and the closing tag.
void writeGuitars(const std::array<Guitar, Guitar::kModels>& guitars, std::FILE* file);

/// Reads a `guitars` document positioned after its opening tag, up to its closing tag (true). A
/// `guitar` without `index` stops with false; indexes other than 0 and 1 are ignored; false when
/// the text ends first. What was read stays applied.
bool readGuitars(std::array<Guitar, Guitar::kModels>& guitars, FileBuffer& reader);

}  // namespace TQ
