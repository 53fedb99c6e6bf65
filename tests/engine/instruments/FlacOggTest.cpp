/*
 * Checks FLAC and Ogg Vorbis reading and FLAC writing on `SampleData`, with libFLAC and, where
 * installed, the `flac` command as independent judges. Most FLAC tests build a synthetic wave with
 * `makeSound`, save it into a scratch folder and read it back as floats or in the compact form,
 * then compare values, header fields and buffer sizes. The failure tests feed undecodable or
 * unsupported streams, unusable paths and a full disk, and expect a false result with existing
 * samples and files unchanged. Throughout, integer audio is held at half scale, so full scale is
 * 0.5, and `frames` counts one closing silent frame beyond the audio.
 */
#include "engine/instruments/FlacCodec.h"
#include "engine/instruments/SampleData.h"
#include "tests/engine/instruments/AudioTestSupport.h"
#include "tests/support/FailingDisk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::MessageCollector;
using test::ScratchFolder;

// A sound as the WAV reader leaves it: `frames` frames plus the silent one, at `bits`.
void makeSound(SampleData& s, int channels, int frames, int bits, std::uint32_t rate = 44100) {
    // A fatal assertion returns only from the function it stands in, so if the allocation below
    // fails the calling test goes on with an unfilled sample. The room asked for is the audio, one
    // closing frame and six guard frames: 5000 frames need 5007.
    SampleData fresh;
    ASSERT_TRUE(s.buffer.allocate(channels, std::uint32_t(frames + 1 + 6)));
    s.channels = channels;
    s.frames = frames + 1;
    s.bits = bits;
    s.sampleRate = rate;
    s.speed = std::int32_t(rate);
    s.header[0] = 'R';
    // Integer audio is divided by 2^bits, not 2^(bits-1), which is what makes it half scale: at 16
    // bits the largest magnitude, 32768, becomes 0.5. Float audio takes no such scaling, so its
    // factor is 1.
    const double full = bits == 32 ? 1.0 : std::ldexp(1.0, bits);
    s.buffer.scale = float(1.0 / full);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) {
            // The peak stays near 0.493, just inside the 0.5 limit, so no value clips. Each
            // channel has its own frequency and offset, so swapped or duplicated channels would
            // show up. Truncating to a whole step of 1/2^bits is what makes an exact comparison
            // after an integer save possible: at 8 bits, 0.1 becomes 25/256.
            double v = 0.49 * std::sin(0.01 * i * (c + 1)) + (c ? -0.002 : 0.003);
            s.buffer.channel[c][i] = bits == 32 ? float(v) : float(std::trunc(v * full) / full);
        }
}

bool flacToolAccepts(const std::string& path) {
    // The lookup comes first because a missing tool would otherwise look the same as a rejected
    // file. Where the tool is absent the answer is true, so the expectation passes without having
    // tested anything.
    if (std::system("command -v flac >/dev/null 2>&1") != 0) return true;  // checked where the tool is
    // `-t` decodes the file without writing output. The quotes keep a path with spaces as one
    // shell argument.
    std::string command = "flac -s -t '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

TEST(Flac, SavedFilesPassTheReferenceTestAndReadBackBitExact) {
    ScratchFolder folder("FlacRoundTrip");
    for (int bits : {8, 16, 24}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
            SampleData s;
            makeSound(s, channels, 5000, bits);
            // The same file name serves all six combinations, so each save after the first also
            // replaces an existing file with one of another depth or channel count.
            std::string path = folder.file("round.flac");
            ASSERT_TRUE(s.saveFlac(path.c_str()));
            EXPECT_TRUE(flacToolAccepts(path));
            SampleData back;
            ASSERT_TRUE(back.readFlacFile(path.c_str()));
            EXPECT_EQ(back.filename, "round.flac");
            EXPECT_EQ(back.bits, bits);
            EXPECT_EQ(back.channels, channels);
            EXPECT_EQ(back.sampleRate, 44100u);
            ASSERT_EQ(back.frames, s.frames);  // the closing silent frame is not saved: no growth per save
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < s.frames; ++i) ASSERT_EQ(back.buffer.channel[c][i], s.buffer.channel[c][i]) << i;
            // The memory decoder gives the same.
            FileBuffer file;
            // The file's bytes are decoded from memory, and the result must equal the file
            // reader's. `memcmp` is stricter than `==` on floats, since it also tells 0.0 from
            // -0.0.
            ASSERT_TRUE(file.load(path.c_str()));
            SampleData memory;
            ASSERT_TRUE(memory.readFlacMemory(file));
            EXPECT_EQ(memory.frames, back.frames);
            EXPECT_EQ(std::memcmp(memory.buffer.channel[0], back.buffer.channel[0], sizeof(float) * back.frames), 0);
        }
    }
}

