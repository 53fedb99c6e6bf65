/*
 * Decodes fixed-position text into numbers without reporting errors: a field that cannot be read
 * becomes -1, and a bad hexadecimal digit counts as 0. readRecord() finds where the body starts,
 * then hands each field's address to the value readers.
 */
#include "ui/visuals/vision/DetectionRecord.h"

namespace TQ::AI {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

double readValue(const char* text) {
    if (text[0] == 0) return -1.0;
    if (text[0] == '-') return 0.0;
    if (text[1] == '.') return 1.0;
    // The test stops at the first character that is no digit, so nothing past a NUL is read; "375"
    // gives 0.375.
    if (!isDigit(text[0]) || !isDigit(text[1]) || !isDigit(text[2])) return -1.0;
    return (text[0] - '0') / 10.0 + (text[1] - '0') / 100.0 + (text[2] - '0') / 1000.0;
}

double readConfidence(const char* text) {
    if (text[0] == 0) return -1.0;
    if (text[0] == '-') return 0.0;
    if (!isDigit(text[0]) || text[1] != '.' || !isDigit(text[2])) return -1.0;
    const double last = isDigit(text[3]) ? (text[3] - '0') / 100.0 : 0.0;
    return (text[0] - '0') + (text[2] - '0') / 10.0 + last;
}

RecordFields readRecord(const char* cell) {
    RecordFields r;
    const char* body = nullptr;
    if (cell[2] == '[') {
        body = cell;
    } else if (cell[6] == '[') {
        // Skipping the four identity digits puts "[" at body[2] in both forms, so the offsets
        // below serve both.
        body = cell + 4;
        r.identity =
            (hexDigit(cell[0]) << 12) | (hexDigit(cell[1]) << 8) | (hexDigit(cell[2]) << 4) | hexDigit(cell[3]);
    } else {
        return r;
    }
    r.valid = true;
    r.kind = (hexDigit(body[0]) << 4) | hexDigit(body[1]);
    r.x = readValue(body + 3);
    r.y = readValue(body + 6);
    r.w = readValue(body + 9);
    r.h = readValue(body + 12);
    r.confidence = readConfidence(body + 16);
    return r;
}

}  // namespace TQ::AI
