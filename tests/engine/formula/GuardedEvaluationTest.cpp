// A parser whose hook acts on NaNs only may be evaluated with the hook offered nothing else and
// its variables read in place: every result, error and step count must be those of the evaluation
// that offers the hook every step.
#include "engine/formula/Parser.h"
#include "engine/formula/ParserError.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

constexpr std::uint64_t kVariableTag = 0x0C;
constexpr std::uint64_t kMarkTag = 0x0D;  // a typed value only the hook can combine

double typed(std::uint64_t tag, int slot) {
    return std::bit_cast<double>(0x7FF8000000000000ULL | (std::uint64_t(slot) << 8) | tag);
}
std::uint64_t tagOf(double v) { return std::isnan(v) ? std::bit_cast<std::uint64_t>(v) & 0xFF : 0; }

double gVars[6];

// A small typed language: a to f are variables, m a mark. An operator on a mark gives 1000 plus
// the operator's code (or fails for a division); otherwise operators and calls take the numbers
// the variables hold.
class Typed : public mu::Parser {
public:
    explicit Typed(bool guarded) {
        const char* names[] = {"a", "b", "c", "d", "e", "f"};
        for (int i = 0; i < 6; ++i) defineConst(names[i], typed(kVariableTag, i));
        defineConst("m", typed(kMarkTag, 0));
        std::uint64_t codes = 1ULL << mu::cmFUNC;
        for (int c = mu::cmLE; c <= mu::cmLOR; ++c) codes |= 1ULL << c;
        setTokenHookCodes(codes);
        if (guarded) {
            setTokenHookOnlyForNaN(true);
            setTypedVariables(kVariableTag, 6);
        }
    }

protected:
    static double resolve(double v) {
        if (tagOf(v) != kVariableTag) return v;
        const auto slot = (std::bit_cast<std::uint64_t>(v) >> 8) & 0xFFFFFFFF;
        return slot < 6 ? gVars[slot] : v;
    }
    bool tokenHook(const mu::RpnToken& step, double* stack, int* top) override {
        if (step.code <= mu::cmLOR) {
            double& l = stack[*top - 1];
            double& r = stack[*top];
            if (tagOf(l) == kMarkTag || tagOf(r) == kMarkTag) {
                if (step.code == mu::cmDIV) throw mu::ParserError("Marks cannot be divided.");
                l = 1000 + step.code;
                --*top;
                return true;
            }
            l = resolve(l);
            r = resolve(r);
        } else if (step.code == mu::cmFUNC) {
            for (int k = 0; k < std::abs(step.argc); ++k) stack[*top - k] = resolve(stack[*top - k]);
        }
        return false;
    }
    bool isFalse(double v) const override { return resolve(v) == 0; }
    const double* typedVariableTable() const override { return gVars; }
};

struct Outcome {
    std::uint64_t bits = 0;
    std::string error;
    int steps = 0;
};

Outcome run(bool guarded, const std::string& text) {
    Typed parser(guarded);
    Outcome out;
    try {
        parser.setExpression(text);
        out.bits = std::bit_cast<std::uint64_t>(parser.eval());
        // Again: the second evaluation runs the compiled steps.
        const auto again = std::bit_cast<std::uint64_t>(parser.eval());
        if (again != out.bits) out.error = "second evaluation differs";
    } catch (const mu::ParserError& e) {
        out.error = e.message();
    }
    out.steps = parser.stepCount();
    return out;
}

TEST(GuardedEvaluation, GivesWhatEveryStepOfferedToTheHookGives) {
    const char* const texts[] = {
        "(a + b) * c - d / e + a * a",
        "(a < b ? sin(c) : cos(d)) * sqrt(e) + 1",
        "a - 2 * b + 3 / c",
        "1 + m",
        "m + 1",
        "a * m",
        "m / 2",
        "a <= b",
        "b >= 2",
        "a != a",
        "c == 3",
        "a < 2 && b > 1",
        "a || 0",
        "a ^ 2",
        "min(a, b) + max(c, d, e)",
        "f + 1",
        "f * a",
        "e ? a : b",
        "(a > b ? m : 4) + 1",
        "1 / 0 + a",
        "a, b, c * 2",
        "sum(a, b, c, d, e)",
        // One or two variables and their operator, or a variable and its call, run as one step.
        "a - b / c >= d * e",
        "a == b ? c : d",
        "(a != f) + (f > a) + (b < f) + (e <= f)",
        "sqrt(a) + sin(f) + cos(c)",
        "f - f",
        "m * a",
        "2 * f - e / c",
    };
    const double values[][6] = {
        {1.5, 2.25, -3.0, 4.5, 0.75, 2.0},
        // Not finite: the hook is asked instead of reading them in place.
        {1.5, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0, 7.0},
        {0.0, 0.0, 1.0, 2.0, 0.0, typed(kMarkTag, 0)},  // a variable holding a mark
    };
    for (const auto& row : values) {
        std::copy(std::begin(row), std::end(row), gVars);
        for (const char* text : texts) {
            const Outcome every = run(false, text);
            const Outcome guarded = run(true, text);
            EXPECT_EQ(every.bits, guarded.bits) << text << " with a = " << row[0];
            EXPECT_EQ(every.error, guarded.error) << text;
            EXPECT_EQ(every.steps, guarded.steps) << text;
        }
    }
}

}  // namespace
