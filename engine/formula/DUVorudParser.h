// The parser of the cell code language: the default expression parser with the language's
// character sets (operators may be spelled with letters and the middle dot), its vocabulary
// (note specials, property selectors, variables a-z, the synthesiser and guitar names, the
// hexadecimal and binary literals, the ";" sequence operator), the meaning of the ordinary
// operators for typed values, and the pre-processor as its expression setter.
//
// The built-ins that read and change the song are registered by the parts of the language that
// define them, through addVocabulary; each parser runs every registered vocabulary when it is
// built.
#pragma once

#include "engine/formula/FormulaContext.h"
#include "engine/formula/Parser.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TQ {
class CodeErrors;
class DUVorudSubrow;
class Module;
class Pattern;
class CodeSlot;
}

namespace TQ::Formula {

class DUVorudParser : public mu::Parser {
public:
    /// Registers more names on a parser under construction (functions, operators, constants).
    using Vocabulary = void (*)(DUVorudParser& parser);

    /// The character sets and vocabulary, then every added vocabulary in the order added. The
    /// process's formula context is cleared for a new pass. Never throws: a registration error
    /// is logged ("ERROR: Formula initialisation error > ...") and the parser keeps what was
    /// registered before it.
    DUVorudParser();
    ~DUVorudParser() override;

    /// Adds a vocabulary that parsers built from now on register. Call it before parsers are
    /// built, from one thread; adding the same function twice has no further effect.
    static void addVocabulary(Vocabulary vocabulary);

    /// Compiles code text: the pre-processor rewrites it into one expression of the core's
    /// syntax, which replaces the parser's expression. With `assignment`, the text is the right
    /// side of an assignment and its last "." becomes the middle dot. Raises mu::ParserError when
    /// the text cannot be rewritten; the parser then holds no expression (evaluating fails) and
    /// the text is not taken as compiled, so the next evaluation of it reports the error again.
    void SetExpr(const std::string& code, bool assignment = false);

    /// The text last given to SetExpr successfully (evaluation recompiles only when a text
    /// differs from it).
    const std::string& lastSource() const { return lastSource_; }
    bool hasSource() const { return hasSource_; }
    /// The code after line joining and lower-casing, as the pre-processor scanned it.
    const std::string& joinedSource() const { return joinedSource_; }

    bool busy() const { return busy_; }
    void setBusy(bool busy) { busy_ = busy; }

    /// The code messages list of the editor that runs this parser, or null.
    CodeErrors* codeErrors() const { return codeErrors_; }
    void setCodeErrors(CodeErrors* list) { codeErrors_ = list; }

    //==============================================================================================
    // Evaluation. Errors never leave these: they are logged (type 1, value 1) and added to the
    // code messages list when the parser has one.

    /// Evaluates a code text (recompiled only when it differs from the last one) and answers
    /// its result; null after an error, and at once when the parser is already evaluating.
    double evaluateText(const std::string& code, bool assignment);
    /// Evaluates one formula member of a cell: member 9 (the cell's code) only runs, any other
    /// member's result is stored into that column. A text of spaces, line feeds and comments
    /// is skipped. A nested call is refused with a log line.
    void evaluateCell(DUVorudSubrow& cell, const std::string& code, int member);
    /// The cell's code first, then every other formula member in list order, each counted in
    /// the shared statistics. Empties the playback command ring first.
    void runProfiled(DUVorudSubrow& cell);
    /// Playback: the context takes the song, slot, pattern and position, then runProfiled.
    /// Without `record`, reads are not recorded for this cell.
    void evaluateRowCell(DUVorudSubrow& cell, Module* module, CodeSlot* slot, Pattern* pattern,
                         const FormulaContext::CellPosition& position, bool record);
    /// The editor: the context takes the song, pattern and position (the slot stays), then
    /// runProfiled.
    void evaluateEditorCell(DUVorudSubrow& cell, Module* module, Pattern* pattern,
                            const FormulaContext::CellPosition& position, bool record);
    /// Logs an error of this parser for a cell and member, and lists it.
    void reportError(const mu::ParserError& error, const FormulaContext::CellPosition& position, int member,
                     const std::string& code);

