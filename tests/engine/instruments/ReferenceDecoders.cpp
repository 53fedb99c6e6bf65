// Every WAV, FLAC and Ogg Vorbis file of two Debian packages, read by the sample loader and
// compared with what the reference decoders make of it (the fixture script decodes them):
// WAV and FLAC must match bit for bit, Ogg Vorbis within -80 dB RMS of the 16-bit reference.
#include "engine/instruments/Sample.h"
#include "tests/support/ReferenceSkip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TQ {
namespace {

const std::string kFolder = std::string(QV_TEST_BUILD_DIR) + "/reference-audio";

struct Entry {
    std::string kind;
    int channels = 0;
    int bits = 0;
    std::string file;
    std::string reference;  // "-" when the reference decoder refused the file
};

std::vector<Entry> readManifest() {
    std::vector<Entry> entries;
    std::ifstream in(kFolder + "/manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry e;
        std::string channels, bits;
        std::getline(fields, e.kind, '\t');
        std::getline(fields, channels, '\t');
        std::getline(fields, bits, '\t');
        std::getline(fields, e.file, '\t');
        std::getline(fields, e.reference, '\t');
        e.channels = std::atoi(channels.c_str());
        e.bits = std::atoi(bits.c_str());
        entries.push_back(e);
    }
    return entries;
}

std::vector<char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reference's values as integers of `bytes` bytes, little-endian and signed.
std::vector<std::int64_t> referenceValues(const std::string& path, int bytes) {
    std::vector<char> raw = readAll(path);
    std::vector<std::int64_t> values(raw.size() / bytes);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t u = 0;
        for (int b = 0; b < bytes; ++b) u |= std::uint64_t(std::uint8_t(raw[i * bytes + b])) << (8 * b);
        const int shift = 64 - 8 * bytes;
        values[i] = std::int64_t(u << shift) >> shift;
    }
    return values;
}

TEST(ReferenceDecoders, EveryPackagedAudioFileReadsAsTheReferenceDecodersReadIt) {
    std::ifstream status(kFolder + "/status");
    if (status) {
        std::string why((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
        QV_SKIP_COMPARISON(why);
    }
    const std::vector<Entry> entries = readManifest();
    ASSERT_FALSE(entries.empty()) << "no manifest in " << kFolder << ": the fetch fixture did not run";
    int compared = 0;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.file);
        DUVorudSample s;
        const int result = s.loadFile(e.file.c_str());
        if (e.reference == "-") {
            EXPECT_NE(result, DUVorudSample::kLoaded) << "the reference decoder refused this file";
            continue;
        }
        ASSERT_EQ(result, DUVorudSample::kLoaded);
        const SampleData& a = s.audio;
        ASSERT_EQ(a.channels, e.channels);
        const int bytes = e.kind == "flac" ? e.bits / 8 : (e.kind == "wav" ? 4 : 2);
        const std::vector<std::int64_t> ref = referenceValues(e.reference, bytes);
        const std::size_t frames = ref.size() / std::size_t(e.channels);
        if (e.kind == "ogg") {
            // A Vorbis stream may deliver fewer samples than it announces; the loader keeps the
            // announced length and leaves the rest silent.
            ASSERT_GE(std::size_t(a.frames), frames + 1);
            for (std::size_t i = frames; i < std::size_t(a.frames); ++i)
                for (int c = 0; c < e.channels; ++c) ASSERT_EQ(a.value(c, std::int64_t(i)), 0.0f) << i;
        } else {
            ASSERT_EQ(std::size_t(a.frames), frames + 1);  // the loader's closing silent frame
            EXPECT_EQ(a.value(0, std::int64_t(frames)), 0.0f);
        }
        if (e.kind == "ogg") {
            // Full scale is 1.0 on both sides (ours holds half of it); the 16-bit reference clips
            // what lies beyond, so ours is clipped the same way before comparing.
            double sum = 0;
            for (std::size_t i = 0; i < frames; ++i)
                for (int c = 0; c < e.channels; ++c) {
                    const double v = std::clamp(2.0 * a.value(c, std::int64_t(i)), -1.0, 32767.0 / 32768.0);
                    const double d = v - double(ref[i * e.channels + c]) / 32768.0;
                    sum += d * d;
                }
            const double rms = std::sqrt(sum / double(std::max<std::size_t>(1, frames * e.channels)));
            EXPECT_LE(rms, 1e-4) << 20 * std::log10(rms) << " dB";
        } else {
            // Ours times 2^bits of the reference's form gives its integers exactly (sox writes
            // 32-bit values, flac the stream's own width).
            const double m = std::ldexp(1.0, e.kind == "wav" ? 32 : e.bits);
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < frames; ++i)
                for (int c = 0; c < e.channels; ++c)
                    if (std::int64_t(double(a.value(c, std::int64_t(i))) * m) != ref[i * e.channels + c]) ++mismatches;
            EXPECT_EQ(mismatches, 0u);
        }
        ++compared;
    }
    std::printf("compared %d of %zu files with the reference decoders\n", compared, entries.size());
}

}  // namespace
}  // namespace TQ
