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
/// 2 IT, 4 XM, 3 S3M, 5 MOD, 7 song archive of the used instruments, 1 song archive, 0 otherwise.
int moduleFileKind(const char* path);
/// 6 Standard MIDI File, else the module kind (0 for a path without extension).
int songFileKind(const char* path);
/// 1 WAV, 3 FLAC, 4 Ogg Vorbis, 2 zipped sample, 0 otherwise (also for "._" companion files
/// inside a folder).
int sampleFileKind(const char* path);

}  // namespace TQ
