// The keyword table the code editor completes from and the code reference prints. The editor
// installs the built-in table at start-up; until something installs one, nothing completes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace TQ {

/// One row of the code reference: a keyword (null for a section heading), the name the
/// completion popup shows (a heading's title), how it is written, what it does in one line and
/// in a short phrase, and the synthesizer patch parameter it names (-1 none).
struct CodeKeyword {
    const char* keyword = nullptr;
    const char* displayName = "";
    const char* usage = "";
    const char* description = "";
    const char* shortDescription = "";
    int id = -1;
};

/// A matching keyword.
struct KeywordCandidate {
    const CodeKeyword* entry = nullptr;
    std::int64_t reserved = 0;
};

/// Installs the table (rows kept by pointer: the table must outlive every editor); null or a
/// count of 0 removes it.
void setCodeKeywordTable(const CodeKeyword* table, std::size_t count);

/// The built-in code reference: 217 rows, ten section headings each followed by its keywords,
/// in the order the reference prints them. Static data; it lives as long as the process.
std::span<const CodeKeyword> codeReferenceTable();
/// Installs the built-in table (what the editor does when it starts).
void installCodeReferenceTable();

/// Appends every row whose keyword starts with the prefix without regard to case and has no "."
/// after it, in table order; stops after a row whose keyword is exactly as long as the prefix.
void completeKeyword(const char* prefix, std::vector<KeywordCandidate>& candidates);

}  // namespace TQ
