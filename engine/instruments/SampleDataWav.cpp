// RIFF/WAVE reading and writing for SampleData. Every size and count in the image is checked
// against the bytes that are really there before it is used.
#include "engine/support/MessageSink.h"
#include "engine/instruments/SampleData.h"
#include "engine/io/BoundedReader.h"
#include "engine/io/FileBuffer.h"

#include <cmath>
#include <cstring>
#include <string>

namespace TQ {

namespace {

// Writes the lowest byte first and moves `out` past it, so that calls follow one another through
// the image: 0x1234 in 2 bytes becomes 34 12. `bytes` may be at most 4, since shifting a 32-bit
// value by 32 is undefined.
void putLe(std::uint8_t*& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}

// The first letter of `kind` picks the last argument of the message, 1 for "ERROR: " and 0 for
// "WARNING: ", so error prefixes must keep starting with "E".
void report(const char* kind, const std::string& text) {
    postMessage(std::string(kind) + text, kLogMessage, kind[0] == 'E' ? 1.0f : 0.0f);
}

enum class Encoding { Unsigned8, Signed, Signed24In32, Float32 };

// The first five fields come from the file's format chunk; checkFormat derives the last two from
// them. decodeValue relies on both, so nothing may be decoded before the check has passed.
struct Format {
    std::uint16_t tag = 0;
    int channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t blockAlign = 0;
    int bits = 0;
    Encoding encoding = Encoding::Signed;
    int bytesPerSample = 0;
};

// The format the sample can hold, or an "ERROR: " line and false.
bool checkFormat(Format& f) {
    // Only integer PCM (1) and float (3) go on; any other tag is refused here without a message.
    if (f.tag != 1 && f.tag != 3) return false;
    if (f.channels == 0 || f.channels > 2) {
        report("ERROR: ", "WAV data with " + std::to_string(f.channels) +
                              " channels cannot be loaded; a sample holds one or two channels.");
        return false;
    }
    if (f.bits < 8) {
        report("ERROR: ", "WAV data of " + std::to_string(f.bits) +
                              " bits per sample cannot be loaded; a sample holds 8 bits or more.");
        return false;
    }
    // decodeValue copies exactly four bytes into a float, so no other width may pass.
    if (f.tag == 3 && f.bits != 32) {
        report("ERROR: ", "WAV float data of " + std::to_string(f.bits) +
                              " bits cannot be loaded; only 32-bit float data is read.");
        return false;
    }
    if (f.tag == 1 && f.bits > 32) {
        report("ERROR: ", "WAV data of " + std::to_string(f.bits) +
                              " bits per sample cannot be loaded; a sample holds at most 32 bits.");
        return false;
    }
    f.bytesPerSample = f.bits / 8;
    if (f.tag == 3) {
        f.encoding = Encoding::Float32;
    } else if (f.bits <= 8) {
        f.encoding = Encoding::Unsigned8;
    } else if (f.blockAlign / f.channels == 4 && f.bits == 24) {
        // 24 bits in 4-byte containers: the valid bits are the high ones of each container.
        f.encoding = Encoding::Signed24In32;
        // The step through the data must cover the whole container: stereo with a block of 8 bytes
        // has 8 / 2 = 4 bytes a value, although 24 / 8 is 3.
        f.bytesPerSample = 4;
    } else {
        f.encoding = Encoding::Signed;
    }
    return true;
}

// One stored value in integer range (32-bit integer data scaled to plus or minus 0.5).
float decodeValue(const Format& f, const std::uint8_t* p) {
    std::uint32_t u = 0;
    for (int i = 0; i < f.bytesPerSample; ++i) u |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    switch (f.encoding) {
        case Encoding::Unsigned8:
            // 8-bit WAV values are unsigned with silence at 128, so 0..255 becomes -128..127.
            return static_cast<float>(static_cast<std::int32_t>(u & 0xFF) - 128);
        case Encoding::Float32: {
            float v;
            std::memcpy(&v, &u, 4);
            // Float files have full scale at 1.0 and a sample at 0.5; halving here lets readWav
            // keep a scale of 1 for all 32-bit data.
            return v * 0.5f;
        }
        case Encoding::Signed24In32:
            // Drops the unused low byte and keeps the sign: 0xFFFFFF00 becomes -1.
            return static_cast<float>(static_cast<std::int32_t>(u) >> 8);
        case Encoding::Signed:
            break;
    }
    // The top bit counts as negative. For 16 bits s is 32768, so 0xFFFF gives 32767 - 32768 = -1
    // and 0x8000 gives 0 - 32768. The work is done in 64 bits because s for 32-bit data does not
    // fit int32.
    const std::int64_t s = std::int64_t{1} << (f.bits - 1);
    const std::int64_t v = static_cast<std::int64_t>(u & ~static_cast<std::uint64_t>(s)) -
                           static_cast<std::int64_t>(u & static_cast<std::uint64_t>(s));
    if (f.bits == 32) return static_cast<float>(static_cast<double>(v) / 4294967296.0);
    return static_cast<float>(v);
}

// Reads a "smpl" chunk (its header already passed) into `info`. A loop count that the chunk
// cannot hold drops the whole chunk, and `info` is left as a fresh record.
void readSampler(BoundedReader& in, std::uint32_t chunkSize, SamplerInfo& info) {
    constexpr std::size_t kHeader = 36, kLoop = 24;
    // The smaller of what the chunk claims and what the image holds, so that an inflated chunk
    // size cannot make room for loops that are not there.
    const std::size_t available = in.remaining() < chunkSize ? in.remaining() : chunkSize;
    if (in.remaining() < kHeader) {
        in.skip(chunkSize);
        return;
    }
    BoundedReader header = in;  // reads ahead; `in` moves past the header below
    header.skip(28);
    std::int32_t loopCount = static_cast<std::int32_t>(header.readU32le());
    // The loops must fit behind the 36 header bytes: a chunk of 60 bytes leaves 24, room for one
    // loop, so a count of 2 (48 bytes) is refused. Testing before the allocation keeps a wild
    // count away from `new`.
    if (loopCount < 0 || static_cast<std::uint64_t>(loopCount) * kLoop > available - (available < kHeader ? available : kHeader)) {
        report("WARNING: ", "WAV sampler chunk with " + std::to_string(loopCount) +
                                " loops does not fit its size; its loop and note settings are ignored.");
        // This also wipes what an earlier "smpl" chunk filled in.
        info.reset();
        in.skip(chunkSize);
        return;
    }
    info.manufacturer = in.readU32le();
    info.product = in.readU32le();
    info.samplePeriod = in.readU32le();
    info.unityNote = in.readU32le();
    info.pitchFraction = in.readU32le();
    info.smpteFormat = in.readU32le();
    info.smpteOffset = in.readU32le();
    in.skip(4);  // the loop count, read above
    info.loopCount = loopCount;
    info.samplerDataSize = static_cast<std::int32_t>(in.readU32le());
    info.loops.reset(new SamplerInfo::Loop[static_cast<std::size_t>(loopCount)]());
    for (std::int32_t i = 0; i < loopCount && in.remaining() >= kLoop; ++i)
        // A braced list reads its fields in order.
        info.loops[i] = {in.readU32le(), in.readU32le(), in.readU32le(),
                         in.readU32le(), in.readU32le(), in.readU32le()};
    // Sampler data lies behind the loops and is not kept; without this step the chunk walk in
    // readWav would look for a chunk header inside it.
    if (info.samplerDataSize > 0) in.skip(static_cast<std::uint32_t>(info.samplerDataSize));
}

}  // namespace

bool SampleData::readWav(FileBuffer& file, SamplerInfo* info) {
    // From here on the previous sound is gone, even if the image is then refused.
    clear();
    if (!file.data || !file.cursor) return false;
    // Must run before the cursor is reset below, since the copy is taken from where the caller
    // left it.
    if (file.cursor <= file.end && file.end - file.cursor >= kHeaderSize) std::memcpy(header, file.cursor, kHeaderSize);
    file.cursor = file.data;

    const std::size_t size = file.size;
    BoundedReader in(file.data, size);
    // Whether `tag` stands at `offset` (the cursor is left there).
    auto tagAt = [&in](std::size_t offset, const char* tag, std::size_t count) {
        return in.seek(offset) && in.startsWith(tag, count);
    };
    if (size < 12 || !tagAt(0, "RIFF", 4)) return false;
    // f is where the format fields start: 12 + 8 = 20 when their chunk comes first, or 56 behind a
    // JUNK chunk of 28 bytes (12 + 8 + 28 + 8). Other layouts are refused.
    std::size_t f = 0;
    if (size >= 16 && tagAt(8, "WAVEfmt ", 8)) f = 20;
    else if (size >= 52 && tagAt(8, "WAVEJUNK", 8) && tagAt(48, "fmt ", 4)) f = 56;
    else
        return false;
    if (size < f + 16) return false;

    Format format;
    in.seek(f);
    format.tag = in.readU16le();
    format.channels = in.readU8();  // the low byte of the 16-bit count
    in.skip(1);
    format.rate = in.readU32le();
    in.skip(4);  // bytes per second
    format.blockAlign = in.readU16le();
    format.bits = in.readU8();  // the low byte of the 16-bit width
    if (!checkFormat(format)) return false;
    sampleRate = format.rate;
    speed = static_cast<std::int32_t>(format.rate);
    bits = format.bits;

    // The walk starts after the 16 basic format bytes, whatever length the format chunk claims.
    // Two zero bytes left over from an 18-byte chunk are skipped by the loop as padding.
    in.seek(f + 16);
    bool haveData = false;
    while (in.remaining() > 0) {
        if (in.peekU8() == 0) {  // also the pad byte after an odd-sized chunk
            in.skip(1);
            continue;
        }
        // Too short for a tag and a size, so no further chunk can start here.
        if (in.remaining() < 8) break;
        BoundedReader chunkHeader = in;  // reads ahead; `in` moves past the header below
        chunkHeader.skip(4);
        const std::uint32_t chunkSize = chunkHeader.readU32le();
        if (in.startsWith("data", 4)) {
            in.skip(8);
            if (chunkSize == 0) {
                haveData = false;
                continue;
            }
            std::uint32_t dataSize = chunkSize;
            if (dataSize > in.remaining()) {
                // Streamed recordings are closed without their final sizes: take what is there.
                report("WARNING: ", "WAV data chunk claims " + std::to_string(chunkSize) + " bytes but the file holds " +
                                        std::to_string(in.remaining()) + "; the frames present are loaded.");
                // The cast loses nothing: the remainder was just found smaller than a 32-bit size.
                dataSize = static_cast<std::uint32_t>(in.remaining());
                if (dataSize == 0) {  // nothing at all: as an empty chunk
                    haveData = false;
                    continue;
                }
            }
            // Only whole frames count: 10 bytes of 16-bit stereo are 10 / 2 / 2 = 2 frames, and
            // the 2 bytes over are not decoded.
            const std::uint64_t stored = static_cast<std::uint64_t>(dataSize) / format.bytesPerSample / format.channels;
            // The one added is the closing silent frame. The limit keeps this count plus the 6
            // guard frames within int32.
            if (stored + 1 > static_cast<std::uint64_t>(kMaxFrames)) {
                report("ERROR: ", "WAV data of " + std::to_string(stored) + " frames is too long for a sample.");
                // An earlier data chunk may already have filled the buffer.
                buffer.release();
                frames = channels = 0;
                return false;
            }
            const auto count = static_cast<std::int32_t>(stored + 1);
            if (!buffer.allocate(format.channels, static_cast<std::uint32_t>(count) + 6)) {
                report("ERROR: ", "Not enough memory for a sample of " + std::to_string(count) + " frames.");
                frames = channels = 0;
                return false;
            }
            channels = format.channels;
            frames = count;
            // The frames stored fill at most the chunk's dataSize bytes.
            const std::uint8_t* p = in.readChunk(dataSize).data();
            // Values are interleaved, one per channel in each frame, so p runs straight on through
            // both loops.
            const std::size_t step = static_cast<std::size_t>(format.bytesPerSample);
            // The last frame stays silent, so that a voice ending on it fades to 0.
            for (std::int32_t i = 0; i + 1 < count; ++i)
                for (int c = 0; c < channels; ++c, p += step) buffer.channel[c][i] = decodeValue(format, p);
            haveData = true;
        } else if (in.startsWith("smpl", 4) && info) {
            in.skip(8);
            readSampler(in, chunkSize, *info);
        } else {
            // Also passes a "smpl" chunk when no `info` was given. The sum is 64-bit: in 32 bits a
            // claimed size of 0xFFFFFFF8 would wrap to 0 and the walk would never move on.
            in.skip(8ull + chunkSize);
        }
    }
    file.cursor = file.end;
    if (!haveData) return false;

    // Brings integer data to full scale 0.5: 1 / 65536 for 16 bits, so -32768 becomes -0.5. 32-bit
    // values left decodeValue in that range already. Scaling after the walk applies the factor
    // once, even when several data chunks were read.
    const float scale = bits < 32 ? static_cast<float>(1.0 / static_cast<double>(std::uint64_t{1} << bits)) : 1.0f;
    buffer.scale = scale;
    for (int c = 0; c < channels; ++c)
        for (std::uint32_t i = 0; i < buffer.capacity; ++i) buffer.channel[c][i] *= scale;
    return true;
}

bool SampleData::readWavFile(const char* path, SamplerInfo* info) {
    FileBuffer file;
    // A file that cannot be loaded leaves the present sound untouched; one that loads but is
    // refused by readWav does not.
    if (!file.load(path)) return false;
    bool ok = readWav(file, info);
    // Set after reading, because the clear() in readWav empties the name.
    if (ok) filename = fileNameOf(path);
    return ok;
}

bool SampleData::saveWav(const char* path) const {
    // A non-zero first header byte marks a sound read from a file image, whose reader added a
    // silent frame. Leaving that frame out keeps the sound from growing by one frame with each
    // load and save.
    const std::int64_t written = header[0] != 0 ? frames - 1 : frames;
    const int count = channels < 0 ? 0 : (channels > 2 ? 2 : channels);
    const int width = bits / 8;
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(width * count);
    const std::uint64_t dataSize = written > 0 ? static_cast<std::uint64_t>(written) * blockAlign : 0;
    // The size fields have 32 bits, so a sound that does not fit them is refused, not cut.
    if (dataSize + 44 > 0xFFFFFFFFull) return false;

    FileBuffer image;
    if (!image.allocate(static_cast<std::uint32_t>(dataSize + 44))) return false;
    auto* out = reinterpret_cast<std::uint8_t*>(image.data);
    std::memcpy(out, "RIFF", 4), out += 4;
    // The RIFF size counts only what follows it: 44 - 8 = 36 header bytes and the data.
    putLe(out, static_cast<std::uint32_t>(dataSize + 36), 4);
    std::memcpy(out, "WAVEfmt ", 8), out += 8;
    putLe(out, 16, 4);
    // Tag 1 is integer PCM at every width, so a sound read from 32-bit floats is written as 32-bit
    // integers.
    putLe(out, 1, 2);
    putLe(out, static_cast<std::uint32_t>(count), 2);
    putLe(out, sampleRate, 4);
    putLe(out, blockAlign * sampleRate, 4);
    putLe(out, blockAlign, 2);
    putLe(out, static_cast<std::uint32_t>(bits), 2);
    std::memcpy(out, "data", 4), out += 4;
    putLe(out, static_cast<std::uint32_t>(dataSize), 4);

    // Undoes the scale applied by readWav: 65536 for 16 bits, so 0.25 becomes 16384. Values with a
    // scale of 0 are in integer range already. For 32 bits the factor is 2^0 = 1, and the
    // multiplication by 2^32 follows below.
    const double m = buffer.scale != 0.0f ? std::ldexp(1.0, bits % 32) : 1.0;
    // The largest value of the width, 32767 for 16 bits: a full 0.5 becomes 32768 and is cut to it
    // below.
    const std::int64_t highest = bits >= 1 && bits <= 32 ? (std::int64_t{1} << (bits - 1)) - 1 : 0;
    for (std::int64_t i = 0; i < written; ++i) {
        for (int c = 0; c < count; ++c) {
            const double h = m * static_cast<double>(value(c, i));
            std::int64_t v;
            if (bits <= 8) {
                // Limited before the cast, because converting a double that does not fit the
                // integer is undefined; NaN becomes silence. At 8 bits 0.25 gives 64 + 128 = 192.
                v = static_cast<std::int64_t>(std::trunc(std::isnan(h) ? 0.0 : std::fmax(-1e9, std::fmin(1e9, h)))) + 128;
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
            } else {
                // 0.5 times 2^32 is one above the largest int32, so the top is caught before the
                // multiplication.
                if (bits == 32)
                    v = h >= 0.5 ? 0x7FFFFFFF : static_cast<std::int64_t>(std::trunc(std::fmax(h, -0.5) * 4294967296.0));
                else
                    v = static_cast<std::int64_t>(std::trunc(std::isnan(h) ? 0.0 : std::fmax(-1e12, std::fmin(1e12, h))));
                v = v < -highest - 1 ? -highest - 1 : (v > highest ? highest : v);
            }
            // The cast wraps negative values into two's complement, and putLe keeps their low
            // `width` bytes: -1 at 16 bits is stored as FF FF.
            putLe(out, static_cast<std::uint32_t>(v), width);
        }
    }
    return image.save(path);
}

}  // namespace TQ
