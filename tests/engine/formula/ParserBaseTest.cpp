/*
 * Compiles short formula texts and checks either the value they evaluate to or the error they
 * raise, then does the same for names, operators and callbacks added to a parser. Most tests run a
 * table of cases: a text goes through evaluate or errorOf and the outcome is compared with its
 * row, with the text printed on a mismatch. Tests of definitions keep one mu::Parser, so later
 * steps see what earlier ones left in it. The call counter is shared by the whole file and has to
 * be reset before a count is checked.
 */
#include "FormulaTestSupport.h"

#include <cmath>
#include <functional>
#include <iterator>

using formula_test::errorOf;
using formula_test::evaluate;
using formula_test::OpenParser;
using mu::ParserErrorCode;

namespace {

// Regrouping the operands changes the result of this helper and of the next one, so a wrong
// grouping shows in the value: joining 1 and 2 first and then 3 gives 123, but joining 2 and 3
// first gives 1 * 10 + 23 = 33.
double joinDigits(double a, double b) { return a * 10 + b; }
double shift(double a, double b) { return a + 10 * b; }

// Counts calls of length across tests; a free function has no object of its own to keep the count
// in.
int g_lengthCalls = 0;
double length(const char* text) {
    ++g_lengthCalls;
    return static_cast<double>(std::string(text).size());
}
double repeatLength(double n, const char* text) { return n * static_cast<double>(std::string(text).size()); }
// Throws with a code alone, so the error carries no position when it leaves the callback.
double readsNumber(const char*) { throw mu::ParserError(ParserErrorCode::NumberExpected); }

}  // namespace

TEST(ParserCompile, PrecedenceAndGrouping) {
    // Many rows separate two possible readings: "2 ^ 3 ^ 2" is 2 ^ 9 = 512 grouped from the right
    // but 64 from the left, and "1 || 0 && 0" is 1 only if "&&" binds tighter than "||".
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"2 + 3 * 4", 14},      {"2 ^ 3 ^ 2", 512},      {"8 - 3 - 2", 3},      {"16 / 4 / 2", 2},
        {"-2 ^ 2", -4},         {"2 ^ -1", 0.5},         {"-2 * 3", -6},        {"1 * -2", -2},
        {"(2 + 3) * 4", 20},    {"1 < 2 == 1", 1},       {"1 + 1 < 3", 1},      {"0 || 1 && 0", 0},
        {"1 || 0 && 0", 1},     {"2 * (3 + (4 - 1))", 12},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(evaluate(c.text), c.value) << c.text;
}

TEST(ParserCompile, ConditionalsNestToTheRight) {
    // In "1 ? 0 ? 4 : 5 : 6" the first colon belongs to the inner "?", so the outer then branch
    // yields 5. "0 || 0 ? 1 : 2" gives 2 because the whole "0 || 0" is the condition; the other
    // grouping would give 1.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1 ? 2 : 3", 2},       {"0 ? 2 : 3", 3},           {"1 ? 0 ? 4 : 5 : 6", 5},
        {"0 ? 1 : 0 ? 2 : 3", 3}, {"0 ? 1 : 1 ? 2 : 3", 2}, {"1 + 1 ? 7 : 8", 7},
        {"(0 ? 1 : 2) * 10", 20}, {"sum(1 ? 2 : 3, 4)", 6},  {"0 || 0 ? 1 : 2", 2},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(evaluate(c.text), c.value) << c.text;
}

TEST(ParserCompile, ArgumentsAndTopLevelLists) {
    OpenParser p;
    p.setExpression("1, 2, 3");
    EXPECT_EQ(p.eval(), 3);
    // The index counts from 1, so with three top-level values it names the last one, which is also
    // what eval returns.
    EXPECT_EQ(p.finalResultIndex(), 3);
    EXPECT_EQ(evaluate("atan2(1, 0)"), std::atan2(1.0, 0.0));
    EXPECT_EQ(evaluate("sum(1, 2, 3)"), 6);
    EXPECT_EQ(evaluate("max(sum(1, 2), min(7, 4), -1)"), 4);
}

