/*
 * Runs gfx_ calls as cell code and checks what they leave behind: the queued drawing objects, the
 * calls these make on a recording draw context, and the errors logged. Code only queues objects on
 * the context's drawing container; a later draw turns them into pixels through the pattern view,
 * with time advancing by a fixed step per drawing. Pen, font, text animation and the queue outlive
 * a single evaluation, so the fixture and many tests reset them explicitly. The last tests cover
 * the fixed pool of slots that the objects are allocated from, including its use by two threads.
 */
#include "engine/formula/CodeGraphics.h"

#include "engine/model/Annotation.h"
#include "tests/engine/formula/CellCodeFixture.h"
#include "tests/support/RecordingDrawContext.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

namespace {

using namespace cell_code_test;
using test_support::RecordingDrawContext;
using Calls = std::vector<std::string>;

// Drawing clocks advance one frame (0.1 s) per drawing. The view is the plain default: tracks 96
// pixels wide, rows 16 high, lines 2 wide, at the origin.
class CodeGraphicsTest : public CellCodeTest {
protected:
    // The context is shared between tests, so everything that could carry over is reset here: the
    // drawing state, the queued objects and the container's own fade. The base comes first because
    // it supplies the context.
    void SetUp() override {
        CellCodeTest::SetUp();
        setFixedFrameRate(10);
        Graphics::resetCodeDrawingState();
        context->clear();
        context->drawingObjects.ownFade = Fade{};  // shown, whatever an earlier test left
        context->drawingObjects.view = &view;
    }
    void TearDown() override {
        // The view is a member of this fixture while the context lives on, so the pointer is
        // dropped before the fixture goes away.
        context->drawingObjects.view = nullptr;
        context->clear();
        context->drawingObjects.ownFade = Fade{};
        Graphics::resetCodeDrawingState();
        setFixedFrameRate(0);
        CellCodeTest::TearDown();
    }

    /// Draws what code left; answers the calls of the objects (the container's own are left out
    /// unless `all`).
    Calls draw(bool all = false) {
        RecordingDrawContext dc;
        context->drawingObjects.draw(&dc);
        if (all) return dc.calls;
        // Needs at least the five calls the container makes itself: four at the front and one at
        // the end are cut away.
        Calls objects(dc.calls.begin() + 4, dc.calls.end() - 1);  // font and three colours; the font reset
        return objects;
    }
    /// Draws frames until frame `frame` (counted from 0) is drawn; answers that frame's calls.
    Calls drawUpTo(int frame, int& drawnFrames) {
        // The caller keeps the count of drawn frames, so frames must be asked for in rising order.
        // Asking for one already drawn draws nothing and answers an empty list.
        Calls calls;
        while (drawnFrames <= frame) {
            calls = draw();
            ++drawnFrames;
        }
        return calls;
    }
    Calls drawn(const std::string& code) {
        // Drops what the previous code left, so only the new objects are drawn. Pen, font and
        // animation are not touched by this and carry over to the next code.
        context->drawingObjects.fade(0);
        EXPECT_EQ("", errorOf(code)) << code;
        return draw();
    }
    // Counts from the oldest waiting object, 0 being the next one; answers null when fewer are
    // waiting.
    Graphics::Object* pending(int i) {
        Graphics::Object* o = context->drawingObjects.next;
        while (o && i-- > 0) o = o->next;
        return o;
    }

