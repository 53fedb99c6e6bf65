// What kind of file a path names, from its extension and, for archives, from the entries the
// archive holds. The loaders, the file browser and the song loader dispatch on these numbers.
// Extensions compare without regard to case; both '/' and '\\' separate folders.
#pragma once

namespace TQ {

/// A ".zip" or ".zq*" file of at least 17 bytes that starts with "PK".
bool isZipArchive(const char* path);
bool isDirectory(const char* path);
/// ".mpl".
bool isPlaylistFile(const char* path);
/// ".sf2" exactly.
bool isSoundFontFile(const char* path);

/// 2 SFZ text, 3 one preset of a SoundFont ("bank.sf2::12"), 1 zipped instrument, 0 otherwise.
int instrumentFileKind(const char* path);
/// The kinds of song file the song loader reads; the numbers index its readers.
enum class SongFileKind {
    none = 0,
    archive = 1,  // a song archive
    it = 2,
    s3m = 3,
    xm = 4,
    mod = 5,
    midi = 6,             // a Standard MIDI File
    usedInstruments = 7,  // a song archive of the used instruments
};

/// The module kinds: IT, XM, S3M, MOD, a song archive of the used instruments, a song archive,
/// none otherwise (never midi).
SongFileKind moduleFileKind(const char* path);
/// midi for a Standard MIDI File, else the module kind (none for a path without extension).
SongFileKind songFileKind(const char* path);
/// 1 WAV, 3 FLAC, 4 Ogg Vorbis, 2 zipped sample, 0 otherwise (also for "._" companion files
/// inside a folder).
int sampleFileKind(const char* path);

}  // namespace TQ
