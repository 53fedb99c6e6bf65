// What the tracker module importers (Impulse Tracker, FastTracker 2, Scream Tracker 3,
// ProTracker) share: the calling frame and result codes, their messages, how cells reach tracks,
// how sample frames are laid out and bounded, and the clean-up pass over the imported cells.
//
// Importers run on the user-interface thread (or a loader thread) while their caller holds the
// song's lock; they allocate and read files, so never call them from the audio thread. They keep
// no state between calls and may run on several songs at once.
#pragma once

#include "engine/io/BoundedReader.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace TQ {

class Module;
class DUVorudSample;
class DUVorudSubrow;
struct Envelope;
struct FileBuffer;
struct LoopRegion;

/// What an importer needs of the engine: its current song (the target when the caller names
/// none) and its default song settings, which a failed Scream Tracker 3 import leaves behind.
/// A stand-in until the engine object exists; it reports nothing and does no work.
struct ImportEngine {
    Module* song = nullptr;
    double defaultTempo = 120.0;
    double defaultSpeed = 6.0;
    int defaultRowsPerQuarter = 4;
};

/// Result codes of every importer.
enum ImportResult : int {
    kImportFailed = 0,  // nothing usable was read: unreadable, or not of the kind
    kImportError = 1,   // read, but something was missing or skipped
    kImportLoaded = 2,
};

/// Bytes of an importer's input held in memory.
using ImportBytes = std::span<const std::uint8_t>;

namespace detail {

/// "ERROR: " + text as a log line (value 1).
void importError(std::string_view text);
/// "WARNING: " + text as a log line (value 0).
void importWarning(std::string_view text);

/// The target of an import: `module`, else the engine's song; null when neither exists.
Module* importTarget(const ImportEngine* engine, Module* module);
/// Runs `parse` over the whole file at `path`, read into memory: kImportFailed without a message
/// when it cannot be read. The target is reset first (tempo 120, speed 6, 4 rows per quarter), so
/// a failed import leaves an empty song.
int importFile(const ImportEngine* engine, const char* path, Module* module,
               int (*parse)(const ImportEngine*, FileBuffer&, Module&));
/// The same over bytes held in memory (copied into a file buffer first).
int importMemory(const ImportEngine* engine, ImportBytes bytes, Module* module,
                 int (*parse)(const ImportEngine*, FileBuffer&, Module&));

/// The cell (channel, row) of a pattern for writing, its track created (at the pattern's row
/// count) on its first cell; null outside the pattern.
DUVorudSubrow* patternCell(Module& module, int pattern, int channel, int row);

/// Sets an effect from a command letter and a value 0-255.
void setEffect(DUVorudSubrow& cell, char command, int value);
/// The effect of a command byte in the Impulse Tracker numbering (1 'A' .. 26 'Z'); 0 and
/// numbers past 'Z' give no effect ('.' "00").
void setLetterEffect(DUVorudSubrow& cell, int command, int value);
/// Converts a FastTracker 2 effect (type, parameter) into the cell's effect column (and its
/// volume for "set volume").
void convertXmEffect(DUVorudSubrow& cell, int type, int parameter);

/// Scales the whole song by `factor` (1 plays at the engine's own level, 0 silences it), as a
/// tracker's global and mixing volumes scale its mix: whole decibels go into the song's level,
/// which acts before the master compressor as the tracker's volumes act inside its mix, and the
/// remainder into its gain. Both are saved with the song, so a reloaded song keeps its level.
void setSongVolume(Module& module, double factor);
/// The factor some writers' IT and XM files play at for the channels they mix: 2/3 up to five
/// channels, about a third from 30 on, by pairs of channels (as openmpt123 renders such files,
/// measured with a sine on one channel).
double channelMixFactor(int channels);

/// Slopes of an envelope's nodes after its ticks and values were stored: nodes on the same tick
/// make a step instead of dividing by zero.
void finishEnvelope(Envelope& envelope);

/// The frames a sample may hold when `bytesPerFrame` bytes make one and `available` bytes are
/// left in the file: `claimed`, or what the file holds, with a "WARNING: " line naming `what`
/// when it holds less. Also keeps `claimed + 6` (the guard frames) from wrapping.
std::uint32_t boundFrames(std::uint32_t claimed, std::size_t bytesPerFrame, std::size_t available,
                          std::string_view what, bool& cut);
/// A loop whose end passes the sample's frames ends at the last frame; one that becomes empty
/// (begin at or after its end) is switched off.
void boundLoop(LoopRegion& loop, std::uint32_t frames);
/// Allocates `channels` arrays of frames + 6 values (zeros); false when memory is short (the
/// sample then has no frames).
bool allocateFrames(DUVorudSample& sample, int channels, std::uint32_t frames);
/// After the frames were stored: a kept overview is dropped, and the guard frames up to the
/// capacity repeat the last frame (zeros for an empty sample).
void finishFrames(DUVorudSample& sample, std::uint32_t frames);

}  // namespace detail

/// The clean-up pass run after the patterns of every tracker import: an instrument without a
/// note becomes a ditto (same instrument as the track's last note) or a note off, effect 'T'
/// becomes '@', the effects the engine has no use for ('V', 'W', most 'S' sub-commands) are
/// cleared, the pattern delay (SE1-SEF) is kept, and empty tracks and cells are released.
void fixTrackerCells(Module& module);

}  // namespace TQ
