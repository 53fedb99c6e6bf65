// The text form of one detected object, the same in live link messages and in stored detections:
// a plain record of 20 characters (class, "[", x, y, w, h, a skipped character, confidence) or a
// tracked one of 24 that puts a four-digit identity before the same body. Each is kept in a cell
// of 24 characters; a plain record fills the first 20 and leaves the rest 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TQ::AI {

/// The room one record takes in a list of records.
inline constexpr std::size_t kRecordCell = 24;
/// The characters of a plain record's body, and of a tracked record (identity and body).
inline constexpr std::size_t kPlainRecord = 20;
inline constexpr std::size_t kTrackedRecord = 24;

/// The characters a record of the mark `mark` ('o' tracked, 'c' plain) takes after the mark; 0
/// for any other character, which starts no record.
constexpr std::size_t recordLength(char mark) { return mark == 'o' ? kTrackedRecord : mark == 'c' ? kPlainRecord : 0; }

/// A hexadecimal digit 0-9, A-F or a-f at its value; any other character counts as 0.
int hexDigit(char c);

/// A three-character value: -1 when the first is NUL, 0 when it is "-", 1.0 when the second is
/// ".", d1/10 + d2/100 + d3/1000 for three decimal digits, else -1.
double readValue(const char* text);

/// The confidence field (four characters): -1 when the first is NUL, 0 for "-", d0 + d1/10 +
/// d2/100 for a digit, ".", a digit and an optional third digit, else -1.
double readConfidence(const char* text);

/// One record as read from its cell.
struct RecordFields {
    bool valid = false;  // false when "[" stands at neither place: the cell holds no record
    int kind = 0;        // the class number, 0-255 (0 = person)
    int identity = -1;   // the tracked record's four digits; -1 for a plain record
    double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
    double confidence = 0.0;
};

/// Reads the record in a cell of kRecordCell characters: a plain record when "[" stands at
/// character 2, a tracked one when it stands at character 6.
RecordFields readRecord(const char* cell);

}  // namespace TQ::AI
