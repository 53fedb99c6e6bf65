/*
 * Turns an error code or a caller's own message into finished text at the moment the error is
 * built. The constructor with a code and a token looks its text up in the table, stores token and
 * position, and lets replacePlaceholders() fill them in; the constructor with a message shares
 * that last step. The one from a code alone uses neither table nor replacement.
 */
#include "engine/formula/ParserError.h"

namespace mu {
namespace {

// The texts are the system's own, spelling included: messages shown to users and stored in logs.
constexpr std::array<std::string_view, ParserErrorMessages::kCount> kMessages = {
    "Unexpected operator \"$TOK$\" found at position $POS$",
    "Unexpected token \"$TOK$\" found at position $POS$.",
    "Unexpected end of expression at position $POS$",
    "Unexpected argument separator at position $POS$",
    "Function arguments used without a function (position: $POS$)",
    "Unexpected value \"$TOK$\" found at position $POS$",
    "Unexpected variable \"$TOK$\" found at position $POS$",
    "Unexpected parenthesis \"$TOK$\" at position $POS$",
    "Unexpected string token found at position $POS$.",
    "String function called with a non string type of argument.",
    "String value used where a numerical argument is expected.",
    "Missing parenthesis",
    "Unexpected function \"$TOK$\" at position $POS$",
    "Unterminated string starting at position $POS$.",
    "Too many parameters for function \"$TOK$\" at expression position $POS$",
    "Too few parameters for function \"$TOK$\" at expression position $POS$",
    "No suitable overload for operator \"$TOK$\" at position $POS$.",
    "Function result is a string.",
    "Invalid function-, variable- or constant name: \"$TOK$\".",
    "Invalid binary operator identifier: \"$TOK$\".",
    "Invalid infix operator identifier: \"$TOK$\".",
    "Invalid postfix operator identifier: \"$TOK$\".",
    "user defined binary operator \"$TOK$\" conflicts with a built in operator.",
    "Invalid pointer to callback function.",
    "Invalid pointer to variable.",
    "Expression is empty.",
    "Name conflict",
    "Invalid value for operator priority (must be greater or equal to zero).",
    "Domain error",
    "Divide by zero",
    "Parser error.",
    "Decimal separator is identic to function argument separator.",
    "The \"$TOK$\" operator must be preceeded by a closing bracket.",
    "If-then-else operator is missing an else clause",
    "Misplaced colon at position $POS$",
    "Internal error",
};

// Replaces every occurrence of `what`; inserted text is never scanned again.
void replaceAll(std::string& text, std::string_view what, const std::string& with) {
    // Copies the stretches between matches and puts `with` in place of each match: "at $POS$."
    // with "12" gives "at ", "12" and then the tail ".". `what` must not be empty, or the search
    // would never advance.
    std::string out;
    std::string::size_type from = 0;
    for (;;) {
        auto at = text.find(what, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        out.append(with);
        from = at + what.size();
    }
    // Still 0 means no match, as a match moves it past at least one character; the text is then
    // left untouched.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string_view ParserErrorMessages::operator[](int code) const {
    // The test precedes the cast, which would turn Undefined (-1) into a huge index.
    if (code < 0 || code >= kCount) return {};
    return kMessages[static_cast<std::size_t>(code)];
}

const ParserErrorMessages& ParserErrorMessages::instance() {
    // Built on the first call; the language makes that initialisation safe between threads.
    static const ParserErrorMessages table;
    return table;
}

ParserError::ParserError(ParserErrorCode code, const std::string& token, const std::string& expression,
                         int position)
    : m_sMsg(ParserErrorMessages::instance()[static_cast<int>(code)]),
      m_sExpr(expression),
      m_sTok(token),
      m_iPos(position),
      m_iErrc(code) {
    // Runs in the body because it reads the token and position set above. UnexpectedValue with
    // token 2 at position 4 gives: Unexpected value "2" found at position 4.
    replacePlaceholders();
}

ParserError::ParserError(const std::string& message, int position, const std::string& token)
    : m_sMsg(message), m_sTok(token), m_iPos(position), m_iErrc(ParserErrorCode::Generic) {
    // With the default position, a "$POS$" in the message becomes -1.
    replacePlaceholders();
}

ParserError::ParserError(ParserErrorCode code) : m_sMsg("parser error"), m_iPos(-1), m_iErrc(code) {}

void ParserError::replacePlaceholders() {
    // Position first: a token that itself holds "$POS$" or "$TOK$" then stays as it is.
    replaceAll(m_sMsg, "$POS$", std::to_string(m_iPos));
    // The position text holds just digits and perhaps a minus sign, so the first replacement
    // cannot create a "$TOK$" for this one to find.
    replaceAll(m_sMsg, "$TOK$", m_sTok);
}

}  // namespace mu
