/*
 * Checks the tree of commands below the scheme: what it holds, and how a path, an id or a key
 * press leads to a command. Paths must match exactly. A lookup by id or key that misses in a node
 * goes on at the root and passes over the contexts between, while findByIdInContext widens through
 * those as well. The later tests cover conflicts, which collect in one shared list that has to be
 * cleared between steps, and then changes to shortcuts, deep copies and menu texts.
 */
#include "ui/shell/DUVorudCommand.h"

#include "tests/ui/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ::test {
namespace {

using CommandTree = DefaultSchemeTest;

// The root has an empty path, so a lookup that found nothing gets a text of its own to tell the
// two apart. The pointer leads into the command's own string and is good only while that command
// exists unchanged.
const char* pathOf(const DUVorudCommand& c) { return c.id == 0 ? "<None>" : c.path.c_str(); }

TEST_F(CommandTree, HoldsTheFourTablesInTheirOrder) {
    struct Context {
        const char* path;
        std::size_t count;
        const char* first;
        const char* last;
    };
    const Context contexts[] = {
        {"", 21, "HelpContext", "Quit"},
        {"PatternEditor", 53, "PatternEditor.Pattern", "PatternEditor.HideInfoBar"},
        {"PatternEditor.Pattern", 41, "PatternEditor.Pattern.NoteEntry", "PatternEditor.Pattern.RowInsert"},
        {"PatternEditor.Pattern.NoteEntry", 36, "PatternEditor.Pattern.NoteEntry.C-0",
         "PatternEditor.Pattern.NoteEntry.RowAudition"},
    };
    for (const Context& c : contexts) {
        const DUVorudCommand* node = scheme().find(c.path);
        ASSERT_NE(nullptr, node) << c.path;
        // A fatal check, because front and back below need a node that has children.
        ASSERT_EQ(c.count, node->children.size()) << c.path;
        EXPECT_EQ(c.first, node->children.front().path);
        EXPECT_EQ(c.last, node->children.back().path);
    }
    std::vector<std::string> paths;
    scheme().collectPaths(paths, true);
    // The four contexts hold 21 + 53 + 41 + 36 = 151 children, so the list leaves out the root
    // itself.
    ASSERT_EQ(151u, paths.size());
    // The walk goes down before it goes on: Pattern is the first child of PatternEditor and
    // NoteEntry the first of Pattern, which gives three neighbouring places.
    EXPECT_EQ("PatternEditor", paths[19]);          // parents before their children
    EXPECT_EQ("PatternEditor.Pattern", paths[20]);
    EXPECT_EQ("PatternEditor.Pattern.NoteEntry", paths[21]);

    EXPECT_EQ("", scheme().path);
    EXPECT_EQ(1, scheme().id);
    EXPECT_EQ("Toggle Channel 8", std::string(command("PatternEditor.MuteChannel8").label));
    EXPECT_EQ(141, command("PatternEditor.MuteChannel8").id);
    EXPECT_EQ(122, command("PatternEditor.Pattern.NoteEntry.D#2").id);
    EXPECT_EQ("Note Ditto (\"\"\")", std::string(command("PatternEditor.Pattern.NoteEntry.NoteDitto").label));
    EXPECT_EQ(0xA01u, command("PatternEditor.Pattern.NoteEntry.E-2").flags);
    EXPECT_EQ(0, DUVorudCommand::noneCommand().id);
    EXPECT_EQ("<None>", std::string(DUVorudCommand::noneCommand().label));
    EXPECT_EQ(-1, DUVorudCommand::ignoredCommand().id);
    EXPECT_EQ("<Ignored>", std::string(DUVorudCommand::ignoredCommand().label));
}

TEST_F(CommandTree, FindsPathsExactlyAndIdsInTheNodeThenTheRoot) {
    // An empty path names the node that is asked, which is why the tables in these tests can write
    // the root as an empty string.
    EXPECT_EQ(&scheme(), scheme().find(""));
    ASSERT_NE(nullptr, scheme().find("PatternEditor.Pattern.NoteEntry.C-1"));
    EXPECT_EQ(107, scheme().find("PatternEditor.Pattern.NoteEntry.C-1")->id);
    EXPECT_EQ(nullptr, scheme().find("PatternEditor.NoSuchCommand"));
    EXPECT_EQ(nullptr, scheme().find("patterneditor"));
    EXPECT_EQ(nullptr, scheme().find("PatternEditor..Pattern"));
    // A path longer than any fixed buffer compares without being copied.
    EXPECT_EQ(nullptr, scheme().find("PatternEditor." + std::string(5000, 'x')));

    struct Case {
        const char* node;
        int id;
        const char* found;
    };
    // Ids are not unique across the tree: 8 is one command in PatternEditor and another at the
    // root, so the node that is asked decides.
    const Case cases[] = {
        {"PatternEditor", 8, "PatternEditor.PlayPattern"},
        {"", 8, "PlayPattern"},
        {"PatternEditor.Pattern", 6, "PlaySong"},      // falls back to the root, not the parent
        {"PatternEditor.Pattern", 40, "<None>"},       // the parent's command is not reached
        {"PatternEditor", 999, "<None>"},
        {"", 999, "<None>"},
        {"PatternEditor.Pattern.NoteEntry", 999, "<None>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.found, pathOf(scheme().find(c.node)->findById(c.id))) << c.node << " " << c.id;
}

TEST_F(CommandTree, FindsIdsInAContextByWidening) {
    struct Case {
        const char* context;
        int id;
        const char* found;
    };
    // The context itself is asked first, then the root, then the enclosing contexts outward. Id 40
    // asked in PatternEditor.Pattern is in neither of the first two and is found in PatternEditor.
    // Id 8 is already found at the root, so PatternEditor.PlayPattern is not reached.
    const Case cases[] = {
        {"PatternEditor.Pattern", 307, "PatternEditor.Pattern.InsertChannel"},
        {"PatternEditor", 307, "PatternEditor.InsertChannel"},
        {"PatternEditor.Pattern", 40, "PatternEditor.PatternOptions"},
        {"PatternEditor.Pattern", 8, "PlayPattern"},   // the root before the enclosing context
        {"PatternEditor.Pattern.NoteEntry", 26, "PatternEditor.Pattern.Clear"},
        {"", 21, "Paste"},
        {"No.Such.Context", 10, "Stop"},
        {"PatternEditor", 999, "<None>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.found, pathOf(scheme().findByIdInContext(c.context, c.id))) << c.context << " " << c.id;
    // The long last part names no context, so the search widens to Pattern, which has no id 40,
    // and then to PatternEditor, which has it.
    EXPECT_STREQ("PatternEditor.PatternOptions",
                 pathOf(scheme().findByIdInContext("PatternEditor.Pattern." + std::string(3000, 'y'), 40)));
}

TEST_F(CommandTree, KeysFindTheirCommandByRepeatCountWithTheFirstPressAsFallback) {
    const DUVorudCommand& root = scheme();
    const DUVorudCommand& pattern = command("PatternEditor.Pattern");
    const DUVorudCommand& noteEntry = command("PatternEditor.Pattern.NoteEntry");
    KeyCode released = pressOf("F8");
    released.released = 1;
    struct Case {
        const char* what;
        const DUVorudCommand& node;
        KeyCode key;
        bool acceptRelease;
        const char* found;
    };
    // F8 is Stop's for the first press and Reset's for the second. The third has no binding of its
    // own and falls back to Stop. The last argument of keyPress is the character typed: Ctrl+A
    // types 1, and Shift with the full stop types the symbol that InstrumentUp is bound to.
    const Case cases[] = {
        {"F8 first press", root, pressOf("F8", 0), false, "Stop"},
        {"F8 second press", root, pressOf("F8", 1), false, "Reset"},
        {"F8 third press", root, pressOf("F8", 2), false, "Stop"},
        {"Ctrl-Space second press", root, pressOf("Ctrl-Space", 1), false, "Reset"},
        {"Ctrl+A: the earlier child wins", pattern, keyPress('a', 0, 8, 1), false, "PatternEditor.Pattern.SelectChannel"},
        {"release refused", root, released, false, "<None>"},
        {"release accepted", root, released, true, "Stop"},
        {"a context falls back to the root", noteEntry, pressOf("F5"), false, "PlaySong"},
        {"not to its parent", noteEntry, keyPress('a', 0, 8, 1), false, "<None>"},
        {"typed symbol", command("PatternEditor"), keyPress('.', 0, 1, '>'), false, "PatternEditor.InstrumentUp"},
        {"third press only", pattern, pressOf("Ctrl-Alt-Shift-=", 2), false, "PatternEditor.Pattern.ClearFormula"},
        // Bound only for the third press: the first press finds nothing, and the node does not
        // ask the root, since a shortcut matched.
        {"first press of a third-press key", pattern, pressOf("Ctrl-Alt-Shift-=", 0), false, "<None>"},
        {"unbound", root, pressOf("F12"), false, "<None>"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.found, pathOf(c.node.findByKey(c.key, c.acceptRelease))) << c.what;
        // commandIdForKey must agree with findByKey in each case, also when nothing is found and
        // the id is 0.
        EXPECT_EQ(c.node.findByKey(c.key, c.acceptRelease).id, c.node.commandIdForKey(c.key, c.acceptRelease))
            << c.what;
    }
}

TEST_F(CommandTree, NoteKeysIgnoreShiftAndFindReleases) {
    KeyCode qReleased = keyPress('q', 0, 0, 'q');
    qReleased.released = 1;
    struct Case {
        const char* what;
        KeyCode key;
        int note;
    };
    // The results are command ids: 107 is NoteEntry.C-1, and z lies twelve below it at 95. A key
    // bound to no note gives 0, even when it finds another command such as NoteOff or Undo.
    const Case cases[] = {
        {"z", keyPress('z', 0, 0, 'z'), 95},
        {"Shift+Z", keyPress('z', 0, 1, 'Z'), 95},
        {"q released", qReleased, 107},
        {"p", keyPress('p', 0, 0, 'p'), 123},
        {"NumPad 1", pressOf("NumPad 1"), 0},
        {"bound only to NoteOff", keyPress('`', 0, 0, '`'), 0},
        {"Ctrl+Z is Undo", keyPress('z', 0, 8, 26), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.note, noteCommandForKey(c.key)) << c.what;
}

TEST_F(CommandTree, ConflictsAreHeldAgainstTheOwnAndEnclosingContexts) {
    const char* selectAll = "PatternEditor.Pattern.SelectAll";
    // SelectAll and SelectChannel share Ctrl-a by default. collectConflicts returns whether it
    // found a clash and appends its records to the shared list, so the counts below hold only if
    // the list is cleared before each step.
    EXPECT_TRUE(command(selectAll).collectConflicts(selectAll, pressOf("Ctrl-a")));
    ASSERT_EQ(1u, commandConflicts().size());
    EXPECT_EQ("PatternEditor.Pattern.SelectAll", commandConflicts()[0].command);
    EXPECT_EQ("PatternEditor.Pattern.SelectChannel", commandConflicts()[0].other);

    commandConflicts().clear();
    const KeyCode resetKey = pressOf("F8", 1);
    // Reset's second press and Stop's first press of F8 count as a conflict although findByKey can
    // tell them apart. The record keeps the repeat count that was asked about.
    EXPECT_TRUE(command("Reset").collectConflicts("Reset", resetKey));
    ASSERT_EQ(1u, commandConflicts().size());
    EXPECT_EQ("Reset", commandConflicts()[0].command);
    EXPECT_EQ("Stop", commandConflicts()[0].other);
    EXPECT_EQ(1, commandConflicts()[0].key.repeat);

    // An inner command against the root: recorded in both directions by the inner call.
    commandConflicts().clear();
    command("PatternEditor.Pattern.Mix").addShortcut(pressOf("F5"));
    EXPECT_TRUE(command("PatternEditor.Pattern.Mix").collectConflicts("PatternEditor.Pattern.Mix", pressOf("F5")));
    ASSERT_EQ(2u, commandConflicts().size());
    EXPECT_EQ("PlaySong", commandConflicts()[0].other);
    EXPECT_EQ("PlaySong", commandConflicts()[1].command);
    EXPECT_EQ("PatternEditor.Pattern.Mix", commandConflicts()[1].other);
    // Never against inner contexts.
    commandConflicts().clear();
    // Mix still holds F5 from the step above, so the clash does exist, but only the inner command
    // reports it.
    EXPECT_FALSE(command("PlaySong").collectConflicts("PlaySong", pressOf("F5")));
}

TEST_F(CommandTree, RebuiltConflictsKeepTheirPathsWhenTheTreeIsRebuilt) {
    rebuildConflicts(scheme());
    // A copy, since a reference would make the checks after loadDefaults compare the shared list
    // with itself.
    const std::vector<CommandConflict> before = commandConflicts();
    ASSERT_FALSE(before.empty());
    bool selectPair = false;
    for (const CommandConflict& c : before)
        selectPair |= c.command == "PatternEditor.Pattern.SelectChannel" && c.other == "PatternEditor.Pattern.SelectAll";
    EXPECT_TRUE(selectPair);
    scheme().loadDefaults();
    ASSERT_EQ(before.size(), commandConflicts().size());
    EXPECT_EQ(before.front().command, commandConflicts().front().command);
}

TEST_F(CommandTree, ShortcutsAreRemovedOneAtATimeAndCopiesAreDeep) {
    const KeyCode controlUp = pressOf("Ctrl-Up");
    DUVorudCommand& up = command("PatternEditor.InstrumentUp");
    up.addShortcut(controlUp);
    up.addShortcut(controlUp);
    // The default symbol plus two equal Ctrl-Up entries make three: addShortcut does not merge
    // duplicates. One removal then takes just one of them, which leaves two.
    ASSERT_EQ(3u, up.shortcuts.size());
    scheme().removeShortcut("PatternEditor.InstrumentUp", controlUp);
    ASSERT_EQ(2u, up.shortcuts.size());
    EXPECT_EQ(">", up.shortcuts[0].toString());
    EXPECT_EQ(12, up.shortcuts[1].virtualKey);
    scheme().removeShortcut("PatternEditor.NoSuch", controlUp);  // nothing happens
    scheme().removeShortcut("PatternEditor.InstrumentUp", pressOf("F12"));
    EXPECT_EQ(2u, up.shortcuts.size());

    DUVorudCommand copy = command("PatternEditor");
    // find takes a path relative to the node it is asked on, while the path stored in a command
    // stays the full one, in a copy too. Clearing the copy's shortcuts must not touch the two left
    // in the tree.
    copy.find("InstrumentUp")->shortcuts.clear();
    EXPECT_EQ(2u, up.shortcuts.size());
    EXPECT_EQ(53u, copy.children.size());
    EXPECT_EQ("PatternEditor.Pattern.NoteEntry.C-0", copy.find("Pattern.NoteEntry.C-0")->path);

    scheme().clearShortcuts();
    std::vector<std::string> paths;
    scheme().collectPaths(paths, true);
    // The collected paths reach the nested commands as well, so this shows that clearing goes down
    // the whole tree. The root's own shortcuts are not checked.
    for (const std::string& p : paths) EXPECT_TRUE(scheme().find(p)->shortcuts.empty()) << p;
}

TEST_F(CommandTree, MenuTextShowsTheFirstShortcut) {
    // The text is the label, a tab and the first shortcut. A stored repeat of 1 is shown as x 2,
    // because the text counts presses from one. A command without a shortcut gets no tab either.
    EXPECT_EQ("&Reset Playback\tF8 x 2", command("Reset").menuText());
    EXPECT_EQ("Context &Help\tF1", command("HelpContext").menuText());
    EXPECT_EQ("Pattern", command("PatternEditor.Pattern").menuText());
}

}  // namespace
}  // namespace TQ::test
