#include "FormulaTestSupport.h"

#include <cmath>
#include <limits>
#include <vector>

using formula_test::bitsOf;
using formula_test::evaluate;
using formula_test::taggedNaN;
using mu::RpnOp;

namespace {

double g_input = 0;
double input() { return g_input; }
double fail(double) { throw mu::ParserError("boom"); }
double failNow() { throw mu::ParserError("boom"); }
// A new number at every call, so that the order of two calls shows in their result.
double g_tick = 0;
double tick() { return g_tick += 1.5; }

// Records what the evaluator offers to the hooks.
class HookedParser : public mu::Parser {
public:
    std::vector<mu::CmdCode> steps;
    std::vector<double> conditions;
    bool takeEverything = false;
    using mu::Parser::setTokenHookCodes;
    bool falseAnswer = false;
    bool overrideCondition = false;

protected:
    bool tokenHook(const mu::RpnToken& step, double* stack, int* top) override {
        steps.push_back(step.code);
        if (!takeEverything) return false;
        // Do a value step's work in place of the evaluator, with a value of our own.
        if (step.code == mu::cmVAL) stack[++*top] = step.value + 100;
        return true;
    }
    bool isFalse(double value) const override {
        const_cast<HookedParser*>(this)->conditions.push_back(value);
        return overrideCondition ? falseAnswer : mu::Parser::isFalse(value);
    }
};

}  // namespace

TEST(ParserByteCode, SingleLiteralIsAValueStepAndTheEnd) {
    mu::Parser p;
    p.setExpression("42");
    EXPECT_EQ(p.eval(), 42);
    const auto& code = p.byteCode();
    ASSERT_EQ(code.size(), 2u);
    EXPECT_EQ(code.steps()[0].code, mu::cmVAL);
    EXPECT_EQ(code.steps()[1].code, mu::cmEND);
    EXPECT_EQ(code.maxStackSize(), 2u);
    EXPECT_EQ(p.finalResultIndex(), 1);
}

TEST(ParserByteCode, ConstantSubExpressionsFoldToOneValue) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"2 + 3 * 4", 14}, {"2 ^ 3 ^ 2", 512}, {"(1 + 2) * (3 + 4)", 21}, {"1 < 2", 1},
        {"2 <= 1", 0},     {"3 != 3", 0},      {"1 && 0", 0},             {"0 || 2", 1},
    };
    for (const auto& c : cases) {
        mu::Parser p;
        p.setExpression(c.text);
        EXPECT_EQ(p.eval(), c.value) << c.text;
        EXPECT_EQ(p.byteCode().size(), 2u) << c.text;
    }
}

// Folding computes what the evaluator computes: "&&" and "||" test against 0 both ways, so
// 0.5 && 1 is 1 whether or not its operands are constants.
TEST(ParserByteCode, FoldedLogicAgreesWithRunTimeLogic) {
    mu::Parser p;
    p.defineFun("x", input);
    struct Case {
        const char* folded;
        const char* runtime;
        double input;
        double value;
    } cases[] = {
        {"0.5 && 1", "x() && 1", 0.5, 1},   {"0.25 || 0", "x() || 0", 0.25, 1},
        {"1 - 1.5 && 1", "x() && 1", -0.5, 1}, {"0 && 1", "x() && 1", 0, 0},
        {"1 / 0", "x() / 0", 1, HUGE_VAL},  {"2 ^ 0.5", "x() ^ 0.5", 2, std::pow(2.0, 0.5)},
    };
    for (const auto& c : cases) {
        g_input = c.input;
        p.setExpression(c.folded);
        EXPECT_EQ(p.eval(), c.value) << c.folded;
        EXPECT_EQ(p.byteCode().size(), 2u) << c.folded;
        p.setExpression(c.runtime);
        EXPECT_EQ(p.eval(), c.value) << c.runtime;
    }
    // Dividing by a constant 0 folds to an infinity without an error.
    p.setExpression("1 / 0");
    EXPECT_TRUE(std::isinf(p.eval()));
}

