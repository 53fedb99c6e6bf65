// Comparisons of command paths and key texts without regard to case. Only A-Z fold: texts are
// single-byte code page 1252, where folding other bytes would depend on the locale.
#pragma once

#include <string_view>

namespace TQ::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithIgnoringCase(a, b);
}

constexpr bool containsIgnoringCase(std::string_view text, std::string_view part) {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (startsWithIgnoringCase(text.substr(i), part)) return true;
    return false;
}

}  // namespace TQ::ascii
