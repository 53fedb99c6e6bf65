// The expression core of the cell code language: the tables of names an expression may use,
// the compiler from one expression text to reverse Polish bytecode, and the evaluator of that
// bytecode. Every expression yields one double; typed values of the cell code language travel
// as NaN payloads, which the core moves without looking at them and which derived parsers
// interpret through tokenHook and isFalse.
//
// A parser object is used by one thread at a time and is never re-entered from a function it
// calls. Compiling may allocate; evaluating compiled bytecode never does.
#pragma once

#include "engine/formula/ParserByteCode.h"
#include "engine/formula/ParserCallback.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/ParserStack.h"
#include "engine/formula/ParserToken.h"
#include "engine/formula/ParserTokenReader.h"
#include "engine/formula/ParserTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mu {

class ParserBase {
    friend class ParserTokenReader;

public:
    using funmap_type = std::map<std::string, ParserCallback>;
    using valmap_type = std::map<std::string, double>;

    ParserBase();
    virtual ~ParserBase();
    ParserBase(const ParserBase&) = delete;
    ParserBase& operator=(const ParserBase&) = delete;

    //==============================================================================================
    // Definitions. Each one checks the name, replaces an earlier definition of the same name in
    // the same table and drops the compiled state, so the next eval() compiles again.

    void defineNameChars(const char* chars) { m_sNameChars = chars; }
    void defineOprtChars(const char* chars) { m_sOprtChars = chars; }
    void defineInfixOprtChars(const char* chars) { m_sInfixOprtChars = chars; }
    const std::string& validNameChars() const { return m_sNameChars; }
    const std::string& validOprtChars() const { return m_sOprtChars; }
    const std::string& validInfixOprtChars() const { return m_sInfixOprtChars; }

    /// Defines or redefines a named constant. Constants enter the bytecode as values, so a change
    /// costs a compilation at the next eval().
    void defineConst(const std::string& name, double value);
    /// A binary operator; the 18 built-in operator texts are refused (BuiltInOperatorConflict).
    void defineOprt(const std::string& name, Fun2 function, int precedence,
                    Associativity associativity = Associativity::Left, bool optimisable = false);
    /// A prefix operator of one argument.
    void defineInfixOprt(const std::string& name, Fun1 function, int precedence, bool optimisable = true);
    /// Hands a literal recogniser to the token reader (see ParserTokenReader::AddValueRecogniser).
    void addValIdent(ValueRecogniser recogniser);

    /// The built-in operator texts indexed by command code (cmLE to cmELSE), null-terminated.
    static const char* const* builtInOperators();

    //==============================================================================================
    // Expression, compilation and evaluation.

    /// Gives the text to the token reader and drops the compiled state.
    void setExpression(const std::string& expression);
    /// The expression text held by the token reader.
    const std::string& expression() const;

    /// Drops the compiled state: the next eval() compiles again.
    void reInit();
    /// Compiles the current expression into bytecode; raises ParserError on failure.
    void compile();
    /// Evaluates, compiling first when the parser is not compiled.
    double eval() { return m_bPlainReady ? runFast<false>() : (this->*m_pParseFormula)(); }
    double compileAndEvaluate();
    /// Runs the compiled bytecode (compiling first when there is none). Allocates nothing.
    double evaluateBytecode();

    /// A compilation kept aside: the expression text with everything compiling made of it.
    struct CompiledCode {
        std::string expression;
        // Empty until a compilation is kept here: a cache holds thousands of these, most unused.
        ParserByteCode rpn{0};
        std::vector<std::string> strings;
        std::vector<std::pair<int, int>> positions;
        std::vector<double> stack;
        int finalResultIndex = 0;
        bool compiled = false;
    };
    /// Exchanges the parser's expression and compiled state with `other`. Nothing is copied or
    /// allocated, so a compilation kept aside can be run on the audio thread.
    void swapCompiled(CompiledCode& other);

    /// Raises a ParserError of the code with the current expression text.
    [[noreturn]] void raiseError(ParserErrorCode code, int position = -1, const std::string& token = {}) const;

    //==============================================================================================
    // State of the last compilation and evaluation, read by error reporting and by tests.

    const ParserByteCode& byteCode() const { return m_vRPN; }
    /// Bytecode steps run by the last evaluation; after a failure, the steps completed before it.
    int stepCount() const { return m_iStepCount; }
    /// For each expression position reached while compiling (ascending), the bytecode steps
    /// emitted up to it: with stepCount() it locates where an evaluation failed.
    const std::vector<std::pair<int, int>>& positionMap() const { return m_mPosStep; }
    /// The stack slot that holds the result after evaluation.
    int finalResultIndex() const { return m_nFinalResultIdx; }
    const std::vector<std::string>& stringBuffer() const { return m_vStringBuf; }
    bool isCompiled() const { return m_bCompiled; }

protected:
    //==============================================================================================
    // Hooks for derived parsers.

