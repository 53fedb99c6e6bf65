// Playlist entries and command menu items: value copies and ownership.
#include "engine/model/CommandMenuItem.h"
#include "engine/model/PlaylistDocument.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace {

PlaylistDocument::Entry entry(const std::string& file) {
    PlaylistDocument::Entry e;
    e.file = file;
    e.caption = "Caption " + file;
    e.tagline = "Tag";
    e.colour = -5;
    e.flags = 3;
    e.actions.push_back({1.5, 1, "PatternEditor.Pattern.CursorUp", 0, 0});
    e.actions.push_back({2.0, 3, "", 10, -20});
    return e;
}

TEST(Playlist, CurrentFileOnlyForACurrentEntry) {
    struct Case {
        int entries;
        int current;
        const char* expected;  // null for none
    } cases[] = {
        {0, -1, nullptr}, {0, 0, nullptr}, {1, -1, nullptr}, {1, 1, nullptr},
        {3, 3, nullptr},  {3, -7, nullptr}, {1, 0, "song0.zq"}, {3, 2, "song2.zq"},
    };
    for (const Case& c : cases) {
        PlaylistDocument d;
        for (int i = 0; i < c.entries; ++i) d.entries.push_back(entry("song" + std::to_string(i) + ".zq"));
        d.current = c.current;
        const char* file = d.currentFile();
        if (!c.expected) {
            EXPECT_EQ(file, nullptr) << c.entries << " " << c.current;
        } else {
            ASSERT_NE(file, nullptr);
            EXPECT_STREQ(file, c.expected);
        }
    }
    PlaylistDocument d;
    d.entries.push_back(entry(""));
    d.current = 0;
    ASSERT_NE(d.currentFile(), nullptr) << "an entry without a path gives an empty text";
    EXPECT_STREQ(d.currentFile(), "");
}

TEST(Playlist, ACopiedEntryOwnsEverything) {
    auto source = std::make_unique<PlaylistDocument::Entry>(entry("a.zq"));
    PlaylistDocument d;
    d.entries.push_back(*source);
    source->file = "changed";
    source->actions[0].text = "changed";
    source->actions.clear();
    source.reset();

    const PlaylistDocument::Entry& copy = d.entries[0];
    EXPECT_EQ(copy.file, "a.zq");
    EXPECT_EQ(copy.caption, "Caption a.zq");
    EXPECT_EQ(copy.tagline, "Tag");
    EXPECT_EQ(copy.colour, -5);
    EXPECT_EQ(copy.flags, 3);
    ASSERT_EQ(copy.actions.size(), 2u);
    EXPECT_EQ(copy.actions[0].time, 1.5);
    EXPECT_EQ(copy.actions[0].kind, 1);
    EXPECT_EQ(copy.actions[0].text, "PatternEditor.Pattern.CursorUp");
    EXPECT_EQ(copy.actions[1].x, 10);
    EXPECT_EQ(copy.actions[1].y, -20);
}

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
