#include "engine/formula/ParserBase.h"

#include <cmath>
#include <cstdlib>

namespace mu {
namespace {

using EC = ParserErrorCode;

constexpr const char* kBuiltInOperators[] = {"<=", ">=", "!=", "==", "<", ">", "+", "-", "*", "/", "^",
                                             "&&", "||", "=", "(", ")", "?", ":", nullptr};
static_assert(sizeof(kBuiltInOperators) / sizeof(kBuiltInOperators[0]) == cmELSE + 2);

// The evaluator's operator steps share their numbers with the command codes.
static_assert(static_cast<int>(RpnOp::Le) == cmLE && static_cast<int>(RpnOp::Or) == cmLOR);

bool isBinaryCode(CmdCode code) { return (code >= cmLE && code <= cmASSIGN) || code == cmOPRT_BIN; }

}  // namespace

ParserBase::ParserBase() : m_pTokenReader(std::make_unique<ParserTokenReader>(this)) {}

ParserBase::~ParserBase() = default;

const char* const* ParserBase::builtInOperators() { return kBuiltInOperators; }

//==================================================================================================
// Definitions

void ParserBase::checkName(const std::string& name, const std::string& charSet, ParserErrorCode code) const {
    const bool bad = name.empty() || name.find_first_not_of(charSet) != std::string::npos ||
                     (name[0] >= '0' && name[0] <= '9');
    if (bad) raiseError(code, -1, name);
}

void ParserBase::defineConst(const std::string& name, double value) {
    if (name.empty() || name.find_first_not_of(m_sNameChars) != std::string::npos || (name[0] >= '0' && name[0] <= '9'))
        raiseError(EC::InvalidName);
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
    checkName(name, charSet, callback.GetCode() == cmOPRT_INFIX ? EC::InvalidInfixOperator : EC::InvalidName);
    target[name] = callback;
    reInit();
}

//==================================================================================================
// Expression state

void ParserBase::setExpression(const std::string& expression) {
    m_pTokenReader->SetExpression(expression);
    reInit();
}

const std::string& ParserBase::expression() const { return m_pTokenReader->GetExpression(); }

void ParserBase::reInit() {
    m_pParseFormula = &ParserBase::compileAndEvaluate;
    m_bCompiled = false;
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
    m_pParseFormula = &ParserBase::evaluateBytecode;
    return evaluateBytecode();
}

double ParserBase::evaluateBytecode() {
    // Bytecode left by a failed or missing compilation is never run.
    if (!m_bCompiled) return compileAndEvaluate();
    return m_bHooks ? run<true>() : run<false>();
}

template <bool kHooks>
double ParserBase::run() {
    double* const stack = m_vStackBuffer.data();
    const RpnToken* tok = m_vRPN.base();
    int top = 0;
    int steps = 0;
    try {
        for (;; ++tok, ++steps) {
            if constexpr (kHooks) {
                if (tok->op == RpnOp::End) goto done;
                if (tokenHook(*tok, stack, &top)) continue;
            }
            double* s = stack + top;
            switch (tok->op) {
                case RpnOp::Val: stack[++top] = tok->value; continue;
                case RpnOp::Le: s[-1] = s[-1] <= s[0]; --top; continue;
                case RpnOp::Ge: s[-1] = s[-1] >= s[0]; --top; continue;
                case RpnOp::Neq: s[-1] = s[-1] != s[0]; --top; continue;
                case RpnOp::Eq: s[-1] = s[-1] == s[0]; --top; continue;
                case RpnOp::Lt: s[-1] = s[-1] < s[0]; --top; continue;
                case RpnOp::Gt: s[-1] = s[-1] > s[0]; --top; continue;
                case RpnOp::Add: s[-1] = s[-1] + s[0]; --top; continue;
                case RpnOp::Sub: s[-1] = s[-1] - s[0]; --top; continue;
                case RpnOp::Mul: s[-1] = s[-1] * s[0]; --top; continue;
                case RpnOp::Div: s[-1] = s[-1] / s[0]; --top; continue;
                case RpnOp::Pow: s[-1] = std::pow(s[-1], s[0]); --top; continue;
                case RpnOp::And: s[-1] = s[-1] != 0 && s[0] != 0; --top; continue;
                case RpnOp::Or: s[-1] = s[-1] != 0 || s[0] != 0; --top; continue;

                case RpnOp::If: {
                    const double cond = s[0];
                    --top;
                    bool jump;
                    if constexpr (kHooks)
                        jump = isFalse(cond);
                    else
                        jump = cond == 0;
                    if (jump) tok += tok->offset;
                    continue;
                }
                case RpnOp::Else: tok += tok->offset; continue;
                case RpnOp::EndIf: continue;

                case RpnOp::Fun0: stack[++top] = reinterpret_cast<Fun0>(tok->function)(); continue;
                case RpnOp::Fun1: s[0] = reinterpret_cast<Fun1>(tok->function)(s[0]); continue;
                case RpnOp::Fun2:
                    top -= 1;
                    s[-1] = reinterpret_cast<Fun2>(tok->function)(s[-1], s[0]);
                    continue;
                case RpnOp::Fun3:
                    top -= 2;
                    s[-2] = reinterpret_cast<Fun3>(tok->function)(s[-2], s[-1], s[0]);
                    continue;
                case RpnOp::Fun4:
                    top -= 3;
                    s[-3] = reinterpret_cast<Fun4>(tok->function)(s[-3], s[-2], s[-1], s[0]);
                    continue;
                case RpnOp::Fun5:
                    top -= 4;
                    s[-4] = reinterpret_cast<Fun5>(tok->function)(s[-4], s[-3], s[-2], s[-1], s[0]);
                    continue;
                case RpnOp::Fun6:
                    top -= 5;
                    s[-5] = reinterpret_cast<Fun6>(tok->function)(s[-5], s[-4], s[-3], s[-2], s[-1], s[0]);
                    continue;
                case RpnOp::Fun7:
                    top -= 6;
                    s[-6] = reinterpret_cast<Fun7>(tok->function)(s[-6], s[-5], s[-4], s[-3], s[-2], s[-1], s[0]);
                    continue;
                case RpnOp::Fun8:
                    top -= 7;
                    s[-7] = reinterpret_cast<Fun8>(tok->function)(s[-7], s[-6], s[-5], s[-4], s[-3], s[-2], s[-1],
                                                                  s[0]);
                    continue;
                case RpnOp::Fun9:
                    top -= 8;
                    s[-8] = reinterpret_cast<Fun9>(tok->function)(s[-8], s[-7], s[-6], s[-5], s[-4], s[-3], s[-2],
                                                                  s[-1], s[0]);
                    continue;
                case RpnOp::Fun10:
                    top -= 9;
                    s[-9] = reinterpret_cast<Fun10>(tok->function)(s[-9], s[-8], s[-7], s[-6], s[-5], s[-4], s[-3],
                                                                   s[-2], s[-1], s[0]);
                    continue;
                case RpnOp::FunMulti: {
                    const int n = -tok->argc;
                    top -= n - 1;
                    stack[top] = reinterpret_cast<MultiFun>(tok->function)(stack + top, n);
                    continue;
                }
                case RpnOp::StrFun:
                    stack[++top] = reinterpret_cast<StrFun1>(tok->function)(
                        m_vStringBuf[static_cast<std::size_t>(tok->stringIndex)].c_str());
                    continue;
                case RpnOp::StrFunValue:
                    s[0] = reinterpret_cast<StrFun2>(tok->function)(
                        s[0], m_vStringBuf[static_cast<std::size_t>(tok->stringIndex)].c_str());
                    continue;

                case RpnOp::End: goto done;
                case RpnOp::FunTooMany: raiseError(EC::InternalError, 1);
                case RpnOp::Unknown: raiseError(EC::InternalError, 3);
            }
        }
    } catch (...) {
        m_iStepCount = steps;
        throw;
    }
done:
    m_iStepCount = steps;
    return stack[m_nFinalResultIdx];
}

template double ParserBase::run<true>();
template double ParserBase::run<false>();

}  // namespace mu
