/*
 * Checks the command menus against a scheme of commands: what each item resolves to, the caption
 * it shows, the tree built from a menu, and who owns the submenus. Menu items hold a command
 * number and a text, so the tests turn them into paths or captions through the scheme the fixture
 * supplies, and changes to that scheme show at once in the captions. Submenus hang off items by
 * pointer, either owned or shared, and the last two tests compare those pointers after copies and
 * moves.
 */
#include "ui/shell/CommandMenus.h"

#include "tests/ui/shell/ShellTestSupport.h"
#include "ui/shell/MenuItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ::test {
namespace {

using CommandMenus::Items;
using CommandMenusTest = DefaultSchemeTest;

// What each item stands for: a command's path, "-" for a separator, ">caption" for a submenu.
std::vector<std::string> outline(const Items& items) {
    std::vector<std::string> lines;
    for (const CommandMenu::Item& item : items) {
        // Separators and submenus are marked by special values in the command field and stand for
        // no command, so both are sorted out before anything is resolved.
        if (item.command == CommandMenu::Item::kSeparator)
            lines.push_back(item.text);
        else if (item.command == CommandMenu::Item::kSubmenu)
            lines.push_back(std::string(">") + item.text);
        else
            lines.push_back(CommandMenus::resolve(item).path);
    }
    return lines;
}

using Lines = std::vector<std::string>;

TEST_F(CommandMenusTest, EveryItemResolvesToItsCommand) {
    const std::string p = "PatternEditor.Pattern.";
    const std::string e = "PatternEditor.";
    // Each row refers to the live menu instead of copying it. The rows from "select" to "effect"
    // reach their menus by position in the notes menu, so reordering its first five items breaks
    // them too.
    struct Menu {
        const char* name;
        const Items& items;
        Lines expected;
    };
    const Menu menus[] = {
        {"context", CommandMenus::contextMenu(),
         {"HelpContext", "-", "Cut", "Copy", ">&Paste", p + "Clear", "-", ">&Note(s)", ">&Instrument", ">&Pattern",
          ">Channel/&Track", "-", ">&File", ">&Undo", ">&Options", ">P&layback"}},
        {"paste", CommandMenus::pasteMenu(), {"Paste", p + "Mix", p + "Overwrite", p + "OverwriteHighlights"}},
        {"notes", CommandMenus::notesMenu(),
         {">&Select", ">&Arrange", ">&Pitch", ">&Volume", ">&Effect", "-", p + "CycleEditMode", p + "EditAnnotation", "-",
          p + "PickUpNote"}},
        {"select", *CommandMenus::notesMenu()[0].submenu,
         {p + "SelectAll", p + "SelectNone", p + "SelectChannel", p + "SelectBlock", "-", p + "SelectionStart",
          p + "SelectionEnd"}},
        {"arrange", *CommandMenus::notesMenu()[1].submenu,
         {p + "HalveSelection", p + "DoubleSelection", "-", p + "SelectionSwap"}},
        {"pitch", *CommandMenus::notesMenu()[2].submenu,
         {p + "TransposeUp", p + "TransposeDown", "-", p + "TransposeUpOctave", p + "TransposeDownOctave"}},
        {"volume", *CommandMenus::notesMenu()[3].submenu,
         {p + "SetVolumePan", p + "InterpolateVolumePan", p + "ClearVolumePan", p + "ClearOrphanedVolumePan", "-",
          p + "AmplifyVolume", p + "RepeatAmplifyVolume"}},
        {"effect", *CommandMenus::notesMenu()[4].submenu, {p + "InterpolateEffects", p + "ClearEffects"}},
        {"instrument", CommandMenus::instrumentMenu(),
         {e + "InstrumentMenu", "-", e + "InstrumentUp", e + "InstrumentDown", "-", e + "PickUpInstrumentNote",
          p + "GoToInstrument", "-", p + "SetInstrument"}},
        {"pattern", CommandMenus::patternMenu(),
         {e + "InsertInSong", e + "DeleteFromSong", "-", e + "PatternOptions", "-", "-"}},
        {"channel", CommandMenus::channelMenu(),
         {e + "Mute", e + "Solo", "-", e + "MuteChannel1", e + "MuteChannel2", e + "MuteChannel3", e + "MuteChannel4",
          e + "MuteChannel5", e + "MuteChannel6", e + "MuteChannel7", e + "MuteChannel8", "-", e + "InsertChannel",
          e + "DeleteChannel", "-", e + "Channels"}},
        {"file", CommandMenus::fileMenu(), {"NewProject", "OpenProject", "-", "SaveProject", "SaveProjectAs"}},
        {"undo", CommandMenus::undoMenu(), {e + "Undo", "-", e + "UndoCheckpoint"}},
        {"options", CommandMenus::optionsMenu(),
         {e + "ToggleZoom", "-", e + "BaseOctaveMenu", "BaseOctaveUp", "BaseOctaveDown", "-", e + "CentraliseCursor",
          e + "FollowPattern", e + "MidiInMode"}},
        {"playback", CommandMenus::playbackMenu(),
         {"PlayFromCursor", "-", "PlaySong", "PlayVideo", "PlayPattern", "PlayPatternFromCursor", "-", "Stop", "Reset", "-",
          "RebuildSync"}},
    };
    // Whole outlines are compared, so order, count and separators all matter: the pattern menu
    // must end in exactly two separators. The name tells which row failed.
    for (const Menu& m : menus) EXPECT_EQ(m.expected, outline(m.items)) << m.name;
}

TEST_F(CommandMenusTest, CaptionsShowLabelAndFirstShortcut) {
    // A tab divides the label from the shortcut. The indexes are positions in the outlines of the
    // test above: playback item 8 is Reset, options item 2 is BaseOctaveMenu.
    EXPECT_EQ("Context &Help\tF1", CommandMenus::caption(CommandMenus::contextMenu()[0]));
    EXPECT_EQ("&Reset Playback\tF8 x 2", CommandMenus::caption(CommandMenus::playbackMenu()[8]));
    EXPECT_EQ("&Copy\tCtrl-c", CommandMenus::caption(CommandMenus::contextMenu()[3]));
    EXPECT_EQ("-", CommandMenus::caption(CommandMenus::contextMenu()[1]));
    EXPECT_EQ("&Paste", CommandMenus::caption(CommandMenus::contextMenu()[4]));
    EXPECT_EQ("Show Base Octave &Menu\tAlt-o", CommandMenus::caption(CommandMenus::optionsMenu()[2]));

    // Captions are built from the scheme on each call. With its shortcut removed, Copy loses the
    // tab as well as the key text.
    scheme().removeShortcut("Copy", pressOf("Ctrl-c"));
    EXPECT_EQ("&Copy", CommandMenus::caption(CommandMenus::contextMenu()[3]));

    // An item naming no command is left out; its neighbours stay.
    EXPECT_EQ(std::nullopt, CommandMenus::caption(CommandMenu::Item(999, "PatternEditor.Pattern")));
    EXPECT_EQ(std::nullopt, CommandMenus::caption(CommandMenu::Item(40, "")));
    // Before the editor fills the tree nothing resolves.
    scheme().children.clear();
    // This check has to stay last: the same item had a caption at the start of the test, and
    // clearing the scheme's children takes away the commands that the earlier checks resolve.
    EXPECT_EQ(std::nullopt, CommandMenus::caption(CommandMenus::contextMenu()[0]));
}

TEST_F(CommandMenusTest, ATreeViewTakesResolvedCommandsSeparatorsAndSubmenus) {
    // One item that resolves and one that does not. The vector is a local, so the submenu item
    // below may only refer to it; an owning item would delete it.
    std::vector<CommandMenu::Item> submenu = {CommandMenus::contextMenu()[3], CommandMenu::Item(999, "PatternEditor")};
    const Items items = {CommandMenus::contextMenu()[0], CommandMenu::Item(CommandMenu::Item::kSeparator, "-"),
                         CommandMenu::Item(CommandMenu::Item::kSubmenu, "&Edit", &submenu)};
    DUVorudTreeview tree;
    CommandMenus::addCommandMenu(tree, items);
    const auto& top = tree.getRoot()->children;
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0]->label, "Context &Help\tF1");
    // Beside the shown label, the node keeps the item's command number and raw text, the pair an
    // item is resolved from.
    EXPECT_EQ(top[0]->id, CommandMenus::contextMenu()[0].command);
    EXPECT_STREQ(top[0]->name, CommandMenus::contextMenu()[0].text);
    EXPECT_EQ(top[1]->label, "-");
    EXPECT_EQ(top[2]->label, "&Edit");
    ASSERT_EQ(top[2]->children.size(), 1u);  // the command that names nothing is left out
    EXPECT_EQ(top[2]->children[0]->label, "&Copy\tCtrl-c");
}