TEST(ParserCompile, CompileErrorsCarryCodePositionAndToken) {
    // Positions count from 0. A wrong number of arguments is reported at the closing bracket, 4 in
    // "sum()", while a wrong argument type is reported one place behind it, 8 in "sin("a")". A
    // misplaced colon is also reported behind itself, and -1 means that the error has no position.
    struct Case {
        const char* text;
        ParserErrorCode code;
        int position;
        const char* token;
    } cases[] = {
        {"", ParserErrorCode::UnexpectedEndOfExpression, 0, ""},
        {"   ", ParserErrorCode::EmptyExpression, -1, ""},
        {"(1, 2)", ParserErrorCode::ArgumentsWithoutFunction, 6, ""},
        // A variable-count function called with nothing fails at the closing bracket, like
        // every other count error.
        {"sum()", ParserErrorCode::TooFewParameters, 4, "sum"},
        {"sin()", ParserErrorCode::TooFewParameters, 4, "sin"},
        {"atan2(1)", ParserErrorCode::TooFewParameters, 7, "atan2"},
        {"sin(1, 2)", ParserErrorCode::TooManyParameters, 8, "sin"},
        {"sin(\"a\")", ParserErrorCode::NumberExpected, 8, "sin"},
        {"1 + \"a\"", ParserErrorCode::NoSuitableOverload, 7, "+"},
        {"\"a\" == \"b\"", ParserErrorCode::NoSuitableOverload, 10, "=="},
        {"\"a\"", ParserErrorCode::StringResult, -1, ""},
        {"1, \"a\"", ParserErrorCode::StringResult, -1, ""},
        {"1 ? 2", ParserErrorCode::MissingElseClause, -1, ""},
        {"1 : 2", ParserErrorCode::MisplacedColon, 3, ""},
        {"1 ? 2 : 3 : 4", ParserErrorCode::MisplacedColon, 11, ""},
        {"_pi = 2", ParserErrorCode::UnexpectedOperator, -1, "="},
        {"(\"a\") ? 1 : 2", ParserErrorCode::NumberExpected, -1, ""},
    };
    for (const auto& c : cases) {
        const auto e = errorOf(c.text);
        // Ends the test if the text was accepted, since the checks below read through e.
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->code(), c.code) << c.text << ": " << e->message();
        EXPECT_EQ(e->position(), c.position) << c.text;
        EXPECT_EQ(e->token(), c.token) << c.text;
    }
    EXPECT_EQ(errorOf("sum()")->message(), "Too few parameters for function \"sum\" at expression position 4");
}

// Forms whose branches would leave different numbers of values on the stack depending on the
// condition, or leave a bracket unapplied: refused, so the stack can never drift at run time.
TEST(ParserCompile, ConditionalsMustBeBalanced) {
    // A refused separator is reported at the comma itself, 9 inside "sum(" and 5 without it. In
    // the last two rows a bracket cuts the conditional in two, so "?" and ":" cannot pair across
    // it.
    struct Case {
        const char* text;
        ParserErrorCode code;
        int position;
    } cases[] = {
        {"sum(0 ? 1, 2 : 3) * sum(0 ? 1, 2 : 3)", ParserErrorCode::UnexpectedArgumentSeparator, 9},
        {"0 ? 1, 2 : 3", ParserErrorCode::UnexpectedArgumentSeparator, 5},
        {"0 ? 1 : \"a\"", ParserErrorCode::NoSuitableOverload, 11},
        {"sin(1 ? 2) : 3", ParserErrorCode::MissingElseClause, -1},
        {"1 ? (2 : 3)", ParserErrorCode::MisplacedColon, 8},
    };
    for (const auto& c : cases) {
        const auto e = errorOf(c.text);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->code(), c.code) << c.text << ": " << e->message();
        EXPECT_EQ(e->position(), c.position) << c.text;
    }
    // The else branch ends at a separator, so this is two top-level expressions.
    EXPECT_EQ(evaluate("0 ? 1 : 2, 3"), 3);
    // A string at the top level leaves no value: the result is the value that is there.
    EXPECT_EQ(evaluate("\"a\", 5"), 5);
}

TEST(ParserCompile, FailedCompilationReportsAgainAndRecovers) {
    mu::Parser p;
    p.setExpression("1 +");
    // The second round shows that a failed compilation is not remembered as done: eval tries again
    // and raises the error again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(p.eval(), mu::ParserError);
        EXPECT_FALSE(p.isCompiled());
    }
    EXPECT_THROW(p.evaluateBytecode(), mu::ParserError);  // never runs half-built steps
    p.setExpression("1 + 2");
    EXPECT_EQ(p.eval(), 3);
    EXPECT_TRUE(p.isCompiled());
}

