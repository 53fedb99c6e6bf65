// The graph editor in the running program, driven as a user drives it: the test plug-in raises
// request 3, the "Audio Settings" dialog shows the default graph (MIDI Input, Audio Output, MIDI
// Output, Quorvenda), and xdotool drags cables, hovers a pin and right-clicks under the private X
// server with openbox and the tests' JACK server. Boxes are found on the dialog's picture by their
// colour; what the drags did is read back from "filterGraph" after the program has quit.
#include "tests/host/support/ProgramUnderTest.h"

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace TQ::test {
namespace {

using namespace std::chrono_literals;

// The dialog's picture (24-bit screen).
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    std::uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000u;
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
        return 0xFF000000u | std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
    }
};

// Taken straight from the server (a few milliseconds), so that timings hold.
Picture capture(const std::string& window) {
    Picture p;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return p;
    const Window id = std::stoul(window);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) && attributes.map_state == IsViewable) {
        if (XImage* image = XGetImage(display, id, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            p.width = attributes.width;
            p.height = attributes.height;
            p.rgb.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    unsigned char* out = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
                    out[0] = static_cast<unsigned char>(pixel >> 16);
                    out[1] = static_cast<unsigned char>(pixel >> 8);
                    out[2] = static_cast<unsigned char>(pixel);
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return p;
}

constexpr std::uint32_t kAudioBox = 0xFF84A8C2u, kProductBox = 0xFFFFFFFFu;

// One box of the graph panel as the picture shows it. The panel is the content's left 64 % above
// the keyboard; a box is centred on its node's place and 60 high with 16-pixel pin rows above and
// below its body; its body is 8 narrower than the box.
struct Box {
    int centreX = 0, centreY = 0, width = 0;
    bool found = false;

    // The centre of a pin: `index` of `total` along the top (inputs) or bottom (outputs).
    std::pair<int, int> pin(int index, int total, bool input) const {
        const int left = centreX - width / 2;
        const int x = left + static_cast<int>(std::lround((index + 1.0) / (total + 1.0) * width));
        return {x, input ? centreY - 30 + 8 : centreY + 30 - 8};
    }
};

Box findBox(const Picture& p, double nodeX, double nodeY, std::uint32_t colour) {
    const int panelWidth = static_cast<int>(p.width * 0.64), panelHeight = p.height - 60;
    Box box;
    box.centreX = static_cast<int>(std::lround(panelWidth * nodeX));
    box.centreY = static_cast<int>(std::lround(panelHeight * nodeY));
    // A row of the body above the name.
    const int row = box.centreY - 10;
    if (p.at(box.centreX, row) != colour) return box;
    int left = box.centreX, right = box.centreX;
    while (p.at(left - 1, row) == colour) --left;
    while (p.at(right + 1, row) == colour) ++right;
    box.width = right - left + 1 + 8;
    box.found = true;
    return box;
}

// The default graph's places, as the program stores them.
constexpr double kProductX = double(0.4f), kProductY = double(0.4f);
constexpr double kOutputX = double(0.3f), kOutputY = double(0.85f);

std::string at(std::pair<int, int> point) { return std::to_string(point.first) + " " + std::to_string(point.second); }

// How many pixels of the graph panel differ between two pictures: the content's left 64 %, above
// the status bar (which shows the tip of the pin under the pointer) and the keyboard. A cable
// redrawn in a part may differ in a few pixels of its edge; a cable drawn or gone, in hundreds.
int graphDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.width <= 0) return std::numeric_limits<int>::max();
    const int right = static_cast<int>(a.width * 0.64), bottom = a.height - 80;
    int differ = 0;
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < right; ++x) differ += a.at(x, y) != b.at(x, y);
    return differ;
}
bool sameGraph(const Picture& a, const Picture& b) { return graphDifference(a, b) <= 20; }
bool otherGraph(const Picture& a, const Picture& b) { return graphDifference(a, b) > 100; }

// What a drop does to the graph panel's picture.
enum class Drop { changesTheGraph, leavesItAsItWas };

