// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include "tests/platform/x11/XServer.h"

#include "platform/Desktop.h"
#include "platform/x11/Connection.h"
#include "platform/x11/Menu.h"
#include "platform/x11/MessageBox.h"
#include "tests/platform/x11/RecordingPanel.h"

namespace TQ::test {
namespace {

using X11::MenuFlag::kGrayed;
using X11::MenuFlag::kSeparator;

class MenuTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        xdotool("mousemove 1500 1000");  // the pointer away from where menus open
        // A window of ours holds the display, as the editor's frames do while a menu is up.
        frame = std::make_unique<X11::FrameWindow>(panel, 0, X11::Box{0, 0, 50, 50}, "owner");
    }
    RecordingPanel panel;
    std::unique_ptr<X11::FrameWindow> frame;
};

TEST_F(MenuTest, KeysStepOverEntriesThatCannotBeChosenAndEscapeDismisses) {
    X11::PopupMenu menu;
    menu.addItem(0, "One");
    menu.addItem(kSeparator, "");
    menu.addItem(0, "Two");
    menu.addItem(kGrayed, "Greyed");
    menu.addItem(0, "Three");
    struct Case {
        const char* keys;
        int answer;
    } cases[] = {
        {"Down Down Down Return", 4},  // 0, 2, 4: the separator and the greyed entry are passed over
        {"Down Return", 0},
        {"Up Return", 4},                   // from nothing upwards: the last one
        {"Down Down Down Down Return", 0},  // wraps around
        {"Escape", -1},
    };
    for (const Case& c : cases) {
        const int answer = menu.popup(100, 100, [&](Window) { xdotool(std::string("key ") + c.keys); });
        EXPECT_EQ(answer, c.answer) << c.keys;
        EXPECT_EQ(menu.chosenMenu(), c.answer < 0 ? nullptr : &menu);
    }
}

TEST_F(MenuTest, PlainEntriesFromNothingSelectedAndSubmenus) {
    X11::PopupMenu menu, sub;
    for (const char* t : {"a", "b", "c", "d"}) menu.addItem(0, t);
    EXPECT_EQ(menu.popup(100, 100, [](Window) { xdotool("key Down Down Down Return"); }), 2);

    sub.addItem(0, "x");
    sub.addItem(0, "y");
    sub.setValue(77);
    menu.addSubmenu(&sub, "more");
    // Down to the submenu, Right opens it on its first entry, Down, Return: its entry 1.
    EXPECT_EQ(menu.popup(100, 100, [](Window) { xdotool("key Up Right Down Return"); }), 1);
    EXPECT_EQ(menu.chosenMenu(), &sub);
    EXPECT_EQ(menu.chosenMenu()->value(), 77u);
    // Left closes the submenu again; Escape from the first level dismisses.
    EXPECT_EQ(menu.popup(100, 100, [](Window) { xdotool("key Up Right Left Escape"); }), -1);
}

TEST_F(MenuTest, ClicksChooseAnEntryOrDismissOutside) {
    X11::PopupMenu menu;
    for (const char* t : {"a", "b", "c"}) menu.addItem(0, t);
    // The entries are 20 pixels high below a 2-pixel border (at 96 dpi).
    EXPECT_EQ(menu.popup(100, 100, [](Window) { xdotool("mousemove 130 145 click 1"); }), 2);
    EXPECT_EQ(menu.popup(100, 100, [](Window) { xdotool("mousemove 900 900 click 1"); }), -1);
}

TEST_F(MenuTest, MessageBoxesAnswerTheButtonClickedOrTheKeys) {
    struct Case {
        int type;
        int button;  // clicked; -1: keys instead
        const char* keys;
        int answer;
    } cases[] = {
        {MessageBoxType::kYesNoCancel, 0, "", MessageBoxAnswer::kYes},
        {MessageBoxType::kYesNoCancel, 1, "", MessageBoxAnswer::kNo},
        {MessageBoxType::kYesNoCancel, 2, "", MessageBoxAnswer::kCancel},
        {MessageBoxType::kOk, 0, "", MessageBoxAnswer::kOk},
        {MessageBoxType::kYesNo | 0x100, -1, "Return", MessageBoxAnswer::kNo},  // the second button is the default
        {MessageBoxType::kOkCancel, -1, "Escape", MessageBoxAnswer::kCancel},
        {MessageBoxType::kYesNo, -1, "Escape Tab Return",
         MessageBoxAnswer::kNo},  // Escape means nothing without Cancel
    };
    for (const Case& c : cases) {
        const int answer =
            X11::runMessageBox("Save the changes?\nSecond line", "Question", c.type, frame->handle(),
                               [&](Window w, const std::vector<X11::Box>& buttons) {
                                   if (c.button < 0) {
                                       xdotool(std::string("key ") + c.keys);
                                       return;
                                   }
                                   const X11::Box& b = buttons[static_cast<std::size_t>(c.button)];
                                   xdotool("mousemove --window " + std::to_string(w) + " " +
                                           std::to_string(b.left + 5) + " " + std::to_string(b.top + 5) + " click 1");
                               });
        EXPECT_EQ(answer, c.answer) << c.type << " " << c.button << " " << c.keys;
    }
    EXPECT_EQ(X11::messageBoxButtons(MessageBoxType::kCancelTryContinue),
              (std::vector<int>{MessageBoxAnswer::kCancel, MessageBoxAnswer::kTryAgain, MessageBoxAnswer::kContinue}));
}

}  // namespace
}  // namespace TQ::test
