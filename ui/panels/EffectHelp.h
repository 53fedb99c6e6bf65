// What the information bar's cell inspector says about an effect: the help table (113 rows keyed
// by the effect letter and two parameter characters, "*" standing for any), its lookup, the
// effect menu's 100 entries, and the edits a menu choice or a click on a parameter bar makes.
//
// The table is built once and only read afterwards; any thread may read it.
#pragma once

#include <string>
#include <vector>

namespace TQ {

struct EffectHelpRow {
    /// Which part of the parameter byte the bar edits.
    enum Part : int { kWhole = 0, kX = 1, kY = 2, kXY = 3, kNone = 255 };
    char key[4];
    std::string title;
    int minimum = 0, maximum = 255;
    /// 0 none, 1 one hexadecimal digit, 2 up to 64, 3 up to 127, 4 up to 255.
    int bar = 0;
    int part = kNone;
    std::string first, second;
    /// The steps of the bar's graph: 16 for a digit, 65, 128 and 256 for bars 2, 3 and 4.
    int steps() const;
};

/// Every row in table order (113).
const std::vector<EffectHelpRow>& effectHelpRows();

/// The row for a cell's effect letter and parameter byte (`hasParameter` false: the parameter's
/// characters are not hexadecimal). `rememberedKind` is the channel's remembered parameter kind:
/// for a parameter "00" or one that is not hexadecimal, 1 makes the first and 2 the second
/// character "*". Null when no row fits.
const EffectHelpRow* effectHelp(char letter, int parameter, bool hasParameter, int rememberedKind);
const EffectHelpRow* effectHelpByKey(const char* key);

/// One entry of the effect menu: a code ("-" a separator, "-G" a group heading named by the label)
/// and its label.
struct EffectMenuEntry {
    const char* code;
    const char* label;
};
const std::vector<EffectMenuEntry>& effectMenuEntries();

/// A chosen menu code applied to an effect: its first character becomes the letter; a second
/// character other than "x" sets the first digit (its hexadecimal value, 0 for other letters), a
/// third other than "x" and "y" the second digit.
void applyEffectCode(const char* code, char& letter, int& parameter);
/// A click on a parameter bar: `firstBar` sets what the row's part names (the whole byte, or the
/// first digit for x and x-and-y rows, the second for y rows), the second bar the second digit;
/// then the parameter is clamped to the row's range in the parts the row names.
void applyBarValue(const EffectHelpRow& row, bool firstBar, int value, int& parameter);
/// The parameter clamped to the row's range: the whole byte, or each digit the row's part names.
int clampToRow(const EffectHelpRow& row, int parameter);

}  // namespace TQ
