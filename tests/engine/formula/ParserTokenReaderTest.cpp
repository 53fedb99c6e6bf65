#include "FormulaTestSupport.h"

#include <cmath>
#include <vector>

using formula_test::errorOf;
using formula_test::OpenParser;
using mu::ParserErrorCode;
using mu::ParserTokenReader;

namespace {

struct Read {
    mu::CmdCode code;
    std::string text;
    int position;      // reader position after the token
    unsigned flags;    // syntax flags after the token
};

std::vector<Read> readAll(OpenParser& p, const std::string& text) {
    p.setExpression(text);
    std::vector<Read> out;
    for (int guard = 0; guard < 64; ++guard) {
        const mu::ParserToken tok = p.reader().ReadNextToken();
        out.push_back({tok.GetCode(), tok.GetAsString(), p.reader().GetPosition(), p.reader().GetSyntaxFlags()});
        if (tok.GetCode() == mu::cmEND) break;
    }
    return out;
}

}  // namespace

TEST(ParserTokenReader, CutsAnExpressionIntoTokensAndLeavesTheSyntaxFlags) {
    OpenParser p;
    const auto toks = readAll(p, "sin(1, _pi) >= 2 ? -2 : \"a\\\"b\"");
    const std::vector<Read> expected = {
        {mu::cmFUNC, "sin", 3, 0x3FFE},          // only "(" may follow a function name
        {mu::cmBRACKET_OPEN, "(", 4, 0x3AD0},    // after a function's "(": ")" may follow
        {mu::cmVAL, "1", 5, 0x0D2D},
        {mu::cmARG_SEP, ",", 6, 0x3AD2},
        {mu::cmVAL, "_pi", 10, 0x052D},          // a named constant: "=" may follow
        {mu::cmBRACKET_CLOSE, ")", 11, 0x0D2D},
        {mu::cmGE, ">=", 14, 0x3AD2},
        {mu::cmVAL, "2", 16, 0x0D2D},
        {mu::cmIF, "?", 18, 0x32D2},
        {mu::cmOPRT_INFIX, "-", 20, 0x3FD2},
        {mu::cmVAL, "2", 21, 0x0D2D},
        {mu::cmELSE, ":", 23, 0x32D2},
        {mu::cmSTRING, "a\"b", 30, 0x3DAD},
        {mu::cmEND, "", 30, 0},
    };
    ASSERT_EQ(toks.size(), expected.size());
    for (std::size_t i = 0; i < toks.size(); ++i) {
        EXPECT_EQ(toks[i].code, expected[i].code) << i;
        EXPECT_EQ(toks[i].text, expected[i].text) << i;
        EXPECT_EQ(toks[i].position, expected[i].position) << i;
        EXPECT_EQ(toks[i].flags, expected[i].flags) << i;
    }
    // The end token repeats.
    EXPECT_EQ(p.reader().ReadNextToken().GetCode(), mu::cmEND);
}

TEST(ParserTokenReader, BracketAfterAnythingButAFunctionNeedsAnOperand) {
    OpenParser p;
    const auto toks = readAll(p, "(1)");
    EXPECT_EQ(toks[0].flags, 0x3AD2u);
    // "sum()" is accepted by the reader; the compiler counts its arguments.
    const auto sum = readAll(p, "sum()");
    ASSERT_EQ(sum.size(), 4u);
    EXPECT_EQ(sum[2].code, mu::cmBRACKET_CLOSE);
}

TEST(ParserTokenReader, EmptyAndBlankExpressionsEndAtOnce) {
    OpenParser p;
    for (const char* text : {"", "   ", "\t\n"}) {
        p.reader().SetExpression(text);
        EXPECT_EQ(p.reader().ReadNextToken().GetCode(), mu::cmEND) << '"' << text << '"';
    }
}

