// The keyword table the code editor completes from. The code reference owns the table and
// installs it at start-up; until it does, the table is empty and nothing completes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TQ {

/// One row of the code reference: a keyword (null for a section heading), the name the
/// completion popup shows and a short description.
struct CodeKeyword {
    const char* keyword = nullptr;
    const char* displayName = "";
    const char* description = "";
};

/// A matching keyword.
struct KeywordCandidate {
    const CodeKeyword* entry = nullptr;
    std::int64_t reserved = 0;
};

/// Installs the table (rows kept by pointer: the table must outlive every editor); null or a
/// count of 0 removes it.
void setCodeKeywordTable(const CodeKeyword* table, std::size_t count);

/// Appends every row whose keyword starts with the prefix without regard to case and has no "."
/// after it, in table order; stops after a row whose keyword is exactly as long as the prefix.
void completeKeyword(const char* prefix, std::vector<KeywordCandidate>& candidates);

}  // namespace TQ
