/*
 * Drives a ControllerView with bounds changes and mouse events, and checks the button rectangles
 * and the actions that result. A click enters through the view's onMouse, and the view answers by
 * calling RecordedActions, whose log and last gain the tests compare. Each test builds its own
 * Page, so its log starts empty.
 */
#include "ui/panels/ControllerView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TQ;

namespace {

struct RecordedActions : ControllerActions {
    void playSong() override { log.push_back("play"); }
    void stopSong() override { log.push_back("stop"); }
    void setMasterGain(float g) override {
        gain = g;
        // Three characters keep one decimal: 0.5 becomes "0.500000", then "0.5". A gain of 10 or
        // more would lose its decimals.
        log.push_back("gain " + std::to_string(g).substr(0, 3));
    }
    std::vector<std::string> log;
    // No button sets a negative gain, so -1 means setMasterGain has not been called.
    float gain = -1.0f;
};

// A page of 1000 x 600 at the origin.
struct Page {
    RecordedActions actions;
    // Declared after actions, so the recorder it points to is built first and destroyed last.
    ControllerView view{nullptr, &actions};
    Page() {
        Rect r{0, 0, 1000, 600};
        view.setBounds(r);
    }
    // The middle of button i.
    Point centre(int i) {
        const Rect& r = view.getChildren().find(i)->getRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void click(int i) {
        // The press carries the button flag and the release carries none.
        view.onMouse(centre(i), MouseFlags::kLeft | MouseFlags::kPress);
        view.onMouse(centre(i), MouseFlags::kRelease);
    }
};

}  // namespace

TEST(ControllerView, ButtonsFillFiveColumnsAndThreeRows) {
    struct Case {
        int index, width, height, border;
        Rect expected;
    };
    // The border shifts only left and top. Index 14 is column 14 % 5 = 4, row 14 / 5 = 2; with 200
    // x 200 cells, left is 3 + 4 * 200 = 803 while right stays 1000. In the 7 x 4 case cells are 1
    // x 1, so a border of 1 leaves an empty rectangle.
    const Case cases[] = {
        {14, 1000, 600, 3, {3 + 800, 3 + 400, 1000, 600}},  // column 4, row 2
        {0, 1000, 600, 3, {3, 3, 200, 200}},
        {7, 1000, 600, 0, {400, 200, 600, 400}},               // "Quiet": column 2, row 1
        {9, 1820, 980, 2, {2 + 4 * 364, 2 + 326, 1820, 652}},  // the window's own size
        {5, 7, 4, 1, {1, 2, 1, 2}},                            // cells of integer division
    };
    for (const Case& c : cases) {
        const Rect r = ControllerView::buttonRect(c.index, c.width, c.height, c.border);
        EXPECT_EQ(c.expected.left, r.left) << c.index;
        EXPECT_EQ(c.expected.top, r.top) << c.index;
        EXPECT_EQ(c.expected.right, r.right) << c.index;
        EXPECT_EQ(c.expected.bottom, r.bottom) << c.index;
    }
    Page page;
    const int u = page.view.border();
    const Rect& last = page.view.getChildren().find(14)->getRect();
    EXPECT_EQ(u + 800, last.left);
    EXPECT_EQ(u + 400, last.top);
    EXPECT_EQ(1000, last.right);
    EXPECT_EQ(600, last.bottom);
    // A move alone keeps the layout; a new size lays the buttons out again.
    Rect moved{10, 10, 1010, 610};
    EXPECT_FALSE(page.view.setBounds(moved));
    Rect larger{0, 0, 2000, 600};
    EXPECT_TRUE(page.view.setBounds(larger));
    EXPECT_EQ(2000, page.view.getChildren().find(14)->getRect().right);
}

TEST(ControllerView, VolumeButtonsSetTheGainAndOthersDoNothing) {
    Page page;
    // Mute overwrites this gain, so Loud is checked only through the log at the end.
    page.click(9);  // Loud
    page.click(6);  // Mute
    EXPECT_EQ(0.0f, page.actions.gain);
    page.click(8);  // Normal
    EXPECT_EQ(0.5f, page.actions.gain);
    page.click(7);  // Quiet
    EXPECT_FLOAT_EQ(0.1f, page.actions.gain);
    const std::size_t before = page.actions.log.size();
    for (int i : {0, 3, 4, 5, 10, 11, 12, 13, 14}) page.click(i);
    EXPECT_EQ(before, page.actions.log.size());
    page.click(1);
    page.click(2);
    EXPECT_EQ((std::vector<std::string>{"gain 1.0", "gain 0.0", "gain 0.5", "gain 0.1", "play", "stop"}),
              page.actions.log);
}

TEST(ControllerView, AHeldOrDraggedPlayStartsTheSongOnce) {
    Page page;
    const Point p = page.centre(1);
    page.view.onMouse(p, MouseFlags::kLeft | MouseFlags::kPress);
    // These moves hold the button without a new press, and 19 pixels stay inside the 200-pixel
    // column.
    for (int dx = 1; dx < 20; ++dx) page.view.onMouse({p.x + dx, p.y}, MouseFlags::kLeft);
    page.view.onMouse(p, MouseFlags::kRelease);
    EXPECT_EQ(std::vector<std::string>{"play"}, page.actions.log);
    // A right-button press does nothing either.
    page.view.onMouse(page.centre(2), MouseFlags::kRight | MouseFlags::kPress);
    EXPECT_EQ(std::vector<std::string>{"play"}, page.actions.log);
}
