// The text editors' line arithmetic and the code editor's keyword completion over a small
// keyword table installed the way the code reference installs its own.
#include "ui/toolkit/CodeCompletion.h"
#include "ui/toolkit/TextLines.h"

#include <gtest/gtest.h>

#include <string>

namespace TQ {
namespace {

// The first number is the length of the longest line, where a later line also counts the break
// before it: "\ncd" makes 3 although "ab" and "cd" are 2 long. The second is the line count plus
// one, so an empty text still gives 2. With multiLine false the line count stays at one, yet the
// break still adds to the length, hence {3, 2}.
TEST(TextLines, TextSizeCountsTheBreakBeforeEachLaterLineAndOneLineMore) {
    struct Case {
        const char* text;
        bool multiLine;
        TextLines::Size size;
    };
    const Case cases[] = {
        {"ab\ncd", true, {3, 3}},
        {"", true, {0, 2}},
        {"abcdef\nx", true, {6, 3}},
        {"a\n\n", true, {1, 4}},
        {"ab\ncd", false, {3, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextLines::textSize(c.text, c.multiLine), c.size) << '"' << c.text << '"' << c.multiLine;
}

TEST(TextLines, ACaretAimedPastALineOrTheTextStopsAtItsEnd) {
    // Line starts are 0, 10 and 12, with breaks at 9 and 11 and the end at 15. A column past its
    // line stops on that line's break, or at 15 on the last line; a line past the last gives 15
    // whatever the column.
    const std::string text = "long line\nx\nabc";
    struct Case {
        int column, line, position;
    };
    const Case cases[] = {
        {3, 0, 3},   {3, 1, 11},  // "x" is shorter: its line break
        {3, 2, 15},  {1, 2, 13}, {0, 5, 15}, {2147483647, 0, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextLines::positionOf(text, c.column, c.line), c.position) << c.column << ',' << c.line;
    EXPECT_EQ(TextLines::columnOf(text, 13), 1);
    EXPECT_EQ(TextLines::lineOf(text, 13), 2);
    EXPECT_EQ(TextLines::columnOf(text, 10), 0);
    EXPECT_EQ(TextLines::lineOf(text, 9), 0);
}

TEST(WordBeforeCaret, CollectsTheLowerCaseIdentifierSkippingIndexes) {
    struct Case {
        const char* text;
        bool withDot;
        const char* word;
    };
    // The scan runs backwards from the caret. Balanced brackets are stepped over, nested ones too,
    // so "a[b[1]].c" yields "a.c". A capital stops it, which cuts "Foo" to "oo", while an opening
    // parenthesis or bracket right before the caret is kept.
    const Case cases[] = {
        {"x = foo[2].pi", true, "foo.pi"},
        {"x = foo[2].pi", false, "pi"},
        {"a[b[1]].c", true, "a.c"},
        {"Foo", true, "oo"},
        {"sin(", true, "sin("},
        {"y = [", true, "["},
        {"1 + ", true, ""},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        std::string word = "";
        wordBeforeCaret(word, c.text, static_cast<int>(std::string(c.text).size()), c.withDot);
        EXPECT_EQ(word, c.word) << c.text;
    }
}

// Order matters, since candidates come back in table order and the first one supplies the fallback
// remainder. The first row has no keyword and must be skipped without being compared. The first
// string is what gets matched and the second is what the hint shows, as with "syncmode" and
// "syncmode()".
const CodeKeyword kTable[] = {
    {nullptr, "Synth", ""},
    {"synth.compressor.ratio", "synth.compressor.ratio", ""},
    {"synth.compressor.release", "synth.compressor.release", ""},
    {"syncrate", "syncrate", ""},
    {"syncmode", "syncmode()", ""},
    {"systime", "systime()", ""},
    {"sys", "sys", ""},
    {"SYSTEM.x", "SYSTEM.x", ""},
    {"size", "size", ""},
};

// The table is process-wide, so the destructor removes it again; CompletionWithoutTable counts on
// finding none. Each test gets a new fixture and therefore an empty state.
struct Completion : ::testing::Test {
    Completion() { setCodeKeywordTable(kTable, std::size(kTable)); }
    ~Completion() override { setCodeKeywordTable(nullptr, 0); }
    CodeCompletion state;
};

TEST_F(Completion, KeywordsMatchWithoutCaseAndStopAfterAnExactLength) {
    std::vector<KeywordCandidate> found;
    completeKeyword("SY", found);
    ASSERT_EQ(found.size(), 4u);  // none with a "." after the prefix
    EXPECT_STREQ(found[0].entry->keyword, "syncrate");
    EXPECT_STREQ(found[3].entry->keyword, "sys");
    found.clear();
    completeKeyword("sys", found);  // "sys" itself ends the look-up: "size" is never reached
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[1].entry->keyword, "sys");
}

TEST_F(Completion, SeveralCandidatesCompleteTheirCommonRemainderAndListTheirNames) {
    struct Case {
        const char* text;
        const char* completion;
        const char* hint;
        const char* selected;
    };
    // For "syn" the remainders "crate" and "cmode" share "c". For "sys" they are "time" and an
    // empty one, so the first is offered, but the exact match "sys" is selected even though two
    // candidates remain.
    const Case cases[] = {
        {"x = syn", "c", "syncrate | syncmode()", nullptr},
        // Nothing in common: the first candidate's remainder is offered.
        {"x = sy", "ncrate", "syncrate | syncmode() | systime() | sys", nullptr},
        {"sys", "time", "systime() | sys", "sys"},
    };
    for (const Case& c : cases) {
        // One state serves the whole loop, so a selection left by an earlier case would otherwise
        // show up in the next.
        state.reset();
        const std::string text = c.text;
        state.update(text, static_cast<int>(text.size()), true);
        EXPECT_EQ(state.completion, c.completion) << c.text;
        EXPECT_EQ(state.hint, c.hint) << c.text;
        if (c.selected) {
            ASSERT_NE(state.selected, nullptr) << c.text;
            EXPECT_STREQ(state.selected->keyword, c.selected);
        } else {
            EXPECT_EQ(state.selected, nullptr) << c.text;
        }
    }
}

TEST_F(Completion, ADottedPrefixLeavesOneCandidateAndItsRemainder) {
    state.update("synth.compressor.ra", 19, true);
    ASSERT_EQ(state.candidates.size(), 1u);
    // The size assertion above stops the test before this dereference if nothing was found.
    EXPECT_STREQ(state.selected->keyword, "synth.compressor.ratio");
    EXPECT_EQ(state.completion, "tio");

    state.reset();
    state.update("synth.compressor.r", 18, true);
    EXPECT_EQ(state.completion, "atio");  // nothing in common: the first remainder
    EXPECT_EQ(state.candidates.size(), 2u);
}

TEST_F(Completion, WithoutFullSeveralCandidatesAreDroppedAndOneIsSelectedQuietly) {
    state.update("syn", 3, false);
    EXPECT_TRUE(state.candidates.empty());
    EXPECT_EQ(state.selected, nullptr);
    // This follows a dropped look-up without a reset. The lone match is kept and selected, but its
    // remainder "me" is not offered.
    state.selectSingle("systi", 5);
    ASSERT_EQ(state.candidates.size(), 1u);
    EXPECT_STREQ(state.selected->keyword, "systime");
    EXPECT_EQ(state.completion, "");
}

TEST(CompletionWithoutTable, NothingCompletes) {
    CodeCompletion state;
    state.update("sy", 2, true);
    EXPECT_TRUE(state.candidates.empty());
    EXPECT_EQ(state.completion, "");
}

}  // namespace
}  // namespace TQ
