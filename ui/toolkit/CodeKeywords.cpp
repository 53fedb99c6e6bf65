/*
 * Holds the installed keyword table and searches it from the first row on for a typed prefix.
 */
#include "ui/toolkit/CodeKeywords.h"

#include <cctype>
#include <cstring>

namespace TQ {
namespace {

const CodeKeyword* table_ = nullptr;
std::size_t count_ = 0;

bool startsWithNoCase(const char* text, const char* prefix, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

}  // namespace

void setCodeKeywordTable(const CodeKeyword* table, std::size_t count) {
    // Pointer and count are cleared together, so the search loop needs no null check of the table.
    table_ = count ? table : nullptr;
    count_ = table ? count : 0;
}

void completeKeyword(const char* prefix, std::vector<KeywordCandidate>& candidates) {
    if (!prefix) return;
    const std::size_t length = std::strlen(prefix);
    for (std::size_t i = 0; i < count_; ++i) {
        const char* keyword = table_[i].keyword;
        if (!keyword || !startsWithNoCase(keyword, prefix, length)) continue;
        // After "lfo" a row "lfo.rate" is held back; after "lfo." it is offered.
        if (std::strchr(keyword + length, '.')) continue;
        candidates.push_back({&table_[i], 0});
        // Later rows that extend this keyword go unlisted, so table order matters.
        if (keyword[length] == '\0') break;
    }
}

}  // namespace TQ