TEST(ParserDefinitions, NamesAreChecked) {
    mu::Parser p;
    // Each definition is wrapped in a lambda so that it runs inside the try block below and not
    // while the table is built. Rejected constants and the null callback leave the token empty;
    // the other rows report the offending name.
    struct Case {
        std::function<void()> define;
        ParserErrorCode code;
        const char* token;
    } cases[] = {
        {[&] { p.defineConst("", 1); }, ParserErrorCode::InvalidName, ""},
        {[&] { p.defineConst("1a", 1); }, ParserErrorCode::InvalidName, ""},
        {[&] { p.defineConst("a-b", 1); }, ParserErrorCode::InvalidName, ""},
        {[&] { p.defineFun("9f", joinDigits); }, ParserErrorCode::InvalidName, "9f"},
        {[&] { p.defineOprt("+", joinDigits, 5); }, ParserErrorCode::BuiltInOperatorConflict, "+"},
        {[&] { p.defineOprt("&&", joinDigits, 5); }, ParserErrorCode::BuiltInOperatorConflict, "&&"},
        {[&] { p.defineOprt("@@", joinDigits, 5); }, ParserErrorCode::InvalidName, "@@"},
        {[&] { p.defineInfixOprt("q", [](double x) { return x; }, 5); }, ParserErrorCode::InvalidInfixOperator, "q"},
        {[&] { p.defineFun("nothing", static_cast<mu::Fun1>(nullptr)); }, ParserErrorCode::InvalidCallbackPointer, ""},
        {[&] { p.defineOprt("sin", joinDigits, 5); }, ParserErrorCode::NameConflict, "sin"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        try {
            cases[i].define();
            // Records the failure without leaving the test, so the remaining definitions are still
            // tried.
            ADD_FAILURE() << "case " << i << " accepted";
        } catch (const mu::ParserError& e) {
            EXPECT_EQ(e.code(), cases[i].code) << i << ": " << e.message();
            EXPECT_EQ(e.token(), cases[i].token) << i;
            EXPECT_EQ(e.position(), -1) << i;
        }
    }
}

TEST(ParserDefinitions, PrefixAndBinaryOperatorsMayShareANameButFunctionsMayNot) {
    mu::Parser p;
    p.defineOprt("~", joinDigits, 5);
    p.defineInfixOprt("~", [](double x) { return x + 100; }, 6);
    // The prefix form applies first: 1 becomes 101, then joinDigits(101, 2) gives 1012. Applying
    // it last would give 12 + 100 = 112.
    p.setExpression("~1 ~ 2");
    EXPECT_EQ(p.eval(), 1012);
    try {
        p.defineFun("~", [](double x) { return x; });
        FAIL() << "accepted";
    } catch (const mu::ParserError& e) {
        EXPECT_EQ(e.code(), ParserErrorCode::NameConflict);
    }
}

TEST(ParserDefinitions, UserOperatorsGroupByTheirAssociativity) {
    mu::Parser p;
    p.defineOprt("#", joinDigits, 5, mu::Associativity::Left);
    p.setExpression("1 # 2 # 3");
    EXPECT_EQ(p.eval(), 123);
    // Redefining the operator is enough to regroup the expression already set; the text is not
    // passed in again.
    p.defineOprt("#", joinDigits, 5, mu::Associativity::Right);
    EXPECT_EQ(p.eval(), 33);  // 1 # (2 # 3)
}

TEST(ParserDefinitions, OperatorPrecedenceAgainstTheConditional) {
    mu::Parser p;
    // Below 0 the operator takes the whole conditional as its right operand.
    p.defineOprt("$", shift, -4);
    // The conditional yields 3, so the result is 1 + 10 * 3 = 31.
    p.setExpression("1 $ 0 ? 2 : 3");
    EXPECT_EQ(p.eval(), 31);
    // From 0 up it is applied before the "?".
    p.defineOprt("$", shift, 0);
    // Now "1 $ 0" is the condition; it is 1 + 10 * 0 = 1, which selects 2.
    EXPECT_EQ(p.eval(), 2);
}

TEST(ParserDefinitions, ConstantChangesForceACompilation) {
    mu::Parser p;
    p.defineConst("k", 1);
    p.setExpression("k + 1");
    EXPECT_EQ(p.eval(), 2);
    EXPECT_TRUE(p.isCompiled());
    p.defineConst("k", 5);
    // Discarding the compiled form matters because the old one was built with k as 1; reusing it
    // would return 2 again.
    EXPECT_FALSE(p.isCompiled());
    EXPECT_EQ(p.eval(), 6);
}

TEST(ParserDefinitions, StringFunctionsRunOnceWhileCompiling) {
    mu::Parser p;
    p.defineFun("len", length);
    p.defineFun("rep", repeatLength);
    p.defineFun("bad", readsNumber);
    g_lengthCalls = 0;
    p.setExpression("len(\"abc\") + 1");
    EXPECT_EQ(p.eval(), 4);
    EXPECT_EQ(g_lengthCalls, 2);  // once compiling, once evaluating
    EXPECT_EQ(p.eval(), 4);
    // A further eval adds one call, not two, because the compiled form is reused.
    EXPECT_EQ(g_lengthCalls, 3);

    // A string argument may follow a computed number: 2 * 3 + (1 + 1) * 1 = 8.
    p.setExpression("rep(2, \"abc\") + rep(1 + 1, \"x\")");
    EXPECT_EQ(p.eval(), 8);

    struct Case {
        const char* text;
        ParserErrorCode code;
        int position;
    } cases[] = {
        {"len(5)", ParserErrorCode::StringExpected, 6},
        {"len(\"a\", \"b\")", ParserErrorCode::TooManyParameters, 12},
        {"rep(\"a\", \"b\")", ParserErrorCode::NumberExpected, 13},
        {"rep(\"a\", 1)", ParserErrorCode::StringExpected, 11},
        {"bad(\"a\")", ParserErrorCode::NumberExpected, 8},
    };
    for (const auto& c : cases) {
        g_lengthCalls = 0;
        // Uses the parser that holds len, rep and bad. For bad, the expected position 8 lies
        // behind the closing bracket, although the callback itself supplied none.
        const auto e = errorOf(p, c.text);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->code(), c.code) << c.text << ": " << e->message();
        EXPECT_EQ(e->position(), c.position) << c.text;
        // A call with wrong arguments has to be refused before length is entered, even for the
        // trial call made while compiling.
        EXPECT_EQ(g_lengthCalls, 0) << c.text;
    }
}
