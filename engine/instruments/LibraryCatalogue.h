// The built-in library's catalogue: a fixed table of {two-character label, category} rows that
// gives every library instrument its category, and the table that names, for each General MIDI
// program, the library instrument that stands for it.
//
// The rows are content of the built-in library and agree with the labels of the library
// document that tools/qvlibrary builds from the same tables.
#pragma once

#include <array>
#include <span>
#include <string>

namespace TQ {

struct CatalogueRow {
    char label[3];         // two characters
    const char* category;  // one of LibraryCatalogue::kCategories
};

/// One of the library's drum loops: a bar pattern of the standard kit played at `bpm`.
struct DrumLoop {
    const char* name;
    int bpm;
    int beats;  // length in quarter notes
    /// The instrument's display title: the name and the tempo.
    std::string title() const;
};

struct LibraryCatalogue {
    static constexpr int kRows = 118;
    static constexpr int kFirstDrumKit = 98;    // rows 0-97 are pitched instruments
    static constexpr int kFirstDrumLoop = 106;  // 98-105 drum kits (the first the standard kit)
    static constexpr int kPrograms = 128;
    static constexpr int kKits = kFirstDrumLoop - kFirstDrumKit;
    static constexpr int kLoops = kRows - kFirstDrumLoop;
    static constexpr std::array<const char*, 11> kCategories{
        "Keyboard", "Tuned Percussion", "Woodwind", "Guitar / Bass", "Strings",  "Orchestral",
        "Vocal",    "Brass",            "Electronic", "Drums / Percussion", "Drum Loops"};

    std::span<const CatalogueRow> rows;
    /// One entry per program 0-127: the label of the instrument that plays it, null for none.
    std::span<const char* const> programLabels;

    /// The row whose label's first two characters are `label`'s; -1 when none.
    int categoryIndex(const char* label) const;
    /// The category of a row, null outside the table.
    const char* category(int row) const;
    /// The label that stands for a General MIDI program (0-based); null when none or outside
    /// 0-127.
    const char* programLabel(int program) const;

    /// The library's own tables.
    static const LibraryCatalogue& builtIn();
    /// The General MIDI program each pitched row (0-97) of the built-in table was made from.
    static std::span<const int, kFirstDrumKit> rowPrograms();
    /// The percussion-bank program of each kit row (98-105).
    static std::span<const int, kKits> kitPrograms();
    /// The loops of rows 106-117, in row order.
    static std::span<const DrumLoop, kLoops> drumLoops();
};

}  // namespace TQ
