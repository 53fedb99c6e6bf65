// The process's constant tables: pitch tables with their note names, slide, pan-law and
// rotation tables. Note starts and pitch slides on the audio thread are lookups here.
#pragma once

#include <cstdint>

#include "engine/support/PitchTable.h"
#include "engine/support/RotationTable.h"

namespace TQ {

/// The tables that the sound engine and the song model look things up in. The shared services
/// object derives from this; with the pitch tables one object is about 45 KB, so allocate it on the heap.
/// Everything is filled by the constructor; afterwards only the two pitch tables change.
class Constants {
public:
    /// The bytes every valid object starts with; the exported C functions check them.
    static constexpr char kMagic[10] = {'Q', 'U', 'O', 'R', 'V', 'E', 'N', 'D', 'A', '\0'};
    static constexpr int kSlideSteps = 256;
    static constexpr int kFineSlideSteps = 16;
    static constexpr int kPanSteps = 65;      // angles k·π/128, k = 0..64 (a quarter turn)
    static constexpr int kAngles = Rotation::kAngles;
    static constexpr int kSquare = Rotation::kSquare;

    Constants();
    /// Withdraws the object from the shared registration when it is the registered one.
    ~Constants();
    Constants(const Constants&) = delete;
    Constants& operator=(const Constants&) = delete;

    /// True when the object starts with kMagic.
    bool hasMagic() const;

    /// The process-wide shared tables (the shared services object registers itself), or null.
    static const Constants* shared();
    /// Registers the process-wide tables; null withdraws them. Called by their owner.
    static void setShared(const Constants* constants);

    char magic[10];
    /// The song's tuning: rebuilt by a new song, a tuning change and a sample-rate change.
    PitchTable pitch;
    /// Equal temperament, rebuilt only on a sample-rate change.
    PitchTable referencePitch;
    /// [k] = 2^(k/192) for upward slides, [256 + k] = 2^(-k/192) for downward ones.
    float linearSlide[2 * kSlideSteps];
    /// [k] = 2^(k/768), [16 + k] = 2^(-k/768).
    float fineSlide[2 * kFineSlideSteps];
    /// 64·sin and 64·cos of k·π/128, truncated: the pan law of a mono source.
    std::uint8_t panSinMono[kPanSteps];
    std::uint8_t panCosMono[kPanSteps];
    /// 64·√2·sin and 64·√2·cos, truncated (up to 90): the pan law of a stereo source.
    std::uint8_t panSinStereo[kPanSteps];
    std::uint8_t panCosStereo[kPanSteps];
    /// [j][row][column]: the point (row, column) turned by j·π/128 about the centre and clipped
    /// to the square along the ray from the centre. The table built into the product, read in
    /// place.
    const RotationPoint (&rotation)[kAngles][kSquare][kSquare] = Rotation::qv_rotation_table;
};

/// The note-name block `scheme` of the current pitch table of the shared constants. A scheme
/// outside 0..262 reads row 0. Without shared constants, the default names.
const NoteNameBlock& noteNameBlock(int scheme);

}  // namespace TQ
