#pragma once
// The translator's data: letter-to-sound rules, spoken character names and number words.
// Internal to the speech translator; the tests read them to check the tables' shape.

namespace TQ::speech {

/// One letter-to-sound rule: when `match` stands at the read position with `left` before it
/// and `right` after it, `output` is spoken. Contexts use the symbols described in
/// SpeechTranslator.cpp; an empty context matches anything.
struct Rule {
    const char* left;
    const char* match;
    const char* right;
    const char* output;
};

/// List 0 holds the rules for non-letters, lists 1..26 those for A..Z. Each list ends with an
/// entry whose match is null (not counted in kRuleListSizes).
inline constexpr int kRuleLists = 27;
extern const Rule* const kRuleList[kRuleLists];
extern const int kRuleListSizes[kRuleLists];

/// Spoken names of the characters 0..127 (a code is taken AND 127).
extern const char* const kCharacterNames[128];

/// Words for 0..19 and for the tens 20..90 (index n / 10).
extern const char* const kCardinals[20];
extern const char* const kOrdinals[20];
extern const char* const kCardinalTens[10];
extern const char* const kOrdinalTens[10];

} // namespace TQ::speech