// A drag with the left button from one point of the window to another, in steps. The server hands
// the program its events in order; what the test waits for is the program's picture: the dragged
// cable shown before the button goes up, then the panel redrawn by the drop.
void drag(const std::string& window, std::pair<int, int> from, std::pair<int, int> to, Drop drop) {
    // The picture to compare with has the pointer where the drag ends (a hovered pin may show so).
    xdotool("mousemove --window " + window + " " + at(to));
    Picture before = capture(window);
    EXPECT_TRUE(waitUntil(
        "the graph panel settled with the pointer at the drag's end",
        [&] {
            Picture now = capture(window);
            const bool settled = graphDifference(now, before) == 0;
            before = std::move(now);
            return settled;
        },
        10s));
    std::string steps = "mousemove --window " + window + " " + at(from) + " mousedown 1";
    for (int i = 1; i <= 6; ++i) {
        const std::pair<int, int> step{from.first + (to.first - from.first) * i / 6,
                                       from.second + (to.second - from.second) * i / 6};
        steps += " mousemove --window " + window + " " + at(step);
    }
    xdotool(steps);
    EXPECT_TRUE(waitUntil(
        "the program drew the dragged cable", [&] { return !sameGraph(capture(window), before); }, 10s));
    xdotool("mouseup 1");
    // Settled: two pictures in a row agree, and the drop changed the panel or left it as it was.
    Picture last = capture(window);
    EXPECT_TRUE(waitUntil(
        drop == Drop::changesTheGraph ? "the graph panel showed the drop's change" : "the dragged cable went",
        [&] {
            Picture now = capture(window);
            const bool settled = graphDifference(now, last) == 0;
            last = std::move(now);
            return settled && (drop == Drop::leavesItAsItWas ? sameGraph(last, before) : otherGraph(last, before));
        },
        10s));
}

// The stored graph's connections as "source-node:channel>destination-node:channel", the nodes by
// their order in the file; "" when there is no graph.
struct StoredGraph {
    int filters = 0;
    std::vector<std::string> connections;
};

StoredGraph storedGraph(const Installation& app) {
    StoredGraph stored;
    const auto settings = juce::parseXML(juce::String(readFile(app.settingsFile())));
    if (!settings) return stored;
    const juce::XmlElement* graph = nullptr;
    for (const auto* value : settings->getChildIterator())
        if (value->getStringAttribute("name") == "filterGraph") graph = value->getFirstChildElement();
    if (!graph) return stored;
    std::vector<juce::String> uids;
    for (const auto* f : graph->getChildWithTagNameIterator("FILTER")) uids.push_back(f->getStringAttribute("uid"));
    stored.filters = static_cast<int>(uids.size());
    const auto node = [&](const juce::String& uid) {
        const auto found = std::find(uids.begin(), uids.end(), uid);
        return found == uids.end() ? std::string("?") : std::to_string(found - uids.begin());
    };
    for (const auto* c : graph->getChildWithTagNameIterator("CONNECTION"))
        stored.connections.push_back(
            node(c->getStringAttribute("srcFilter")) + ":" + c->getStringAttribute("srcChannel").toStdString() + ">" +
            node(c->getStringAttribute("dstFilter")) + ":" + c->getStringAttribute("dstChannel").toStdString());
    std::sort(stored.connections.begin(), stored.connections.end());
    return stored;
}

class GraphEditorScreenTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "support/PrivateJack.cpp sets it";
        pid_ = app_.start({"request:3"});
        ASSERT_NE(pid_, 0);
        ASSERT_TRUE(waitUntil(
            "the Audio Settings dialog opened", [&] { return !(dialog_ = windowNamed("Audio Settings")).empty(); },
            10s))
            << app_.output();
        // The graph's audio output has its pins, and the product's default cables to it, once the
        // device is open, which a busy machine may take a while to do.
        ASSERT_TRUE(waitForTheDevice()) << app_.output();
        // The dialog grows to its settings once shown and the window manager places it: the boxes
        // are measured once two pictures agree and both boxes show.
        Picture last;
        const bool settled = waitFor(
            [&] {
                Picture now = capture(dialog_);
                const bool same = now.width > 0 && now.width == last.width && now.height == last.height;
                last = std::move(now);
                if (!same) return false;
                product_ = findBox(last, kProductX, kProductY, kProductBox);
                output_ = findBox(last, kOutputX, kOutputY, kAudioBox);
                return product_.found && output_.found;
            },
            10s);
        picture_ = last;
        ASSERT_TRUE(settled) << "no boxes on a " << last.width << "x" << last.height << " dialog";
    }

    // Closes the dialog as the window manager's close button does, then quits the program.
    void closeAndQuit() {
        shellOutput("wmctrl -i -c " + dialog_ + " 2>&1");
        EXPECT_TRUE(waitUntil(
            "the Audio Settings dialog closed", [&] { return windowNamed("Audio Settings").empty(); }, 5s));
        const int code = app_.interrupt(pid_);
        EXPECT_EQ(code, 0) << app_.output();
    }

    Installation app_;
    pid_t pid_ = 0;
    std::string dialog_;
    Picture picture_;
    Box product_, output_;
};

