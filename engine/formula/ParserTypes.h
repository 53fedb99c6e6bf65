// Shared vocabulary of the expression core: command codes, value kinds, associativity and the
// shapes of the functions that expressions call.
#pragma once

namespace mu {

/// What a token or a bytecode step is. Codes 0 to 17 are also the positions of the built-in
/// operators in ParserBase::builtInOperators(), which is how the token reader assigns them.
enum CmdCode : int {
    cmLE = 0,
    cmGE = 1,
    cmNEQ = 2,
    cmEQ = 3,
    cmLT = 4,
    cmGT = 5,
    cmADD = 6,
    cmSUB = 7,
    cmMUL = 8,
    cmDIV = 9,
    cmPOW = 10,
    cmLAND = 11,
    cmLOR = 12,
    cmASSIGN = 13,
    cmBRACKET_OPEN = 14,
    cmBRACKET_CLOSE = 15,
    cmIF = 16,
    cmELSE = 17,
    cmENDIF = 18,   ///< made by the compiler only
    cmARG_SEP = 19,
    cmVAR = 20,     ///< never produced: the language has no core variables
    cmVAL = 21,
    // 22 to 26 are reserved.
    cmFUNC = 27,
    cmFUNC_STR = 28,
    // 29 is reserved.
    cmSTRING = 30,
    cmOPRT_BIN = 31,
    // 32 is reserved (postfix operators).
    cmOPRT_INFIX = 33,
    cmEND = 34,
    cmUNKNOWN = 35,
};

/// The kind of value a token stands for.
enum class ValueType : int { String = 0, Number = 1, None = 2 };

/// Grouping of a binary operator against another of the same precedence.
enum class Associativity : int { Left = 0, Right = 1, None = 2 };

/// Function addresses are stored untyped and cast back to their real shape by argument count
/// and command code; casting between function pointer types and back is well defined.
using GenericFunction = void (*)();

using Fun0 = double (*)();
using Fun1 = double (*)(double);
using Fun2 = double (*)(double, double);
using Fun3 = double (*)(double, double, double);
using Fun4 = double (*)(double, double, double, double);
using Fun5 = double (*)(double, double, double, double, double);
using Fun6 = double (*)(double, double, double, double, double, double);
using Fun7 = double (*)(double, double, double, double, double, double, double);
using Fun8 = double (*)(double, double, double, double, double, double, double, double);
using Fun9 = double (*)(double, double, double, double, double, double, double, double, double);
using Fun10 = double (*)(double, double, double, double, double, double, double, double, double, double);
/// Any number of arguments: the arguments in order and their count.
using MultiFun = double (*)(const double* args, int count);
/// One string argument (zero-terminated bytes).
using StrFun1 = double (*)(const char* text);
/// A number and a string.
using StrFun2 = double (*)(double value, const char* text);

/// A literal recogniser: reads a value at the start of `text` (the expression from the current
/// position, zero-terminated). Returns 1 after storing the value and advancing `*position` by the
/// bytes it consumed; any other result means no value stands here and `*position` is unchanged.
using ValueRecogniser = int (*)(const char* text, int* position, double* value);

}  // namespace mu
