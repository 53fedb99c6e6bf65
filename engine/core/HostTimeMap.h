// The host's bar starts as block processing records them.
//
// SEAM, to be replaced by the host-position map: it holds the records only.
#pragma once

#include <cstdint>
#include <map>

namespace TQ {

/// The host's timing at one bar start.
struct HostTimeRecord {
    std::uint32_t bar = 0;
    double barStart = 0.0;  // quarter notes
    double seconds = 0.0;   // host sample position / host sample rate
    std::uint32_t samplePosition = 0;
    double tempo = 0.0;
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;
};

/// SEAM (host-position map): the ordered map of the host's bar starts (keyed by the bar start in
/// quarter notes). Recording, renumbering and lookup are not built yet; it stays empty.
struct HostTimeMap {
    std::map<double, HostTimeRecord> records;
};

}  // namespace TQ
