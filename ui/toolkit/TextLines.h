// Line and column arithmetic of the multi-line text editors: the text is one string whose lines
// are separated by single "\n" characters, and positions are character indexes into it.
#pragma once

#include <string_view>

namespace TQ::TextLines {

/// Characters since the last line break before the position.
int columnOf(std::string_view text, int position);
/// Line breaks before the position.
int lineOf(std::string_view text, int position);
/// Where a caret aimed at (column, line) lands: that column of that line, the line's end (its
/// line break) when the line is shorter, the end of the text when the text has fewer lines.
int positionOf(std::string_view text, int column, int line);
/// Index of the first line break at or after the position, or the text length.
int lineEnd(std::string_view text, int position);

struct Size {
    int columns = 0;
    int lines = 0;
    bool operator==(const Size&) const = default;
};
/// columns: the longest line, every line after the first counting its line break too. lines: one
/// more than the line count in a multi-line editor (a single-line one always reports 2).
Size textSize(std::string_view text, bool multiLine);

}  // namespace TQ::TextLines
