// The speech translator: numbers, money, character names, word handling and the rule tables.

#include "engine/sound/speech/SpeechTables.h"
#include "engine/sound/speech/SpeechTranslator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Holds the text-to-phoneme translator to exact output strings and checks the rows of its rule
// tables directly. Most tests send a list of texts through one helper, which builds a new
// translator for each text, so a case cannot lean on state left by the one before, and which also
// fails the test on a false return or a counted fault. Tests about refused text, reuse or a
// reserved output string drive their own translator. The table tests walk a rule list up to the
// row whose match is null, so that row has to close it.
std::string translated(const std::string& text) {
    TQ::SpeechTranslator translator;
    std::string phonemes;
    // Expectations and not assertions, because a fatal GoogleTest assertion returns without a
    // value and cannot stand in a function that returns a string.
    EXPECT_TRUE(translator.translate(text.c_str(), phonemes)) << text;
    EXPECT_EQ(translator.faults(), 0) << text << ": " << translator.faultMessage();
    return phonemes;
}

struct Case {
    const char* text;
    const char* phonemes;
};

// Spacing counts: "the" keeps a space before the underscore and "the-" does not. Digits behind a
// decimal point are read one by one, so 3.14 ends in one, four, while $1.50 reads its two as the
// number fifty and $3.00 names no cents.
TEST(SpeechTranslator, DocumentedExamplesGiveExactlyTheirPhonemes) {
    const Case cases[] = {
        {"the", "DHAX _"},
        {"A", "EY _"},
        {"MP3", "EHm pIY THrIY _"},
        {"2nd", "sEHkAHnd _"},
        {"11th", "IYlEHvAXn tIY EYtCH _"},
        {"1999", "nAYntIYn hAHndrEHd nAYntIY nAYn _"},
        {"2005", "tUW THAWzAEnd AEnd fAYv _"},
        {"1050", "wAHn THAWzAEnd AEnd fIHftIY _"},
        {"3.14", "THrIY pOYnt wAHn fOWr _"},
        {"$1.50", "wAHn dAAlER AAnd fIHftIY sEHnts _"},
        {"$2", "tUW dAAlAArz _"},
        {"$3.00", "THrIY dAAlAArz _"},
        {"#", "nUWmbER sAYn _"},
        {"the-", "DHAX_"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.text), c.phonemes) << c.text;
}

// 1100 starts with eleven hundred, but 2300 with its thousands. An "and" joins a rest below 100 to
// a thousand or million, as in 1000005, yet not to a hundred, as in 110. A suffix that does not
// end the token is spelled out: 1st2 becomes one, s, t, two.
TEST(SpeechTranslator, NumbersReadAsCardinalsAndOrdinals) {
    const Case cases[] = {
        {"0", "zIHrOW _"},
        {"7", "sEHvAXn _"},
        {"19", "nAYntIYn _"},
        {"20", "twEHntIY _"},
        {"42", "fAOrtIY tUW _"},
        {"100", "wAHn hAHndrEHd _"},
        {"110", "wAHn hAHndrEHd tEHn _"},
        {"1000", "wAHn THAWzAEnd _"},
        {"1100", "IYlEHvAXn hAHndrEHd _"},
        {"2000", "tUW THAWzAEnd _"},
        {"2300", "tUW THAWzAEnd THrIY hAHndrEHd _"},
        {"12345", "twEHlv THAWzAEnd THrIY hAHndrEHd fAOrtIY fAYv _"},
        {"1000000", "wAHn mIHlIYAXn _"},
        {"1000005", "wAHn mIHlIYAXn AEnd fAYv _"},
        {"2000000000", "tUW bIHlIYAXn _"},
        {"2147483647",
         "tUW bIHlIYAXn wAHn hAHndrEHd fAOrtIY sEHvAXn mIHlIYAXn fOWr hAHndrEHd EYtIY THrIY "
         "THAWzAEnd sIHks hAHndrEHd fAOrtIY sEHvAXn _"},
        // ordinals: the suffix must suit the last digit and end the token
        {"1st", "fERst _"},
        {"3RD", "THERd _"},
        {"4th", "fOWrTH _"},
        {"14th", "fAOrtIYnTH _"},
        {"20th", "twEHntIYEHTH _"},
        {"21st", "twEHntIY fERst _"},
        {"100th", "wAHn hAHndrEHdTH _"},
        {"1000th", "wAHn THAWzAEndTH _"},
        {"1000000th", "wAHn mIHlIYAXnTH _"},
        {"1st2", "wAHn EHz tIY tUW _"},
        {"5x", "fAYv EHks _"},
        {"3.5.1", "THrIY pOYnt fAYv pIYrIYAAd wAHn _"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.text), c.phonemes) << c.text;
}

