/*
 * Decodes Ogg Vorbis through libvorbisfile, from a file or from memory, into a WAV image that
 * readWav then parses. Both ways of opening end in decodeOpened, which sizes the image from the
 * announced length, writes a 44-byte header and interleaved floats, and rewinds the cursor. The
 * memory route gives the library callbacks over a MemoryStream. An opened stream has to be
 * released with ov_clear on every way out.
 */
#include "engine/instruments/OggDecoder.h"

#include "engine/support/MessageSink.h"
#include "engine/instruments/SampleData.h"
#include "engine/io/FileBuffer.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace TQ {

namespace {

// Writes all four bytes or none, so the header calls can be chained with &&.
bool putTag(FileBuffer& b, const char* tag) {
    if (b.remaining() < 4) return false;
    std::memcpy(b.cursor, tag, 4);
    b.cursor += 4;
    return true;
}

// Low byte first, as WAV requires, whatever the byte order of the machine.
bool putU16(FileBuffer& b, std::uint32_t v) {
    if (b.remaining() < 2) return false;
    *b.cursor++ = static_cast<char>(v & 0xFF);
    *b.cursor++ = static_cast<char>((v >> 8) & 0xFF);
    return true;
}

// A stream in memory for libvorbisfile's callbacks.
struct MemoryStream {
    const char* data;
    std::size_t size;
    // Stays between 0 and size, both included; readMemory subtracts it from size without a check
    // of its own.
    std::size_t position;
};

// Follows fread: only whole items are copied and their number is returned, 0 at the end. With 10
// bytes left and items of 4, it copies 8 bytes and returns 2.
std::size_t readMemory(void* into, std::size_t size, std::size_t count, void* source) {
    auto* m = static_cast<MemoryStream*>(source);
    if (size == 0) return 0;
    const std::size_t items = std::min(count, (m->size - m->position) / size);
    std::memcpy(into, m->data + m->position, items * size);
    m->position += items * size;
    return items;
}

int seekMemory(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<MemoryStream*>(source);
    const ogg_int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->position)
                             : whence == SEEK_END ? static_cast<ogg_int64_t>(m->size)
                                                  : -1;
    // The offset is compared with the room on either side before it is added, so the sum cannot
    // overflow. In 100 bytes at position 40, a relative seek of 60 reaches the end and is allowed;
    // 61 is refused. An unknown whence has base -1 and fails too.
    if (base < 0 || offset < -base || offset > static_cast<ogg_int64_t>(m->size) - base) return -1;
    m->position = static_cast<std::size_t>(base + offset);
    return 0;
}

// Counted from the source's cursor at opening, not from the start of its buffer.
long tellMemory(void* source) { return static_cast<long>(static_cast<MemoryStream*>(source)->position); }

}  // namespace

bool VorbisDecoder::decode(const char* path) {
    if (!path) return false;
    std::uint64_t size = 0;
    std::FILE* file = SampleData::openFile(path, size);
    if (!file) return false;
    OggVorbis_File vorbis;
    if (ov_open(file, &vorbis, nullptr, 0) != 0) {
        std::fclose(file);  // ov_open takes the file only when it succeeds
        return false;
    }
    // The file now belongs to the stream, and the ov_clear in decodeOpened closes it.
    return decodeOpened(vorbis);
}

bool VorbisDecoder::decodeMemory(const FileBuffer& source) {
    if (!source.data || !source.cursor || source.cursor >= source.end) return false;
    MemoryStream stream{source.cursor, static_cast<std::size_t>(source.end - source.cursor), 0};
    // No close callback, since the bytes belong to the caller. Seek and tell are needed:
    // libvorbisfile can state a total length only for a seekable stream.
    const ov_callbacks callbacks{readMemory, seekMemory, nullptr, tellMemory};
    OggVorbis_File vorbis;
    if (ov_open_callbacks(&stream, &vorbis, nullptr, 0, callbacks) != 0) return false;
    // The stream variable is a local that the callbacks point to; decodeOpened clears the decoder
    // before it goes out of scope.
    return decodeOpened(vorbis);
}

