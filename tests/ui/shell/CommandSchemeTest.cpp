/*
 * Checks how the command scheme is written to XML, read back, upgraded by version and asked by the
 * gate that decides which keys song code may type. Most tests build a small scheme document in a
 * string, read it into the scheme through a FileBuffer, and look at which shortcuts the commands
 * end up with. Those come partly from the document and partly from the defaults that fill its
 * gaps. The scheme is one object shared by the whole process, so the fixture restores it after
 * each test as well as before.
 */
#include "ui/shell/DUVorudCommandScheme.h"

#include "engine/formula/EditorCommandGate.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "platform/keys/CommandTables.h"
#include "tests/support/XmlText.h"
#include "tests/ui/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

class SchemeTest : public DefaultSchemeTest {
protected:
    // The base fixture resets the scheme only before its own tests. Resetting here too keeps the
    // keys read by these tests from reaching tests on other fixtures. The name is set separately
    // because loadDefaults leaves it alone.
    void TearDown() override {
        scheme().loadDefaults();
        scheme().name = "Default";
    }

    static std::string written() {
        return captureXml([](std::FILE* f) { scheme().writeXml(f); });
    }
    /// Reads a document as a scheme file is read.
    static int read(const std::string& document) {
        FileBuffer buffer;
        // A failed fill throws, so the test ends here and does not go on with an incomplete
        // document.
        if (!fillBuffer(buffer, document)) throw std::bad_alloc();
        // The result is 1 when the document held a complete scheme and 0 otherwise.
        return scheme().loadDocument(buffer);
    }
    // The texts keep the stored order, so comparing them with a list checks the order of the
    // shortcuts as well as their number.
    static std::vector<std::string> shortcutTexts(const char* path) {
        std::vector<std::string> texts;
        for (const KeyCode& k : command(path).shortcuts) texts.push_back(k.toString(true, false));
        return texts;
    }
};

using Texts = std::vector<std::string>;

TEST_F(SchemeTest, DefaultsWriteTheStoredSchemeDocument) {
    const std::string expected = readWholeFile(std::string(QV_TEST_DATA_DIR) + "/ui/shell/default-scheme.xml");
    // An empty fixture ends the test before the update step below. The expected text was read
    // before that step, so a run that rewrites the file still compares with the former content.
    ASSERT_FALSE(expected.empty());
    updateFixtureIfAsked(std::string(QV_TEST_DATA_DIR) + "/ui/shell/default-scheme.xml", written());
    EXPECT_EQ(expected, written());
}

TEST_F(SchemeTest, EveryDefaultTextParsesToItsKey) {
    // Adding or dropping a default binding has to be matched by a new count here.
    ASSERT_EQ(152u, CommandTables::defaultShortcuts().size());
    for (const KeyBinding& b : CommandTables::defaultShortcuts()) {
        ASSERT_NE(nullptr, scheme().find(b.command)) << b.command;
        const std::string text = b.key.toString(false, true);
        // The repeat count is passed to fromText as an argument and is not compared afterwards.
        // Only the character, the virtual key and the modifiers have to come back from the text.
        const KeyCode parsed = KeyBinding::fromText(text, b.key.repeat);
        EXPECT_EQ(b.key.character, parsed.character) << b.command << " " << text;
        EXPECT_EQ(b.key.virtualKey, parsed.virtualKey) << b.command << " " << text;
        EXPECT_EQ(b.key.modifiers, parsed.modifiers) << b.command << " " << text;
    }
}

TEST_F(SchemeTest, ShortcutsSurviveAWriteAndReadInTheirOrder) {
    EXPECT_EQ((Texts{"Ctrl-o", "F9"}), shortcutTexts("OpenProject"));
    const std::string before = written();
    ASSERT_EQ(1, read(before));
    EXPECT_EQ((Texts{"Ctrl-o", "F9"}), shortcutTexts("OpenProject"));
    // Comparing the whole document also catches any other command whose shortcuts changed during
    // the read.
    EXPECT_EQ(before, written());
}

