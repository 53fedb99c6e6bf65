// Writing bank and single-patch files of any version from records in the current (version 6)
// layout: the bank tool makes the product's bank with it, tests make older versions. Needs only
// the parameter tables, so the build-time tool compiles it alone.
#pragma once

#include "engine/instruments/SynthParameters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace TQ::V2 {

/// Writes the default patch record into `record` (kRecordSize bytes).
inline void writeDefaultRecord(std::uint8_t* record) {
    std::memset(record, 0, kRecordSize);
    std::copy(kDefaultParameters.begin(), kDefaultParameters.end(), record);
    record[kPatchParameters] = static_cast<std::uint8_t>(kDefaultModulations.size());
    for (std::size_t m = 0; m < kDefaultModulations.size(); ++m) {
        std::uint8_t* e = record + kPatchParameters + 1 + 3 * m;
        e[0] = kDefaultModulations[m].source;
        e[1] = kDefaultModulations[m].amount;
        e[2] = kDefaultModulations[m].destination;
    }
}

/// One record of version 6 as a record of `version`: the parameters it knew, the count, and
/// modulation destinations renumbered into that version's table (a destination it lacks is 0).
inline std::vector<std::uint8_t> recordOfVersion(const std::uint8_t* record, int version) {
    std::vector<std::uint8_t> out;
    int newNumber[kPatchParameters];
    int n = 0;
    for (int p = 0; p < kPatchParameters; ++p) {
        const bool known = kPatchTable[static_cast<std::size_t>(p)].version <= version;
        newNumber[p] = known ? n : -1;
        if (known) {
            out.push_back(record[p]);
            ++n;
        }
    }
    const int count = record[kPatchParameters];
    out.push_back(static_cast<std::uint8_t>(count));
    for (int m = 0; m < kFileModulations; ++m) {
        const std::uint8_t* e = record + kPatchParameters + 1 + 3 * m;
        out.push_back(e[0]);
        out.push_back(e[1]);
        const int d = e[2] < kPatchParameters ? newNumber[e[2]] : e[2];
        out.push_back(m < count ? static_cast<std::uint8_t>(d < 0 ? 0 : d) : e[2]);
    }
    return out;
}

inline void appendInt32(std::vector<std::uint8_t>& out, std::int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

/// A "v2p0" bank of `version`: 128 records (version-6 layout, kRecordSize bytes each), their
/// names, the 23 global bytes and, when `speech` is not null, the speech section.
inline std::vector<std::uint8_t> writeBankFile(const std::uint8_t* records, const char (*names)[32],
                                               const std::uint8_t* globals, int version,
                                               const std::vector<char>* speech = nullptr) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(4112 + kPrograms * kRecordSize + kGlobalParameters) +
                (speech ? speech->size() : 0));
    for (char c : {'v', '2', 'p', '0'}) out.push_back(static_cast<std::uint8_t>(c));
    for (int i = 0; i < kPrograms; ++i) out.insert(out.end(), names[i], names[i] + 32);
    appendInt32(out, kPrograms * recordSizeOfVersion(version));
    for (int i = 0; i < kPrograms; ++i) {
        const auto r = recordOfVersion(records + i * kRecordSize, version);
        out.insert(out.end(), r.begin(), r.end());
    }
    const int g = globalsOfVersion(version);
    appendInt32(out, g);
    for (int i = 0; i < kGlobalParameters; ++i)
        if (kGlobalTable[static_cast<std::size_t>(i)].version <= version) out.push_back(globals[i]);
    if (speech) {
        appendInt32(out, static_cast<std::int32_t>(speech->size()));
        out.insert(out.end(), speech->begin(), speech->end());
    }
    return out;
}

/// A "v2p1" single-patch file of `version`.
inline std::vector<std::uint8_t> writePatchFile(const std::uint8_t* record, const char* name, int version) {
    std::vector<std::uint8_t> out;
    out.reserve(40 + kRecordSize);
    for (char c : {'v', '2', 'p', '1'}) out.push_back(static_cast<std::uint8_t>(c));
    char fixed[32] = {};
    std::strncpy(fixed, name, 31);
    out.insert(out.end(), fixed, fixed + 32);
    appendInt32(out, version);
    const auto r = recordOfVersion(record, version);
    out.insert(out.end(), r.begin(), r.end());
    return out;
}

}  // namespace TQ::V2
