// Feeds arbitrary host time information to the host bar map: any bar start, time signature,
// tempo, sample position and rate, then looks positions up. Whatever the host sends, recording
// and lookup must end (no endless bar counting) and the map must stay numbered from bar 1 at 0.
#include "engine/core/HostTimeMap.h"
#include "platform/vst/VstAbi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

void checkNumbering(const TQ::HostTimeMap& map) {
    if (map.records.empty()) return;
    if (map.records.begin()->first != 0.0 || map.records.begin()->second.bar != 1) std::abort();
    std::uint32_t previous = 0;
    for (const auto& [key, record] : map.records) {
        if (record.bar < previous) std::abort();
        previous = record.bar;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TQ::HostTimeMap map;
    int steps = 0;
    while (size > 0 && steps++ < 64) {
        const std::uint8_t op = take<std::uint8_t>(data, size);
        if (op & 1) {
            TQ::Vst::VstTimeInfo info{};
            info.barStartPos = take<double>(data, size);
            info.tempo = take<double>(data, size);
            info.samplePos = take<double>(data, size);
            info.sampleRate = take<double>(data, size);
            // Small signatures most of the time, so that bars are counted, not only refused.
            info.timeSigNumerator = (op & 2) ? take<std::int8_t>(data, size) : take<std::int32_t>(data, size);
            info.timeSigDenominator = (op & 2) ? take<std::int8_t>(data, size) : take<std::int32_t>(data, size);
            map.record(info);
            checkNumbering(map);
        } else {
            TQ::HostTimePosition out;
            const double position = (op & 2) ? take<std::int16_t>(data, size) / 8.0 : take<double>(data, size);
            if (map.find(position, out) == map.records.empty()) std::abort();
        }
    }
    return 0;
}
