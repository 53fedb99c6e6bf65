// Import of Standard MIDI Files (".mid", ".smf"; formats 0, 1 and 2) as songs: patterns laid
// out from the time signatures, each MIDI track given as many adjacent channel columns as it
// plays notes at once (more where notes shorter than a tracker tick would share a cell), notes,
// pressure, controllers and tempo placed at row and tick precision (note delays and sub-rows),
// instruments from the built-in library for each channel's program (a program change belongs to
// its channel in every track, from its tick on; MIDI channel 10 plays the drum kit labelled "DR"), and
// the whole song moved so that most notes start on bar lines. Every note below key 120 gets a
// cell; only a key struck again within the tracker tick of an earlier stroke shares that
// stroke's cell (counted in one warning).
//
// Runs on the user-interface thread (or a loader thread) while the caller holds the song's lock;
// it allocates and reads files, so never call it from the audio thread. No state is kept between
// calls.
#pragma once

#include "engine/instruments/LibraryCatalogue.h"
#include "engine/model/ImportFrame.h"

namespace TQ {

class DUVorudInstruments;
class SongHost;
class Module;

/// Where the import finds instruments: the built-in library's bank and its catalogue (which
/// names the library instrument for each General MIDI program). Without a bank no lookup
/// succeeds.
struct MidiInstrumentSource {
    const DUVorudInstruments* library = nullptr;
    const LibraryCatalogue* catalogue = &LibraryCatalogue::builtIn();
};

/// Imports the file at `path` into `module` (null: the engine's song), looking instruments up in
/// the library chained behind the song's own bank. 0 failed, 2 loaded. The song is reset first
/// (tempo 120, speed 6, 4 rows per quarter), so a failed import leaves an empty song.
int importMidiFile(SongHost* engine, const char* path, Module* module);
/// The same for a file held in memory.
int importMidiFile(SongHost* engine, ImportBytes bytes, Module* module);
/// The same with the instruments looked up in `instruments`.
int importMidiFile(const MidiInstrumentSource& instruments, ImportBytes bytes, Module& module);

/// The song loader's clean-up after a MIDI import: a cell with an instrument and no pitch gets a
/// ditto, digit effects (the controllers and pressure the import placed) are cleared, and every
/// pattern releases its empty tracks and cells.
void fixImportedCells(Module& module);

}  // namespace TQ
