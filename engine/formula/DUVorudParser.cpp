/*
 * Fits a formula parser core to the cell language, where a value is a double and typed values are
 * NaNs carrying a tag and a payload. Building a parser defines its character sets, functions,
 * operators, constants and number readers, then sets up the operator hook; SetExpr rewrites a
 * source text and passes the result to the core. During evaluation tokenHook steps in when an
 * operand is typed: it computes the result itself, raises an error, or leaves the operator to the
 * core, often after turning the operands into numbers. The list of added vocabularies is shared by
 * the process and run by each parser built afterwards.
 */
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/SynthAttributes.h"

#include "engine/support/MessageSink.h"
#include "engine/formula/CellCodeBuiltIns.h"
#include "engine/formula/CellLookup.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/PreProcessor.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

namespace TQ::Formula {

namespace {

using mu::CmdCode;

// A static inside a function is built on first use, so vocabularies can be added during static
// initialisation of other parts, whatever order that takes.
std::vector<DUVorudParser::Vocabulary>& vocabularies() {
    static std::vector<DUVorudParser::Vocabulary> list;
    return list;
}

// Hook codes: the core's binary operators (0-12) and the assignment (13).
constexpr std::uint64_t kHookCodes = (std::uint64_t{1} << (mu::cmASSIGN + 1)) - 1;

//--------------------------------------------------------------------------------------------------
// The maths functions and the prefix minus resolve their arguments first, so that a variable or a
// cell stands for its number. A negated property selector keeps its meaning: with the sign bit
// set it asks the sorting built-ins for descending order.

double R(double x) { return resolveValue(x); }

// Negating a NaN changes its sign bit only, so the property's payload survives. Other operands
// become numbers: with a holding 5, -a is -5.
double unaryMinus(double x) {
    if (isProperty(x)) return -x;
    return -R(x);
}
// Passes the operand through unresolved, so +a is still the variable a.
double unaryPlus(double x) { return x; }

// Nearest integer, halves upwards, as the default parser's rint.
double rintUp(double x) {
    // 2.5 gives 3 and -2.5 gives -2, since floor(-2.5) is -3 and the remainder is exactly 0.5.
    const double f = std::floor(x);
    return x - f >= 0.5 ? f + 1 : f;
}

// Takes a variable number of arguments, so an empty call reaches it and has to be refused here;
// the other functions of this kind do the same.
double sum(const double* a, int n) {
    if (n < 1) throw mu::ParserError("too few arguments for function sum.");
    double r = 0;
    for (int i = 0; i < n; ++i) r += R(a[i]);
    return r;
}
double avg(const double* a, int n) {
    if (n < 1) throw mu::ParserError("too few arguments for function avg.");
    // The sum has resolved each argument already, so cells and variables are read once.
    return sum(a, n) / n;
}
double min(const double* a, int n) {
    if (n < 1) throw mu::ParserError("too few arguments for function min.");
    double r = R(a[0]);
    for (int i = 1; i < n; ++i) {
        const double v = R(a[i]);
        if (v < r) r = v;
    }
    return r;
}
double max(const double* a, int n) {
    if (n < 1) throw mu::ParserError("too few arguments for function max.");
    double r = R(a[0]);
    for (int i = 1; i < n; ++i) {
        const double v = R(a[i]);
        if (v > r) r = v;
    }
    return r;
}

// The sequence operator: both sides run, the left one is the result.
double sequence(double left, double /*right*/) { return left; }

// The + before each lambda turns it into a plain function pointer, whose parameter count then
// selects the matching defineFun.
void registerMaths(DUVorudParser& p) {
    // Not optimisable: a constant argument may be a variable whose value changes between runs.
    p.defineFun("sin", +[](double x) { return std::sin(R(x)); }, false);
    p.defineFun("cos", +[](double x) { return std::cos(R(x)); }, false);
    p.defineFun("tan", +[](double x) { return std::tan(R(x)); }, false);
    p.defineFun("asin", +[](double x) { return std::asin(R(x)); }, false);
    p.defineFun("acos", +[](double x) { return std::acos(R(x)); }, false);
    p.defineFun("atan", +[](double x) { return std::atan(R(x)); }, false);
    p.defineFun("atan2", +[](double y, double x) { return std::atan2(R(y), R(x)); }, false);
    p.defineFun("sinh", +[](double x) { return std::sinh(R(x)); }, false);
    p.defineFun("cosh", +[](double x) { return std::cosh(R(x)); }, false);
    p.defineFun("tanh", +[](double x) { return std::tanh(R(x)); }, false);
    p.defineFun("asinh", +[](double x) { return std::asinh(R(x)); }, false);
    p.defineFun("acosh", +[](double x) { return std::acosh(R(x)); }, false);
    p.defineFun("atanh", +[](double x) { return std::atanh(R(x)); }, false);
    p.defineFun("log2", +[](double x) { return std::log2(R(x)); }, false);
    p.defineFun("log10", +[](double x) { return std::log10(R(x)); }, false);
    // This is the logarithm to base 10, so log(100) is 2; the natural one is ln.
    p.defineFun("log", +[](double x) { return std::log10(R(x)); }, false);
    p.defineFun("ln", +[](double x) { return std::log(R(x)); }, false);
    p.defineFun("exp", +[](double x) { return std::exp(R(x)); }, false);
    p.defineFun("sqrt", +[](double x) { return std::sqrt(R(x)); }, false);
    p.defineFun("sign", +[](double x) {
        const double v = R(x);
        return v < 0 ? -1.0 : v > 0 ? 1.0 : 0.0;
    }, false);
    // Does not use std::rint, which under the default rounding mode would take 2.5 to the even
    // neighbour 2.
    p.defineFun("rint", +[](double x) { return rintUp(R(x)); }, false);
    p.defineFun("abs", +[](double x) { return std::fabs(R(x)); }, false);
    p.defineFun("sum", sum, false);
    p.defineFun("avg", avg, false);
    p.defineFun("min", min, false);
    p.defineFun("max", max, false);
}

//--------------------------------------------------------------------------------------------------
// Name tables of the synthesiser and guitar objects. A position whose value is kObject becomes the
// object attribute with the position as its code; other values are plain numbers.

constexpr int kObject = -1;

// "osc1" becomes an attribute with code 1, whereas "serial" is just the number 1 and its position
// 181 does not enter the value.
struct NamedPosition {
    int position;
    const char* name;
    int value;
};

// modulationSource tests for positions 8 to 11 and 224 to 231 by number, so these rows cannot be
// renumbered without changing it as well.
constexpr NamedPosition kSynthNames[] = {
    {1, "osc1", kObject}, {2, "osc2", kObject}, {3, "osc3", kObject}, {4, "filter1", kObject},
    {5, "filter2", kObject}, {6, "filter", kObject}, {7, "distortion", kObject}, {8, "env1", kObject},
    {9, "env2", kObject}, {10, "lfo1", kObject}, {11, "lfo2", kObject}, {12, "mixer", kObject},
    {13, "delay", kObject}, {14, "compressor", kObject}, {15, "voice", kObject}, {16, "panning", kObject},
    {17, "transpose", kObject}, {18, "mode", kObject}, {19, "ring", kObject}, {20, "detune", kObject},
    {21, "width", kObject}, {22, "gain", kObject}, {23, "cutoff", kObject}, {24, "resonance", kObject},
    {25, "routing", kObject}, {26, "balance", kObject}, {27, "param1", kObject}, {28, "param2", kObject},
    {29, "attack", kObject}, {30, "decay", kObject}, {31, "sustain", kObject}, {32, "sustainrate", kObject},
    {33, "release", kObject}, {34, "sync", kObject}, {35, "oneshot", kObject}, {36, "rate", kObject},
    {37, "phase", kObject}, {38, "polarity", kObject}, {39, "auxarcv", kObject}, {40, "auxbrcv", kObject},
    {41, "auxasnd", kObject}, {42, "auxbsnd", kObject}, {43, "reverb", kObject}, {44, "bassboost", kObject},
    {45, "amount", kObject}, {46, "feedback", kObject}, {47, "time0", kObject}, {48, "time1", kObject},
    {49, "modrate", kObject}, {50, "moddepth", kObject}, {51, "modphase", kObject}, {52, "stereo", kObject},
    {53, "autogain", kObject}, {54, "lookahead", kObject}, {55, "threshold", kObject}, {56, "ratio", kObject},
    {57, "polyphony", kObject}, {58, "time", kObject}, {59, "highcut", kObject}, {60, "lowcut", kObject},
    {61, "couple", kObject}, {62, "knee", kObject}, {63, "synths", kObject}, {64, "synth", kObject},
    {144, "channel", kObject}, {145, "mute", kObject}, {146, "eq", kObject}, {147, "low", kObject},
    {148, "mid", kObject}, {149, "high", kObject}, {151, "theta", kObject}, {153, "voicing", kObject},
    {154, "aspiration", kObject}, {155, "frication", kObject}, {156, "dry", kObject}, {159, "tone", kObject},
    {161, "sine", kObject}, {162, "saw", kObject}, {163, "triangle", kObject}, {164, "pulse", kObject},
    {165, "square", kObject}, {166, "noise", kObject}, {167, "am", kObject}, {168, "fm", kObject},
    {169, "auxa", kObject}, {170, "auxb", kObject}, {171, "lpf", kObject}, {172, "bpf", kObject},
    {173, "hpf", kObject}, {174, "brf", kObject}, {175, "apf", kObject}, {176, "mooglpf", kObject},
    {177, "mooghpf", kObject}, {178, "moogbpf", kObject}, {179, "moogbrf", kObject}, {180, "single", 0},
    {181, "serial", 1}, {182, "parallel", 2}, {183, "softclip", kObject}, {184, "hardclip", kObject},
    {185, "bitcrusher", kObject}, {186, "decimator", kObject}, {187, "cubic", kObject}, {188, "ad", kObject},
    {189, "asr", kObject}, {190, "adsr", kObject}, {195, "random", 4}, {196, "on", 1},
    {197, "positive", 0}, {198, "negative", 1}, {199, "bipolar", 2}, {200, "peak", 1},
    {201, "rms", 2}, {202, "colour", kObject}, {203, "level", kObject}, {224, "velocity", kObject},
    {225, "cc1", kObject}, {226, "cc2", kObject}, {227, "cc3", kObject}, {228, "cc4", kObject},
    {229, "cc5", kObject}, {230, "cc6", kObject}, {231, "cc7", kObject}, {240, "guitar", kObject},
    {241, "guitar2", kObject},
};

// Positions overlap those of the synthesiser names: "material" and "osc1" both become the
// attribute with code 1, so the value alone does not tell which name was written.
constexpr NamedPosition kGuitarNames[] = {
    {1, "material", kObject}, {2, "allpass", kObject}, {3, "hardness", kObject}, {4, "position", kObject},
    {5, "impulse", kObject}, {6, "iir", 0}, {7, "fir", 1}, {8, "boost", kObject},
    {9, "auto", kObject}, {10, "pedal", kObject}, {11, "bias", 0}, {12, "meter", kObject},
    {16, "string", kObject}, {23, "wah", kObject}, {24, "pluck", kObject},
};

// The index is the attribute code. The null entry holds place 6, so that "steel2" stays 7;
// registerConstants skips it.
constexpr const char* kGuitarPresets[] = {
    "acoustic", "classical", "flamenco1", "flamenco2", "nylon", "steel1", nullptr, "steel2", "bass", "banjo",
    "mandolin", "electric", "semiacoustic", "solidbody", "overdrive", "metal", "thrash", "rock", "velquor",
};

struct NamedProperty {
    const char* name;
    int code;
};

constexpr NamedProperty kProperties[] = {
    {"pitch", Property::kPitch}, {"instr", Property::kInstr}, {"volume", Property::kVolume},
    {"pan", Property::kPan}, {"depth", Property::kDepth}, {"effect", Property::kEffect},
    {"type", Property::kType}, {"param", Property::kParam}, {"formula", Property::kFormula},
    {"formulas", Property::kFormulas}, {"row", Property::kRow}, {"track", Property::kTrack},
    {"pattern", Property::kPattern}, {"repeat", Property::kRepeat}, {"tempo", Property::kTempo},
    {"length", Property::kLength}, {"bar", Property::kBar}, {"beat", Property::kBeat},
    {"beats", Property::kBeats}, {"seconds", Property::kSeconds},
};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that isHexDigit accepts; anything else would fall through to the upper-case
// branch and give a meaningless number.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// A two-character string naming an instrument of the song stands for its number + 1.
void replaceInstrumentLabel(double& v) {
    // Leaves the value alone unless it is a two-character string, a module is current and the
    // label is found. The instrument with index 4 becomes the number 5.
    if (!isString(v)) return;
    const std::string_view text = stringOf(v);
    if (text.size() != 2) return;
    const Module* module = FormulaContext::current().module;
    if (!module) return;
    // The view's text need not end in a zero, so the label is copied into a terminated array.
    const char label[3] = {text[0], text[1], 0};
    const int index = module->instruments.findByLabel(label);
    if (index >= 0) v = index + 1;
}

// Sixteen bytes hold any 32-bit int, whose longest form has 11 characters; to_chars writes no
// terminating zero, hence the explicit end pointer.
std::string decimal(int n) {
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, r.ptr);
}

// A missing cell counts as empty, but a '.' command alone is not enough: the effect's value must
// be empty too.
bool isEmptyEffect(const DUVorudSubrow* cell) {
    return !cell || (cell->effect.command == '.' && cell->effect.valueEmpty());
}

// Lets a missing cell be compared as if it were a default one, without creating it.
const DUVorudSubrow& orEmpty(const DUVorudSubrow* cell) { return cell ? *cell : defaultRow(); }

}  // namespace