TEST(ParserTokenReader, StringLiteralWithAnEscapedQuote) {
    OpenParser p;
    // Six bytes: quote, a, backslash, quote, b, quote.
    p.setExpression("\"a\\\"b\"");
    const mu::ParserToken tok = p.reader().ReadNextToken();
    EXPECT_EQ(tok.GetCode(), mu::cmSTRING);
    EXPECT_EQ(tok.GetAsString(), "a\"b");
    EXPECT_EQ(p.reader().GetPosition(), 6);
    // The literal went into the string buffer; the token's index is the count after appending.
    EXPECT_EQ(tok.GetIdx(), 1);

    // Other backslashes stay; a quote right after the opening one ends an empty literal.
    p.setExpression("\"a\\nb\"");
    EXPECT_EQ(p.reader().ReadNextToken().GetAsString(), "a\\nb");
    p.setExpression("\"\"");
    EXPECT_EQ(p.reader().ReadNextToken().GetAsString(), "");
    EXPECT_EQ(p.reader().GetPosition(), 2);
    // The quote after an escaped quote is judged against the replaced text: \"" ends at once.
    p.setExpression("\"\\\"\"");
    EXPECT_EQ(p.reader().ReadNextToken().GetAsString(), "\"");
    EXPECT_EQ(p.reader().GetPosition(), 4);
}

TEST(ParserTokenReader, SyntaxErrorsCarryCodePositionAndToken) {
    struct Case {
        const char* text;
        ParserErrorCode code;
        int position;
        const char* token;
    } cases[] = {
        {"1 2", ParserErrorCode::UnexpectedValue, 2, "2"},
        {"_pi _e", ParserErrorCode::UnexpectedValue, 4, "_e"},
        {"(1", ParserErrorCode::MissingParenthesis, 2, ")"},
        {")", ParserErrorCode::UnexpectedParenthesis, 0, ")"},
        {"(1))", ParserErrorCode::UnexpectedParenthesis, 3, ")"},
        {"sin(1)(2)", ParserErrorCode::UnexpectedParenthesis, 6, "("},
        {"sin)", ParserErrorCode::UnexpectedToken, 0, "sin"},
        {"sin (1)", ParserErrorCode::UnexpectedToken, 0, "sin"},  // no blank between name and "("
        {"(+", ParserErrorCode::UnexpectedOperator, 1, "+"},
        {"--1", ParserErrorCode::UnexpectedOperator, 2, "-"},
        {"1 +", ParserErrorCode::UnexpectedEndOfExpression, 3, ""},
        {"1 = 2", ParserErrorCode::UnexpectedOperator, 2, "="},
        {", 1", ParserErrorCode::UnexpectedArgumentSeparator, 0, ","},
        {"? 1 : 2", ParserErrorCode::MisplacedConditional, 0, "?"},
        {"1 + : 2", ParserErrorCode::MisplacedConditional, 4, ":"},
        {"\"ab", ParserErrorCode::UnterminatedString, 0, "\""},
        {"1 \"a\"", ParserErrorCode::UnexpectedString, 2, "a"},
        {"1 sin(2)", ParserErrorCode::UnexpectedFunction, 2, "sin"},
        // An operand must follow a prefix operator, "?", ":" and ",".
        {"1 + -", ParserErrorCode::UnexpectedEndOfExpression, 5, ""},
        {"3, 3 ? - : 3", ParserErrorCode::MisplacedConditional, 9, ":"},
        {"-, 1", ParserErrorCode::UnexpectedArgumentSeparator, 1, ","},
        {"1 ? , 2 : 3", ParserErrorCode::UnexpectedArgumentSeparator, 4, ","},
        {"1 ? 2 : , 3", ParserErrorCode::UnexpectedArgumentSeparator, 8, ","},
        {"1, ? 2 : 3", ParserErrorCode::MisplacedConditional, 3, "?"},
        {"1 + @x", ParserErrorCode::UnexpectedToken, 4, "@x"},     // no name: the whole rest
        {"1 + foo", ParserErrorCode::UnexpectedToken, 4, "foo"},
        {"1e", ParserErrorCode::UnexpectedToken, 1, "e"},           // an exponent needs digits
        {"1.5.3", ParserErrorCode::UnexpectedValue, 3, ".3"},
        {"12ab", ParserErrorCode::UnexpectedToken, 2, "ab"},
        // Names are ASCII only; a byte above 127 is neither a name nor a blank.
        {"ab\xC3\xA9", ParserErrorCode::UnexpectedToken, 0, "ab"},
        {"1 + \xC3\xA9", ParserErrorCode::UnexpectedToken, 4, "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        const auto e = errorOf(c.text);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->code(), c.code) << c.text << ": " << e->message();
        EXPECT_EQ(e->position(), c.position) << c.text;
        EXPECT_EQ(e->token(), c.token) << c.text;
        EXPECT_EQ(e->expression(), c.text);
    }
    // The message is the table text with the token and position filled in.
    EXPECT_EQ(errorOf("1 2")->message(), "Unexpected value \"2\" found at position 2");
}

TEST(ParserTokenReader, AZeroByteEndsTheExpression) {
    mu::Parser p;
    p.setExpression(std::string("1 + 2\0 garbage", 14));
    EXPECT_EQ(p.eval(), 3);
    const auto e = errorOf(std::string("1 +\0 2", 6));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), ParserErrorCode::UnexpectedEndOfExpression);
    EXPECT_EQ(e->position(), 3);
}