    // Tests change this between drawings; the context holds its address, so a change takes effect
    // at the next draw.
    Graphics::PatternView view;
};

TEST_F(CodeGraphicsTest, BoxesAndFillsCoverTheirCellsOrCoordinates) {
    struct Case {
        const char* code;
        bool rotated;
        Calls calls;
    };
    // Cell [2:3] spans x 96 to 192 and y 48 to 64. A box moves each edge by half the line width,
    // giving 97 47 193 65, while a fill leaves out the 2-pixel line at the left and starts at 98.
    // Rotated, rows run along x and tracks down y, so the same cell spans 288 to 384 by 16 to 32
    // and the line lies at its top.
    const Case cases[] = {
        {"gfx_box([2:3])", false, {"setLineWidth 2", "drawRect 97 47 193 65"}},
        {"gfx_box([1:0] to [2:3])", false, {"setLineWidth 2", "drawRect 1 -1 193 65"}},
        {"gfx_box([1:0], [2:3])", false, {"setLineWidth 2", "drawRect 1 -1 193 65"}},
        {"gfx_box(10, 10, 50, 30)", false, {"setLineWidth 2", "drawRect 11 9 51 31"}},
        {"gfx_box([2:3], 12, 8)", false, {"setLineWidth 2", "drawRect 109 55 109 57"}},
        {"gfx_box([2:3])", true, {"setLineWidth 2", "drawRect 287 17 385 33"}},
        {"gfx_fill([2:3])", false, {"fillRect 98 48 192 64"}},
        {"gfx_fill([2:3])", true, {"fillRect 288 18 384 32"}},
        {"gfx_fill(10.5, 0, 20, 16)", false, {"fillRect 13 0 20 16"}},
    };
    for (const Case& c : cases) {
        view.rotated = c.rotated;
        EXPECT_EQ(c.calls, drawn(c.code)) << c.code;
    }
}

TEST_F(CodeGraphicsTest, DrawingsFarOffScreenAreHeldWhereTheirSumsCannotOverflow) {
    // Coordinates saturate at the int range; the line width added to them must not overflow.
    struct Case {
        const char* code;
        Calls calls;
    };
    // Coordinates are held at 2^28 = 268435456 either way, which leaves ample room in an int. The
    // line adjustment comes afterwards, hence 268435457 for a box and -268435454 for the left edge
    // of a fill.
    const Case cases[] = {
        {"gfx_box(1e300, 1e300, 1e300, 1e300)", {"setLineWidth 2", "drawRect 268435457 268435455 268435457 268435457"}},
        {"gfx_fill(-1e300, -1e300, 1e300, 1e300)", {"fillRect -268435454 -268435456 268435456 268435456"}},
        {"gfx_box([2:3], 1e300, -1e300)", {"setLineWidth 2", "drawRect 268435457 -268435457 268435457 -268435455"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.calls, drawn(c.code)) << c.code;
    // The limit belongs to the conversion itself, so it applies with a view and without one.
    Graphics::Anchor far;
    far.x = far.y = 2147483647;
    EXPECT_EQ((Point{268435456, 268435456}), Graphics::anchorToPixels(far, nullptr));
    EXPECT_EQ((Point{268435456, 268435456}), Graphics::anchorToPixels(far, &view));
}

// The first line starts at the origin, the second where the first ended. In the second code
// gfx_move replaces the pen position left by the first, and the offsets 10, 10 are added to the
// corner of the cell at 96, 0.
TEST_F(CodeGraphicsTest, LinesStartAtThePenAndMoveIt) {
    EXPECT_EQ((Calls{"setLineWidth 2", "moveTo 0 0", "lineTo 96 0", "setLineWidth 2", "moveTo 96 0", "lineTo 192 16"}),
              drawn("gfx_draw([2:0]); gfx_draw([3:1])"));
    EXPECT_EQ((Calls{"setLineWidth 2", "moveTo 5 5", "lineTo 106 10"}), drawn("gfx_move(5, 5); gfx_draw([2:0], 10, 10)"));
}

TEST_F(CodeGraphicsTest, AnchorsBecomePixelsThroughTheView) {
    Graphics::Anchor a;
    a.track = 1;
    a.row = 2;
    a.subRow = 1;
    a.x = 6;
    a.y = 8;
    // Without a view there is no grid to place the cell on, so only the offsets count.
    EXPECT_EQ((Point{6, 8}), Graphics::anchorToPixels(a, nullptr));
    Graphics::PatternView v;
    v.unit = 24;
    v.rowHeight = 20;
    v.origin = {5, 7};
    // Track 1 gives 96 and row 2 gives 40, plus the origin 5, 7. The offsets scale with the view:
    // x doubles from 6 to 12 at unit 24, and y grows by 20/16 from 8 to 10.
    EXPECT_EQ((Point{96 + 5 + 12, 10 + 7 + 40}), Graphics::anchorToPixels(a, &v));
    v.showSubRows = true;
    // Once sub-rows are shown, sub-row 1 adds one row height: 57 becomes 77.
    EXPECT_EQ((Point{113, 77}), Graphics::anchorToPixels(a, &v));
    v.firstTrack = 2;
    v.firstRow = 3;
    a.x = a.y = Graphics::Anchor::kUnset;  // no offsets
    // The anchor now lies one track left of and one row above the first visible cell, and the
    // result simply goes negative by that much. The sub-row adds its 20 back, so y ends at the
    // origin's 7.
    EXPECT_EQ((Point{-96 + 5, 7 - 20 + 20}), Graphics::anchorToPixels(a, &v));
}

TEST_F(CodeGraphicsTest, TextsTakeTheirEscapesFontAndFittedSize) {
    struct Case {
        const char* code;
        Calls calls;
    };
    // In the expected calls the last number of the font is its style, 1 for \b and 2 for \i, and
    // the last number of the text is its alignment: 5 centred, 4 after \l, 6 after \r. The
    // rectangle is the cell with its left edge moved past the line, 96 to 98.
    const Case cases[] = {
        // Bold and centred in the system's own font, moved down by half a line width.
        {"gfx_text(\"\\bHi\", [2:3])", {"setFontByName \"Quorvenda\" 16 1", "drawText \"Hi\" 98 49 192 65 5"}},
        {"gfx_text(\"\\lHi\", [2:3])", {"setFontByName \"Quorvenda\" 16 0", "drawText \"Hi\" 98 49 192 65 4"}},
        {"gfx_text(\"\\r\\iHi\", [2:3])", {"setFontByName \"Quorvenda\" 16 2", "drawText \"Hi\" 98 49 192 65 6"}},
        // Two line feeds and size 0 in a rectangle 96 high: max(16, 96 - 16) / 3.
        {"gfx_text(\"a\\nb\\nc\", 0, 0, 100, 96)", {"setFontByName \"Quorvenda\" 26 0", "drawText \"a\nb\nc\" 2 1 100 97 5"}},
        // Other faces are centred vertically and not moved.
        {"gfx_font(\"Arial\", 1, 20); gfx_text(\"Hi\", [2:3])",
         {"setFontByName \"Arial\" 20 1", "drawText \"Hi\" 98 48 192 64 13"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.calls, drawn(c.code)) << c.code;

    // A label's text at a cell.
    pattern->annotations.items.emplace_back(Position{2, 0, 5, 0}, "Verse");
    // The last case chose Arial, which would otherwise stay in force for this text.
    Graphics::resetCodeDrawingState();
    EXPECT_EQ((Calls{"setFontByName \"Quorvenda\" 16 0", "drawText \"Verse\" 194 81 288 97 5"}),
              drawn("gfx_text([3:5], [3:5])"));
}

// Only the font follows the zoom, 16 * 1.5 = 24; the rectangle stays that of the unzoomed cell,
// since the view's own sizes are unchanged.
TEST_F(CodeGraphicsTest, ZoomingScalesTheFont) {
    view.zooming = true;
    view.zoomFirst = 1;
    view.zoomLast = 1.5f;
    EXPECT_EQ((Calls{"setFontByName \"Quorvenda\" 24 0", "drawText \"Hi\" 98 49 192 65 5"}),
              drawn("gfx_text(\"Hi\", [2:3])"));
}

// One colour object sets the frame, font and fill colours together. In the packed form the last
// two digits are the opacity, so FF000080h is red at 80h.
TEST_F(CodeGraphicsTest, ColoursApplyToWhatFollowsAndFadeOverTime) {
    EXPECT_EQ((Calls{"setFrameColour FF0000FF", "setFontColour FF0000FF", "setFillColour FF0000FF", "setLineWidth 2",
                     "drawRect 97 47 193 65"}),
              drawn("gfx_colour(255, 0, 0); gfx_box([2:3])"));
    EXPECT_EQ((Calls{"setFrameColour FF000080", "setFontColour FF000080", "setFillColour FF000080"}),
              drawn("gfx_colour(FF000080h)"));

    // Black to white in one second, smootherstep: half way at 0.5 s.
    context->drawingObjects.fade(0);
    // At half time the curve stands at exactly one half, and 127.5 is cut to 7Fh. Frame 12 lies
    // past the end and shows that the last colour holds.
    ASSERT_EQ("", errorOf("gfx_fade(0, 0, 0, 255, 255, 255, 1)"));
    const std::pair<int, const char*> frames[] = {{0, "000000FF"}, {5, "7F7F7FFF"}, {10, "FFFFFFFF"}, {12, "FFFFFFFF"}};
    // Shared by all the steps of the loop, so each one draws on from the frame where the one
    // before stopped.
    int drawnFrames = 0;
    for (const auto& [frame, colour] : frames) {
        const Calls calls = drawUpTo(frame, drawnFrames);
        EXPECT_EQ("setFrameColour " + std::string(colour), calls.at(0)) << "frame " << frame;
    }
    // Past its end a fade no longer counts as animation.
    EXPECT_FALSE(context->drawingObjects.isAnimating());

    // A colour drawn by a fading container takes its fade as opacity.
    context->drawingObjects.fade(0);
    ASSERT_EQ("", errorOf("gfx_colour(255, 0, 0)"));
    // Fading over a second keeps the old drawing alive on its way out, unlike fade(0), which drops
    // it at once.
    context->drawingObjects.fade(1.0);
    // These are the frames at 0.0 to 0.5 s; the recorded drawing after them is the one at 0.6 s.
    for (int i = 0; i < 6; ++i) draw();
    RecordingDrawContext dc;
    context->drawingObjects.draw(&dc);  // 0.6 s into the fades: 0.6 in, 0.4 out
    // The opacities are 0.6 * 255 = 153 = 99h and 0.4 * 255 = 102 = 66h. The two whites are the
    // colours that each container sets at its start, and the red one is the object in the outgoing
    // container.
    EXPECT_EQ((Calls{"setFrameColour FFFFFF99", "setFrameColour FFFFFF66", "setFrameColour FF000066"}),
              dc.only({"setFrameColour"}));
}

// Fade and clear wait in the queue as objects in the order they were called, with the duration
// kept in seconds.
TEST_F(CodeGraphicsTest, FadeAndClearCommandsAndFadeArguments) {
    ASSERT_EQ("", errorOf("gfx_fade(2); gfx_clear()"));
    auto* fade = dynamic_cast<Graphics::Command*>(pending(0));
    auto* clear = dynamic_cast<Graphics::Command*>(pending(1));
    ASSERT_TRUE(fade && clear);
    EXPECT_EQ(Graphics::Command::kFade, fade->code);
    EXPECT_EQ(2.0, fade->seconds);
    EXPECT_EQ(Graphics::Command::kClear, clear->code);
    EXPECT_EQ((Calls{}), draw());  // commands draw nothing

    context->drawingObjects.fade(0);
    // With two colours and no duration the fade is already at its second colour in the first
    // frame.
    ASSERT_EQ("", errorOf("gfx_fade(000000FFh, FFFFFFFFh)"));  // no duration: at once
    EXPECT_EQ("setFrameColour FFFFFFFF", draw().at(0));
}

// The recorder writes each character with its opacity in hex. At 1 s of 2 the first character is
// complete and the second half shown; at 2 s both are complete.
TEST_F(CodeGraphicsTest, WipeRevealsTheCharactersOverItsDuration) {
    ASSERT_EQ("", errorOf("gfx_text(\"Hi\", [2:3], wipe, 2)"));
    const std::pair<int, const char*> frames[] = {{0, "H:00 i:00"}, {10, "H:FF i:80"}, {20, "H:FF i:FF"}};
    int drawnFrames = 0;
    for (const auto& [frame, text] : frames) {
        const Calls calls = drawUpTo(frame, drawnFrames);
        // Entry 0 is the font call, so the text is entry 1.
        EXPECT_EQ("drawRichText \"" + std::string(text) + "\" 98 49 192 65 5", calls.at(1)) << "frame " << frame;
    }

    // Later texts keep the animation until it is changed; none chooses the routine that does nothing.
    context->drawingObjects.fade(0);
    // No animation is named here, yet the object is again an animated text and starts hidden at
    // 00: the wipe survives fade(0).
    ASSERT_EQ("", errorOf("gfx_text(\"A\", [1:0])"));
    EXPECT_NE(nullptr, dynamic_cast<Graphics::TextAnim*>(pending(0)));
    EXPECT_EQ("drawRichText \"A:00\" 2 1 96 17 5", draw().at(1));
    context->drawingObjects.fade(0);
    // Choosing none still makes an animated text, drawn as rich text with every character at FF
    // from the first frame.
    ASSERT_EQ("", errorOf("gfx_text(\"Hi\", [2:3], none)"));
    EXPECT_EQ("drawRichText \"H:FF i:FF\" 98 49 192 65 5", draw().at(1));

    // Clearing the context forgets the animation as well, so the next text is a plain one again.
    context->clear();
    ASSERT_EQ("", errorOf("gfx_text(\"Hi\", [2:3])"));
    EXPECT_NE(nullptr, dynamic_cast<Graphics::Text*>(pending(0)));
}

TEST_F(CodeGraphicsTest, FailingCallsReportAndAddNothing) {
    struct Case {
        const char* code;
        const char* error;
    };
    // The cases cover wrong counts, wrong types and addresses that do not fit together. An
    // infinite coordinate such as 1/0 is refused, whereas a huge finite one like 1e300 is accepted
    // and held at the limit. Two numbers for a colour pass the numeric check and fail in the
    // shared conversion, hence the differently worded message.
    const Case cases[] = {
        {"gfx_move(1)", "Invalid arguments for gfx.move() - must be cell and/or coordinates."},
        {"gfx_draw(\"x\", 1)", "Invalid arguments for gfx.draw() - must be cell and/or coordinates."},
        {"gfx_draw(1, 2, 3)", "Invalid arguments for gfx.draw() - must be cell and/or coordinates."},
        {"gfx_box(1, 2)", "Invalid arguments for gfx.box() - must be cells and/or coordinates."},
        {"gfx_box(1, 2, 3, 4, 5)", "Invalid arguments for gfx.box() - must be cells and/or coordinates."},
        {"gfx_box(5, 1, 2)", "Invalid graphics address."},
        {"gfx_box([1:0], 1, \"x\")", "Invalid graphics offsets."},
        {"gfx_fill(1, 2, 3, 1/0)", "Invalid arguments for gfx.fill() - must be cells and/or coordinates."},
        {"gfx_text(\"Hi\")", "Insufficient arguments for gfx.text() - requires text plus cells/coordinates."},
        {"gfx_text(5, [1:0])", "Invalid arguments for gfx.text() - first argument should be text."},
        {"gfx_text([1:0], [1:0])", "Invalid arguments for gfx.text() - no text at specified address."},
        {"gfx_text(\"Hi\", \"x\")", "Invalid arguments for gfx.text() - must include cells and/or coordinates."},
        {"gfx_text(\"Hi\", [1:0], last)", "Invalid arguments for gfx.text() - unrecognised animation."},
        {"gfx_font(5)", "Invalid arguments for gfx.font() - first argument should be font name."},
        {"gfx_colour(\"x\")", "Invalid arguments for gfx.colour() - arguments must be numeric - e.g. (R,G,B) or (R,G,B,A)."},
        {"gfx_colour(1, 2)", "Invalid arguments for colour - expected 1 (e.g. hex value), 3 (R,G,B), or 4 (R,G,B,A)."},
        {"gfx_fade(\"x\")", "Invalid arguments for gfx.fade() - arguments must be numeric - e.g. (R,G,B) or (R,G,B,A)."},
        {"gfx_fade(1, 2, 3, 4)",
         "Invalid arguments for gfx.fade() - expected a duration, or two colours (each as one hex value, as (R,G,B) "
         "or as (R,G,B,A)) with an optional duration."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, errorOf(c.code)) << c.code;
        // A refused call leaves no half-built object in the queue, so the cases need no reset
        // between them.
        EXPECT_EQ(0, context->drawingObjects.count()) << c.code;
    }
}

// The name has 36 characters and the first 31 are kept. Leaving out the size stores 0, which makes
// later texts fit their font to the rectangle instead of keeping the earlier 14.
TEST_F(CodeGraphicsTest, FontNamesAreCutAndTheFontIsKept) {
    ASSERT_EQ("", errorOf("gfx_font(\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\", 2, 14)"));
    const Graphics::FontChoice& font = Graphics::codeDrawingState().font;
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", font.face);
    EXPECT_EQ(2, font.style);
    EXPECT_EQ(14, font.size);
    EXPECT_NE(nullptr, dynamic_cast<Graphics::Font*>(pending(0)));
    ASSERT_EQ("", errorOf("gfx_font(\"Arial\")"));
    EXPECT_EQ(0, Graphics::codeDrawingState().font.size);
}

TEST_F(CodeGraphicsTest, CodeObjectsComeFromSlotsOnlyAndAFullPoolDropsTheOldestDrawingWithOneWarning) {
    const int before = Graphics::CodeObject::slotsInUse();
    ASSERT_EQ(0, before);
    // One slot per object, whatever its type, and all three come back when the container drops
    // them.
    ASSERT_EQ("", errorOf("gfx_box([1:0]); gfx_text(\"Hi\", [1:0]); gfx_colour(1, 2, 3)"));
    EXPECT_EQ(before + 3, Graphics::CodeObject::slotsInUse());
    context->drawingObjects.fade(0);
    EXPECT_EQ(before, Graphics::CodeObject::slotsInUse());

    // Never the heap: with every slot taken, a new object is refused.
    {
        std::vector<std::unique_ptr<Graphics::Line>> lines;
        for (int i = before; i < Graphics::CodeObject::kSlots; ++i) {
            lines.push_back(std::make_unique<Graphics::Line>());
            // Each line carries its own number, so the check below would notice two objects
            // sharing memory. Both sides use the same narrowing cast and compare equal even where
            // the number does not fit.
            lines.back()->second.row = static_cast<std::int16_t>(i);
        }
        EXPECT_EQ(Graphics::CodeObject::kSlots, Graphics::CodeObject::slotsInUse());
        // The pool refuses by throwing from the allocation itself, so no object is constructed.
        EXPECT_THROW(std::make_unique<Graphics::Line>(), std::bad_alloc);
        for (int i = before; i < Graphics::CodeObject::kSlots; ++i)
            ASSERT_EQ(static_cast<std::int16_t>(i), lines[static_cast<std::size_t>(i - before)]->second.row);
        // Nothing is waiting to be shown that could make room: the drawing is left out.
        EXPECT_EQ(std::vector<std::string>{"WARNING: Too many drawings - the oldest are dropped."},
                  run("gfx_box([2:0]); gfx_box([2:0])"));
        // The lines above belong to the test and not to the queue, so the container has nothing it
        // could drop, and both boxes are left out under a single warning.
        EXPECT_EQ(0, context->drawingObjects.count());
    }
    // Every slot came back, so the next full pool is reported again.
    ASSERT_EQ(0, Graphics::CodeObject::slotsInUse());

    // Drawings waiting to be shown fill the pool: each new one drops the oldest, and the log
    // says so once.
    const int room = Graphics::CodeObject::kSlots - before;
    // This box is the oldest object in the queue and therefore the first to go.
    ASSERT_EQ("", errorOf("gfx_box([1:0])"));
    // Added directly, without running code; the container takes over the objects and gives their
    // slots back later.
    for (int i = 1; i < room; ++i) context->drawingObjects.add(new Graphics::Fill);
    EXPECT_EQ(Graphics::CodeObject::kSlots, Graphics::CodeObject::slotsInUse());
    EXPECT_EQ(std::vector<std::string>{"WARNING: Too many drawings - the oldest are dropped."},
              run("gfx_text(\"A\", [1:0]); gfx_text(\"B\", [1:0])"));
    // Each text pushed out one object, first the box and then a fill, so the count stays at the
    // size of the pool and B is the last in the queue.
    EXPECT_EQ(room, context->drawingObjects.count());
    EXPECT_NE(nullptr, dynamic_cast<Graphics::Fill*>(pending(0))) << "the box went first";
    EXPECT_STREQ("B", dynamic_cast<Graphics::Text&>(*pending(room - 1)).text);
    EXPECT_EQ(Graphics::CodeObject::kSlots, Graphics::CodeObject::slotsInUse());
    context->drawingObjects.fade(0);
    EXPECT_EQ(before, Graphics::CodeObject::slotsInUse());
}

// Each thread holds up to 50 boxes at a time and repeats this 200 times, so takes and returns
// interleave 10,000 times per thread. A lost or doubled slot would show in the final count, which
// is read only after both threads have ended.
TEST(CodeObjectSlots, TwoThreadsTakeAndReturnSlotsAtOnce) {
    const int before = Graphics::CodeObject::slotsInUse();
    auto churn = [] {
        std::vector<Graphics::Object*> held;
        for (int round = 0; round < 200; ++round) {
            for (int i = 0; i < 50; ++i) held.push_back(new Graphics::Box);
            // Deleted through the base pointer, which still has to return the slot to the pool.
            for (Graphics::Object* o : held) delete o;
            held.clear();
        }
    };
    std::thread audio(churn);
    std::thread editor(churn);
    audio.join();
    editor.join();
    EXPECT_EQ(before, Graphics::CodeObject::slotsInUse());
}

}  // namespace
