// The mouse in the plug-in's main window, opened by the test host with a song of notes on rows 0-3
// of channels 0 and 1: the window's cell area shows what qvtool edit draws of the host's chunk,
// and a block selected, grabbed and dropped two rows lower through the X server moves in the
// chunk; Ctrl+Z puts it back.
// The fixture first: it brings GoogleTest and the engine before Xlib, whose macros clash with them.
#include "tests/ui/shell/windows/HostedEditorTest.h"

#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/VstTestHost.h"
#include "ui/shell/PluginEditor.h"

#include "platform/x11/Connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace TQ::test::panelmouse {
namespace {

using hosted::idleUntil;
using X11::Connection;

class PanelMouseWindowTest : public HostedEditorTest {
protected:
    std::string qvtool(const std::string& args) {
        int status = -1;
        const std::string out =
            shellOutput("env -u DISPLAY XDG_RUNTIME_DIR='" + root_ + "' " + QV_QVTOOL + " " + args + " 2>&1", &status);
        EXPECT_EQ(status, 0) << args << ": " << out;
        return out;
    }

    // The test host with the plug-in holding the block song as its chunk, its editor open.
    PluginEditor& openBlockSong() {
        const std::string song = root_ + "/block.zq";
        qvtool("convert '" + std::string(QV_TEST_DATA_DIR) + "/tools/mouse-block.xml' '" + song + "'");
        std::ifstream in(song, std::ios::binary);
        const std::vector<std::uint8_t> chunk{std::istreambuf_iterator<char>(in), {}};
        EXPECT_FALSE(chunk.empty());
        return openEditor(chunk);
    }

    // The pattern part of a song's dump: what the mouse edits change.
    std::string patterns(const std::string& song) {
        const std::string dump = qvtool("dump '" + song + "'");
        const auto from = dump.find(" <pattern ");
        return from == std::string::npos ? std::string() : dump.substr(from);
    }
};

TEST_F(PanelMouseWindowTest, TheCellAreaShowsWhatTheEditRunDrawsOfTheChunk) {
    PluginEditor& editor = openBlockSong();
    X11::FrameWindow& window = editor.mainWindow()->client().window();
    // The help beside the editor is closed: the edit run draws the editor alone.
    editor.mainWindow()->showHelp(nullptr, 0);
    const int width = window.width(), height = window.height();
    const std::string song = chunkSong("shown"), script = root_ + "/shown.script";
    const std::string drawn = root_ + "/drawn.png", screen = root_ + "/screen.png";
    std::ofstream(script) << "png " << drawn << "\n";
    qvtool("edit '" + song + "' '" + root_ + "/out.zq' --script '" + script + "' --size " + std::to_string(width) +
           "x" + std::to_string(height));
    // The cell area: the frame above the status bar.
    const Control::Style& style = *Control::defaultStyle();
    const int cells = height - 2 * style.border - style.fontSize - 2;
    const std::string area = std::to_string(width) + "x" + std::to_string(cells) + "+0+0";
    std::string differing;
    const bool same = idleUntil(
        *host,
        [&] {
            shellOutput("import -window " + std::to_string(window.handle()) + " '" + screen + "'");
            differing =
                shellOutput("compare -metric AE -extract " + area + " '" + screen + "' '" + drawn + "' null: 2>&1");
            return differing.substr(0, differing.find_first_of(" \n")) == "0";
        },
        10000);
    EXPECT_TRUE(same) << "the window's cell area did not equal the edit run's picture within 10 s; pixels differing: "
                      << differing;
}

TEST_F(PanelMouseWindowTest, ABlockDraggedTwoRowsDownMovesInTheChunkAndCtrlZPutsItBack) {
    PluginEditor& editor = openBlockSong();
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    const std::string before = patterns(chunkSong("before"));
    ASSERT_NE(before.find("<row index=\"0\" pitch=\"60\""), std::string::npos) << before;

    // Window points of cells: channel 0's pitch field, channel 1's last field, on a row's middle.
    const Rect cells = panel.gridArea(false);
    const GridMetrics& m = panel.edit.metrics;
    const auto extent = [&](int c) { return panel.edit.columns[c].width * m.charWidth + m.gap; };
    const int pitch0 = cells.left + m.charWidth, last1 = cells.left + extent(0) + extent(1) - m.charWidth;
    const auto rowY = [&](int row) { return cells.top + row * m.rowHeight + m.rowHeight / 2; };
    const std::string id = std::to_string(editor.mainWindow()->client().window().handle());
    const auto at = [&](int x, int y) {
        return "mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " ";
    };
    const Selection& s = panel.edit.selection;
    const Pattern& shown = *editor.engine().module->patterns[0];
    const auto pitch = [&](int track, int row) { return static_cast<int>(shown.trackAt(track).cellAt(row).pitch); };
    const int empty = pitch(5, 0);

    // Rows 0-3 of channels 0 and 1 selected by a drag over them.
    xdotool(at(pitch0, rowY(0)) + "mousedown 1 " + at(pitch0 + 4, rowY(1)) + at(last1, rowY(3)) + "mouseup 1");
    ASSERT_TRUE(idleUntil(
        *host,
        [&] {
            return s.active() && s.gesture == Selection::kNoGesture && s.firstRow == 0 && s.lastRow == 3 &&
                   s.firstTrack == 0 && s.lastTrack == 1;
        },
        5000))
        << "the drag did not select rows 0-3 of channels 0 and 1 within 5 s";
    // Grabbed at its top-left cell and dropped on row 2.
    xdotool(at(pitch0, rowY(0)) + "mousedown 1 " + at(pitch0, rowY(1)) + at(pitch0, rowY(2)) + "mouseup 1");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return !s.grabbed() && pitch(0, 2) == 60 && pitch(0, 0) == empty; }, 5000))
        << "the block did not land on row 2 within 5 s; grabbed " << s.grabbed() << ", rows " << s.firstRow << "-"
        << s.lastRow << ", pitches " << pitch(0, 0) << " " << pitch(0, 2) << ", events " << [&] {
               std::string e;
               for (const auto& g : panel.gridMouse)
                   e += std::to_string(g.at.x) + "," + std::to_string(g.at.y) + ":" + std::to_string(g.flags) + " ";
               return e;
           }();
    const Undo& history = *panel.edit.undo;
    ASSERT_NE(history.entries[0], nullptr);
    EXPECT_STREQ(history.entries[0]->text + std::strlen(history.entries[0]->text) - 24, "Mouse move  (overwrite).")
        << history.entries[0]->text;

    const std::string moved = patterns(chunkSong("moved"));
    for (const char* cell :
         {"<track index=\"0\">\n   <row index=\"2\" pitch=\"60\" volume=\"40\">",
          "<row index=\"5\" pitch=\"65\" effect=\"300\">", "<row index=\"8\" pitch=\"67\">",
          "<track index=\"1\">\n   <row index=\"2\" pitch=\"48\">", "<row index=\"3\" pitch=\"50\" volume=\"30\">"})
        EXPECT_NE(moved.find(cell), std::string::npos) << cell << " is not in\n" << moved;
    EXPECT_EQ(moved.find("<row index=\"0\" "), std::string::npos) << "row 0 is not empty:\n" << moved;

    xdotool("key --clearmodifiers ctrl+z");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return pitch(0, 0) == 60 && pitch(0, 2) == 64; }, 5000))
        << "Ctrl+Z did not put the block back within 5 s";
    EXPECT_EQ(patterns(chunkSong("undone")), before);
}

}  // namespace
}  // namespace TQ::test::panelmouse
