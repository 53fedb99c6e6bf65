// Export of a pattern selection as a Standard MIDI File: format 0, one track, MIDI channel 1,
// 960 ticks per quarter note. Each row lasts the song's speed in tracker ticks, sub-rows play at
// their tick, tempo ('@') and speed ('A') commands of row cells are honoured, and each track of
// the selection keeps at most one sounding note.
//
// User-interface thread: it takes the song's lock (at most 1000 ms) and allocates.
#pragma once

#include "engine/model/MidiFileSelection.h"

#include <cstdint>
#include <vector>

namespace TQ {

class SongHost;
class Module;

/// Writes the selection of the engine's song to `path`. False, with nothing on disk changed, for
/// an inactive selection, a song lock not had within 1000 ms or a file that cannot be written.
/// The file is written beside the target under a private name and renamed over it only once it
/// is complete, so a failure never leaves an existing file emptied or cut short.
bool writeMidiFile(SongHost& engine, const char* path, const Selection& selection);

/// The bytes writeMidiFile writes for a selection of `song` (the caller holds the song's lock);
/// empty for an inactive selection or one naming no pattern of the song.
std::vector<std::uint8_t> encodeMidiFile(const Module& song, const Selection& selection);

}  // namespace TQ
