// FLAC decoding straight into a sample's arrays, in the form the sample keeps (32-bit floats or
// 16-bit compact values), and FLAC encoding of a sample, over libFLAC++.
#pragma once

#include "engine/instruments/SampleData.h"

#include <FLAC++/decoder.h>
#include <FLAC++/encoder.h>

#include <cstdint>

namespace TQ {

struct FileBuffer;

/// The decoding state both FLAC decoders share: the stream's facts and the sound being written.
/// The sound is built apart and handed to the target only when decoding succeeded, so that a
/// failed decode leaves the target as it was. What it accepts and refuses, and the values it
/// makes, are those of a WAV file of the same samples read by SampleData::readWav.
struct FlacSampleWriter {
    FlacSampleWriter(SampleData& sound, SampleData::Form kept) : target(sound), form(kept) {}

    /// Keeps the stream information and sizes the arrays for it.
    void metadata(const ::FLAC__StreamMetadata* metadata);
    /// Converts one decoded frame into the arrays; false aborts decoding.
    bool write(const ::FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    /// After a decode that ran to its end: the frames no decoded frame reached, the closing
    /// silent frame and the guard frames made silent, and the sound handed to the target
    /// (cleared first). False, with the target untouched, when no frame was decoded.
    bool finish();

    SampleData& target;  // not owned
    SampleData::Form form;
    // Bytes of FLAC data there are to decode: no frame of FLAC expands one byte into more than
    // kMostBytesPerByte bytes of samples, so a stream that claims more is refused before its
    // arrays are allocated.
    std::uint64_t sourceBytes = 0;
    static constexpr std::uint64_t kMostBytesPerByte = 65536;
    std::uint64_t totalSamples = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;

private:
    bool allocate();

    StereoBuffer sound_;
    bool claimFits_ = false;     // the stream's claimed size is one a sample may be given
    bool refused_ = false;       // allocation was refused (with its message)
    std::uint64_t written_ = 0;  // frames converted
    float scale_ = 0.0f;
};

/// Decodes a FLAC file.
class FLACDecoder : public FLAC::Decoder::File {
public:
    FLACDecoder(SampleData& target, SampleData::Form form) : sound(target, form) {}

    FlacSampleWriter sound;

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override;
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override;
};

/// Decodes FLAC data held in memory, from `begin` to `end` (it never seeks).
class FLACDecoder2 : public FLAC::Decoder::Stream {
public:
    FLACDecoder2(const char* from, const char* to, SampleData& target, SampleData::Form form)
        : cursor(from), end(to), sound(target, form) {}

    const char* cursor;  // the next byte to hand the decoder; not owned
    const char* end;
    FlacSampleWriter sound;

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