// Gives -1 for unknown names and also for names that stand for plain numbers, such as "serial".
int synthNameCode(std::string_view name) {
    for (const NamedPosition& n : kSynthNames)
        if (n.value == kObject && name == n.name) return n.position;
    return -1;
}

//==================================================================================================

DUVorudParser::DUVorudParser() {
    FormulaContext::begin(this, false);
    installCellCodeBuiltIns();
    // Errors are reported rather than passed on, so the parser still gets built; definitions that
    // would have followed the failing one are then absent.
    try {
        DUVorudParser::InitCharSets();
        registerVocabulary();
        for (Vocabulary v : vocabularies()) v(*this);
        addValIdent(&DUVorudParser::readBinary);
        addValIdent(&DUVorudParser::readHexadecimal);
        registerConstants();
    } catch (const mu::ParserError& e) {
        postMessage("ERROR: Formula initialisation error > " + e.message() + "\n", 1, 1.0f);
    } catch (...) {
        postMessage("ERROR: Formula initialisation error\n", 1, 1.0f);
    }
    setTokenHookCodes(kHookCodes);
    // The hook acts on typed operands only, and typed values are NaNs.
    setTokenHookOnlyForNaN(true);
    // An operator between numbers and variables holding numbers only resolves them (tokenHook),
    // so evaluation reads the variables itself.
    setTypedVariables(Tag::kVariable, FormulaContext::kVariables);
}

