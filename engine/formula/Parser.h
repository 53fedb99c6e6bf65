// The ready-to-use expression parser: the parser base with the number reader, the standard
// character sets, the maths functions, the constants _pi and _e and the unary minus. The cell
// code parser derives from it and adds the language's vocabulary on top.
#pragma once

#include "engine/formula/ParserBase.h"

#include <string>

namespace mu {

class Parser : public ParserBase {
public:
    Parser();
    ~Parser() override;

    /// Registers a function under a name, replacing an earlier one of that name. The forms:
    /// 0, 1, 2, 3 or 5 numbers; any number of numbers (MultiFun, at least one); a string
    /// (StrFun1); a number and a string (StrFun2). String functions also run once while their
    /// expression is compiled.
    void defineFun(const std::string& name, Fun0 f, bool optimisable = true);
    void defineFun(const std::string& name, Fun1 f, bool optimisable = true);
    void defineFun(const std::string& name, Fun2 f, bool optimisable = true);
    void defineFun(const std::string& name, Fun3 f, bool optimisable = true);
    void defineFun(const std::string& name, Fun5 f, bool optimisable = true);
    void defineFun(const std::string& name, MultiFun f, bool optimisable = true);
    void defineFun(const std::string& name, StrFun1 f, bool optimisable = true);
    void defineFun(const std::string& name, StrFun2 f, bool optimisable = true);

    /// The number reader: the longest floating-point number at the start of the text in the
    /// classic notation with "." as decimal point whatever the locale (decimal with exponent,
    /// hexadecimal with binary exponent, inf, infinity, nan).
    static int IsVal(const char* text, int* position, double* value);

protected:
    void InitCharSets() override;
    void InitFun() override;
    void InitConst() override;
    void InitOprt() override;
    bool usesHooks() const override;
};

}  // namespace mu
