/*
 * Compile-time tables for the built-in library and the lookups that read them. The row table is
 * the one ordered list: pitched rows, then kits, then loops, and a row's position ties it to its
 * entry in the program, kit or loop table. makeProgramTables walks the programs once while
 * compiling and fills both directions, program to label and pitched row to program. The static
 * accessors hand out views of these constants, and builtIn joins the rows and program labels into
 * the catalogue whose member lookups callers use.
 */
#include "engine/instruments/LibraryCatalogue.h"

namespace TQ {

namespace {

// These spellings repeat the entries of LibraryCatalogue::kCategories. Nothing here checks one
// against the other, so a renamed category has to change in both places.
constexpr const char* kKeys = "Keyboard";
constexpr const char* kTuned = "Tuned Percussion";
constexpr const char* kWinds = "Woodwind";
constexpr const char* kGuitars = "Guitar / Bass";
constexpr const char* kStrings = "Strings";
constexpr const char* kOrchestra = "Orchestral";
constexpr const char* kVoice = "Vocal";
constexpr const char* kBrass = "Brass";
constexpr const char* kSynths = "Electronic";
constexpr const char* kDrums = "Drums / Percussion";
constexpr const char* kLoops = "Drum Loops";

// Songs name library instruments by these labels: a shipped label never changes. Rows 0-97
// follow the General MIDI programs they stand for (rowPrograms), 98-105 are the kits
// (kitPrograms), 106-117 the loops (drumLoops).
constexpr CatalogueRow kRowTable[LibraryCatalogue::kRows] = {
    {"Pn", kKeys},
    {"EG", kKeys},
    {"HT", kKeys},
    {"E1", kKeys},
    {"Hp", kKeys},
    {"Cv", kKeys},
    {"Ce", kTuned},
    {"Gl", kTuned},
    {"MB", kTuned},
    {"Vb", kTuned},
    {"Mr", kTuned},
    {"Xy", kTuned},
    {"TB", kTuned},
    {"Dc", kTuned},
    {"DO", kKeys},
    {"RO", kKeys},
    {"CO", kKeys},
    {"Rd", kKeys},
    {"Ac", kKeys},
    {"Hm", kWinds},
    {"TA", kKeys},
    {"NG", kGuitars},
    {"SG", kGuitars},
    {"JG", kGuitars},
    {"CG", kGuitars},
    {"Mu", kGuitars},
    {"OG", kGuitars},
    {"DG", kGuitars},
    {"GH", kGuitars},
    {"AB", kGuitars},
    {"FB", kGuitars},
    {"Fr", kGuitars},
    {"S1", kGuitars},
    {"B1", kGuitars},
    {"Vn", kStrings},
    {"Va", kStrings},
    {"Vc", kStrings},
    {"Cb", kStrings},
    {"TS", kStrings},
    {"PS", kStrings},
    {"Ha", kStrings},
    {"Ti", kOrchestra},
    {"SE", kOrchestra},
    {"SS", kOrchestra},
    {"Ch", kVoice},
    {"VO", kVoice},
    {"SV", kVoice},
    {"OH", kOrchestra},
    {"Tp", kBrass},
    {"Tb", kBrass},
    {"Tu", kBrass},
    {"MT", kBrass},
    {"FH", kBrass},
    {"BS", kBrass},
    {"SB", kBrass},
    {"Sx", kWinds},
    {"AS", kWinds},
    {"Tn", kWinds},
    {"BX", kWinds},
    {"Ob", kWinds},
    {"EH", kWinds},
    {"Bn", kWinds},
    {"Cl", kWinds},
    {"Pc", kWinds},
    {"Fl", kWinds},
    {"Rc", kWinds},
    {"PF", kWinds},
    {"BB", kWinds},
    {"Sk", kWinds},
    {"Wh", kWinds},
    {"Oc", kWinds},
    {"L1", kSynths},
    {"L2", kSynths},
    {"L3", kSynths},
    {"L4", kSynths},
    {"L5", kSynths},
    {"L6", kSynths},
    {"L7", kSynths},
    {"P1", kSynths},
    {"P2", kSynths},
    {"P3", kSynths},
    {"P4", kSynths},
    {"P5", kSynths},
    {"P6", kSynths},
    {"P7", kSynths},
    {"P8", kSynths},
    {"Si", kGuitars},
    {"Bj", kGuitars},
    {"Sh", kGuitars},
    {"Ko", kGuitars},
    {"Ka", kTuned},
    {"BP", kWinds},
    {"Fd", kStrings},
    {"Sn", kWinds},
    {"Tk", kTuned},
    {"Ag", kDrums},
    {"SD", kTuned},
    {"WB", kDrums},
    // Kits
    {"DR", kDrums},
    {"Rm", kDrums},
    {"Pw", kDrums},
    {"El", kDrums},
    {"TR", kDrums},
    {"Jz", kDrums},
    {"Br", kDrums},
    {"Or", kDrums},
    // Loops
    {"Za", kLoops},
    {"Zb", kLoops},
    {"Zc", kLoops},
    {"Zd", kLoops},
    {"Ze", kLoops},
    {"Zf", kLoops},
    {"Zg", kLoops},
    {"Zh", kLoops},
    {"Zi", kLoops},
    {"Zj", kLoops},
    {"Zk", kLoops},
    {"Zl", kLoops},
};

// Entry i belongs to row 98 + i: 25 is entry 4, so it goes with row 102, "TR".
constexpr std::array<int, LibraryCatalogue::kKits> kKitProgramTable{0, 8, 16, 24, 25, 32, 40, 48};

// Entry i belongs to row 106 + i: "Waltz" is entry 10, so it is row 116, "Zk", and its 6 quarter
// notes at 150 BPM last 2.4 seconds. A list that is too short still compiles and leaves null names
// at the end, which title() cannot take.
constexpr std::array<DrumLoop, LibraryCatalogue::kLoops> kLoopTable{{
    {"Rock", 120, 4},
    {"Rock Fill", 120, 8},
    {"Funk", 100, 4},
    {"Disco", 124, 4},
    {"Shuffle", 96, 4},
    {"Hip Hop", 90, 4},
    {"Bossa", 130, 8},
    {"Reggae", 76, 4},
    {"Half Time", 140, 4},
    {"Breakbeat", 110, 8},
    {"Waltz", 150, 6},
    {"Techno", 128, 4},
}};

// The rows of programs 0-95 and 104-115, in order; a shared program plays its predecessor's
// row.
constexpr bool shared(int program) {
    // Each entry removes one row from the numbering, so adding or dropping a program here shifts
    // every pitched row after it.
    for (int p : {1, 5, 17, 34, 37, 39, 49, 51, 63, 87})
        if (p == program) return true;
    return false;
}

// Programs 96-103 and 116-127 have no instrument: their labels stay null and they use up no row.
constexpr bool covered(int program) { return (program >= 0 && program <= 95) || (program >= 104 && program <= 115); }

struct ProgramTables {
    std::array<const char*, LibraryCatalogue::kPrograms> labels{};
    std::array<int, LibraryCatalogue::kFirstDrumKit> rowPrograms{};
};

// Only a program that opens a row advances the row counter. Program 0 opens row 0, "Pn"; program 1
// is shared and gets "Pn" as well; program 2 opens row 1, "EG". After the gap, program 104 opens
// row 86, "Si".
constexpr ProgramTables makeProgramTables() {
    ProgramTables t;
    int row = -1;
    for (int p = 0; p < LibraryCatalogue::kPrograms; ++p) {
        if (!covered(p)) continue;
        // The row < 0 test makes the first covered program open a row even if it were listed as
        // shared, so the table is never read at index -1.
        if (!shared(p) || row < 0) t.rowPrograms[static_cast<std::size_t>(++row)] = p;
        t.labels[static_cast<std::size_t>(p)] = kRowTable[row].label;
    }
    return t;
}

constexpr ProgramTables kTables = makeProgramTables();
// 108 covered programs less 10 shared ones make 98 rows, the last opened by program 115. One
// shared entry too many leaves this slot 0 and fails here; one too few indexes past the array,
// which a constant expression does not allow.
static_assert(kTables.rowPrograms[LibraryCatalogue::kFirstDrumKit - 1] == 115, "98 pitched rows");

}  // namespace

// The comparison is case-sensitive, so "TB" finds row 12 and "Tb" row 49. Characters after the
// second are ignored, and the first matching row wins.
int LibraryCatalogue::categoryIndex(const char* label) const {
    if (!label) return -1;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const char* l = rows[r].label;
        // An empty label ends at its first character, so the second is not read.
        if (l[0] == label[0] && (label[0] == 0 || l[1] == label[1])) return static_cast<int>(r);
    }
    return -1;
}