TEST(ParserTokenReader, LongerUserOperatorWinsAndLettersFormOperators) {
    OpenParser p;
    p.defineOprt("<<", [](double a, double b) { return a * 100 + b; }, 4);
    p.defineOprt("mod", [](double a, double b) { return std::fmod(a, b); }, 6);
    p.defineOprt("m", [](double a, double b) { return a - b; }, 6);
    p.setExpression("7 << 2");
    EXPECT_EQ(p.eval(), 702);
    p.setExpression("7 mod 4");
    EXPECT_EQ(p.eval(), 3);
    p.setExpression("7 m 4");
    EXPECT_EQ(p.eval(), 3);
    // The built-in "<" and "<=" stay built-in.
    p.setExpression("1 <= 2");
    EXPECT_EQ(p.eval(), 1);
    // The token of a user operator carries the whole run as its text.
    p.setExpression("7 modx");
    p.reader().ReadNextToken();
    const mu::ParserToken op = p.reader().ReadNextToken();
    EXPECT_EQ(op.GetCode(), mu::cmOPRT_BIN);
    EXPECT_EQ(op.GetAsString(), "modx");
    EXPECT_EQ(p.reader().GetPosition(), 5);  // behind "mod", not behind the run
}

TEST(ParserTokenReader, LiteralRecognisersAddedLaterAreTriedFirst) {
    // Literal forms of the kind the cell code language adds after the default number reader.
    struct LiteralParser : mu::Parser {
        static int binary(const char* text, int* pos, double* val) {
            int i = 0;
            double v = 0;
            while (text[i] == '0' || text[i] == '1') v = v * 2 + (text[i++] - '0');
            if (i == 0 || text[i] != 'b') return 0;
            *pos += i + 1;
            *val = v;
            return 1;
        }
        static int hex(const char* text, int* pos, double* val) {
            int i = 0;
            unsigned v = 0;
            for (;; ++i) {
                const char c = text[i];
                const int d = c >= '0' && c <= '9' ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
                if (d < 0) break;
                v = v * 16 + static_cast<unsigned>(d);
            }
            if (i == 0 || text[i] != 'h') return 0;
            *pos += i + 1;
            *val = v;
            return 1;
        }
        LiteralParser() {
            addValIdent(binary);
            addValIdent(hex);
        }
    } p;
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"7Fh", 127}, {"0FFh", 255}, {"101b", 5}, {"1bh", 27}, {"12", 12}, {"1e3", 1000}, {"7Fh + 1", 128}};
    for (const auto& c : cases) {
        p.setExpression(c.text);
        EXPECT_EQ(p.eval(), c.value) << c.text;
    }
}
