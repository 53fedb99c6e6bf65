// What loading, saving, importing and exporting a song need of the engine that plays it: its
// current song, the guitar models whose settings the song document carries, the song path, the
// undo history, and the steps that apply a loaded song. The engine implements the steps; a
// SongHost of its own is a song with no engine (the diagnostic tool, a song opened only to be
// converted), where nothing plays and nothing needs applying.
#pragma once

#include "engine/model/GuitarRecord.h"
#include "engine/instruments/SynthPatchXml.h"

#include <array>
#include <string>

namespace TQ {

class DUVorudInstruments;
class Module;
struct ModuleUndoTraits;
template <class Traits>
struct UndoHistory;
using Undo = UndoHistory<ModuleUndoTraits>;

class SongHost {
public:
    /// A host of `song` (not owned), or of no song.
    explicit SongHost(Module* song = nullptr) : module(song) {}
    virtual ~SongHost() = default;
    SongHost(const SongHost&) = delete;
    SongHost& operator=(const SongHost&) = delete;

    /// The host's current song (null when there is none).
    Module* module = nullptr;
    /// The two guitar models; the song document carries their settings.
    std::array<GuitarRecord, GuitarRecord::kModels> guitars;
    /// The synthesizer patches the song document carries: the engine's synthesizer, or the
    /// host's own table when it has none (a detached engine keeps them for the next save).
    SynthPatchTable ownSynthPatches;
    SynthPatchStore* synthPatches = &ownSynthPatches;
    /// The song path later saves and the title use; set by a successful load or save.
    std::string songPath;
    /// The song's undo history (not owned; null when there is none).
    Undo* undo = nullptr;

    /// Under the song's lock, before a load reads into `song`: a complete, read-only bank of the
    /// library's instruments (without sounds, at the slots the library gives them) to find the
    /// song's library instruments in while the library chained behind `song` is still being
    /// filled; null when that library is complete (or is none of the host's). Never waits.
    virtual DUVorudInstruments* libraryCatalogue(const Module& song) {
        (void)song;
        return nullptr;
    }
    /// Before a load replaces a song: silences everything. Without an engine nothing sounds;
    /// the status line is still cleared. False when nothing was silenced.
    virtual bool panic();
    /// After a song archive was read into the host's song: trims it and clears what playback
    /// kept of the previous song. False when there is no playback state (no engine).
    virtual bool resetSongState() { return false; }
    /// Takes the host's song settings into what plays it. Caller holds the song's lock.
    virtual bool applyModuleSettings() { return module != nullptr; }
    /// After a load into the host's own song, under its lock: its settings applied, the main
    /// slot re-timed, the playlists rebuilt and the channel states loaded. Nothing without an
    /// engine.
    virtual void applyLoadedSong() {}
};

}  // namespace TQ