    //==============================================================================================
    // Compiled code kept per text. Playback evaluates the same cell and macro texts over and over;
    // with a cache each text is compiled once and run from its kept bytecode after that. An entry
    // belongs to one text object (a formula's or a macro section's) and is compiled again when
    // that text changed since; code that fails to compile is not kept, so every evaluation of it
    // reports the error again.

    /// Keeps up to `entries` compiled texts (at least 4). Compiling a text not kept replaces the
    /// least recently used of the four entries it may go to.
    void enableCompileCache(int entries);
    /// The named constants whose values are bound at each evaluation (at most 8), such as an
    /// effect macro's parameter digits: compiled code keeps a place for each, so a new value
    /// costs no compilation.
    static constexpr int kBoundConstants = 8;
    void setBoundConstants(const std::vector<std::string>& names);
    /// The value of bound constant `index` for the evaluations that follow.
    void bindConstant(int index, double value);
    /// The same by name; false (nothing bound) when the name is not a bound constant.
    bool bindConstant(std::string_view name, double value);
    /// How many times this parser compiled code (tests and benchmarks read it).
    std::uint64_t compileCount() const { return compileCount_; }
    /// Compiles a code text into the kept compilations without running it, so that its first
    /// run (on the audio thread) compiles nothing. False, with nothing kept, when no compilations
    /// are kept or the text does not compile (its first run then reports the error).
    bool precompile(const std::string& code);

    /// For an address or labelled cell, the code text of the addressed cell; false for other
    /// values and for a cell without code.
    bool valueHook(std::string& text, double value) override;

    /// The modulation source a value names (0-13), or -1.
    static int modulationSource(double value);

    /// The cells a value names: an address or labelled cell (its labelled range when a label
    /// starts there; `pattern` becomes the pattern the address names), or a range (`pattern`
    /// stays as the caller set it); a variable is followed first. False for other values,
    /// ramps and addresses of patterns that do not exist. Defined in CellAccess.cpp.
    static bool decodeAddress(double value, CellAddress& first, CellAddress& last, Pattern*& pattern);

    /// The two literal forms: binary digits followed by "b", hexadecimal digits followed by "h".
    static int readBinary(const char* text, int* position, double* value);
    static int readHexadecimal(const char* text, int* position, double* value);

protected:
    bool isFalse(double value) const override;
    void InitCharSets() override;
    bool tokenHook(const mu::RpnToken& step, double* stack, int* top) override;
    const double* typedVariableTable() const override;

private:
    void registerVocabulary();
    void registerConstants();

    struct CachedCode;
    struct CompileCache;
    class CachedRun;
    /// Compiles the text when needed (cache, or the last text kept) and evaluates it; raises
    /// mu::ParserError. `run` keeps a cached entry in the parser until the caller's report is done.
    double compileAndRun(const std::string& code, bool assignment, CachedRun& run);
    /// The kept compilation of the text, compiled first when there is none; raises mu::ParserError.
    CachedCode& compiledEntry(const std::string& code, bool assignment);

    struct CacheDeleter {
        void operator()(CompileCache* cache) const;
    };
    std::unique_ptr<CompileCache, CacheDeleter> cache_;
    std::array<std::string, kBoundConstants> boundNames_;
    std::array<double, kBoundConstants> boundValues_{};
    int boundCount_ = 0;
    std::uint64_t compileCount_ = 0;

    CodeErrors* codeErrors_ = nullptr;
    std::string joinedSource_;
    std::string lastSource_;
    bool hasSource_ = false;
    bool lastAssignment_ = false;
    bool busy_ = false;
};

}  // namespace TQ::Formula
