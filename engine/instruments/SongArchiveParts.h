// Pieces the song archive's loader, saver and sample audio operations share (not for other
// callers).
#pragma once

#include "platform/Files.h"

#include <string>

namespace TQ {

class DUVorudSample;
class SampleData;
struct FileBuffer;

namespace SongArchiveParts {

/// The program's private data folder ($XDG_DATA_HOME/Quorvenda, else
/// ~/.local/share/Quorvenda), created with mode 0700 when missing; empty when it cannot be had.
std::string userDataFolder();

/// A folder of our own (mkdtemp, mode 0700) for the temporary files of one operation, made on
/// first use in the private data folder (else in $TMPDIR or /tmp) and removed with the files in
/// it when this ends.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    /// The path of a file `name` inside the folder; empty when no folder could be made.
    std::string file(const std::string& name);

private:
    std::string folder_;
};

/// The scratch-name pattern with the sweep of what dead processes left (platform/Files).
using System::processScratchPattern;

/// The sample kind an archive entry's name suggests: 1 WAV, 3 FLAC, 4 Ogg Vorbis, 2 a zipped
/// sample only when its content lists "sample.xml" (hence `content`, which may be null for a
/// first look by name: 2 then means "perhaps"), 0 otherwise.
int entrySampleKind(const std::string& name, const FileBuffer* content);

/// Loads audio held in memory (WAV, FLAC, Ogg Vorbis or a zipped sample) into `sample` (cleared first):
/// DUVorudSample's load results. FLAC is decoded straight into `form`; the other kinds give floats.
int loadEntrySample(DUVorudSample& sample, FileBuffer& content, SampleData::Form form = SampleData::Form::floats);

/// Writes a sample's sound to `path` as FLAC or WAV.
bool saveAudioFile(const SampleData& audio, const std::string& path, bool flac);

/// The archive a save is building on this thread: sample audio stored "into the archive at
/// the path" it is building goes into it, not into a file by that name.
class ActiveArchive {
public:
    virtual ~ActiveArchive() = default;
    /// Stores a sound as entry `name` (FLAC or WAV); false when it could not.
    virtual bool addAudio(const std::string& name, const SampleData& audio, bool flac) = 0;
    virtual const std::string& path() const = 0;
    /// The archive being built by this thread, or null.
    static ActiveArchive* current();

protected:
    static void setCurrent(ActiveArchive* archive);
};

}  // namespace SongArchiveParts

}  // namespace TQ