TEST(ParserByteCode, NonFiniteConstantsAndCallsAreNotFolded) {
    mu::Parser p;
    p.defineConst("typed", taggedNaN(0x1234'05));
    for (const char* text : {"typed + 1", "1 + typed", "nan * 2", "inf - 1", "-1 + 2", "sqrt(4) + 1"}) {
        p.setExpression(text);
        p.eval();
        EXPECT_GT(p.byteCode().size(), 2u) << text;
    }
    // A typed value passes through the evaluator bit for bit.
    p.setExpression("typed");
    EXPECT_EQ(bitsOf(p.eval()), bitsOf(taggedNaN(0x1234'05)));
    p.setExpression("1, typed");
    EXPECT_EQ(bitsOf(p.eval()), bitsOf(taggedNaN(0x1234'05)));
}

TEST(ParserByteCode, ConditionalsJumpOverTheBranchNotTaken) {
    mu::Parser p;
    p.setExpression("1 ? 2 : 3");
    EXPECT_EQ(p.eval(), 2);
    const auto& steps = p.byteCode().steps();
    ASSERT_EQ(steps.size(), 7u);  // 1, if, 2, else, 3, end-if, end
    EXPECT_EQ(steps[1].code, mu::cmIF);
    EXPECT_EQ(steps[1].offset, 2);
    EXPECT_EQ(steps[3].code, mu::cmELSE);
    EXPECT_EQ(steps[3].offset, 2);
    EXPECT_EQ(steps[5].code, mu::cmENDIF);
    EXPECT_EQ(p.stepCount(), 4);  // the end-if is jumped over
    p.setExpression("0 ? 2 : 3");
    EXPECT_EQ(p.eval(), 3);
    EXPECT_EQ(p.stepCount(), 4);  // the then branch is jumped over
    // Under the base rule a NaN condition is true.
    p.setExpression("nan ? 2 : 3");
    EXPECT_EQ(p.eval(), 2);
}

TEST(ParserByteCode, ComparisonsWithNaN) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"nan == nan", 0}, {"nan != nan", 1}, {"nan <= 1", 0}, {"nan > 1", 0}, {"nan && 1", 1}, {"nan || 0", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text), c.value) << c.text;
}

TEST(ParserByteCode, EvaluatingAgainRunsTheSameBytecode) {
    mu::Parser p;
    p.defineFun("x", input);
    p.setExpression("(x() + 1) * x() - x() / 2");
    for (double v : {0.0, 1.0, -3.5, 1e300}) {
        g_input = v;
        EXPECT_EQ(p.eval(), (v + 1) * v - v / 2) << v;
    }
}

TEST(ParserHooks, TokenHookSeesEveryStepAndConditionHookEveryIf) {
    HookedParser p;
    p.setExpression("1 ? 2 : 3");
    EXPECT_EQ(p.eval(), 2);
    EXPECT_EQ(p.steps, (std::vector<mu::CmdCode>{mu::cmVAL, mu::cmIF, mu::cmVAL, mu::cmELSE}));
    EXPECT_EQ(p.conditions, std::vector<double>{1});

    // The condition hook decides: the derived rule overrides "non-zero is true".
    p.steps.clear();
    p.conditions.clear();
    p.overrideCondition = true;
    p.falseAnswer = true;
    EXPECT_EQ(p.eval(), 3);
    EXPECT_EQ(p.steps, (std::vector<mu::CmdCode>{mu::cmVAL, mu::cmIF, mu::cmVAL, mu::cmENDIF}));
    EXPECT_EQ(p.stepCount(), 4);
}

TEST(ParserHooks, OperatorOnATypedConstantReachesTheHookAtRunTime) {
    HookedParser p;
    p.defineConst("typed", taggedNaN(0x0A));
    p.setExpression("typed + 1");
    p.eval();
    EXPECT_EQ(p.steps, (std::vector<mu::CmdCode>{mu::cmVAL, mu::cmVAL, mu::cmADD}));
}

TEST(ParserHooks, AHookThatTakesEveryStepStillCountsThem) {
    HookedParser p;
    p.takeEverything = true;
    p.setExpression("1, 2");
    EXPECT_EQ(p.eval(), 102);
    EXPECT_EQ(p.stepCount(), 2);
    // A taken-over "?" does not jump: both branches run.
    p.steps.clear();
    p.setExpression("0 ? 1 : 2");
    p.eval();
    EXPECT_EQ(p.steps.size(), 6u);
    EXPECT_TRUE(p.conditions.empty());
}

TEST(ParserHooks, HookIsOfferedOnlyTheCodesItAskedFor) {
    HookedParser p;
    p.setTokenHookCodes(1ULL << mu::cmADD);
    p.defineFun("x", input);
    p.setExpression("x() + 2 * x()");
    g_input = 1;
    EXPECT_EQ(p.eval(), 3);
    EXPECT_EQ(p.steps, std::vector<mu::CmdCode>{mu::cmADD});
    EXPECT_EQ(p.stepCount(), 5);
}

TEST(ParserHooks, FailingStepIsLocatedThroughTheStepCountAndPositionMap) {
    mu::Parser p;
    p.defineFun("fail", fail);
    p.setExpression("1 + fail(2)");
    EXPECT_THROW(p.eval(), mu::ParserError);
    EXPECT_TRUE(p.isCompiled());  // an evaluation error leaves the bytecode in place
    EXPECT_EQ(p.stepCount(), 2);
    int position = -1;
    for (const auto& [pos, steps] : p.positionMap())
        if (steps == p.stepCount()) {
            position = pos;
            break;
        }
    EXPECT_EQ(position, 10);  // behind the "2", the last step completed
    EXPECT_THROW(p.eval(), mu::ParserError);
    EXPECT_EQ(p.stepCount(), 2);
}

namespace {
double five(double a, double b, double c, double d, double e) { return a - b * c + d / e; }
double textLength(const char* text) { return static_cast<double>(std::string(text).size()); }
double scaled(double n, const char* text) { return n * static_cast<double>(std::string(text).size()); }

template <typename P>
void defineInputs(P& p) {
    p.defineFun("x", input);
    p.defineFun("tick", tick, false);
    p.defineFun("five", five);
    p.defineFun("len", textLength);
    p.defineFun("scaled", scaled);
}
}  // namespace

// The evaluator without hooks keeps the top of the stack in a register and joins some steps;
// it must agree with the evaluator that offers every step to the hooks, step count included.
TEST(ParserHooks, PlainAndHookedEvaluationAgree) {
    HookedParser hooked;
    mu::Parser plain;
    defineInputs(hooked);
    defineInputs(plain);
    const char* texts[] = {
        "(2 + 3) * sqrt(16) - 1 / 4",
        "1 ? 2 : 3",
        "0 ? 1 : 0 ? 2 : 3",
        "sum(1, 2, 3) ^ 0.5",
        "-2 ^ 2 + atan2(1, 1)",
        "x() + 2",
        "x() - 2",
        "x() * 2",
        "x() / 2",
        "x() <= 2",
        "x() >= 2",
        "x() != 2",
        "x() == 2",
        "x() < 2",
        "x() > 2",
        "2 + x()",
        "2 - x()",
        "2 * x()",
        "2 / x()",
        "x() ^ 2",
        "x() && 0.5",
        "x() || 0",
        "five(x(), 2, 3, 4, x())",
        "max(x(), 1, -x(), 7) + min(x())",
        "len(\"abc\") * x()",
        "scaled(x() + 1, \"ab\")",
        "x() > 1 ? x() * 10 : x() < -1 ? 20 : 30",
        "(x() ? 1 : 2) + (x() ? 3 : 4) * x()",
        "x(), x() + 1, 5 - x()",
        "\"s\", x()",
        // A call joined with the comparison or the one-number call after it.
        "2 <= x()",
        "2 >= x()",
        "2 != x()",
        "2 == x()",
        "2 < x()",
        "2 > x()",
        "sqrt(x()) * 2",
        "-sin(x())",
        "(x() < x() ? sin(x()) : cos(x())) * sqrt(x()) + 1",
        // Two calls joined with the operator after them.
        "(tick() + x()) * tick() - tick() / tick() + x() * tick()",
        "tick() - tick()",
        "tick() <= tick()",
        "tick() >= tick()",
        "tick() != x()",
        "x() == tick()",
        "tick() > tick()",
        "tick() < tick() - 1",
        "1, tick() + x()",
        "sin(tick()) / tick()",
    };
    for (double v : {0.0, 1.5, -2.0, 4.0}) {
        g_input = v;
        for (const char* text : texts) {
            hooked.setExpression(text);
            plain.setExpression(text);
            g_tick = v;
            const double h = hooked.eval();
            g_tick = v;
            const double q = plain.eval();
            EXPECT_TRUE(h == q || (std::isnan(h) && std::isnan(q))) << text << " at " << v << ": " << h << " vs " << q;
            EXPECT_EQ(hooked.stepCount(), plain.stepCount()) << text << " at " << v;
        }
    }
    // A failing call after a joined one is located at the same step.
    hooked.defineFun("fail", fail);
    plain.defineFun("fail", fail);
    hooked.defineFun("failNow", failNow, false);
    plain.defineFun("failNow", failNow, false);
    for (const char* text : {"fail(x())", "1 + fail(x())", "x() < 1 ? fail(x()) : 2", "x() + failNow()",
                             "failNow() * x()", "2 + x() * failNow()"}) {
        g_input = 0;
        hooked.setExpression(text);
        plain.setExpression(text);
        EXPECT_THROW(hooked.eval(), mu::ParserError) << text;
        EXPECT_THROW(plain.eval(), mu::ParserError) << text;
        EXPECT_EQ(hooked.stepCount(), plain.stepCount()) << text;
    }
}
