// The pre-processor of the cell code language: rewrites code as written in a cell (several
// lines, comments, continued lines, quoted text, cell addresses in square brackets, labels,
// chords in braces, pattern numbers, note names, "=" for assignment, "?" without ":") into one
// expression of the expression core's syntax.
#pragma once

#include <string>

namespace TQ::Formula {

/// Joins continued lines and lowers the case of names (single letters keep theirs, labels after
/// "@" keep theirs, quoted text is untouched). With `assignment`, the last "." becomes the
/// middle dot (0xB7).
std::string joinLines(const std::string& code, bool assignment);

/// The whole rewrite: joinLines, then the scan. Gives the joined text through `joined` when
/// asked. Raises mu::ParserError with the pre-processor's message when the text cannot be
/// rewritten (an unterminated quote, bracket, brace or address, a misplaced address separator,
/// a chord without a name, brackets nested deeper than the scanner follows).
std::string preProcess(const std::string& code, bool assignment, std::string* joined = nullptr);

}  // namespace TQ::Formula
