#include "engine/formula/CodeErrors.h"

namespace TQ {

void CodeErrors::add(std::int32_t cell, std::int32_t line, const std::string& text) {
    if (count_ >= kCapacity) return;
    Entry& e = entries_[count_++];
    e.cell = cell;
    e.line = line;
    e.text = text;
}

void CodeErrors::removeCell(std::int32_t cell) {
    constexpr std::uint32_t kRowAndTrack = 0xFF00FF00u;
    const std::uint32_t key = static_cast<std::uint32_t>(cell) & kRowAndTrack;
    int kept = 0;
    for (int i = 0; i < count_; ++i) {
        if ((static_cast<std::uint32_t>(entries_[i].cell) & kRowAndTrack) == key) continue;
        if (kept != i) {
            entries_[kept].cell = entries_[i].cell;
            entries_[kept].line = entries_[i].line;
            entries_[kept].text.swap(entries_[i].text);
        }
        ++kept;
    }
    count_ = kept;
}

void clearText(char** text) {
    if (text && *text) **text = 0;
}

}  // namespace TQ
