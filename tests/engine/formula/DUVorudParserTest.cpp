/*
 * Compiles short formula texts with DUVorudParser and checks the double that comes out, which is
 * either a plain number or a typed value such as a variable, property, string or cell address
 * packed into the bits of the double. The parser works on the process-wide FormulaContext, from
 * which formulas take their variables and the current pattern. The fixture therefore sets up that
 * context before each test and detaches its pattern afterwards. Helpers such as isNone, payloadOf
 * and stringOf unpack typed results, and errors arrive as mu::ParserError.
 */
#include "engine/formula/DUVorudParser.h"

#include "engine/formula/FormulaContext.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using namespace TQ;
using namespace TQ::Formula;

namespace {

// Stand-ins for built-ins that other parts of the language register: the string maker that
// quoted text becomes, and cell addresses of the current pattern.
double testString(const char* text) { return makeString(text); }
// Looks up the pattern when it is called, not when it is registered, so the address follows
// whatever pattern the context holds then. Track and row count from zero and lose any fraction.
double testCell(double track, double row) {
    const FormulaContext& c = FormulaContext::current();
    return CellAddress{0, static_cast<int>(track), 0, static_cast<int>(row), c.pattern ? c.pattern->index : 0}.toValue();
}
// Builds the same address and repacks it under the effect tag, so the value refers to the cell's
// effect and not to the whole cell.
double testEffect(double track, double row) {
    CellAddress a = CellAddress::fromValue(testCell(track, row));
    return a.toValue(Tag::kEffectRef);
}

class DUVorudParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = &FormulaContext::current();
        // The context outlives each test, so variables set by an earlier one would otherwise still
        // be there.
        for (double& v : context->variables) v = 0;
        parser.defineFun("str", testString, false);
        parser.defineFun("cellof", testCell, false);
        parser.defineFun("effectof", testEffect, false);
        // An index other than 0 keeps these addresses distinct from the fallback that testCell
        // uses when there is no pattern.
        pattern.index = 2;
        pattern.setRowCount(16);
        context->pattern = &pattern;
    }
    // The pattern is a member of the fixture and is destroyed with it, while the context lives on.
    // Without this the context would keep a dangling pointer.
    void TearDown() override { context->pattern = nullptr; }

    double run(const std::string& code) {
        parser.SetExpr(code);
        return parser.eval();
    }
    // An empty optional means that no error was raised, which stays distinct from an error with an
    // empty message.
    std::optional<std::string> errorOf(const std::string& code) {
        try {
            run(code);
        } catch (const mu::ParserError& e) {
            return e.message();
        }
        return std::nullopt;
    }

    DUVorudParser parser;  // begins a pass on the process's context
    FormulaContext* context = nullptr;
    Pattern pattern;
};

TEST_F(DUVorudParserTest, NumbersNotesAndLiterals) {
    // A note is octave * 12 plus its step: a-4 is 48 + 9 = 57, and cb0 is one below 0. The last
    // letter decides the number base, so 1bh is hexadecimal 27 and not binary. A single capital
    // letter is its character code, and a semicolon or line break ends the expression.
    struct Case {
        const char* code;
        double value;
    } cases[] = {
        {"c-5", 60}, {"a-4", 57}, {"f#3", 42}, {"cb0", -1}, {"C-5", 60},
        {"7Fh", 127}, {"0FFh", 255}, {"101b", 5}, {"1bh", 27}, {"FFFFFFFFh", 4294967295.0},
        {"1 ; 2", 1}, {"1\n2", 1}, {"A", 65}, {"Z - A", 25}, {"2 + 3 * 4", 14},
        {"+5", 5}, {"serial", 1}, {"random", 4}, {"iir + fir", 1},
        {"none ? 1 : 2", 2}, {"1 ? 3 : 4", 3}, {"0 ? 3", 0},
    };
    for (const Case& c : cases) {
        double v = 0;
        try {
            v = run(c.code);
        } catch (const mu::ParserError& e) {
            ADD_FAILURE() << c.code << ": " << e.message();
            // Moves on to the next row of the table, so one failing text does not hide the others.
            continue;
        }
        // Where 0 is expected, a typed result is accepted only if it is null.
        if (c.value == 0 && isTyped(v)) {
            EXPECT_TRUE(isNull(v)) << c.code;  // "0 ? 3" has no else: null
        } else {
            EXPECT_EQ(c.value, v) << c.code;
        }
    }
}

