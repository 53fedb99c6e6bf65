// The one error type of the expression core and of the cell code language built on it.
// Errors are raised as exceptions and carry a finished message, the expression, the offending
// token, a character position and a code from a fixed message table.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace mu {

/// Error codes; the number is what an error carries and indexes the message table.
enum class ParserErrorCode : int {
    UnexpectedOperator = 0,
    UnexpectedToken = 1,
    UnexpectedEndOfExpression = 2,
    UnexpectedArgumentSeparator = 3,
    ArgumentsWithoutFunction = 4,
    UnexpectedValue = 5,
    UnexpectedVariable = 6,
    UnexpectedParenthesis = 7,
    UnexpectedString = 8,
    StringExpected = 9,
    NumberExpected = 10,
    MissingParenthesis = 11,
    UnexpectedFunction = 12,
    UnterminatedString = 13,
    TooManyParameters = 14,
    TooFewParameters = 15,
    NoSuitableOverload = 16,
    StringResult = 17,
    InvalidName = 18,
    InvalidBinaryOperator = 19,
    InvalidInfixOperator = 20,
    InvalidPostfixOperator = 21,
    BuiltInOperatorConflict = 22,
    InvalidCallbackPointer = 23,
    InvalidVariablePointer = 24,
    EmptyExpression = 25,
    NameConflict = 26,
    InvalidPriority = 27,
    DomainError = 28,
    DivideByZero = 29,
    Generic = 30,
    DecimalSeparatorConflict = 31,
    MisplacedConditional = 32,
    MissingElseClause = 33,
    MisplacedColon = 34,
    InternalError = 35,
    Undefined = -1,
};

/// The 36 message texts, indexed by error code. Constant data, so errors can be raised on any
/// thread without locking and before anything else is initialised.
class ParserErrorMessages {
public:
    static constexpr int kCount = 36;

    /// The text for a code; the empty text for a code outside 0 to 35.
    std::string_view operator[](int code) const;

    static const ParserErrorMessages& instance();

private:
    ParserErrorMessages() = default;
};

/// A failure while reading, compiling or evaluating an expression. A plain copyable value.
class ParserError {
public:
    /// From a code: the table text of the code with "$POS$" and "$TOK$" replaced. The parser base
    /// raises every reader and compiler error this way, with its current expression text.
    ParserError(ParserErrorCode code, const std::string& token, const std::string& expression, int position);

    /// From a message of its own (code Generic): used by the built-in functions. "$POS$" and
    /// "$TOK$" in the message are replaced as well; the expression is empty.
    explicit ParserError(const std::string& message, int position = -1, const std::string& token = {});

    /// From a code alone, for internal inconsistencies and for reading a number from a token
    /// that holds none: message "parser error", no position, no token.
    explicit ParserError(ParserErrorCode code);

    const std::string& message() const { return m_sMsg; }
    const std::string& expression() const { return m_sExpr; }
    const std::string& token() const { return m_sTok; }
    int position() const { return m_iPos; }
    ParserErrorCode code() const { return m_iErrc; }

private:
    void replacePlaceholders();

    std::string m_sMsg;
    std::string m_sExpr;
    std::string m_sTok;
    int m_iPos = -1;
    ParserErrorCode m_iErrc = ParserErrorCode::Undefined;
};

}  // namespace mu
