/*
 * Gives the expression parser base its standard vocabulary and holds the functions behind it.
 * Construction hands the token reader a number reader, sets the allowed characters, then registers
 * functions, constants and the unary minus. Each defineFun overload takes one callback signature,
 * erases its type and records an argument count, from which ParserBase checks calls and picks the
 * cast back. Registering a function, constant or operator discards the compiled expression, so the
 * next evaluation compiles again.
 */
#include "engine/formula/Parser.h"

#include "platform/CLocale.h"

#include <cmath>
#include <typeinfo>

namespace mu {
namespace {

double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }
double ATan(double x) { return std::atan(x); }
double ATan2(double y, double x) { return std::atan2(y, x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
// The inverse hyperbolic functions and log2 come from the maths library rather than from their
// textbook formulas, which overflow or cancel to infinities for large arguments (asinh(-1e8)).
double ASinh(double x) { return std::asinh(x); }
double ACosh(double x) { return std::acosh(x); }
double ATanh(double x) { return std::atanh(x); }
double Log2(double x) { return std::log2(x); }
double Log10(double x) { return std::log10(x); }
double Ln(double x) { return std::log(x); }
double Exp(double x) { return std::exp(x); }
double Sqrt(double x) { return std::sqrt(x); }
// Both comparisons fail for a NaN, so its sign is 0.
double Sign(double x) { return x < 0 ? -1.0 : x > 0 ? 1.0 : 0.0; }

// Nearest integer, halves away from minus infinity (2.5 gives 3, -2.5 gives -2). Computed from
// the floor and the remainder: floor(x + 0.5) would round 0.49999999999999994 up and odd
// integers above 2^52 to the next even one.
double Rint(double x) {
    const double f = std::floor(x);
    // For -2.5 the floor is -3 and the remainder 0.5, giving -2. An infinity leaves a NaN
    // remainder, fails the test and comes back unchanged.
    return x - f >= 0.5 ? f + 1 : f;
}

double Abs(double x) { return std::fabs(x); }

double Sum(const double* args, int n) {
    // applyFunc already refuses an empty call while compiling, since a variable count still
    // requires one argument.
    if (n < 1) throw ParserError("too few arguments for function sum.");
    double r = 0;
    for (int i = 0; i < n; ++i) r += args[i];
    return r;
}

double Avg(const double* args, int n) {
    if (n < 1) throw ParserError("too few arguments for function avg.");
    double r = 0;
    for (int i = 0; i < n; ++i) r += args[i];
    return r / n;
}

// A NaN never replaces the running result, so a NaN first argument is the result.
double Min(const double* args, int n) {
    if (n < 1) throw ParserError("too few arguments for function min.");
    double r = args[0];
    for (int i = 1; i < n; ++i)
        if (args[i] < r) r = args[i];
    return r;
}

// Treats NaN as Min does: max(5, NaN) gives 5, max(NaN, 5) gives NaN.
double Max(const double* args, int n) {
    if (n < 1) throw ParserError("too few arguments for function max.");
    double r = args[0];
    for (int i = 1; i < n; ++i)
        if (args[i] > r) r = args[i];
    return r;
}

double UnaryMinus(double x) { return -x; }

}  // namespace

Parser::Parser() {
    addValIdent(&Parser::IsVal);
    // The base's virtual initialisers cannot be reached from its constructor; these are ours.
    Parser::InitCharSets();
    // The character sets must be in place by now: addCallback and defineConst check names against
    // them, and an empty set rejects every name.
    Parser::InitFun();
    Parser::InitConst();
    Parser::InitOprt();
}

Parser::~Parser() = default;

// compile() asks this to choose the evaluator. False selects runFast<false>, which never calls
// tokenHook, so a subclass with its own hook must get true.
bool Parser::usesHooks() const {
    // Only a plain Parser is known to keep the base's hooks; anything derived from it may not.
    return typeid(*this) != typeid(Parser);
}

// Returns 0 with position and value untouched when no number starts the text. Otherwise position
// moves on by the characters read: "2.5+1" adds 3 and stores 2.5.
int Parser::IsVal(const char* text, int* position, double* value) {
    char* end = nullptr;
    const double v = TQ::System::strtod(text, &end);
    if (end == text) return 0;
    *position += static_cast<int>(end - text);
    *value = v;
    return 1;
}

void Parser::InitCharSets() {
    defineNameChars("0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // Binary operators may be spelt with letters, prefix operators may not. No set holds brackets
    // or the comma.
    defineOprtChars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-*^/?<>=#!$%&|~'_{}");
    defineInfixOprtChars("/+-*^?<>=#!$%&|~'_");
}

void Parser::InitFun() {
    defineFun("sin", Sin);
    defineFun("cos", Cos);
    defineFun("tan", Tan);
    defineFun("asin", ASin);
    defineFun("acos", ACos);
    defineFun("atan", ATan);
    defineFun("atan2", ATan2);
    defineFun("sinh", Sinh);
    defineFun("cosh", Cosh);
    defineFun("tanh", Tanh);
    defineFun("asinh", ASinh);
    defineFun("acosh", ACosh);
    defineFun("atanh", ATanh);
    defineFun("log2", Log2);
    defineFun("log10", Log10);
    // Base ten, like log10: log(100) is 2, while ln(100) is about 4.605.
    defineFun("log", Log10);
    defineFun("ln", Ln);
    defineFun("exp", Exp);
    defineFun("sqrt", Sqrt);
    defineFun("sign", Sign);
    defineFun("rint", Rint);
    defineFun("abs", Abs);
    defineFun("sum", Sum);
    defineFun("avg", Avg);
    defineFun("min", Min);
    defineFun("max", Max);
}

void Parser::InitConst() {
    defineConst("_pi", 3.141592653589793);
    defineConst("_e", 2.718281828459045);
}

// Precedence 6 equals that of "*" and lies below the 7 of "^", so -2^2 is -(2^2) = -4.
void Parser::InitOprt() { defineInfixOprt("-", UnaryMinus, 6, true); }

namespace {
// The erased pointer must be cast back to its exact type before a call; the recorded count decides
// which.
template <typename F>
GenericFunction generic(F f) {
    return reinterpret_cast<GenericFunction>(f);
}
}  // namespace

void Parser::defineFun(const std::string& name, Fun0 f, bool optimisable) {
    addCallback(name, ParserCallback::function(generic(f), 0, optimisable), m_FunDef, validNameChars());
}
void Parser::defineFun(const std::string& name, Fun1 f, bool optimisable) {
    addCallback(name, ParserCallback::function(generic(f), 1, optimisable), m_FunDef, validNameChars());
}
void Parser::defineFun(const std::string& name, Fun2 f, bool optimisable) {
    addCallback(name, ParserCallback::function(generic(f), 2, optimisable), m_FunDef, validNameChars());
}
void Parser::defineFun(const std::string& name, Fun3 f, bool optimisable) {
    addCallback(name, ParserCallback::function(generic(f), 3, optimisable), m_FunDef, validNameChars());
}
void Parser::defineFun(const std::string& name, Fun5 f, bool optimisable) {
    addCallback(name, ParserCallback::function(generic(f), 5, optimisable), m_FunDef, validNameChars());
}
// The count -1 means one or more numbers. sum(1, 2, 3) compiles to a step holding -3, and the
// evaluator passes 3 to the function.
void Parser::defineFun(const std::string& name, MultiFun f, bool optimisable) {
    addCallback(name, ParserCallback::function(generic(f), -1, optimisable), m_FunDef, validNameChars());
}
// The count covers only the numbers beside the string, hence 0 here.
void Parser::defineFun(const std::string& name, StrFun1 f, bool optimisable) {
    addCallback(name, ParserCallback::stringFunction(generic(f), 0, optimisable), m_FunDef, validNameChars());
}
// For string functions -1 means exactly one number before the string, not a variable count;
// applyStrFunc tells the two forms apart by it.
void Parser::defineFun(const std::string& name, StrFun2 f, bool optimisable) {
    addCallback(name, ParserCallback::stringFunction(generic(f), -1, optimisable), m_FunDef, validNameChars());
}

}  // namespace mu
