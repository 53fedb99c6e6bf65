#include "engine/instruments/FlacCodec.h"

#include "engine/io/FileBuffer.h"
#include "engine/support/MessageSink.h"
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

void putLe(std::uint8_t*& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 44-byte header of the PCM WAV file that holds the same samples: the sample keeps it as the
// header of what it was read from, as for a WAV file.
void wavHeader(std::uint8_t* out, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
               std::uint32_t dataSize) {
    const std::uint32_t width = bits / 8;
    std::memcpy(out, "RIFF", 4), out += 4;
    putLe(out, dataSize + 36, 4);
    std::memcpy(out, "WAVEfmt ", 8), out += 8;
    putLe(out, 16, 4);
    putLe(out, 1, 2);
    putLe(out, channels, 2);
    putLe(out, rate, 4);
    putLe(out, width * channels * rate, 4);
    putLe(out, width * channels, 2);
    putLe(out, bits, 2);
    std::memcpy(out, "data", 4), out += 4;
    putLe(out, dataSize, 4);
}

void reportError(const std::string& text) { postMessage("ERROR: " + text, kLogMessage, 1.0f); }

}  // namespace

void FlacSampleWriter::metadata(const ::FLAC__StreamMetadata* metadata) {
    if (!metadata || metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& info = metadata->data.stream_info;
    totalSamples = info.total_samples;
    sampleRate = info.sample_rate;
    channels = info.channels;
    bitsPerSample = info.bits_per_sample;
    const std::uint64_t bytes = static_cast<std::uint64_t>(channels) * (bitsPerSample / 8) * totalSamples + 44;
    // As large as its WAV image would be, which is addressed with 32 bits, and no larger than
    // the stream can deliver: a larger claim is refused on its first frame.
    claimFits_ = bytes <= 0xFFFFFFFFull && bytes - 44 <= sourceBytes * kMostBytesPerByte;
}

bool FlacSampleWriter::allocate() {
    // The reader's closing silent frame follows the stream's frames, then the guard frames.
    const std::uint64_t count = totalSamples + 1;
    if (count > static_cast<std::uint64_t>(SampleData::kMaxFrames)) {
        reportError("WAV data of " + std::to_string(totalSamples) + " frames is too long for a sample.");
        return false;
    }
    const auto values = static_cast<std::uint32_t>(count) + 6;
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Every value is written below, by a frame or as silence.
        if (form == SampleData::Form::compact) sound_.compact[c] = StereoBuffer::newCompactUnfilled(values);
        else sound_.channel[c] = StereoBuffer::newFloatsUnfilled(values);
        if (!sound_.compact[c] && !sound_.channel[c]) {
            sound_.release();
            reportError("Not enough memory for a sample of " + std::to_string(count) + " frames.");
            return false;
        }
    }
    sound_.channels = static_cast<std::int32_t>(channels);
    sound_.capacity = values;
    scale_ = static_cast<float>(1.0 / static_cast<double>(std::uint64_t{1} << bitsPerSample));
    sound_.scale = scale_;
    return true;
}

bool FlacSampleWriter::write(const ::FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
    if (!claimFits_ || refused_) return false;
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
    if (sound_.capacity == 0 && !allocate()) {
        refused_ = true;
        return false;
    }
    const std::uint32_t n = frame->header.blocksize;
    // A stream delivers no more frames than it claimed (its WAV image would have no room).
    if (written_ + n > totalSamples) {
        std::printf("ERROR: write error\n");
        return false;
    }
    // The values a WAV file of the same samples gives: the integer, scaled by 2^-bits in float.
    const float scale = scale_;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const FLAC__int32* in = buffer[c];
        if (std::uint16_t* out = sound_.compact[c]) {
            out += written_;
            for (std::uint32_t i = 0; i < n; ++i)
                out[i] = StereoBuffer::compactValue(static_cast<float>(in[i]) * scale);
        } else {
            float* values = sound_.channel[c] + written_;
            for (std::uint32_t i = 0; i < n; ++i) values[i] = static_cast<float>(in[i]) * scale;
        }
    }
    written_ += n;
    return true;
}

