// The pattern editor's own commands on a detached engine: what each answers, the edit state and
// preferences it changes and the status line it writes, the code popups it opens, and the
// listing it shows (drawn into a recording context).
#include "engine/support/MessageSink.h"
#include "tests/support/RecordingDrawContext.h"
#include "tests/ui/pattern/editor/PanelFakes.h"
#include "ui/panels/ListingUI.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace TQ::test {
namespace {

class Messages : public Listener {
public:
    Messages() : previous_(setMessageListener(this)) {}
    ~Messages() override { setMessageListener(previous_); }
    void message(std::string_view text, int, float) override { lines.emplace_back(text); }
    std::string last() const { return lines.empty() ? std::string() : lines.back(); }
    std::vector<std::string> lines;

private:
    Listener* previous_;
};

KeyCode virtualKey(int key, int modifiers = 0) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(key);
    k.modifiers = static_cast<std::uint8_t>(modifiers);
    return k;
}

bool drewText(const test_support::RecordingDrawContext& ctx, const std::string& text) {
    return std::any_of(ctx.calls.begin(), ctx.calls.end(),
                       [&](const std::string& c) { return c.find(text) != std::string::npos; });
}

class PanelCommandsTest : public ::testing::Test {
protected:
    DUVorudPatternEditorUI& panel() { return *bench.panel; }
    PanelBench bench;
    Messages messages;
};

TEST_F(PanelCommandsTest, ToggleCommandsChangeTheirStateAndSayWhat) {
    DUVorudPatternEditorUI& p = panel();
    p.edit.subRowZoom = 1;
    p.edit.cursor.subrow = 2;
    EXPECT_TRUE(p.doCommand(131));  // ToggleZoom, on to off: back to the row itself
    EXPECT_EQ(p.edit.subRowZoom, 0);
    EXPECT_EQ(p.edit.cursor.subrow, 0);
    EXPECT_EQ(messages.last(), "Switched to alternate zoom mode.");
    EXPECT_TRUE(p.doCommand(131));
    EXPECT_EQ(messages.last(), "Switched to alternate zoom mode.");

    const struct {
        int id;
        const char* first;
        const char* second;
    } toggles[] = {
        {53, "Centralised cursor enabled.", "Centralised cursor disabled."},
        {54, "Pattern Follow enabled.", "Pattern Follow disabled."},
        {314, "Formula dependencies hidden.", "Formula dependencies shown."},
    };
    for (const auto& t : toggles) {
        SCOPED_TRACE(t.id);
        EXPECT_TRUE(p.doCommand(t.id));
        EXPECT_EQ(messages.last(), t.first);
        EXPECT_TRUE(p.doCommand(t.id));
        EXPECT_EQ(messages.last(), t.second);
    }
    bench.engine.setMidiInputMode(2);
    EXPECT_TRUE(p.doCommand(62));  // MidiInMode from 2 wraps to 0
    EXPECT_EQ(bench.engine.preferences().midiinmode, 0);
    EXPECT_EQ(messages.last(), "Virtual Piano pitch mode selected.");
}

TEST_F(PanelCommandsTest, CommandsWhosePreconditionFailsChangeNothingAndStillAnswer) {
    DUVorudPatternEditorUI& p = panel();
    EXPECT_FALSE(p.doCommand(38));    // the grid's context names no command of the panel
    EXPECT_FALSE(p.doCommand(9999));  // no table names it
    // Whole channels need a selection over every row of the pattern.
    bench.song.pattern(0)->track(2)->row(0)->pitch = 60;
    p.edit.selection = Selection::of(0, 2, 0, 2, 10);
    EXPECT_TRUE(p.doCommand(307));
    EXPECT_EQ(bench.song.pattern(0)->trackAt(2).cellAt(0).pitch, 60);
    // No current instrument: the channel keeps its name.
    const std::string name = bench.song.channels[0].name;
    EXPECT_TRUE(p.doCommand(315));
    EXPECT_EQ(bench.song.channels[0].name, name);
    // A sub-row takes no formula: logged, nothing opens.
    p.edit.cursor.subrow = 1;
    EXPECT_TRUE(p.doCommand(295));
    EXPECT_EQ(messages.last(), "ERROR: Subrows do not support formulas.");
    EXPECT_FALSE(p.formulaEditor->isVisible());
}

