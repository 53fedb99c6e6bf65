// The widget model: the default style, bounds and cached faces, colours, corner radius, text,
// hit tests, the mouse capture, captions, values, the one-line entry and the timer.
#include "ui/toolkit/Control.h"

#include "WidgetTestSupport.h"
#include "platform/Dpi.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/EditorSeams.h"
#include "ui/toolkit/Panel.h"
#include "ui/toolkit/TextBox.h"

#include <gtest/gtest.h>

#include <map>

namespace TQ {
namespace {

using WidgetTest::character;
using WidgetTest::key;

/// A control that renders a cached face the usual way.
class FaceProbe : public Control {
public:
    explicit FaceProbe(Style* styleRecord = nullptr) : Control(DUVorudClass::kButton, styleRecord) {}
    using Control::draw;
    Value onKey(const KeyCode&) override { return Value::integer(0); }
    Value onMouse(Point p, int flags) override {
        trackMouse(p, flags);
        return Value::integer(0);
    }
    // Leaves the probe with a context, a face and a clean dirty flag, the state from which the
    // tests watch what a change throws away. ensureContext comes first because toBitmap is then
    // called through the context member.
    void draw(IDrawContext*, const Value&, bool) override {
        ensureContext()->clear(0x102030FF);
        context->toBitmap(face);
        setDirty(false);
    }
};

// Passes mouse events to the same trackMouse as FaceProbe, which lets the mouse test show that a
// pressed panel becomes active without taking the capture.
class Panel : public DUVorudUI {
public:
    Panel() : DUVorudUI(nullptr, nullptr) {}
    using DUVorudUI::draw;
    void draw(IDrawContext*) override {}
    bool isActive() override { return active; }
    Value onMouse(Point p, int flags) override {
        trackMouse(p, flags);
        return Value::integer(0);
    }
};

TEST(ControlStyle, DefaultStyleFollowsTheProcessDpi) {
    struct Case {
        int dpi, unit, fontSize, border, captionHeight;
    };
    // Going back to 96 shows that the record is worked out again on a change in either direction,
    // and it leaves the process at 96 for the tests that follow. The caption height stays at 2
    // while the unit goes from 12 to 18.
    for (const Case& c : {Case{96, 12, 15, 3, 2}, Case{144, 18, 23, 4, 2}, Case{96, 12, 15, 3, 2}}) {
        setScreenDpi(c.dpi);
        const Control::Style* s = Control::defaultStyle();
        EXPECT_EQ(s->unit, c.unit) << c.dpi;
        EXPECT_EQ(s->fontSize, c.fontSize) << c.dpi;
        EXPECT_EQ(s->border, c.border) << c.dpi;
        EXPECT_EQ(s->captionHeight, c.captionHeight) << c.dpi;
    }
    // A control built without a style shares the default record.
    FaceProbe probe;
    EXPECT_EQ(probe.getStyle(), Control::defaultStyle());
}

TEST(ControlBounds, ThinRectanglesGrowToOneLineAndOnlyResizingDropsTheFace) {
    Control::Style style{12, 15, 3, 2};
    FaceProbe probe(&style);
    // One pixel high on purpose: the bottom edge moves from 21 to 42, which makes the control 22
    // high, while the top and both sides stay put.
    Rect thin{10, 20, 110, 21};
    EXPECT_TRUE(probe.setBounds(thin));
    EXPECT_EQ(thin, (Rect{10, 20, 110, 42}));  // the caller's rectangle changes too
    EXPECT_EQ(probe.getRect(), (Rect{10, 20, 110, 42}));

    // Drawing first creates the context and face whose survival is checked next.
    probe.draw(nullptr, Control::Value::integer(0), false);
    D2DDrawContext* cached = probe.drawContext();
    ASSERT_NE(cached, nullptr);
    ASSERT_TRUE(probe.getFace());

    Rect same = thin;
    EXPECT_FALSE(probe.setBounds(same));
    // Still 100 by 22, just elsewhere. The result reports a change of size and not of place, so
    // this answers false and the cached picture stays valid.
    Rect moved{40, 60, 140, 82};
    EXPECT_FALSE(probe.setBounds(moved));
    EXPECT_EQ(probe.drawContext(), cached);
    EXPECT_TRUE(probe.getFace());
    EXPECT_FALSE(probe.isDirty());

    // Ten pixels wider, so the old face no longer fits: context and face are both dropped and the
    // control asks to be redrawn.
    Rect wider{40, 60, 150, 82};
    EXPECT_TRUE(probe.setBounds(wider));
    EXPECT_EQ(probe.drawContext(), nullptr);
    EXPECT_FALSE(probe.getFace());
    EXPECT_TRUE(probe.isDirty());

    // The plain view answers the same way and keeps no face of its own.
    EXPECT_FALSE(probe.View::setRect({0, 0, 110, 22}));
    // The qualified call bypasses any override in Control. The size is 110 by 22 at this point, so
    // a height of 22 at a new origin was no change, and 23 is one.
    EXPECT_TRUE(probe.View::setRect({0, 0, 110, 23}));
}

TEST(ControlColours, FillIsTheDarkerShadeAndShapesDropTheFace) {
    FaceProbe probe;
    probe.setColour(0x80C0FF40);
    EXPECT_EQ(probe.getColour(), 0x80C0FF40u);
    // Each colour channel drops to about 0.43 of its value, 0x80 to 0x37 and 0xFF to 0x6D, while
    // the alpha byte 0x40 passes through unchanged.
    EXPECT_EQ(probe.getFillColour(), 0x37526D40u);
    EXPECT_EQ(darkerShade(0xFFFFFFFF), 0x6D6D6DFFu);
    // The widgets' table counts from 1: black, white, the tree view's scroll bar, the last two.
    for (const auto& [entry, colour] : std::map<int, RGBA>{
             {1, 0x000000FF}, {3, 0xFFFFFFFF}, {4, 0x808080FF}, {40, 0xC0C0C0FF}, {47, 0xFFFFFF00}, {48, 0xFFFF00FF}})
        EXPECT_EQ(widgetColours[static_cast<std::size_t>(entry)], colour) << entry;

    Control::Style style{12, 15, 3, 2};
    FaceProbe rounded(&style);
    Rect r{0, 0, 20, 20};
    rounded.setBounds(r);
    struct Case {
        int radius, requested, expected;
        bool dropsFace;
    };
    // A request of 0 ends up as 3 here. A negative radius is left alone whatever is requested, and
    // a request equal to the current radius keeps the face, so a redraw is needed just where the
    // radius really changes.
    for (const Case& c : {Case{5, 0, 3, true}, Case{-4, 4, -4, false}, Case{-4, 0, -4, false}, Case{3, 3, 3, false},
                          Case{3, 7, 7, true}}) {
        rounded.setShape({c.radius, CornerBits::kAll, 0});
        // Drawn after setShape so that a face exists at this point; its absence below can then be
        // blamed on setCornerRadius alone.
        rounded.draw(nullptr, Control::Value::integer(0), false);
        rounded.setCornerRadius(nullptr, c.requested);
        EXPECT_EQ(rounded.getShape().radius, c.expected) << c.radius << " " << c.requested;
        EXPECT_EQ(!rounded.getFace(), c.dropsFace) << c.radius << " " << c.requested;
    }
}

TEST(ControlText, TrailingSpacesGoAndTheSameTextIsNoChange) {
    FaceProbe probe;
    // Cleared first so that the flag seen after setText comes from that call.
    probe.setDirty(false);
    probe.setText("  tempo  ");
    EXPECT_EQ(probe.getText(), "  tempo");
    EXPECT_TRUE(probe.isDirty());
    probe.setDirty(false);
    // Compared with the trimmed text that was stored, hence no redraw. A null pointer, tried next,
    // counts as empty text.
    probe.setText("  tempo");
    EXPECT_FALSE(probe.isDirty());
    probe.setText(nullptr);
    EXPECT_EQ(probe.getText(), "");
}

TEST(ControlMouse, HitTestsIncludeEdgesAndTheCaptureFollowsTheLeftButton) {
    FaceProbe probe;
    Rect r{10, 10, 20, 20};
    probe.setBounds(r);
    // Right and bottom edges count as inside: (20, 20) hits and (21, 20) misses, so this rectangle
    // takes 11 pixels each way.
    for (const auto& [p, hit] :
         std::map<std::pair<int, int>, bool>{{{10, 10}, true}, {{20, 20}, true}, {{21, 20}, false}, {{15, 9}, false}})
        EXPECT_EQ(probe.hitTest({p.first, p.second}, -1), hit) << p.first << "," << p.second;

    // A press inside makes the control active and the target of later mouse events, which is what
    // lets the drag below leave the rectangle without ending.
    probe.onMouse({15, 15}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_TRUE(probe.isActive());
    EXPECT_EQ(Control::mouseCapture(), &probe);
    probe.onMouse({50, 50}, MouseFlags::kLeft);  // a drag that leaves the control
    EXPECT_TRUE(probe.isActive());
    probe.setDirty(false);
    Control::releaseCapture(MouseFlags::kLeft);  // not a release
    EXPECT_EQ(Control::mouseCapture(), &probe);
    // Letting go clears the capture, deactivates the owner and marks it dirty so that its pressed
    // look can be redrawn. The dirty flag was cleared beforehand to prove the last part.
    Control::releaseCapture(MouseFlags::kRelease);
    EXPECT_EQ(Control::mouseCapture(), nullptr);
    EXPECT_FALSE(probe.isActive());
    EXPECT_TRUE(probe.isDirty());

    probe.onMouse({15, 15}, MouseFlags::kLeft);
    // Outside with no button held: the control gives up its active state without waiting for
    // releaseCapture.
    probe.onMouse({50, 50}, 0);
    EXPECT_FALSE(probe.isActive());
    // Makes sure no capture is left over, so that the null check below tells something about the
    // panel.
    Control::releaseCapture(0);

    Panel panel;
    panel.setBounds(r);
    panel.onMouse({15, 15}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_TRUE(panel.isActive());
    EXPECT_EQ(Control::mouseCapture(), nullptr);

    {
        // Destroyed while it owns the capture. The capture is a static pointer, so it would dangle
        // if the destructor did not clear it. Holding the left button is enough to take it here,
        // without the press flag.
        FaceProbe gone;
        gone.setBounds(r);
        gone.onMouse({15, 15}, MouseFlags::kLeft);
        EXPECT_EQ(Control::mouseCapture(), &gone);
    }
    EXPECT_EQ(Control::mouseCapture(), nullptr);  // a destroyed control leaves no capture behind
    EXPECT_FALSE(probe.onWheel({15, 15}, 1.0f).handled());
}

TEST(ControlCaption, ADefaultSizeIsStoredOnFirstUse) {
    Control::Style style{12, 16, 3, 2};
    FaceProbe probe(&style);
    Rect r{300, 10, 400, 30};
    probe.setBounds(r);
    // The default is filled in by drawCaption, not by setCaption, which is why each mode is drawn
    // before the size is read. Calling setCaption again puts the size back to unset; otherwise
    // mode 2 would still report the 200 of mode 1. Mode 4, tried last, has no default and stays at
    // 0.
    for (const auto& [mode, size] : std::map<int, int>{{1, 200}, {2, 13}, {3, 3}}) {
        probe.setCaption("Volume", mode, 0xFFFFFFFF, 0);
        D2DDrawContext target(500, 60, 0, 5);
        probe.drawCaption(&target);
        EXPECT_EQ(probe.getCaptionSize(), size) << mode;
    }
    probe.setCaption("Volume", 4, 0xFFFFFFFF, 0);
    D2DDrawContext target(500, 60, 0, 5);
    probe.drawCaption(&target);
    EXPECT_EQ(probe.getCaptionSize(), 0);
}

TEST(ControlValue, IntegerAndTextReadsFollowTheAlternative) {
    using Value = Control::Value;
    EXPECT_EQ(Value::integer(42).asInt(), 42);
    // The second argument labels the integer and does not alter what asInt returns.
    EXPECT_EQ(Value::integer(-5, 0).asInt(), -5);
    EXPECT_EQ(Value::integer(0x7F0000FF, Value::kColour).asInt(), 0x7F0000FF);
    EXPECT_STREQ(Value::text("abc").asText(), "abc");
    // Integer 0 is accepted as a null text, whereas 3 read as text counts as misuse below.
    EXPECT_EQ(Value::integer(0).asText(), nullptr);
    EXPECT_FALSE(Value::notHandled().handled());
    // A result of 0 still means the event was dealt with; notHandled is a separate state and not a
    // number.
    EXPECT_TRUE(Value::integer(0).handled());
    int field = 0;
    EXPECT_EQ(Value::node(&field).asNode(), &field);
#ifdef NDEBUG
    // A release build logs the misuse once and answers nothing instead of stopping the host.
    EXPECT_EQ(Value::text("abc").asInt(), 0);
    EXPECT_EQ(Value::notHandled().asInt(), 0);
    EXPECT_EQ(Value::integer(3).asText(), nullptr);
    EXPECT_EQ(Value::integer(3).asNode(), nullptr);
#else
    // The statement runs in a child process, so the failed assertion does not end the test run,
    // and its message must match the given pattern.
    EXPECT_DEATH(Value::text("abc").asInt(), "Control::Value read as an integer");
    EXPECT_DEATH(Value::integer(3).asText(), "Control::Value read as text");
#endif
}

TEST(ViewFrame, FrameRectanglesAddEveryAncestorsOrigin) {
    FaceProbe outer;
    FaceProbe inner;
    Rect a{100, 50, 400, 300};
    Rect b{10, 20, 40, 30};
    outer.setBounds(a);
    inner.setBounds(b);
    inner.setParent(&outer);
    // The origins add up: 10 + 100 and 20 + 50 give the corner (110, 70), and the size stays 30 by
    // 10. A height of 10 is not grown, unlike the single pixel in the bounds test.
    EXPECT_EQ(inner.getFrameRect(), (Rect{110, 70, 140, 80}));
    Point p{1, 2};
    inner.localToFrame(p);
    EXPECT_EQ(p, (Point{111, 72}));
}

TEST(TextEntryKeys, EditingMovesTheCaretWithinTheText) {
    struct Case {
        const char* start;
        std::size_t caret;
        KeyCode key;
        const char* text;
        std::size_t caretAfter;
        bool committed;
    };
    // Backspace at the start and Delete at the end change nothing. Escape empties the text without
    // committing, while Return and Enter commit and leave text and caret alone. The last case
    // starts with a caret of 5 in an empty text: it is pulled back to the end before the
    // insertion, giving "x" with the caret at 1.
    const Case cases[] = {
        {"abc", 3, key(VirtualKey::kBackspace), "ab", 2, false},
        {"abc", 0, key(VirtualKey::kBackspace), "abc", 0, false},
        {"abc", 1, key(VirtualKey::kDelete), "ac", 1, false},
        {"abc", 3, key(VirtualKey::kDelete), "abc", 3, false},
        {"abc", 0, key(VirtualKey::kLeft), "abc", 0, false},
        {"abc", 3, key(VirtualKey::kRight), "abc", 3, false},
        {"abc", 1, key(VirtualKey::kRight), "abc", 2, false},
        {"abc", 2, key(VirtualKey::kEscape), "", 0, false},
        {"abc", 2, key(VirtualKey::kReturn), "abc", 2, true},
        {"abc", 2, key(VirtualKey::kEnter), "abc", 2, true},
        {"ac", 1, character('b'), "abc", 2, false},
        {"", 5, character('x'), "x", 1, false},
    };
    for (const Case& c : cases) {
        DUVorudTextEntry entry;
        entry.text = c.start;
        entry.caret = c.caret;
        EXPECT_EQ(entry.onKey(c.key), c.committed) << c.start << " " << int(c.key.virtualKey);
        EXPECT_EQ(entry.text, c.text) << c.start << " " << int(c.key.virtualKey);
        EXPECT_EQ(entry.caret, c.caretAfter) << c.start << " " << int(c.key.virtualKey);
    }
    struct Digits : DUVorudTextEntry {
        // The length passed in is that before the insertion: '1' and '2' arrive at lengths 0 and
        // 1, 'x' is refused as no digit, and '3' is refused at length 2.
        bool accepts(int c, std::size_t length) override { return c >= '0' && c <= '9' && length < 2; }
    } digits;
    for (char c : {'1', 'x', '2', '3'}) digits.onKey(character(c));
    EXPECT_EQ(digits.text, "12");
}

/// A fake clock: fires every running timer whose period has passed.
class FakeClock : public TimerService {
public:
    bool start(Timer* timer, int ms) override {
        // Stores the period and the milliseconds left. Starting a running timer again begins its
        // countdown anew.
        timers[timer] = {ms, ms};
        return true;
    }
    void stop(Timer* timer) override { timers.erase(timer); }
    void advance(int ms) {
        for (int t = 0; t < ms; ++t) {
            // Walks a copy because a callback may stop timers, which erases entries from the real
            // map. The count check then skips a timer that an earlier callback in the same tick
            // has stopped.
            auto running = timers;
            for (auto& [timer, left] : running) {
                if (!timers.count(timer)) continue;
                if (--timers[timer].second > 0) continue;
                // Rearmed before notify. Done afterwards, the subscript would put a timer back
                // that had just stopped itself.
                timers[timer].second = timers[timer].first;
                timer->notify(this, Timer::kTimerFired);
            }
        }
    }
    std::map<Timer*, std::pair<int, int>> timers;
};

struct CountingTimer : Timer {
    void onTimer() override { ++fired; }
    int fired = 0;
};

TEST(UserInterfaceTimer, FiresThroughTheServiceAndHonoursStopAfterFire) {
    CountingTimer unserved;
    EXPECT_FALSE(unserved.start(25));  // no message loop: nothing will fire

    FakeClock clock;
    setTimerService(&clock);
    CountingTimer periodic;
    CountingTimer once;
    once.stopAfterFire = true;
    EXPECT_TRUE(periodic.start(25));
    EXPECT_TRUE(once.start(10));
    // With a period of 25 the first timer fires at 25, 50, 75 and 100. The other fires at 10 and
    // stops itself, so the remaining 90 milliseconds add nothing.
    clock.advance(100);
    EXPECT_EQ(periodic.fired, 4);
    EXPECT_EQ(once.fired, 1);
    EXPECT_FALSE(once.isRunning());
    // A message other than kTimerFired is answered with 0 and does not count as a firing.
    EXPECT_EQ(periodic.notify(nullptr, 99), 0);
    EXPECT_EQ(periodic.fired, 4);
    {
        CountingTimer shortLived;
        shortLived.start(5);
    }
    EXPECT_EQ(clock.timers.size(), 1u);  // a destroyed timer leaves the service
    periodic.stop();
    clock.advance(100);
    EXPECT_EQ(periodic.fired, 4);
    // The service is a plain pointer to the local clock, so it is withdrawn before the clock goes
    // out of scope.
    setTimerService(nullptr);
}

}  // namespace
}  // namespace TQ
