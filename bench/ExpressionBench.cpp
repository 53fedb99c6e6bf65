// Evaluation of compiled expressions is the hot path of playback: every code cell reached on
// every tick runs through it. This benchmark evaluates the same expressions with our evaluator
// and with muParser (a reference only, reached through plain functions of a separate shared
// object) so that the figures sit side by side in one run.
#include "engine/formula/Parser.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef QV_BENCH_MUPARSER
extern "C" {
void* referenceCreate(const char* expression, double* vars);
void* referenceCreateWithFunctions(const char* expression, double (*const* functions)());
double referenceEval(void* handle);
double referenceCompileAndEval(void* handle, const char* expression);
void referenceDestroy(void* handle);
}
#endif

namespace {

// The variables a to e, read by both evaluators.
double g_vars[5] = {1.5, 2.25, -3.0, 4.5, 0.75};

constexpr const char* kArithmetic = "(a + b) * c - d / e + a * a";
constexpr const char* kConditional = "(a < b ? sin(c) : cos(d)) * sqrt(e) + 1";

double expectedArithmetic() {
    const double a = g_vars[0], b = g_vars[1], c = g_vars[2], d = g_vars[3], e = g_vars[4];
    return (a + b) * c - d / e + a * a;
}

double expectedConditional() {
    const double a = g_vars[0], b = g_vars[1], c = g_vars[2], d = g_vars[3], e = g_vars[4];
    return (a < b ? std::sin(c) : std::cos(d)) * std::sqrt(e) + 1;
}

//==================================================================================================
// Our evaluator, with the variables as functions without arguments (the core's own inputs).

double varA() { return g_vars[0]; }
double varB() { return g_vars[1]; }
double varC() { return g_vars[2]; }
double varD() { return g_vars[3]; }
double varE() { return g_vars[4]; }

/// "a" becomes "a()": a function is called with brackets.
std::string withCalls(const char* expression) {
    std::string out;
    for (const char* p = expression; *p; ++p) {
        out += *p;
        const bool single = *p >= 'a' && *p <= 'e' && (p == expression || !std::isalpha(p[-1])) && !std::isalpha(p[1]);
        if (single) out += "()";
    }
    return out;
}

/// A plain default parser (no hooks of its own) with a to e as functions.
struct FunctionVariables {
    mu::Parser parser;

