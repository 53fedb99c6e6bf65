// Tree views and drop lists: display-order walks, keys, mouse and wheel, paging, node names,
// popup menus (markers, paths, numbering) and stepping through entries.
#include "ui/toolkit/TreeView.h"

#include "WidgetTestSupport.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ {
namespace {

using WidgetTest::key;
using WidgetTest::ScriptedMenus;

// root ─ a ─ a1, a2 ─ a2x
//      └ b
struct SmallTree : ::testing::Test {
    // Nodes added without a parent go directly under the root. The arguments are the id, the name
    // used for the path and the label that is shown, in that order.
    SmallTree() {
        Rect r{0, 0, 200, 15 * 10 + 3};
        tree.setBounds(r);
        a = tree.addNode(1, "a", "A");
        a1 = tree.addNode(2, "a1", "A1", a);
        a2 = tree.addNode(3, "a2", "A2", a);
        a2x = tree.addNode(4, "x", "A2X", a2);
        b = tree.addNode(5, "b", "B");
    }
    DUVorudTreeview tree;
    // These point to nodes made by the tree above and are only borrowed, so the tests never delete
    // them.
    TreeNodeT *a, *a1, *a2, *a2x, *b;
};

TEST_F(SmallTree, NamesFollowTheParentAndWalksFollowTheDisplayOrder) {
    // A node's name is built from the parent's name, a dot and its own part, so it spells out the
    // path. Nodes directly under the root have no prefix.
    EXPECT_STREQ(a->name, "a");
    EXPECT_STREQ(a1->name, "a.a1");
    EXPECT_STREQ(a2x->name, "a.a2.x");
    EXPECT_EQ(nextVisible(a, false), b);  // collapsed
    a->expanded = true;
    a2->expanded = true;
    EXPECT_EQ(nextVisible(a, false), a1);
    EXPECT_EQ(previousVisible(a1), a);
    // Going back from b leads to the deepest open row, a2x, and not to its sibling a. From a1 it
    // leads to the parent, and at either end of the tree the walk gives null.
    EXPECT_EQ(previousVisible(b), a2x);
    EXPECT_EQ(nextVisible(a2x, true), b);
    EXPECT_EQ(nextVisible(b, true), nullptr);
    EXPECT_EQ(previousVisible(tree.getRoot()), nullptr);

    const std::string longName(300, 'n');
    // A long name is cut rather than refused: 259 characters, which with the terminator fill 260
    // bytes.
    TreeNodeT* cut = tree.addNode(9, longName.c_str(), "L");
    EXPECT_EQ(std::string(cut->name).size(), 259u);
}

TEST_F(SmallTree, FindNodeSearchesLabelsDepthFirstFromTheStartNode) {
    // A second "A2X" after the first in depth-first order: the first is found.
    TreeNodeT* later = tree.addNode(6, "y", "A2X", b);
    const struct {
        const char* text;
        // A null start searches the whole tree. From another node the search does not return to
        // what lies before it, so "A1" is not found from a2.
        TreeNodeT* from;
        TreeNodeT* found;
    } cases[] = {
        {"A2X", nullptr, a2x}, {"A2X", b, later}, {"B", nullptr, b}, {"A1", a2, nullptr},
        {"a2", nullptr, nullptr},  // names are not labels
        {"A2", a2, a2},            // the start node itself
    };
    for (const auto& c : cases) EXPECT_EQ(tree.findNode(c.text, c.from), c.found) << c.text;
}

TEST_F(SmallTree, KeysExpandCollapseAndMoveTheSelection) {
    // The root must be open, or a and b would not be rows that keys can reach.
    tree.getRoot()->expanded = true;
    tree.select(a);
    struct Step {
        int key;
        TreeNodeT* selected;
        bool aExpanded;
    };
    // Each step starts from the state left by the one before. Right opens a closed node without
    // moving and goes to the first child of an open one. Left closes an open node, and on a closed
    // one goes to the parent, which is how a2 leads back to a. The tree is shorter than a page, so
    // Page Down lands on the last row and Page Up on the root.
    const Step steps[] = {
        {VirtualKey::kRight, a, true},     {VirtualKey::kRight, a1, true},
        {VirtualKey::kDown, a2, true},     {VirtualKey::kLeft, a, true},
        {VirtualKey::kLeft, a, false},     {VirtualKey::kLeft, tree.getRoot(), false},
        {VirtualKey::kPageDown, b, false}, {VirtualKey::kPageUp, tree.getRoot(), false},
    };
    for (const Step& s : steps) {
        const Control::Value v = tree.onKey(key(s.key));
        EXPECT_EQ(tree.getSelected(), s.selected) << s.key;
        EXPECT_EQ(a->expanded, s.aExpanded) << s.key;
        EXPECT_EQ(v.which(), Control::Value::kNode);
        // The answer holds a pointer to a node pointer, not to the node, hence the second level in
        // the cast.
        EXPECT_EQ(*static_cast<TreeNodeT* const*>(v.asNode()), s.selected);
    }
}

TEST_F(SmallTree, ClicksSelectOrToggleAndTheWheelStaysWithinTheRows) {
    tree.getRoot()->expanded = true;
    D2DDrawContext target(200, 200, 0, 5);
    // Clicks are matched to rows, and the draw is what lays those out here.
    tree.draw(&target, Control::Value::integer(0), true);
    ASSERT_EQ(tree.getRows().size(), 3u);  // root, a, b
    const int fs = tree.getStyle()->fontSize;
    const int border = tree.getStyle()->border;
    // The second row begins one font size below the border, so this is a. The first click selects
    // it, and the same click on the already selected node opens it.
    tree.onMouse({5, border + fs + 1}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(tree.getSelected(), a);
    tree.onMouse({5, border + fs + 1}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_TRUE(a->expanded);
    // Even with a open there are five rows at most, so the tenth is empty and a click there
    // changes nothing.
    tree.onMouse({5, border + 9 * fs}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(tree.getSelected(), a);

    EXPECT_FALSE(tree.onWheel({5, 5}, -1.0f).handled());
    EXPECT_EQ(tree.getFirstRow(), 0);  // fewer rows than a page
    tree.onWheel({5, 5}, 1.0f);
    EXPECT_EQ(tree.getFirstRow(), 0);
}

TEST(TreeView, ScrollToSelectedKeepsTheSelectionOnThePage) {
    DUVorudTreeview tree;
    const int fs = tree.getStyle()->fontSize;
    // The height is worked out from the style so that exactly ten rows fit, whatever its font size
    // is.
    Rect r{0, 0, 100, 10 * fs + tree.getStyle()->border};
    tree.setBounds(r);
    ASSERT_EQ(tree.rowsPerPage(), 10);
    tree.getRoot()->expanded = true;
    std::vector<TreeNodeT*> nodes;
    for (int i = 0; i < 29; ++i) nodes.push_back(tree.appendNode("row"));
    // Lays out the rows without a draw, since the cases below index them directly.
    tree.layoutRows();
    ASSERT_EQ(tree.getRows().size(), 30u);
    struct Case {
        int first, selectedRow, firstAfter;
        bool unchanged;
    };
    // A selection below the page becomes its last row: 15 - 10 + 1 = 6. One above becomes the
    // first row, 3. Row 9 is already visible from 5, so nothing moves and the answer is true.
    // Starting at 25 would show row 27 but leave the page half empty, so the start is pulled back
    // to 30 - 10 = 20.
    for (const Case& c : {Case{0, 15, 6, false}, Case{10, 3, 3, false}, Case{5, 9, 5, true}, Case{25, 27, 20, false},
                          Case{0, 29, 20, false}}) {
        tree.setFirstRow(c.first);
        tree.select(tree.getRows()[static_cast<std::size_t>(c.selectedRow)]);
        EXPECT_EQ(tree.scrollToSelected(), c.unchanged) << c.first << " " << c.selectedRow;
        EXPECT_EQ(tree.getFirstRow(), c.firstAfter) << c.first << " " << c.selectedRow;
    }
    // Page Down near the end stops at the last row.
    tree.select(tree.getRows()[25]);
    tree.onKey(key(VirtualKey::kPageDown));
    EXPECT_EQ(tree.getSelected(), nodes.back());
}

TEST(TreeView, AnEmptyTreeKeepsTheRootSelected) {
    // No bounds, no children and no laid out rows: each key, click and wheel step has to cope
    // without a row to go to.
    DUVorudTreeview tree;
    for (int k : {VirtualKey::kLeft, VirtualKey::kRight, VirtualKey::kUp, VirtualKey::kDown, VirtualKey::kPageDown})
        tree.onKey(key(k));
    tree.onMouse({0, 0}, MouseFlags::kLeft | MouseFlags::kPress);
    tree.onWheel({0, 0}, -1.0f);
    EXPECT_EQ(tree.getSelected(), tree.getRoot());
    EXPECT_EQ(tree.currentNode(), tree.getRoot());
}

struct ThreeEntryList : ::testing::Test {
    ThreeEntryList() {
        frame.presenter = &menus;
        // Appended entries get the ids 0, 1 and 2 in order, which the tests use as the list's
        // values.
        for (const char* label : {"Zero", "One", "Two"}) list.appendNode(label);
    }
    // The list holds a pointer to the frame and the frame one to the menus. Declared in this
    // order, the list is destroyed first and never outlives what it points to.
    ScriptedMenus menus;
    VSTMainFrame frame;
    DUVorudDropList list{&frame, {0, 0, 100, 20}, nullptr};
};

TEST_F(ThreeEntryList, SpaceRightAndLeftStepThroughTheEntriesAndWrap) {
    // The value -1 is the root's id and stands for no chosen entry.
    EXPECT_EQ(list.getValue(), -1);
    EXPECT_EQ(list.getRoot()->id, -1);
    ASSERT_TRUE(list.selectId(2));
    struct Step {
        int key, value;
    };
    // Starting from 2, Space and Right go forward and wrap to 0, and Left goes back and wraps to
    // 2. Up is no stepping key, so the value stays at 1.
    for (const Step& s : {Step{VirtualKey::kSpace, 0}, Step{VirtualKey::kLeft, 2}, Step{VirtualKey::kRight, 0},
                          Step{VirtualKey::kLeft, 2}, Step{VirtualKey::kLeft, 1}, Step{VirtualKey::kUp, 1}}) {
        EXPECT_EQ(list.onKey(key(s.key)).asInt(), s.value) << s.key;
        EXPECT_EQ(list.selectedValue(), s.value) << s.key;
    }
    EXPECT_FALSE(list.selectId(7));
}

TEST_F(ThreeEntryList, EnterAndClicksOpenThePopupAndSelectTheChosenEntry) {
    // One answer for each popup in turn, where -1 is a popup closed without a choice.
    menus.answers = {1, -1, 2};
    EXPECT_EQ(list.onKey(key(VirtualKey::kEnter)).asInt(), 1);
    EXPECT_EQ(menus.lastEntries, (std::vector<std::string>{"Zero", "One", "Two"}));
    EXPECT_EQ(list.onKey(key(VirtualKey::kEnter)).asInt(), 1);  // cancelled: the value stays
    EXPECT_EQ(list.getSelected(), list.getRoot());              // the popup left the root selected
    EXPECT_EQ(list.onMouse({5, 5}, MouseFlags::kLeft | MouseFlags::kPress).asInt(), 2);
    EXPECT_EQ(menus.shown, 3);
    EXPECT_EQ(list.onMouse({5, 5}, MouseFlags::kLeft).asInt(), 2);  // only presses open it
    EXPECT_EQ(menus.shown, 3);

    DUVorudDropList frameless(nullptr, {0, 0, 100, 20}, nullptr);
    // Without a frame there is no one to show the menu, and the answer is the same as for a
    // cancelled popup.
    EXPECT_EQ(frameless.openPopup(nullptr), -1);
}

TEST_F(ThreeEntryList, ThePopupBlocksTheEditorWhileItIsOpen) {
    struct BlockedEditor : DUVorudEditor {
    } editor;
    struct Frame : VSTMainFrame {
        // Records the calls so that their order can be checked, not only the final state.
        void setTopmost(bool on) override { calls.push_back(on); }
        std::vector<bool> calls;
    } main;
    struct Blocked : MenuPresenter {
        int popup(const VSTMenu&) override {
            // The flag has to be read while the menu is open, because it is cleared again before
            // openPopup() returns.
            sawBlocked = editor->blocked;
            return 0;
        }
        DUVorudEditor* editor = nullptr;
        bool sawBlocked = false;
    } presenter;
    presenter.editor = &editor;
    editor.mainFrame = &main;
    // This is why two calls are expected: topmost is switched off before the menu and on again
    // after it.
    editor.alwaysOnTop = true;
    main.editor = &editor;
    main.presenter = &presenter;
    list.mainFrame = &main;
    EXPECT_EQ(list.openPopup(&main), 0);
    EXPECT_TRUE(presenter.sawBlocked);
    EXPECT_FALSE(editor.blocked);
    EXPECT_EQ(main.calls, (std::vector<bool>{false, true}));
}

TEST(DropListMenu, MarkersFlagsPathsAndNumbering) {
    ScriptedMenus menus;
    VSTMainFrame frame;
    frame.presenter = &menus;
    DUVorudDropList list(&frame, {0, 0, 100, 20}, nullptr);
    // The marker "-X" is taken off and checks the entry, and a lone "-" becomes a separator. A
    // dash followed by something else is ordinary text, so "-Quiet" keeps it.
    list.appendNode("-XChecked");
    list.appendNode("-");
    list.appendNode("-Quiet");
    TreeNodeT* sub = list.appendNode("Sub");
    TreeNodeT* deeper = sub;
    // Every level puts a leaf first and a submenu second, and goes on inside that submenu. With
    // Sub itself and the last entry added below, six menus are nested in each other.
    for (int level = 0; level < 5; ++level) {
        list.addNode(10 + level, "leaf", "Leaf", deeper);
        deeper = list.addNode(20 + level, "more", "More", deeper);
    }
    list.addNode(99, "end", "End", deeper);
    list.columnBreak = 2;
    list.menuFlags = 8;
    list.setValue(0);

    VSTMenu menu;
    // The starting path has all bytes at 0xFF, which marks the levels not used yet.
    list.buildMenu(menu, nullptr, 0xFFFFFFFF);
    const auto& e = menu.getEntries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].text, "Checked");
    EXPECT_EQ(e[0].flags, VSTMenu::kChecked);  // the marker, and the value's entry
    EXPECT_EQ(e[0].id, 1);
    EXPECT_EQ(e[1].flags, VSTMenu::kSeparator);
    EXPECT_EQ(e[2].text, "-Quiet");
    EXPECT_EQ(e[2].flags, VSTMenu::kColumnBreak);
    ASSERT_TRUE(e[3].submenu);
    // Levels fill from the lowest byte; past four levels the fourth level's path is kept.
    std::vector<std::uint32_t> paths;
    // Follows the second entry of each submenu, the one that leads deeper. The innermost menu has
    // one entry only, which ends the walk.
    for (const VSTMenu* m = e[3].submenu.get(); m;
         m = m->getEntries().size() > 1 ? m->getEntries()[1].submenu.get() : nullptr)
        paths.push_back(m->getValue());
    ASSERT_EQ(paths.size(), 6u);
    // Sub has index 3 at the top, so the lowest byte is 03. The submenu inside it has index 1,
    // which gives 0103 in the two lowest bytes, and after two more levels all four bytes are used.
    EXPECT_EQ(paths[0], 0xFFFFFF03u);
    EXPECT_EQ(paths[1], 0xFFFF0103u);
    EXPECT_EQ(paths[3], 0x01010103u);
    EXPECT_EQ(paths[4], 0x01010103u);
    EXPECT_EQ(paths[5], 0x01010103u);

    // Numbering: the top level, then each submenu's entries.
    menus.answers = {5};
    // The four top entries take 0 to 3, the separator included. Sub's leaf is then 4 and its
    // submenu 5, so the answer 5 selects the node with id 20. These numbers start at 0, while the
    // id of the first menu entry above is 1.
    EXPECT_EQ(list.openPopup(&frame), 5);
    EXPECT_EQ(list.getItemMap().at(0)->label, "-XChecked");
    EXPECT_EQ(list.getItemMap().at(4)->id, 10);
    EXPECT_EQ(list.getSelected()->id, 20);

    // Building the menu left the marker in the node's label; this call removes it for good.
    list.stripMarkers();
    EXPECT_EQ(list.getRoot()->children[0]->label, "Checked");
}

TEST(DropListKeys, AnEmptyListTakesKeysAndChangesNothing) {
    ScriptedMenus menus;
    VSTMainFrame frame;
    frame.presenter = &menus;
    DUVorudDropList list(&frame, {0, 0, 100, 20}, nullptr);
    for (int k : {VirtualKey::kTab, VirtualKey::kLeft, VirtualKey::kRight, VirtualKey::kSpace, VirtualKey::kEnter})
        EXPECT_EQ(list.onKey(key(k)).asInt(), -1) << k;
    // Even Enter, which opens the popup of a filled list, shows no menu when there is nothing to
    // choose.
    EXPECT_EQ(menus.shown, 0);
}

TEST(DropListDraw, TheSkinnedListShowsTheSelectedLabelAndKeepsAnUnchangedFace) {
    VSTMainFrame frame;
    DropList list(&frame, {10, 10, 110, 34}, nullptr);
    list.appendNode("First");
    list.appendNode("Second");
    D2DDrawContext target(200, 60, 0x000000FF, 5);
    // Drawing with a value also selects: the list takes over entry 1 and its label, which the next
    // two checks read back.
    list.draw(&target, Control::Value::integer(1), false);
    EXPECT_EQ(list.getText(), "Second");
    EXPECT_EQ(list.getValue(), 1);
    // The address is kept to show that a second draw with the same value and focus does not build
    // a new face.
    const IBitmap* face = list.getFace().get();
    list.draw(&target, Control::Value::integer(1), false);
    EXPECT_EQ(list.getFace().get(), face);
    // A text value replaces the shown label even though no entry has that name.
    list.draw(&target, Control::Value::text("Typed"), true);
    EXPECT_EQ(list.getText(), "Typed");
    // The focused face fills the text box in UI colour 18.
    EXPECT_EQ(Inspection::readPixel(&target, 12 + 60, 12 + 17) | 0, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace TQ
