/*
 * Turns one line of an edit script into a ScriptLine, and a ScriptLine back into text. The parser
 * cuts the comment, reads the verb and lets that verb's branch take its operands, through number
 * for bounded integers or through rest for text that may hold spaces. Ranges are checked here
 * because the edit loop narrows cursor positions to 16 bits without a further check. A false
 * result carries no reason; the edit loop reports the line and its number.
 */
#include "tools/QvtoolEditScript.h"

#include "engine/cells/ModelLimits.h"

#include <cstdlib>
#include <sstream>

namespace Qvtool {

namespace {

// A whole number of the line: decimal, or hexadecimal with 0x (mouse flags); false for anything
// else or a number outside [low, high].
bool number(std::istringstream& words, int low, int high, int& out) {
    std::string word;
    if (!(words >> word)) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix, so 0x101 gives 257. A value too large for long is
    // clamped to its limit, which the range test then rejects, and out stays untouched on failure.
    const long value = std::strtol(word.c_str(), &end, 0);
    if (end == word.c_str() || *end != 0 || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// The rest of the line, without the spaces around it.
std::string rest(std::istringstream& words) {
    std::string text;
    // With nothing left on the line the read fails and text stays empty, which the callers test
    // where an operand is required.
    std::getline(words >> std::ws, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

bool parseScriptLine(std::string_view whole, ScriptLine& out) {
    out = {};
    // The cut is made at the first '#' wherever it stands, so `text a#b` types only "a". Without
    // one, find gives npos and the whole line is kept.
    std::string line(whole.substr(0, whole.find('#')));
    std::istringstream words(line);
    std::string verb;
    // A blank or comment line is valid and leaves out as reset above.
    if (!(words >> verb)) return true;
    using Verb = ScriptLine::Verb;
    constexpr int kCoordinate = 1 << 15;  // panel points and cell positions fit 16 bits
    int* n = out.numbers;
    bool ok = true;
    if (verb == "pattern") {
        out.verb = Verb::pattern;
        ok = number(words, 0, TQ::kMaxPatterns - 1, n[0]);
    } else if (verb == "cursor") {
        out.verb = Verb::cursor;
        // The loop stops at the first bad operand; -1 is accepted for each of the four.
        for (int i = 0; i < 4 && ok; ++i) ok = number(words, -1, kCoordinate - 1, n[i]);
    } else if (verb == "import") {
        out.verb = Verb::importSong;
        out.text = rest(words);
        // rest has consumed the line, so the check for extra words at the end is not needed.
        return !out.text.empty();
    } else if (verb == "key" || verb == "import-key") {
        out.verb = verb == "key" ? Verb::key : Verb::importKey;
        // Key names may hold spaces ("Page Down"): the rest of the line names the key.
        out.text = rest(words);
        out.key = TQ::KeyBinding::fromText(out.text);
        // A name that yields neither a character nor a virtual key is rejected.
        ok = !out.text.empty() && (out.key.character != 0 || out.key.virtualKey != 0);
        // Fills translated from the character, as the edit loop does for typed text; only codes 1
        // to 255 fit its 8 bits.
        if (ok && out.key.translated == 0 && out.key.character > 0 && out.key.character < 256)
            out.key.translated = static_cast<std::uint8_t>(out.key.character);
        return ok;
    } else if (verb == "text") {
        out.verb = Verb::text;
        out.text = rest(words);
        return true;
    } else if (verb == "cmd" || verb == "png" || verb == "drawn") {
        out.verb = verb == "cmd" ? Verb::cmd : verb == "png" ? Verb::png : Verb::drawn;
        // Takes a single word, so a file name with a space fails the check for extra words.
        ok = static_cast<bool>(words >> out.text);
    } else if (verb == "mouse" || verb == "import-mouse") {
        out.verb = verb == "mouse" ? Verb::mouse : Verb::importMouse;
        ok = number(words, -kCoordinate, kCoordinate - 1, n[0]) && number(words, -kCoordinate, kCoordinate - 1, n[1]) &&
             number(words, 0, 0xFFFF, n[2]);
    } else if (verb == "octave") {
        out.verb = Verb::octave;
        ok = number(words, 0, 9, n[0]);
    } else if (verb == "menu") {
        // A number picks the popup's entry by its place (-1 dismisses it); anything else names the
        // entry (entries may hold spaces: "00: (no instrument)").
        out.verb = Verb::menu;
        out.text = rest(words);
        std::istringstream entry(out.text);
        int index = 0;
        // Only a number standing alone is a place: "2" selects by index, while "8 voices" leaves a
        // word behind and "00: (no instrument)" fails at the colon, so both are names. The cleared
        // text is what tells ScriptMenus to use the index.
        if (number(entry, -1, 0xFFFF, index) && (entry >> std::ws).eof()) {
            n[0] = index;
            out.text.clear();
            return true;
        }
        return !out.text.empty();
    } else if (verb == "wheel") {
        out.verb = Verb::wheel;
        ok = number(words, -kCoordinate, kCoordinate - 1, n[0]) && number(words, -kCoordinate, kCoordinate - 1, n[1]) &&
             number(words, -100, 100, n[2]);
    } else if (verb == "play") {
        out.verb = Verb::play;
        // Counts blocks, not frames: at the edit loop's 512 frames a block, `play 100` renders
        // 51200 frames.
        ok = number(words, 1, 100000, n[0]);
    } else if (verb == "idle") {
        out.verb = Verb::idle;
    } else if (verb == "hold") {
        out.verb = Verb::hold;
        ok = number(words, 0, 600000, n[0]);
    } else {
        return false;
    }
    // Nothing may follow the line's words.
    std::string extra;
    // Rejects `octave 4 5`, for example, since the 5 is still unread.
    return ok && !(words >> extra);
}

// Numbers come back in decimal and comments are dropped, so `mouse 10 20 0x101 # press` becomes
// "mouse 10 20 257".
std::string scriptLineText(const ScriptLine& line) {
    const int* n = line.numbers;
    switch (line.verb) {
        case ScriptLine::Verb::none:
            return {};
        case ScriptLine::Verb::pattern:
            return "pattern " + std::to_string(n[0]);
        case ScriptLine::Verb::cursor:
            return "cursor " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]) + " " +
                   std::to_string(n[3]);
        case ScriptLine::Verb::key:
            return "key " + line.text;
        case ScriptLine::Verb::text:
            return "text " + line.text;
        case ScriptLine::Verb::cmd:
            return "cmd " + line.text;
        case ScriptLine::Verb::mouse:
            return "mouse " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]);
        case ScriptLine::Verb::octave:
            return "octave " + std::to_string(n[0]);
        case ScriptLine::Verb::png:
            return "png " + line.text;
        case ScriptLine::Verb::hold:
            return "hold " + std::to_string(n[0]);
        case ScriptLine::Verb::menu:
            // Empty text means the entry was chosen by number, as the parser leaves it.
            return "menu " + (line.text.empty() ? std::to_string(n[0]) : line.text);
        case ScriptLine::Verb::wheel:
            return "wheel " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]);
        case ScriptLine::Verb::play:
            return "play " + std::to_string(n[0]);
        case ScriptLine::Verb::drawn:
            return "drawn " + line.text;
        case ScriptLine::Verb::importSong:
            return "import " + line.text;
        case ScriptLine::Verb::importMouse:
            return "import-mouse " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]);
        case ScriptLine::Verb::importKey:
            return "import-key " + line.text;
        case ScriptLine::Verb::idle:
            return "idle";
    }
    return {};
}

}  // namespace Qvtool
