// Cuts one expression into tokens for the parser base, one token per call, and enforces the
// syntax on the way: a set of flags says what may not come next, so that "3 4", "sin)" or "(+"
// fail at the token where they go wrong. All names live in the owning parser; the reader only
// looks them up.
#pragma once

#include "engine/formula/ParserToken.h"
#include "engine/formula/ParserTypes.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mu {

class ParserBase;

class ParserTokenReader {
public:
    /// Syntax flags: a set bit forbids what it names at the next token.
    enum ESynCodes : unsigned {
        NoOpenBracket = 0x0001,
        NoCloseBracket = 0x0002,
        NoValue = 0x0004,
        NoVariable = 0x0008,
        NoArgSeparator = 0x0010,
        NoFunction = 0x0020,
        NoOperator = 0x0040,
        NoPostfix = 0x0080,
        NoInfix = 0x0100,
        NoEnd = 0x0200,
        NoString = 0x0400,
        NoAssign = 0x0800,
        NoIf = 0x1000,
        NoElse = 0x2000,
        StartOfLine = NoCloseBracket | NoArgSeparator | NoOperator | NoPostfix | NoAssign | NoIf | NoElse,
    };

    explicit ParserTokenReader(ParserBase* parser);
    ParserTokenReader(const ParserTokenReader&) = delete;
    ParserTokenReader& operator=(const ParserTokenReader&) = delete;

    /// Stores the text and restarts at its beginning.
    void SetExpression(const std::string& expression);
    /// Exchanges the expression text with `other` without copying it, and starts over.
    void swapExpression(std::string& other) {
        m_strFormula.swap(other);
        ReInit();
    }
    /// Restarts the pass: position 0, flags StartOfLine, no open brackets, no last token.
    void ReInit();

    /// The next token, or a ParserError raised through the parser at the first token that
    /// breaks the syntax. After the end token every further call gives the end token again.
    ParserToken ReadNextToken();

    int GetPosition() const { return m_iPos; }
    const std::string& GetExpression() const { return m_strFormula; }
    char GetArgumentSeparator() const { return m_cArgSep; }
    unsigned GetSyntaxFlags() const { return m_iSynFlags; }

    /// Adds a literal recogniser. Recognisers are tried from the most recently added to the
    /// first: the cell code language adds its own literal forms (such as 7Fh and 101b) after the
    /// default number reader, and those must be seen before the number reader takes their digits.
    void AddValueRecogniser(ValueRecogniser recogniser);

private:
    using FunMap = std::map<std::string, ParserCallback>;

    bool isEnd(ParserToken& tok);
    bool isOprt(ParserToken& tok);
    bool isFunTok(ParserToken& tok);
    bool isBuiltIn(ParserToken& tok);
    bool isArgSep(ParserToken& tok);
    bool isValTok(ParserToken& tok);
    bool isString(ParserToken& tok);
    bool isInfixOpTok(ParserToken& tok);

    /// Longest run of ASCII letters, digits and '_' from a position; empty when none.
    std::string scanName(int position) const;
    /// Longest run of the parser's infix operator characters from a position.
    std::string scanInfixRun(int position) const;
    /// The byte at a position, 0 at and past the end.
    unsigned char at(int position) const;
    bool continuesWith(int position, std::string_view text) const;

    [[noreturn]] void error(int code, int position, const std::string& token) const;

    ParserBase* m_pParser;
    std::string m_strFormula;
    int m_iPos = 0;
    unsigned m_iSynFlags = 0;
    const FunMap* m_pFunDef;
    const FunMap* m_pInfixOprtDef;
    const FunMap* m_pOprtDef;
    const std::map<std::string, double>* m_pConstDef;
    std::vector<ValueRecogniser> m_vIdentFun;
    int m_iBrackets = 0;
    ParserToken m_lastTok;
    char m_cArgSep = ',';
};

}  // namespace mu