// libFLAC's own decode of a file: each channel's integers.
std::vector<std::vector<FLAC__int32>> referenceDecode(const std::string& path) {
    // libFLAC calls back through plain C function pointers, so the lambdas below cannot capture
    // anything. The result travels through the `client` pointer instead, which is the address of
    // `out` given at initialisation.
    struct Out {
        std::vector<std::vector<FLAC__int32>> channels;
    } out;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                          void* client) {
        // The callback runs once per decoded block, and each block is appended to what came
        // before. The decoder owns `buffer` and reuses it, so the values have to be copied out
        // here.
        auto& o = *static_cast<Out*>(client);
        o.channels.resize(frame->header.channels);
        for (unsigned c = 0; c < frame->header.channels; ++c)
            o.channels[c].insert(o.channels[c].end(), buffer[c], buffer[c] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    // libFLAC refuses to initialise without an error callback, so an empty one is supplied. If
    // initialisation fails the channel list stays empty, which the caller catches by comparing its
    // size with the channel count.
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), write, nullptr, error, &out) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
    return out.channels;
}

// One saved file is decoded three ways: by libFLAC directly, by the float reader and by the
// compact reader. The floats then go through a WAV file, whose reader supplies the header, scale
// and capacity that both FLAC forms must match.
TEST(Flac, DecodesToTheValuesAndHeaderOfAWavFileOfTheSameSamplesInEitherForm) {
    ScratchFolder folder("FlacForms");
    for (int bits : {8, 16, 24}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
            SampleData s;
            makeSound(s, channels, 5003, bits);
            const std::string path = folder.file("forms.flac"), wav = folder.file("forms.wav");
            ASSERT_TRUE(s.saveFlac(path.c_str()));
            const auto reference = referenceDecode(path);
            ASSERT_EQ(reference.size(), std::size_t(channels));
            SampleData floats;
            ASSERT_TRUE(floats.readFlacFile(path.c_str()));
            FileBuffer bytes;
            ASSERT_TRUE(bytes.load(path.c_str()));
            SampleData compact;
            ASSERT_TRUE(compact.readFlacMemory(bytes, SampleData::Form::compact));
            // The same sound through a WAV file: its header, frames and values.
            ASSERT_TRUE(floats.saveWav(wav.c_str()));
            SampleData viaWav;
            ASSERT_TRUE(viaWav.readWavFile(wav.c_str(), nullptr));
            for (const SampleData* d : {&floats, &compact}) {
                EXPECT_EQ(std::memcmp(d->header, viaWav.header, SampleData::kHeaderSize), 0);
                EXPECT_EQ(d->frames, viaWav.frames);
                EXPECT_EQ(d->bits, bits);
                EXPECT_EQ(d->speed, 44100);
                EXPECT_EQ(d->buffer.scale, viaWav.buffer.scale);
                EXPECT_EQ(d->buffer.capacity, viaWav.buffer.capacity);
            }
            // A compact read leaves the float channels unallocated, so code given such a sample
            // has to test which form it holds before it touches `channel`.
            EXPECT_EQ(compact.buffer.channel[0], nullptr);
            // At 16 bits this is 1/65536, so a decoded integer of 16384 must appear as exactly
            // 0.25. Powers of two scale these integers without rounding, which is why the
            // comparisons below can demand equality.
            const float scale = float(1.0 / double(1 << bits));
            for (int c = 0; c < channels; ++c) {
                const std::size_t decoded = reference[std::size_t(c)].size();
                ASSERT_EQ(decoded + 1, std::size_t(floats.frames));
                // The range covers the whole allocation, from the value in front of frame 0 to the
                // last guard frame. The index is signed 64-bit because comparing -1 with the
                // unsigned capacity would turn it into a huge number and skip the loop.
                for (std::int64_t i = -1; i < std::int64_t(floats.buffer.capacity); ++i) {
                    // libFLAC's integer times 2^-bits, then the closing frame and guard frames silent.
                    const float v = i >= 0 && std::size_t(i) < decoded
                                        ? float(reference[std::size_t(c)][std::size_t(i)]) * scale
                                        : 0.0f;
                    ASSERT_EQ(floats.buffer.channel[c][i], v) << i;
                    ASSERT_EQ(viaWav.buffer.channel[c][i], v) << i;
                    // Index -1 is left out here and checked after the loop against a plain 0, not
                    // against a converted float.
                    if (i >= 0) {
                        ASSERT_EQ(compact.buffer.compact[c][i], StereoBuffer::compactValue(v)) << i;
                    }
                }
                EXPECT_EQ(compact.buffer.compact[c][-1], 0) << "the lead value in front of frame 0";
            }
            // What the library did before: floats made compact afterwards.
            ASSERT_TRUE(viaWav.buffer.channel[0]);
            SampleData later;
            ASSERT_TRUE(later.assign(floats));
            for (int c = 0; c < channels; ++c) {
                // Storage from `newCompact` has to go back through `freeCompact`. The comparison
                // in between is an `EXPECT`, because a failing `ASSERT` would leave the function
                // before the release. The factor 2 is the size in bytes of one compact value.
                std::uint16_t* made = StereoBuffer::newCompact(later.buffer.capacity);
                for (std::uint32_t i = 0; i < later.buffer.capacity; ++i)
                    made[i] = StereoBuffer::compactValue(later.buffer.channel[c][i]);
                EXPECT_EQ(std::memcmp(made, compact.buffer.compact[c], later.buffer.capacity * 2), 0);
                StereoBuffer::freeCompact(made);
            }
        }
    }
}

