// Keys typed through the X server into the plug-in's main window, opened by the test host: F3 shows
// the channel strips, where a volume is typed; F2 the pattern options, where a label is typed and
// Return applies it; "?" shows the information bar. Each is read off the window by tesseract:
// "VOLUME" on the strip, the dialog's title, the inspector's ".pitch =". The host's chunk holds
// both edits.
// The fixture first: it brings GoogleTest and the engine before Xlib, whose macros clash with them.
#include "tests/ui/shell/windows/HostedEditorTest.h"

#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/VstTestHost.h"
#include "ui/panels/Channels.h"
#include "ui/panels/InfoUI.h"
#include "ui/shell/PluginEditor.h"

#include "platform/x11/Connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TQ::test::channelswindow {
namespace {

using hosted::idleUntil;
using X11::Connection;

class ChannelsWindowTest : public HostedEditorTest {};

TEST_F(ChannelsWindowTest, F3TypesAVolumeF2ALabelAndQuestionMarkShowsTheInformationBar) {
    PluginEditor& editor = openEditor();
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    const Module& song = *editor.engine().module;
    ASSERT_NE(panel.channels, nullptr);
    ASSERT_NE(panel.patternOptions, nullptr);
    ASSERT_NE(panel.infoBar, nullptr);
    ASSERT_NE(song.channels[0].volume, 100) << "the new song's channel 0 already has the volume typed";
    panel.setCursor(Position{0, 0, 0, 0});

    // Five rows down the strip is its volume slider; the digits count once typed.
    xdotool("key --clearmodifiers F3");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.channels->isVisible() && panel.channels->isActive(); }, 5000))
        << "F3 did not show the channel strips within 5 s";
    xdotool("key --clearmodifiers Down Down Down Down Down 1 0 0");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return song.channels[0].volume == 100; }, 5000))
        << "channel 0's volume is not 100 within 5 s: " << song.channels[0].volume;
    // The panel draws its children in its own coordinates.
    const auto onWindow = [&](const Rect& r) {
        const Rect p = panel.getRect();
        return Rect{p.left + r.left, p.top + r.top, p.left + r.right, p.top + r.bottom};
    };
    ChannelUI& strip = *static_cast<ChannelsUI*>(panel.channels)->strip(0);
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            // The caption at the slider's left; its value, further right, is read as a line of its own.
            const Rect s = strip.getRect(), v = strip.control(ChannelUI::kVolume)->getRect();
            return titleRead(
                editor, onWindow({s.left + v.left, s.top + v.top, s.left + (v.left + v.right) / 2, s.top + v.bottom}),
                "VOLUME");
        },
        10000))
        << "\"VOLUME\" was not read off channel 0's strip within 10 s";

    // F2 reaches the options dialog over the strips; the label box has the focus.
    xdotool("key --clearmodifiers F2");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.patternOptions->isVisible() && panel.patternOptions->isActive(); }, 5000))
        << "F2 did not show the pattern options within 5 s";
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            const Rect d = panel.patternOptions->getRect();
            // The title at the frame's top left, without the controls' row below it.
            return titleRead(editor, onWindow({d.left, d.top, d.left + 200, d.top + 22}), "Pattern Options");
        },
        10000))
        << "\"Pattern Options\" was not read off the dialog's title within 10 s";
    xdotool("key --clearmodifiers End BackSpace BackSpace BackSpace I n t r o Return");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return !panel.patternOptions->isVisible() && song.patterns[0]->label == "Intro"; }, 5000))
        << "Return did not apply the label within 5 s: \"" << song.patterns[0]->label << '"';

    // On the pitch, the inspector shows the keyboard after ".pitch =".
    panel.setCursor(Position{0, 1, 0, 0});
    xdotool("key --clearmodifiers question");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.infoBar->isVisible(); }, 5000))
        << "? did not show the information bar within 5 s";
    auto& bar = *static_cast<DUVorudInfoUI*>(panel.infoBar);
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            const Rect b = bar.getRect();
            const DUVorudInfoUI::Keyboard k = bar.keyboard();
            return titleRead(
                editor, onWindow({b.left, b.top + k.top - 4, b.left + k.left, b.top + k.top + k.height + 4}), "pitch");
        },
        10000))
        << "the inspector's \".pitch =\" was not read off the information bar within 10 s";

    const std::string dump = chunkDump();
    const std::size_t at = dump.find("<channel index=\"0\"");
    ASSERT_NE(at, std::string::npos) << dump;
    EXPECT_NE(dump.substr(at, dump.find('>', at) - at).find("volume=\"100\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("label=\"Intro\""), std::string::npos) << dump;
}

}  // namespace
}  // namespace TQ::test::channelswindow