TEST_F(DUVorudParserTest, VocabularyValues) {
    EXPECT_TRUE(isVariable(run("a")));
    // A variable name yields a reference and not its content. The low byte is the variable's
    // index, with a as 0 and z as 25.
    EXPECT_EQ(25u, payloadOf(run("z")) & 0xFF);
    EXPECT_TRUE(isNone(run("none")));
    EXPECT_TRUE(isNull(run("null")));
    EXPECT_EQ(Special::kOff, specialCode(run("off")));
    EXPECT_EQ(Special::kWipe, specialCode(run("wipe")));
    EXPECT_TRUE(isProperty(run("pitch")));
    EXPECT_EQ(static_cast<std::uint64_t>(Property::kSeconds), payloadOf(run("seconds")) & 0xFF);
    EXPECT_EQ(10u, payloadOf(run("lfo1")) & 0xFF);
    EXPECT_TRUE(isObjectAttribute(run("guitar2")));
    EXPECT_EQ(18u, payloadOf(run("velquor")) & 0xFF);  // guitar preset
    EXPECT_EQ(1u, payloadOf(run("material")) & 0xFF);   // guitar name shares codes with osc1
}

TEST_F(DUVorudParserTest, UnaryMinusAndMathsResolveVariables) {
    context->variables[0] = 5;   // a
    context->variables[1] = 7;   // b
    context->variables[2] = -3;  // c
    // These functions must read the variables behind the references: avg(a, b) is (5 + 7) / 2 = 6.
    // A half rounds up in rint(2.5), where the C library's default would round to the even 2.
    struct Case {
        const char* code;
        double value;
    } cases[] = {
        {"-a", -5}, {"max(a, b, c)", 7}, {"min(a, b, c)", -3}, {"sum(a, b)", 12}, {"avg(a, b)", 6},
        {"abs(c)", 3}, {"sqrt(a + 4)", 3}, {"-(a + b)", -12}, {"a * 2", 10}, {"rint(2.5)", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, run(c.code)) << c.code;
    // A negated selector keeps being the selector, with the sign bit meaning descending.
    const double descending = run("-pitch");
    EXPECT_TRUE(isProperty(descending));
    EXPECT_TRUE(std::signbit(descending));
    // The value is read at evaluation time, not frozen at compilation.
    parser.SetExpr("-a");
    EXPECT_EQ(-5, parser.eval());
    // Changes the variable without a new SetExpr, so the next result comes from the expression
    // already compiled.
    context->variables[0] = 8;
    EXPECT_EQ(-8, parser.eval());
}

TEST_F(DUVorudParserTest, TypedOperations) {
    struct Case {
        const char* code;
        double value;
    } cases[] = {
        {"ditto == ditto", 1}, {"off == cut", 0}, {"off != cut", 1}, {"3 == none", 0}, {"3 != none", 1},
        {"none == none", 1},   {"none != none", 0}, {"none < none", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, run(c.code)) << c.code;
    // In arithmetic none absorbs the other operand on either side, whereas the comparisons above
    // give an ordinary 0 or 1.
    EXPECT_TRUE(isNone(run("none + 4")));
    EXPECT_TRUE(isNone(run("4 * none")));
    EXPECT_TRUE(isNone(run("none + none")));

    // Modulation: lfo1 is source 10.
    const double mod = run("lfo1 * 0.5");
    EXPECT_TRUE(isObjectAttribute(mod));
    EXPECT_EQ(234u, payloadOf(mod) & 0xFF);
    // The byte at bit 40 carries the amount. The factors tried here fit 64 + 64 * factor held
    // between 0 and 128: 0.5 gives 96, 3 stops at 128 and -2 stops at 0.
    EXPECT_EQ(96u, (bitsOf(mod) >> 40) & 0xFF);
    EXPECT_EQ(128u, (bitsOf(run("lfo1 * 3")) >> 40) & 0xFF);
    EXPECT_EQ(0u, (bitsOf(run("velocity * -2")) >> 40) & 0xFF);

    // The message depends on the operand types as well as the operator: two strings can be added
    // but not subtracted, and a string plus a ditto is a mismatch.
    const struct {
        const char* code;
        const char* message;
    } errors[] = {
        {"off + cut", "Operation not supported on this type (off/cut/ditto)."},
        {"ditto * ditto", "Operation not supported on this type (off/cut/ditto)."},
        {"volume + pitch", "Missing dot ('.') before property name."},
        {"osc1 * 2", "Invalid Modulation Source."},
        {"\"ab\" - \"cd\"", "Operation not supported on this type (string)."},
        {"\"ab\" + ditto", "Type mismatch."},
    };
    for (const auto& e : errors) EXPECT_EQ(std::optional<std::string>(e.message), errorOf(e.code)) << e.code;
}

TEST_F(DUVorudParserTest, StringOperations) {
    const double joined = run("\"ab\" + \"cd\"");
    EXPECT_EQ("abcd", stringOf(joined));
    // A number joined to a string is rounded to a whole number first, so 4.6 is appended as 5. A
    // variable is replaced by its value before joining.
    EXPECT_EQ("ab5", stringOf(run("\"ab\" + 4.6")));
    context->variables[0] = 12;
    EXPECT_EQ("n12", stringOf(run("\"n\" + a")));
    // A number plus a string is left to the core, which keeps the string.
    const double kept = run("5 + \"xy\"");
    EXPECT_TRUE(isString(kept));
    EXPECT_EQ("xy", stringOf(kept));
}

TEST_F(DUVorudParserTest, CellComparisons) {
    // Two cells in different places get the same contents, so an equal result can come only from
    // comparing what they hold, not where they are.
    DUVorudRow* a = pattern.track(0)->row(1);
    DUVorudRow* b = pattern.track(3)->row(7);
    a->pitch = 60;
    a->effect.command = 'C';
    a->effect.setValue(0x40);
    b->pitch = 60;
    b->effect.command = 'C';
    b->effect.setValue(0x40);
    context->accessRecording = true;
    // Starting from zero with recording switched on makes the later count show that these formulas
    // registered their reads.
    context->accessCount = 0;

    EXPECT_EQ(1, run("cellof(0, 1) == cellof(3, 7)"));  // different cells, same contents
    EXPECT_EQ(0, run("cellof(0, 1) == cellof(0, 2)"));
    EXPECT_EQ(1, run("cellof(0, 2) == none"));            // empty cell
    EXPECT_EQ(0, run("none == cellof(0, 1)"));
    EXPECT_EQ(1, run("effectof(0, 1) == effectof(3, 7)"));
    EXPECT_EQ(1, run("effectof(5, 5) == none"));
    EXPECT_EQ(64, run("cellof(0, 1) + 0"));  // a cell's number is its parameter
    EXPECT_GT(context->accessCount, 0);

    // The pattern has 16 rows, so row 15 is the last one and 16 is refused.
    EXPECT_EQ(std::optional<std::string>("Address out of range."), errorOf("cellof(0, 16) == cellof(0, 1)"));
    EXPECT_EQ(std::optional<std::string>("Operation not supported on this type ('address')."),
              errorOf("cellof(0, 1) * cellof(0, 2)"));
    EXPECT_EQ(std::optional<std::string>("Operation not supported on this type ('effect')."),
              errorOf("effectof(0, 1) + effectof(0, 2)"));
}

TEST_F(DUVorudParserTest, FailedTextNeverRunsAnEarlierExpression) {
    EXPECT_EQ(2, run("1 + 1"));
    EXPECT_TRUE(parser.hasSource());
    // The second round starts from a parser that has already failed once, so a repeated failure
    // must not bring the old expression back either.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(parser.SetExpr("\"unterminated"), mu::ParserError);
        EXPECT_FALSE(parser.hasSource());
        EXPECT_THROW(parser.eval(), mu::ParserError);  // not the 2 of the text before
    }
}

TEST_F(DUVorudParserTest, ValueHookGivesTheCellsCode) {
    // Only row 2 gets code. The hook copies that code into the text and returns true, and it
    // returns false for a cell without code or for a plain number.
    pattern.track(1)->row(2)->formulas.set(Property::kCode, "x = 1");
    std::string text;
    EXPECT_TRUE(parser.valueHook(text, testCell(1, 2)));
    EXPECT_EQ("x = 1", text);
    EXPECT_FALSE(parser.valueHook(text, testCell(1, 3)));
    EXPECT_FALSE(parser.valueHook(text, 4.0));
}

TEST_F(DUVorudParserTest, AddedVocabularyIsRegistered) {
    // The fixture's parser already exists here, so a second one is built after the registration to
    // pick up the new function. The unary plus turns the lambda into a plain function pointer.
    DUVorudParser::addVocabulary([](DUVorudParser& p) { p.defineFun("seven", +[]() { return 7.0; }, false); });
    DUVorudParser withMore;
    withMore.SetExpr("seven() + 1");
    EXPECT_EQ(8, withMore.eval());
}

}  // namespace