// The value is kept modulo 2^32 and read as signed: 4294967301 less 4294967296 leaves 5, and
// 4294967296 itself leaves 0, hence zero dollars. The ordinal row expects another spelling of
// minus than the cardinal row, so the two strings are not interchangeable.
TEST(SpeechTranslator, DigitRunsPastThirtyTwoBitsWrapInsteadOfOverflowing) {
    const Case cases[] = {
        // 2^31 wraps to the most negative value, which cannot be negated.
        {"2147483648", "mAYnAHs IHnfIHnIHtIY _"},
        {"2147483648th", "mAHnAXs IHnfIHnIHtIY _"},
        // 2^32 + 5 keeps its low 32 bits.
        {"4294967301", "fAYv _"},
        // 2^32 - 1 reads as -1.
        {"4294967295", "mAYnAHs wAHn _"},
        {"$4294967296", "zIHrOW dAAlAArz _"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.text), c.phonemes) << c.text;
    // A very long run of digits still gives one number and ends.
    const std::string digits(1000, '9');
    // Ten to the 1000th contains the factor 2 to the 1000th, so its low 32 bits are zero and one
    // less reads as -1. A value clamped at the largest integer would give a different text.
    const std::string phonemes = translated(digits);
    EXPECT_EQ(phonemes.back(), '_');
    EXPECT_EQ(phonemes, "mAYnAHs wAHn _");  // 10^1000 - 1 is -1 modulo 2^32
}

// Exactly two digits after the point count as cents; with one or three, as in $2.5 and $2.505, the
// amount is read as a decimal and the dollars come last. One is singular, zero plural. A dollar
// sign with no digit right behind it is read by its name.
TEST(SpeechTranslator, MoneyReadsDollarsAndCents) {
    const Case cases[] = {
        {"$1", "wAHn dAAlER _"},
        {"$1,000", "wAHn THAWzAEnd dAAlAArz _"},
        {"$0.01", "zIHrOW dAAlAArz AAnd wAHn sEHnt _"},
        {"$1.05", "wAHn dAAlER AAnd fAYv sEHnts _"},
        {"$2.5", "tUW pOYnt fAYv dAAlAArz _"},
        {"$2.505", "tUW pOYnt fAYv zIHrOW fAYv dAAlAArz _"},
        {"$ 5", "dAAlER sAYn fAYv _"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.text), c.phonemes) << c.text;
}

// The byte 0x83 is 131, and 131 AND 127 is 3, so it gets the name of code 3. The row for g expects
// two spaces before the underscore and the lone hyphen none; both belong to the exact string.
TEST(SpeechTranslator, OtherCharactersAreSpokenByName) {
    const Case cases[] = {
        {"%", "pERsEHnt _"},
        {"a+b", "EY plAHs bIY _"},
        {"\x01", "stAArt AXv hEHdER _"},
        {"\x7f", "dEHl _"},
        {"\x83", "EHnd AXv tEHkst _"},  // a code above 127 is taken AND 127
        {"x y", "EHks wAYIY _"},
        {"-", "mIHnAHs_"},
        {"g", "jIY  _"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.text), c.phonemes) << c.text;
}

// An exclamation mark at the very start passes through as a character, while one inside the text
// is read by its name. Newlines are kept, but spaces and tabs around a word leave nothing. A
// hyphen right behind a word is dropped, yet after a space it becomes minus.
TEST(SpeechTranslator, LinesStartAndHyphensAreKept) {
    const Case cases[] = {
        {"!the", "!DHAX _"},           {"!", "!_"},
        {"the\nthe", "DHAX \nDHAX _"}, {"the\n\n", "DHAX \n\n_"},
        {"the-the", "DHAX DHAX _"},  // a hyphen between words is dropped
        {"the -", "DHAX mIHnAHs_"},    {"a!b", "EY EHksklAEmEYSHAXn mAArk bIY _"},
        {"  \t the  ", "DHAX _"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.text), c.phonemes) << c.text;
}

