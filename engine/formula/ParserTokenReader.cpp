#include "engine/formula/ParserTokenReader.h"

#include "engine/formula/ParserBase.h"

// The evaluator and compiler switch on the few command codes a step acts on and send every
// other code to one default; listing the other forty codes at each switch would hide the ones
// that matter.
#pragma GCC diagnostic ignored "-Wswitch-enum"

namespace mu {
namespace {

using EC = ParserErrorCode;

// Flags left behind by each kind of token. Where an operand must follow ("?", ":", "," and a
// prefix operator) nothing else may come: the end, "?", ":" and "," are refused there too, or the
// compiler would take its operand from outside the sub-expression ("3, 3 ? ! : 3" would make the
// "!" negate the condition and leave the stack depth to the condition at run time).
constexpr unsigned kAfterBinaryOperator = 0x3AD2;  // operand expected
constexpr unsigned kAfterFunctionBracket = 0x3AD0;  // as above, and ")" may close an empty argument list
constexpr unsigned kAfterCloseBracket = 0x0D2D;
constexpr unsigned kAfterIfElse = 0x32C2 | ParserTokenReader::NoArgSeparator;
constexpr unsigned kAfterArgSep = 0x0AD2 | ParserTokenReader::NoIf | ParserTokenReader::NoElse;
constexpr unsigned kAfterConstant = 0x052D;  // like a literal, but an assignment may follow a name
constexpr unsigned kAfterLiteral = 0x0D2D;
constexpr unsigned kAfterInfix = 0x0DC2 | ParserTokenReader::NoEnd | ParserTokenReader::NoIf |
                                 ParserTokenReader::NoElse | ParserTokenReader::NoArgSeparator;
constexpr unsigned kAllFlags = 0x3FFF;

bool isNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

ParserTokenReader::ParserTokenReader(ParserBase* parser)
    : m_pParser(parser),
      m_pFunDef(&parser->m_FunDef),
      m_pInfixOprtDef(&parser->m_InfixOprtDef),
      m_pOprtDef(&parser->m_OprtDef),
      m_pConstDef(&parser->m_ConstDef) {}

void ParserTokenReader::SetExpression(const std::string& expression) {
    m_strFormula = expression;
    ReInit();
}

void ParserTokenReader::ReInit() {
    m_iPos = 0;
    m_iSynFlags = StartOfLine;
    m_iBrackets = 0;
    m_lastTok = ParserToken();
}

void ParserTokenReader::AddValueRecogniser(ValueRecogniser recogniser) { m_vIdentFun.push_back(recogniser); }

unsigned char ParserTokenReader::at(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= m_strFormula.size()) return 0;
    return static_cast<unsigned char>(m_strFormula[static_cast<std::size_t>(position)]);
}

bool ParserTokenReader::continuesWith(int position, std::string_view text) const {
    return !text.empty() && static_cast<std::size_t>(position) <= m_strFormula.size() &&
           m_strFormula.compare(static_cast<std::size_t>(position), text.size(), text) == 0;
}

std::string ParserTokenReader::scanName(int position) const {
    int end = position;
    while (isNameChar(at(end))) ++end;
    return m_strFormula.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(end - position));
}

std::string ParserTokenReader::scanInfixRun(int position) const {
    const std::string& chars = m_pParser->validInfixOprtChars();
    int end = position;
    for (unsigned char c = at(end); c != 0 && chars.find(static_cast<char>(c)) != std::string::npos; c = at(end))
        ++end;
    return m_strFormula.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(end - position));
}

void ParserTokenReader::error(int code, int position, const std::string& token) const {
    m_pParser->raiseError(static_cast<ParserErrorCode>(code), position, token);
}

ParserToken ParserTokenReader::ReadNextToken() {
    ParserToken tok;

    // Space and control characters are skipped; bytes from 128 up are not.
    for (unsigned char c = at(m_iPos); c >= 1 && c <= 32; c = at(m_iPos)) ++m_iPos;

    if (isEnd(tok) || isOprt(tok) || isFunTok(tok) || isBuiltIn(tok) || isArgSep(tok) || isValTok(tok) ||
        isString(tok) || isInfixOpTok(tok)) {
        m_lastTok = tok;
        return tok;
    }

    const std::string name = scanName(m_iPos);
    if (!name.empty()) error(static_cast<int>(EC::UnexpectedToken), m_iPos, name);
    // The rest of the text, up to a zero byte if one ends it early.
    error(static_cast<int>(EC::UnexpectedToken), m_iPos, std::string(m_strFormula.c_str() + m_iPos));
}

