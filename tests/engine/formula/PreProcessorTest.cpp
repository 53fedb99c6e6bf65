/*
 * Feeds formula source text to preProcess and joinLines and compares the text that comes back. The
 * larger tests loop over tables and stream the source into the assertion, so a failure names the
 * case it belongs to. Malformed input has to surface as mu::ParserError, and where a table gives a
 * message, the wording must match exactly.
 */
#include "engine/formula/PreProcessor.h"

#include "engine/formula/ParserError.h"

#include <gtest/gtest.h>

#include <string>

using TQ::Formula::joinLines;
using TQ::Formula::preProcess;

namespace {

// The second string is the expected output in the rewriting test, but the expected error message
// in ReportsUnfinishedConstructs.
struct Rewrite {
    const char* code;
    const char* expression;
};

// Notes become twelve times the octave plus the step: f#3 is 36 + 6 = 42, and cb0 falls to -1. In
// at(), the last argument marks signed parts: 2 for the row in [3#2:+1'4], 4 for the track in
// [-1:].
TEST(PreProcessorTest, RewritesCodeIntoOneExpression) {
    const Rewrite cases[] = {
        {"", "(0)"},
        {"\n\n", "(0)"},
        {"x = 1\n\ny = 2\n", "(x  set  1);(y  set  2)"},
        {"x ? 1", "(x ? 1 : null)"},
        {"x ? 1 : 2", "(x ? 1 : 2)"},
        {"(a ? b) + c", "((a ? b : null) + c)"},
        {"[2:5].pitch = c-5", "(at(none,2,5,0,0)\xB7pitch  set  60)"},
        {"pan = 32 ' to the middle", "(pan  set  32 )"},
        {"' a comment line\nx", "(x)"},
        {"@Verse + 1", "(label(\"Verse\") + 1)"},
        {"@", "(64)"},
        {"#12", "(pattern(12))"},
        {"#", "(pattern())"},
        {"{c-4, maj7}", "(chord2(48,\"maj7\"))"},
        {"{ 60 ,  m7b5 }", "(chord2( 60 ,\"m7b5\"))"},
        {"stop()", "(stop(0))"},
        {"run()", "(run())"},
        {"c-5 + a-4 + f#3 + cb0", "(60 + 57 + 42 + -1)"},
        {"C-5 + C#5", "(60 + 61)"},
        {"be5 + xc-5", "(be5 + xc-5)"},
        {"A + Ab", "(A + ab)"},
        {"[5]", "(at(none,none,5,0,0))"},
        {"[3#2:+1'4]", "(at(3,2,+1,4,2))"},
        {"[-1:]", "(at(none,-1,none,0,4))"},
        {"[1][2]", "(at(none,none,1,0,0) plus at(0,1,2,0,0))"},
        {"synth[1]", "(synth plus at(none,none,1,0,0))"},
        {"[1:max(2,3)]", "(at(none,1,max(2,3),0,0))"},
        {"channel(3)", "(chn_old(3))"},
        {"a == 1 && b <= 2 && c != 3 && d >= 4", "(a == 1 && b <= 2 && c != 3 && d >= 4)"},
        {"1 + ...\n... 2", "(1 +  2)"},
        {"\"Hello World\" + 1", "(str(\"Hello World\") + 1)"},
        {"x = \"It's ...\"", "(x  set  str(\"It's ...\"))"},
        {"a = 1 ' one\nb = 2", "(a  set  1 );(b  set  2)"},
    };
    for (const Rewrite& c : cases) {
        // Catching here turns an unexpected error into a failure carrying its message, and the
        // remaining cases still run.
        try {
            EXPECT_EQ(c.expression, preProcess(c.code, false)) << c.code;
        } catch (const mu::ParserError& e) {
            ADD_FAILURE() << c.code << ": " << e.message();
        }
    }
}

TEST(PreProcessorTest, AssignmentTextGetsTheMiddleDot) {
    EXPECT_EQ("(x\xB7pitch)", preProcess("x.pitch", true));
    // The decimal point of 1.5 has to survive while the dot before a name changes. In the literal,
    // the hex escape ends at p because p is no hex digit; a name starting with a to f would be
    // swallowed by it.
    EXPECT_EQ("(1.5 + x\xB7pitch)", preProcess("1.5 + x.pitch", true));
}

// Lowercasing spares quoted text and the name right after @. Joined lines keep the spaces around
// the dots, hence the double spaces in "a  b  c".
TEST(PreProcessorTest, JoinsLinesAndLowersNames) {
    struct Case {
        const char* code;
        const char* joined;
    } cases[] = {
        {"Pan = A\n", "pan = A\n"},
        {"@MyLabel Then", "@MyLabel then"},
        {"\"Keep CASE\" Now", "\"Keep CASE\" now"},
        {"x + ...\ny", "y"},  // the held line is dropped when the next does not carry on
        {"a ...\n... b ...\n... c", "a  b  c"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.joined, joinLines(c.code, false)) << c.code;
}

TEST(PreProcessorTest, ReportsUnfinishedConstructs) {
    const Rewrite cases[] = {
        {"\"abc", "No closing speechmarks."},
        {"(1 + 2", "No closing bracket ('(' requires ')')."},
        {"{c-4}", "Missing chord name - should be \"{root, chord}\"."},
        {"{c-4, maj", "No closing braces for chord ('{' requires '}')."},
        {"[1:2", "End of address (']') not found."},
        {"[1#2#3]", "Unexpected token in address ('#')."},
        {"[1'2:3]", "Unexpected token in address (':')."},
        {"[1'2'3]", "Duplicate token in address (')."},
    };
    for (const Rewrite& c : cases) {
        try {
            // The result is dropped because the call has to throw; reaching the next statement is
            // itself the failure.
            preProcess(c.code, false);
            ADD_FAILURE() << "no error for " << c.code;
        } catch (const mu::ParserError& e) {
            EXPECT_EQ(c.expression, e.message()) << c.code;
        }
    }
}

TEST(PreProcessorTest, DeepNestingIsRefused) {
    // Input this deep must end in a ParserError, since running out of stack would kill the whole
    // test process.
    EXPECT_THROW(preProcess(std::string(100000, '('), false), mu::ParserError);
    EXPECT_THROW(preProcess(std::string(100000, '['), false), mu::ParserError);
    // Fifty balanced levels must still pass, so a nesting limit cannot be set below that.
    EXPECT_NO_THROW(preProcess(std::string(50, '(') + "1" + std::string(50, ')'), false));
}

}  // namespace
