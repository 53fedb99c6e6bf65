// qvtool render IN OUT.wav|OUT.flac PATTERN FIRST-TRACK LAST-TRACK FIRST-ROW LAST-ROW [--rate R]:
// renders a selection of a song as the pattern editor's audio copy does (the selection's active
// channels mixed, normalised to a peak of 0.5 at 32 bits) and writes it as the sample writers
// store such a sound: 32-bit PCM WAV, or FLAC at 24 bits. The frames stream through an unnamed
// temporary file, so that the memory a render takes does not grow with its length.
// The song is loaded as qvtool play loads it (with the built-in library when it plays library
// instruments). A selection with notes that renders nothing but silence is saved all the same,
// with a warning and the exit status 4.
#include "tools/QvtoolRender.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/model/Selection.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "engine/instruments/FlacCodec.h"
#include "engine/instruments/NormaliseCopy.h"
#include "platform/Files.h"
#include "tools/SongRender.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace Qvtool {

namespace {

bool number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end && end != text && *end == 0 && out >= low && out <= high;
}

bool endsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// Frames moved between the spool and the writers at a time.
constexpr std::size_t kChunkFrames = 16384;
// The buffer of the streams that write sound: a render is megabytes.
constexpr std::size_t kStreamBuffer = 1 << 20;

void putLe(unsigned char*& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *out++ = static_cast<unsigned char>(value >> (8 * i));
}

// A 32-bit sample of the sound's value as the sample writer stores a 32-bit sound in WAV.
std::int32_t wavValue(float value) {
    const double h = static_cast<double>(value);
    std::int64_t v = h >= 0.5 ? 0x7FFFFFFF : static_cast<std::int64_t>(std::trunc(std::fmax(h, -0.5) * 4294967296.0));
    constexpr std::int64_t kHighest = 0x7FFFFFFF;
    v = v < -kHighest - 1 ? -kHighest - 1 : (v > kHighest ? kHighest : v);
    return static_cast<std::int32_t>(v);
}

// A 24-bit sample of the sound's value as the sample writer stores a 32-bit sound in FLAC.
FLAC__int32 flacValue(float value) {
    double h = std::ldexp(1.0, 24) * static_cast<double>(value);
    h = std::isnan(h) ? 0.0 : std::fmax(-4.0e9, std::fmin(4.0e9, h));
    std::int64_t v = static_cast<std::int64_t>(std::trunc(h));
    constexpr std::int64_t kHighest = (std::int64_t{1} << 23) - 1;
    v = v < -kHighest - 1 ? -kHighest - 1 : (v > kHighest ? kHighest : v);
    return static_cast<FLAC__int32>(v);
}

