// The rows of the file box: folder, archive and SoundFont listings and the rows of a module's or
// an instrument file's samples and instruments, with their detail texts. Folder listings stop
// early when asked to (the box's loader thread is being stopped).
#pragma once

#include "engine/draw/IDrawContext.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace TQ {

class DUVorudSample;
class Instrument;

/// What a file box lists: songs, samples or instruments.
enum class FileBoxMode { songs = 0, samples = 1, instruments = 2 };

/// Indexes into the file box's icon strip.
namespace FileIcon {
inline constexpr int kOther = 0, kFolder = 1, kSongArchive = 2, kSample = 3, kZip = 4, kModule = 5, kInstrument = 6,
                     kSoundFont = 7;
}

struct FileRow {
    std::string text;
    int icon = FileIcon::kOther;
    RGBA value = 0;  // white for rows of interest, grey for the others
    std::string detail;
    /// The sample or instrument slot the row stands for (rows of a module or instrument file);
    /// -1 for every other row.
    int slot = -1;
};

/// The colours a row's value holds.
RGBA rowOfInterest();
RGBA rowOfNoInterest();

/// A last-write or entry time, as the details print it.
struct RowDate {
    int year = 0;  // modulo 100
    int month = 0, day = 0, hour = 0, minute = 0;
};

std::string folderDetail(const RowDate& date);
std::string fileDetail(std::uint64_t size, const char* kind, const RowDate& date);
/// "Sample" with its frame count, bit depth and rate (the unit and kHz glyphs of the small font).
std::string sampleDetail(long long frames, unsigned bits, double rate);
std::string presetDetail(int index, int bank, int program);

/// The kind word and icon of a file in a folder; `interest` false for files of no known kind.
struct FileKind {
    const char* word = "---";
    int icon = FileIcon::kOther;
    bool interest = false;
};
FileKind folderFileKind(const std::string& path);

/// Rows of a folder (a path ending in "/"): its subfolders ("..", unless at the root, without a
/// detail), then every other entry but "."; in directory order. False when the folder cannot be
/// listed or the listing was stopped.
bool listFolder(const std::string& folder, std::vector<FileRow>& rows, const std::atomic<bool>* stop = nullptr);
/// Rows of a zip archive's members in archive order; members the mode looks for are marked. False
/// when the archive cannot be read.
bool listZip(const std::string& archive, FileBoxMode mode, std::vector<FileRow>& rows);
/// Presets (instrument mode) or samples (sample mode) of a SoundFont in file order; nothing in
/// song mode. False when the file cannot be read.
bool listSoundFont(const std::string& path, FileBoxMode mode, std::vector<FileRow>& rows);

/// A sample's row ("%02d: name", or the file name in parentheses), or false for an empty slot.
bool sampleRow(const DUVorudSample& sample, int number, FileRow& row);
/// An instrument's row ("%02d: name" and its audio or MIDI detail).
FileRow instrumentRow(const Instrument& instrument, int number, int distinctSamples);

}  // namespace TQ
