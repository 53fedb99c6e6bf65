#include "engine/instruments/FlacCodec.h"

#include "engine/instruments/SampleData.h"
#include "engine/io/FileBuffer.h"
#include "platform/Files.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace TQ {

namespace {

// Writes `bytes` little-endian bytes of `value` at the cursor; false when they do not all fit.
bool putBytes(FileBuffer& b, std::uint32_t value, int bytes) {
    if (b.remaining() < static_cast<std::uint32_t>(bytes)) return false;
    for (int i = 0; i < bytes; ++i) *b.cursor++ = static_cast<char>((value >> (8 * i)) & 0xFF);
    return true;
}

bool putTag(FileBuffer& b, const char* tag) {
    if (b.remaining() < 4) return false;
    std::memcpy(b.cursor, tag, 4);
    b.cursor += 4;
    return true;
}

}  // namespace

void FlacImageWriter::metadata(const ::FLAC__StreamMetadata* metadata) {
    if (!metadata || metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& info = metadata->data.stream_info;
    totalSamples = info.total_samples;
    sampleRate = info.sample_rate;
    channels = info.channels;
    bitsPerSample = info.bits_per_sample;
    const std::uint64_t bytes = static_cast<std::uint64_t>(channels) * (bitsPerSample / 8) * totalSamples + 44;
    // Images are addressed with 32 bits, and a stream cannot deliver more than its data holds:
    // a larger claim gets no image and is refused on its first frame.
    if (bytes <= 0xFFFFFFFFull && bytes - 44 <= sourceBytes * kMostBytesPerByte)
        target.allocate(static_cast<std::uint32_t>(bytes));
}

bool FlacImageWriter::write(const ::FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
    const std::uint64_t dataSize = static_cast<std::uint64_t>(channels) * (bitsPerSample / 8) * totalSamples;
    if (target.size < dataSize) return false;
    if (totalSamples == 0) {
        std::printf("ERROR: no total_samples count in STREAMINFO\n");
        return false;
    }
    if (channels > 2 || (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24)) {
        std::printf("ERROR: only supports 8, 16 and 24-bit mono/stereo files\n");
        return false;
    }
    // A frame must match the stream it belongs to: its channels are the arrays handed in.
    if (frame->header.channels != channels || frame->header.bits_per_sample != bitsPerSample) {
        std::printf("ERROR: only supports 8, 16 and 24-bit mono/stereo files\n");
        return false;
    }
    const int width = static_cast<int>(bitsPerSample / 8);
    if (target.cursor == target.data) {
        const std::uint32_t size = static_cast<std::uint32_t>(dataSize);
        bool ok = putTag(target, "RIFF") && target.putU32(size + 36) && putTag(target, "WAVE") &&
                  putTag(target, "fmt ") && target.putU32(16) && putBytes(target, 1, 2) &&
                  putBytes(target, channels, 2) && target.putU32(sampleRate) &&
                  target.putU32(static_cast<std::uint32_t>(width) * channels * sampleRate) &&
                  putBytes(target, static_cast<std::uint32_t>(width) * channels, 2) &&
                  putBytes(target, bitsPerSample, 2) && putTag(target, "data") && target.putU32(size);
        if (!ok) {
            std::printf("ERROR: write error\n");
            return false;
        }
    }
    for (std::uint32_t i = 0; i < frame->header.blocksize; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const FLAC__int32 v = buffer[c][i];
            const std::uint32_t stored = width == 1 ? static_cast<std::uint32_t>(v + 128) : static_cast<std::uint32_t>(v);
            if (!putBytes(target, stored, width)) {
                std::printf("ERROR: write error\n");
                return false;
            }
        }
    }
    return true;
}

