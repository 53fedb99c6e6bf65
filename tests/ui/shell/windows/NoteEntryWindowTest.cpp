// Keys typed through the X server into the plug-in's main window, opened by the test host: they
// enter a note, a volume and an effect into the song that the host then takes as the chunk, and
// solo, mute and show the code listing while the song plays.
// The fixture first: it brings GoogleTest and the engine before Xlib, whose macros clash with them.
#include "tests/ui/shell/windows/HostedEditorTest.h"

#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/VstTestHost.h"
#include "ui/panels/ListingUI.h"
#include "ui/shell/PluginEditor.h"

#include "platform/x11/Connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TQ::test::entrywindow {
namespace {

using hosted::idleUntil;
using X11::Connection;

class NoteEntryWindowTest : public HostedEditorTest {};

TEST_F(NoteEntryWindowTest, KeysTypedInTheMainWindowEnterANoteAVolumeAndAnEffectIntoTheChunk) {
    PluginEditor& editor = openEditor();
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    const Pattern& shown = *editor.engine().module->patterns[0];
    const auto cell = [&] { return shown.trackAt(0).cellAt(0); };
    struct Step {
        Position at;
        const char* keys;
        std::function<bool(const DUVorudRow&)> stored;
        const char* what;
    } steps[] = {
        {{0, 0, 0, 0}, "z", [](const DUVorudRow& c) { return c.pitch == 48; }, "C-4 in row 0"},
        {{0, 4, 0, 0}, "4 8", [](const DUVorudRow& c) { return c.volume == 48; }, "volume 48"},
        {{0, 6, 0, 0}, "a", [](const DUVorudRow& c) { return c.effect.command == 'A'; }, "effect command A"},
        {{0, 7, 0, 0}, "0 f", [](const DUVorudRow& c) { return c.effect.low == 'F'; }, "effect parameter 0F"},
    };
    for (const Step& s : steps) {
        panel.setCursor(s.at);
        xdotool(std::string("key --clearmodifiers ") + s.keys);
        EXPECT_TRUE(idleUntil(
            *host, [&] { return s.stored(cell()); }, 5000))
            << "not stored within 5 s: " << s.what;
    }

    const std::string dump = chunkDump();
    EXPECT_NE(dump.find("<row index=\"0\" pitch=\"48\" volume=\"48\" effect=\"A0F\">"), std::string::npos) << dump;
}

TEST_F(NoteEntryWindowTest, ChannelKeysSoloAndMuteWhileTheSongPlaysAndTheListingShowsItsTwoPages) {
    PluginEditor& editor = openEditor();
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    Module& song = *editor.engine().module;
    song.pattern(0)->track(0)->row(0)->pitch = 48;
    ASSERT_TRUE(editor.engine().playSong(0, 0));
    panel.setCursor(Position{0, 0, 0, 0});
    const auto played = [&] { return host->processBlocks(4).ok(); };
    ASSERT_TRUE(played());
    // Alt+0 solos the cursor's channel, Alt+3 toggles channel index 2 (muted by the solo).
    xdotool("key --clearmodifiers alt+0");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return played() && song.channels[0].solo != 0; }, 5000))
        << "channel 0 was not soloed within 5 s";
    xdotool("key --clearmodifiers alt+3");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return played() && (song.channels[2].active & 1) != 0; }, 5000))
        << "channel 2 did not play again within 5 s";
    const std::string dump = chunkDump();
    EXPECT_NE(dump.find("<channel index=\"0\" solo=\"1\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("<channel index=\"2\" mute=\"1\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("<channel index=\"1\" mute=\"1\""), std::string::npos) << dump;

    // Alt+Shift+= shows the code listing; Tab its synthesizer page; Escape hides it.
    auto* listing = static_cast<DUVorudListingUI*>(panel.listing);
    // The listing's title: its top left corner.
    const auto listingTitle = [&] {
        const Rect r = listing->getRect();
        return Rect{r.left, r.top, r.left + 300, r.top + 28};
    };
    xdotool("key --clearmodifiers alt+shift+equal");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return listing->mode() == DUVorudListingUI::kCodeListing; }, 5000))
        << "the listing did not show within 5 s";
    EXPECT_TRUE(idleUntil(
        *host, [&] { return titleRead(editor, listingTitle(), "Code Listing:"); }, 10000))
        << "\"Code Listing:\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers Tab");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return listing->mode() == DUVorudListingUI::kSynthState; }, 5000))
        << "Tab did not show the synthesizer's state within 5 s";
    EXPECT_TRUE(idleUntil(
        *host, [&] { return titleRead(editor, listingTitle(), "Synth State:"); }, 10000))
        << "\"Synth State:\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers Escape");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return !listing->isVisible(); }, 5000))
        << "Escape did not hide the listing";
    editor.engine().stop();
}

TEST_F(NoteEntryWindowTest, TheFormulaAndMacroPopupsTakeTypedCodeIntoTheChunk) {
    PluginEditor& editor = openEditor();
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    const Module& song = *editor.engine().module;
    panel.setCursor(Position{0, 0, 4, 0});
    // "=" opens the cell's formulas; the pitch formula 60, stored and run by Return.
    xdotool("key --clearmodifiers equal");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.formulaEditor->isVisible(); }, 5000))
        << "the formula popup did not open within 5 s";
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            // The caption, right-aligned in the popup's top bar.
            const Rect r = panel.formulaEditor->getRect();
            return titleRead(editor, Rect{r.left + r.width() * 6 / 10, r.top, r.right, r.top + 24}, "Cell Formulas");
        },
        10000))
        << "\"Cell Formulas\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers 6 0 Return");
    const auto cell = [&] { return song.patterns[0]->trackAt(0).cellAt(4); };
    EXPECT_TRUE(idleUntil(
        *host, [&] { return !panel.formulaEditor->isVisible() && cell().pitch == 60; }, 5000))
        << "the formula did not set pitch 60 within 5 s";
    // Ctrl+Shift+= opens the macros: the first takes the text, Escape (twice: the completion's
    // proposal first) stores it.
    xdotool("key --clearmodifiers ctrl+shift+equal");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.macroEditor->isVisible(); }, 5000))
        << "the macro popup did not open within 5 s";
    // The macro and event popups' caption: in the tab at the left of their top bar.
    const auto caption = [&](Control* popup) {
        const Rect r = popup->getRect();
        return Rect{r.left, r.top, r.left + r.width() * 4 / 10, r.top + 24};
    };
    EXPECT_TRUE(idleUntil(
        *host, [&] { return titleRead(editor, caption(panel.macroEditor), "Effect Macros"); }, 10000))
        << "\"Effect Macros\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers x asterisk 2 Escape");
    if (panel.macroEditor->isVisible()) xdotool("key --clearmodifiers Escape");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return !panel.macroEditor->isVisible(); }, 5000));
    // Ctrl+Alt+= opens the event handlers' popup.
    xdotool("key --clearmodifiers ctrl+alt+equal");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.eventEditor->isVisible(); }, 5000))
        << "the event popup did not open within 5 s";
    EXPECT_TRUE(idleUntil(
        *host, [&] { return titleRead(editor, caption(panel.eventEditor), "MIDI Events"); }, 10000))
        << "\"MIDI Events\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers Escape");
    if (panel.eventEditor->isVisible()) xdotool("key --clearmodifiers Escape");
    const std::string dump = chunkDump();
    EXPECT_NE(dump.find("<formula expression=\"1\">60</formula>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("<formula expression=\"0\">x*2</formula>"), std::string::npos) << dump;
}

}  // namespace
}  // namespace TQ::test::entrywindow
