// The screen's work area as the window manager publishes it, and boxes fitted into it.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include "tests/platform/x11/XServer.h"

#include "platform/x11/Connection.h"
#include "platform/x11/OwnWindow.h"
#include "platform/x11/WorkArea.h"
#include "tests/platform/x11/RecordingPanel.h"

#include <X11/Xatom.h>

#include <vector>

namespace TQ::X11 {
namespace {

TEST(WorkAreaTest, ABoxIsSizedDownToTheAreaThenMovedInsideByTheLeastAmount) {
    const Box area{0, 0, 1280, 800};
    struct Case {
        const char* what;
        Box box, fitted;
    } cases[] = {
        {"inside stays", {50, 50, 850, 650}, {50, 50, 850, 650}},
        {"bottom off: moved up", {50, 50, 1074, 818}, {50, 32, 1074, 800}},
        {"right off: moved left", {900, 10, 1300, 310}, {880, 10, 1280, 310}},
        {"left and above: moved in", {-40, -30, 160, 170}, {0, 0, 200, 200}},
        {"too tall: as tall as the area", {50, 50, 1074, 1250}, {50, 0, 1074, 800}},
        {"too large both ways: the area", {-10, -10, 3000, 2000}, {0, 0, 1280, 800}},
        {"area's size exactly, anywhere", {300, 300, 1580, 1100}, {0, 0, 1280, 800}},
        {"empty box kept empty, moved in", {2000, 900, 2000, 900}, {1280, 800, 1280, 800}},
    };
    for (const Case& c : cases) EXPECT_EQ(fitInside(c.box, area), c.fitted) << c.what;

    // An area away from the origin (a panel on the left and one at the top).
    const Box panels{64, 30, 1280, 800};
    EXPECT_EQ(fitInside({0, 0, 400, 300}, panels), (Box{64, 30, 464, 330}));
    EXPECT_EQ(fitInside({0, 0, 1280, 800}, panels), panels);
    // No area: nothing to fit into.
    EXPECT_EQ(fitInside({-5, -5, 10, 10}, Box{}), (Box{-5, -5, 10, 10}));
}

TEST(WorkAreaTest, ABoxPlacedBesideAnotherKeepsItsCornerWhileEnoughIsLeft) {
    const Box area{0, 0, 1280, 800};
    struct Case {
        const char* what;
        Box box, fitted;
    } cases[] = {
        {"inside stays", {100, 100, 900, 700}, {100, 100, 900, 700}},
        {"cut at the bottom", {100, 400, 1124, 1168}, {100, 400, 1124, 800}},
        {"cut at the right and the bottom", {600, 300, 1624, 1068}, {600, 300, 1280, 800}},
        {"too little below: moved up whole", {100, 600, 1124, 1368}, {100, 32, 1124, 800}},
        {"too little right: moved left whole", {1000, 100, 1600, 400}, {680, 100, 1280, 400}},
        {"corner off the area: as fitInside", {-50, 900, 974, 1668}, {0, 32, 1024, 800}},
    };
    for (const Case& c : cases) EXPECT_EQ(fitFromCorner(c.box, area, 400, 300), c.fitted) << c.what;
}

TEST(WorkAreaTest, TheCurrentDesktopsEntryClippedToTheScreenElseTheFirstElseTheScreen) {
    const std::vector<long> twoDesktops{0, 0, 1280, 770, 0, 24, 1280, 776};
    struct Case {
        const char* what;
        std::vector<long> entries;
        long desktop;
        Box area;
    } cases[] = {
        {"first desktop", twoDesktops, 0, {0, 0, 1280, 770}},
        {"second desktop", twoDesktops, 1, {0, 24, 1280, 800}},
        {"a desktop without an entry takes the first", twoDesktops, 5, {0, 0, 1280, 770}},
        {"no desktop number", twoDesktops, -1, {0, 0, 1280, 770}},
        {"no property: the screen", {}, 0, {0, 0, 1280, 800}},
        {"a short entry is none", {0, 0, 1280}, 0, {0, 0, 1280, 800}},
        {"larger than the screen: clipped", {-100, -50, 3000, 2000}, 0, {0, 0, 1280, 800}},
        {"empty entry: the screen", {10, 10, 0, 0}, 0, {0, 0, 1280, 800}},
        {"entry off the screen: the screen", {2000, 2000, 100, 100}, 0, {0, 0, 1280, 800}},
    };
    for (const Case& c : cases) EXPECT_EQ(workAreaFrom(c.entries, c.desktop, 1280, 800), c.area) << c.what;
}

}  // namespace
}  // namespace TQ::X11

namespace TQ::test {
namespace {

// The root window's work area set by the test as a window manager with panels would, and put back.
class PublishedWorkArea {
public:
    explicit PublishedWorkArea(const std::vector<long>& entries) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        property_ = XInternAtom(display_, "_NET_WORKAREA", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), property_, 0, 256, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<const long*>(data);
            saved_.assign(items, items + count);
        }
        if (data) XFree(data);
        publish(entries);
    }
    ~PublishedWorkArea() {
        if (!display_) return;
        if (saved_.empty()) XDeleteProperty(display_, DefaultRootWindow(display_), property_);
        else publish(saved_);
        XCloseDisplay(display_);
    }

private:
    void publish(const std::vector<long>& entries) {
        XChangeProperty(display_, DefaultRootWindow(display_), property_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(entries.data()), static_cast<int>(entries.size()));
        XSync(display_, False);
    }
    Display* display_;
    Atom property_ = None;
    std::vector<long> saved_;
};

class WorkAreaScreenTest : public XTest {};

// Boxes, menus and frames of ours: placed inside the area a window manager's panels leave.
TEST_F(WorkAreaScreenTest, OurWindowsArePlacedInsideThePublishedWorkArea) {
    Display* d = X11::Connection::acquire();
    ASSERT_NE(d, nullptr);
    const X11::Box screen = X11::screenBox();
    // Panels on the left (64) and at the bottom (40) of every desktop.
    const long w = screen.width() - 64, h = screen.height() - 40;
    PublishedWorkArea panels({64, 0, w, h, 64, 0, w, h, 64, 0, w, h, 64, 0, w, h});
    const X11::Box area{64, 0, screen.right, screen.bottom - 40};
    EXPECT_EQ(X11::workArea(), area);

    // A message box's place: centred in the area; a menu's: moved out from under the panels.
    const X11::Box centred = X11::centredOver(0, 400, 300);
    EXPECT_EQ(centred.left - area.left, area.right - centred.right);
    EXPECT_EQ(centred.top - area.top, area.bottom - centred.bottom);
    EXPECT_EQ(X11::keptOnScreen({0, screen.bottom - 100, 200, screen.bottom + 100}),
              (X11::Box{64, area.bottom - 200, 264, area.bottom}));

    // A top-level frame asked for beyond the area opens inside it, sized down.
    RecordingPanel panel(0x404145);
    X11::FrameWindow frame(panel, 0, {0, 100, 800, screen.bottom + 300}, "Placed");
    ASSERT_TRUE(frame.valid());
    EXPECT_EQ(frame.screenBounds(), (X11::Box{64, 0, 864, area.bottom}));
    X11::Connection::release();
}

}  // namespace
}  // namespace TQ::test
