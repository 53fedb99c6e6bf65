/*
 * Finds the word left of the caret and works out which keywords could finish it. update() reads
 * the word, has completeKeyword() collect the matching rows and reduces them to a selected row, a
 * hint and an insertable remainder. selectSingle() makes the same look-up but keeps only an
 * unambiguous match.
 */
#include "ui/toolkit/CodeCompletion.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace TQ {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view start) {
    if (start.size() > text.size()) return false;
    return std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

/// The keyword past the prefix ("" when the keyword is not longer).
std::string_view remainder(const CodeKeyword* entry, std::size_t prefixLength) {
    const std::string_view keyword = entry->keyword ? entry->keyword : "";
    return prefixLength < keyword.size() ? keyword.substr(prefixLength) : std::string_view();
}

}  // namespace

void wordBeforeCaret(std::string& out, std::string_view text, int position, bool withDot) {
    const std::string_view alphabet =
        withDot ? "abcdefghijklmnopqrstuvwxyz_0123456789.(" : "abcdefghijklmnopqrstuvwxyz_0123456789(";
    const int end = std::clamp(position, 0, static_cast<int>(text.size()));
    std::string collected;
    int depth = 0;
    for (int i = end - 1; i >= 0; --i) {
        const char c = text[static_cast<std::size_t>(i)];
        if (c == ']') {
            ++depth;
            continue;
        }
        // Brackets are met in reverse, so "]" starts a skipped stretch and "[" ends it. The depth
        // must not go below zero, or the next "]" would fail to start skipping.
        if (c == '[') {
            if (depth > 0) --depth;
            continue;
        }
        if (depth > 0) continue;
        if (c == '\0' || alphabet.find(c) == std::string_view::npos) break;
        collected.push_back(c);
    }
    if (collected.empty() && end > 0 && text[static_cast<std::size_t>(end - 1)] == '[') {
        out += '[';
        return;
    }
    out.append(collected.rbegin(), collected.rend());
}

void CodeCompletion::reset() {
    candidates.clear();
    selected = nullptr;
    hint.clear();
    completion.clear();
    prefix.clear();
}

// Needs reset() beforehand: completeKeyword() appends to the candidates and the hint is added to,
// so leftovers would count as matches. An empty word returns before either is touched.
void CodeCompletion::update(std::string_view text, int caret, bool full) {
    prefix.clear();
    wordBeforeCaret(prefix, text, caret, true);
    if (prefix.empty()) return;
    completeKeyword(prefix.c_str(), candidates);
    if (candidates.size() == 1) {
        selected = candidates.front().entry;
        if (full) completion = remainder(selected, prefix.size());
        return;
    }
    if (candidates.size() > 1 && full) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const CodeKeyword* entry = candidates[i].entry;
            if (entry->keyword && prefix == entry->keyword) selected = entry;
            const std::string_view rest = remainder(entry, prefix.size());
            // The completion starts as the first row's remainder and loses characters from its end
            // until each later remainder begins with it: after "fi", "filter" and "filler" leave
            // "l".
            if (i == 0) {
                completion = rest;
            } else {
                hint += kHintSeparator;
                while (!completion.empty() && !startsWithNoCase(rest, completion)) completion.pop_back();
            }
            hint += entry->displayName ? entry->displayName : "";
        }
        // With nothing in common the first row's remainder is offered: after "fi", "filter" and
        // "final" give "lter".
        if (completion.empty()) completion = remainder(candidates.front().entry, prefix.size());
        return;
    }
    candidates.clear();
    completion.clear();
}

void CodeCompletion::selectSingle(std::string_view text, int caret) {
    std::string word;
    wordBeforeCaret(word, text, caret, true);
    // A local list keeps earlier candidates out of the count.
    std::vector<KeywordCandidate> found;
    completeKeyword(word.c_str(), found);
    if (found.size() == 1) {
        candidates = std::move(found);
        selected = candidates.front().entry;
    } else {
        candidates.clear();
        completion.clear();
    }
}

}  // namespace TQ