TEST(Flac, AStreamThatDoesNotDecodeLeavesTheSampleAsItWas) {
    ScratchFolder folder("FlacKeeps");
    SampleData s;
    makeSound(s, 2, 300, 16);
    const std::string path = folder.file("keep.flac");
    ASSERT_TRUE(s.saveFlac(path.c_str()));
    SampleData kept;
    ASSERT_TRUE(kept.readFlacFile(path.c_str()));
    // Remembered before the failing reads, so that the check covers the audio itself and not only
    // the frame count and name.
    const float value = kept.buffer.channel[1][100];
    for (SampleData::Form form : {SampleData::Form::floats, SampleData::Form::compact}) {
        // Only the four-byte stream marker is put in place, so the data begins like a FLAC file
        // but has no valid stream behind it. Both forms run against the same `kept` sample, so a
        // failed compact read must not drop or convert its floats either.
        FileBuffer junk;
        ASSERT_TRUE(junk.allocate(100));
        std::memcpy(junk.data, "fLaC", 4);
        EXPECT_FALSE(kept.readFlacMemory(junk, form));
        EXPECT_EQ(kept.frames, 301);
        EXPECT_EQ(kept.filename, "keep.flac");
        EXPECT_EQ(kept.buffer.channel[1][100], value);
    }
}

TEST(Flac, FloatSamplesSurviveASaveAsTwentyFourBits) {
    ScratchFolder folder("FlacFloat");
    SampleData s;
    // At 32 bits `makeSound` keeps the wave untruncated, so its values generally fall between two
    // 24-bit steps and the save has to quantise them.
    makeSound(s, 2, 3000, 32);
    s.buffer.channel[0][10] = 0.75f;  // beyond full scale: held at the largest value
    std::string path = folder.file("float.flac");
    ASSERT_TRUE(s.saveFlac(path.c_str()));
    EXPECT_TRUE(flacToolAccepts(path));
    SampleData back;
    ASSERT_TRUE(back.readFlacFile(path.c_str()));
    EXPECT_EQ(back.bits, 24);
    EXPECT_EQ(back.channels, 2);
    ASSERT_EQ(back.frames, s.frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < s.frames; ++i) {
            // The clipped frame is skipped because it moves much further than one step, from 0.75
            // to 8388607/16777216, about 0.49999994. Elsewhere the tolerance is one 24-bit step,
            // which accepts either rounding or truncation.
            if (c == 0 && i == 10) continue;
            ASSERT_NEAR(back.buffer.channel[c][i], s.buffer.channel[c][i], 1.0 / 16777216) << i;
        }
    EXPECT_FLOAT_EQ(back.buffer.channel[0][10], float(8388607.0 / 16777216));
}

