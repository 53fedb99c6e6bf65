/*
 * Rewrites cell code as text before it is parsed, turning the shorthand for notes, addresses,
 * chords, labels, strings and assignments into calls, numbers and operators. joinLines runs first:
 * it merges continued lines and lowers names, which the next step needs because note names and
 * `channel(` are matched in lower case only. preProcess then makes one left-to-right pass with a
 * Scanner, which calls itself for what lies inside brackets, braces, addresses and conditionals
 * and appends to a single output string. Top-level lines become bracketed statements joined by
 * semicolons, and malformed text ends the pass with a ParserError.
 */
#include "engine/formula/PreProcessor.h"

#include "engine/formula/ParserError.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace TQ::Formula {

namespace {

// A single byte, so it can replace a '.' in place without shifting any position. It marks the dot
// before the property being assigned; other dots stay as they are.
constexpr char kMiddleDot = '\xB7';
// Brackets, braces, addresses and conditionals each nest one scan; deeper text is refused
// rather than followed until the stack runs out.
constexpr int kMaxNesting = 200;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Digits and the underscore count too, which keeps noteName from finding a note inside a longer
// name.
bool isLowerName(char c) { return (c >= 'a' && c <= 'z') || c == '_' || isDigit(c); }
bool isName(char c) { return isLowerName(c) || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' '; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isChordNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z' && c != 'B') || isDigit(c) ||
           std::strchr("-+_?:;()", c) != nullptr;
}

[[noreturn]] void fail(const char* message) { throw mu::ParserError(message); }

// Position of the first "..." outside quotes and before any apostrophe in a line, or npos. The
// quoted state is carried in and out.
std::size_t findContinuation(std::string_view line, bool& quoted) {
    std::size_t found = std::string_view::npos;
    bool comment = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // The loop runs on after a match because speechmarks in the rest of the line must still
        // flip `quoted` for the next line.
        if (quoted || comment || found != std::string_view::npos) continue;
        if (c == '\'') comment = true;
        else if (c == '.' && line.substr(i, 3) == "...") found = i;
    }
    return found;
}

// One scan of the rewrite; nested scans share the text and the output.
class Scanner {
public:
    Scanner(std::string& text, std::string& out) : text_(text), out_(out) {}

    // Rewrites from `pos` until the end or a terminator (not consumed); returns where it stopped.
    std::size_t scan(std::size_t pos, const char* terminators, int depth);

private:
    // Gives '\0' past the end, so callers can look ahead without checking the length first.
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    std::size_t address(std::size_t pos, bool chained, int depth);
    std::size_t chord(std::size_t pos, int depth);
    bool noteName(std::size_t pos, bool precededByPending, std::string& value) const;

    std::string& text_;
    std::string& out_;
};

