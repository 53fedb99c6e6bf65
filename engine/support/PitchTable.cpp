/*
 * Fills the playback-rate table from twelve semitone ratios and a sample rate; reset sets the
 * ratios before it calls build, which reads them, and then puts the default names back in the
 * naming rows.
 */
#include "engine/support/PitchTable.h"

#include <cmath>
#include <cstring>

namespace TQ {

const NoteNameBlock kDefaultNoteNames = {
    "C-", "C-", "C#", "Db", "D-", "D-", "D#", "Eb", "E-", "E-", "F-", "F-", "F#",
    "Gb", "G-", "G-", "G#", "Ab", "A-", "A-", "A#", "Bb", "B-", "B-", "C-", "C-",
};

PitchTable::PitchTable() : rate{}, sampleRate(kReferenceRate), ratio{} {
    std::memset(names, 0, sizeof names);
    reset(kReferenceRate);
}

bool PitchTable::usableSampleRate(double sr) {
    return std::isfinite(sr) && sr >= 1.0;
}

void PitchTable::reset(double newSampleRate) {
    if (usableSampleRate(newSampleRate)) sampleRate = newSampleRate;
    // Each ratio is the previous one times the step, in double, as stored tunings expect.
    double r = 1.0;
    for (int k = 0; k < 12; ++k) {
        ratio[k] = r;
        r *= kSemitone;
    }
    build();
    for (auto& row : names) std::memcpy(row, kDefaultNoteNames, sizeof row);
}

void PitchTable::build() {
    const double scale = usableSampleRate(sampleRate) ? kReferenceRate / sampleRate : 1.0;
    const double base = 440.0 / std::pow(kSemitone, 9);
    const double span = std::pow(kSemitone, 120);
    // Starts ten octaves below the base, so after ten doublings note 120 gets 44100 / sampleRate:
    // 1.0 at 44100 Hz, 0.5 at 88200 Hz.
    double f = base / span * scale;
    for (int n = 0; n < kNotes; f *= 2.0) {
        // 256 notes are 21 octaves and 4 notes, so the second bound ends the last octave after k =
        // 3.
        for (int k = 0; k < 12 && n < kNotes; ++k, ++n)
            rate[n] = static_cast<float>((f * ratio[k]) / base);
    }
}

}  // namespace TQ
