/*
 * Turns key presses into command ids and routes status text, through two replaceable, process-wide
 * services. A key is matched against the default shortcuts, and the matching command path is then
 * looked up in the built-in tables for its id. Both installed pointers are plain globals, neither
 * locked nor owned here, so an installed object must outlive its use.
 */
#include "ui/toolkit/WidgetServices.h"

#include "platform/keys/CommandTables.h"

#include <string>

namespace TQ {

namespace {

KeyCommands defaultCommands;
KeyCommands* installedCommands = nullptr;
StatusLine* installedStatus = nullptr;

// The id of the row at a dotted path of the built-in tables; 0 when none has it.
int idOfPath(std::string_view path) {
    for (const CommandTables::Table& table : CommandTables::tables()) {
        std::string_view name = path;
        if (!table.context.empty()) {
            // The +1 demands at least one character after the dot: for context "edit", "edit.copy"
            // passes, while "edit." and "editor.copy" do not.
            if (path.size() <= table.context.size() + 1 || path.substr(0, table.context.size()) != table.context ||
                path[table.context.size()] != '.')
                continue;
            name = path.substr(table.context.size() + 1);
        }
        // A remaining dot means a deeper context, so "edit.copy" can't match in the table with an
        // empty context.
        if (name.find('.') != std::string_view::npos) continue;
        for (const CommandDescriptor& row : table.rows)
            if (name == row.name) return row.id;
    }
    return 0;
}

// The first default shortcut of the context's own commands that matches the key.
int boundInContext(std::string_view context, const KeyCode& key) {
    for (const KeyBinding& binding : CommandTables::defaultShortcuts()) {
        const std::string_view path = binding.command;
        const std::size_t dot = path.rfind('.');
        const std::string_view owner = dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
        if (owner != context || !KeyCode::matches(key, binding.key)) continue;
        // A shortcut whose path has no row gives 0 and the search goes on to later bindings.
        if (const int id = idOfPath(path)) return id;
    }
    return 0;
}

}  // namespace

int KeyCommands::commandForKey(std::string_view context, const KeyCode& key) {
    if (key.released) return 0;
    const int id = boundInContext(context, key);
    // The context's own binding wins over a context-free one for the same key.
    return id != 0 || context.empty() ? id : boundInContext({}, key);
}

KeyCommands* setKeyCommands(KeyCommands* commands) {
    KeyCommands* previous = installedCommands;
    installedCommands = commands;
    // Handing back the previous pointer lets a caller restore it; null reinstates the defaults.
    return previous;
}

KeyCommands& keyCommands() { return installedCommands ? *installedCommands : defaultCommands; }

StatusLine* setStatusLine(StatusLine* line) {
    StatusLine* previous = installedStatus;
    installedStatus = line;
    return previous;
}

void showStatus(std::string_view text) {
    // With no status line installed the text is dropped.
    if (installedStatus) installedStatus->message(text, 0, 0.0f);
}

}  // namespace TQ
