// What song code may ask of the editor's commands and keys. `cmd` and `keyboard` let a song run
// editor commands and type keys; a song is data from anywhere, so neither may reach a command
// that quits the program, installs files or writes files outside the song. Both built-ins ask
// the gate before they queue anything, and the editor must ask it again before it runs a
// command for queued code actions (`CodeCommandGate::allows` with the command's path and
// category flags), since a key typed by code resolves to a command only there, in the context
// that has the focus.
//
// Code runs on the audio thread too. The gate therefore reads only constant command tables and
// an immutable list of refused keys that the editor's keyboard scheme publishes after each
// change of shortcuts; it never walks the command tree, which the user-interface thread owns.
#pragma once

#include "platform/keys/KeyCode.h"

#include <string_view>

namespace TQ {

class CodeCommandGate {
public:
    /// The command category of the document file commands (new, open, save, save as).
    static constexpr int kDocumentCategory = 0x80;

    /// Whether code may run the command: never one that quits, installs, saves, exports or
    /// otherwise writes files, nor any command of the document category. A built-in command's
    /// flags come from the command tables; for any path the last component decides by name,
    /// without regard to case.
    static bool allows(std::string_view commandPath, int categoryFlags = 0);
    /// Whether code may type the key: refused when it is a key (any repeat count) of a refused
    /// command in any context. Until the keyboard scheme publishes its keys, the default
    /// shortcuts decide.
    static bool allowsKey(const KeyCode& key);

    /// Replaces the refused keys with a copy of `keys` (the shortcuts of every refused command).
    /// User-interface thread; earlier lists stay allocated, as code may still be reading one.
    static void publishRefusedKeys(const KeyCode* keys, int count);
    /// Forgets the published keys, so the default shortcuts decide again (for tests).
    static void resetRefusedKeys();
};

}  // namespace TQ
