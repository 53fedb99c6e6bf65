/*
 * Holds the menus as data and turns them into tree nodes on demand. A command item carries only an
 * id and a context; addCommandMenu walks a table and asks caption for each text, and caption asks
 * resolve, which searches the process scheme. Submenus are reached by pointer, either to another
 * table here or to a vector the item owns. The scheme must hold its commands before a menu is
 * filled, since a command that does not resolve gets no node.
 */
#include "ui/shell/CommandMenus.h"

#include "ui/shell/DUVorudCommandScheme.h"

#include <string_view>

namespace TQ::CommandMenus {

namespace {

using CommandMenu::Item;

// These context strings serve twice: resolve looks them up as dotted paths, so they must match the
// names in the scheme exactly, and addCommandMenu passes them on as the node's name.
constexpr const char* kRoot = "";
constexpr const char* kEditor = "PatternEditor";
constexpr const char* kPattern = "PatternEditor.Pattern";

Item separator() { return Item(Item::kSeparator, "-"); }
Item shared(const char* text, Items& menu) { return Item(Item::kSubmenu, text, &menu, false); }
// The vector is moved to the heap and freed by the item's destructor. A braced table copies its
// items out of the initializer list, so the submenu is cloned there and the temporary item frees
// its own.
Item owned(const char* text, Items items) { return Item(Item::kSubmenu, text, new Items(std::move(items)), true); }

// Defined in the order they refer to each other: the context menu comes last.
Items gPaste = {{21, kPattern}, {25, kPattern}, {23, kPattern}, {24, kPattern}};

Items gNotes = {
    owned("&Select", {{133, kPattern}, {71, kPattern}, {67, kPattern}, {70, kPattern}, separator(), {68, kPattern},
                      {69, kPattern}}),
    owned("&Arrange", {{85, kPattern}, {84, kPattern}, separator(), {72, kPattern}}),
    owned("&Pitch", {{63, kPattern}, {64, kPattern}, separator(), {65, kPattern}, {66, kPattern}}),
    owned("&Volume", {{76, kPattern}, {77, kPattern}, {78, kPattern}, {79, kPattern}, separator(), {80, kPattern},
                      {81, kPattern}}),
    owned("&Effect", {{82, kPattern}, {83, kPattern}}),
    separator(),
    {86, kPattern},
    {291, kPattern},
    separator(),
    {73, kPattern},
};

Items gInstrument = {{60, kEditor}, separator(), {50, kEditor}, {51, kEditor}, separator(), {52, kEditor},
                     {75, kPattern}, separator(), {74, kPattern}};

// The menu ends with two separators, as it always has.
Items gPatternMenu = {{304, kEditor}, {305, kEditor}, separator(), {40, kEditor}, separator(), separator()};

Items gChannel = {{42, kEditor},  {43, kEditor},  separator(),   {134, kEditor}, {135, kEditor},
                  {136, kEditor}, {137, kEditor}, {138, kEditor}, {139, kEditor}, {140, kEditor},
                  {141, kEditor}, separator(),   {307, kEditor}, {308, kEditor}, separator(),
                  {39, kEditor}};

Items gFile = {{2, kRoot}, {3, kRoot}, separator(), {4, kRoot}, {5, kRoot}};

Items gUndo = {{44, kEditor}, separator(), {49, kEditor}};

Items gOptions = {{131, kEditor}, separator(), {61, kEditor}, {15, kRoot},    {14, kRoot},
                  separator(),   {53, kEditor}, {54, kEditor}, {62, kEditor}};

Items gPlayback = {{9, kRoot},  separator(), {6, kRoot},  {7, kRoot},  {8, kRoot},  {12, kRoot},
                   separator(), {10, kRoot}, {11, kRoot}, separator(), {13, kRoot}};

// The shared items hold the addresses of the tables above, so those vectors must outlive any use
// of this one.
Items gContext = {
    {16, kEditor},
    separator(),
    {20, kPattern},
    {19, kPattern},
    shared("&Paste", gPaste),
    {26, kPattern},
    separator(),
    shared("&Note(s)", gNotes),
    shared("&Instrument", gInstrument),
    shared("&Pattern", gPatternMenu),
    shared("Channel/&Track", gChannel),
    separator(),
    shared("&File", gFile),
    shared("&Undo", gUndo),
    shared("&Options", gOptions),
    shared("P&layback", gPlayback),
};

}  // namespace

const Items& contextMenu() { return gContext; }
const Items& pasteMenu() { return gPaste; }
const Items& notesMenu() { return gNotes; }
const Items& instrumentMenu() { return gInstrument; }
const Items& patternMenu() { return gPatternMenu; }
const Items& channelMenu() { return gChannel; }
const Items& fileMenu() { return gFile; }
const Items& undoMenu() { return gUndo; }
const Items& optionsMenu() { return gOptions; }
const Items& playbackMenu() { return gPlayback; }

const DUVorudCommand& resolve(const CommandMenu::Item& item) {
    if (item.command == Item::kSeparator || item.command == Item::kSubmenu) return DUVorudCommand::noneCommand();
    const DUVorudCommandScheme& root = DUVorudCommandScheme::Default();
    const std::string_view context = item.text ? item.text : "";
    if (!context.empty()) {
        if (const DUVorudCommand* node = root.find(context)) {
            const DUVorudCommand& found = node->findById(item.command);
            // The node's findById also tries the root's commands, so a hit may be a root command;
            // id 0 is the reserved miss and lets the search go on.
            if (found.id != 0) return found;
        }
    }
    // "PatternEditor.Pattern" is cut to "PatternEditor" for the search through the enclosing
    // contexts; "PatternEditor" has no dot and goes straight to the root.
    const std::size_t dot = context.rfind('.');
    if (dot != std::string_view::npos) return root.findByIdInContext(context.substr(0, dot), item.command);
    return root.findById(item.command);
}

std::optional<std::string> caption(const CommandMenu::Item& item) {
    if (item.command == Item::kSeparator || item.command == Item::kSubmenu)
        return std::string(item.text ? item.text : "");
    const DUVorudCommand& command = resolve(item);
    // A miss becomes an absent value instead of the reserved command's own label, which would
    // otherwise turn up in the menu.
    if (command.id == 0) return std::nullopt;
    return command.menuText();
}

// Recurses once per submenu level, with the node just made as the parent. A shared table is
// expanded anew wherever an item points at it, and a table that led back to itself would recurse
// without end.
void addCommandMenu(DUVorudTreeview& tree, const Items& items, TreeNodeT* parent) {
    for (const CommandMenu::Item& item : items) {
        const char* text = item.text ? item.text : "";
        if (item.command == Item::kSeparator || item.command == Item::kSubmenu) {
            TreeNodeT* node = tree.addNode(item.command, text, text, parent);
            if (item.command == Item::kSubmenu && item.submenu) addCommandMenu(tree, *item.submenu, node);
            continue;
        }
        const std::optional<std::string> shown = caption(item);
        if (shown) tree.addNode(item.command, text, shown->c_str(), parent);
    }
}

}  // namespace TQ::CommandMenus
