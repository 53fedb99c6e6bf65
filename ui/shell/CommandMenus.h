// The pattern editor's command menus: constant tables of items naming commands by id and
// context, built when the library loads and never changed. Their captions are made each time a
// menu is shown, from the current shortcuts.
#pragma once

#include "ui/shell/CommandMenuItem.h"
#include "ui/toolkit/TreeView.h"

#include <optional>
#include <string>
#include <vector>

namespace TQ {

class DUVorudCommand;

namespace CommandMenus {

using Items = std::vector<CommandMenu::Item>;

/// The pattern editor's context menu; its submenus are the other tables, shared, not owned.
const Items& contextMenu();
const Items& pasteMenu();
/// Owns its five submenus (Select, Arrange, Pitch, Volume, Effect).
const Items& notesMenu();
const Items& instrumentMenu();
const Items& patternMenu();
const Items& channelMenu();
const Items& fileMenu();
const Items& undoMenu();
const Items& optionsMenu();
const Items& playbackMenu();

/// The command an item names, looked up in its context in the process scheme: the context
/// node's own commands first, then the enclosing contexts; "None" when the item is a separator,
/// a submenu entry or names no command.
const DUVorudCommand& resolve(const CommandMenu::Item& item);
/// The caption of an item: a separator's or submenu entry's text; for a command its label with
/// a tab and its first shortcut when it has one. Nothing for a command item that resolves to no
/// command (the menu leaves it out).
std::optional<std::string> caption(const CommandMenu::Item& item);

/// Fills a menu-style tree view under parent (its root when null): separators and submenu
/// entries become plain nodes with their text, a submenu's items go below its node, and each
/// command that resolves becomes a node with its id, its context as name and its caption;
/// commands that resolve to nothing are left out.
void addCommandMenu(DUVorudTreeview& tree, const Items& items, TreeNodeT* parent = nullptr);

}  // namespace CommandMenus

}  // namespace TQ
