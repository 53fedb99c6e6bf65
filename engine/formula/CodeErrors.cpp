/*
 * Keeps a bounded list of error entries, each tied to a packed cell code and a line, and turns the
 * first match into display text. Entries stay in the order they were added, which decides the one
 * shown.
 */
#include "engine/formula/CodeErrors.h"

#include <iterator>

namespace TQ {

void CodeErrors::add(std::int32_t cell, std::int32_t line, const std::string& text) {
    // Once the list is full, further errors are dropped and the earliest ones stay.
    if (count_ >= kCapacity) return;
    Entry& e = entries_[count_++];
    e.cell = cell;
    e.line = line;
    e.text = text;
}

void CodeErrors::removeCell(std::int32_t cell) {
    // Sub-row and member bytes are masked out, so 0x05010203 also removes 0x05000201.
    constexpr std::uint32_t kRowAndTrack = 0xFF00FF00u;
    const std::uint32_t key = static_cast<std::uint32_t>(cell) & kRowAndTrack;
    int kept = 0;
    for (int i = 0; i < count_; ++i) {
        if ((static_cast<std::uint32_t>(entries_[i].cell) & kRowAndTrack) == key) continue;
        if (kept != i) {
            entries_[kept].cell = entries_[i].cell;
            entries_[kept].line = entries_[i].line;
            // Swapping moves the kept string down without copying it; the leftover lands in a slot
            // that a later add overwrites.
            entries_[kept].text.swap(entries_[i].text);
        }
        ++kept;
    }
    count_ = kept;
}

void clearText(char** text) {
    if (text && *text) **text = 0;
}

const char* formulaMemberName(int member) {
    static constexpr const char* kNames[] = {"",       ".pitch",  ".instr", ".volume", ".pan",
                                             ".depth", ".effect", ".type",  ".param"};
    return member >= 0 && member < static_cast<int>(std::size(kNames)) ? kNames[member] : "";
}

const char* CodeErrors::messageText(std::int32_t cell, int member, int line) const {
    // Shared by all instances: the returned pointer holds its text only until the next call.
    static std::string text;
    text.clear();
    // Member 255 uses the cell code as given; otherwise member 1 turns 0x050002FF into 0x05000201.
    const std::uint32_t key = member == 255 ? static_cast<std::uint32_t>(cell)
                                            : (static_cast<std::uint32_t>(cell) & 0xFFFFFF00u) | (member & 0xFF);
    for (int i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        if (static_cast<std::uint32_t>(e.cell) != key || (line != 0 && e.line != line)) continue;
        const int m = static_cast<int>(key & 0xFF);
        if (m <= 8) text = std::string(formulaMemberName(m)) + " = " + e.text + "\n";
        else if (e.line != 0) text = e.text + " (Line " + std::to_string(e.line) + ")\n";
        else text = e.text + "\n";
        break;
    }
    return text.c_str();
}

}  // namespace TQ
