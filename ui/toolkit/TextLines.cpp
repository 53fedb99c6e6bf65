/*
 * Converts between caret indexes and column and line pairs by scanning the string on each call,
 * with no line table kept. Functions that take a position clamp it to the text first, so a caret
 * out of range counts as the nearest end. positionOf walks forward break by break, then uses
 * lineEnd to stop the column at that line's break.
 */
#include "ui/toolkit/TextLines.h"

#include <algorithm>

namespace TQ::TextLines {
namespace {

int clampPosition(std::string_view text, int position) {
    return std::clamp(position, 0, static_cast<int>(text.size()));
}

}  // namespace

int columnOf(std::string_view text, int position) {
    const int end = clampPosition(text, position);
    int column = 0;
    for (int i = end - 1; i >= 0 && text[static_cast<std::size_t>(i)] != '\n'; --i) ++column;
    return column;
}

int lineOf(std::string_view text, int position) {
    const auto end = static_cast<std::ptrdiff_t>(clampPosition(text, position));
    return static_cast<int>(std::count(text.begin(), text.begin() + end, '\n'));
}

int lineEnd(std::string_view text, int position) {
    const std::size_t found = text.find('\n', static_cast<std::size_t>(clampPosition(text, position)));
    return found == std::string_view::npos ? static_cast<int>(text.size()) : static_cast<int>(found);
}

int positionOf(std::string_view text, int column, int line) {
    std::size_t start = 0;
    for (int l = 0; l < line; ++l) {
        const std::size_t found = text.find('\n', start);
        if (found == std::string_view::npos) return static_cast<int>(text.size());
        start = found + 1;
    }
    const int end = lineEnd(text, static_cast<int>(start));
    const long long wanted = static_cast<long long>(start) + std::max(column, 0);
    return static_cast<int>(std::min<long long>(wanted, end));
}

Size textSize(std::string_view text, bool multiLine) {
    // "ab\ncde" in multi-line mode gives runs of 2 and 4, so {4, 3}.
    Size size{0, 1};
    int run = 0;
    for (const char c : text) {
        if (c == '\n') {
            size.columns = std::max(size.columns, run);
            run = 1;  // a later line counts the break before it
            if (multiLine) ++size.lines;
        } else {
            ++run;
        }
    }
    size.columns = std::max(size.columns, run);
    ++size.lines;
    return size;
}

}  // namespace TQ::TextLines