    /// Decides a condition at run time for every "?" that runs; true takes the else branch.
    /// The base: exactly 0 is false (NaN is not). An override must decide 0 as false and 1 as
    /// true as the base does: evaluation may decide those two itself without calling it.
    virtual bool isFalse(double value) const { return value == 0; }
    virtual void InitCharSets() = 0;
    virtual void InitFun() = 0;
    virtual void InitConst() = 0;
    virtual void InitOprt() = 0;
    /// Not called by the core; kept for derived parsers.
    virtual void OnDetectVar(std::string* /*expression*/, int& /*start*/, int& /*end*/) {}
    /// Called before every bytecode step with the step, the stack and the index of its top.
    /// Returning true means the hook did the step's work and the evaluator moves on without
    /// its own action (a taken-over cmIF or cmELSE does not jump). A hook may rewrite slots and
    /// lower the top index but must never leave more values than the step's own action would:
    /// the stack is sized from the steps' own effects. The base does nothing.
    virtual bool tokenHook(const RpnToken& /*step*/, double* /*stack*/, int* /*top*/) { return false; }
    /// Lets a derived parser give a text for a value; not called by the core.
    virtual bool valueHook(std::string& /*text*/, double /*value*/) { return false; }
    /// Whether evaluation must call tokenHook and isFalse. The default answers true; a parser
    /// whose dynamic type keeps the base's hooks may answer false to be evaluated without them
    /// (the results are the same, only faster).
    virtual bool usesHooks() const { return true; }

    /// Narrows the steps offered to tokenHook to those whose command code has its bit set in the
    /// mask (bit n for code n); all by default. A derived parser whose hook answers "not handled"
    /// for every other code sets this so that evaluation does not call it for nothing: the hook
    /// runs before every step of the hot path of playback. Steps are counted all the same.
    void setTokenHookCodes(std::uint64_t mask) { m_iHookCodes = mask; }
    /// Declares that tokenHook answers "not handled" and changes nothing whenever none of the
    /// numbers an operator or a numeric call takes is a NaN (the typed values of a derived
    /// language are NaNs). Evaluation then keeps plain numbers in registers and offers those
    /// steps to the hook only when a NaN reaches them; other steps are offered as before.
    void setTokenHookOnlyForNaN(bool only) { m_bNaNHook = only; }
    /// With setTokenHookOnlyForNaN: a NaN whose low byte is `tag` stands for a variable, slot
    /// (bits >> 8) & 0xFFFFFFFF of typedVariableTable() when below `count`. The derived parser
    /// vouches that its hook treats a watched operator or numeric call whose operands are each a
    /// finite number or such a variable holding one as the step applied to those numbers, so
    /// evaluation reads them itself instead of calling the hook. A count of 0 turns this off.
    void setTypedVariables(std::uint8_t tag, int count) {
        m_iVariableTag = tag;
        m_nVariables = count;
    }
    /// The variables' values for the evaluation about to run; read once per evaluation.
    virtual const double* typedVariableTable() const { return nullptr; }

    /// The common path of every definition of a callable.
    void addCallback(const std::string& name, const ParserCallback& callback, funmap_type& target,
                     const std::string& charSet);

    funmap_type m_FunDef;
    funmap_type m_InfixOprtDef;
    funmap_type m_OprtDef;
    valmap_type m_ConstDef;

    std::unique_ptr<ParserTokenReader> m_pTokenReader;
    int m_iStepCount = 0;
    std::vector<std::pair<int, int>> m_mPosStep;

private:
    using ParseFunction = double (ParserBase::*)();

    int precedence(const ParserToken& tok) const;
    void applyFunc(int argCount);
    void applyStrFunc(const ParserToken& funTok);
    void applyBinOprt();
    void applyIfElse();
    void applyRemainingOprt();
    int readerPosition() const { return m_pTokenReader->GetPosition(); }
    /// Guarded: a hook that acts on NaNs only; otherwise the base's hooks (none run).
    template <bool Guarded>
    double runFast();
    double runHooked();
    ParseFunction compiledRunner() const;
    double callString(const RpnToken& tok, double value) const;

    ParseFunction m_pParseFormula = &ParserBase::compileAndEvaluate;
    ParserByteCode m_vRPN;
    std::vector<std::string> m_vStringBuf;
    bool m_bBuiltInOp = true;
    std::string m_sNameChars;
    std::string m_sOprtChars;
    std::string m_sInfixOprtChars;
    int m_nIfElseCounter = 0;
    std::vector<double> m_vStackBuffer;
    int m_nFinalResultIdx = 0;
    bool m_bHooks = true;
    std::uint64_t m_iHookCodes = ~std::uint64_t{0};
    bool m_bNaNHook = false;
    std::uint8_t m_iVariableTag = 0;
    int m_nVariables = 0;
    bool m_bCompiled = false;
    bool m_bPlainReady = false;  // compiled, and evaluated without hooks: eval() goes straight there

    // Compile state, kept between compilations so that compiling again reuses the room.
    ParserStack<ParserToken> m_stOpt;
    ParserStack<ParserToken> m_stVal;
    ParserStack<int> m_stArgCount;
    std::vector<ParserToken> m_vArgs;
};

}  // namespace mu