TEST_F(CommandMenusTest, CopiesDuplicateOwnedSubmenusAndShareTheOthers) {
    // Copying the vector copies each item, and an item that owns its submenu must get a new vector
    // of its own.
    const Items notesCopy = CommandMenus::notesMenu();
    int fresh = 0;
    for (std::size_t i = 0; i < notesCopy.size(); ++i) {
        // Commands and separators have no submenu to compare.
        if (!notesCopy[i].submenu) continue;
        EXPECT_TRUE(notesCopy[i].ownsSubmenu);
        EXPECT_NE(CommandMenus::notesMenu()[i].submenu, notesCopy[i].submenu);
        // Different pointers alone would also fit an empty copy, so the contents are compared as
        // well.
        EXPECT_EQ(outline(*CommandMenus::notesMenu()[i].submenu), outline(*notesCopy[i].submenu));
        ++fresh;
    }
    // The count keeps the loop from passing without having checked anything: select, arrange,
    // pitch, volume and effect make five.
    EXPECT_EQ(5, fresh);

    const Items contextCopy = CommandMenus::contextMenu();
    int shared = 0;
    for (std::size_t i = 0; i < contextCopy.size(); ++i) {
        if (!contextCopy[i].submenu) continue;
        EXPECT_FALSE(contextCopy[i].ownsSubmenu);
        EXPECT_EQ(CommandMenus::contextMenu()[i].submenu, contextCopy[i].submenu);
        ++shared;
    }
    // Paste, notes, instrument, pattern, channel, file, undo, options and playback.
    EXPECT_EQ(9, shared);
    // The context menu points at the notes menu itself, so a copy of it still leads to the one
    // notes menu, whose own submenus are not duplicated.
    EXPECT_EQ(&CommandMenus::notesMenu(), contextCopy[7].submenu);
}