// Text that needs no change is copied late: `pending` marks where the uncopied stretch begins, and
// a case flushes it before writing its own output. The case must then move both pos and pending
// past what it consumed, or the source text would be copied as well. `lastEnd` is the end of the
// latest rewritten token and serves only to recognise a `[` that touches it.
std::size_t Scanner::scan(std::size_t pos, const char* terminators, int depth) {
    if (depth > kMaxNesting) fail("Expression nested too deeply.");
    std::size_t pending = pos;
    std::size_t lastEnd = std::string::npos;
    auto flush = [&](std::size_t upTo) {
        if (upTo > pending) out_.append(text_, pending, upTo - pending);
        pending = upTo;
    };

    while (pos < text_.size()) {
        const char c = text_[pos];
        // strchr also matches the terminating zero of its string, so without the '\0' test a zero
        // byte in the text would end the scan.
        if (terminators && c != '\0' && std::strchr(terminators, c)) break;
        switch (c) {
            case '"': {
                flush(pos);
                const std::size_t close = text_.find('"', pos + 1);
                if (close == std::string::npos) fail("No closing speechmarks.");
                out_ += "str(\"";
                out_.append(text_, pos + 1, close - pos - 1);
                out_ += "\")";
                pos = pending = lastEnd = close + 1;
                break;
            }
            case '#': {
                flush(pos);
                std::size_t end = pos + 1;
                while (isDigit(at(end))) ++end;
                out_ += "pattern(";
                out_.append(text_, pos + 1, end - pos - 1);
                out_ += ")";
                pos = pending = lastEnd = end;
                break;
            }
            case '\'': {
                flush(pos);
                std::size_t end = text_.find('\n', pos);
                if (end == std::string::npos) end = text_.size();
                // Stops at the newline rather than after it, so that the next turn of the loop can
                // still make it a statement break.
                pos = pending = end;
                lastEnd = std::string::npos;
                break;
            }
            case '\n': {
                flush(pos);
                std::size_t end = pos;
                while (end < text_.size() && (text_[end] == ' ' || text_[end] == '\r' || text_[end] == '\n')) ++end;
                // A run of line ends and spaces gives one break: "a\nb" becomes "(a);(b)". Nothing
                // is written at the end of the text or while the current statement is still empty,
                // so blank and comment lines add no empty statements.
                if (end < text_.size() && !out_.empty() && out_.back() != '(') out_ += ");(";
                pos = pending = end;
                lastEnd = std::string::npos;
                break;
            }
            case '(': {
                flush(pos);
                out_ += '(';
                const std::size_t stop = scan(pos + 1, ")", depth + 1);
                if (at(stop) != ')') fail("No closing bracket ('(' requires ')').");
                // An empty argument list after "stop" gets a zero: `stop()` becomes `stop(0)`.
                if (stop == pos + 1 && pos >= 4 && text_.compare(pos - 4, 4, "stop") == 0) out_ += '0';
                out_ += ')';
                pos = pending = lastEnd = stop + 1;
                break;
            }
            case '=': {
                // Both characters of `==`, and the '=' of `!=`, `<=` and `>=`, are passed over
                // here and copied unchanged. The pos > pending test keeps the look back within
                // text that has not been rewritten yet.
                const bool comparisonBefore = pos > pending && std::strchr("=!<>", text_[pos - 1]) != nullptr;
                if (comparisonBefore || at(pos + 1) == '=') {
                    ++pos;
                    break;
                }
                const std::size_t copiedFrom = out_.size();
                flush(pos);
                // Only dots in the stretch just flushed, and in the one character before it, are
                // marked, so property reads in earlier statements keep their '.'. In "inst.vol =
                // 5" the dot before vol changes and " set " takes the place of the '='.
                for (std::size_t i = copiedFrom > 0 ? copiedFrom - 1 : 0; i < out_.size(); ++i)
                    if (out_[i] == '.') out_[i] = kMiddleDot;
                out_ += " set ";
                pos = pending = lastEnd = pos + 1;
                break;
            }
            case '?': {
                flush(pos);
                out_ += '?';
                // The nested scan takes the nearest ':' for itself, so conditionals nest, and in
                // `[a?b:1'2]` the colon does not count as a track separator. Any other stop means
                // there is no else branch: "a ? b" becomes "a ? b : null". The else branch is left
                // to the calling scan with its own terminators.
                const std::size_t stop = scan(pos + 1, "':)}]\n", depth + 1);
                if (at(stop) == ':') {
                    out_ += ':';
                    pos = stop + 1;
                } else {
                    out_ += " : null";
                    pos = stop;
                }
                pending = lastEnd = pos;
                break;
            }
            case '@': {
                flush(pos);
                std::size_t end = pos + 1;
                while (isName(at(end))) ++end;
                // A bare `@` stands for the number 64, while `@loop` becomes `label("loop")`.
                if (end == pos + 1) {
                    out_ += "64";
                } else {
                    out_ += "label(\"";
                    out_.append(text_, pos + 1, end - pos - 1);
                    out_ += "\")";
                }
                pos = pending = lastEnd = end;
                break;
            }
            case '[': {
                const bool chained = pos == lastEnd;
                flush(pos);
                bool join = chained;
                if (!join) {
                    auto endsWith = [&](const char* word) {
                        const std::size_t n = std::strlen(word);
                        if (pos < n) return false;
                        for (std::size_t i = 0; i < n; ++i)
                            if (lower(text_[pos - n + i]) != word[i]) return false;
                        return true;
                    };
                    join = endsWith("synth") || endsWith("pluck") || endsWith("string");
                }
                // An address directly after another is added to it: `[4][1]` becomes
                // `at(none,none,4,0,0) plus at(0,1,1,0,0)`. After synth, pluck or string the
                // address is added as well, but keeps the unchained defaults.
                if (join) out_ += " plus ";
                pos = pending = lastEnd = address(pos, chained, depth + 1);
                break;
            }
            case '{': {
                flush(pos);
                pos = pending = lastEnd = chord(pos, depth + 1);
                break;
            }
            default: {
                if (text_.compare(pos, 8, "channel(") == 0) {
                    // Both names have eight characters, so positions held by the enclosing scans
                    // stay valid. Only one character is skipped afterwards, because the '(' still
                    // has to reach its own case.
                    text_.replace(pos, 8, "chn_old(");
                    ++pos;
                    break;
                }
                std::string value;
                if (noteName(pos, pos > pending, value)) {
                    flush(pos);
                    out_ += value;
                    pos = pending = lastEnd = pos + 3;
                    break;
                }
                ++pos;
                break;
            }
        }
    }
    flush(std::min(pos, text_.size()));
    return pos;
}