::FLAC__StreamDecoderWriteStatus FLACDecoder::write_callback(const ::FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[]) {
    return image.write(frame, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                      : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void FLACDecoder::metadata_callback(const ::FLAC__StreamMetadata* metadata) { image.metadata(metadata); }

void FLACDecoder::error_callback(::FLAC__StreamDecoderErrorStatus status) {
    std::printf("Got error callback: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
}

::FLAC__StreamDecoderReadStatus FLACDecoder2::read_callback(FLAC__byte buffer[], size_t* bytes) {
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    std::size_t available = source.cursor && source.cursor < source.end ? source.remaining() : 0;
    std::size_t count = *bytes < available ? *bytes : available;
    if (count) std::memcpy(buffer, source.cursor, count);
    if (count) source.cursor += count;
    *bytes = count;
    return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

::FLAC__StreamDecoderWriteStatus FLACDecoder2::write_callback(const ::FLAC__Frame* frame,
                                                              const FLAC__int32* const buffer[]) {
    return image.write(frame, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                      : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void FLACDecoder2::metadata_callback(const ::FLAC__StreamMetadata* metadata) { image.metadata(metadata); }

void FLACDecoder2::error_callback(::FLAC__StreamDecoderErrorStatus status) {
    std::printf("FLAC Error: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
}

bool SampleData::readFlacMemory(FileBuffer& source) {
    FileBuffer image;
    bool decoded;
    {
        FLACDecoder2 decoder(source, image);
        decoder.image.sourceBytes = source.cursor && source.cursor < source.end ? source.remaining() : 0;
        decoder.set_md5_checking(true);
        decoded = decoder.init() == FLAC__STREAM_DECODER_INIT_STATUS_OK && decoder.process_until_end_of_stream() &&
                  decoder.get_state() != FLAC__STREAM_DECODER_ABORTED;
        decoder.finish();
    }
    if (!decoded || !image.data) return false;
    image.cursor = image.data;
    return readWav(image, nullptr);
}

bool SampleData::readFlacFile(const char* path) {
    if (!path) return false;
    std::uint64_t size = 0;
    std::FILE* file = openFile(path, size);
    if (!file) return false;
    FileBuffer image;
    bool decoded;
    {
        FLACDecoder decoder(image);
        decoder.image.sourceBytes = size;
        decoder.set_md5_checking(true);
        // The decoder owns the stream from here on and closes it when it finishes.
        decoded = decoder.init(file) == FLAC__STREAM_DECODER_INIT_STATUS_OK && decoder.process_until_end_of_stream() &&
                  decoder.get_state() != FLAC__STREAM_DECODER_ABORTED;
        decoder.finish();
    }
    if (!decoded || !image.data) return false;
    image.cursor = image.data;
    if (!readWav(image, nullptr)) return false;
    filename = fileNameOf(path);
    return true;
}

bool SampleData::saveFlac(const char* path) const {
    if (!path || !*path) return false;
    const bool compactOnly = buffer.compact[0] && !buffer.channel[0];
    // FLAC takes at most 24 bits: float sounds are stored at 24, which keeps their full-scale
    // range and 24 bits of resolution, and they read back as 24-bit samples.
    const int outBits = compactOnly ? 16 : (bits > 24 ? 24 : bits);
    const int count = channels;
    // As for WAV: the silent closing frame the reader adds is not part of the sound, so a
    // sample that came through the reader does not grow by a frame with every save and load.
    const std::int32_t written = header[0] != 0 && frames > 0 ? frames - 1 : frames;
    if (count < 1 || count > 2 || outBits < 4 || written < 0) return false;

    FLACEncoder encoder;
    bool settings = encoder.set_verify(true);
    settings = encoder.set_compression_level(5) && settings;
    settings = encoder.set_channels(static_cast<std::uint32_t>(count)) && settings;
    settings = encoder.set_bits_per_sample(static_cast<std::uint32_t>(outBits)) && settings;
    settings = encoder.set_sample_rate(sampleRate) && settings;
    settings = encoder.set_total_samples_estimate(static_cast<FLAC__uint64>(written)) && settings;

    // Written into a private file beside the target that replaces it only once complete, so
    // that a failed save never leaves half a file in the target's place.
    return static_cast<bool>(System::replaceFile(path, [&](const System::TemporaryFile& temporary) {
        // The encoder closes the stream it writes when it finishes: it gets one of its own.
        std::FILE* file = System::duplicateStream(temporary.fd, "w+b");
        if (!file) return false;
        if (encoder.init(file) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            std::fclose(file);  // the encoder does not take a file it failed to start on
            return false;
        }
        bool processed = false;
        if (settings) {
            const std::size_t total = static_cast<std::size_t>(written) * static_cast<std::size_t>(count);
            std::unique_ptr<FLAC__int32[]> interleaved(new (std::nothrow) FLAC__int32[total ? total : 1]);
            if (interleaved) {
                const std::int64_t highest = (std::int64_t{1} << (outBits - 1)) - 1;
                double m = 1.0;
                if (buffer.scale != 0.0f) m = std::ldexp(1.0, outBits);
                else if (bits > 24) m = std::ldexp(1.0, outBits - bits);  // integer-range values wider than FLAC takes
                for (std::int32_t i = 0; i < written; ++i) {
                    for (int c = 0; c < count; ++c) {
                        std::int64_t v;
                        if (compactOnly) {
                            v = buffer.compact[c] && static_cast<std::uint32_t>(i) < buffer.capacity
                                    ? static_cast<std::int64_t>(buffer.compact[c][i]) - 32768
                                    : 0;
                        } else {
                            double h = m * static_cast<double>(value(c, i));
                            h = std::isnan(h) ? 0.0 : std::fmax(-4.0e9, std::fmin(4.0e9, h));
                            v = static_cast<std::int64_t>(std::trunc(h));
                        }
                        v = v < -highest - 1 ? -highest - 1 : (v > highest ? highest : v);
                        interleaved[static_cast<std::size_t>(i) * count + c] = static_cast<FLAC__int32>(v);
                    }
                }
                processed = encoder.process_interleaved(interleaved.get(), static_cast<std::uint32_t>(written));
            }
        }
        const bool finished = encoder.finish();  // closes the file
        return settings && processed && finished;
    }));
}

}  // namespace TQ
