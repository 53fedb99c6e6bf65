// The pattern editor panel's input routing: which open popup, panel, command or the grid gets a
// key, a mouse event or a wheel turn, with stand-in popups.
#include "tests/ui/pattern/editor/PanelFakes.h"

#include <gtest/gtest.h>

#include <functional>

namespace TQ::test {
namespace {

// Sends keys, mouse events and wheel turns to one panel wired to recording popups and compares who
// took each. In the tables a case first resets the popups, opens what it needs through its setup,
// notes gridCount(), sends the input and reads takers(), which gives a string such as "toolbar
// grid". The grid's records pile up from case to case, so only growth past the noted count says
// that the grid took it. The character 't' is bound to the layout switch, so a key that reaches
// the panel's commands shows as a changed layout and not as a taker.
constexpr int kToggleLayout = DUVorudPatternEditorUI::kToggleLayout;

class PanelRoutingTest : public ::testing::Test {
public:
    // GoogleTest runs this before each test, and the key test calls it again for each case. It
    // wires the popups and the one binding but resets no popup state, layout or record, so the
    // loops do that themselves.
    void SetUp() override {
        DUVorudPatternEditorUI& p = *bench.panel;
        p.listing = &listing;
        p.undoPopup = &undo;
        p.patternOptions = &options;
        p.channels = &channels;
        p.formulaEditor = &formula;
        p.macroEditor = &macro;
        p.eventEditor = &events;
        p.infoBar = &info;
        p.toolbar = &toolbar;
        bench.editor.bindings = {{'t', kToggleLayout}};
    }
    // Who took the input: the popups that recorded it, then "grid" when the grid did.
    std::string takers(std::size_t gridBefore) {
        // Names come out in the order of all(), not of arrival, with the grid last. A popup that
        // refused the input is listed too, so "toolbar grid" means that the toolbar declined and
        // the grid got it next. An empty string means that nobody recorded it.
        std::string out;
        for (FakePopup* f : all())
            if (!f->got.empty()) out += (out.empty() ? "" : " ") + f->name;
        const DUVorudPatternEditorUI& p = *bench.panel;
        if (p.gridKeys.size() + p.gridMouse.size() + p.gridWheels.size() > gridBefore)
            out += (out.empty() ? "" : " ") + std::string("grid");
        return out;
    }
    std::size_t gridCount() {
        const DUVorudPatternEditorUI& p = *bench.panel;
        return p.gridKeys.size() + p.gridMouse.size() + p.gridWheels.size();
    }
    // takers() and the resets both go through this list, so a popup left out of it would be
    // neither reported nor cleared between cases.
    std::vector<FakePopup*> all() {
        return {&listing, &undo, &options, &channels, &formula, &macro, &events, &info, &toolbar};
    }

