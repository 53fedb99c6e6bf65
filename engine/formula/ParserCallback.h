// The definition of a function or operator as a parser stores it and as a token carries it.
#pragma once

#include "engine/formula/ParserTypes.h"

namespace mu {

class ParserCallback {
public:
    /// No function: refused by every definition (InvalidCallbackPointer).
    ParserCallback() = default;

    ParserCallback(GenericFunction address, int argumentCount, int precedence, Associativity associativity,
                   CmdCode code, ValueType type, bool optimisable)
        : m_pFun(address),
          m_iArgc(argumentCount),
          m_iPri(precedence),
          m_eOprtAsct(associativity),
          m_iCode(code),
          m_iType(type),
          m_bAllowOpti(optimisable) {}

    /// A function of numbers: argumentCount 0 to 5, or -1 for any number (MultiFun).
    static ParserCallback function(GenericFunction f, int argumentCount, bool optimisable) {
        return {f, argumentCount, -1, Associativity::None, cmFUNC, ValueType::Number, optimisable};
    }
    /// A function taking a string: argumentCount 0 for StrFun1, -1 for StrFun2.
    static ParserCallback stringFunction(GenericFunction f, int argumentCount, bool optimisable) {
        return {f, argumentCount, -1, Associativity::None, cmFUNC_STR, ValueType::String, optimisable};
    }
    static ParserCallback binaryOperator(Fun2 f, int precedence, Associativity associativity, bool optimisable) {
        return {reinterpret_cast<GenericFunction>(f), 2, precedence, associativity, cmOPRT_BIN, ValueType::Number,
                optimisable};
    }
    static ParserCallback infixOperator(Fun1 f, int precedence, bool optimisable) {
        return {reinterpret_cast<GenericFunction>(f), 1, precedence, Associativity::None, cmOPRT_INFIX,
                ValueType::Number, optimisable};
    }

    GenericFunction GetAddr() const { return m_pFun; }
    int GetArgc() const { return m_iArgc; }
    int GetPri() const { return m_iPri; }
    Associativity GetAssociativity() const { return m_eOprtAsct; }
    CmdCode GetCode() const { return m_iCode; }
    ValueType GetType() const { return m_iType; }
    /// Stored with the definition; the compiler does not fold calls whatever it says.
    bool IsOptimizable() const { return m_bAllowOpti; }

private:
    GenericFunction m_pFun = nullptr;
    int m_iArgc = 0;
    int m_iPri = -1;
    Associativity m_eOprtAsct = Associativity::None;
    CmdCode m_iCode = cmUNKNOWN;
    ValueType m_iType = ValueType::None;
    bool m_bAllowOpti = false;
};

}  // namespace mu