std::uint64_t VorbisDecoder::imageSize(const FileBuffer& source) {
    if (!source.data || !source.cursor || source.cursor >= source.end) return 0;
    MemoryStream stream{source.cursor, static_cast<std::size_t>(source.end - source.cursor), 0};
    const ov_callbacks callbacks{readMemory, seekMemory, nullptr, tellMemory};
    OggVorbis_File vorbis;
    if (ov_open_callbacks(&stream, &vorbis, nullptr, 0, callbacks) != 0) return 0;
    const ogg_int64_t total = ov_pcm_total(&vorbis, -1);
    const vorbis_info* info = ov_info(&vorbis, -1);
    std::uint64_t size = 0;
    // 1000 stereo frames give 1000 * 2 * 4 + 44 = 8044 bytes. A length above 2^40 frames yields a
    // huge fixed value instead of a product that could overflow; an empty or unknown length yields
    // 0.
    if (info && total > 0 && info->channels > 0)
        size = total > (ogg_int64_t{1} << 40) ? UINT64_MAX / 2
                                              : static_cast<std::uint64_t>(total) * static_cast<std::uint64_t>(info->channels) * 4 + 44;
    ov_clear(&vorbis);
    return size;
}

bool VorbisDecoder::decodeOpened(OggVorbis_File& vorbis) {
    const ogg_int64_t total = ov_pcm_total(&vorbis, -1);
    const vorbis_info* info = ov_info(&vorbis, -1);
    if (!info || total < 0) {
        ov_clear(&vorbis);
        return false;
    }
    // A sample holds one or two channel arrays: anything else is refused before writing.
    const int channels = info->channels;
    if (channels < 1 || channels > 2) {
        postMessage("ERROR: Ogg Vorbis stream with " + std::to_string(channels) +
                        " channels cannot be loaded; a sample holds one or two channels.",
                    kLogMessage, 1.0f);
        ov_clear(&vorbis);
        return false;
    }
    const std::uint64_t dataSize = static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(total) * 4;
    // The limit is tested in 64 bits, before the size is narrowed for the 32-bit header fields.
    if (dataSize + 44 > 0xFFFFFFFFull || !target_.allocate(static_cast<std::uint32_t>(dataSize + 44))) {
        ov_clear(&vorbis);
        return false;
    }
    const auto rate = static_cast<std::uint32_t>(info->rate);
    const auto size = static_cast<std::uint32_t>(dataSize);
    // The calls follow the byte order of the header. The RIFF size leaves out its own 8 bytes:
    // 8000 bytes of data make an image of 8044 and a RIFF size of 8036.
    putTag(target_, "RIFF") && target_.putU32(size + 36) && putTag(target_, "WAVE") && putTag(target_, "fmt ") &&
        target_.putU32(16) && putU16(target_, 3) && putU16(target_, static_cast<std::uint32_t>(channels)) &&
        target_.putU32(rate) && target_.putU32(static_cast<std::uint32_t>(channels) * rate * 4) &&
        putU16(target_, static_cast<std::uint32_t>(channels) * 4) && putU16(target_, 32) && putTag(target_, "data") &&
        target_.putU32(size);

    int link = 0;
    for (;;) {
        float** pcm = nullptr;
        // Returns frames per channel, at most 1024, in buffers owned by the library, so they are
        // copied out before the next call.
        const long got = ov_read_float(&vorbis, &pcm, 1024, &link);
        if (got == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
        // Zero is the end of the stream. Other errors also stop here, and what was decoded so far
        // is kept as a success.
        if (got <= 0) break;
        // Chained streams may change their channel count: only channels both have are taken.
        const vorbis_info* linkInfo = ov_info(&vorbis, link);
        const int present = linkInfo ? linkInfo->channels : 0;
        // Stops at the last whole frame that fits, in case the stream delivers more than it
        // announced.
        for (long i = 0; i < got && target_.remaining() >= static_cast<std::uint32_t>(channels) * 4; ++i) {
            for (int c = 0; c < channels; ++c) {
                // A mono link in a stereo image leaves the right channel silent; a stereo link in
                // a mono image gives only its first channel.
                const float v = c < present ? pcm[c][i] : 0.0f;
                std::memcpy(target_.cursor, &v, 4);
                target_.cursor += 4;
            }
        }
        if (target_.remaining() < static_cast<std::uint32_t>(channels) * 4) break;
    }
    // The image came zero-filled: what the stream did not deliver stays silent.
    ov_clear(&vorbis);
    target_.cursor = target_.data;
    return true;
}

// The image is a temporary that lives until readWav has parsed it.
bool SampleData::readOggMemory(const FileBuffer& source) {
    FileBuffer image;
    VorbisDecoder decoder(image);
    if (!decoder.decodeMemory(source)) return false;
    image.cursor = image.data;
    return readWav(image, nullptr);
}

bool SampleData::readOggFile(const char* path) {
    FileBuffer image;
    VorbisDecoder decoder(image);
    if (!decoder.decode(path)) return false;
    image.cursor = image.data;
    if (!readWav(image, nullptr)) return false;
    // Set only after both decoding and parsing have succeeded.
    filename = fileNameOf(path);
    return true;
}

}  // namespace TQ