bool FlacSampleWriter::finish() {
    if (written_ == 0 || sound_.capacity == 0) return false;
    // Frames a stream cut short never delivered are silent, as are the closing and guard frames.
    for (std::uint32_t c = 0; c < channels; ++c) {
        if (std::uint16_t* out = sound_.compact[c]) {
            const std::uint16_t silence = StereoBuffer::compactValue(0.0f);
            for (std::uint64_t i = written_; i < sound_.capacity; ++i) out[i] = silence;
        } else {
            float* values = sound_.channel[c];
            for (std::uint64_t i = written_; i < sound_.capacity; ++i) values[i] = 0.0f;
        }
    }
    target.clear();
    const auto dataSize = static_cast<std::uint32_t>(std::uint64_t{channels} * (bitsPerSample / 8) * totalSamples);
    wavHeader(target.header, channels, sampleRate, bitsPerSample, dataSize);
    target.sampleRate = sampleRate;
    target.speed = static_cast<std::int32_t>(sampleRate);
    target.bits = static_cast<std::int32_t>(bitsPerSample);
    target.channels = static_cast<std::int32_t>(channels);
    target.frames = static_cast<std::int32_t>(totalSamples + 1);
    target.buffer.swap(sound_);
    return true;
}

::FLAC__StreamDecoderWriteStatus FLACDecoder::write_callback(const ::FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[]) {
    return sound.write(frame, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                      : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void FLACDecoder::metadata_callback(const ::FLAC__StreamMetadata* metadata) { sound.metadata(metadata); }

void FLACDecoder::error_callback(::FLAC__StreamDecoderErrorStatus status) {
    std::printf("Got error callback: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
}

::FLAC__StreamDecoderReadStatus FLACDecoder2::read_callback(FLAC__byte buffer[], size_t* bytes) {
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    const std::size_t available = cursor && cursor < end ? static_cast<std::size_t>(end - cursor) : 0;
    const std::size_t count = *bytes < available ? *bytes : available;
    if (count) std::memcpy(buffer, cursor, count);
    if (count) cursor += count;
    *bytes = count;
    return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

::FLAC__StreamDecoderWriteStatus FLACDecoder2::write_callback(const ::FLAC__Frame* frame,
                                                              const FLAC__int32* const buffer[]) {
    return sound.write(frame, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                      : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void FLACDecoder2::metadata_callback(const ::FLAC__StreamMetadata* metadata) { sound.metadata(metadata); }

void FLACDecoder2::error_callback(::FLAC__StreamDecoderErrorStatus status) {
    std::printf("FLAC Error: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
}

// No MD5 check: a mismatch would only be reported by the decoder's finish, whose answer a
// load never heeded, and the check costs a pass over every decoded value.

bool SampleData::readFlacMemory(FileBuffer& source, Form form) {
    const bool inside = source.cursor && source.cursor < source.end;
    const char* begin = inside ? source.cursor : nullptr;
    const char* end = inside ? source.end : nullptr;
    const char* reached = begin;
    const bool read = readFlac(begin, end, form, reached);
    if (inside) source.cursor += reached - begin;  // past what the decoder took
    return read;
}

bool SampleData::readFlacMemory(const void* data, std::size_t size, Form form) {
    const char* begin = static_cast<const char*>(data);
    const char* reached = begin;
    return readFlac(begin, begin ? begin + size : nullptr, form, reached);
}

bool SampleData::readFlac(const char* begin, const char* end, Form form, const char*& reached) {
    FLACDecoder2 decoder(begin, end, *this, form);
    decoder.sound.sourceBytes = begin && begin < end ? static_cast<std::uint64_t>(end - begin) : 0;
    const bool decoded = decoder.init() == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                         decoder.process_until_end_of_stream() && decoder.get_state() != FLAC__STREAM_DECODER_ABORTED;
    decoder.finish();
    reached = decoder.cursor;
    return decoded && decoder.sound.finish();
}

bool SampleData::readFlacFile(const char* path) {
    if (!path) return false;
    std::uint64_t size = 0;
    std::FILE* file = openFile(path, size);
    if (!file) return false;
    FLACDecoder decoder(*this, Form::floats);
    decoder.sound.sourceBytes = size;
    // The decoder owns the stream from here on and closes it when it finishes.
    const bool decoded = decoder.init(file) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                         decoder.process_until_end_of_stream() && decoder.get_state() != FLAC__STREAM_DECODER_ABORTED;
    decoder.finish();
    if (!decoded || !decoder.sound.finish()) return false;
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
