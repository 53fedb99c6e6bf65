// Songs for the score tests: the worked examples and seeded random patterns, built with the song
// model (and written with the song writer by the fixture generator).
#pragma once

#include "engine/model/Annotation.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <cstdint>
#include <string>

namespace ScoreSongs {

/// Writes a cell: pitch (or -1 for none), instrument (0 = none), effect command.
inline TQ::DUVorudRow& put(TQ::Pattern& p, int track, int row, int pitch, int instrument = 0, char effect = '.') {
    TQ::DUVorudRow& cell = *p.track(track)->row(row);
    cell.pitch = pitch < 0 ? TQ::Pitch::kEmpty : static_cast<std::uint16_t>(pitch);
    cell.instrument = static_cast<std::int16_t>(instrument);
    cell.effect.command = effect;
    return cell;
}

inline void annotate(TQ::Pattern& p, int track, int firstRow, int lastRow, const std::string& text) {
    TQ::Annotation a(TQ::Position{static_cast<std::int16_t>(track), 0, static_cast<std::int16_t>(firstRow), 0}, text);
    a.end.track = static_cast<std::int16_t>(track);
    a.end.row = static_cast<std::int16_t>(lastRow);
    p.annotations.insertSorted(a);
}

/// Pattern numbers of the examples in the example song.
enum Example : int {
    kFullExample = 0,     // one bar of channel 1: c1, e1, g1 with instrument 1, then a note-off
    kInteractiveExample,  // channel 1: c1 "(", c1 ")", note-off
    kPianoExample,        // channel 1 c2 e2, channel 2 c0 g0
    kEmptyPattern,        // nothing at all
    kLongNote,            // channel 1: c1 from row 14 to row 33
    kVoltas,              // channel 1 notes with annotations, one holding a quote, a backslash and a line break
    kChannelSettings,     // channel 6 (muted) c2, channel 7 (fixed instrument 2) e2 of instrument 1
    kNoInstrument,        // channel 1 notes of no instrument on rows 0, 4 and 8, channel 2 c2 on row 12
    kDense,               // 64 channels x 96 rows, a note in every cell: more than one picture holds
};

inline void fullExample(TQ::Pattern& p) {
    put(p, 0, 0, 48, 1);
    put(p, 0, 4, 52);
    put(p, 0, 8, 55);
    put(p, 0, 12, TQ::Pitch::kOff);
}

inline void interactiveExample(TQ::Pattern& p) {
    put(p, 0, 0, 48, 1, '(');
    put(p, 0, 4, 48, 1, ')');
    put(p, 0, 8, TQ::Pitch::kOff);
}

inline void pianoExample(TQ::Pattern& p) {
    put(p, 0, 0, 60, 1);
    put(p, 0, 4, 64, 1);
    put(p, 1, 0, 36, 1);
    put(p, 1, 8, 43, 1);
}

inline void longNote(TQ::Pattern& p) {
    put(p, 0, 14, 48, 1);
    put(p, 0, 34, TQ::Pitch::kOff);
}

inline void voltas(TQ::Pattern& p) {
    put(p, 0, 0, 60, 1);
    put(p, 0, 8, 62, 1);
    annotate(p, 0, 4, 7, "Verse \"A\" \\ one\nline");
    annotate(p, 0, 8, 11, "2.");
    annotate(p, 1, 0, 3, "elsewhere");  // another channel: no bracket on channel 1
    annotate(p, 0, 20, 23, "later");    // after a selection of rows 0-15: no bracket
}

inline void noInstrument(TQ::Pattern& p) {
    put(p, 0, 0, 48, 0);
    put(p, 0, 4, 50, 0);
    put(p, 0, 8, 52, 0);
    put(p, 1, 12, 60, 1);
}

/// Every cell of 64 channels x `rows` rows holds a note of instrument 1: channel t plays 24 + t,
/// so that every row is a chord of 64 notes over both piano staves.
inline void dense(TQ::Pattern& p, int rows) {
    p.clear(rows);
    for (int t = 0; t < 64; ++t)
        for (int r = 0; r < rows; ++r) put(p, t, r, 24 + t, 1);
}

inline void buildExamples(TQ::Module& song) {
    fullExample(*song.pattern(kFullExample));
    interactiveExample(*song.pattern(kInteractiveExample));
    pianoExample(*song.pattern(kPianoExample));
    longNote(*song.pattern(kLongNote));
    voltas(*song.pattern(kVoltas));
    // The song's channel records reach the score through the live table.
    song.channels[5].active = 2;
    song.channels[6].instrument = 2;
    TQ::Pattern& settings = *song.pattern(kChannelSettings);
    put(settings, 5, 0, 60, 1);
    put(settings, 6, 0, 64, 1);
    noInstrument(*song.pattern(kNoInstrument));
    dense(*song.pattern(kDense), 96);
}

/// The project's generator (seed * 214013 + 2531011, bits 16-30).
struct Random {
    std::uint32_t seed;
    int next() {
        seed = seed * 214013u + 2531011u;
        return static_cast<int>((seed >> 16) & 0x7FFF);
    }
    int below(int n) { return n > 0 ? next() % n : 0; }
};

/// A random pattern: steps, pickup, notes, markers, ties, breaks and annotations.
inline void randomPattern(TQ::Pattern& p, Random& random) {
    static constexpr int kBars[] = {8, 12, 16, 24, 32};
    static constexpr int kBeats[] = {2, 3, 4, 6, 8};
    p.clear(16 + random.below(241));
    p.majorStep = kBars[random.below(5)];
    p.minorStep = kBeats[random.below(5)];
    if (p.minorStep == 6) p.majorStep = 6 * (1 + random.below(4));
    if (p.minorStep == 8) p.majorStep = 8 * (2 + random.below(3));
    p.anacrusis = random.below(3) == 0 ? random.below(p.majorStep) : 0;
    const int channels = 1 + random.below(8);
    for (int t = 0; t < channels; ++t) {
        const int density = 2 + random.below(8);
        for (int r = 0; r < p.rowCount(); ++r) {
            if (random.below(density) != 0) continue;
            const int kind = random.below(20);
            const int pitch = kind == 0 ? TQ::Pitch::kOff : kind == 1 ? TQ::Pitch::kCut : kind == 2 ? TQ::Pitch::kDitto
                            : kind == 3 ? -1 : 12 + random.below(97);
            static constexpr char kEffects[] = "....()(C";
            put(p, t, r, pitch, random.below(4), kEffects[random.below(8)]);
        }
    }
    for (int n = random.below(4); n > 0; --n) {
        const int first = random.below(p.rowCount());
        annotate(p, random.below(channels), first, std::min(first + random.below(16), p.rowCount() - 1),
                 n == 1 ? "x\"y\\z" : "take " + std::to_string(n));
    }
}

}  // namespace ScoreSongs