// Node order in the default graph: 0 MIDI Input, 1 Audio Output, 2 MIDI Output, 3 Quorvenda.
TEST_F(GraphEditorScreenTest, DragsMakeAndRemoveConnectionsThatTheNextQuitStores) {
    // The product's outputs: 2 audio and MIDI; the device's Audio Output takes 2 channels.
    const auto productOut0 = product_.pin(0, 3, false), productOut1 = product_.pin(1, 3, false);
    const auto deviceIn0 = output_.pin(0, 2, true);

    // The default cable from output 0 to input 0, picked up in its middle and dropped on free
    // space (left of both boxes, above the keyboard): the connection goes.
    const std::pair<int, int> middle{(productOut0.first + deviceIn0.first) / 2,
                                     (productOut0.second + deviceIn0.second) / 2};
    const std::pair<int, int> freeSpace{12, (productOut0.second + deviceIn0.second) / 2};
    drag(dialog_, middle, freeSpace, Drop::changesTheGraph);
    // A new cable from output 1 to input 0.
    drag(dialog_, productOut1, deviceIn0, Drop::changesTheGraph);
    // A cable from output 0 dropped on free space makes nothing.
    drag(dialog_, productOut0, freeSpace, Drop::leavesItAsItWas);

    closeAndQuit();
    const StoredGraph stored = storedGraph(app_);
    EXPECT_EQ(stored.filters, 4);
    std::vector<std::string> wanted{"0:4096>3:4096", "3:1>1:0", "3:1>1:1", "3:4096>2:4096"};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(stored.connections, wanted)
        << "product box " << product_.centreX << "," << product_.centreY << " w " << product_.width << "; output box "
        << output_.centreX << "," << output_.centreY << " w " << output_.width;
}

// The status bar: white text over the graph panel's bottom 20 pixels, left of the settings panel.
int tipPixels(const Picture& p) {
    int white = 0;
    for (int y = p.height - 80; y < p.height - 60; ++y)
        for (int x = 10; x < static_cast<int>(p.width * 0.45); ++x) white += p.at(x, y) == 0xFFFFFFFFu;
    return white;
}

TEST_F(GraphEditorScreenTest, AHoveredPinsTipShowsWithin200MsAndARightClickAddsNoNode) {
    const auto productOut1 = product_.pin(1, 3, false);
    const std::pair<int, int> freeSpace{12, (productOut1.second + output_.pin(0, 2, true).second) / 2};
    // Each pin hovered from free space; the bar read every 10 ms from the moment the pointer has
    // reached the pin. The fastest hover must be within 200 ms: a busy machine may hold the program
    // up a few times, while a slow bar (a longer poll, or a tooltip delay) is slow each time. A
    // hover counts from the start of the capture that saw the tip, since a capture itself takes
    // a while on a busy machine; up to six hovers, ending at the first that is fast enough.
    using Clock = std::chrono::steady_clock;
    const std::pair<int, int> pins[] = {productOut1, product_.pin(0, 3, false), output_.pin(0, 2, true)};
    std::vector<long> took;
    for (int hover = 0; hover < 6 && (took.empty() || *std::min_element(took.begin(), took.end()) > 200); ++hover) {
        const std::pair<int, int> pin = pins[hover % 3];
        xdotool("mousemove --window " + dialog_ + " " + at(freeSpace));
        // A message of the start (a device still opening on a busy machine) may hold the bar a while.
        ASSERT_TRUE(waitUntil(
            "the tip went with the pointer on free space", [&] { return tipPixels(capture(dialog_)) == 0; }, 10s));
        // What is tested is that nothing follows: no tip comes back in 150 ms.
        std::this_thread::sleep_for(150ms);
        ASSERT_EQ(tipPixels(capture(dialog_)), 0) << "a tip over free space";

        xdotool("mousemove --window " + dialog_ + " " + at(pin));
        const auto start = Clock::now();
        auto shown = Clock::time_point::max();
        while (Clock::now() < start + 2s) {
            const auto looked = Clock::now();
            if (tipPixels(capture(dialog_)) > 20) {
                shown = looked;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(shown, Clock::time_point::max()) << "no tip within 2 s over the pin at " << at(pin);
        took.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(shown - start).count()));
    }
    std::string times;
    for (const long t : took) times += (times.empty() ? "" : ", ") + std::to_string(t);
    EXPECT_LE(*std::min_element(took.begin(), took.end()), 200) << "the tips took " << times << " ms";

    // A right click on free space shows no menu of plug-in types in the dialog: a click where its
    // first item ("Audio Input") would be adds nothing either.
    // The server hands the program its events in order: the pauses are no wait for it. What is
    // tested after the right click is that nothing follows: no menu shows in half a second.
    xdotool("mousemove --window " + dialog_ + " " + at(freeSpace) + " click 3 sleep 0.5");
    xdotool("mousemove --window " + dialog_ + " " + at({freeSpace.first + 30, freeSpace.second + 12}) + " click 1");

    closeAndQuit();
    const StoredGraph stored = storedGraph(app_);
    EXPECT_EQ(stored.filters, 4);
    std::string kept;
    for (const std::string& c : stored.connections) kept += c + " ";
    EXPECT_EQ(stored.connections.size(), 4u)
        << kept << "; product box " << product_.centreX << "," << product_.centreY << " w " << product_.width
        << "; output box " << output_.centreX << "," << output_.centreY << " w " << output_.width << "; free space "
        << at(freeSpace);
}

}  // namespace
}  // namespace TQ::test
