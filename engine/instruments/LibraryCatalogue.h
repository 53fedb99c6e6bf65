// The built-in library's catalogue: a fixed table of {two-character label, category} rows that
// gives every library instrument its category, and the table that names, for each General MIDI
// program, the library instrument that stands for it.
//
// The rows are content of the built-in library and must agree with the labels of the library
// document shipped with it; until that document joins, the built-in tables are empty and every
// lookup in them finds nothing.
#pragma once

#include <array>
#include <span>

namespace TQ {

struct CatalogueRow {
    char label[3];         // two characters
    const char* category;  // one of LibraryCatalogue::kCategories
};

struct LibraryCatalogue {
    static constexpr int kRows = 118;
    static constexpr int kFirstDrumKit = 98;    // rows 0-97 are pitched instruments
    static constexpr int kFirstDrumLoop = 106;  // 98-105 drum kits (the first the standard kit)
    static constexpr int kPrograms = 128;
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
};

}  // namespace TQ
