// The Help menu: its content as the help's table gives it, and through the toolbar's Help
// button what each kind of entry does, the caption of the first entry and the open tutorial's
// check mark.
#include "tests/ui/pattern/editor/PanelFakes.h"

#include "platform/Desktop.h"
#include "ui/pattern/Toolbar.h"
#include "ui/visuals/help/HelpMenu.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace TQ::test {
namespace helpmenu {

using Help::HelpMenu::Item;

// The menu's entries in the menu's own numbering (a level's entries, then each submenu's); picks
// the queued caption.
class PickByText : public MenuPresenter {
public:
    // Returns the position of the first entry whose text equals the wanted caption, or -1 when
    // none does. A repeated text such as "-" therefore stands for its first occurrence.
    int popup(const VSTMenu& menu) override {
        std::vector<std::string> texts;
        collect(menu, texts);
        offered = texts;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == wanted) return static_cast<int>(i);
        return -1;
    }
    // Numbers a whole level before going into any submenu, then takes the submenus in entry order,
    // each with its own nested ones. With 14 top entries numbered 0 to 13, the first entry of the
    // first submenu gets 14. The two loops must stay separate, or the position returned by popup
    // would no longer match the menu's numbering.
    static void collect(const VSTMenu& menu, std::vector<std::string>& texts) {
        for (const auto& e : menu.getEntries()) texts.push_back(e.text);
        for (const auto& e : menu.getEntries())
            if (e.submenu) collect(*e.submenu, texts);
    }
    std::string wanted;
    std::vector<std::string> offered;
};

class HelpEditor : public FakeEditor {
public:
    // Records the id and reports the command as handled without running anything.
    bool doCommand(int id) override {
        commands.push_back(id);
        return true;
    }
    void loadTutorial(const std::string& archive) override { loaded.push_back(archive); }
    void loadDetections(const FileBuffer*) override { ++detectionLoads; }
    std::vector<int> commands;
    std::vector<std::string> loaded;
    // Counts over the bench's whole life. The case loop clears the other records but not this one,
    // so a final value of 1 means a single load across all the chosen entries.
    int detectionLoads = 0;
};

class HelpFrame : public VSTMainFrame {
public:
    // Joins topic and mode into one string, such as "CodeReference.htm|12", so that one comparison
    // checks both.
    void showHelp(const char* topic, int mode) override {
        shown.push_back(std::string(topic) + "|" + std::to_string(mode));
    }
    std::vector<std::string> shown;
};

class Browser : public System::Desktop {
public:
    // Installs itself as the desktop and keeps the one it replaced, which the destructor puts
    // back. Instances must therefore be destroyed in the reverse order of their creation.
    Browser() : previous_(System::setDesktop(this)) {}
    ~Browser() override { System::setDesktop(previous_); }
    void shellOpen(const char* target) override { opened.push_back(target); }
    std::vector<std::string> opened;

private:
    System::Desktop* previous_;
};

