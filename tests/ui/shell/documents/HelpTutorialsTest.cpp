// The Help menu's archives as the editor opens them: a tutorial replaces the song and brings its
// page and, for a video tutorial, the clip's object detections; "No" shows the page alone; an
// example replaces the song without a page.
#include "tests/ui/shell/documents/DocumentsFixture.h"

#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"

namespace TQ::test {
namespace helptutorials {

using HelpTutorials = DocumentsTest;

TEST_F(HelpTutorials, EachKindOfArchiveLoadsWhatItCarries) {
    const struct {
        const char* archive;
        int answer;
        bool songLoaded, page, detections;
    } cases[] = {
        {"Tutorial1.zip", MessageBoxAnswer::kYes, true, true, true},
        {"Tutorial4.zip", MessageBoxAnswer::kYes, true, true, false},
        {"Tutorial7.zip", MessageBoxAnswer::kNo, false, true, true},
        {"ExampleRock2.zq", MessageBoxAnswer::kYes, true, false, false},
        {"EtudeSynth03.zip", MessageBoxAnswer::kYes, true, true, false},
    };
    std::string page;
    ASSERT_TRUE(getUserDataPath(page, "~tqmotmp.htm"));
    for (const auto& c : cases) {
        PluginEditor::lastTutorial() = {};
        fs::remove(page);
        const int changes = pattern_.changes;
        desktop.answers = {c.answer};
        editor->loadTutorial(std::string(c.archive));
        EXPECT_EQ(desktop.answers.size(), 0u) << c.archive << ": the editor asks first";
        EXPECT_EQ(pattern_.changes > changes, c.songLoaded) << c.archive;
        if (c.songLoaded) {
            const ModulePattern* first = engine().module->pattern(0);
            ASSERT_NE(first, nullptr) << c.archive;
            EXPECT_EQ(first->rowCount(), 32) << c.archive;
        }
        EXPECT_EQ(fs::exists(page), c.page) << c.archive;
        EXPECT_EQ(PluginEditor::lastTutorial().name, c.page ? c.archive : "") << c.archive;
        EXPECT_EQ(editor->detectionsShown, c.detections) << c.archive;
        if (c.detections) {
            EXPECT_EQ(editor->vision().detections().frameCount(), 20u) << c.archive;
        }
    }
    PluginEditor::lastTutorial() = {};
}

}  // namespace helptutorials
}  // namespace TQ::test