// Accepts exactly three characters: a letter a to g, then '-', '#' or 'b', then an octave digit.
// Spaces therefore matter: `a-1` is the note 21, but `a - 1` is a subtraction.
bool Scanner::noteName(std::size_t pos, bool precededByPending, std::string& value) const {
    const char c = at(pos);
    if (c < 'a' || c > 'g') return false;
    // Rejects the tail of a longer name, such as the c-5 in `abc-5`. A previous character that was
    // already rewritten belongs to another token and is ignored; the flag also guards pos - 1 at
    // the start of the text.
    if (precededByPending && isLowerName(text_[pos - 1])) return false;
    const char accidental = at(pos + 1);
    if (accidental != '-' && accidental != '#' && accidental != 'b') return false;
    const char octave = at(pos + 2);
    if (!isDigit(octave)) return false;
    if (pos + 3 < text_.size() && isLowerName(text_[pos + 3])) return false;
    static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // a to g
    // `c-5` gives 0 + 60 = 60 and `a#4` gives 9 + 48 + 1 = 58. The extremes are -1 for `cb0` and
    // 120 for `b#9`.
    const int pitch = kSemitones[c - 'a'] + 12 * (octave - '0') + (accidental == '#' ? 1 : accidental == 'b' ? -1 : 0);
    value = std::to_string(pitch);
    return true;
}

// Writes `at(pattern,track,row,sub-row,relative)`. Which part a piece of text is becomes known
// only at the separator behind it: '#' ends a pattern, ':' a track, an apostrophe a row, and ']' a
// sub-row after an apostrophe, otherwise a row. `[1:+2'3]` becomes `at(none,1,+2,3,2)`, where the
// last 2 is the bit for a relative row.
std::size_t Scanner::address(std::size_t pos, bool chained, int depth) {
    out_ += "at(";
    std::size_t insertAt = out_.size();
    bool havePattern = false, haveTrack = false, haveRow = false, haveSubRow = false, apostrophe = false;
    bool anyPart = false;
    int relative = 0;
    ++pos;  // the "["
    for (;;) {
        const std::size_t partStart = out_.size();
        const std::size_t stop = scan(pos, "#:']", depth);
        if (stop >= text_.size()) fail("End of address (']') not found.");
        std::size_t first = pos;
        while (first < stop && isSpace(text_[first])) ++first;
        // The sign is looked for in the source text, since the output may already hold a rewritten
        // form of the part.
        const bool isRelative = first < stop && (text_[first] == '+' || text_[first] == '-');
        // Tests the output, so a part of nothing but spaces becomes `none` and the argument count
        // stays at five: `[]` gives `at(none,none,none,0,0)`.
        if (out_.find_first_not_of(' ', partStart) == std::string::npos) {
            out_.resize(partStart);
            out_ += "none";
        }
        const char separator = text_[stop];
        int bit = 0;
        switch (separator) {
            case '#':
                if (anyPart) fail("Unexpected token in address ('#').");
                havePattern = true;
                bit = 8;
                break;
            case ':':
                // A track may follow only a pattern or nothing, which keeps the arguments in their
                // fixed order.
                if (haveTrack || haveRow || haveSubRow || apostrophe) fail("Unexpected token in address (':').");
                haveTrack = true;
                bit = 4;
                break;
            case '\'':
                if (apostrophe) fail("Duplicate token in address (').");
                apostrophe = true;
                haveRow = true;
                bit = 2;
                break;
            default:  // "]"
                if (apostrophe) {
                    haveSubRow = true;
                    bit = 1;
                } else {
                    haveRow = true;
                    bit = 2;
                }
                break;
        }
        if (isRelative) relative |= bit;
        out_ += ',';
        if (separator == '#') insertAt = out_.size();
        anyPart = true;
        pos = stop + 1;
        if (separator == ']') break;
    }
    // Both defaults go in at the same position, so the track must be inserted first for the
    // pattern to end up before it. insertAt lies behind the pattern when one was given: `[5#2]`
    // becomes `at(5,none,2,0,0)`.
    if (!haveTrack) out_.insert(insertAt, chained ? "1," : "none,");
    if (!havePattern) out_.insert(insertAt, chained ? "0," : "none,");
    if (!haveSubRow) out_ += "0,";
    out_ += std::to_string(relative);
    out_ += ')';
    return pos;
}

