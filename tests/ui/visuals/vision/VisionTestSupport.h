// Records, frames and messages for the vision tests, written as a detector writes them.
#pragma once

#include "ui/visuals/vision/DetectionRecord.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace TQ::test {

/// A plain record: two hexadecimal class digits, "[", the four three-character values as given,
/// a skipped "-" and the confidence (filled up to its four characters with "0").
inline std::string plain(int kind, const std::string& x, const std::string& y, const std::string& w,
                         const std::string& h, const std::string& confidence = "0.90") {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", kind & 0xFF);
    std::string field = confidence;
    field.resize(4, '0');
    return std::string(digits) + "[" + x + y + w + h + "-" + field;
}

/// A tracked record: the identity's four digits before a plain record.
inline std::string tracked(int identity, const std::string& body) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", identity & 0xFFFF);
    return digits + body;
}

/// The records in cells of AI::kRecordCell characters.
inline std::vector<char> cells(const std::vector<std::string>& records) {
    std::vector<char> out(records.size() * AI::kRecordCell, 0);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].copy(out.data() + i * AI::kRecordCell, std::min(records[i].size(), AI::kRecordCell));
    return out;
}

/// A live message: "Ov", the frame number, each record after its mark ("o" for a tracked one).
inline std::string message(const std::vector<std::string>& records, unsigned frame = 1) {
    char header[16];
    std::snprintf(header, sizeof header, "Ov%08X", frame);
    std::string out = header;
    for (const std::string& r : records) out += (r.size() == AI::kTrackedRecord ? "o" : "c") + r;
    return out;
}

inline const std::uint8_t* bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace TQ::test
