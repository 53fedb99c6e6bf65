// The built-in commands and their default shortcuts, as constant tables.
//
// Every command the editor knows is a row of one of four tables, one per context in which keys
// are read: the root, "PatternEditor", "PatternEditor.Pattern" and
// "PatternEditor.Pattern.NoteEntry". The editor's command tree is built from these rows; since
// they never change, any thread may read them (the cell code gate looks up a command's category
// flags here without touching the tree the editor owns).
#pragma once

#include "platform/keys/KeyCode.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace TQ {

/// One row of a command table.
struct CommandDescriptor {
    std::int32_t id;          // unique inside its table, not across tables
    const char* name;         // one component of the dotted path; never contains a dot
    const char* label;        // caption; "&" marks the menu accelerator
    const char* description;
    std::uint64_t flags;      // CommandFlag bits
};

/// Category flags of a command. No lookup tests them; they travel with the command.
namespace CommandFlag {
inline constexpr std::uint64_t kEdits = 0x1;       // changes the song
inline constexpr std::uint64_t kHelp = 0x2;
inline constexpr std::uint64_t kOpens = 0x8;       // opens a window, panel or menu
inline constexpr std::uint64_t kSelection = 0x10;  // acts on the selection
inline constexpr std::uint64_t kToggle = 0x20;     // toggles and view settings
inline constexpr std::uint64_t kClipboard = 0x40;
inline constexpr std::uint64_t kDocument = 0x80;   // new, open, save, save as
inline constexpr std::uint64_t kPlayState = 0x100;
inline constexpr std::uint64_t kWritesNote = 0x200;
inline constexpr std::uint64_t kPlayback = 0x400;  // playback and channel switching
inline constexpr std::uint64_t kSounds = 0x800;    // sounds a note
}  // namespace CommandFlag

namespace CommandTables {

/// The rows of one context, in the order that decides lookups.
struct Table {
    std::string_view context;  // dotted path of the context node; empty for the root
    std::span<const CommandDescriptor> rows;
};

/// The root of the tree: {1, "Global", "Default", "No description", 0}.
const CommandDescriptor& root();
/// The reserved answers: "None" (id 0, what a lookup that finds nothing gives) and "Ignored"
/// (id -1).
const CommandDescriptor& none();
const CommandDescriptor& ignored();

/// The four tables, outermost context first.
std::span<const Table> tables();
/// The default shortcuts in the order they are given to commands.
std::span<const KeyBinding> defaultShortcuts();

/// The row of the command at a dotted path; null when no table has it. Compared without regard
/// to case, so that a look-up for a refusal errs towards finding the command.
const CommandDescriptor* findIgnoringCase(std::string_view path);

}  // namespace CommandTables

}  // namespace TQ
