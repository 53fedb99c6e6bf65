// The help frame's events, as the engine's inbox and our pages hand them in: video frames select
// stored detections (negative and current ones ignored), H shows only for 1, F gives the focus
// back, other kinds go to this editor's engine; a page's text is refused whole when it is too
// long or not plain ASCII; a help window's frame, which has no editor, ignores everything.
#include <gtest/gtest.h>

#include "engine/core/LiveEvent.h"
#include "ui/visuals/help/HelpFrame.h"

#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace {

class RecordingOwner : public HelpOwner {
public:
    std::uint32_t detectionFrames() override { return frames; }
    std::uint32_t currentDetectionFrame() override { return current; }
    bool selectDetectionFrame(std::uint32_t number) override {
        selected.push_back(number);
        current = number < frames ? number : frames - 1;
        return true;
    }
    void focusEditor() override { ++focused; }
    bool sendToEngine(const LiveEvent& event) override {
        char text[256] = {};
        LiveEvent::format(event, text, sizeof text);
        sent.push_back(text);
        return true;
    }

    std::uint32_t frames = 10, current = 0;
    std::vector<std::uint32_t> selected;
    std::vector<std::string> sent;
    int focused = 0;
};

// Without a display the frame has no window: its event handling is all there is to see.
struct Fixture {
    Fixture() { unsetenv("DISPLAY"); }
    HelpBrowser browser{"/nonexistent/quorvenda-help"};
    RecordingOwner owner;
    HelpFrame frame{browser, 0, {0, 0, 344, 400}, &owner};
};

TEST(HelpFrameEvents, PageTextsBecomeTheEditorsActions) {
    const struct {
        const char* text;
        bool handled;
        std::vector<std::uint32_t> selected;
        std::vector<std::string> sent;
        int focused;
    } cases[] = {
        {"VFRM 3", true, {3}, {}, 0},
        {"VFRM 0", false, {}, {}, 0},    // the current frame: nothing changes
        {"VFRM 25", true, {25}, {}, 0},  // the owner selects the last of 10
        {"VFRM -1", false, {}, {}, 0},   // no frame has a negative number
        {"VFRM -2147483648", false, {}, {}, 0},
        {"FOCUS", true, {}, {}, 1},
        {"CODE send(\"ok\")", true, {}, {"CODE send(\"ok\")"}, 0},
        {"\"RUN label\"", true, {}, {"RUN label"}, 0},  // a quoted post loses its quotes
        {"CODE 1   ", true, {}, {"CODE 1"}, 0},         // and its trailing blanks
        {"PLAY 1 0 0", true, {}, {"PLAY 1 0 0"}, 0},
        {"CODE send(\"\xc3\xa9\")", false, {}, {}, 0},  // not ASCII: dropped
        {"CODE \x01", false, {}, {}, 0},
        {"nonsense", false, {}, {}, 0},
        {"", false, {}, {}, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(f.frame.handleEventText(c.text), c.handled) << c.text;
        EXPECT_EQ(f.owner.selected, c.selected) << c.text;
        EXPECT_EQ(f.owner.sent, c.sent) << c.text;
        EXPECT_EQ(f.owner.focused, c.focused) << c.text;
        EXPECT_EQ(f.frame.droppedMessages,
                  !c.handled && c.selected.empty() && std::string(c.text).rfind("VFRM", 0) != 0 ? 1u : 0u)
            << c.text;
    }
}

TEST(HelpFrameEvents, TextsPastTheBoundAreRefusedWholeNeverCut) {
    Fixture f;
    const std::string code = "CODE send(\"x\") ";
    const std::string fits = code + std::string(IHelp::kMaxMessageBytes - code.size(), ' ');
    const std::string over = fits + "1";
    EXPECT_TRUE(f.frame.handleEventText(fits));
    EXPECT_FALSE(f.frame.handleEventText(over));
    EXPECT_EQ(f.owner.sent.size(), 1u);
    EXPECT_EQ(f.frame.droppedMessages, 1u);
}

TEST(HelpFrameEvents, WithoutDetectionsVideoFramesDoNothing) {
    Fixture f;
    f.owner.frames = 0;
    EXPECT_FALSE(f.frame.handleEventText("VFRM 2"));
    EXPECT_TRUE(f.owner.selected.empty());
    EXPECT_FALSE(f.frame.overlayShown());
}

TEST(HelpFrameEvents, AHelpWindowsFrameIgnoresEveryEvent) {
    HelpBrowser browser{"/nonexistent/quorvenda-help"};
    HelpFrame frame{browser, 0, {0, 0, 600, 800}, nullptr, "Quorvenda Help"};
    for (const char* text : {"VFRM 2", "FOCUS", "HELP 1", "CODE send(\"bad\")"})
        EXPECT_FALSE(frame.handleEventText(text)) << text;
}

TEST(HelpFrameEvents, TheSplitterStateFollowsTheDrag) {
    Fixture f;
    EXPECT_FALSE(f.frame.setResizing(false, true));  // hovering changes no drag
    EXPECT_TRUE(f.frame.isResizing(true));
    EXPECT_FALSE(f.frame.isResizing(false));
    EXPECT_TRUE(f.frame.setResizing(true, false));
    EXPECT_TRUE(f.frame.isResizing(false));
    EXPECT_TRUE(f.frame.setResizing(false, false));
    EXPECT_FALSE(f.frame.isResizing(true));
}

}  // namespace
}  // namespace TQ