// `{c-5, maj7}` becomes `chord2(60,"maj7")`. The root is scanned as an expression, and a comma
// inside its own round brackets does not end it. The name is copied unscanned, so its letters are
// not taken for notes, and a space within it is an error.
std::size_t Scanner::chord(std::size_t pos, int depth) {
    out_ += "chord2(";
    const std::size_t stop = scan(pos + 1, ",}", depth);
    if (at(stop) != ',') fail("Missing chord name - should be \"{root, chord}\".");
    out_ += ",\"";
    pos = stop + 1;
    while (isSpace(at(pos))) ++pos;
    while (pos < text_.size() && isChordNameChar(text_[pos])) out_ += text_[pos++];
    while (isSpace(at(pos))) ++pos;
    if (at(pos) != '}') fail("No closing braces for chord ('{' requires '}').");
    out_ += "\")";
    return pos + 1;
}

}  // namespace

// Lines "x = 1 + ..." and "... 2" join to "x = 1 +  2"; the dots and the line end between them are
// dropped.
std::string joinLines(const std::string& code, bool assignment) {
    // Continued lines: a line with "..." (outside quotes, before a comment) and text before it
    // is held back; the next line that begins with "..." carries on from it.
    std::string joined;
    joined.reserve(code.size() + 1);
    std::string prefix;
    bool holding = false;
    bool quoted = false;
    std::size_t start = 0;
    while (start < code.size()) {
        std::size_t end = code.find('\n', start);
        end = end == std::string::npos ? code.size() : end + 1;
        std::string_view line(code.data() + start, end - start);
        start = end;
        const bool quotedAtStart = quoted;
        const std::size_t dots = findContinuation(line, quoted);
        if (dots == 0) {
            // Carries on from a held-back line (or from nothing); may itself be continued.
            const std::string carried = holding ? prefix : std::string();
            const std::string_view rest = line.substr(3);
            // The first scan already carried `quoted` over the whole line, so this second one
            // works on a copy to avoid flipping it twice.
            bool q = quotedAtStart;
            const std::size_t more = findContinuation(rest, q);
            if (more != std::string_view::npos && carried.size() + more > 0) {
                prefix = carried + std::string(rest.substr(0, more));
                holding = true;
                continue;
            }
            joined += carried;
            joined.append(rest);
            holding = false;
            prefix.clear();
            continue;
        }
        if (dots != std::string_view::npos && dots > 0) {
            prefix = std::string(line.substr(0, dots));
            holding = true;
            continue;
        }
        joined.append(line);
        holding = false;
        prefix.clear();
    }

    // Names are lowered; single letters keep their case (A is the number 65, a a variable) unless
    // a note name follows (C-5, C#5); labels after "@" keep theirs.
    quoted = false;
    bool label = false;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const char c = joined[i];
        if (c == '"') {
            quoted = !quoted;
            label = false;
            continue;
        }
        if (quoted) continue;
        if (label) {
            if (isName(c)) continue;
            label = false;
        }
        if (c == '@') {
            label = true;
            continue;
        }
        if (!isLetter(c)) continue;
        // "Row" becomes "row", a lone "A" stays, and "C-5" becomes "c-5". Looking back at a letter
        // that was already lowered is harmless, as it is still a letter.
        const bool before = i > 0 && isLetter(joined[i - 1]);
        const char next = i + 1 < joined.size() ? joined[i + 1] : '\0';
        if (before || isLetter(next) || next == '-' || next == '#') joined[i] = lower(c);
    }

    if (assignment) {
        // Only the last '.' of the whole text changes: in "a.b.c" it is the one before c.
        const std::size_t dot = joined.rfind('.');
        if (dot != std::string::npos) joined[dot] = kMiddleDot;
    }
    return joined;
}

std::string preProcess(const std::string& code, bool assignment, std::string* joined) {
    std::string text = joinLines(code, assignment);
    // Copied before the scan, which may overwrite parts of `text`.
    if (joined) *joined = text;
    std::string out = "(";
    Scanner scanner(text, out);
    scanner.scan(0, nullptr, 0);
    // An empty last statement becomes zero: empty code or a lone comment gives "(0)", and "a"
    // followed by a comment line gives "(a);(0)".
    if (out.back() == '(') out += '0';
    out += ')';
    return out;
}

}  // namespace TQ::Formula
