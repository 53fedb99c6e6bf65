/*
 * Checks what formula texts evaluate to, how numbers are read from them and which errors come
 * back. Most tests pass texts to evaluate or errorOf; the others use OpenParser or mu::Parser to
 * reach one stage directly, such as the token reader or a registered function. The table loops
 * print the text under test, so a failure names its row.
 */
#include "FormulaTestSupport.h"
#include "tests/support/CommaLocale.h"

#include <cmath>
#include <numbers>
#include <string>

using formula_test::errorOf;
using formula_test::evaluate;
using formula_test::OpenParser;

TEST(Parser, MathsFunctions) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"sin(0)", 0},
        {"cos(0)", 1},
        {"tan(0)", 0},
        {"asin(1)", std::numbers::pi / 2},
        {"acos(1)", 0},
        {"atan(1)", std::numbers::pi / 4},
        {"atan2(1, 0)", std::numbers::pi / 2},
        {"atan2(-1, -1)", -3 * std::numbers::pi / 4},
        {"sinh(0)", 0},
        {"cosh(0)", 1},
        {"tanh(0)", 0},
        {"asinh(0)", 0},
        {"acosh(1)", 0},
        {"atanh(0)", 0},
        {"log2(8)", 3},
        {"log10(100)", 2},
        {"log(100)", 2},
        {"ln(1)", 0},
        {"exp(0)", 1},
        {"sqrt(16)", 4},
        {"sign(0)", 0},
        {"sign(-0.1)", -1},
        {"sign(3)", 1},
        {"sign(nan)", 0},
        {"abs(-2.5)", 2.5},
        {"sum(1, 2, 3.5)", 6.5},
        {"avg(1, 2)", 1.5},
        {"min(3, 1, 2)", 1},
        {"max(2)", 2},
        {"max(1, nan, 3)", 3},
        {"_pi", std::numbers::pi},
        {"_e", std::numbers::e},
    };
    // The comparison allows a few units in the last place, because results such as atan2(-1, -1)
    // are rounded multiples of pi.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(evaluate(c.text), c.value) << c.text;
    // NaN is unequal even to itself, so a table row could not hold this result. A leading NaN
    // comes through here, while max(1, nan, 3) above passes over one.
    EXPECT_TRUE(std::isnan(evaluate("min(nan, 1)")));
    EXPECT_TRUE(std::isnan(evaluate("sqrt(-1)")));  // outside the domain: the IEEE result, no error
    EXPECT_TRUE(std::isinf(evaluate("ln(0)")));
    // -0 and 0 compare equal, so the sign bit has to be tested to see that abs dropped the sign.
    EXPECT_EQ(std::signbit(evaluate("abs(-0)")), false);
}

// The inverse hyperbolic functions stay accurate where their textbook formulas break down.
TEST(Parser, InverseHyperbolicFunctionsHoldForLargeArguments) {
    // In doubles 1e16 + 1 rounds to 1e16, so log(x + sqrt(x * x + 1)) would end as log(0) here.
    EXPECT_NEAR(evaluate("asinh(-100000000)"), -19.113827924512311, 1e-12);
    // Squaring 1e200 overflows to infinity. For an x this large acosh(x) is log(2x) to double
    // precision, hence the expected sum.
    EXPECT_NEAR(evaluate("acosh(1e200)"), std::log(2.0) + 200 * std::log(10.0), 1e-9);
    EXPECT_NEAR(evaluate("atanh(0.5)"), 0.5493061443340549, 1e-15);
}

// rint rounds halves up, toward plus infinity: floor(x + 0.5) in exact arithmetic.
TEST(Parser, RintRoundsHalvesUp) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"rint(2.5)", 3},  {"rint(-2.5)", -2}, {"rint(-2.6)", -3}, {"rint(0.5)", 1},          {"rint(-0.5)", 0},
        {"rint(1.4)", 1},  {"rint(-1.4)", -1}, {"rint(7)", 7},     {"rint(0.49999999999999994)", 0},
        {"rint(4503599627370497)", 4503599627370497.0},  // 2^52 + 1 stays odd
    };
    // Compared exactly, since floor(x + 0.5) in doubles misses by a whole unit:
    // 0.49999999999999994 + 0.5 rounds up to 1, and 2^52 + 1.5 rounds to 2^52 + 2.
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text), c.value) << c.text;
}

