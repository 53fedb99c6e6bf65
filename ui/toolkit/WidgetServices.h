// What the list and text widgets ask of the editor beyond their own state: which command a key
// means (the command tree lives in the shell, above this layer) and the status line. The shell
// installs the real ones; until then keys mean what the built-in default shortcuts say, and
// status texts go nowhere, as they do while the editor's services object does not exist.
#pragma once

#include "platform/keys/KeyCode.h"

#include <string_view>

namespace TQ {

/// Ids of the commands the text boxes act on: Copy, Cut and Paste in the root, Undo in
/// "PatternEditor".
namespace CommandId {
inline constexpr int kCopy = 19, kCut = 20, kPaste = 21, kUndo = 44;
}

class KeyCommands {
public:
    virtual ~KeyCommands() = default;
    /// The id of the command bound to the key in the context ("" the root, "PatternEditor", ...);
    /// a context that binds nothing to the key asks the root. 0 when nothing is bound; releases
    /// never match. By default: the built-in default shortcuts.
    virtual int commandForKey(std::string_view context, const KeyCode& key);
};

/// Installs the process's key lookup (null: the default shortcuts) and answers the previous one.
KeyCommands* setKeyCommands(KeyCommands* commands);
KeyCommands& keyCommands();

/// The status line of the editor.
class StatusLine {
public:
    virtual ~StatusLine() = default;
    virtual void message(std::string_view text, int type, float value) = 0;
};

/// Installs the status line (null: none) and answers the previous one.
StatusLine* setStatusLine(StatusLine* line);
/// Shows the text on the installed status line; nothing without one.
void showStatus(std::string_view text);

}  // namespace TQ