// Looked up on each call, because the table belongs to whichever context is current and not to the
// parser.
const double* DUVorudParser::typedVariableTable() const { return FormulaContext::current().variables; }

DUVorudParser::~DUVorudParser() = default;

// Ignores null and repeated entries, so adding the same vocabulary twice does not define its names
// twice. Parsers that exist already are not changed.
void DUVorudParser::addVocabulary(Vocabulary vocabulary) {
    auto& list = vocabularies();
    if (vocabulary && std::find(list.begin(), list.end(), vocabulary) == list.end()) list.push_back(vocabulary);
}

// Operators may contain lower-case letters because some are words, such as the "plus" that
// tokenHook looks up; the prefix set holds no letters.
void DUVorudParser::InitCharSets() {
    defineNameChars("abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    defineOprtChars("abcdefghijklmnopqrstuvwxyz+-*^/?<>=#!&|.\xB7;");
    defineInfixOprtChars("/+-*^?<>=#!&|.\xB7;");
}

void DUVorudParser::registerVocabulary() {
    registerMaths(*this);
    // Minus resolves its operand, whose value may change between runs, so it is not optimisable.
    // Plus returns its operand as it is and can be worked out in advance.
    defineInfixOprt("-", unaryMinus, 6, false);
    defineInfixOprt("+", unaryPlus, 6, true);
    defineOprt(";", sequence, -5, mu::Associativity::Left, false);
}

void DUVorudParser::registerConstants() {
    defineConst("none", noneValue());
    defineConst("null", nullValue());
    defineConst("off", specialValue(Special::kOff));
    defineConst("cut", specialValue(Special::kCut));
    defineConst("ditto", specialValue(Special::kDitto));
    defineConst("last", specialValue(Special::kLast));
    defineConst("next", specialValue(Special::kNext));
    defineConst("wipe", specialValue(Special::kWipe));
    defineConst("major", chordQualityValue(0));
    defineConst("minor", chordQualityValue(1));
    for (const auto& p : kProperties) defineConst(p.name, propertyValue(p.code));
    // Upper-case letters are numbers, their character codes, so A is 65. The lower-case letters
    // below are variables instead, a being number 0 and z number 25.
    for (char c = 'A'; c <= 'Z'; ++c) defineConst(std::string(1, c), c);
    for (char c = 'a'; c <= 'z'; ++c) defineConst(std::string(1, c), variableValue(c - 'a'));
    for (const auto& n : kSynthNames)
        defineConst(n.name, n.value == kObject ? objectAttributeValue(n.position) : n.value);
    for (const auto& n : kGuitarNames)
        defineConst(n.name, n.value == kObject ? objectAttributeValue(n.position) : n.value);
    for (int i = 0; i < static_cast<int>(std::size(kGuitarPresets)); ++i)
        if (kGuitarPresets[i]) defineConst(kGuitarPresets[i], objectAttributeValue(i));
}

// Reads digits first and accepts them only when a 'b' follows: "101b" gives 5 and moves the
// position on by 4. Otherwise it returns 0 and touches neither output.
int DUVorudParser::readBinary(const char* text, int* position, double* value) {
    int n = 0;
    double v = 0;
    while (text[n] == '0' || text[n] == '1') v = v * 2 + (text[n++] - '0');
    if (n == 0 || text[n] != 'b') return 0;
    *position += n + 1;
    *value = v;
    return 1;
}

// "1Fh" gives 31 and moves the position on by 3. The sum is kept in 32 unsigned bits, so with more
// than eight digits only the last eight count.
int DUVorudParser::readHexadecimal(const char* text, int* position, double* value) {
    int n = 0;
    std::uint32_t v = 0;
    while (isHexDigit(text[n])) v = v * 16 + static_cast<std::uint32_t>(hexValue(text[n++]));
    if (n == 0 || text[n] != 'h') return 0;
    *position += n + 1;
    *value = v;
    return 1;
}

// The qualified name reaches the function of the namespace; a bare isFalse would call this member
// again without end.
bool DUVorudParser::isFalse(double value) const { return Formula::isFalse(value); }

// Maps a value to a source number from 0 to 13, or -1 when it is no source. Velocity (224) gives
// 0, cc3 (227) gives 3 and lfo1 (10) stays 10. Codes 232 to 237 are a second way to the numbers 8
// to 13, which the envelopes, LFOs, pitch and none also reach.
int DUVorudParser::modulationSource(double value) {
    if (isNone(value)) return 13;
    if (isProperty(value)) return (payloadOf(value) & 0xFF) == Property::kPitch ? 12 : -1;
    if (!isObjectAttribute(value)) return -1;
    const int code = static_cast<int>(payloadOf(value) & 0xFF);
    if (code == 224) return 0;
    if (code >= 225 && code <= 231) return code - 224;
    if (code >= 8 && code <= 11) return code;
    if (code >= 232 && code <= 235) return code - 224;
    if (code == 236 || code == 237) return code - 224;
    return -1;
}

// When the value is the address of a cell that holds code, hands out that code as text. In the
// other cases it returns false and leaves the text unchanged.
bool DUVorudParser::valueHook(std::string& text, double value) {
    if (!isAddress(value)) return false;
    const DUVorudSubrow* cell = lookUpCell(CellAddress::fromValue(value), AccessKind::Value);
    if (!cell) return false;
    const FormulaList::Node* code = cell->formulas.find(Property::kCode);
    if (!code) return false;
    text = code->text;
    return true;
}

// Works on the two topmost stack entries. True means the operator is done: the result stands in
// the left entry and the top is one lower. False means the core still has to apply the operator,
// to operands that may have been resolved in place.
bool DUVorudParser::tokenHook(const mu::RpnToken& step, double* stack, int* top) {
    const int code = step.code;
    if (code < mu::cmLE || code > mu::cmASSIGN || *top < 1) return false;
    double& l = stack[*top - 1];
    double& r = stack[*top];
    // Two untyped operands are ordinary arithmetic, even when one is a NaN without a tag, and stay
    // with the core.
    if (!isTyped(l) && !isTyped(r)) return false;

    const bool comparison = code == mu::cmEQ || code == mu::cmNEQ;
    auto pop = [&](double result) {
        l = result;
        --*top;
        return true;
    };
    auto answer = [&](bool equal) { return pop(code == mu::cmEQ ? equal : !equal); };
    // An assignment is left untouched, since resolving the left side would replace the variable to
    // be written by its number. It returns false either way, so the core finishes the operator.
    auto resolveBoth = [&]() {
        if (code == mu::cmASSIGN) return false;
        l = resolveValue(l);
        r = resolveValue(r);
        return false;
    };

    int tl = tagOf(l);
    int tr = tagOf(r);
    if (tl != tr) {
        if (tl == Tag::kNone || tr == Tag::kNone) {
            // None swallows the other operand in operators other than == and !=, so none + 5 is
            // none.
            if (!comparison) return pop(noneValue());
            const double x = tl == Tag::kNone ? r : l;
            const int tx = tagOf(x);
            if (tx == 0) return answer(false);
            if (tx == Tag::kAddress) {
                // Comparing an address with none asks whether the cell is empty, and a cell that
                // does not exist counts as empty. The effect case below asks the same of the
                // effect alone.
                const DUVorudSubrow* cell = lookUpCell(CellAddress::fromValue(x), AccessKind::Value);
                return answer(!cell || cell->isEmpty(true));
            }
            if (tx == Tag::kEffectRef)
                return answer(isEmptyEffect(lookUpCell(CellAddress::fromValue(x), AccessKind::Effect)));
            return false;
        }
        // Covers both forms of a number: untyped and finite, or a typed value that isNumeric
        // accepts.
        const auto numeric = [](double v) { return !isTyped(v) ? std::isfinite(v) : isNumeric(v); };
        // Plain numbers first: reading an object attribute may fail, and needs not be tried then.
        const bool anyNumeric = (!isTyped(l) && std::isfinite(l)) || (!isTyped(r) && std::isfinite(r)) ||
                                numeric(l) || numeric(r);
        // This comes before labels are replaced, so a string beside a non-numeric operand is
        // refused even if it names an instrument.
        if (!anyNumeric) throw mu::ParserError("Type mismatch.");
        // Has to precede the string test below. If "ab" is the instrument with index 4, "ab" + 1
        // is 5 + 1 = 6; if no instrument has that label, the number is appended to the text.
        replaceInstrumentLabel(l);
        replaceInstrumentLabel(r);
        if (isString(l) && code == mu::cmADD && numeric(r))
            return pop(makeString(stringOf(l), decimal(toInt(r, 0.5))));
        // Makes a modulation only with the attribute on the left: cc1 * 50 is source 1 with amount
        // 50. An attribute that is no source, such as osc1, raises the error.
        if (isObjectAttribute(l) && code == mu::cmMUL && numeric(r)) {
            const int source = modulationSource(l);
            if (source < 0) throw mu::ParserError("Invalid Modulation Source.");
            return pop(modulationValue(source, resolveValue(r)));
        }
        return resolveBoth();
    }

    switch (tl) {
        case Tag::kNone:
            // Of two nones, == is true, arithmetic stays none, and the operators that remain, !=
            // and <= among them, give 0.
            if (code == mu::cmEQ) return pop(1);
            if (code == mu::cmADD || code == mu::cmSUB || code == mu::cmMUL || code == mu::cmDIV ||
                code == mu::cmPOW || code == mu::cmASSIGN)
                return pop(noneValue());
            return pop(0);
        case Tag::kAddress: {
            const DUVorudSubrow* a = lookUpCell(CellAddress::fromValue(l), AccessKind::Value);
            const DUVorudSubrow* b = lookUpCell(CellAddress::fromValue(r), AccessKind::Value);
            // Compares contents, not positions: two different cells holding the same data are
            // equal, and two missing cells are equal as well.
            if (comparison) return answer(orEmpty(a).equals(orEmpty(b)));
            if (code == mu::cmADD) {
                // Chained addresses: the right one moves one track on, within the left's pattern.
                auto plus = m_OprtDef.find("plus");
                // The operator "plus" is not defined in the constructor's own vocabulary; if no
                // added one brings it, control falls through to the error. Its stored address has
                // no type, so it must have been defined with the Fun2 signature.
                if (plus != m_OprtDef.end()) {
                    CellAddress right = CellAddress::fromValue(r);
                    right.track += 1;
                    right.pattern = 0;
                    return pop(reinterpret_cast<mu::Fun2>(plus->second.GetAddr())(l, right.toValue()));
                }
            }
            throw mu::ParserError("Operation not supported on this type ('address').");
        }
        case Tag::kEffectRef: {
            const DUVorudSubrow* a = lookUpCell(CellAddress::fromValue(l), AccessKind::Effect);
            const DUVorudSubrow* b = lookUpCell(CellAddress::fromValue(r), AccessKind::Effect);
            if (comparison) {
                // Only command and value decide, so two cells with different notes but the same
                // effect compare equal.
                const DUVorudEffect& ea = orEmpty(a).effect;
                const DUVorudEffect& eb = orEmpty(b).effect;
                return answer(ea.command == eb.command && ea.high == eb.high && ea.low == eb.low);
            }
            throw mu::ParserError("Operation not supported on this type ('effect').");
        }
        case Tag::kProperty: throw mu::ParserError("Missing dot ('.') before property name.");
        case Tag::kLabel:
        // With a = 2 and b = 3, a + b becomes 2 + 3 here and the core adds them; a = b goes to the
        // core with both sides still variables.
        case Tag::kVariable: return resolveBoth();
        case Tag::kSpecial:
            if (isNoteSpecial(l) && isNoteSpecial(r)) {
                // Two note specials can only be compared, by their codes; other pairs of specials
                // are left to the core.
                if (comparison) return answer(specialCode(l) == specialCode(r));
                throw mu::ParserError("Operation not supported on this type (off/cut/ditto).");
            }
            return false;
        case Tag::kString:
            // Two strings share a tag and never reach the label replacement, so they are joined
            // even when both name instruments.
            if (code == mu::cmADD) return pop(makeString(stringOf(l), stringOf(r)));
            throw mu::ParserError("Operation not supported on this type (string).");
        default: return false;
    }
}

void DUVorudParser::SetExpr(const std::string& code, bool assignment) {
    // A text that fails to rewrite must not leave an earlier expression to run in its place, and
    // must be rewritten (and reported) again when it is evaluated again.
    hasSource_ = false;
    // The argument must not refer to lastSource_ itself, which is emptied here before the text is
    // read.
    lastSource_.clear();
    setExpression("");
    std::string output = preProcess(code, assignment, &joinedSource_);
    setExpression(output);
    // Stored only after both the rewriting and the core have accepted the text; if either throws,
    // hasSource_ stays false.
    lastSource_ = code;
    lastAssignment_ = assignment;
    hasSource_ = true;
}

}  // namespace TQ::Formula