// Member order matters: the engine is built on the song's address, so the song comes first. The
// panel comes last and so is destroyed first, while the editor, frame, menus and engine that it or
// its editor point to still exist.
struct HelpBench {
    HelpBench() : engine(&song) {
        const Rect area{0, 0, 1024, 768};
        editor.mainFrame = &frame;
        frame.editor = &editor;
        frame.presenter = &menus;
        panel = std::make_unique<DUVorudPatternEditorUI>(area, &editor, &engine);
        panel->setRect(area);
        // The editor gets plain pointers; the bench's unique_ptr keeps ownership of the panel.
        editor.focusedView = panel.get();
        editor.patternEditor = panel.get();
        panel->draw(nullptr);
    }
    PatternToolbar& bar() { return *panel->ownToolbar(); }
    // Queues the caption before the click, because the presenter looks it up while the click is
    // being handled. The click lands in the centre of the Help button, and the capture is released
    // afterwards so that none carries over into the next choice.
    void choose(const std::string& caption) {
        menus.wanted = caption;
        const Rect r = bar().helpMenu.getRect();
        panel->onMouse({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 0x101);
        Control::releaseCapture(0);
    }
    Module song;
    Engine engine;
    HelpEditor editor;
    HelpFrame frame;
    PickByText menus;
    Browser browser;
    std::unique_ptr<DUVorudPatternEditorUI> panel;
};

std::size_t countOf(const std::vector<Item>& items) { return items.size(); }

// Searches one level, so a nested entry needs one call per level. A missing label records a
// failure and yields the first item, which keeps the reference valid and lets the test go on; the
// list must not be empty.
const Item& child(const std::vector<Item>& items, const char* label) {
    for (const Item& item : items)
        if (std::string(item.label) == label) return item;
    ADD_FAILURE() << "no entry " << label;
    return items.front();
}

// Walks depth first, parent before children. The collected pointers refer into the tree itself, so
// it must outlive the result.
void collectData(const std::vector<Item>& items, std::vector<const Item*>& out) {
    for (const Item& item : items) {
        // An empty value marks an entry that names no archive, such as a separator or a submenu
        // caption. The value must not be null, since its first character is read.
        if (item.value[0]) out.push_back(&item);
        if (item.children) collectData(*item.children, out);
    }
}

TEST(HelpMenuContentTest, TheTreeHasItsCountsIdsAndArchives) {
    const std::vector<Item> top = Help::HelpMenu::buildItems();
    // Fatal on a mismatch, because the indexing below relies on it. The 14 are eight leading
    // entries, five submenus and one more separator at index 11.
    ASSERT_EQ(countOf(top), 14u);
    const std::vector<std::pair<int, const char*>> commands = {{0, "Show Help"},
                                                               {-1, "-"},
                                                               {2, "Getting Started"},
                                                               {3, "Context Help (Ctrl-H)"},
                                                               {4, "Keyboard Shortcuts (Ctrl-K)"},
                                                               {5, "Code Reference"},
                                                               {6, "Live Control"},
                                                               {-1, "-"}};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(top[i].id, commands[i].first) << i;
        EXPECT_STREQ(top[i].label, commands[i].second) << i;
        EXPECT_FALSE(top[i].children) << i;
    }
    // Submenu captions are inert; each submenu holds its entries.
    const struct {
        const char* caption;
        std::size_t entries;
    } submenus[] = {{"Tutorials", 19}, {"Song Course", 14}, {"Workshops", 2}, {"Examples", 5}, {"Etudes", 6}};
    // Submenus are found by caption, so their order among the top entries is not checked here.
    for (const auto& s : submenus) {
        const Item& item = child(top, s.caption);
        EXPECT_EQ(item.id, -1) << s.caption;
        ASSERT_TRUE(item.children) << s.caption;
        EXPECT_EQ(item.children->size(), s.entries) << s.caption;
    }
    EXPECT_STREQ(top[11].label, "-");

    const std::vector<Item>& tutorials = *child(top, "Tutorials").children;
    int videos = 0;
    for (int n = 1; n <= 15; ++n) {
        const std::string data = "Tutorial" + std::to_string(n) + ".zip";
        const Item* found = nullptr;
        // Compares the full archive name, so "Tutorial1.zip" does not match "Tutorial10.zip".
        for (const Item& item : tutorials)
            if (data == item.value) found = &item;
        ASSERT_NE(found, nullptr) << data;
        EXPECT_EQ(found->id, 9);
        const std::string caption = found->label;
        const std::string number = std::to_string(n) + ". ";
        // Searching backwards from position 0 tests for a prefix. Tutorial 2 must start with "2.
        // ", and the last one, a title line, with "-T15. ".
        EXPECT_EQ(caption.rfind(n == 15 ? "-T" + number : number, 0), 0u) << caption;
        // A trailing asterisk marks the tutorials that come with a video.
        const bool video = caption.back() == '*';
        EXPECT_EQ(video, n == 1 || n == 2 || n == 3 || n == 5 || n == 7) << caption;
        videos += video;
    }
    EXPECT_EQ(videos, 5);
    EXPECT_EQ(tutorials.back().id, Help::HelpMenu::kVideoTutorials);
    EXPECT_STREQ(tutorials.back().label, "* Video Tutorials");