bool ParserTokenReader::isEnd(ParserToken& tok) {
    if (at(m_iPos) != 0) return false;
    if (m_iSynFlags & NoEnd) error(static_cast<int>(EC::UnexpectedEndOfExpression), m_iPos, {});
    if (m_iBrackets > 0) error(static_cast<int>(EC::MissingParenthesis), m_iPos, ")");
    m_iSynFlags = 0;
    tok.Set(cmEND, {});
    return true;
}

bool ParserTokenReader::isOprt(ParserToken& tok) {
    std::string run = scanInfixRun(m_iPos);
    if (run.empty()) {
        // Operators spelled with letters ("mod", "to", ...).
        int end = m_iPos;
        while (at(end) >= 'a' && at(end) <= 'z') ++end;
        run = m_strFormula.substr(static_cast<std::size_t>(m_iPos), static_cast<std::size_t>(end - m_iPos));
    }
    if (run.empty()) return false;
    if (m_pParser->m_bBuiltInOp) {
        for (const char* const* op = ParserBase::builtInOperators(); *op; ++op)
            if (run == *op) return false;
    }
    // From the greatest name down, so that of two names where one begins the other the longer wins.
    for (auto it = m_pOprtDef->rbegin(); it != m_pOprtDef->rend(); ++it) {
        const std::string& name = it->first;
        if (name.empty() || name[0] != run[0] || !continuesWith(m_iPos, name)) continue;
        tok.Set(it->second, run);
        // In operand position the text can only be a prefix operator.
        if (m_iSynFlags & NoOperator) return isInfixOpTok(tok);
        m_iPos += static_cast<int>(name.size());
        m_iSynFlags = NoCloseBracket | NoArgSeparator | NoOperator | NoPostfix | NoEnd | NoAssign;
        return true;
    }
    return false;
}

bool ParserTokenReader::isFunTok(ParserToken& tok) {
    const std::string name = scanName(m_iPos);
    if (name.empty()) return false;
    auto it = m_pFunDef->find(name);
    if (it == m_pFunDef->end()) return false;
    const int end = m_iPos + static_cast<int>(name.size());
    if (at(end) != '(') return false;
    tok.Set(it->second, name);
    if (m_iSynFlags & NoFunction) error(static_cast<int>(EC::UnexpectedFunction), m_iPos, name);
    m_iPos = end;
    m_iSynFlags = kAllFlags & ~NoOpenBracket;
    return true;
}

bool ParserTokenReader::isBuiltIn(ParserToken& tok) {
    const char* const* ops = ParserBase::builtInOperators();
    const auto first = static_cast<char>(at(m_iPos));
    for (int i = 0; ops[i]; ++i) {
        // Every token is tried against all the operators: the first character rules out most
        // of them before any text is compared or copied.
        if (ops[i][0] != first || !continuesWith(m_iPos, ops[i])) continue;
        const std::string op = ops[i];
        const auto code = static_cast<CmdCode>(i);
        switch (code) {
            case cmLE: case cmGE: case cmNEQ: case cmEQ: case cmLT: case cmGT: case cmADD: case cmSUB:
            case cmMUL: case cmDIV: case cmPOW: case cmLAND: case cmLOR: case cmASSIGN:
                if (code == cmASSIGN && (m_iSynFlags & NoAssign))
                    error(static_cast<int>(EC::UnexpectedOperator), m_iPos, op);
                if (!m_pParser->m_bBuiltInOp) continue;
                if (m_iSynFlags & NoOperator) {
                    // An operand is expected: "-" and the like can only be prefix operators here.
                    if (isInfixOpTok(tok)) return true;
                    error(static_cast<int>(EC::UnexpectedOperator), m_iPos, op);
                }
                m_iSynFlags = kAfterBinaryOperator;
                break;
            case cmBRACKET_OPEN:
                if (m_iSynFlags & NoOpenBracket) error(static_cast<int>(EC::UnexpectedParenthesis), m_iPos, op);
                m_iSynFlags = m_lastTok.GetCode() == cmFUNC ? kAfterFunctionBracket : kAfterBinaryOperator;
                ++m_iBrackets;
                break;
            case cmBRACKET_CLOSE:
                if (m_iSynFlags & NoCloseBracket) error(static_cast<int>(EC::UnexpectedParenthesis), m_iPos, op);
                m_iSynFlags = kAfterCloseBracket;
                if (--m_iBrackets < 0) error(static_cast<int>(EC::UnexpectedParenthesis), m_iPos, op);
                break;
            case cmIF:
            case cmELSE:
                if (m_iSynFlags & (code == cmIF ? NoIf : NoElse))
                    error(static_cast<int>(EC::MisplacedConditional), m_iPos, op);
                m_iSynFlags = kAfterIfElse;
                break;
            default:
                error(static_cast<int>(EC::InternalError), m_iPos, op);
        }
        m_iPos += static_cast<int>(op.size());
        tok.Set(code, op);
        return true;
    }
    return false;
}