    PanelBench bench;
    FakePopup listing{"listing"}, undo{"undo"}, options{"options"}, channels{"channels"}, formula{"formula"},
        macro{"macro"}, events{"events"}, info{"info"}, toolbar{"toolbar"};
};

KeyCode charKey(int c, int modifiers = 0) {
    KeyCode k;
    k.character = c;
    k.translated = static_cast<std::uint8_t>(c);
    k.modifiers = static_cast<std::uint8_t>(modifiers);
    return k;
}

TEST_F(PanelRoutingTest, AKeyGoesToTheFirstOpenPopupThenThePanelsCommandsThenTheGrid) {
    using Setup = std::function<void(PanelRoutingTest&)>;
    const Control::Value refuse = Control::Value::notHandled();
    // A refusal does not mean the same everywhere: from the channel panel the key goes on to the
    // commands and 't' turns the layout to 1, while from the formula editor it stops there and the
    // layout stays 0. A popup must be active to get a key; the undo popup that is only visible is
    // skipped.
    struct Case {
        const char* what;
        Setup setup;
        KeyCode key;
        std::string takers;
        int horizontal;  // the layout afterwards (the panel's command toggles it)
    } cases[] = {
        {"listing first, even over the grid's inline editor",
         [](auto& t) {
             t.listing.setActive(true);
             t.bench.panel->activeGrid().inlineEditor.shown = 1;
         },
         charKey('t'), "listing", 0},
        {"the grid's inline editor before any popup",
         [](auto& t) {
             t.bench.panel->activeGrid().inlineEditor.shown = 1;
             t.undo.setActive(true);
         },
         charKey('t'), "grid", 0},
        {"the undo popup", [](auto& t) { t.undo.setActive(true); }, charKey('t'), "undo", 0},
        {"the pattern options", [](auto& t) { t.options.setActive(true); }, charKey('t'), "options", 0},
        {"the channel panel that takes it", [](auto& t) { t.channels.setActive(true); }, charKey('t'), "channels", 0},
        {"the channel panel that refuses it: on to the commands",
         [refuse](auto& t) {
             t.channels.setActive(true);
             t.channels.answer = refuse;
         },
         charKey('t'), "channels", 1},
        {"the formula editor, refusing: nothing else",
         [refuse](auto& t) {
             t.formula.setActive(true);
             t.formula.answer = refuse;
         },
         charKey('t'), "formula", 0},
        {"the macro editor", [](auto& t) { t.macro.setActive(true); }, charKey('t'), "macro", 0},
        {"the event editor", [](auto& t) { t.events.setActive(true); }, charKey('t'), "events", 0},
        {"a visible but inactive popup is passed over", [](auto& t) { t.undo.setVisible(true); }, charKey('t'), "", 1},
        {"the panel's own command", [](auto&) {}, charKey('t'), "", 1},
        {"no command: the grid's key entry", [](auto&) {}, charKey('x'), "grid", 0},
    };
    for (Case& c : cases) {
        SetUp();
        for (FakePopup* f : all()) {
            f->got.clear();
            f->setActive(false);
            f->setVisible(false);
            f->answer = Control::Value::integer(0);
        }
        DUVorudPatternEditorUI& p = *bench.panel;
        // Done before the layout is turned back. The cases that set this flag set it on the grid
        // of layout 0 and also end in layout 0, so the active grid is still the one to clear.
        p.activeGrid().inlineEditor.shown = 0;
        // Back to layout 0, so that horizontal being 1 after the key can only mean that this case
        // ran the toggle.
        if (p.edit.horizontal) p.toggleLayout();
        c.setup(*this);
        const std::size_t before = gridCount();
        p.setDirty(false);
        const Control::Value answer = p.onKey(c.key);
        EXPECT_TRUE(answer.handled()) << c.what;
        EXPECT_EQ(takers(before), c.takers) << c.what;
        EXPECT_EQ(p.edit.horizontal, c.horizontal) << c.what;
        // Keys taken by the listing or the formula editor are exempt here; each other case must
        // leave the panel dirty.
        EXPECT_TRUE(p.isDirty() || c.takers == "listing" || c.takers == "formula") << c.what;
    }
}

TEST_F(PanelRoutingTest, APickInTheUndoPopupRestoresAndShowsThePatternAgain) {
    DUVorudPatternEditorUI& p = *bench.panel;
    undo.setActive(true);
    int restores = 0;
    bool restoreAnswer = true;
    p.restoreUndoPick = [&] {
        ++restores;
        return restoreAnswer;
    };
    Pattern& shown = *bench.song.pattern(0);
    const struct {
        int answer;     // the popup's: 0 closed, 1 picked
        bool restored;  // what the restore answers (false: the song was busy)
        int restores;
        bool shownAgain;  // the shown pattern rebuilt (its empty tracks freed)
    } cases[] = {{0, true, 0, false}, {1, false, 1, false}, {1, true, 1, true}};
    // The empty track 20 is the probe, since a rebuild of the shown pattern frees it. A closed
    // popup (0) calls no restore, a pick whose restore answers false calls it once and leaves the
    // track, and a pick that is restored rebuilds the pattern and frees it.
    for (const auto& c : cases) {
        restores = 0;
        restoreAnswer = c.restored;
        undo.answer = Control::Value::integer(c.answer);
        shown.track(20);
        p.setDirty(false);
        p.onKey(charKey('t'));
        EXPECT_EQ(restores, c.restores) << c.answer << c.restored;
        EXPECT_EQ(shown.tracks[20] == nullptr, c.shownAgain) << c.answer << c.restored;
        EXPECT_TRUE(p.isDirty());
    }
}

TEST_F(PanelRoutingTest, ShiftedCharactersInTheEffectColumnAreLookedUpAndEnteredPlain) {
    DUVorudPatternEditorUI& p = *bench.panel;
    // The cursor on the effect field of channel 0, then on its pitch.
    int effect = -1, pitch = -1;
    const TrackColumns& columns = p.edit.columns[0];
    // Finds the first character position of each kind in channel 0; the check for a negative index
    // keeps later ones from replacing it.
    for (int c = 0; c < columns.charCount; ++c) {
        if (effect < 0 && columns.kindOf(c) == ColumnKind::kEffect) effect = c;
        if (pitch < 0 && columns.kindOf(c) == ColumnKind::kPitch) pitch = c;
    }
    ASSERT_GE(effect, 0);
    ASSERT_GE(pitch, 0);
    const struct {
        int column;
        int character, modifiers;  // what the lookup and the grid get
    } cases[] = {{effect, 0, 0}, {pitch, 'A', KeyModifier::kShift}};
    for (const auto& c : cases) {
        p.edit.cursor = {0, static_cast<std::int16_t>(c.column), 0, 0};
        bench.editor.asked.clear();
        p.gridKeys.clear();
        // In the effect column Shift+A reaches both the lookup and the grid with character 0, and
        // the grid gets modifiers 0, so translated alone still carries the 'A'. In the pitch
        // column the character 'A' and Shift pass through unchanged.
        p.onKey(charKey('A', KeyModifier::kShift));
        ASSERT_EQ(bench.editor.asked.size(), 1u);
        EXPECT_EQ(bench.editor.asked[0].character, c.character) << c.column;
        ASSERT_EQ(p.gridKeys.size(), 1u);
        EXPECT_EQ(p.gridKeys[0].character, c.character);
        EXPECT_EQ(p.gridKeys[0].modifiers, c.modifiers);
        EXPECT_EQ(p.gridKeys[0].translated, 'A');
    }
}

TEST_F(PanelRoutingTest, TheMenuKeyOpensTheCellMenuOneCharacterRightAndOneRowBelowTheCursor) {
    DUVorudPatternEditorUI& p = *bench.panel;
    p.edit.cursor = {2, 1, 5, 0};
    KeyCode menu;
    menu.virtualKey = 59;
    p.onKey(menu);
    ASSERT_EQ(bench.editor.menus.size(), 1u);
    // Both coordinates start from the grid's insets. With an inset of 40, a cursor offset of 100
    // and a character width of 8, for example, x would be 148; y adds one row height in the same
    // way.
    const Point inset = p.activeGrid().gridInsets(0, false);
    EXPECT_EQ(bench.editor.menus[0].x, inset.x + p.edit.widthBetween(p.edit.cursor, -1) + p.edit.metrics.charWidth);
    EXPECT_EQ(bench.editor.menus[0].y, inset.y + p.edit.verticalOffset(p.edit.cursor, -1) + p.edit.metrics.rowHeight);
    EXPECT_TRUE(p.gridKeys.empty());
}

TEST_F(PanelRoutingTest, AMouseEventGoesToTheFirstPanelThatClaimsItElseIntoTheGrid) {
    using Setup = std::function<void(PanelRoutingTest&)>;
    const Control::Value refuse = Control::Value::notHandled();
    const Point inside{300, 200};
    // The conditions differ from those for keys: the formula editor needs only to be visible, and
    // the undo popup swallows the event without being handed it, so its case expects an empty
    // string. With another view focused nobody gets the event either, yet onMouse() still answers
    // handled in each case.
    struct Case {
        const char* what;
        Setup setup;
        Point at;
        std::string takers;
    } cases[] = {
        {"a selection the mouse sets keeps the grid's, past the toolbar",
         [](auto& t) { t.bench.panel->edit.selection.gesture = Selection::kMouseGesture; }, inside, "grid"},
        {"the toolbar that takes it", [](auto& t) { t.toolbar.setVisible(true); }, inside, "toolbar"},
        {"the toolbar that refuses it: the grid",
         [refuse](auto& t) {
             t.toolbar.setVisible(true);
             t.toolbar.answer = refuse;
         },
         inside, "toolbar grid"},
        {"the pattern options", [](auto& t) { t.options.setActive(true); }, inside, "options"},
        {"the listing", [](auto& t) { t.listing.setActive(true); }, inside, "listing"},
        {"a visible formula editor", [](auto& t) { t.formula.setVisible(true); }, inside, "formula"},
        {"the undo popup swallows it", [](auto& t) { t.undo.setActive(true); }, inside, ""},
        {"the channel panel", [](auto& t) { t.channels.setActive(true); }, inside, "channels"},
        {"another focused view: nothing", [](auto& t) { t.bench.editor.focusedView = &t.listing; }, inside, ""},
        {"the grid", [](auto&) {}, inside, "grid"},
    };
    for (Case& c : cases) {
        for (FakePopup* f : all()) {
            f->got.clear();
            f->setActive(false);
            f->setVisible(false);
            f->answer = Control::Value::integer(0);
        }
        // The focus and the gesture are not popup state, so the loop above does not reach them; a
        // case that changed either would otherwise decide the next one.
        bench.editor.focusedView = bench.panel.get();
        bench.panel->edit.selection.gesture = Selection::kNoGesture;
        c.setup(*this);
        const std::size_t before = gridCount();
        EXPECT_TRUE(bench.panel->onMouse(c.at, 0x101).handled()) << c.what;
        EXPECT_EQ(takers(before), c.takers) << c.what;
    }
}

TEST_F(PanelRoutingTest, APressInTheStatusBarTogglesTheInformationBar) {
    DUVorudPatternEditorUI& p = *bench.panel;
    const int y = p.getRect().height() - 1;
    // The bar starts hidden, so the first press on the panel's last pixel row shows it and the
    // second hides it.
    for (bool shownAfter : {true, false}) {
        p.onMouse({2, y}, 0x101);
        EXPECT_EQ(info.isVisible(), shownAfter);
        EXPECT_TRUE(p.gridMouse.empty());
    }
}

TEST_F(PanelRoutingTest, ARightClickOnACellOpensTheCellMenuUnlessTheMouseIsSelecting) {
    DUVorudPatternEditorUI& p = *bench.panel;
    const struct {
        int gesture;
        std::size_t menus;
    } cases[] = {{Selection::kNoGesture, 1}, {Selection::kMouseGesture, 0}};
    for (const auto& c : cases) {
        bench.editor.menus.clear();
        p.edit.selection.gesture = c.gesture;
        p.onMouse({120, 80}, 0x104);
        EXPECT_EQ(bench.editor.menus.size(), c.menus) << c.gesture;
    }
}

TEST_F(PanelRoutingTest, ARightClickInTheRowGutterWithEveryChannelSelectedOpensTheRowMenu) {
    DUVorudPatternEditorUI& p = *bench.panel;
    const Point inset = p.activeGrid().gridInsets(0, false);
    // Without a gutter, half of the inset would not lie left of the cells and the first two cases
    // would test nothing.
    ASSERT_GT(inset.x, 0);
    const int y = inset.y + 2 * std::max(1, p.edit.metrics.rowHeight);
    // The row menu needs both conditions. Channels 0 to 63 selected and a click in the gutter give
    // 1; channels 0 to 62 leave one out and give 2, and so does a click 20 past the inset with all
    // 64 selected.
    const struct {
        int lastChannel;
        int x;
        int menu;  // 1 the row menu, 2 the cell menu
    } cases[] = {{63, inset.x / 2, 1}, {62, inset.x / 2, 2}, {63, inset.x + 20, 2}};
    for (const auto& c : cases) {
        p.edit.selection = Selection::of(0, 0, 0, c.lastChannel, 3);
        // Reset, because the last two cases both expect 2 and a value left from the one before
        // would pass unnoticed.
        p.lastMenu = 0;
        p.onMouse({c.x, y}, 0x104);
        EXPECT_EQ(p.lastMenu, c.menu) << c.lastChannel << " at " << c.x;
    }
}

TEST_F(PanelRoutingTest, TheWheelGoesToTheFirstPanelThatTakesItElseTheGrid) {
    using Setup = std::function<void(PanelRoutingTest&)>;
    const Control::Value refuse = Control::Value::notHandled();
    // Unlike a key, a wheel turn that the formula editor refuses goes on to the grid, and the same
    // holds for the macro editor. The pattern options and the channel panel take it when merely
    // visible.
    struct Case {
        const char* what;
        Setup setup;
        std::string takers;
    } cases[] = {
        {"the listing", [](auto& t) { t.listing.setActive(true); }, "listing"},
        {"the formula editor", [](auto& t) { t.formula.setActive(true); }, "formula"},
        {"the formula editor that refuses it: the grid",
         [refuse](auto& t) {
             t.formula.setActive(true);
             t.formula.answer = refuse;
         },
         "formula grid"},
        {"the macro editor that refuses it: the grid",
         [refuse](auto& t) {
             t.macro.setActive(true);
             t.macro.answer = refuse;
         },
         "macro grid"},
        {"visible pattern options", [](auto& t) { t.options.setVisible(true); }, "options"},
        {"a visible channel panel", [](auto& t) { t.channels.setVisible(true); }, "channels"},
        {"the grid", [](auto&) {}, "grid"},
    };
    for (Case& c : cases) {
        for (FakePopup* f : all()) {
            f->got.clear();
            f->setActive(false);
            f->setVisible(false);
            f->answer = Control::Value::integer(0);
        }
        c.setup(*this);
        const std::size_t before = gridCount();
        bench.panel->setDirty(false);
        // The position is the same in each case, so the open panel decides the taker, not where
        // the pointer is.
        EXPECT_TRUE(bench.panel->onScroll({10, 10}, 1.0f, 0.0f).handled()) << c.what;
        EXPECT_EQ(takers(before), c.takers) << c.what;
    }
}

}  // namespace
}  // namespace TQ::test
