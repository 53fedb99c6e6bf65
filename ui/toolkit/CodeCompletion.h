// The keyword completion of the code editor: the identifier before the caret, the keywords
// that match it, the popup's hint and the text that accepting the completion inserts. The state
// lives only between two keys: the editor resets it before it looks again.
#pragma once

#include "ui/toolkit/CodeKeywords.h"

#include <string>
#include <string_view>
#include <vector>

namespace TQ {

/// Appends to `out` the identifier ending at `position`: lower-case letters, digits, "_" and "("
/// (and "." with `withDot`), skipping bracketed indexes, so "foo[3].pi" gives "foo.pi". A capital
/// letter or any other character ends it. Nothing collected right after a "[" gives "[".
void wordBeforeCaret(std::string& out, std::string_view text, int position, bool withDot);

struct CodeCompletion {
    /// Separates the candidates' display names in the hint.
    static constexpr const char* kHintSeparator = " | ";

    /// Everything emptied.
    void reset();
    /// Looks the word before the caret up: one candidate is selected (and with `full` its
    /// remainder is the completion); several with `full` give the hint and their common
    /// remainder; otherwise candidates and completion are cleared.
    void update(std::string_view text, int caret, bool full);
    /// The quiet look-up after keys that do not complete: one candidate is selected, anything
    /// else clears the candidates and the completion.
    void selectSingle(std::string_view text, int caret);

    const CodeKeyword* selected = nullptr;
    std::string hint;
    std::string prefix;
    std::string completion;
    std::vector<KeywordCandidate> candidates;
};

}  // namespace TQ
