// The song archive `.zq`: a zip holding the song document "Module.xml" (with the guitar
// settings after it), the audio files of the song's user samples, an optional "readme.htm",
// files that earlier saves carried, and "Archive.zip", a zip of every earlier "Module.xml"
// named by the date and time it was saved, newest first (versions saved within the two seconds
// of one zip date are numbered "_2", "_3" ... before ".xml"). The used-instruments form `.zqu`
// holds only what the song uses and keeps no history; plain `.zip` archives with a
// "Module.xml" are songs too.
//
// A save builds the new archive in a private temporary file beside the target and renames it
// over the target only once everything was written: a failed save is reported with an
// "ERROR: " line and leaves the previous file as it was. A save killed before its rename leaves
// that file behind: loading a song archive from a folder and saving any song into it remove the
// song archives' temporary files there that are the user's own and untouched for over a minute.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace TQ {

class SongHost;
class Module;
class ZipEntryList;
struct FileBuffer;

/// Results of every song reader.
inline constexpr int kLoadFailed = 0;
inline constexpr int kLoadErrors = 1;
inline constexpr int kLoadDone = 2;

/// Reads the file whole and loads it as a song archive into `target` (none: the engine's
/// song). 0 when the file cannot be read. A successful load into the engine's song makes the
/// path the engine's song path (not for "~recovery.zq"). Takes no lock: the song loader does.
int loadSongArchiveFile(SongHost& engine, const char* path, Module* target = nullptr);
/// Loads a song archive held in memory: the document (2, 1 without a `module` element, 0 cut
/// short or no "Module.xml"), then every audio file of the archive as an instrument of the song
/// ('$' followed by a character as its code), the readme page, and the engine's song state.
int loadSongArchive(SongHost& engine, FileBuffer& archive, Module* target = nullptr);
/// Reads a bare song document (the "Module.xml" an archive holds) into `target` (none: the
/// engine's song) as loadSongArchive reads an archive's, without its audio files: 2, 1 without a
/// `module` element, 0 when the file cannot be read or ends before the closing tag. Takes no
/// lock: the song loader does.
int loadSongDocumentFile(SongHost& engine, const char* path, Module* target = nullptr);

/// Writes the engine's song to an archive at `path`: flags 0x61 (DocumentFlags::kSongArchive)
/// for a song archive (".zq" appended unless the path ends in ".zq" or ".zip"), 0x7D for the
/// used-instruments form (".zqu" appended unless present). The previous song archive at the
/// path gives its document to the version history and its other files to the new archive.
/// False, with an "ERROR: " line, on any failure; the previous file then stays.
bool saveSong(SongHost& engine, const char* path, int flags);
/// Writes the engine's song as a complete archive into `bytes` (flags as saveSong) without
/// touching any file: no version history, the song path and undo history unchanged. False, with
/// an "ERROR: " line and `bytes` empty, on any failure.
bool saveSongArchive(SongHost& engine, std::string& bytes, int flags);
/// The path a save writes for `path` and `flags` (the extension rule above).
std::string songArchivePath(const char* path, int flags);

/// The names of the sample files the document of the archive at `archivePath` refers to: for
/// each `sample` element "Sample %.3d.wav" and "Sample %.3d.flac" of its index (the two forms
/// writers have stored). The list, or null when the archive or its document cannot be read.
ZipEntryList* listArchiveSamples(const char* archivePath, ZipEntryList& list);
/// The same names for a document held in memory (read from its start; the cursor moves).
void documentSampleNames(FileBuffer& document, std::vector<std::string>& names);

/// The name of a history document saved at the local date and time of a zip entry.
std::string historyEntryName(int year, int month, int day, int hour, int minute, int second);

/// The clock a save dates its new entries with (null: the system clock). For tests, which
/// need saves more than the two seconds of a zip date apart.
using ArchiveClock = std::time_t (*)();
void setArchiveClock(ArchiveClock clock);

}  // namespace TQ
