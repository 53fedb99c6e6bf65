// Helpers shared by the expression core tests.
#pragma once

#include "engine/formula/Parser.h"
#include "engine/formula/TypedValue.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

namespace formula_test {

/// Evaluates a text with a fresh default parser.
inline double evaluate(const std::string& text) {
    mu::Parser p;
    p.setExpression(text);
    return p.eval();
}

/// The error a text raises when compiled and evaluated, or none.
inline std::optional<mu::ParserError> errorOf(mu::ParserBase& p, const std::string& text) {
    p.setExpression(text);
    try {
        p.eval();
    } catch (const mu::ParserError& e) {
        return e;
    }
    return std::nullopt;
}

inline std::optional<mu::ParserError> errorOf(const std::string& text) {
    mu::Parser p;
    return errorOf(p, text);
}

/// A quiet NaN carrying a payload, as the cell code language packs its typed values.
inline double taggedNaN(std::uint64_t payload) {
    return std::bit_cast<double>(0x7FF8000000000000ULL | (payload & 0x0007FFFFFFFFFFFFULL));
}

using TQ::Formula::bitsOf;

/// Exposes the protected parts of the default parser that the tests look into.
class OpenParser : public mu::Parser {
public:
    using mu::Parser::m_FunDef;
    using mu::Parser::m_pTokenReader;
    mu::ParserTokenReader& reader() { return *m_pTokenReader; }
};

}  // namespace formula_test
