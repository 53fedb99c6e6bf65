// Ogg Vorbis decoding into an in-memory WAV image of 32-bit floats, read then by the one WAV
// parser.
#pragma once

namespace TQ {

struct FileBuffer;

class VorbisDecoder {
public:
    explicit VorbisDecoder(FileBuffer& target) : target_(target) {}
    virtual ~VorbisDecoder() = default;

    /// Decodes the file into the target image. False when the file cannot be opened or is no
    /// Vorbis stream, when its channel count is not 1 or 2 (an "ERROR: " message says so), or
    /// when its image would not fit in memory or in 32-bit sizes. A stream that delivers fewer
    /// samples than it announced ends in silence.
    virtual bool decode(const char* path);

private:
    FileBuffer& target_;
};

}  // namespace TQ
