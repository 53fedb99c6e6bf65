// The playback rate of every note at the current sample rate, the twelve semitone ratios of the
// song's tuning and the note-name rows that pitch formatting reads.
#pragma once

#include <cstdint>

namespace TQ {

/// Number of note-naming rows of a pitch table (row 0 is the default naming).
inline constexpr int kNamingRows = 263;
/// One naming row: 13 pitch classes (C up to the next C), sharp spelling then flat spelling,
/// each two characters and a terminating zero.
using NoteNameBlock = char[26][3];

/// The semitone step of the equal-tempered reference tuning, as the system has always used it
/// (slightly below 2^(1/12); song files and tunings rely on these exact figures).
inline constexpr double kSemitone = 1.059463094359;

/// The rate and naming tables of one tuning. Rebuilt on the user-interface thread (new song,
/// tuning change, sample-rate change) while the audio thread reads `rate` at note starts.
struct PitchTable {
    static constexpr int kNotes = 256;
    static constexpr double kReferenceRate = 44100.0;

    /// Playback-rate factor of note n at `sampleRate`: note 120 plays at 44100 / sampleRate.
    float rate[kNotes];
    /// Note names per naming row; the code language's scale functions rewrite rows above 0.
    NoteNameBlock names[kNamingRows];
    double sampleRate;
    /// Frequency ratio of each semitone above its octave's C (entry 0 is C itself).
    double ratio[12];

    /// Clears every name, then reset(44100).
    PitchTable();

    /// Equal-tempered ratios at `newSampleRate`, the table rebuilt and every naming row set to the default
    /// names. A sample rate that is not a finite number of at least 1 Hz (a host reporting 0,
    /// say) keeps the previous rate rather than filling the table with infinities.
    void reset(double newSampleRate);
    /// Rebuilds `rate` from `ratio` and `sampleRate`; octaves double whatever the ratios are.
    void build();

    /// True when `sampleRate` is a rate the table can be built for.
    static bool usableSampleRate(double sampleRate);
};

/// The default naming row, sharp spelling first.
extern const NoteNameBlock kDefaultNoteNames;

}  // namespace TQ
