// A compiled expression: a flat array of steps in reverse Polish order, run on a stack of
// doubles by ParserBase. The builder folds operators on two finite constants as they are emitted,
// counts the stack depth the steps need and, when closed, sets the jump distances of conditionals.
#pragma once

#include "engine/formula/ParserTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mu {

/// How the evaluator dispatches a step: the command code with the shape of a call folded in, so
/// the evaluator needs a single switch per step.
// clang-format off
enum class RpnOp : std::uint8_t {
    Le, Ge, Neq, Eq, Lt, Gt, Add, Sub, Mul, Div, Pow, And, Or,
    Val, If, Else, EndIf, End,
    Call0, Call1, Call2, Call3, Call4, Call5, Call6, Call7, Call8, Call9, Call10,  ///< a function of 0-10 arguments
    FunMulti,      ///< variable number of arguments
    FunTooMany,    ///< more than 10 fixed arguments: refused when run
    StrFun,        ///< string function, argument count 0
    StrFunValue,   ///< string function with a number, argument count -1
    Unknown,
    // A value or a call without arguments fused with the arithmetic or comparison step after it
    // (see ParserByteCode::fuse). The second step stays in place and is stepped over.
    ValAdd, ValSub, ValMul, ValDiv, ValLe, ValGe, ValNeq, ValEq, ValLt, ValGt,
    Fun0Add, Fun0Sub, Fun0Mul, Fun0Div,
    // Two typed variables and the operator after them, a typed variable and the operator after
    // it, or a typed variable and the one-number call after it (see ParserByteCode::fuseVariables). The steps after stay in place.
    VarVarAdd, VarVarSub, VarVarMul, VarVarDiv, VarVarLe, VarVarGe, VarVarNeq, VarVarEq, VarVarLt, VarVarGt,
    VarAdd, VarSub, VarMul, VarDiv, VarLe, VarGe, VarNeq, VarEq, VarLt, VarGt,
    VarCall1,
    // A call without arguments fused with the comparison after it, or with the one-number call
    // that takes its result (see ParserByteCode::fuse).
    Fun0Le, Fun0Ge, Fun0Neq, Fun0Eq, Fun0Lt, Fun0Gt, Fun0Call1,
    // A call without arguments before one joined with its operator: both calls and the operator
    // (three steps) in one dispatch. The steps after stay in place.
    Fun0Fun0Add, Fun0Fun0Sub, Fun0Fun0Mul, Fun0Fun0Div, Fun0Fun0Le, Fun0Fun0Ge, Fun0Fun0Neq, Fun0Fun0Eq,
    Fun0Fun0Lt, Fun0Fun0Gt,
};
// clang-format on

/// One bytecode step.
struct RpnToken {
    CmdCode code = cmUNKNOWN;
    RpnOp op = RpnOp::Unknown;
    union {
        int argc = 0;  ///< call steps: n for n numbers, -n for a variable-count call with n; string calls 0 or -1
        int offset;    ///< cmIF and cmELSE: steps to the matching cmELSE or cmENDIF
        int slot;      ///< Var steps: the variable of this step's value
    };
    union {
        int stringIndex = -1;  ///< string calls: index into the parser's string buffer
        int secondSlot;        ///< VarVar steps: the variable of the next step's value
    };
    union {
        double value = 0;          ///< cmVAL
        GenericFunction function;  ///< cmFUNC, cmFUNC_STR
    };
};

class ParserByteCode {
public:
    /// Room for a typical formula's tokens, so that compiling it allocates nothing more.
    static constexpr std::size_t kTypicalTokens = 50;

    ParserByteCode();
    /// With room for `tokens` tokens (0: none yet).
    explicit ParserByteCode(std::size_t tokens);
    /// Makes room for at least `tokens` tokens.
    void reserve(std::size_t tokens);

    void addValue(double value);
    /// cmLE to cmLOR; folds with the two steps before it when both are finite values.
    void addOperator(CmdCode code);
    /// cmIF, cmELSE or cmENDIF; the jump distances are set by finalize().
    void addIfElse(CmdCode code);
    /// A call of n numbers (argumentCount n), or of a variable-count function with n (-n).
    void addFunction(GenericFunction function, int argumentCount);
    /// A string function: argumentCount 0 (string only) or -1 (a number and a string).
    void addStringFunction(GenericFunction function, int argumentCount, int stringIndex);
    /// Appends the end step and fixes the jumps. Raises the empty-stack error for an else or
    /// end-if without its opening step.
    void finalize();
    void clear();

    /// Walks the finished steps as the evaluator would, both ways through every conditional,
    /// and checks that no step takes more values than the stack holds, that both branches of a
    /// conditional leave the same depth, and that every jump lands on its partner. On success
    /// gives the depth left at the end and the deepest point; the evaluator then cannot leave
    /// its stack buffer whatever the expression was.
    bool verify(int& finalDepth, int& maxDepth) const;

    /// Joins a value or a call without arguments with the operator step that follows it, and a
    /// call without arguments with a one-number call of its result, for evaluation without
    /// hooks: one dispatch instead of two and no trip through the stack. Only
    /// the dispatch codes change; the steps, their command codes and the step count stay.
    /// Without `calls` only values are joined (evaluation whose hook watches calls).
    void fuse(bool calls = true);

    /// For evaluation that reads typed variables itself (ParserBase::setTypedVariables): joins
    /// two values that are variables (NaNs of `tag` with a slot below `count`), or one, with the
    /// watched operator after them, and a variable with a one-number call after it when calls
    /// are watched. The steps keep their values, which run as before whenever a variable does not
    /// hold a finite number; only the producer's dispatch code changes and it records the slots.
    /// Runs before fuse(false), which may still join the second value with its operator.
    void fuseVariables(std::uint8_t tag, int count, std::uint64_t watched);

    std::size_t size() const { return m_vRPN.size(); }
    /// Slots the evaluator's stack needs: the deepest point counted while building, plus slot 0.
    std::size_t maxStackSize() const { return m_iMaxStackSize + 1; }
    const RpnToken* base() const { return m_vRPN.data(); }
    /// The steps for rewriting a value in place (values bound at evaluation). A value joined by
    /// fuseVariables is read from its slot on the fast path: only other values may be rewritten.
    RpnToken* data() { return m_vRPN.data(); }
    const std::vector<RpnToken>& steps() const { return m_vRPN; }

private:
    void grow(int by);

    int m_iStackPos = 0;
    std::size_t m_iMaxStackSize = 0;
    std::vector<RpnToken> m_vRPN;
};

}  // namespace mu
