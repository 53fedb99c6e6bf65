// Ogg Vorbis decoding into an in-memory WAV image of 32-bit floats, read then by the one WAV
// parser.
#pragma once

#include <cstdint>

struct OggVorbis_File;

namespace TQ {

struct FileBuffer;

class VorbisDecoder {
public:
    explicit VorbisDecoder(FileBuffer& target) : target_(target) {}
    virtual ~VorbisDecoder() = default;

    /// Decodes the file into the target image. False when the file cannot be opened (nor is a
    /// FIFO, a device or a file larger than any image: SampleData::openFile) or is no Vorbis
    /// stream, when its channel count is not 1 or 2 (an "ERROR: " message says so), or when its
    /// image would not fit in memory or in 32-bit sizes. A stream that delivers fewer samples
    /// than it announced ends in silence.
    virtual bool decode(const char* path);
    /// The same for a stream held in memory (from its cursor to its end), such as an entry of a
    /// song archive; the source is only read.
    bool decodeMemory(const FileBuffer& source);
    /// The size of the image a stream in memory decodes to (from its own length statement,
    /// without decoding); 0 when it is no Vorbis stream.
    static std::uint64_t imageSize(const FileBuffer& source);

private:
    // Writes the image of an opened stream, which it then clears.
    bool decodeOpened(OggVorbis_File& vorbis);

    FileBuffer& target_;
};

}  // namespace TQ
