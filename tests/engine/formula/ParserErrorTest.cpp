/*
 * Checks how a ParserError builds its message and what its accessors return for each way of
 * constructing it, and that popping an empty ParserStack raises such an error. A code with token
 * and position selects a template from the shared message table, whereas a message text is used as
 * its own template; both have $TOK$ and $POS$ filled in.
 */
#include "engine/formula/ParserError.h"
#include "engine/formula/ParserStack.h"

#include <gtest/gtest.h>

using mu::ParserError;
using mu::ParserErrorCode;
using mu::ParserErrorMessages;

TEST(ParserError, CodeFormReplacesTokenAndPositionInTheTableText) {
    const ParserError e(ParserErrorCode::UnexpectedToken, "foo", "1 + foo", 3);
    EXPECT_EQ(e.message(), "Unexpected token \"foo\" found at position 3.");
    EXPECT_EQ(e.expression(), "1 + foo");
    EXPECT_EQ(e.token(), "foo");
    EXPECT_EQ(e.position(), 3);
    EXPECT_EQ(e.code(), ParserErrorCode::UnexpectedToken);

    // This template has no placeholders, so the token and position do not show in the message.
    EXPECT_EQ(ParserError(ParserErrorCode::MissingParenthesis, "x", "", 7).message(), "Missing parenthesis");
    EXPECT_EQ(ParserError(ParserErrorCode::TooFewParameters, "sum", "", 4).message(),
              "Too few parameters for function \"sum\" at expression position 4");
}

TEST(ParserError, CodeOutsideTheTableGivesAnEmptyMessage) {
    // The last text sits at index 35, so 36 is the first index past the end; lookups there and at
    // -1 give an empty text instead of failing.
    EXPECT_EQ(ParserError(static_cast<ParserErrorCode>(36), "t", "", 0).message(), "");
    EXPECT_EQ(ParserError(ParserErrorCode::Undefined, "t", "", 0).message(), "");
    EXPECT_EQ(ParserErrorMessages::instance()[36], "");
    EXPECT_EQ(ParserErrorMessages::instance()[-1], "");
}

TEST(ParserError, TableTextsAreTheSystemsOwn) {
    const auto& table = ParserErrorMessages::instance();
    // The table returns raw templates with placeholders still in place, and the texts are compared
    // letter for letter.
    EXPECT_EQ(table[0], "Unexpected operator \"$TOK$\" found at position $POS$");
    EXPECT_EQ(table[22], "user defined binary operator \"$TOK$\" conflicts with a built in operator.");
    EXPECT_EQ(table[31], "Decimal separator is identic to function argument separator.");
    EXPECT_EQ(table[32], "The \"$TOK$\" operator must be preceeded by a closing bracket.");
    EXPECT_EQ(table[35], "Internal error");
    for (int i = 0; i < ParserErrorMessages::kCount; ++i) EXPECT_FALSE(table[i].empty()) << i;
}

TEST(ParserError, MessageFormHasCodeGenericAndNoExpression) {
    const ParserError plain("Label not found.");
    EXPECT_EQ(plain.message(), "Label not found.");
    EXPECT_EQ(plain.code(), ParserErrorCode::Generic);
    EXPECT_EQ(plain.expression(), "");
    EXPECT_EQ(plain.position(), -1);

    // Without a position, the default -1 is written into the text like any other number.
    EXPECT_EQ(ParserError("at $POS$").message(), "at -1");
    EXPECT_EQ(ParserError("Label not found (\"$TOK$\").", 5, "intro").message(), "Label not found (\"intro\").");
    // Every occurrence of a placeholder is replaced, not just the first.
    EXPECT_EQ(ParserError("$TOK$ and $TOK$", -1, "x").message(), "x and x");
}

TEST(ParserError, TokenHoldingPlaceholdersStaysLiteral) {
    // Inserted token text must not be scanned again: filling in $TOK$ first and then $POS$
    // everywhere would turn this into "[2] 2".
    EXPECT_EQ(ParserError("[$TOK$] $POS$", 2, "$POS$").message(), "[$POS$] 2");
    EXPECT_EQ(ParserError("[$TOK$]", 2, "$TOK$").message(), "[$TOK$]");
}

TEST(ParserError, CodeOnlyFormIsAnonymous) {
    const ParserError e(ParserErrorCode::InternalError);
    // This form ignores the table, whose entry for the internal error reads "Internal error".
    EXPECT_EQ(e.message(), "parser error");
    EXPECT_EQ(e.position(), -1);
    EXPECT_EQ(e.code(), ParserErrorCode::InternalError);
    EXPECT_EQ(e.token(), "");
    EXPECT_EQ(e.expression(), "");
}

TEST(ParserError, CopiesAreIndependent) {
    ParserError a(ParserErrorCode::UnexpectedValue, "2", "1 2", 2);
    ParserError b = a;
    // Overwriting the source after the copy shows that b holds its own message and expression.
    a = ParserError("other");
    EXPECT_EQ(b.message(), "Unexpected value \"2\" found at position 2");
    EXPECT_EQ(b.expression(), "1 2");
}

TEST(ParserStack, PoppingAnEmptyStackRaisesTheGenericError) {
    mu::ParserStack<int> s;
    s.push(4);
    EXPECT_EQ(s.pop(), 4);
    try {
        // The only value is already gone, so this pop must throw; the error has the generic code
        // and no position.
        s.pop();
        FAIL() << "no error";
    } catch (const ParserError& e) {
        EXPECT_EQ(e.message(), "No value to assign (stack is empty).");
        EXPECT_EQ(e.code(), ParserErrorCode::Generic);
        EXPECT_EQ(e.position(), -1);
    }
}