const char* LibraryCatalogue::category(int row) const {
    // The sign is tested before the cast, which would turn a negative row into a huge index. The
    // bound is the span's own size, as a catalogue can view a table other than the built-in one.
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return nullptr;
    return rows[static_cast<std::size_t>(row)].category;
}

const char* LibraryCatalogue::programLabel(int program) const {
    if (program < 0 || static_cast<std::size_t>(program) >= programLabels.size()) return nullptr;
    return programLabels[static_cast<std::size_t>(program)];
}

const LibraryCatalogue& LibraryCatalogue::builtIn() {
    // The spans own nothing; they view constants that last as long as the program, so the returned
    // reference and its labels stay valid.
    static const LibraryCatalogue catalogue{kRowTable, kTables.labels};
    return catalogue;
}

std::span<const int, LibraryCatalogue::kFirstDrumKit> LibraryCatalogue::rowPrograms() { return kTables.rowPrograms; }

std::span<const int, LibraryCatalogue::kKits> LibraryCatalogue::kitPrograms() { return kKitProgramTable; }

std::span<const DrumLoop, LibraryCatalogue::kLoops> LibraryCatalogue::drumLoops() { return kLoopTable; }

// Gives "Rock (120 BPM)" for the first loop.
std::string DrumLoop::title() const { return std::string(name) + " (" + std::to_string(bpm) + " BPM)"; }

}  // namespace TQ