TEST_F(PanelCommandsTest, TheCodePopupsOpenOnTheirCommandsAndTakeTheKeys) {
    DUVorudPatternEditorUI& p = panel();
    const struct {
        int id;
        Control* popup;
    } cases[] = {{295, p.formulaEditor}, {298, p.macroEditor}, {299, p.eventEditor}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(c.popup, nullptr);
        EXPECT_TRUE(p.doCommand(c.id));
        EXPECT_TRUE(c.popup->isActive());
        EXPECT_TRUE(p.isActive());
        const std::size_t before = p.gridKeys.size();
        p.onKey(virtualKey(VirtualKey::kDown));
        EXPECT_EQ(p.gridKeys.size(), before) << "the open popup took the key";
        c.popup->setVisible(false);
        c.popup->setActive(false);
    }
}

TEST_F(PanelCommandsTest, ShowFormulaListsThePatternsFormulasOnceAndTabShowsTheSynthState) {
    DUVorudPatternEditorUI& p = panel();
    Pattern& first = *bench.song.pattern(0);
    for (int row = 0; row < 4; ++row) first.track(1)->row(row)->formulas.set(0, "x");
    first.track(2)->row(5)->formulas.set(3, "rnd(4)");
    ASSERT_TRUE(p.doCommand(297));
    ASSERT_TRUE(p.listing->isActive());
    auto* listing = static_cast<DUVorudListingUI*>(p.listing);
    EXPECT_EQ(listing->mode(), DUVorudListingUI::kCodeListing);
    ASSERT_EQ(listing->listing().entries.size(), 2u);
    EXPECT_EQ(listing->listing().codeBytes, 4 + 4);

    listing->setRect({0, 0, 800, 600});
    test_support::RecordingDrawContext drawn;
    listing->draw(&drawn);
    for (const char* text : {"Code Listing:", "[2:0-3] =", "[3:5].volume =", "rnd(4)", "Pattern Data: "})
        EXPECT_TRUE(drewText(drawn, text)) << text;

    // The listing takes every key; Tab switches, Escape hides and the keys reach the grid again.
    const std::size_t before = p.gridKeys.size();
    p.onKey(virtualKey(VirtualKey::kTab));
    EXPECT_EQ(listing->mode(), DUVorudListingUI::kSynthState);
    test_support::RecordingDrawContext synth;
    listing->draw(&synth);
    EXPECT_TRUE(drewText(synth, "Synth State:"));
    EXPECT_TRUE(drewText(synth, "No patch loaded."));
    p.onKey(virtualKey(VirtualKey::kTab));
    EXPECT_EQ(listing->mode(), DUVorudListingUI::kCodeListing);
    for (int i = 0; i < 5; ++i) p.onKey(virtualKey(VirtualKey::kDown));
    EXPECT_EQ(listing->scroll, 1) << "scrolling stops at the last entry";
    p.onKey(virtualKey(VirtualKey::kHome));
    EXPECT_EQ(listing->scroll, 0);
    EXPECT_EQ(p.gridKeys.size(), before);
    p.onKey(virtualKey(VirtualKey::kEscape));
    EXPECT_FALSE(listing->isActive());
    p.onKey(virtualKey(VirtualKey::kDown));
    EXPECT_EQ(p.gridKeys.size(), before + 1);

    // Shift with "=" hides it too; with a selection only its cells are listed, without statistics.
    ASSERT_TRUE(p.doCommand(297));
    KeyCode equals;
    equals.character = '=';
    equals.modifiers = KeyModifier::kShift;
    p.onKey(equals);
    EXPECT_FALSE(listing->isActive());
    p.edit.selection = Selection::of(0, 2, 0, 2, 10);
    ASSERT_TRUE(p.doCommand(297));
    EXPECT_EQ(listing->listing().entries.size(), 1u);
    test_support::RecordingDrawContext selected;
    listing->draw(&selected);
    EXPECT_FALSE(drewText(selected, "Pattern Data: "));
}

}  // namespace
}  // namespace TQ::test