TEST(Parser, AggregatesCalledWithNothingRaiseTheirOwnError) {
    OpenParser p;
    for (const char* name : {"sum", "avg", "min", "max"}) {
        // The function is fetched from the table and called directly with a count of 0, so no
        // parser stage can reject the empty call first.
        const auto f = reinterpret_cast<mu::MultiFun>(p.m_FunDef.at(name).GetAddr());
        try {
            f(nullptr, 0);
            // Records the failure without leaving the loop, so the remaining names are still
            // checked.
            ADD_FAILURE() << name;
        } catch (const mu::ParserError& e) {
            EXPECT_EQ(e.message(), std::string("too few arguments for function ") + name + ".");
            EXPECT_EQ(e.code(), mu::ParserErrorCode::Generic);
            EXPECT_EQ(e.position(), -1);
            EXPECT_EQ(e.token(), "");
        }
    }
}

TEST(Parser, NumberLiterals) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {".5", 0.5},   {"5.", 5},        {"1e3", 1000},  {"1E-2", 0.01},      {"2.5e+1", 25},
        {"0x10", 16},  {"0X1f", 31},     {"0x1.8p1", 3}, {"007", 7},          {"1e400", HUGE_VAL},
        {"inf", HUGE_VAL}, {"INF", HUGE_VAL}, {"infinity", HUGE_VAL}, {"-inf", -HUGE_VAL},
    };
    // Infinity equals itself, so the overflowing 1e400 fits an exact comparison; NaN needs the
    // separate loop below.
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text), c.value) << c.text;
    for (const char* text : {"nan", "NaN", "nan(123)"}) EXPECT_TRUE(std::isnan(evaluate(text))) << text;
}

TEST(Parser, NumberReaderReportsWhatItConsumed) {
    struct Case {
        const char* text;
        int consumed;
        double value;
    } cases[] = {
        {"1e", 1, 1}, {"1.5.3", 3, 1.5}, {"12ab", 2, 12}, {"0x", 1, 0}, {"5.)", 2, 5}, {"information", 3, HUGE_VAL},
    };
    for (const auto& c : cases) {
        int pos = 0;
        double v = 0;
        // A number followed by other text still succeeds: "1e" yields 1 and leaves the "e", and
        // "information" yields infinity from its first three letters.
        EXPECT_EQ(mu::Parser::IsVal(c.text, &pos, &v), 1) << c.text;
        EXPECT_EQ(pos, c.consumed) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Starts away from 0 to show that a refused text leaves the position as it was.
    int pos = 7;
    double v = 0;
    EXPECT_EQ(mu::Parser::IsVal("abc", &pos, &v), 0);
    EXPECT_EQ(pos, 7);
}

TEST(Parser, SignsBeforeNumbersAreOperators) {
    OpenParser p;
    p.setExpression("-1");
    EXPECT_EQ(p.reader().ReadNextToken().GetCode(), mu::cmOPRT_INFIX);
    // Were the sign part of the literal, this would read as the two values 2 and -1 with no
    // operator between them.
    EXPECT_EQ(evaluate("2-1"), 1);
    EXPECT_EQ(evaluate("2^-1"), 0.5);
    // "+" is no prefix operator of the default parser.
    EXPECT_EQ(errorOf("+1")->code(), mu::ParserErrorCode::UnexpectedOperator);
}

TEST(Parser, NamedConstantsMayBeFollowedByAnAssignmentLiteralsMayNot) {
    OpenParser p;
    p.setExpression("_pi = 1");
    // Skips the token of _pi; the next read shows whether "=" is allowed after it.
    p.reader().ReadNextToken();
    EXPECT_EQ(p.reader().ReadNextToken().GetCode(), mu::cmASSIGN);
    EXPECT_EQ(errorOf("3 = 1")->position(), 2);
}

TEST(Parser, ReadsNumbersTheSameInAnyLocale) {
    // Must be set up before the evaluations. A reader that followed the locale would stop at the
    // point and take 1.5 as 1.
    TQ::test::CommaLocale comma;
    EXPECT_EQ(evaluate("1.5 + 0.25"), 1.75);
    EXPECT_EQ(evaluate("2.5e1"), 25);
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale installed";
}