// The raw render, interleaved floats, in an unnamed temporary file: the peak that scales the
// sound is known only at its end, and the sound is written only then, whatever its length, in
// the memory of one chunk.
class Spool {
public:
    Spool() : file_(std::tmpfile()) {
        if (!file_) fail(errno);
        else std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~Spool() {
        if (file_) std::fclose(file_);
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    bool write(const float* left, const float* right, int n) {
        for (int i = 0; i < n; ++i) {
            peak_ = std::max(peak_, std::fabs(left[i]));
            peak_ = std::max(peak_, std::fabs(right[i]));
        }
        for (int done = 0; done < n && ok();) {
            const int k = std::min<int>(n - done, static_cast<int>(kChunkFrames));
            for (int i = 0; i < k; ++i) {
                chunk_[2 * i] = left[done + i];
                chunk_[2 * i + 1] = right[done + i];
            }
            if (std::fwrite(chunk_.data(), sizeof(float), 2 * static_cast<std::size_t>(k), file_) !=
                2 * static_cast<std::size_t>(k))
                fail(errno);
            done += k;
        }
        frames_ += static_cast<std::uint64_t>(n);
        return ok();
    }

    /// Back to the first frame for reading.
    bool rewind() {
        if (ok() && (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)) fail(errno);
        return ok();
    }

    /// Up to kChunkFrames frames scaled by `gain` (none when it is 0) into `frames`: the number
    /// read, 0 at the end or on failure.
    std::size_t read(float gain, const float*& frames) {
        if (!ok()) return 0;
        const std::size_t n = std::fread(chunk_.data(), 2 * sizeof(float), kChunkFrames, file_);
        if (n < kChunkFrames && std::ferror(file_)) fail(errno);
        if (gain != 0.0f)
            for (std::size_t i = 0; i < 2 * n; ++i) chunk_[i] *= gain;
        frames = chunk_.data();
        return n;
    }

    bool ok() const { return file_ && error_ == 0 && !failed_; }
    int error() const { return error_; }
    float peak() const { return peak_; }
    std::uint64_t frames() const { return frames_; }

private:
    void fail(int error) {
        if (!failed_) error_ = error;
        failed_ = true;
    }

    std::vector<char> buffer_ = std::vector<char>(kStreamBuffer);  // declared first: outlives file_
    std::FILE* file_ = nullptr;
    std::vector<float> chunk_ = std::vector<float>(2 * kChunkFrames);
    float peak_ = 0.0f;
    std::uint64_t frames_ = 0;
    int error_ = 0;
    bool failed_ = false;
};

// The spooled sound as a 32-bit PCM WAV file, as the sample writer writes a 32-bit sound.
bool writeWav(Spool& spool, float gain, std::uint32_t rate, const TQ::System::TemporaryFile& temporary) {
    const std::uint64_t dataSize = spool.frames() * 8;
    if (dataSize + 44 > 0xFFFFFFFFull) return false;
    std::FILE* file = TQ::System::duplicateStream(temporary.fd, "w+b");
    if (!file) return false;
    // Large writes; the C library takes the size only with a buffer of the caller's.
    std::vector<char> buffer(kStreamBuffer);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    unsigned char header[44];
    unsigned char* out = header;
    std::memcpy(out, "RIFF", 4), out += 4;
    putLe(out, static_cast<std::uint32_t>(dataSize + 36), 4);
    std::memcpy(out, "WAVEfmt ", 8), out += 8;
    putLe(out, 16, 4);
    putLe(out, 1, 2);
    putLe(out, 2, 2);
    putLe(out, rate, 4);
    putLe(out, 8 * rate, 4);
    putLe(out, 8, 2);
    putLe(out, 32, 2);
    std::memcpy(out, "data", 4), out += 4;
    putLe(out, static_cast<std::uint32_t>(dataSize), 4);
    bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    std::vector<unsigned char> bytes(8 * kChunkFrames);
    const float* frames = nullptr;
    for (std::size_t n; written && (n = spool.read(gain, frames)) > 0;) {
        unsigned char* at = bytes.data();
        for (std::size_t i = 0; i < 2 * n; ++i) putLe(at, static_cast<std::uint32_t>(wavValue(frames[i])), 4);
        written = std::fwrite(bytes.data(), 1, 8 * n, file) == 8 * n;
    }
    written = written && spool.ok();
    // Buffered bytes reach the file only here: a full disk may show itself now.
    if (std::fflush(file) != 0) written = false;
    if (std::fclose(file) != 0) written = false;
    return written;
}

// The spooled sound as FLAC at 24 bits, as the sample writer stores a 32-bit sound.
bool writeFlac(Spool& spool, float gain, std::uint32_t rate, const TQ::System::TemporaryFile& temporary) {
    TQ::FLACEncoder encoder;
    bool settings = encoder.set_verify(true);
    settings = encoder.set_compression_level(5) && settings;
    settings = encoder.set_channels(2) && settings;
    settings = encoder.set_bits_per_sample(24) && settings;
    settings = encoder.set_sample_rate(rate) && settings;
    settings = encoder.set_total_samples_estimate(static_cast<FLAC__uint64>(spool.frames())) && settings;
    // The encoder closes the stream it writes when it finishes: it gets one of its own.
    std::FILE* file = TQ::System::duplicateStream(temporary.fd, "w+b");
    if (!file) return false;
    if (encoder.init(file) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        std::fclose(file);  // the encoder does not take a file it failed to start on
        return false;
    }
    bool processed = settings;
    std::vector<FLAC__int32> samples(2 * kChunkFrames);
    const float* frames = nullptr;
    for (std::size_t n; processed && (n = spool.read(gain, frames)) > 0;) {
        for (std::size_t i = 0; i < 2 * n; ++i) samples[i] = flacValue(frames[i]);
        processed = encoder.process_interleaved(samples.data(), static_cast<std::uint32_t>(n));
    }
    processed = processed && spool.ok();
    const bool finished = encoder.finish();  // closes the file
    return processed && finished;
}

}  // namespace

int render(int argc, char** argv) {
    // argv: qvtool render IN OUT PATTERN FIRST-TRACK LAST-TRACK FIRST-ROW LAST-ROW [--rate R]
    if (argc != 9 && argc != 11) return 2;
    long values[5];
    const long highs[5] = {199, 63, 63, 255, 255};
    for (int i = 0; i < 5; ++i)
        if (!number(argv[4 + i], 0, highs[i], values[i])) {
            std::fprintf(stderr, "ERROR: pattern 0-199, tracks 0-63 and rows 0-255 are whole numbers.\n");
            return 2;
        }
    double rate = 48000.0;
    if (argc == 11) {
        char* end = nullptr;
        rate = std::strtod(argv[10], &end);
        if (std::strcmp(argv[9], "--rate") != 0 || !end || *end != 0 || !(rate >= 8000.0 && rate <= 384000.0)) {
            std::fprintf(stderr, "ERROR: the rate must be a number from 8000 to 384000.\n");
            return 2;
        }
    }
    const std::string out = argv[3];
    const bool flac = endsWith(out, ".flac");
    if (!flac && !endsWith(out, ".wav")) {
        std::fprintf(stderr, "ERROR: the output is a .wav or .flac file.\n");
        return 2;
    }

    // An offline render serves no client: the user's live link stays free for a running program.
    auto engine = std::make_unique<TQ::Engine>(TQ::Engine::LiveLink::none);
    if (!engine->slots()) {
        std::fprintf(stderr, "ERROR: the engine could not start.\n");
        return 1;
    }
    engine->setSampleRate(static_cast<float>(rate));
    if (const std::string why = TQ::Tools::unreadableReason(argv[2]); !why.empty()) {
        std::fprintf(stderr, "ERROR: Loading %s failed: %s.\n", argv[2], why.c_str());
        return 1;
    }
    if (std::string why; !TQ::Tools::loadPlayableSong(*engine, argv[2], why)) {
        std::fprintf(stderr, "ERROR: %s could not be loaded whole: %s.\n", argv[2], why.c_str());
        return 1;
    }
    engine->settleMasterLevels();
    const TQ::Selection selection =
        TQ::Selection::of(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[3]),
                          static_cast<int>(values[2]), static_cast<int>(values[4]));
    // The sound goes to the spool as it is rendered; the file is written from it once the peak
    // that scales it is known, so that a long selection needs no room for all of its frames.
    const auto writeFailed = [&](int error) {
        const std::string reason = error != 0 ? TQ::Tools::reasonOf(error) : "the file could not be written";
        std::fprintf(stderr, "ERROR: Writing %s failed: %s.\n", out.c_str(), reason.c_str());
        return 1;
    };
    Spool spool;
    if (!spool.ok()) return writeFailed(spool.error());
    std::int64_t length = -1;
    const bool rendered = engine->renderSelection(
        selection, [&](const float* left, const float* right, int n) { return spool.write(left, right, n); }, &length);
    if (!spool.ok()) return writeFailed(spool.error());
    if (!rendered) {
        std::fprintf(stderr, "ERROR: the selection could not be rendered.\n");
        return 1;
    }
    // Nothing but silence from notes is written all the same, and said: a song whose instruments
    // cannot sound would otherwise pass for rendered.
    const float peak = spool.peak();
    const bool silent =
        !(peak >= TQ::Tools::kSilenceLevel) && TQ::Tools::countSelectionNotes(*engine->module, selection) > 0;
    // Scaled so that the peak is 0.5 (full scale of the 32-bit values), as the pattern editor's
    // audio copy leaves it; silence stays silent.
    const float gain = TQ::copyGain(peak, 32);
    const auto fileRate = static_cast<std::uint32_t>(std::lround(rate));
    // The file replaces its target only once it is whole: nothing partial is left.
    const TQ::System::ReplaceOutcome outcome =
        spool.rewind() ? TQ::System::replaceFile(out,
                                                 [&](const TQ::System::TemporaryFile& temporary) {
                                                     errno = 0;
                                                     return flac ? writeFlac(spool, gain, fileRate, temporary)
                                                                 : writeWav(spool, gain, fileRate, temporary);
                                                 })
                       : TQ::System::ReplaceOutcome{TQ::System::ReplaceStep::write, spool.error()};
    if (!outcome) return writeFailed(outcome.error != 0 ? outcome.error : spool.error() != 0 ? spool.error() : errno);
    std::printf("%lld frames at %u Hz\n", static_cast<long long>(spool.frames()), fileRate);
    if (silent) return TQ::Tools::warnSilentRender(argv[2], *engine->module);
    return 0;
}

}  // namespace Qvtool
