// The one road for opening a song: picks the reader by the file's kind (song archive, used-
// instruments archive, tracker modules, MIDI files) and loads into a target song under the
// engine song's lock.
#pragma once

#include <cstddef>

namespace TQ {

class SongHost;
class Module;

/// Loads the file at `path` into `target` (none: the engine's song). Stops all sound first,
/// waits at most 1000 ms for the engine song's lock (0 at once when it is not had), reads by
/// the file kind, then trims the song and, when it is the engine's, applies it to the engine.
/// 0 failed, 1 read with errors (or a file of no known kind), 2 loaded.
int loadSong(SongHost& engine, const char* path, Module* target = nullptr);
/// The same for a song archive held in memory (the plug-in's chunk): the bytes are copied, so
/// they need to stay valid during the call only. Same results; no song path is taken.
int loadSongArchiveBytes(SongHost& engine, const void* data, std::size_t size, Module* target = nullptr);
/// The same for a bare song document (the "Module.xml" an archive holds), which loadSong, reading
/// by the file's kind, does not take. Same results.
int loadSongDocument(SongHost& engine, const char* path, Module* target = nullptr);

}  // namespace TQ
