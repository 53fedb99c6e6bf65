// The panels reach the editor frame only through the widgets' editor type: what they ask of it
// there is carried out by the plug-in's editor.
#include "tests/ui/shell/documents/DocumentsFixture.h"

namespace TQ::test {
namespace {

using EditorServices = DocumentsTest;

TEST_F(EditorServices, MenuTextsAreFoundFromTheContextOutwardAndOtherContextsRunTheFramesCommands) {
    DUVorudEditor& services = *editor;
    struct Case {
        int id;
        const char* context;
        const char* text;
    } cases[] = {
        {20, "PatternEditor.Pattern", "Cu&t\tCtrl-x"},            // the context's own command
        {20, "PatternEditor.Pattern.NoteEntry", "Cu&t\tCtrl-x"},  // found in the enclosing context
        {10, "PatternEditor.Pattern", "S&top Playback\tF8"},      // a root command, from anywhere
        {9999, "PatternEditor", ""},                              // no such command
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, services.commandMenuText(c.id, c.context)) << c.id << " " << c.context;

    // Commands of a context the editor does not know run as the frame's own.
    const int octave = editor->baseOctave;
    EXPECT_TRUE(services.doContextCommand(15, "Toolbar"));  // BaseOctaveUp
    EXPECT_EQ(octave + 1, editor->baseOctave);
    EXPECT_TRUE(services.doCommand(14));  // BaseOctaveDown
    EXPECT_EQ(octave, editor->baseOctave);
    EXPECT_FALSE(services.doCommand(9999));
}

}  // namespace
}  // namespace TQ::test
