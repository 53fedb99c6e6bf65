// Command menu items: which copies share a submenu and which own every level of it.
#include "ui/shell/CommandMenuItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ {
namespace {

using CommandMenu::Item;

// A submenu that owns a submenu in turn: destroying the top frees every level (the sanitizer
// build reports anything left behind or freed twice).
Item nestedMenu() {
    auto* inner = new std::vector<Item>{Item(12, "PatternEditor"), Item(Item::kSeparator, "-")};
    auto* outer = new std::vector<Item>{Item(Item::kSubmenu, "&Inner", inner, true), Item(7, "Editor")};
    return Item(Item::kSubmenu, "&Select", outer, true);
}

TEST(CommandMenuItem, ItemsReferringToAProcessMenuLeaveItAlone) {
    static std::vector<Item> processMenu{Item(1, "Editor"), Item(2, "Editor")};
    {
        Item a(Item::kSubmenu, "&Edit", &processMenu, false);
        Item b = a;
        EXPECT_EQ(b.submenu, &processMenu) << "copies share the menu";
        auto* c = new Item(a);
        delete c;
    }
    ASSERT_EQ(processMenu.size(), 2u);
    EXPECT_EQ(processMenu[1].command, 2);
}

TEST(CommandMenuItem, AnOwningItemCopiesAndFreesEveryLevel) {
    Item top = nestedMenu();
    {
        Item copy = top;
        ASSERT_NE(copy.submenu, top.submenu);
        ASSERT_TRUE(copy.ownsSubmenu);
        Item& inner = (*copy.submenu)[0];
        ASSERT_NE(inner.submenu, (*top.submenu)[0].submenu);
        (*inner.submenu)[0].command = 99;
        EXPECT_EQ((*(*top.submenu)[0].submenu)[0].command, 12) << "the copy has its own levels";
    }
    EXPECT_EQ((*top.submenu)[1].command, 7);

    Item assigned(3, "Editor");
    assigned = top;
    EXPECT_NE(assigned.submenu, top.submenu);
    Item& alias = assigned;
    assigned = alias;  // self-assignment keeps it whole
    EXPECT_EQ((*assigned.submenu)[1].command, 7);

    Item moved = std::move(top);
    EXPECT_EQ(top.submenu, nullptr);
    EXPECT_FALSE(top.ownsSubmenu);
    ASSERT_NE(moved.submenu, nullptr);

    auto* heap = new Item(nestedMenu());
    delete heap;

    std::vector<Item> menu;
    for (int i = 0; i < 20; ++i) menu.push_back(nestedMenu());  // growing moves, never shares
    EXPECT_EQ((*menu[0].submenu)[0].text, std::string("&Inner"));
}

}  // namespace
}  // namespace TQ
