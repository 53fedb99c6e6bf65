// The effect help table and the effect menu of the cell inspector.
#include "ui/panels/EffectHelp.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace TQ {

namespace {

using Part = EffectHelpRow::Part;

// Copies exactly three characters, so key must hold at least three. The fourth is set to zero
// because rowMap builds its strings from the array as C text.
EffectHelpRow row(const char* key, std::string title, int bar, int part, int minimum, int maximum,
                  std::string first = {}, std::string second = {}) {
    EffectHelpRow r;
    std::memcpy(r.key, key, 3);
    r.key[3] = 0;
    r.title = std::move(title);
    r.bar = bar;
    r.part = part;
    r.minimum = minimum;
    r.maximum = maximum;
    r.first = std::move(first);
    r.second = std::move(second);
    return r;
}

// A row without a bar. Its text sits in first, where a bar row keeps its caption, and part kNone
// makes clampToRow hand the parameter byte back unchanged, so a reader must look at bar before
// taking first as a caption.
EffectHelpRow hint(const char* key, std::string title, std::string text, int maximum = 255) {
    return row(key, std::move(title), 0, Part::kNone, 0, maximum, std::move(text));
}

// A slide family: the "**" and "00" rows, then x0 (also F0), 0x, xF and Fx.
void slideFamily(std::vector<EffectHelpRow>& rows, char letter, const std::string& name, const char* const titles[4],
                 const std::string& starHint, const std::string& zeroHint, int hintMaximum) {
    // Builds a new string per call. The c_str() pointers passed below stay valid until the end of
    // their statement, which is enough because row copies the characters.
    auto key = [letter](const char* rest) { return std::string(1, letter) + rest; };
    const std::string code(1, letter);
    rows.push_back(hint(key("**").c_str(), name + " (" + code + "xx)", starHint, hintMaximum));
    // The exact key is tried before any pattern, so D00 gets this repeat hint and not the slide
    // row under "0*".
    rows.push_back(hint(key("00").c_str(), name + " (" + code + "xx)", zeroHint, hintMaximum));
    const std::string up = std::string(titles[0]) + " (" + code + "x0)";
    rows.push_back(row(key("*0").c_str(), up, 1, Part::kX, 0, 15, "SPEED"));
    // Without this row DF0 would match "F*" before "*0" and be described as a fine slide. The
    // exact key gives it the same title as D50.
    rows.push_back(row(key("F0").c_str(), up, 1, Part::kX, 0, 15, "SPEED"));
    // Also covers D0F, since the lookup keeps the first digit before it tries to keep the second.
    rows.push_back(row(key("0*").c_str(), std::string(titles[1]) + " (" + code + "0x)", 1, Part::kY, 0, 15, "SPEED"));
    // The digit stays within 1 to 14 because the ends belong to other rows: D0F is found as the 0x
    // row and DFF as the Fx row.
    rows.push_back(row(key("*F").c_str(), std::string(titles[2]) + " (" + code + "xF)", 1, Part::kX, 1, 14, "SPEED"));
    // A second digit of 0 would make DF0, which has the x0 title, so the range starts at 1 and a
    // click on step 0 gives DF1.
    rows.push_back(row(key("F*").c_str(), std::string(titles[3]) + " (" + code + "Fx)", 1, Part::kY, 1, 14, "SPEED"));
}

// The lookup goes by key and by how specific a pattern is, so a new row may stand anywhere as far
// as effectHelp is concerned. The order shows only to callers that walk effectHelpRows. Should two
// rows share a key, rowMap keeps the earlier one.
std::vector<EffectHelpRow> buildRows() {
    std::vector<EffectHelpRow> r;
    const std::string list = "(click or press F1 for effect list)";
    const std::string details = "(press F1 for details)";
    // effectHelp keeps the cell's letter in each pattern it tries, so an unknown letter gives null
    // and not this row. The row is reached through effectHelpByKey("***"), or with "*" itself as
    // the letter.
    r.push_back(hint("***", "(invalid effect)", list));
    r.push_back(hint(".**", "(no effect)", list));
    r.push_back(row("@**", "Set Tempo (@xx)", 4, Part::kWhole, 0, 255, "tempo"));
    r.push_back(row("A**", "Set Pattern Resolution (Axx)", 2, Part::kWhole, 0, 64, "resolution"));
    r.push_back(row("B**", "Jump to Order (Bxx)", 4, Part::kWhole, 0, 255, "order"));
    r.push_back(row("C**", "Pattern Break (Cxx)", 4, Part::kWhole, 0, 255, "row offset"));
    {
        // The titles follow the order x0, 0x, xF, Fx in which slideFamily reads them. An array in
        // another order would still compile and mislabel the rows.
        static const char* const d[] = {"Volume Slide Up", "Volume Slide Down", "Fine Volume Slide Up",
                                        "Fine Volume Slide Down"};
        slideFamily(r, 'D', "Volume Slide", d, details, "(D00 repeats last volume slide)", 255);
    }
    // 223 is 0xDF. Values from 0xE0 up are found as EEx or EFx, so the limit keeps a click on this
    // bar from turning the effect into one of those: step 240 becomes DF.
    r.push_back(row("E**", "Pitch Slide Down (Exx)", 4, Part::kWhole, 0, 223, "SPEED"));
    r.push_back(row("EF*", "Fine Pitch Slide Down (EFx)", 1, Part::kY, 0, 15, "SPEED"));
    r.push_back(row("EE*", "Extra Fine Pitch Slide Down (EEx)", 1, Part::kY, 0, 15, "SPEED"));
    r.push_back(row("F**", "Pitch Slide Up (Fxx)", 4, Part::kWhole, 0, 223, "SPEED"));
    r.push_back(row("FF*", "Fine Pitch Slide Up (FFx)", 1, Part::kY, 0, 15, "SPEED"));
    r.push_back(row("FE*", "Extra Fine Pitch Slide Up (FEx)", 1, Part::kY, 0, 15, "SPEED"));
    r.push_back(row("G**", "Portamento to pitch (Gxx)", 4, Part::kWhole, 0, 255, "SPEED"));
    // A row with two bars has one range that clampToRow applies to both digits. The two captions
    // belong to the first and the second digit in that order.
    r.push_back(row("H**", "Vibrato (Hxy)", 1, Part::kXY, 0, 15, "RATE", "DEPTH"));
    r.push_back(row("I**", "Tremor (Ixy)", 1, Part::kXY, 0, 15, "DELAY", "PERIOD"));
    r.push_back(row("J**", "Arpeggio (Jxy)", 1, Part::kXY, 0, 15, "INTERVAL", "INTERVAL"));
    {
        static const char* const k[] = {"Vibrato + Volume Slide Down", "Vibrato + Volume Slide Up",
                                        "Vibrato + Fine Volume Slide Down", "Vibrato + Fine Volume Slide Up"};
        const std::string h = "(as Dxx, continuing last Hxy)";
        slideFamily(r, 'K', "Vibrato + Volume Slide", k, h, h, 255);
        static const char* const l[] = {"Portamento + Volume Slide Down", "Portamento + Volume Slide Up",
                                        "Portamento + Fine Volume Slide Down", "Portamento + Fine Volume Slide Up"};
        const std::string g = "(as Dxx, continuing last Gxx)";
        slideFamily(r, 'L', "Portamento + Volume Slide", l, g, g, 255);
    }
    r.push_back(row("M**", "Set Channel Volume (Mxx)", 2, Part::kWhole, 0, 64, "VOLUME"));
    {
        static const char* const n[] = {"Channel Volume Slide Down", "Channel Volume Slide Up",
                                        "Fine Channel Volume Slide Down", "Fine Channel Volume Slide Up"};
        slideFamily(r, 'N', "Channel Volume Slide", n, details, "(N00 repeats last volume slide)", 255);
    }
    r.push_back(row("O**", "Set Sample Offset (Oxx)", 4, Part::kWhole, 0, 255, "OFFSET"));
    {
        static const char* const p[] = {"Panning Slide Down", "Panning Slide Up", "Fine Panning Slide Down",
                                        "Fine Panning Slide Up"};
        slideFamily(r, 'P', "Panning Slide", p, details, "(P00 repeats last panning slide)", 255);
    }
    r.push_back(row("Q**", "Retrigger (Qxy)", 1, Part::kXY, 0, 15, "VOLUME MACRO", "RATE"));
    r.push_back(row("R**", "Tremolo (Rxy)", 1, Part::kXY, 0, 15, "RATE", "DEPTH"));
    r.push_back(hint("S**", "Special Extended Effect (Sxx)", "(press F1 for Sxx effect list)"));
    // Needed beside "S**" because S00 would otherwise match "S0*" and be described as an output
    // bus. With a remembered kind of 2 the key becomes "S0*" and the bus row is found after all.
    r.push_back(hint("S00", "Special Extended Effect (Sxx)", "(press F1 for Sxx effect list)"));
    r.push_back(row("S0*", "Set Output Bus (S0x)", 1, Part::kY, 0, 15, "BUS"));
    const std::string waves = "(0 = sine, 1 = square, 2 = saw, 3 = triangle)";
    r.push_back(hint("S3*", "Set Vibrato Waveform (S3x)", waves));
    r.push_back(hint("S4*", "Set Tremolo Waveform (S4x)", waves));
    r.push_back(hint("S5*", "Set Panbrello Waveform (S5x)", waves));
    static const char* const digits = "0123456789ABCDE";
    // One exact row per value, as the hint depends on the digit and not on a range. S7F gets no
    // row of its own and falls back to "S**".
    for (int i = 0; i < 15; ++i) {
        const char key[4] = {'S', '7', digits[i], 0};
        if (i <= 2) {
            r.push_back(hint(key, "Release Previous Note (S7x)", "(0 = cut, 1 = off, 2 = fade)"));
        } else if (i <= 6) {
            r.push_back(hint(key, "Set NNA for Note (S7x)", "(3 = cut, 4 = continue, 5 = off, 6 = fade)"));
        } else {
            static const char* const titles[] = {"Toggle Volume Envelope (S7x)", "Toggle Panning Envelope (S7x)",
                                                 "Toggle Pitch Envelope (S7x)", "Toggle Filter Envelope (S7x)"};
            static const char* const hints[] = {"(7 = enable, 8 = disable)", "(9 = enable, A = disable)",
                                                "(B = enable, C = disable)", "(D = enable, E = disable)"};
            // Each title serves two neighbouring digits: 7 and 8 give index 0, 9 and A give 1, and
            // D and E (13 and 14) give 3.
            r.push_back(hint(key, titles[(i - 7) / 2], hints[(i - 7) / 2]));
        }
    }
    r.push_back(row("S8*", "Set Coarse Panning Position (S8x)", 1, Part::kY, 0, 15, "PANNING"));
    r.push_back(row("S9*", "Set Coarse Depth Position (S9x)", 1, Part::kY, 0, 15, "DEPTH"));
    r.push_back(row("SA*", "Set High Sample Offset (SAy)", 1, Part::kY, 0, 15, "OFFSET (yxx00h)"));
    // The exact key wins over "SB*" below, so SB0 is described as setting the start while SB3 gets
    // the bar for the repeats.
    r.push_back(hint("SB0", "Set / Trigger Repeat (SBx)", "(0 = set start, x = repeats)"));
    r.push_back(row("SB*", "Trigger Repeats (SBx)", 1, Part::kY, 0, 15, "REPEATS"));
    r.push_back(row("SC*", "Note Cut (SCx)", 1, Part::kY, 0, 15, "DELAY"));
    r.push_back(row("SD*", "Note Delay (SDx)", 1, Part::kY, 0, 15, "DELAY"));
    r.push_back(row("T**", "Set Theta Position (Txx)", 4, Part::kWhole, 0, 255, "ROTATION"));
    r.push_back(row("U**", "Fine Vibrato (Uxy)", 1, Part::kXY, 0, 15, "RATE", "DEPTH"));
    {
        static const char* const v[] = {"Depth Slide Forwards", "Depth Slide Backwards", "Fine Depth Slide Forwards",
                                        "Fine Depth Slide Backwards"};
        slideFamily(r, 'V', "Depth Slide", v, details, "(V00 repeats last depth slide)", 15);
        static const char* const w[] = {"Theta Slide Forwards", "Theta Slide Backwards", "Fine Theta Slide Forwards",
                                        "Fine Theta Slide Backwards"};
        slideFamily(r, 'W', "Theta Slide", w, details, "(W00 repeats last theta slide)", 255);
    }
    r.push_back(row("X**", "Set Panning Position (Xxx)", 4, Part::kWhole, 0, 255, "PANNING"));
    r.push_back(row("Y**", "Panbrello (Yxy)", 1, Part::kXY, 0, 15, "RATE", "DEPTH"));
    r.push_back(row("Z**", "Set Filter Cutoff (Zxx)", 3, Part::kWhole, 0, 127, "CUTOFF"));
    // Z85 finds this row because a fixed first digit is tried before "Z**". Other values from 0x80
    // up, such as Z90, fall to the cutoff row, whose range ends at 127.
    r.push_back(row("Z8*", "Set Filter Resonance (Z8x)", 1, Part::kY, 0, 15, "RESONANCE"));
    // Here the digit is the effect letter itself, so these keys begin with "0" to "9" and leave
    // both parameter characters open.
    for (int i = 0; i < 10; ++i) {
        const char key[4] = {static_cast<char>('0' + i), '*', '*', 0};
        const std::string n(1, static_cast<char>('0' + i));
        r.push_back(row(key, "Code Macro " + n + " (" + n + "xx/" + n + "xy)", 3, Part::kWhole, 0, 127, "PARAM"));
    }
    return r;
}

// The map holds pointers into the static vector of effectHelpRows. They stay valid because that
// vector is built completely before the first address is taken and is handed out as const. Both
// statics are initialised once, even when several threads make the first call.
const std::map<std::string, const EffectHelpRow*>& rowMap() {
    static const std::map<std::string, const EffectHelpRow*> map = [] {
        std::map<std::string, const EffectHelpRow*> m;
        for (const EffectHelpRow& r : effectHelpRows()) m.emplace(r.key, &r);
        return m;
    }();
    return map;
}

// The -1 for other characters must be caught before the value is shifted into a parameter;
// applyEffectCode does so by raising it to 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// One more than the highest value of the bar, since 0 is a step too: a bar up to 64 has 65 steps.
// Without a bar the result is 0, so a caller must not divide by it unchecked.
int EffectHelpRow::steps() const {
    switch (bar) {
        case 1:
            return 16;
        case 2:
            return 65;
        case 3:
            return 128;
        case 4:
            return 256;
        default:
            return 0;
    }
}

const std::vector<EffectHelpRow>& effectHelpRows() {
    static const std::vector<EffectHelpRow> rows = buildRows();
    return rows;
}

// An exact comparison: "*" in the key matches only a "*" in the table. "D50" finds nothing here,
// while "D*0" does; trying the patterns is left to effectHelp. The key must not be null, as it is
// turned into a string.
const EffectHelpRow* effectHelpByKey(const char* key) {
    const auto& map = rowMap();
    const auto at = map.find(key);
    return at == map.end() ? nullptr : at->second;
}

// Turns the cell into a three-character key and tries it from the most to the least specific form.
// For D with 0x50 it asks for "D50", "D5*" and then "D*0", which is the x0 slide row. The pointer
// returned leads into the static table and must not be freed.
const EffectHelpRow* effectHelp(char letter, int parameter, bool hasParameter, int rememberedKind) {
    static const char* const hex = "0123456789ABCDEF";
    char key[4] = {letter, '*', '*', 0};
    if (hasParameter) {
        // Upper case digits are needed because the table's keys are upper case and the map
        // compares them exactly. The masks keep the index within the 16 digits for any parameter,
        // negative ones included.
        key[1] = hex[(parameter >> 4) & 15];
        key[2] = hex[parameter & 15];
    }
    // "00" or no parameter: the channel's last entered digit says which part the cell is about.
    if (!hasParameter || (parameter & 0xFF) == 0) {
        // For D00, kind 1 gives "D*0" and kind 2 gives "D0*", so the bar of the slide last entered
        // is shown where "D00" would give the repeat hint.
        if (rememberedKind == 1) key[1] = '*';
        if (rememberedKind == 2) key[2] = '*';
        if (!hasParameter && rememberedKind != 1 && rememberedKind != 2) key[1] = key[2] = '*';
    }
    // A fixed first digit comes before a fixed second one, which settles values that fit two rows:
    // DFF is taken as "DF*" and not as "D*F". Changing this order changes the help and the bar of
    // such cells.
    const char tries[4][2] = {{key[1], key[2]}, {key[1], '*'}, {'*', key[2]}, {'*', '*'}};
    for (const auto& t : tries) {
        const char k[4] = {letter, t[0], t[1], 0};
        if (const EffectHelpRow* r = effectHelpByKey(k)) return r;
    }
    return nullptr;
}

const std::vector<EffectMenuEntry>& effectMenuEntries() {
    // The codes are read by applyEffectCode, so "x" and "y" here mean that a digit of the cell is
    // kept. Choosing "Dx0" on a parameter of 0x53 gives 0x50, and "EFx" gives 0xF3.
    static const std::vector<EffectMenuEntry> entries = {
        {".00", "(no effect)"},
        {"-", ""},
        {"-G", "pitch"},
        {"Exx", "Pitch Slide Down"},
        {"EFx", "Fine Pitch Slide Down"},
        {"EEx", "Extra Fine Pitch Slide Down"},
        {"Fxx", "Pitch Slide Up"},
        {"FFx", "Fine Pitch Slide Up"},
        {"FEx", "Extra Fine Pitch Slide Up"},
        {"-", ""},
        {"Gxx", "Portamento to pitch"},
        {"Hxy", "Vibrato"},
        {"Uxy", "Fine Vibrato"},
        {"-", ""},
        {"Jxy", "Arpeggio"},
        {"-", ""},
        {"Lx0", "Portamento + Volume Slide Down"},
        {"L0x", "Portamento + Volume Slide Up"},
        {"LxF", "Portamento + Fine Volume Slide Down"},
        {"LFx", "Portamento + Fine Volume Slide Up"},
        {"-G", "dynamics"},
        {"Dx0", "Volume Slide Up"},
        {"D0x", "Volume Slide Down"},
        {"DxF", "Fine Volume Slide Up"},
        {"DFx", "Fine Volume Slide Down"},
        {"-", ""},
        {"Ixy", "Tremor"},
        {"Rxy", "Tremolo"},
        {"-", ""},
        {"Mxx", "Set Channel Volume"},
        {"-", ""},
        {"Nx0", "Channel Volume Slide Down"},
        {"N0x", "Channel Volume Slide Up"},
        {"NxF", "Fine Channel Volume Slide Down"},
        {"NFx", "Fine Channel Volume Slide Up"},
        {"-", ""},
        {"Kx0", "Vibrato + Volume Slide Down"},
        {"K0x", "Vibrato + Volume Slide Up"},
        {"KxF", "Vibrato + Fine Volume Slide Down"},
        {"KFx", "Vibrato + Fine Volume Slide Up"},
        {"-G", "panning / depth / theta"},
        {"Px0", "Panning Slide Down"},
        {"P0x", "Panning Slide Up"},
        {"PxF", "Fine Panning Slide Down"},
        {"PFx", "Fine Panning Slide Up"},
        {"-", ""},
        {"Txx", "Set Theta Position"},
        {"-", ""},
        {"Vx0", "Depth Slide Forwards"},
        {"V0x", "Depth Slide Backwards"},
        {"VxF", "Fine Depth Slide Forwards"},
        {"VFx", "Fine Depth Slide Backwards"},
        {"-", ""},
        {"Wx0", "Theta Slide Forwards"},
        {"W0x", "Theta Slide Backwards"},
        {"WxF", "Fine Theta Slide Forwards"},
        {"WFx", "Fine Theta Slide Backwards"},
        {"-", ""},
        {"Xxx", "Set Panning Position"},
        {"Yxy", "Panbrello"},
        {"-G", "special effects"},
        {"S0x", "Set Output Bus"},
        {"-", ""},
        {"S3x", "Set Vibrato Waveform"},
        {"S4x", "Set Tremolo Waveform"},
        {"S5x", "Set Panbrello Waveform"},
        {"-", ""},
        {"S7x", "Release Previous Note"},
        {"S7y", "Set NNA for Note"},
        {"S7z", "Toggle Envelopes"},
        {"-", ""},
        {"S8x", "Set Coarse Panning Position"},
        {"S9x", "Set Coarse Depth Position"},
        {"-", ""},
        {"SAy", "Set High Sample Offset"},
        {"Oxx", "Set Sample Offset"},
        {"-", ""},
        {"SBx", "Set / Trigger Repeat(s)"},
        {"SCx", "Note Cut"},
        {"SDx", "Note Delay"},
        {"-G", "other"},
        {"@xx", "Set Tempo"},
        {"Axx", "Set Pattern Resolution"},
        {"Bxx", "Jump to Order"},
        {"Cxx", "Pattern Break"},
        {"-", ""},
        {"Qxy", "Retrigger"},
        {"Zxx", "Set Filter Cutoff"},
        {"Z8x", "Set Filter Resonance"},
        {"-", ""},
        {"0xx", "MIDI Effect 0"},
        {"1xx", "MIDI Effect 1"},
        {"2xx", "MIDI Effect 2"},
        {"3xx", "MIDI Effect 3"},
        {"4xx", "MIDI Effect 4"},
        {"5xx", "MIDI Effect 5"},
        {"6xx", "MIDI Effect 6"},
        {"7xx", "MIDI Effect 7"},
        {"8xx", "MIDI Effect 8"},
        {"9xx", "MIDI Effect 9"},
    };
    return entries;
}

// Separators and headings begin with "-" and leave letter and parameter untouched, as do null and
// an empty code.
void applyEffectCode(const char* code, char& letter, int& parameter) {
    if (!code || !code[0] || code[0] == '-') return;
    letter = code[0];
    // Starting from the present digits is what lets a placeholder keep its digit. Bits above the
    // low byte are dropped when the parameter is put together again.
    int first = (parameter >> 4) & 15, second = parameter & 15;
    if (code[1] && code[1] != 'x') first = std::max(0, hexValue(code[1]));
    // code[1] is tested first so that a code of one character is not read past its terminating
    // zero.
    if (code[1] && code[2] && code[2] != 'x' && code[2] != 'y') second = std::max(0, hexValue(code[2]));
    parameter = (first << 4) | second;
}

// Keeps the digit the row does not name. On a "D*F" row with its range of 1 to 14, 0x0F becomes
// 0x1F: the first digit is raised and the F that selects the row stays.
int clampToRow(const EffectHelpRow& row, int parameter) {
    int p = parameter & 0xFF;
    switch (row.part) {
        case Part::kWhole:
            return std::clamp(p, row.minimum, row.maximum);
        case Part::kX:
            return (std::clamp(p >> 4, row.minimum, row.maximum) << 4) | (p & 15);
        case Part::kY:
            return (p & 0xF0) | std::clamp(p & 15, row.minimum, row.maximum);
        case Part::kXY:
            return (std::clamp(p >> 4, row.minimum, row.maximum) << 4) | std::clamp(p & 15, row.minimum, row.maximum);
        default:
            return p;
    }
}

// Writes the clicked value first and clamps afterwards, so the limits are kept in one place. On
// Hxy with 0x35, a value of 7 gives 0x75 on the first bar and 0x37 on the second.
void applyBarValue(const EffectHelpRow& row, bool firstBar, int value, int& parameter) {
    int p = parameter & 0xFF;
    // A hint row has nothing to edit: value is ignored and the parameter is merely cut to its low
    // byte.
    if (row.bar != 0 && row.part != Part::kNone) {
        if (!firstBar) {
            p = (p & 0xF0) | (value & 15);
        } else if (row.part == Part::kWhole) {
            // Clamped and not masked, because clampToRow keeps just the low byte: 300 would come
            // out as 44 where 255 is wanted.
            p = std::clamp(value, 0, 255);
        } else if (row.part == Part::kY) {
            p = (p & 0xF0) | (value & 15);
        } else {
            // Reached for kX and kXY, whose first bar is the high digit. The low digit is carried
            // over.
            p = ((value & 15) << 4) | (p & 15);
        }
    }
    // The row's own limits come last: 100 on the pattern resolution bar is stored as 64.
    parameter = clampToRow(row, p);
}

}  // namespace TQ