    const Item& workshops = child(top, "Workshops");
    for (const Item& w : *workshops.children) {
        ASSERT_TRUE(w.children);
        EXPECT_EQ(w.children->size(), 4u);
    }
    const struct {
        const char* caption;
        std::size_t entries;
    } examples[] = {{"Classical", 6}, {"Film / TV", 4}, {"Rock / Pop", 6}, {"Generative", 6}, {"Other", 3}};
    for (const auto& e : examples) {
        const Item& item = child(*child(top, "Examples").children, e.caption);
        ASSERT_TRUE(item.children);
        EXPECT_EQ(item.children->size(), e.entries) << e.caption;
    }
    const std::vector<Item>& etudes = *child(top, "Etudes").children;
    EXPECT_EQ(etudes[0].id, 11);
    EXPECT_STREQ(etudes[0].label, "Introduction");
    const std::size_t etudeCounts[] = {13, 16, 10, 5};
    // The four counted submenus sit at indices 2 to 5, after the introduction at index 0 and the
    // entry at index 1.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(etudes[2 + i].children);
        EXPECT_EQ(etudes[2 + i].children->size(), etudeCounts[i]);
    }

    // A hundred archives, each named once, by the entries that load them; the ids say which kind.
    std::vector<const Item*> data;
    collectData(top, data);
    EXPECT_EQ(data.size(), 100u);
    // The set drops repeats: an archive named twice would still count in the vector's 100 but
    // leave 99 names here.
    std::set<std::string> names;
    for (const Item* item : data) {
        const std::string name = item->value;
        names.insert(name);
        EXPECT_TRUE(item->id == 9 || item->id == 10 || item->id == 12) << name;
        const bool zip = name.ends_with(".zip"), zq = name.ends_with(".zq");
        // Ids 9 and 10 may load either kind of archive, while id 12 must name a .zip.
        EXPECT_TRUE(item->id == 10 ? zip || zq : zip || (item->id == 9 && zq)) << name;
        EXPECT_FALSE(item->children) << name;
    }
    EXPECT_EQ(names.size(), 100u);
}

TEST(HelpMenuToolbarTest, EachEntryKindDoesItsActionAndNonEntriesNothing) {
    HelpBench bench;
    // Each prefix names the recorder an action reached, so an expected string fixes both the kind
    // of action and its argument.
    const std::string frame = "frame:", command = "command:", load = "load:", open = "open:";
    // The expected command numbers are not the menu's own ids: the context help entry has id 3 in
    // the table but issues command 16.
    const struct {
        const char* caption;
        std::string expected;  // empty: nothing happens
    } cases[] = {
        {"Getting Started", frame + "res://Welcome.htm|6"},
        {"Code Reference", frame + "CodeReference.htm|12"},
        {"Live Control", frame + "res://Controller.htm|7"},
        {"Context Help (Ctrl-H)", command + "16"},
        {"Keyboard Shortcuts (Ctrl-K)", command + "17"},
        {"* Video Tutorials", open + Help::HelpMenu::kVideoTutorialsAddress},
        {"2. Entering Notes *", load + "Tutorial2.zip"},
        {"Slow Orbit", load + "CourseSlowOrbit.zq"},
        {"About the Course", load + "Introduction.zq"},
        {"3. Fills", load + "ExerciseA3.zip"},
        {"Minuet for Two Flutes", load + "ExampleClassical1.zq"},
        {"Introduction", frame + "res://Etudes.htm|6"},
        {"5. Slap Groove", load + "EtudeJazz05.zip"},
        {"-", ""},
        {"Tutorials", ""},
        {"Examples", ""},
        {"Rock / Pop", ""},
    };
    // One bench serves every case, so the four records are emptied before each choice.
    for (const auto& c : cases) {
        bench.frame.shown.clear();
        bench.editor.commands.clear();
        bench.editor.loaded.clear();
        bench.browser.opened.clear();
        bench.choose(c.caption);
        // Gathers all four records, so comparing with a single expected string also proves that no
        // second recorded action took place.
        std::vector<std::string> happened;
        for (const std::string& s : bench.frame.shown) happened.push_back(frame + s);
        for (int id : bench.editor.commands) happened.push_back(command + std::to_string(id));
        for (const std::string& s : bench.editor.loaded) happened.push_back(load + s);
        for (const std::string& s : bench.browser.opened) happened.push_back(open + s);
        // The message is streamed only when the check fails, so front() is not reached on an empty
        // vector.
        if (c.expected.empty()) EXPECT_TRUE(happened.empty()) << c.caption << ": " << happened.front();
        else EXPECT_EQ(happened, std::vector<std::string>{c.expected}) << c.caption;
    }
    // Live Control clears the stored detections before the page shows.
    EXPECT_EQ(bench.editor.detectionLoads, 1);
}

