#include "engine/core/HostTimeMap.h"

#include "engine/support/MessageSink.h"
#include "platform/vst/VstAbi.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace TQ {

namespace {

// Keys are host positions rounded to an eighth, so a key closer than this to a bar start lies on
// it: the bar sums collect rounding steps the host's positions do not have.
constexpr double kOnBar = 1e-6;

// Length of one bar of a record in quarter notes; 0 when the record has no time signature.
double barLength(const HostTimeRecord& record) {
    if (record.numerator <= 0 || record.denominator <= 0) return 0.0;
    return record.numerator * 4.0 / record.denominator;
}

double secondsPerQuarter(const HostTimeRecord& record) {
    return std::isfinite(record.tempo) && record.tempo > 0 ? 60.0 / record.tempo : 0.0;
}

// A whole number of bars or beats as a count: saturates instead of overflowing.
std::uint32_t saturatedCount(double x) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    if (!(x > 0)) return 0;
    return x < kMax ? static_cast<std::uint32_t>(x) : std::numeric_limits<std::uint32_t>::max();
}

int saturatedInt(double x) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<int>::max());
    if (std::isnan(x)) return 0;
    if (x >= kMax) return std::numeric_limits<int>::max();
    if (x <= -kMax) return -std::numeric_limits<int>::max();
    return static_cast<int>(x);
}

// Single steps after the whole-bar jump: two cover any rounding; more means the numbers are too
// large for a step to change them.
constexpr int kMaxSingleSteps = 4;

void reportInconsistent() {
    postMessage("ERROR: Insufficient time info - play host from start to rebuild sync.", 1, 1.0f);
}

}  // namespace

double roundToEighth(double x) {
    const double nearest = std::trunc(x * 8.0 + 0.5) / 8.0;
    return std::fabs(nearest - x) <= 1e-6 ? nearest : x;
}

HostTimeRecord HostTimeRecord::fromTimeInfo(const Vst::VstTimeInfo& info) {
    HostTimeRecord record;
    record.bar = 0;
    record.barStart = roundToEighth(info.barStartPos);
    record.seconds = info.sampleRate > 0 ? info.samplePos / info.sampleRate : 0.0;
    // The host's position as a 32-bit count; outside that range (or not a number) it saturates.
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    record.samplePosition = info.samplePos >= 0 ? (info.samplePos < kMax ? static_cast<std::uint32_t>(info.samplePos)
                                                                         : std::numeric_limits<std::uint32_t>::max())
                                                : 0;
    record.tempo = info.tempo;
    record.numerator = info.timeSigNumerator;
    record.denominator = info.timeSigDenominator;
    return record;
}

void HostTimeMap::record(const Vst::VstTimeInfo& info) {
    const double key = roundToEighth(info.barStartPos);
    // Bars are counted from the start of the song: a bar start before it (a host's count-in) or
    // one that is not a finite number has no bar to number.
    if (!std::isfinite(key) || key < 0) return;
    const auto found = records.find(key);
    if (found == records.end()) {
        // The song starts with a record at key 0: a new key must leave room for that copy too.
        const bool startsAtZero = key == 0.0 || (!records.empty() && records.begin()->first == 0.0);
        if (records.size() + (startsAtZero ? 1 : 2) > records.capacity()) return;
        records.insert(key, HostTimeRecord::fromTimeInfo(info));
    } else {
        HostTimeRecord& existing = found->second;
        if (existing.barStart == key && existing.numerator == info.timeSigNumerator &&
            existing.denominator == info.timeSigDenominator && existing.tempo == info.tempo)
            return;
        existing = HostTimeRecord::fromTimeInfo(info);
        existing.barStart = key;
    }
    renumber();
}

void HostTimeMap::renumber() {
    if (records.empty()) return;
    if (records.begin()->first != 0.0) {
        HostTimeRecord start = records.begin()->second;
        // The copy starts the song: its bar starts where its key says.
        start.barStart = 0.0;
        records.insert(0.0, start);
    }
    auto it = records.begin();
    it->second.bar = 1;
    it->second.seconds = 0.0;
    double sum = 0.0;
    double bar = 1;
    double seconds = 0.0;
    for (auto previous = it++; it != records.end(); previous = it++) {
        const double key = it->first;
        const double length = barLength(previous->second);
        if (length > 0 && key > sum + kOnBar) {
            // Whole bars up to the key at once (a host may start far into a song), then single
            // bars until the sum reaches it.
            const double whole = std::floor((key - sum) / length);
            double bars = whole > 1 ? whole - 1 : 0;
            sum += bars * length;
            for (int step = 0; step < kMaxSingleSteps && sum < key - kOnBar; ++step) {
                sum += length;
                bars += 1;
            }
            bar += bars;
            seconds += secondsPerQuarter(previous->second) * length * bars;
        }
        // A key inside a bar, or after a record that has no bar length to count with, cannot
        // be numbered: it and everything after it go.
        if (std::fabs(sum - key) > kOnBar) {
            records.erase(it, records.end());
            reportInconsistent();
            return;
        }
        it->second.bar = saturatedCount(bar);
        it->second.seconds = seconds;
    }
}

int HostTimeMap::beatInBar(const HostTimeRecord& record, double position, std::uint32_t& bar) {
    const double length = barLength(record);
    if (length <= 0) return 0;
    double beats = roundToEighth((position - record.barStart) * record.denominator / 4.0);
    if (!std::isfinite(beats)) return 0;
    if (beats >= record.numerator) {
        // Whole bars at once, then single ones for what rounding left.
        const double whole = std::floor(beats / record.numerator);
        double bars = whole > 1 ? whole - 1 : 0;
        beats -= bars * record.numerator;
        for (int step = 0; step < kMaxSingleSteps && beats >= record.numerator; ++step) {
            beats -= record.numerator;
            bars += 1;
        }
        bar = saturatedCount(static_cast<double>(bar) + bars);
        // Numbers too large to step through still land inside the bar.
        beats = std::min(beats, record.numerator - 1.0);
    }
    return saturatedInt(beats + 1e-6);
}

bool HostTimeMap::find(double position, HostTimePosition& out) const {
    if (records.empty()) return false;
    auto after = records.upperBound(position);
    const HostTimeRecord& record = after == records.begin() ? after->second : std::prev(after)->second;
    out.position = position;
    std::uint32_t bar = record.bar;
    out.beat = beatInBar(record, position, bar) + 1;
    out.bar = bar;
    const double beatsPerSecond = record.denominator > 0 ? record.tempo / 60.0 * 4.0 / record.denominator : 0.0;
    out.seconds = record.seconds;
    if (std::isfinite(beatsPerSecond) && beatsPerSecond > 0) out.seconds += (position - record.barStart) / beatsPerSecond;
    out.numerator = record.numerator;
    out.denominator = record.denominator;
    out.roundingHint = record.bar == 0 ? 0.0 : (position == record.barStart ? 1.0 : 0.5);
    return true;
}

}  // namespace TQ
