// One token of an expression, as the token reader delivers it and the compiler stacks it.
#pragma once

#include "engine/formula/ParserCallback.h"
#include "engine/formula/ParserTypes.h"

#include <optional>
#include <string>

namespace mu {

class ParserToken {
public:
    /// The empty token: cmUNKNOWN, no value, no callback.
    ParserToken() = default;

    /// A token of a given code (never cmVAR, cmVAL or cmFUNC) and text.
    ParserToken& Set(CmdCode code, const std::string& text);
    /// A function or user operator: its code and type come from the callback.
    ParserToken& Set(const ParserCallback& callback, const std::string& text);
    /// A value (literal, named constant or a compiled result).
    ParserToken& SetVal(double value, const std::string& text = {});
    /// A string literal with its index in the parser's string buffer.
    ParserToken& SetString(const std::string& text, int index);
    void SetIdx(int index) { m_iIdx = index; }

    /// The callback's code or type when the token holds one, else the token's own.
    CmdCode GetCode() const { return m_pCallback ? m_pCallback->GetCode() : m_iCode; }
    ValueType GetType() const { return m_pCallback ? m_pCallback->GetType() : m_iType; }

    /// The value of a cmVAL token; any other token raises NumberExpected without a position.
    double GetVal() const;
    /// The string index of a cmSTRING token whose index is set; else InternalError.
    int GetIdx() const;
    /// From the callback; without one (or without a function in it) InternalError.
    int GetArgCount() const;
    GenericFunction GetFuncAddr() const;
    /// True when the token holds a callback with a function (the non-raising form of GetFuncAddr).
    bool HasFuncAddr() const { return m_pCallback && m_pCallback->GetAddr() != nullptr; }

    const ParserCallback* GetCallback() const { return m_pCallback ? &*m_pCallback : nullptr; }
    const std::string& GetAsString() const { return m_strTok; }
    /// A second text carried with the token; the reader leaves it empty.
    const std::string& GetStringValue() const { return m_strVal; }

private:
    CmdCode m_iCode = cmUNKNOWN;
    ValueType m_iType = ValueType::None;
    double* m_pTok = nullptr;  // value pointer: always null, the language has no core variables
    int m_iIdx = -1;
    std::string m_strTok;
    std::string m_strVal;
    double m_fVal = 0;
    std::optional<ParserCallback> m_pCallback;  // an owned copy, copied with the token
};

}  // namespace mu