    explicit FunctionVariables(const char* expression) {
        parser.defineFun("a", varA, false);
        parser.defineFun("b", varB, false);
        parser.defineFun("c", varC, false);
        parser.defineFun("d", varD, false);
        parser.defineFun("e", varE, false);
        parser.setExpression(withCalls(expression));
        parser.eval();
    }
    double eval() { return parser.eval(); }
};

//==================================================================================================
// Our evaluator as the cell code language drives it: a to e are typed constants (NaN payloads)
// and the step hook resolves them before an operator or call uses them.

double typedVariable(int slot) { return std::bit_cast<double>(0x7FF8000000000000ULL | (std::uint64_t(slot) << 8) | 0x0C); }

class TypedVariables : public mu::Parser {
public:
    explicit TypedVariables(const char* expression) {
        const char* names[] = {"a", "b", "c", "d", "e"};
        for (int i = 0; i < 5; ++i) defineConst(names[i], typedVariable(i));
        // The hook acts on operators and one-number calls only, so it is offered nothing else.
        std::uint64_t codes = 1ULL << mu::cmFUNC;
        for (int c = mu::cmLE; c <= mu::cmLOR; ++c) codes |= 1ULL << c;
        setTokenHookCodes(codes);
        // As the language's parser: typed values are NaNs, and the hook acts on nothing else.
        setTokenHookOnlyForNaN(true);
        setTypedVariables(0x0C, 5);
        setExpression(expression);
        eval();
    }

protected:
    static double resolve(double v) {
        if (!std::isnan(v)) return v;
        return g_vars[(std::bit_cast<std::uint64_t>(v) >> 8) & 0xFF];
    }
    bool tokenHook(const mu::RpnToken& step, double* stack, int* top) override {
        if (step.code <= mu::cmLOR) {
            stack[*top - 1] = resolve(stack[*top - 1]);
            stack[*top] = resolve(stack[*top]);
        } else if (step.code == mu::cmFUNC && step.argc == 1) {
            stack[*top] = resolve(stack[*top]);
        }
        return false;
    }
    bool isFalse(double v) const override { return resolve(v) == 0; }
    const double* typedVariableTable() const override { return g_vars; }
};

template <typename P>
void evaluateOurs(benchmark::State& state, const char* expression, double expected) {
    P parser(expression);
    if (parser.eval() != expected) {
        state.SkipWithError("wrong result");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(parser.eval());
    state.SetItemsProcessed(state.iterations());
}

void BM_Ours_Arithmetic(benchmark::State& state) {
    evaluateOurs<FunctionVariables>(state, kArithmetic, expectedArithmetic());
}
void BM_Ours_Conditional(benchmark::State& state) {
    evaluateOurs<FunctionVariables>(state, kConditional, expectedConditional());
}
void BM_Ours_TypedVariables_Arithmetic(benchmark::State& state) {
    evaluateOurs<TypedVariables>(state, kArithmetic, expectedArithmetic());
}
void BM_Ours_TypedVariables_Conditional(benchmark::State& state) {
    evaluateOurs<TypedVariables>(state, kConditional, expectedConditional());
}

// Compiling again on every evaluation, as happens when a constant changes before a macro runs.
void BM_Ours_CompileAndEvaluate(benchmark::State& state) {
    FunctionVariables parser(kConditional);
    const std::string text = withCalls(kConditional);
    for (auto _ : state) {
        parser.parser.setExpression(text);
        benchmark::DoNotOptimize(parser.eval());
    }
}

BENCHMARK(BM_Ours_Arithmetic);
BENCHMARK(BM_Ours_Conditional);
BENCHMARK(BM_Ours_TypedVariables_Arithmetic);
BENCHMARK(BM_Ours_TypedVariables_Conditional);
BENCHMARK(BM_Ours_CompileAndEvaluate);

//==================================================================================================
// muParser, with a to e as its own variables.

#ifdef QV_BENCH_MUPARSER
void evaluateReference(benchmark::State& state, const char* expression, double expected) {
    void* parser = referenceCreate(expression, g_vars);
    if (!parser || referenceEval(parser) != expected) {
        state.SkipWithError("reference parser failed");
        if (parser) referenceDestroy(parser);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(referenceEval(parser));
    state.SetItemsProcessed(state.iterations());
    referenceDestroy(parser);
}

void BM_MuParser_Arithmetic(benchmark::State& state) { evaluateReference(state, kArithmetic, expectedArithmetic()); }
void BM_MuParser_Conditional(benchmark::State& state) {
    evaluateReference(state, kConditional, expectedConditional());
}
// The same text and the same inputs as ours: a to e as functions without arguments.
void evaluateReferenceWithFunctions(benchmark::State& state, const char* expression, double expected) {
    static double (*const functions[])() = {varA, varB, varC, varD, varE};
    const std::string text = withCalls(expression);
    void* parser = referenceCreateWithFunctions(text.c_str(), functions);
    if (!parser || referenceEval(parser) != expected) {
        state.SkipWithError("reference parser failed");
        if (parser) referenceDestroy(parser);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(referenceEval(parser));
    state.SetItemsProcessed(state.iterations());
    referenceDestroy(parser);
}

void BM_MuParser_Functions_Arithmetic(benchmark::State& state) {
    evaluateReferenceWithFunctions(state, kArithmetic, expectedArithmetic());
}
void BM_MuParser_Functions_Conditional(benchmark::State& state) {
    evaluateReferenceWithFunctions(state, kConditional, expectedConditional());
}

void BM_MuParser_CompileAndEvaluate(benchmark::State& state) {
    void* parser = referenceCreate(kConditional, g_vars);
    for (auto _ : state) benchmark::DoNotOptimize(referenceCompileAndEval(parser, kConditional));
    referenceDestroy(parser);
}

BENCHMARK(BM_MuParser_Arithmetic);
BENCHMARK(BM_MuParser_Conditional);
BENCHMARK(BM_MuParser_Functions_Arithmetic);
BENCHMARK(BM_MuParser_Functions_Conditional);
BENCHMARK(BM_MuParser_CompileAndEvaluate);
#endif

}  // namespace