TEST_F(SchemeTest, CommandsMissingFromAStoredSchemeGetTheirFirstFreeDefault) {
    struct Case {
        const char* what;
        const char* keys;
        Texts openProject;
    };
    // OpenProject has the defaults Ctrl-o and then F9. If the scheme does not name it, it gets
    // just one of them: Ctrl-o while that is free, F9 once NewProject in the same context holds
    // Ctrl-o. A key held inside PatternEditor does not count as taken at the root, and a command
    // the scheme names gets no default on top.
    const Case cases[] = {
        {"Ctrl+O free", R"(<key command="Stop" shortcut="F8"/>)", {"Ctrl-o"}},
        {"Ctrl+O given to NewProject", R"(<key command="NewProject" shortcut="Ctrl-o"/>)", {"F9"}},
        {"Ctrl+O given to a command of an inner context only",
         R"(<key command="PatternEditor.Undo" shortcut="Ctrl-o"/>)", {"Ctrl-o"}},
        {"named in the scheme", R"(<key command="OpenProject" shortcut="F12"/>)", {"F12"}},
    };
    for (const Case& c : cases) {
        scheme().loadDefaults();
        EXPECT_EQ(1, read(std::string("<scheme name=\"Mine\">\n") + c.keys + "\n</scheme>\n")) << c.what;
        EXPECT_EQ(c.openProject, shortcutTexts("OpenProject")) << c.what;
    }
    // The collision found on the way was recorded.
    EXPECT_FALSE(commandConflicts().empty());
}

TEST_F(SchemeTest, KeysOfUnknownCommandsOrWithoutAttributesAreSkipped) {
    // Of these entries only those for PlaySong and PatternEditor.Mute leave a shortcut behind. The
    // others lack an attribute, name a command that does not exist or use another element name.
    // The read still returns 1, so such entries do not make a scheme incomplete.
    ASSERT_EQ(1, read("<scheme>"
                      "<key command=\"PatternEditor.NoSuchCommand\" shortcut=\"F11\"/>"
                      "<key command=\"PatternEditor.Pattern\" />"
                      "<key shortcut=\"F12\"/>"
                      "<other command=\"Stop\" shortcut=\"F12\"/>"
                      "<KEY command=\"PlayPattern\" shortcut=\"F12\"/>"
                      "<key COMMAND=\"PlaySong\" Shortcut=\"F11\"/>"
                      "<key command=\"PatternEditor.Mute\" shortcut=\"no key at all\"/>"
                      "</scheme>"));
    EXPECT_EQ((Texts{"F11"}), shortcutTexts("PlaySong"));  // attribute names in any case
    EXPECT_EQ((Texts{"F6"}), shortcutTexts("PlayPattern"));  // element names exactly: its default
    ASSERT_EQ(1u, command("PatternEditor.Mute").shortcuts.size());  // a key naming nothing is kept
    EXPECT_TRUE(command("PatternEditor.Mute").shortcuts[0].empty());
    EXPECT_TRUE(command("PatternEditor.Pattern").shortcuts.empty());
}

TEST_F(SchemeTest, RepeatCountsComeFromTheRepeatAttribute) {
    // The stored count starts at zero, so a repeat of 1 means the second press. Both commands hold
    // F8, and the press count alone decides between them.
    read(R"(<scheme><key command="Reset" shortcut="F8" repeat="1"/><key command="Stop" shortcut="F8"/></scheme>)");
    EXPECT_STREQ("Stop", scheme().findByKey(pressOf("F8", 0), false).path.c_str());
    EXPECT_STREQ("Reset", scheme().findByKey(pressOf("F8", 1), false).path.c_str());

    // Without the attribute the key answers the first press, and every press after it; Stop's
    // default F8 now collides and Stop keeps only Ctrl+Space.
    read(R"(<scheme><key command="Reset" shortcut="F8"/></scheme>)");
    EXPECT_STREQ("Reset", scheme().findByKey(pressOf("F8", 0), false).path.c_str());
    EXPECT_STREQ("Reset", scheme().findByKey(pressOf("F8", 1), false).path.c_str());
    ASSERT_EQ(1u, command("Stop").shortcuts.size());
    EXPECT_EQ("Ctrl-Space", command("Stop").shortcuts[0].toString());
}

TEST_F(SchemeTest, OldSchemesLoseTheInstrumentKeysOfControlUpAndDown) {
    const std::string stored = R"(<scheme><key command="PatternEditor.InstrumentUp" shortcut="Ctrl-Up"/>)"
                               R"(<key command="PatternEditor.InstrumentDown" shortcut="Ctrl-Down"/></scheme>)";
    struct Case {
        double version;
        std::size_t left;
    };
    // The upgrade removes the two keys at 1.708 and keeps them from 1.709 on. NaN counts as not
    // old, since an ordered comparison with it is false.
    for (const Case c : {Case{1.708, 0}, Case{1.709, 1}, Case{2.0, 1}, Case{std::nan(""), 1}}) {
        // Read again for each case, because the upgrade of the case before may have removed the
        // keys.
        read(stored);
        scheme().upgradeScheme(c.version);
        EXPECT_EQ(c.left, command("PatternEditor.InstrumentUp").shortcuts.size()) << c.version;
        EXPECT_EQ(c.left, command("PatternEditor.InstrumentDown").shortcuts.size()) << c.version;
    }
}

