// The lines of a qvtool edit script, read apart from running them.
#pragma once

#include "platform/keys/KeyCode.h"

#include <string>
#include <string_view>

namespace Qvtool {

struct ScriptLine {
    enum class Verb {
        none,
        pattern,
        cursor,
        key,
        text,
        cmd,
        mouse,
        octave,
        png,
        hold,
        menu,
        wheel,
        play,
        drawn,
        importSong,
        importMouse,
        importKey,
        idle
    };
    Verb verb = Verb::none;
    int numbers[4] = {};  // pattern, octave, hold, play (blocks): [0]; cursor: channel, column,
                          // row, sub-row; mouse: x, y, flags; menu: the entry the next popup
                          // answers by number (-1 dismisses it); wheel: x, y, the turn (positive away);
                          // import-mouse: x, y, flags in the song viewer's panel
    std::string text;     // text: the characters; cmd: the path; png: the file; key: the shortcut;
                          // menu: the entry the next popup answers by its text (empty: by number);
                          // drawn: the file; import: the song's path; import-key: the shortcut
    TQ::KeyCode key;      // key: the key the shortcut names
};

/// Reads one line ('#' starts a comment; a blank line is Verb::none). False when the line is
/// not understood: an unknown verb, missing or out-of-range numbers, a key that names no key.
bool parseScriptLine(std::string_view line, ScriptLine& out);

/// The line as a script would hold it (parseScriptLine reads it back to the same line).
std::string scriptLineText(const ScriptLine& line);

}  // namespace Qvtool
