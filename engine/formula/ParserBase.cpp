#include "engine/formula/ParserBase.h"

#include <bit>
#include <cmath>
#include <cstdlib>

// The evaluator and compiler switch on the few command codes a step acts on and send every
// other code to one default; listing the other forty codes at each switch would hide the ones
// that matter.
#pragma GCC diagnostic ignored "-Wswitch-enum"

namespace mu {
namespace {

using EC = ParserErrorCode;

constexpr const char* kBuiltInOperators[] = {"<=", ">=", "!=", "==", "<", ">", "+", "-", "*", "/", "^",
                                             "&&", "||", "=", "(", ")", "?", ":", nullptr};
static_assert(sizeof(kBuiltInOperators) / sizeof(kBuiltInOperators[0]) == cmELSE + 2);

// The evaluator's operator steps share their numbers with the command codes.
static_assert(static_cast<int>(RpnOp::Le) == cmLE && static_cast<int>(RpnOp::Or) == cmLOR);

bool isBinaryCode(CmdCode code) { return (code >= cmLE && code <= cmASSIGN) || code == cmOPRT_BIN; }

// A name is made of the characters of its table's set and does not start with a digit.
bool validName(const std::string& name, const std::string& charSet) {
    return !name.empty() && name.find_first_not_of(charSet) == std::string::npos && !(name[0] >= '0' && name[0] <= '9');
}

}  // namespace

ParserBase::ParserBase() : m_pTokenReader(std::make_unique<ParserTokenReader>(this)) {}

ParserBase::~ParserBase() = default;

const char* const* ParserBase::builtInOperators() { return kBuiltInOperators; }

//==================================================================================================
// Definitions

void ParserBase::defineConst(const std::string& name, double value) {
    if (!validName(name, m_sNameChars)) raiseError(EC::InvalidName);
    m_ConstDef[name] = value;
    reInit();
}

void ParserBase::defineOprt(const std::string& name, Fun2 function, int precedence, Associativity associativity,
                            bool optimisable) {
    if (m_bBuiltInOp) {
        for (const char* const* op = kBuiltInOperators; *op; ++op)
            if (name == *op) raiseError(EC::BuiltInOperatorConflict, -1, name);
    }
    addCallback(name, ParserCallback::binaryOperator(function, precedence, associativity, optimisable), m_OprtDef,
                m_sOprtChars);
}

void ParserBase::defineInfixOprt(const std::string& name, Fun1 function, int precedence, bool optimisable) {
    addCallback(name, ParserCallback::infixOperator(function, precedence, optimisable), m_InfixOprtDef,
                m_sInfixOprtChars);
}

void ParserBase::addValIdent(ValueRecogniser recogniser) { m_pTokenReader->AddValueRecogniser(recogniser); }

void ParserBase::addCallback(const std::string& name, const ParserCallback& callback, funmap_type& target,
                             const std::string& charSet) {
    if (callback.GetAddr() == nullptr) raiseError(EC::InvalidCallbackPointer);
    // A function may share its name with no operator; a prefix and a binary operator may share one.
    const bool isOperatorTable = &target == &m_InfixOprtDef || &target == &m_OprtDef;
    if (&target != &m_FunDef && m_FunDef.count(name)) raiseError(EC::NameConflict, -1, name);
    if (!isOperatorTable && (m_InfixOprtDef.count(name) || m_OprtDef.count(name)))
        raiseError(EC::NameConflict, -1, name);
    if (!validName(name, charSet))
        raiseError(callback.GetCode() == cmOPRT_INFIX ? EC::InvalidInfixOperator : EC::InvalidName, -1, name);
    target[name] = callback;
    reInit();
}

//==================================================================================================
// Expression state

void ParserBase::setExpression(const std::string& expression) {
    m_pTokenReader->SetExpression(expression);
    reInit();
}

void ParserBase::swapCompiled(CompiledCode& other) {
    m_pTokenReader->swapExpression(other.expression);
    std::swap(m_vRPN, other.rpn);
    m_vStringBuf.swap(other.strings);
    m_mPosStep.swap(other.positions);
    m_vStackBuffer.swap(other.stack);
    std::swap(m_nFinalResultIdx, other.finalResultIndex);
    std::swap(m_bCompiled, other.compiled);
    m_pParseFormula = m_bCompiled ? compiledRunner() : &ParserBase::compileAndEvaluate;
    m_bPlainReady = m_bCompiled && !m_bHooks;
}

const std::string& ParserBase::expression() const { return m_pTokenReader->GetExpression(); }

void ParserBase::reInit() {
    m_pParseFormula = &ParserBase::compileAndEvaluate;
    m_bCompiled = false;
    m_bPlainReady = false;
    m_vStringBuf.clear();
    m_vRPN.clear();
    m_mPosStep.clear();
    m_pTokenReader->ReInit();
    m_nIfElseCounter = 0;
}

void ParserBase::raiseError(ParserErrorCode code, int position, const std::string& token) const {
    throw ParserError(code, token, expression(), position);
}

//==================================================================================================
// Compilation

int ParserBase::precedence(const ParserToken& tok) const {
    switch (tok.GetCode()) {
        case cmLOR: return 1;
        case cmLAND: return 2;
        case cmLE: case cmGE: case cmNEQ: case cmEQ: case cmLT: case cmGT: return 4;
        case cmADD: case cmSUB: return 5;
        case cmMUL: case cmDIV: return 6;
        case cmPOW: return 7;
        case cmIF: case cmELSE: return 0;
        case cmASSIGN: return -1;
        case cmOPRT_BIN:
        case cmOPRT_INFIX:
            if (!tok.GetCallback()) raiseError(EC::InternalError);
            return tok.GetCallback()->GetPri();
        default: raiseError(EC::InternalError, 5);
    }
}

void ParserBase::compile() {
    if (m_pTokenReader->GetExpression().empty()) raiseError(EC::UnexpectedEndOfExpression, 0);

    m_stOpt.clear();
    m_stVal.clear();
    m_stArgCount.clear();
    reInit();
    m_stArgCount.push(1);  // comma-separated expressions at the top level

    ParserToken prev;
    for (;;) {
        ParserToken opt = m_pTokenReader->ReadNextToken();
        const CmdCode code = opt.GetCode();
        switch (code) {
            case cmSTRING:
                opt.SetIdx(static_cast<int>(m_vStringBuf.size()));
                m_stVal.push(opt);
                m_vStringBuf.push_back(opt.GetAsString());
                break;

            case cmVAL:
                m_stVal.push(opt);
                m_vRPN.addValue(opt.GetVal());
                break;

            case cmBRACKET_OPEN:
                m_stArgCount.push(1);
                m_stOpt.push(opt);
                break;

            case cmFUNC:
            case cmFUNC_STR:
            case cmOPRT_INFIX:
                m_stOpt.push(opt);
                break;

            case cmARG_SEP:
            case cmEND:
                if (code == cmARG_SEP) {
                    if (m_stArgCount.empty()) raiseError(EC::UnexpectedArgumentSeparator, readerPosition());
                    ++m_stArgCount.top();
                }
                applyRemainingOprt();
                // A separator between "?" and its ":" would make the branch leave two values
                // where the other leaves one, and the stack would drift at run time.
                if (code == cmARG_SEP && !m_stOpt.empty() && m_stOpt.top().GetCode() == cmIF)
                    raiseError(EC::UnexpectedArgumentSeparator, readerPosition() - 1);
                break;

            case cmBRACKET_CLOSE: {
                if (prev.GetCode() == cmBRACKET_OPEN) --m_stArgCount.top();  // "()" holds no arguments
                applyRemainingOprt();
                // A "?" whose ":" never came inside these brackets: closing them would leave the
                // bracket, and the function before it, unapplied.
                if (!m_stOpt.empty() && m_stOpt.top().GetCode() == cmIF) raiseError(EC::MissingElseClause);
                if (!m_stOpt.empty() && m_stOpt.top().GetCode() == cmBRACKET_OPEN) {
                    const int argCount = m_stArgCount.pop();
                    m_stOpt.pop();
                    if (argCount > 1 && (m_stOpt.empty() || (m_stOpt.top().GetCode() != cmFUNC &&
                                                             m_stOpt.top().GetCode() != cmFUNC_STR)))
                        raiseError(EC::ArgumentsWithoutFunction, readerPosition());
                    if (!m_stOpt.empty() && m_stOpt.top().GetCode() != cmOPRT_INFIX &&
                        m_stOpt.top().GetCode() != cmOPRT_BIN && m_stOpt.top().HasFuncAddr())
                        applyFunc(argCount);
                }
                break;
            }

            case cmIF:
                ++m_nIfElseCounter;
                [[fallthrough]];
            case cmLE: case cmGE: case cmNEQ: case cmEQ: case cmLT: case cmGT: case cmADD: case cmSUB:
            case cmMUL: case cmDIV: case cmPOW: case cmLAND: case cmLOR: case cmASSIGN: case cmOPRT_BIN: {
                while (!m_stOpt.empty()) {
                    const ParserToken& top = m_stOpt.top();
                    const CmdCode topCode = top.GetCode();
                    if (topCode == cmBRACKET_OPEN || topCode == cmELSE || topCode == cmIF) break;
                    const int p1 = precedence(top);
                    const int p2 = precedence(opt);
                    if (topCode == code) {
                        if (code == cmOPRT_BIN) {
                            const Associativity a = opt.GetCallback()->GetAssociativity();
                            if (a == Associativity::Right && p1 <= p2) break;
                            if (a == Associativity::Left && p1 < p2) break;
                        } else if (code == cmPOW) {
                            if (p1 <= p2) break;  // "^" groups to the right
                        } else if (p1 < p2) {
                            break;
                        }
                    } else if (p1 < p2) {
                        break;
                    }
                    if (topCode == cmOPRT_INFIX)
                        applyFunc(1);
                    else
                        applyBinOprt();
                }
                if (code == cmIF) m_vRPN.addIfElse(cmIF);
                m_stOpt.push(opt);
                break;
            }

            case cmELSE:
                if (--m_nIfElseCounter < 0) raiseError(EC::MisplacedColon, readerPosition());
                applyRemainingOprt();
                // The ":" must close a "?" of the same bracket level; "1 ? (2 : 3)" has none there.
                if (m_stOpt.empty() || m_stOpt.top().GetCode() != cmIF)
                    raiseError(EC::MisplacedColon, readerPosition());
                m_vRPN.addIfElse(cmELSE);
                m_stOpt.push(opt);
                break;

            default:
                raiseError(EC::InternalError, 3);
        }

        prev = opt;
        const int pos = readerPosition();
        if (m_mPosStep.empty() || m_mPosStep.back().first != pos)
            m_mPosStep.emplace_back(pos, static_cast<int>(m_vRPN.size()));

        if (code == cmEND) {
            m_vRPN.finalize();
            break;
        }
    }

    if (m_nIfElseCounter > 0) raiseError(EC::MissingElseClause);
    if (m_stArgCount.top() == 0) raiseError(EC::InternalError, 9);
    if (m_stVal.empty()) raiseError(EC::EmptyExpression);
    if (m_stVal.top().GetType() != ValueType::Number) raiseError(EC::StringResult);

    // The result is the last value the steps leave. That is the count of top-level expressions,
    // except that a string literal at the top level leaves no value on the stack.
    int finalDepth = 0;
    int maxDepth = 0;
    if (!m_vRPN.verify(finalDepth, maxDepth)) raiseError(EC::InternalError);
    m_nFinalResultIdx = finalDepth;
    const std::size_t slots = std::max(m_vRPN.maxStackSize(), static_cast<std::size_t>(maxDepth) + 1);
    m_vStackBuffer.assign(slots, 0.0);
    m_bHooks = usesHooks();
    if (!m_bHooks) m_vRPN.fuse();
    // Evaluation that offers NaNs only to the hook joins values with their operators too, unless
    // the hook watches the values themselves.
    else if (m_bNaNHook && !((m_iHookCodes >> cmVAL) & 1)) {
        if (m_nVariables > 0) m_vRPN.fuseVariables(m_iVariableTag, m_nVariables, m_iHookCodes);
        m_vRPN.fuse(false);
    }
    m_bCompiled = true;
}

void ParserBase::applyFunc(int argCount) {
    if (m_stOpt.empty() || !m_stOpt.top().HasFuncAddr()) return;
    const ParserToken funTok = m_stOpt.pop();
    const CmdCode code = funTok.GetCode();
    const int funArgc = funTok.GetArgCount();
    const bool isString = funTok.GetType() == ValueType::String;
    const std::string& name = funTok.GetAsString();

    if (code == cmOPRT_BIN) argCount = std::abs(funArgc);
    const int required = std::abs(funArgc) + (isString ? 1 : 0);
    const int numeric = argCount - (isString ? 1 : 0);
    const int pos = readerPosition();

    if (funArgc >= 0 && argCount > required) raiseError(EC::TooManyParameters, pos - 1, name);
    if (code != cmOPRT_BIN && argCount < required) raiseError(EC::TooFewParameters, pos - 1, name);
    if (code == cmFUNC_STR && argCount > required) raiseError(EC::TooManyParameters, pos - 1, name);

    // The first popped is the last argument.
    m_vArgs.clear();
    for (int i = 0; i < numeric; ++i) {
        m_vArgs.push_back(m_stVal.pop());
        if (m_vArgs.back().GetType() == ValueType::String && !isString) raiseError(EC::NumberExpected, pos, name);
    }

    switch (code) {
        case cmFUNC_STR:
            m_vArgs.push_back(m_stVal.pop());
            applyStrFunc(funTok);
            break;
        case cmFUNC:
        case cmOPRT_BIN:
        case cmOPRT_INFIX:
            if (funArgc == -1 && argCount == 0) raiseError(EC::TooFewParameters, pos, name);
            m_vRPN.addFunction(funTok.GetFuncAddr(), funArgc == -1 ? -numeric : numeric);
            break;
        default:
            raiseError(EC::InternalError);
    }
    m_stVal.push(ParserToken().SetVal(1));  // a computed result stands for 1 while compiling
}

void ParserBase::applyStrFunc(const ParserToken& funTok) {
    const int funArgc = funTok.GetArgCount();
    const std::string& name = funTok.GetAsString();
    const int pos = readerPosition();
    // m_vArgs holds the arguments last first: the string is the last argument of f(string) and
    // the second of f(number, string).
    const ParserToken strTok = funArgc >= 0 ? m_vArgs.back() : m_vArgs.front();
    if (strTok.GetCode() != cmSTRING) raiseError(EC::StringExpected, pos, name);
    const int index = strTok.GetIdx();

    // String functions run once while compiling; their result is discarded.
    try {
        const char* text = m_vStringBuf.at(static_cast<std::size_t>(index)).c_str();
        if (funArgc == 0) {
            reinterpret_cast<StrFun1>(funTok.GetFuncAddr())(text);
        } else {
            const double value = m_vArgs.at(1).GetVal();
            reinterpret_cast<StrFun2>(funTok.GetFuncAddr())(value, text);
        }
    } catch (const ParserError& e) {
        if (e.code() == EC::NumberExpected) raiseError(EC::NumberExpected, pos, name);
        throw;
    }
    m_vRPN.addStringFunction(funTok.GetFuncAddr(), funArgc, index);
}

void ParserBase::applyBinOprt() {
    if (m_stOpt.top().GetCode() == cmOPRT_BIN) {
        applyFunc(2);
        return;
    }
    const ParserToken right = m_stVal.pop();
    const ParserToken left = m_stVal.pop();
    const ParserToken optTok = m_stOpt.pop();
    if (left.GetType() != right.GetType() || (left.GetType() == ValueType::String && right.GetType() == ValueType::String))
        raiseError(EC::NoSuitableOverload, readerPosition(), optTok.GetAsString());
    // An assignment needs a variable on its left, and the core has none.
    if (optTok.GetCode() == cmASSIGN) raiseError(EC::UnexpectedOperator, -1, "=");
    m_vRPN.addOperator(optTok.GetCode());
    m_stVal.push(ParserToken().SetVal(1));
}

void ParserBase::applyIfElse() {
    while (!m_stOpt.empty() && m_stOpt.top().GetCode() == cmELSE) {
        const ParserToken elseTok = m_stOpt.pop();
        const ParserToken elseVal = m_stVal.pop();
        const ParserToken thenVal = m_stVal.pop();
        const ParserToken cond = m_stVal.pop();
        const bool takeThen = cond.GetVal() != 0;  // NaN counts as true
        // A string branch leaves nothing on the stack and a number branch one value: mixing
        // them would make the stack depth depend on the condition at run time.
        if (thenVal.GetType() != elseVal.GetType())
            raiseError(EC::NoSuitableOverload, readerPosition(), elseTok.GetAsString());
        m_stVal.push(takeThen ? thenVal : elseVal);
        m_stOpt.pop();  // the matching "?"
        m_vRPN.addIfElse(cmENDIF);
    }
}

void ParserBase::applyRemainingOprt() {
    while (!m_stOpt.empty()) {
        const CmdCode code = m_stOpt.top().GetCode();
        if (code == cmBRACKET_OPEN || code == cmIF) break;
        if (code == cmOPRT_INFIX)
            applyFunc(1);
        else if (isBinaryCode(code))
            applyBinOprt();
        else if (code == cmELSE)
            applyIfElse();
        else
            raiseError(EC::InternalError);
    }
}

//==================================================================================================
// Evaluation

double ParserBase::compileAndEvaluate() {
    compile();
    m_pParseFormula = compiledRunner();
    m_bPlainReady = !m_bHooks;
    return (this->*m_pParseFormula)();
}

double ParserBase::evaluateBytecode() {
    // Bytecode left by a failed or missing compilation is never run.
    if (!m_bCompiled) return compileAndEvaluate();
    return (this->*compiledRunner())();
}

// Set as the evaluation function once compiled, so that eval() goes straight there.
ParserBase::ParseFunction ParserBase::compiledRunner() const {
    if (!m_bHooks) return &ParserBase::runFast<false>;
    return m_bNaNHook ? &ParserBase::runFast<true> : &ParserBase::runHooked;
}

namespace {

// Calls with more than three numbers, or with a variable count, are rare: kept out of the
// evaluation loops so that those stay small and keep their state in registers.
[[gnu::noinline]] double callWide(const RpnToken& tok, const double* a) {
    switch (tok.op) {
        case RpnOp::Call4:
            return reinterpret_cast<Fun4>(tok.function)(a[0], a[1], a[2], a[3]);
        case RpnOp::Call5:
            return reinterpret_cast<Fun5>(tok.function)(a[0], a[1], a[2], a[3], a[4]);
        case RpnOp::Call6:
            return reinterpret_cast<Fun6>(tok.function)(a[0], a[1], a[2], a[3], a[4], a[5]);
        case RpnOp::Call7:
            return reinterpret_cast<Fun7>(tok.function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        case RpnOp::Call8:
            return reinterpret_cast<Fun8>(tok.function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        case RpnOp::Call9:
            return reinterpret_cast<Fun9>(tok.function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        case RpnOp::Call10:
            return reinterpret_cast<Fun10>(tok.function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
        case RpnOp::FunMulti: return reinterpret_cast<MultiFun>(tok.function)(a, -tok.argc);
        default: return 0;
    }
}

// Arguments a fixed-count call takes from the stack (a variable-count call: its count).
int wideCount(const RpnToken& tok) {
    return tok.op == RpnOp::FunMulti ? -tok.argc : static_cast<int>(tok.op) - static_cast<int>(RpnOp::Call0);
}

}  // namespace

double ParserBase::callString(const RpnToken& tok, double value) const {
    const char* text = m_vStringBuf[static_cast<std::size_t>(tok.stringIndex)].c_str();
    if (tok.op == RpnOp::StrFun) return reinterpret_cast<StrFun1>(tok.function)(text);
    return reinterpret_cast<StrFun2>(tok.function)(value, text);
}

// The evaluator for parsers with hooks of their own: the whole stack stays in the buffer, where
// tokenHook reads and rewrites it, and every step is offered to the hook first.
double ParserBase::runHooked() {
    double* const stack = m_vStackBuffer.data();
    const RpnToken* tok = m_vRPN.base();
    int top = 0;
    int steps = 0;
    try {
        for (; tok->op != RpnOp::End; ++tok, ++steps) {
            if (((m_iHookCodes >> tok->code) & 1) && tokenHook(*tok, stack, &top)) continue;
            double* s = stack + top;
            switch (tok->op) {
                case RpnOp::Val: stack[++top] = tok->value; break;
                case RpnOp::Le: s[-1] = s[-1] <= s[0]; --top; break;
                case RpnOp::Ge: s[-1] = s[-1] >= s[0]; --top; break;
                case RpnOp::Neq: s[-1] = s[-1] != s[0]; --top; break;
                case RpnOp::Eq: s[-1] = s[-1] == s[0]; --top; break;
                case RpnOp::Lt: s[-1] = s[-1] < s[0]; --top; break;
                case RpnOp::Gt: s[-1] = s[-1] > s[0]; --top; break;
                case RpnOp::Add: s[-1] = s[-1] + s[0]; --top; break;
                case RpnOp::Sub: s[-1] = s[-1] - s[0]; --top; break;
                case RpnOp::Mul: s[-1] = s[-1] * s[0]; --top; break;
                case RpnOp::Div: s[-1] = s[-1] / s[0]; --top; break;
                case RpnOp::Pow: s[-1] = std::pow(s[-1], s[0]); --top; break;
                case RpnOp::And: s[-1] = s[-1] != 0 && s[0] != 0; --top; break;
                case RpnOp::Or: s[-1] = s[-1] != 0 || s[0] != 0; --top; break;
                case RpnOp::If: {
                    const double cond = s[0];
                    --top;
                    if (isFalse(cond)) tok += tok->offset;
                    break;
                }
                case RpnOp::Else: tok += tok->offset; break;
                case RpnOp::EndIf: break;
                case RpnOp::Call0:
                    stack[++top] = reinterpret_cast<Fun0>(tok->function)();
                    break;
                case RpnOp::Call1:
                    s[0] = reinterpret_cast<Fun1>(tok->function)(s[0]);
                    break;
                case RpnOp::Call2:
                    s[-1] = reinterpret_cast<Fun2>(tok->function)(s[-1], s[0]);
                    --top;
                    break;
                case RpnOp::Call3:
                    s[-2] = reinterpret_cast<Fun3>(tok->function)(s[-2], s[-1], s[0]);
                    top -= 2;
                    break;
                case RpnOp::Call4:
                case RpnOp::Call5:
                case RpnOp::Call6:
                case RpnOp::Call7:
                case RpnOp::Call8:
                case RpnOp::Call9:
                case RpnOp::Call10:
                case RpnOp::FunMulti: {
                    top -= wideCount(*tok) - 1;
                    stack[top] = callWide(*tok, stack + top);
                    break;
                }
                case RpnOp::StrFun: stack[++top] = callString(*tok, 0); break;
                case RpnOp::StrFunValue: s[0] = callString(*tok, s[0]); break;
                case RpnOp::End: break;
                case RpnOp::FunTooMany: raiseError(EC::InternalError, 1);
                // Fused steps are made only for evaluation without hooks.
                case RpnOp::ValAdd: case RpnOp::ValSub: case RpnOp::ValMul: case RpnOp::ValDiv:
                case RpnOp::ValLe: case RpnOp::ValGe: case RpnOp::ValNeq: case RpnOp::ValEq:
                case RpnOp::ValLt: case RpnOp::ValGt: case RpnOp::Fun0Add: case RpnOp::Fun0Sub:
                case RpnOp::Fun0Mul: case RpnOp::Fun0Div: case RpnOp::VarVarAdd: case RpnOp::VarVarSub:
                case RpnOp::VarVarMul: case RpnOp::VarVarDiv: case RpnOp::VarVarLe: case RpnOp::VarVarGe:
                case RpnOp::VarVarNeq: case RpnOp::VarVarEq: case RpnOp::VarVarLt: case RpnOp::VarVarGt:
                case RpnOp::VarAdd: case RpnOp::VarSub: case RpnOp::VarMul: case RpnOp::VarDiv:
                case RpnOp::VarLe: case RpnOp::VarGe: case RpnOp::VarNeq: case RpnOp::VarEq:
                case RpnOp::VarLt:
                case RpnOp::VarGt:
                case RpnOp::VarCall1:
                case RpnOp::Fun0Le:
                case RpnOp::Fun0Ge:
                case RpnOp::Fun0Neq:
                case RpnOp::Fun0Eq:
                case RpnOp::Fun0Lt:
                case RpnOp::Fun0Gt:
                case RpnOp::Fun0Call1:
                case RpnOp::Fun0Fun0Add:
                case RpnOp::Fun0Fun0Sub:
                case RpnOp::Fun0Fun0Mul:
                case RpnOp::Fun0Fun0Div:
                case RpnOp::Fun0Fun0Le:
                case RpnOp::Fun0Fun0Ge:
                case RpnOp::Fun0Fun0Neq:
                case RpnOp::Fun0Fun0Eq:
                case RpnOp::Fun0Fun0Lt:
                case RpnOp::Fun0Fun0Gt:
                case RpnOp::Unknown: raiseError(EC::InternalError, 3);
            }
        }
    } catch (...) {
        m_iStepCount = steps;
        throw;
    }
    m_iStepCount = steps;
    return stack[m_nFinalResultIdx];
}

// The evaluator of the common paths. The top of the stack lives in a register (tos) and only
// the values below it in the stack buffer, which saves a store and a load on most steps;
// dispatch jumps straight from each step's code to the next step's.
//
// Guarded is for parsers whose hook acts only when a NaN (a typed value) reaches a step
// (setTokenHookOnlyForNaN): a step whose code the hook watches is handed to it only when one of
// the numbers it takes is a NaN, the stack then written out whole as runHooked keeps it; steps
// that take no numbers are offered whenever their code is watched. Without Guarded, the parser's
// hooks are the base's and every guard compiles away.
template <bool Guarded>
double ParserBase::runFast() {
    static const void* const kDispatch[] = {
        &&le,      &&ge,      &&neq,     &&eq,        &&lt,     &&gt,          &&add,     &&sub,    &&mul,
        &&div,     &&pow,     &&land,    &&lor,       &&val,    &&iff,         &&els,     &&endif,  &&end,
        &&fun0,    &&fun1,    &&fun2,    &&fun3,      &&wide,   &&wide,        &&wide,    &&wide,   &&wide,
        &&wide,    &&wide,    &&wide,    &&tooMany,   &&strFun, &&strFunValue, &&unknown, &&valAdd, &&valSub,
        &&valMul,  &&valDiv,  &&valLe,   &&valGe,     &&valNeq, &&valEq,       &&valLt,   &&valGt,  &&fun0Add,
        &&fun0Sub, &&fun0Mul, &&fun0Div, &&vvAdd,     &&vvSub,  &&vvMul,       &&vvDiv,   &&vvLe,   &&vvGe,
        &&vvNeq,   &&vvEq,    &&vvLt,    &&vvGt,      &&vAdd,   &&vSub,        &&vMul,    &&vDiv,   &&vLe,
        &&vGe,     &&vNeq,    &&vEq,     &&vLt,       &&vGt,    &&varCall1,    &&fun0Le,  &&fun0Ge, &&fun0Neq,
        &&fun0Eq,  &&fun0Lt,  &&fun0Gt,  &&fun0Call1, &&ffAdd,  &&ffSub,       &&ffMul,   &&ffDiv,  &&ffLe,
        &&ffGe,    &&ffNeq,   &&ffEq,    &&ffLt,      &&ffGt,
    };
    static_assert(sizeof(kDispatch) / sizeof(kDispatch[0]) == static_cast<std::size_t>(RpnOp::Fun0Fun0Gt) + 1);

    double* const stack = m_vStackBuffer.data();
    double* sp = stack;  // the slot of the top value, whose value is held in tos
    double tos = 0;
    const RpnToken* tok = m_vRPN.base();
    [[maybe_unused]] const std::uint64_t watched = Guarded ? m_iHookCodes : 0;
    [[maybe_unused]] const double* const variables = Guarded && m_nVariables > 0 ? typedVariableTable() : nullptr;
    [[maybe_unused]] const std::uint64_t variableTag = m_iVariableTag;
    [[maybe_unused]] const auto variableCount = static_cast<std::uint64_t>(m_nVariables);
    int steps = 0;

    // A finite number as it is, or a variable holding one as that number; false for anything
    // else, which the hook decides on.
    [[maybe_unused]] const auto plainNumber = [&](double v, double& out) {
        if (!std::isnan(v)) {
            out = v;
            return std::isfinite(v);
        }
        if (!variables) return false;
        const auto bits = std::bit_cast<std::uint64_t>(v);
        const std::uint64_t slot = (bits >> 8) & 0xFFFFFFFFULL;
        if ((bits & 0xFF) != variableTag || slot >= variableCount) return false;
        out = variables[slot];
        return std::isfinite(out);
    };
    // The top n numbers (tos and the n - 1 below it) replaced by the numbers they stand for when
    // every one of them is plain; nothing changes otherwise.
    [[maybe_unused]] const auto resolveTop = [&](int n) {
        double top;
        if (!plainNumber(tos, top)) return false;
        for (int k = 1; k < n; ++k) {
            double v;
            if (!plainNumber(sp[-k], v)) return false;
        }
        for (int k = 1; k < n; ++k) plainNumber(sp[-k], sp[-k]);
        tos = top;
        return true;
    };

#define QV_NEXT()                                   \
    do {                                            \
        ++tok;                                      \
        ++steps;                                    \
        goto* kDispatch[static_cast<int>(tok->op)]; \
    } while (0)
// Hands the step to the hook with the whole stack in the buffer (no address of sp or tos is
// taken, so both stay in registers on the common path); moves on when the hook took it.
#define QV_OFFER()                                       \
    do {                                                 \
        *sp = tos;                                       \
        int top = static_cast<int>(sp - stack);          \
        const bool taken = tokenHook(*tok, stack, &top); \
        sp = stack + top;                                \
        tos = *sp;                                       \
        if (taken) QV_NEXT();                            \
    } while (0)
#define QV_WATCHED() (Guarded && ((watched >> tok->code) & 1) != 0)
#define QV_BINARY(expr)                                                                    \
    do {                                                                                   \
        double l = sp[-1];                                                                 \
        if constexpr (Guarded) {                                                           \
            if ((std::isnan(l) || std::isnan(tos)) && QV_WATCHED()) {                      \
                double pl, pr;                                                             \
                if (plainNumber(l, pl) && plainNumber(tos, pr)) {                          \
                    l = pl;                                                                \
                    tos = pr;                                                              \
                } else {                                                                   \
                    QV_OFFER();                                                            \
                    l = sp[-1];                                                            \
                }                                                                          \
            }                                                                              \
        }                                                                                  \
        tos = (expr);                                                                      \
        --sp;                                                                              \
        QV_NEXT();                                                                         \
    } while (0)
// A step that takes `n` numbers (the top n) is offered when one of them is a NaN.
// When they are all finite numbers or variables holding them, the evaluator reads them itself.
#define QV_GUARD(n)                                                         \
    do {                                                                    \
        if constexpr (Guarded) {                                            \
            bool nan = std::isnan(tos);                                     \
            for (int k = 1; k < (n) && !nan; ++k) nan = std::isnan(sp[-k]); \
            if (nan && QV_WATCHED() && !resolveTop(n)) QV_OFFER();          \
        }                                                                   \
    } while (0)
// A value joined with the operator after it (a pair counted as the two steps it is): computed
// at once when both numbers are plain (or the operator is not watched and neither is a NaN);
// otherwise the value is pushed and the operator runs as its own step.
#define QV_FUSED(expr)                                                                              \
    do {                                                                                            \
        double r = tok->value;                                                                      \
        if constexpr (Guarded) {                                                                    \
            if (std::isnan(tos) || std::isnan(r)) {                                                 \
                double pl, pr;                                                                      \
                if (((watched >> tok[1].code) & 1) && plainNumber(tos, pl) && plainNumber(r, pr)) { \
                    tos = pl;                                                                       \
                    r = pr;                                                                         \
                } else {                                                                            \
                    *sp++ = tos;                                                                    \
                    tos = r;                                                                        \
                    QV_NEXT();                                                                      \
                }                                                                                   \
            }                                                                                       \
        }                                                                                           \
        tos = (expr);                                                                               \
        ++tok;                                                                                      \
        ++steps;                                                                                    \
        QV_NEXT();                                                                                  \
    } while (0)
// A call without arguments joined with the operator after it (made only without hooks). The
// left number waits in its own stack slot: held in a variable across the call, it would draw tos
// into memory on every step (no floating-point register survives a call).
#define QV_FUSED_CALL(expr)                                       \
    do {                                                          \
        *sp = tos;                                                \
        const double r = reinterpret_cast<Fun0>(tok->function)(); \
        const double l = *sp;                                     \
        tos = (expr);                                             \
        ++tok;                                                    \
        ++steps;                                                  \
        QV_NEXT();                                                \
    } while (0)
// Two calls without arguments and the operator after them (made only without hooks): each call's
// step is counted once it returned, so a failure is located as the step-by-step evaluation does.
#define QV_CALLS(expr)                                            \
    do {                                                          \
        *sp++ = tos;                                              \
        *sp = reinterpret_cast<Fun0>(tok->function)();            \
        ++tok;                                                    \
        ++steps;                                                  \
        const double r = reinterpret_cast<Fun0>(tok->function)(); \
        const double l = *sp;                                     \
        tos = (expr);                                             \
        ++tok;                                                    \
        ++steps;                                                  \
        QV_NEXT();                                                \
    } while (0)
// Two variables joined with the operator after them (three steps): computed at once when both
// hold finite numbers; otherwise the first value is pushed as it is and the rest run as before.
#define QV_VARIABLES(expr)                                                         \
    do {                                                                           \
        if constexpr (Guarded) {                                                   \
            if (variables) {                                                       \
                const double l = variables[tok->slot];                             \
                const double r = variables[tok->secondSlot];                       \
                if (std::isfinite(l) && std::isfinite(r)) {                        \
                    *sp++ = tos;                                                   \
                    tos = (expr);                                                  \
                    tok += 2;                                                      \
                    steps += 2;                                                    \
                    QV_NEXT();                                                     \
                }                                                                  \
            }                                                                      \
        }                                                                          \
        goto val;                                                                  \
    } while (0)
// A variable joined with the operator after it (two steps): computed at once when the variable
// and the top of the stack hold finite numbers; otherwise the value is pushed as it is and the
// operator runs as its own step.
#define QV_VARIABLE(expr)                                     \
    do {                                                      \
        if constexpr (Guarded) {                              \
            if (variables) {                                  \
                const double l = tos;                         \
                const double r = variables[tok->slot];        \
                if (std::isfinite(l) && std::isfinite(r)) {   \
                    tos = (expr);                             \
                    ++tok;                                    \
                    ++steps;                                  \
                    QV_NEXT();                                \
                }                                             \
            }                                                 \
        }                                                     \
        goto val;                                             \
    } while (0)
// A step that takes no numbers is offered whenever its code is watched.
#define QV_ALWAYS()                   \
    do {                              \
        if (QV_WATCHED()) QV_OFFER(); \
    } while (0)

    try {
        goto* kDispatch[static_cast<int>(tok->op)];

    val:
        QV_ALWAYS();
        *sp++ = tos;
        tos = tok->value;
        QV_NEXT();
    le:
        QV_BINARY(l <= tos);
    ge:
        QV_BINARY(l >= tos);
    neq:
        QV_BINARY(l != tos);
    eq:
        QV_BINARY(l == tos);
    lt:
        QV_BINARY(l < tos);
    gt:
        QV_BINARY(l > tos);
    add:
        QV_BINARY(l + tos);
    sub:
        QV_BINARY(l - tos);
    mul:
        QV_BINARY(l * tos);
    div:
        QV_BINARY(l / tos);
    pow:
        QV_BINARY(std::pow(l, tos));
    land:
        QV_BINARY(l != 0 && tos != 0);
    lor:
        QV_BINARY(l != 0 || tos != 0);
    valAdd:
        QV_FUSED(tos + r);
    valSub:
        QV_FUSED(tos - r);
    valMul:
        QV_FUSED(tos * r);
    valDiv:
        QV_FUSED(tos / r);
    valLe:
        QV_FUSED(tos <= r);
    valGe:
        QV_FUSED(tos >= r);
    valNeq:
        QV_FUSED(tos != r);
    valEq:
        QV_FUSED(tos == r);
    valLt:
        QV_FUSED(tos < r);
    valGt:
        QV_FUSED(tos > r);
    fun0Add:
        QV_FUSED_CALL(l + r);
    fun0Sub:
        QV_FUSED_CALL(l - r);
    fun0Mul:
        QV_FUSED_CALL(l * r);
    fun0Div:
        QV_FUSED_CALL(l / r);
    fun0Le:
        QV_FUSED_CALL(l <= r);
    fun0Ge:
        QV_FUSED_CALL(l >= r);
    fun0Neq:
        QV_FUSED_CALL(l != r);
    fun0Eq:
        QV_FUSED_CALL(l == r);
    fun0Lt:
        QV_FUSED_CALL(l < r);
    fun0Gt:
        QV_FUSED_CALL(l > r);
    ffAdd:
        QV_CALLS(l + r);
    ffSub:
        QV_CALLS(l - r);
    ffMul:
        QV_CALLS(l * r);
    ffDiv:
        QV_CALLS(l / r);
    ffLe:
        QV_CALLS(l <= r);
    ffGe:
        QV_CALLS(l >= r);
    ffNeq:
        QV_CALLS(l != r);
    ffEq:
        QV_CALLS(l == r);
    ffLt:
        QV_CALLS(l < r);
    ffGt:
        QV_CALLS(l > r);
    fun0Call1:
        // The call's step is counted before the second call runs: a failure there is located
        // as the step-by-step evaluation locates it.
        *sp++ = tos;
        tos = reinterpret_cast<Fun0>(tok->function)();
        ++tok;
        ++steps;
        tos = reinterpret_cast<Fun1>(tok->function)(tos);
        QV_NEXT();
    vvAdd:
        QV_VARIABLES(l + r);
    vvSub:
        QV_VARIABLES(l - r);
    vvMul:
        QV_VARIABLES(l * r);
    vvDiv:
        QV_VARIABLES(l / r);
    vvLe:
        QV_VARIABLES(l <= r);
    vvGe:
        QV_VARIABLES(l >= r);
    vvNeq:
        QV_VARIABLES(l != r);
    vvEq:
        QV_VARIABLES(l == r);
    vvLt:
        QV_VARIABLES(l < r);
    vvGt:
        QV_VARIABLES(l > r);
    vAdd:
        QV_VARIABLE(l + r);
    vSub:
        QV_VARIABLE(l - r);
    vMul:
        QV_VARIABLE(l * r);
    vDiv:
        QV_VARIABLE(l / r);
    vLe:
        QV_VARIABLE(l <= r);
    vGe:
        QV_VARIABLE(l >= r);
    vNeq:
        QV_VARIABLE(l != r);
    vEq:
        QV_VARIABLE(l == r);
    vLt:
        QV_VARIABLE(l < r);
    vGt:
        QV_VARIABLE(l > r);
    varCall1:
        if constexpr (Guarded) {
            if (variables) {
                const double v = variables[tok->slot];
                if (std::isfinite(v)) {
                    *sp++ = tos;
                    tos = reinterpret_cast<Fun1>(tok[1].function)(v);
                    ++tok;
                    ++steps;
                    QV_NEXT();
                }
            }
        }
        goto val;
    iff : {
        QV_ALWAYS();
        const double cond = tos;
        tos = *--sp;
        // Comparisons give exactly 0 or 1, which isFalse must decide as the base does.
        bool skip;
        if constexpr (Guarded)
            skip = cond == 0 || (cond != 1 && isFalse(cond));
        else
            skip = cond == 0;
        if (skip) tok += tok->offset;
        QV_NEXT();
    }
    els:
        QV_ALWAYS();
        tok += tok->offset;
        QV_NEXT();
    endif:
        QV_ALWAYS();
        QV_NEXT();
    fun0:
        QV_ALWAYS();
        *sp++ = tos;
        tos = reinterpret_cast<Fun0>(tok->function)();
        QV_NEXT();
    fun1:
        QV_GUARD(1);
        tos = reinterpret_cast<Fun1>(tok->function)(tos);
        QV_NEXT();
    fun2:
        QV_GUARD(2);
        tos = reinterpret_cast<Fun2>(tok->function)(sp[-1], tos);
        --sp;
        QV_NEXT();
    fun3:
        QV_GUARD(3);
        tos = reinterpret_cast<Fun3>(tok->function)(sp[-2], sp[-1], tos);
        sp -= 2;
        QV_NEXT();
    wide : {
        [[maybe_unused]] const int n = wideCount(*tok);
        QV_GUARD(n);
        *sp = tos;
        sp -= n - 1;
        tos = callWide(*tok, sp);
        QV_NEXT();
    }
    strFun:
        QV_ALWAYS();
        *sp++ = tos;
        tos = callString(*tok, 0);
        QV_NEXT();
    strFunValue:
        QV_ALWAYS();
        tos = callString(*tok, tos);
        QV_NEXT();
    end:
        *sp = tos;
        // The result is mostly the top value: returned from its register rather than read back
        // from the slot just written, which would wait for the store.
        if (sp == stack + m_nFinalResultIdx) {
            m_iStepCount = steps;
            return tos;
        }
        goto done;
    tooMany:
        QV_ALWAYS();
        raiseError(EC::InternalError, 1);
    unknown:
        raiseError(EC::InternalError, 3);
    done:;
    } catch (...) {
        m_iStepCount = steps;
        throw;
    }
#undef QV_ALWAYS
#undef QV_VARIABLES
#undef QV_VARIABLE
#undef QV_FUSED_CALL
#undef QV_CALLS
#undef QV_FUSED
#undef QV_GUARD
#undef QV_BINARY
#undef QV_WATCHED
#undef QV_OFFER
#undef QV_NEXT

    m_iStepCount = steps;
    return stack[m_nFinalResultIdx];
}

template double ParserBase::runFast<false>();
template double ParserBase::runFast<true>();

}  // namespace mu