bool ParserTokenReader::isArgSep(ParserToken& tok) {
    if (at(m_iPos) != static_cast<unsigned char>(m_cArgSep)) return false;
    const std::string sep(1, m_cArgSep);
    if (m_iSynFlags & NoArgSeparator) error(static_cast<int>(EC::UnexpectedArgumentSeparator), m_iPos, sep);
    m_iSynFlags = kAfterArgSep;
    ++m_iPos;
    tok.Set(cmARG_SEP, sep);
    return true;
}

bool ParserTokenReader::isValTok(ParserToken& tok) {
    // A named constant.
    const std::string name = scanName(m_iPos);
    if (!name.empty()) {
        auto it = m_pConstDef->find(name);
        if (it != m_pConstDef->end()) {
            const int start = m_iPos;
            m_iPos += static_cast<int>(name.size());
            tok.SetVal(it->second, name);
            if (m_iSynFlags & NoValue) error(static_cast<int>(EC::UnexpectedValue), start, name);
            m_iSynFlags = kAfterConstant;
            return true;
        }
    }

    // A literal, read by the most recently added recogniser that takes it.
    for (auto it = m_vIdentFun.rbegin(); it != m_vIdentFun.rend(); ++it) {
        const int start = m_iPos;
        int pos = start;
        double value = 0;
        if ((*it)(m_strFormula.c_str() + start, &pos, &value) != 1) continue;
        // A recogniser may only consume text that is there.
        const int end = start + (pos - start);
        if (pos <= start || static_cast<std::size_t>(end) > m_strFormula.size()) continue;
        m_iPos = end;
        const std::string text = m_strFormula.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        tok.SetVal(value, text);
        if (m_iSynFlags & NoValue) error(static_cast<int>(EC::UnexpectedValue), start, text);
        m_iSynFlags = kAfterLiteral;
        return true;
    }
    return false;
}

bool ParserTokenReader::isString(ParserToken& tok) {
    if (at(m_iPos) != '"') return false;
    const int open = m_iPos;
    // The literal ends at the first double quote not escaped by a backslash; \" stands for a
    // quote and is the only escape. The bytes before a quote are judged after earlier escapes
    // were replaced, so the quote of \"" ends the literal.
    std::string content;
    int skipped = 0;
    int i = open + 1;
    for (;; ++i) {
        const unsigned char c = at(i);
        if (c == 0) error(static_cast<int>(EC::UnterminatedString), open, "\"");
        if (c != '"') {
            content.push_back(static_cast<char>(c));
            continue;
        }
        if (content.empty() || content.back() != '\\') break;
        content.back() = '"';
        ++skipped;
    }
    if (m_iSynFlags & NoString) error(static_cast<int>(EC::UnexpectedString), open, content);

    m_pParser->m_vStringBuf.push_back(content);
    tok.SetString(content, static_cast<int>(m_pParser->m_vStringBuf.size()));
    m_iPos += static_cast<int>(content.size()) + 2 + skipped;
    m_iSynFlags = kAllFlags & ~(NoCloseBracket | NoOperator | NoEnd | NoArgSeparator);
    return true;
}

bool ParserTokenReader::isInfixOpTok(ParserToken& tok) {
    const std::string run = scanInfixRun(m_iPos);
    if (run.empty()) return false;
    for (auto it = m_pInfixOprtDef->rbegin(); it != m_pInfixOprtDef->rend(); ++it) {
        const std::string& name = it->first;
        if (run.compare(0, name.size(), name) != 0) continue;
        tok.Set(it->second, name);
        m_iPos += static_cast<int>(name.size());
        // A lone "." is let through even where no prefix operator may stand.
        if ((m_iSynFlags & NoInfix) && run != ".") error(static_cast<int>(EC::UnexpectedOperator), m_iPos, name);
        m_iSynFlags = kAfterInfix;
        return true;
    }
    return false;
}

}  // namespace mu
