// Expressions come from cells typed by users and stored in song files: compile and evaluate any
// text with the default parser and with a parser configured like the cell code language (letter
// and dot operators, typed constants, literal recognisers, hooks), and check that evaluating the
// same bytecode twice and with or without hooks gives the same result.
#include "engine/formula/Parser.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t kQuietNaN = 0x7FF8000000000000ULL;

double typed(std::uint64_t tag, std::uint64_t payload) {
    return std::bit_cast<double>(kQuietNaN | (payload << 8) | tag);
}

bool isTyped(double v) { return std::isnan(v); }

double resolve(double v) {
    if (!isTyped(v)) return v;
    return static_cast<double>((std::bit_cast<std::uint64_t>(v) >> 8) & 0xFF);
}

double pick(double a, double b) { return a != 0 ? a : b; }
double keepLeft(double a, double) { return a; }
double identity(double x) { return x; }
double invert(double x) { return x == 0; }
double none() { return typed(0x01, 0); }
double three(double a, double b, double c) { return a + b * c; }
double five(double a, double b, double c, double d, double e) { return a - b + c - d + e; }
double count(const double*, int n) { return n; }
double textLength(const char* s) { return static_cast<double>(std::strlen(s)); }
double scaledLength(double n, const char* s) { return n * static_cast<double>(std::strlen(s)); }
double refuse(double x) {
    if (x > 1e6) throw mu::ParserError("Value out of range ($TOK$).", -1, "refuse");
    return x;
}

int binaryLiteral(const char* text, int* pos, double* val) {
    int i = 0;
    double v = 0;
    while (text[i] == '0' || text[i] == '1') v = v * 2 + (text[i++] - '0');
    if (i == 0 || text[i] != 'b') return 0;
    *pos += i + 1;
    *val = v;
    return 1;
}

int hexLiteral(const char* text, int* pos, double* val) {
    int i = 0;
    std::uint32_t v = 0;
    for (;; ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    if (i == 0 || text[i] != 'h') return 0;
    *pos += i + 1;
    *val = v;
    return 1;
}

// Configured like the cell code language, with hooks that resolve typed operands the way its
// typed-operation hook does for plain arithmetic.
class LanguageLikeParser : public mu::Parser {
public:
    explicit LanguageLikeParser(bool hooks) : m_hooks(hooks) {
        defineNameChars("abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        defineOprtChars("abcdefghijklmnopqrstuvwxyz+-*^/?<>=#!&|.\xB7;");
        defineInfixOprtChars("/+-*^?<>=#!&|.\xB7;");
        defineFun("init", none, false);
        defineFun("play", identity, false);
        defineFun("rnd", pick, false);
        defineFun("find", three, false);
        defineFun("at", five, false);
        defineFun("dice", count, false);
        defineFun("refuse", refuse, false);
        defineFun("label", textLength, false);
        defineFun("chord2", scaledLength, false);
        defineInfixOprt("+", identity, 6);
        defineOprt("to", pick, 0);
        defineOprt("plus", pick, 9);
        defineOprt("mod", pick, 6);
        defineOprt("<<", pick, -4, mu::Associativity::Right);
        defineOprt(".", pick, 8);
        defineInfixOprt(".", identity, 8);
        defineOprt("\xB7", pick, 9);
        defineInfixOprt("\xB7", identity, 9);
        defineOprt("set", pick, -4, mu::Associativity::Right);
        defineInfixOprt("!", invert, 8);
        defineOprt(";", keepLeft, -5);
        addValIdent(binaryLiteral);
        addValIdent(hexLiteral);
        defineConst("none", typed(0x01, 0));
        for (char c = 'a'; c <= 'z'; ++c) defineConst(std::string(1, c), typed(0x0C, static_cast<std::uint64_t>(c - 'a')));
    }

protected:
    bool tokenHook(const mu::RpnToken& step, double* stack, int* top) override {
        if (!m_hooks || step.code > mu::cmLOR || *top < 2) return false;
        double& l = stack[*top - 1];
        double& r = stack[*top];
        if (!isTyped(l) && !isTyped(r)) return false;
        if (step.code == mu::cmADD && isTyped(l) && isTyped(r)) {
            // Handled: pop one, as the typed-operation hook does for two values of one type.
            l = none();
            --*top;
            return true;
        }
        l = resolve(l);
        r = resolve(r);
        return false;
    }
    bool isFalse(double v) const override { return m_hooks ? resolve(v) == 0 : mu::Parser::isFalse(v); }

private:
    bool m_hooks;
};

// The default parser's vocabulary evaluated the slow way: every step offered to a hook that
// does nothing. Its results and step counts must match the plain evaluator's.
class IdentityHooks : public mu::Parser {};

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b)); }

// Runs the text twice; both runs must agree. Returns whether it compiled.
bool run(mu::ParserBase& p, const std::string& text, double& result) {
    p.setExpression(text);
    try {
        result = p.eval();
    } catch (const mu::ParserError& e) {
        // Internal errors mean the compiler built something inconsistent: never for any input.
        if (e.code() == mu::ParserErrorCode::InternalError) std::abort();
        if (!p.isCompiled()) return false;
        // Evaluation errors leave the bytecode: the next run fails the same way.
        try {
            p.eval();
        } catch (const mu::ParserError&) {
            return true;
        }
        std::abort();
    }
    const double again = p.eval();
    if (!same(result, again)) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static mu::Parser plain;
    static IdentityHooks hooked;
    static LanguageLikeParser language(true);
    static LanguageLikeParser languageWithoutHooks(false);
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    double a = 0;
    double b = 0;
    const bool plainCompiled = run(plain, text, a);
    if (plainCompiled != run(hooked, text, b)) std::abort();
    if (plainCompiled && (!same(a, b) || plain.stepCount() != hooked.stepCount())) std::abort();
    const bool compiled = run(language, text, a);
    const bool compiledPlain = run(languageWithoutHooks, text, b);
    // The hooks decide values, never whether a text compiles.
    if (compiled != compiledPlain) std::abort();
    return 0;
}
