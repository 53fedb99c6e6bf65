// The command tree: every command the editor can bind to a key, show in a menu or list in the
// Keyboard Shortcuts dialog, with its keys. Inner nodes are the contexts in which keys are read
// (the root, "PatternEditor", "PatternEditor.Pattern", "PatternEditor.Pattern.NoteEntry");
// a command is addressed by its dotted path or by its id within a context.
//
// The tree, its shortcuts and the conflict list belong to the user-interface thread and take no
// lock. Lookups never fail: an unknown id or key answers the reserved command "None" (id 0).
#pragma once

#include "platform/keys/CommandTables.h"
#include "platform/keys/KeyCode.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace TQ {

class DUVorudCommand {
public:
    /// A node built from a table row in a context: its path is the context's path, a dot and
    /// the name (just the name in the root's context). No children, no shortcuts.
    DUVorudCommand(const CommandDescriptor& descriptor, std::string_view context);
    DUVorudCommand(const DUVorudCommand&) = default;
    DUVorudCommand(DUVorudCommand&&) noexcept = default;
    DUVorudCommand& operator=(const DUVorudCommand&) = default;
    DUVorudCommand& operator=(DUVorudCommand&&) noexcept = default;
    virtual ~DUVorudCommand() = default;

    /// The reserved answer of every lookup that finds nothing (id 0, "<None>").
    static const DUVorudCommand& noneCommand();
    /// The reserved "ignored" command (id -1, "<Ignored>"); no lookup answers it.
    static const DUVorudCommand& ignoredCommand();

    //==============================================================================================
    // Lookups. Every node falls back to the root (the process scheme), not to its parent.

    /// The id of what findByKey answers.
    virtual int commandIdForKey(const KeyCode& key, bool acceptRelease) const;
    /// The first child with the id; else, below the root, the first such child of the root.
    virtual const DUVorudCommand& findById(int commandId) const;
    /// The child bound to the key: a shortcut for exactly the key's repeat count wins, else the
    /// first one for the first press; a release answers "None" unless accepted. A node where
    /// no shortcut matches at all asks the root.
    virtual const DUVorudCommand& findByKey(const KeyCode& key, bool acceptRelease) const;

    /// The node at a dotted path below this one (names compare exactly); this node for the
    /// empty path; null when there is none.
    DUVorudCommand* find(std::string_view dottedPath);
    const DUVorudCommand* find(std::string_view dottedPath) const;
    /// On the root: the id looked up in the context node, then in each enclosing context (the
    /// context cut before its last dot), then among the root's commands.
    const DUVorudCommand& findByIdInContext(std::string_view context, int commandId) const;

    //==============================================================================================
    // Building and shortcuts.

    /// Appends one child per row, in order, in this node's context.
    void addCommands(const CommandDescriptor* table, int count);
    /// Appends a shortcut.
    void addShortcut(const KeyCode& key);
    /// Empties the shortcuts of this node and every node below it.
    void clearShortcuts();
    /// On the root: removes the first shortcut of the command at `dottedPath` that is the same key
    /// (repeat counts ignored). Unknown paths and keys change nothing.
    void removeShortcut(std::string_view dottedPath, const KeyCode& key);
    /// On the root: for schemes written before 1.709, drops the old Ctrl+Up and Ctrl+Down keys of
    /// the instrument commands. Other versions, and a version that is no number, change nothing.
    void upgradeScheme(double version);

    /// Appends the path of every child, each followed (when recursive) by the paths below it.
    void collectPaths(std::vector<std::string>& list, bool recursive) const;
    /// Holds `key`, a shortcut of the command at `dottedPath`, against every other command of this
    /// node's context and of each enclosing one up to the root; appends each collision to the
    /// conflict list. True when anything collided.
    bool collectConflicts(std::string_view dottedPath, const KeyCode& key) const;

    /// The caption for a menu: the label and, when the command has shortcuts, a tab and the text
    /// of the first one (" x N" included).
    std::string menuText() const;

    /// Writes one `key` element per shortcut of this command, then those of its children.
    void writeBindingsXml(std::FILE* file) const;

    std::int32_t id = 0;
    const char* name = "";
    const char* label = "";
    const char* description = "";
    std::uint64_t flags = 0;
    std::string path;                        // empty for the root
    std::vector<DUVorudCommand> children;    // in table order; only contexts have children
    std::vector<KeyCode> shortcuts;          // in the order they were added
};

/// One collision of two commands' keys, as the Keyboard Shortcuts dialog lists it. The paths are
/// held by value, so entries stay valid when the tree is rebuilt.
struct CommandConflict {
    std::string command;
    std::string other;
    KeyCode key;
};

/// The process-wide conflict list (user-interface thread).
std::vector<CommandConflict>& commandConflicts();
/// Empties the conflict list and fills it anew for every shortcut of the tree below `root`.
void rebuildConflicts(const DUVorudCommand& root);

/// The note a key enters: 95 to 123, or 0. Shift and the produced character take no part, so
/// Caps Lock never changes the note, and releases find their note too; keypad digits give 0.
int noteCommandForKey(const KeyCode& key);

/// Writes one empty `key` element for a shortcut of the command at `commandPath`.
void writeKeyBindingXml(std::FILE* file, std::string_view commandPath, const KeyCode& key);

}  // namespace TQ