TEST(HelpMenuToolbarTest, TheFirstCaptionAndTheOpenTutorialsMarkFollowTheHelp) {
    HelpBench bench;
    PatternToolbar& bar = bench.bar();
    DUVorudDropList& list = bar.helpMenu.getDropList();
    // Finds a node by its data and returns its label, or "(none)". It starts from the list's root
    // on each call, so it sees the tree as last prepared. Names are read for the root too and must
    // not be null.
    const auto labelOf = [&](const char* data) -> std::string {
        std::vector<TreeNodeT*> stack{list.getRoot()};
        while (!stack.empty()) {
            TreeNodeT* node = stack.back();
            stack.pop_back();
            if (std::string(node->name) == data) return node->label;
            stack.insert(stack.end(), node->children.begin(), node->children.end());
        }
        return "(none)";
    };
    const struct {
        const char* page;
        // Decides the first entry's caption but not the mark: Tutorial3.zip is expected to be
        // marked with the help shown and hidden alike.
        bool shown;
        const char* marked;  // the data whose entry carries the check mark; null: none
    } cases[] = {
        {"Tutorial3.zip", true, "Tutorial3.zip"},
        {"Tutorial3.zip", false, "Tutorial3.zip"},
        {"CourseSlowOrbit.zq", true, "CourseSlowOrbit.zq"},
        {"ExerciseB2.zip", false, "ExerciseB2.zip"},
        // Examples and etudes are no tutorials: their text never marks them.
        {"ExampleGenerative1.zip", true, nullptr},
        {"EtudeSynth03.zip", true, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        // The same list is prepared again for each case, so a mark left over from the previous
        // page would show up as an extra one in the count.
        bar.prepareHelpMenu(c.page, c.shown);
        EXPECT_EQ(list.getRoot()->children.front()->label, c.shown ? "Hide Help" : "Show Help") << c.page;
        int marks = 0;
        std::vector<TreeNodeT*> stack{list.getRoot()};
        while (!stack.empty()) {
            TreeNodeT* node = stack.back();
            stack.pop_back();
            // The check mark is carried as a "-X" prefix on the label.
            if (node->label.rfind("-X", 0) == 0) {
                ++marks;
                // When no mark is expected, the comparison with "(none)" makes a stray one fail
                // under its own archive name.
                EXPECT_STREQ(node->name, c.marked ? c.marked : "(none)") << c.page;
            }
            stack.insert(stack.end(), node->children.begin(), node->children.end());
        }
        EXPECT_EQ(marks, c.marked ? 1 : 0) << c.page;
    }
    // Title lines keep their "-T" however often the menu is prepared.
    EXPECT_EQ(labelOf("Tutorial15.zip"), "-T15. Going Further");
    // Tutorial3.zip was marked in the first two cases; its plain caption here shows that the
    // prefix is taken off again.
    EXPECT_EQ(labelOf("Tutorial3.zip"), "3. Instruments and Samples *");
}

}  // namespace helpmenu
}  // namespace TQ::test
