// The Standard MIDI File importer on arbitrary files: it must never read past the data, answer 0
// or 2 only, and leave a song that holds together: patterns of 1 to 256 rows, an order list that
// names only patterns, cells whose pitches and sub-rows are in range. A small library with a drum
// kit and one program lets the instrument lookups succeed as well as fail.
#include "engine/instruments/Instruments.h"
#include "engine/model/MidiFileImport.h"
#include "engine/model/Module.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Library {
    Library() {
        std::memcpy(bank.instrumentAt(3)->label, "DR", 3);
        std::memcpy(bank.instrumentAt(9)->label, "PI", 3);
        programs[0] = programs[40] = "PI";
        catalogue.programLabels = programs;
        source = {&bank, &catalogue};
    }
    TQ::DUVorudInstruments bank{163, 1};
    std::array<const char*, 128> programs{};
    TQ::LibraryCatalogue catalogue;
    TQ::MidiInstrumentSource source;
};

void check(const TQ::Module& song) {
    if (song.usedOrders < 0 || song.usedOrders > TQ::kMaxPatterns) std::abort();
    for (int o = 0; o < song.usedOrders; ++o) {
        const int p = song.orders[static_cast<std::size_t>(o)].pattern[0];
        if (p != -1 && (p < 0 || p >= TQ::kMaxPatterns)) std::abort();
    }
    for (int p = 0; p < TQ::kMaxPatterns; ++p) {
        const TQ::ModulePattern& pattern = *song.pattern(p);
        if (pattern.rowCount() < 1 || pattern.rowCount() > TQ::kMaxRows || pattern.majorStep < 1 || pattern.minorStep < 1)
            std::abort();
        for (const auto& track : pattern.tracks) {
            if (!track) continue;
            for (int r = 0; r < track->rowCount(); ++r) {
                const TQ::DUVorudRow* cell = track->findCell(r);
                if (!cell) continue;
                if (cell->pitch != TQ::Pitch::kEmpty && (cell->pitch & 0x7F) > TQ::Pitch::kOff) std::abort();
                if (cell->instrument < 0 || cell->instrument > TQ::kChainInstruments) std::abort();
                if (const auto* subrows = cell->subrows())
                    for (const TQ::DUVorudSubrow& s : *subrows)
                        if (s.index < 1 || s.index > TQ::kMaxSubrow) std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    static const std::unique_ptr<Library> library = std::make_unique<Library>();
    static const std::unique_ptr<TQ::Module> song = std::make_unique<TQ::Module>();
    const int result = TQ::importMidiFile(library->source, TQ::ImportBytes(data, size), *song);
    if (result != TQ::kImportFailed && result != TQ::kImportLoaded) std::abort();
    check(*song);
    TQ::fixImportedCells(*song);
    return 0;
}