TEST_F(SchemeTest, TheNameComesFromTheFileCutTo255Characters) {
    read(R"(<scheme name="Laptop &amp; desk"></scheme>)");
    EXPECT_EQ("Laptop & desk", scheme().name);
    EXPECT_NE(std::string::npos, written().find("<scheme name=\"Laptop &amp; desk\">"));
    scheme().loadDefaults();
    EXPECT_EQ("Laptop & desk", scheme().name);  // defaults keep the name
    // Of the 400 characters the first 255 are kept. The upper-case attribute name must be
    // recognised too.
    read("<scheme NAME=\"" + std::string(400, 'n') + "\"></scheme>");
    EXPECT_EQ(std::string(255, 'n'), scheme().name);
}

TEST_F(SchemeTest, FilesWithoutACompleteSchemeReportIt) {
    const std::string before = written();
    EXPECT_EQ(0, scheme().loadFile((std::string(QV_TEST_DATA_DIR) + "/ui/shell/no-such-file.xml").c_str()));
    // A document without a scheme element returns 0 and changes nothing, which the comparison
    // below confirms.
    EXPECT_EQ(0, read("<preferences version=\"1.8\"/>"));
    EXPECT_EQ(before, written());

    // Without its end tag the stored keys still replace the others, and defaults fill in.
    EXPECT_EQ(0, read(R"(<scheme><key command="Stop" shortcut="F12"/>)"));
    // Here 0 does not mean an untouched scheme: Stop already has its key from the unfinished
    // document.
    EXPECT_EQ((Texts{"F12"}), shortcutTexts("Stop"));
    EXPECT_EQ((Texts{"Shift-F1"}), shortcutTexts("HelpKeyboard"));

    // The last scheme of a document decides; a self-closed one reads to the end of the document
    // and so is not complete.
    EXPECT_EQ(0, read(R"(<preferences version="1.8"></preferences><scheme name="A"></scheme><scheme name="B"/>)"));
    EXPECT_EQ("B", scheme().name);
    EXPECT_EQ(1, read(R"(<preferences version="1.8"></preferences><scheme name="C"></scheme>)"));
    EXPECT_EQ(1, scheme().loadFile((std::string(QV_TEST_DATA_DIR) + "/ui/shell/default-scheme.xml").c_str()));
    // Both texts are compared from their first line break on, so the first line plays no part.
    EXPECT_EQ(before.substr(before.find('\n')), written().substr(written().find('\n')));
}

TEST_F(SchemeTest, TheRootsOwnShortcutsAreNotWritten) {
    const std::string before = written();
    // The scheme is itself the root command and can hold shortcuts of its own, but the writer
    // leaves them out.
    scheme().addShortcut(pressOf("F12"));
    EXPECT_EQ(before, written());
    scheme().shortcuts.clear();
}

TEST_F(SchemeTest, SongCodeMayNotTypeTheKeysOfRefusedCommands) {
    EXPECT_FALSE(CodeCommandGate::allowsKey(pressOf("Ctrl-s")));
    EXPECT_FALSE(CodeCommandGate::allowsKey(pressOf("Ctrl-o")));  // OpenProject: document category
    EXPECT_TRUE(CodeCommandGate::allowsKey(pressOf("F12")));
    // This moves SaveProject to F12 and gives Ctrl-s to Mix, so the answers for both keys must
    // swap: F12 was allowed and is now refused, Ctrl-s the other way round. The gate has to follow
    // the bindings in force, not the defaults.
    read(R"(<scheme><key command="SaveProject" shortcut="F12"/><key command="Quit" shortcut="Alt-F4"/>)"
         R"(<key command="PatternEditor.Pattern.Mix" shortcut="Ctrl-s"/></scheme>)");
    EXPECT_FALSE(CodeCommandGate::allowsKey(pressOf("F12")));
    EXPECT_FALSE(CodeCommandGate::allowsKey(pressOf("Alt-F4")));
    EXPECT_FALSE(CodeCommandGate::allowsKey(pressOf("F12", 3)));  // any press of the key
    EXPECT_TRUE(CodeCommandGate::allowsKey(pressOf("Ctrl-s")));   // now Mix's only
    // A single change publishes at once.
    command("Quit").addShortcut(pressOf("F11"));
    EXPECT_FALSE(CodeCommandGate::allowsKey(pressOf("F11")));
    // Taking the shortcut away must show just as soon, with no read in between.
    scheme().removeShortcut("Quit", pressOf("F11"));
    EXPECT_TRUE(CodeCommandGate::allowsKey(pressOf("F11")));
}

}  // namespace
}  // namespace TQ::test
