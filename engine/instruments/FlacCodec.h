// FLAC decoding into an in-memory WAV image (read then by the one WAV parser) and FLAC encoding
// of a sample, over libFLAC++.
#pragma once

#include <FLAC++/decoder.h>
#include <FLAC++/encoder.h>

#include <cstdint>

namespace TQ {

struct FileBuffer;

/// The decoding state both FLAC decoders share: the stream's facts and the image being written.
struct FlacImageWriter {
    explicit FlacImageWriter(FileBuffer& image) : target(image) {}

    /// Keeps the stream information and sizes the image for it.
    void metadata(const ::FLAC__StreamMetadata* metadata);
    /// Appends one decoded frame to the image (the WAV header first); false aborts decoding.
    bool write(const ::FLAC__Frame* frame, const FLAC__int32* const buffer[]);

    FileBuffer& target;  // the WAV image, not owned
    // Bytes of FLAC data there are to decode: no frame of FLAC expands one byte into more than
    // kMostBytesPerByte bytes of samples, so a stream that claims more is refused before its
    // image is allocated.
    std::uint64_t sourceBytes = 0;
    static constexpr std::uint64_t kMostBytesPerByte = 65536;
    std::uint64_t totalSamples = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
};

/// Decodes a FLAC file.
class FLACDecoder : public FLAC::Decoder::File {
public:
    explicit FLACDecoder(FileBuffer& target) : image(target) {}

    FlacImageWriter image;

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override;
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override;
};

/// Decodes FLAC data held in memory, from the source's cursor on (it never seeks).
class FLACDecoder2 : public FLAC::Decoder::Stream {
public:
    FLACDecoder2(FileBuffer& from, FileBuffer& target) : source(from), image(target) {}

    FileBuffer& source;  // not owned
    FlacImageWriter image;

protected:
    ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override;
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override;
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override;
};

class FLACEncoder : public FLAC::Encoder::File {
public:
    ~FLACEncoder() override = default;
};

}  // namespace TQ