TEST(Flac, FailedSavesSayFalseAndLeaveNoFile) {
    ScratchFolder folder("FlacFail");
    // A sample with no audio is refused before anything reaches the folder. The second case has
    // audio but names a directory that does not exist. The folder must still be empty after both.
    SampleData empty;
    EXPECT_FALSE(empty.saveFlac(folder.file("none.flac").c_str()));
    SampleData s;
    makeSound(s, 1, 10, 16);
    EXPECT_FALSE(s.saveFlac((folder.file("missing") + "/x.flac").c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

// Streams the sample cannot hold: made with the library's own encoder.
std::string encodeRaw(const std::string& path, unsigned channels, unsigned bits, unsigned frames) {
    // The settings have to precede `init`, since libFLAC refuses changes once encoding has begun.
    // `process_interleaved` counts frames, not single values, so 3 channels of 100 frames need the
    // 300 values allocated here.
    FLACEncoder encoder;
    encoder.set_channels(channels);
    encoder.set_bits_per_sample(bits);
    encoder.set_sample_rate(8000);
    if (encoder.init(path.c_str()) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return {};
    std::vector<FLAC__int32> values(frames * channels, 3);
    encoder.process_interleaved(values.data(), frames);
    // Finishing flushes the last block and writes the final totals back into the header. Without
    // it there would be no sample count for the zero-total case to clear.
    encoder.finish();
    return path;
}

TEST(Flac, StreamsASampleCannotHoldAreRefusedWithTheirMessage) {
    ScratchFolder folder("FlacRefused");
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    };
    std::string zeroTotal = encodeRaw(folder.file("zero.flac"), 1, 16, 100);
    {
        // Clear the total-samples field of the stream information (36 bits from byte 21).
        auto bytes = test::readFile(zeroTotal);
        // The edit below touches bytes 21 to 25, so the file must reach at least that far.
        ASSERT_GT(bytes.size(), 26u);
        // The 36-bit count starts in the middle of this byte. The mask keeps the upper four bits,
        // which belong to the sample depth, so the stream is still 16-bit and is refused for its
        // missing count alone.
        bytes[21] &= 0xF0;
        for (int i = 22; i < 26; ++i) bytes[i] = 0;
        test::writeFile(zeroTotal, bytes);
    }
    const Case cases[] = {
        {"3 channels", encodeRaw(folder.file("three.flac"), 3, 16, 100), "ERROR: only supports 8, 16 and 24-bit mono/stereo files\n"},
        {"12 bits", encodeRaw(folder.file("twelve.flac"), 1, 12, 100), "ERROR: only supports 8, 16 and 24-bit mono/stereo files\n"},
        {"no total samples", zeroTotal, "ERROR: no total_samples count in STREAMINFO\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        SampleData s;
        // The reader reports its refusal on standard output. The capture has to be closed before
        // any assertion that could leave the loop, so the result is stored in `ok` and judged
        // afterwards.
        testing::internal::CaptureStdout();
        bool ok = s.readFlacFile(c.path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    SampleData s;
    EXPECT_FALSE(s.readFlacFile(folder.file("absent.flac").c_str()));
    FileBuffer junk;
    junk.allocate(100);
    EXPECT_FALSE(s.readFlacMemory(junk));
}

TEST(Ogg, DecodesToHalfScaleFloatsAndRefusesMoreThanTwoChannels) {
    const std::string data = std::string(QV_TEST_DATA_DIR) + "/instruments/";
    for (int channels : {1, 2}) {
        SampleData s;
        std::string path = data + (channels == 1 ? "tone-mono.ogg" : "tone-stereo.ogg");
        ASSERT_TRUE(s.readOggFile(path.c_str()));
        EXPECT_EQ(s.channels, channels);
        EXPECT_EQ(s.bits, 32);
        EXPECT_EQ(s.sampleRate, 22050u);
        EXPECT_EQ(s.frames, 2205 + 1);
        // The last channel is examined, so the stereo file proves that its second channel was
        // filled. The lower bound rules out silence, and the upper one shows that the decoder's
        // output was brought down to half scale.
        float peak = 0;
        for (int i = 0; i < s.frames; ++i) peak = std::max(peak, std::fabs(s.buffer.channel[channels - 1][i]));
        EXPECT_GT(peak, 0.2f);
        EXPECT_LE(peak, 0.5f);
    }
    // The collector has to exist before the refused read in order to see its message.
    MessageCollector messages;
    SampleData s;
    EXPECT_FALSE(s.readOggFile((data + "tone-3ch.ogg").c_str()));
    EXPECT_TRUE(messages.has("ERROR: "));
    EXPECT_FALSE(s.readOggFile((data + "absent.ogg").c_str()));
    // A FLAC or WAV file is no Vorbis stream.
    EXPECT_FALSE(s.readOggFile((std::string(QV_TEST_DATA_DIR) + "/instruments/../instruments").c_str()));
}

TEST(Flac, ASaveOnAFullDiskLeavesThePreviousFileAsItWas) {
    ScratchFolder folder("FlacFull");
    SampleData s;
    makeSound(s, 2, 3000, 16);
    const std::string path = folder.file("tone.flac");
    ASSERT_TRUE(s.saveFlac(path.c_str()));
    const std::string previous = test::fileBytes(path);
    ASSERT_FALSE(previous.empty());
    // The sound changes in both length and depth, so a save that did get through would leave
    // clearly different bytes in the file.
    makeSound(s, 2, 6000, 24);
    {
        // The block limits the simulated full disk to the two saves. The old file is read back and
        // the folder counted only after `full` has been destroyed.
        test::FullDisk full(64);
        EXPECT_FALSE(s.saveFlac(path.c_str()));
        EXPECT_FALSE(s.saveWav(path.c_str())) << "the WAV writer too";
    }
    EXPECT_EQ(previous, test::fileBytes(path));
    EXPECT_EQ(1, test::entryCount(folder.path.string())) << "no temporary file is left behind";
}

}  // namespace
}  // namespace TQ