TEST(SpeechTranslator, MissingOrEmptyTextLeavesThePhonemesAlone) {
    TQ::SpeechTranslator translator;
    std::string phonemes = "kept";
    EXPECT_FALSE(translator.translate(nullptr, phonemes));
    EXPECT_FALSE(translator.translate("", phonemes));
    EXPECT_EQ(phonemes, "kept");
    // The translator is reused: each call starts afresh.
    EXPECT_TRUE(translator.translate("#", phonemes));
    // An accepted call replaces the output: had it been added to, the phonemes of the number sign
    // would still stand before DHAX.
    EXPECT_TRUE(translator.translate("the", phonemes));
    EXPECT_EQ(phonemes, "DHAX _");
}

TEST(SpeechTranslator, WordsLongerThanTheBufferGoOnAsNewWords) {
    // 125 letters fill a word; the 126th starts the next one, here a lone letter spelled out.
    const std::string text = std::string(125, 'b') + "a";
    // The 125 equal letters shrink to a single b. Were the a still part of that word, no space
    // would stand before its EY.
    EXPECT_EQ(translated(text), std::string("b ") + "EY _");

    // The rules see a word at most 125 letters long whatever the text.
    const std::string longText(3000, 'z');
    const std::string phonemes = translated(longText);
    EXPECT_EQ(phonemes.back(), '_');
    EXPECT_NE(phonemes.find("z "), std::string::npos);
}

TEST(SpeechTranslator, LongTextsAreCutAndNeverOverrunTheReservedOutput) {
    TQ::SpeechTranslator translator;
    std::string phonemes;
    phonemes.reserve(TQ::SpeechTranslator::kMaxPhonemeLength);
    // Taken after the reserve: if translation outgrew the reserved length, the string would move
    // to new storage and this address would no longer match.
    const char* const capacityBefore = phonemes.data();
    // The longest name, repeated past the text cap.
    const std::string text(5000, '\x13');
    ASSERT_TRUE(translator.translate(text.c_str(), phonemes));
    // Each kept character yields the same 24 characters, trailing space included, and the closing
    // underscore adds one. The 5000 input characters must stay above kMaxTextLength, or nothing is
    // cut.
    EXPECT_EQ(phonemes.size(), TQ::SpeechTranslator::kMaxTextLength * std::strlen("dIHvIHs kAAntrAAl THrIY ") + 1);
    EXPECT_EQ(phonemes.back(), '_');
    EXPECT_EQ(phonemes.data(), capacityBefore) << "the caller's reserved string was reallocated";
}

// Adding or removing a row means changing three figures together: the size here, the matching
// kRuleListSizes entry and the total of 355.
TEST(SpeechTranslator, RuleTablesHaveTheirSizesAndEndInTheLettersOwnSound) {
    const int sizes[] = {10, 33, 6, 11, 10, 52, 2, 10, 6, 28, 1, 2, 5, 2, 8, 48, 5, 3, 2, 23, 26, 35, 2, 12, 1, 11, 1};
    const char* const fallbacks[] = {"AE", "b",  "k", "d", "EH", "f", "g", "",    "IH", "j", "k",  "l",  "m",
                                     "n",  "AA", "p", "k", "r",  "s", "t", "yUW", "v",  "w", "ks", "IH", "z"};
    int total = 0;
    for (int list = 0; list < TQ::speech::kRuleLists; ++list) {
        const TQ::speech::Rule* rules = TQ::speech::kRuleList[list];
        int count = 0;
        while (rules[count].match != nullptr) ++count;
        EXPECT_EQ(count, sizes[list]) << "list " << list;
        EXPECT_EQ(TQ::speech::kRuleListSizes[list], sizes[list]) << "list " << list;
        total += count;
        // List 0 belongs to no letter: the formula below would make it '@', and fallbacks[list -
        // 1] would read before the array.
        if (list == 0) continue;
        const TQ::speech::Rule& last = rules[count - 1];
        const char letter[2] = {static_cast<char>('A' + list - 1), '\0'};
        // With both contexts empty, the last row asks nothing of the neighbouring letters, so each
        // letter has a row to fall back on. The one for H has an empty output.
        EXPECT_STREQ(last.left, "") << letter;
        EXPECT_STREQ(last.match, letter);
        EXPECT_STREQ(last.right, "") << letter;
        EXPECT_STREQ(last.output, fallbacks[list - 1]) << letter;
        // Every rule of a letter's list starts with that letter.
        for (int i = 0; i < count; ++i) EXPECT_EQ(rules[i].match[0], letter[0]) << letter << " rule " << i;
    }
    EXPECT_EQ(total, 355);
}

