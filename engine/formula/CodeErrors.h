// The list of cell code messages that a code editor shows beside its cells: the parser that the
// editor runs adds an entry for each error it reports, and removes a cell's entries after that
// cell evaluated without error. Editor thread.
#pragma once

#include <cstdint>
#include <string>

namespace TQ {

class CodeErrors {
public:
    static constexpr int kCapacity = 256;

    struct Entry {
        std::int32_t cell = 0;  // row, sub-row, track and member, one byte each
        std::int32_t line = 0;
        std::string text;
    };

    /// Appends an entry; dropped without a report when the list is full.
    void add(std::int32_t cell, std::int32_t line, const std::string& text);
    /// Removes every entry of the same row and track as `cell` (sub-row and member are not
    /// compared), keeping the order of the others.
    void removeCell(std::int32_t cell);
    void clear() { count_ = 0; }
    /// The message of a cell's member as a code editor shows it: the first entry whose key is
    /// `cell` with its member byte replaced by `member` (255: `cell` as it stands), and whose line
    /// is `line` (0: any line). Members 0 to 8 read "NAME = MESSAGE\n" (member 0 has no name),
    /// others "MESSAGE (Line N)\n", or "MESSAGE\n" without a line. "" when there is none. The
    /// text lives until the next call (editor thread).
    const char* messageText(std::int32_t cell, int member, int line) const;

    int count() const { return count_; }
    const Entry& at(int i) const { return entries_[i]; }

private:
    Entry entries_[kCapacity];
    int count_ = 0;
};

/// A formula member's name as the code editors show it: ".pitch" to ".param" for members 1 to 8;
/// "" for member 0 (the cell's own formula) and anything else.
const char* formulaMemberName(int member);

/// Empties a text buffer in place; a null buffer is left alone.
void clearText(char** text);

}  // namespace TQ
