// The host's bar starts as block processing records them, and the lookup that turns a host
// position (in quarter notes) into bar, beat and seconds. Filled and read on the audio thread, so
// its storage is fixed when it is made: bar starts past its capacity are not recorded, and later
// positions count on from the last recorded bar.
#pragma once

#include "engine/support/FixedMap.h"

#include <cstddef>
#include <cstdint>

namespace TQ {

namespace Vst {
struct VstTimeInfo;
}

/// The nearest multiple of 1/8 when it lies within 1e-6 of x, else x itself: host positions
/// carry rounding noise, and bar keys must compare equal.
double roundToEighth(double x);

/// The host's timing at one bar start.
struct HostTimeRecord {
    std::uint32_t bar = 0;
    double barStart = 0.0;  // quarter notes
    double seconds = 0.0;   // host sample position / host sample rate
    std::uint32_t samplePosition = 0;
    double tempo = 0.0;
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;

    /// Bar 0; bar start rounded to an eighth; the host's seconds (0 without a sample rate),
    /// sample position, tempo and time signature.
    static HostTimeRecord fromTimeInfo(const Vst::VstTimeInfo& info);
};

/// A host position as bar, beat and seconds.
struct HostTimePosition {
    double position = 0.0;  // quarter notes
    std::uint32_t bar = 0;
    int beat = 0;  // from 1
    double seconds = 0.0;
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;
    /// 0 when the record's bar is 0; else 1 on its bar start exactly, 0.5 elsewhere.
    double roundingHint = 0.0;
};

class HostTimeMap {
public:
    /// Room for this many bar starts: more than four hours of 4/4 at 120 beats per minute.
    static constexpr std::size_t kCapacity = 8192;

    /// Records the host's bar start: a new key gets a record; a changed record is overwritten;
    /// then the bars are renumbered. An unchanged record changes nothing.
    void record(const Vst::VstTimeInfo& info);
    /// Numbers the bars from key 0 (bar 1, 0 seconds) and works out each record's seconds. A
    /// record whose key falls inside a bar makes the map inconsistent: it and every later one are
    /// removed and an error is logged.
    void renumber();
    /// The whole beat within the bar at `position`, counting the bars passed into `bar`; 0 for a
    /// record without a time signature.
    static int beatInBar(const HostTimeRecord& record, double position, std::uint32_t& bar);
    /// The bar, beat and seconds at `position` from the last record at or before it (the first
    /// one before all). False for an empty map.
    bool find(double position, HostTimePosition& out) const;

    FixedMap<double, HostTimeRecord> records{kCapacity};
};

}  // namespace TQ
