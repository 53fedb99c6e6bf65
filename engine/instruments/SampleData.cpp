/*
 * Manages one sound in memory: sizes it, copies or moves it, clears it, draws its outline and
 * searches its frames. Calls that replace the frames also drop the kept overview, so overviewOf
 * only has to compare the frame range; code that writes frames in place must call framesChanged
 * itself. The overview is mutable state behind const calls, so a read for drawing may allocate and
 * write. Channels and frames are set only once the buffers hold the data, so a failed resize or
 * assign ends with no frames.
 */
#include "engine/instruments/SampleData.h"

#include "platform/Files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace TQ {

// Both separators count on every platform: "a\b/c.wav" gives "c.wav". Null or a path ending in a
// separator gives an empty name.
std::string fileNameOf(const char* path) {
    if (!path) return std::string();
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return std::string(name);
}

// On success the caller owns the stream and must close it; on failure `size` is 0 and nothing
// stays open.
std::FILE* SampleData::openFile(const char* path, std::uint64_t& size) {
    size = 0;
    std::FILE* file = System::openRegularStream(path);
    if (!file) return nullptr;
    // The length of the file opened, not of whatever the name leads to by now.
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    // The length stays -1 when seeking to the end failed. The seek back to the start runs last,
    // because the decoder reads from the stream's position.
    if (length < 0 || static_cast<std::uint64_t>(length) > kLargestFile || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(length);
    return file;
}

void SampleData::clear() {
    filename.clear();
    std::memset(header, 0, sizeof header);
    sampleRate = 0;
    bits = 0;
    speed = 0;
    pitch = 60;
    buffer.release();
    for (StereoBuffer& b : extra) b.release();
    channels = 0;
    frames = 0;
    overview.release();
}

const SampleData::OverviewTable SampleData::Overview::kEmpty{};

// Tables already held are overwritten in place. If a new allocation fails the range is copied all
// the same, but covers() also asks for tables, so the next request computes them.
SampleData::Overview& SampleData::Overview::operator=(const Overview& other) {
    if (&other == this) return *this;
    from_ = other.from_;
    to_ = other.to_;
    if (!other.tables_) {
        tables_.reset();
    } else if (tables_) {
        *tables_ = *other.tables_;
    } else {
        tables_.reset(new (std::nothrow) std::array<OverviewTable, 2>(*other.tables_));
    }
    return *this;
}

// Leaves the range fields alone; computeOverview sets them once it knows that tables are held.
std::array<SampleData::OverviewTable, 2>* SampleData::Overview::reset() {
    if (tables_) {
        for (OverviewTable& table : *tables_) table.fill(OverviewColumn());
    } else {
        tables_.reset(new (std::nothrow) std::array<OverviewTable, 2>());
    }
    return tables_.get();
}

bool SampleData::resize(int count, int bitDepth, std::uint32_t rate, std::int32_t length) {
    buffer.release();
    overview.release();
    channels = 0;
    frames = 0;
    constexpr std::int32_t kGuard = 6;
    // The guard is subtracted from the limit because adding it to a length near the top of int32
    // would overflow.
    if (length < 0 || length > kMaxFrames - kGuard) return false;
    const int n = count < 1 ? 1 : (count > 2 ? 2 : count);
    if (!buffer.allocate(n, static_cast<std::uint32_t>(length + kGuard))) return false;
    speed = static_cast<std::int32_t>(rate);
    sampleRate = rate;
    bits = bitDepth;
    channels = n;
    frames = length;
    return true;
}

bool SampleData::assign(const SampleData& source) {
    if (&source == this) return true;
    clear();
    filename = source.filename;
    speed = source.speed;
    pitch = source.pitch;
    sampleRate = source.sampleRate;
    bits = source.bits;
    std::memcpy(header, source.header, sizeof header);
    bool ok = buffer.assign(source.buffer);
    // The copy stands left of && so that it runs for each buffer even after a failure, which is
    // then handled once below.
    for (int i = 0; i < 4; ++i) ok = extra[i].assign(source.extra[i]) && ok;
    if (!ok) {
        clear();
        return false;
    }
    channels = source.channels;
    frames = source.frames;
    overview = source.overview;
    return true;
}

// The clear() here means the swaps hand the source empty buffers, and the source's own clear()
// resets its other fields. Taking from itself must return early, or clear() would destroy the
// sound.
void SampleData::take(SampleData& source) {
    if (&source == this) return;
    clear();
    filename = std::move(source.filename);
    speed = source.speed;
    pitch = source.pitch;
    sampleRate = source.sampleRate;
    bits = source.bits;
    std::memcpy(header, source.header, sizeof header);
    buffer.swap(source.buffer);
    for (int i = 0; i < 4; ++i) extra[i].swap(source.extra[i]);
    channels = source.channels;
    frames = source.frames;
    overview = std::move(source.overview);
    source.clear();
}

// The limit is the buffer's capacity, not `frames`, so the guard frames can be read too. A channel
// without a float array gives 0.
float SampleData::value(int c, std::int64_t frame) const {
    if (c < 0 || c > 1 || !buffer.channel[c] || frame < 0 || frame >= buffer.capacity) return 0.0f;
    return buffer.channel[c][frame];
}

const SampleData::Overview& SampleData::overviewOf(std::int32_t from, std::int32_t to) const {
    if (!overview.covers(from, to)) computeOverview(from, to);
    return overview;
}

void SampleData::computeOverview(std::int32_t from, std::int32_t to) const {
    constexpr std::int32_t kNone = -100;
    std::array<OverviewTable, 2>* tables = overview.reset();
    if (!tables) return;  // memory is short: the sound plays, only its picture stays empty
    overview.from_ = from;
    overview.to_ = to;
    // A compact value u was made from a float in [(u - 32768) / 32767, (u - 32767) / 32767)
    // (StereoBuffer::compactValue): it is read as the middle of that step.
    const auto at = [this](int c, std::int64_t m) {
        if (c >= 0 && c <= 1 && !buffer.channel[c] && buffer.compact[c] && m >= 0 && m < buffer.capacity)
            return static_cast<float>((static_cast<std::int32_t>(buffer.compact[c][m]) - 32767.5) / 32767.0);
        return value(c, m);
    };
    // With from 0 and to 849 a column spans 850 / 425 = 2 frames: frames 0 and 1 make column 0,
    // frames 2 and 3 column 1. A frame closes at most one column, so a sound of 100 frames fills
    // the first 100 and leaves the others empty.
    const double perColumn = (static_cast<double>(to) - from + 1) / kOverviewColumns;
    const int count = channels < 0 ? 0 : (channels > 2 ? 2 : channels);
    for (int c = 0; c < count; ++c) {
        std::int64_t k = 1;
        std::int64_t columnEnd = from + static_cast<std::int64_t>(perColumn);
        std::int32_t high = kNone, low = kNone, previousHigh = kNone, previousLow = kNone;
        for (std::int64_t m = from; m < to;) {
            if (m >= 0 && m < frames) {
                // Maps full scale 0.5 to 51, cut to 50 when stored; 0.25 gives 25.75 and truncates
                // to 25.
                double g = static_cast<double>(at(c, m)) * 101.0 + 0.5001;
                // Clamped before the conversion: a wild value must not overflow the integer.
                g = std::fmax(-1.0e6, std::fmin(1.0e6, std::isnan(g) ? 0.0 : g));
                auto t = static_cast<std::int32_t>(g);
                if (high == kNone || t > high) high = t;
                if (low == kNone || t < low) low = t;
            }
            ++m;
            if (m < columnEnd) continue;
            if (k > kOverviewColumns) break;
            // A column still at kNone had no frame inside the sound: it stays empty and the next
            // one is not joined to it. Joining example: after a column of 20..30, one of 5..10
            // becomes 5..18 and one of 42..45 becomes 32..45.
            if (high != kNone) {
                // Keep neighbouring columns joined so that the drawn outline has no gaps.
                if (previousLow != kNone && high < previousLow) high = previousLow - 2;
                if (previousHigh != kNone && previousHigh < low) low = previousHigh + 2;
                (*tables)[static_cast<std::size_t>(c)][static_cast<std::size_t>(k - 1)] = {high < 50 ? high : 50,
                                                                                           low > -50 ? low : -50};
            }
            ++k;
            // Computed from k each time, not added to the last end, so that truncation does not
            // build up across the columns.
            columnEnd = from + static_cast<std::int64_t>(static_cast<double>(k) * perColumn);
            previousLow = low;
            previousHigh = high;
            high = low = kNone;
        }
    }
}

std::int32_t SampleData::lastNonSilentFrame() const {
    for (std::int32_t f = frames - 1; f >= 0; --f)
        for (int c = 0; c < channels && c < 2; ++c)
            if (value(c, f) > 0.0f) return f + 1;
    return 0;
}

std::int32_t SampleData::matchOffset(std::int32_t current, std::int32_t target) const {
    if (current < 0 || current >= frames || target < 0 || target >= frames) return target;
    const std::int64_t limit = static_cast<std::int64_t>(buffer.capacity);
    // The distance functions index the arrays unchecked, so both frames must lie inside the
    // capacity as well as inside the sound.
    if (current >= limit || target >= limit) return target;
    double (*distance)(const SampleData&, std::int32_t, double) = nullptr;
    double reference = 0.0;
    if (buffer.channel[0]) {
        reference = buffer.channel[0][current];
        distance = [](const SampleData& s, std::int32_t f, double v) {
            return std::fabs(static_cast<double>(s.buffer.channel[0][f]) - v);
        };
    } else if (buffer.compact[0]) {
        reference = buffer.compact[0][current];
        distance = [](const SampleData& s, std::int32_t f, double v) {
            return std::fabs(static_cast<double>(s.buffer.compact[0][f]) - v);
        };
    } else {
        return target;
    }
    std::int32_t best = target;
    double bestDistance = distance(*this, target, reference);
    // Searches outwards, later frame first, and accepts only a strictly smaller distance: among
    // equal matches the nearest to `target` wins, and at the same step the later one.
    for (std::int32_t k = 1; k < 100; ++k) {
        std::int64_t up = static_cast<std::int64_t>(target) + k;
        if (up < frames && up < limit) {
            double d = distance(*this, static_cast<std::int32_t>(up), reference);
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<std::int32_t>(up);
            }
        }
        std::int32_t down = target - k;
        if (down > 0) {
            double d = distance(*this, down, reference);
            if (d < bestDistance) {
                bestDistance = d;
                best = down;
            }
        }
    }
    return best;
}

}  // namespace TQ