TEST(MenuItem, OwnedChildrenAreCopiedAndFreedSharedOnesAreNot) {
    // Declared before the item that shares it, so it is destroyed after that item.
    std::vector<Menu::Item> recent = {{13, "one.zq", "/songs/one.zq"}, {-1, "-"}};
    const Menu::Item sharing(0, "Recent", "", &recent, false);
    // The vector is made with new because the owning item will delete it.
    const Menu::Item owning(0, "Help", "", new std::vector<Menu::Item>{{1, "Tutorial", "tutorial.zq"}}, true);
    {
        const Menu::Item a = sharing;
        Menu::Item b = owning;
        EXPECT_EQ(&recent, a.children);
        ASSERT_NE(owning.children, b.children);
        EXPECT_STREQ("tutorial.zq", (*b.children)[0].value);
        Menu::Item moved = std::move(b);
        // The moved-from item must let go of the pointer, since both it and the new owner are
        // destroyed at the end of this block and the children may be freed only once.
        EXPECT_EQ(nullptr, b.children);
        EXPECT_TRUE(moved.owns);
    }
    EXPECT_EQ(2u, recent.size());  // the shared vector outlives its copies
    // The separator was built without a value, which reads as an empty string and not as null.
    EXPECT_STREQ("", recent[1].value);
}

}  // namespace
}  // namespace TQ::test