TEST(SpeechTranslator, QuotedRulesAreInPlace) {
    struct Row {
        int list;
        TQ::speech::Rule rule;
    };
    // The ten rows of list 0 have to come first and keep their order, because the closing loop
    // compares them with the table by index. The others are searched for anywhere in their list.
    const Row rows[] = {
        {0, {"", " ", "", " "}},          {0, {"", "-", "", ""}},           {0, {".", "'S", "", "z"}},
        {0, {"#:.E", "'S", "", "z"}},     {0, {"#", "'S", "", "z"}},        {0, {"", "'", "", ""}},
        {0, {"", ",", "", " "}},          {0, {"", ".", "", " "}},          {0, {"", "?", "", " "}},
        {0, {"", "!", "", " "}},          {1, {" ", "ARE", " ", "AAr"}},    {20, {" ", "THE", " ", "DHAX"}},
        {15, {"", "OF", " ", "AXv"}},     {15, {"", "OF", "^", "AOf"}},     {15, {" ", "ONE", "", "wAHn"}},
        {19, {"#", "SION", "", "ZHAXn"}}, {19, {"^", "SION", "", "SHAXn"}}, {1, {"", "A", "^+#", "EY"}},
        {9, {"", "I", "%", "IY"}},        {1, {"#:", "ALLY", "", "AXlIY"}},
    };
    for (const Row& row : rows) {
        bool found = false;
        for (const TQ::speech::Rule* r = TQ::speech::kRuleList[row.list]; r->match != nullptr; ++r)
            found =
                found || (std::strcmp(r->left, row.rule.left) == 0 && std::strcmp(r->match, row.rule.match) == 0 &&
                          std::strcmp(r->right, row.rule.right) == 0 && std::strcmp(r->output, row.rule.output) == 0);
        EXPECT_TRUE(found) << row.rule.left << "|" << row.rule.match << "|" << row.rule.right;
    }
    // List 0 holds exactly the quoted rows, in order.
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(TQ::speech::kRuleList[0][i].match, rows[i].rule.match) << i;
}

TEST(SpeechTranslator, RuleContextsUseOnlyKnownSymbols) {
    for (int list = 0; list < TQ::speech::kRuleLists; ++list)
        for (const TQ::speech::Rule* r = TQ::speech::kRuleList[list]; r->match != nullptr; ++r) {
            for (const char* p = r->left; *p != '\0'; ++p)
                EXPECT_NE(std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZ '#:^.+", *p), nullptr) << r->match;
            for (const char* p = r->right; *p != '\0'; ++p)
                EXPECT_NE(std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZ '#:^.+%", *p), nullptr) << r->match;
        }
}

TEST(SpeechTranslator, WordsUseTheRules) {
    const Case cases[] = {
        {"cat", "kAEt _"},
        {"make", "mEYk _"},
        {"ship", "SHIHp _"},
        {"nation", "nEYSHAXn _"},
        {"the cat's", "DHAX kAEts _"},
        {"dogs", "dAAgz _"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.text), c.phonemes) << c.text;
}

// Without a stress step, spelling around a vowel has to tell whether it is full or reduced.
TEST(SpeechTranslator, SpellingAroundAVowelTellsItsQuality) {
    // Several rows pull against each other, so widening a rule for one shows up in its partner:
    // child has CHAY but children CHIH, find has fAY but window wIH.
    const Case cases[] = {
        {"carelessly", "kEHrlAXslIY _"},  // -less- is reduced inside a word too
        {"hopelessness", "hOWplAXsnAXs _"},
        {"dominate", "dAAmIHnEYt _"},  // stressed two syllables before -ate
        {"operator", "AApEREYtER _"},
        {"fascinate", "fAEsIHnEYt _"},
        {"child", "CHAYld _"},  // long i before a final -ld or -nd ...
        {"find", "fAYnd _"},
        {"children", "CHIHldrAXn _"},  // ... but not inside a longer word
        {"window", "wIHndOW _"},
        {"squash", "skwAASH _"},    // qua before two consonants
        {"succeed", "sAXksIYd _"},  // reduced first syllable before a doubled c
        {"provide", "prAXvAYd _"},  // pro- before a stressed syllable
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.text), c.phonemes) << c.text;
}

}  // namespace
