// The operations the drawing interface defines once for every context, checked through a
// context that records its calls.
#include "tests/support/RecordingDrawContext.h"

#include <gtest/gtest.h>

namespace {

using test_support::RecordingDrawContext;

TEST(DrawContext, MarkupDrawsItalicSpansAndLineBreaksAndAnswersThePen) {
    RecordingDrawContext dc;
    // Bold is 1 and italic adds 2. Starting with both shows that markup clears the italic bit but
    // keeps bold in its calls. This call is cleared from the record so that it is not counted.
    dc.setFontStyle(TQ::FontStyle::kItalic | TQ::FontStyle::kBold);
    dc.calls.clear();
    const TQ::Point* end = dc.drawMarkup("a<b>c", 10, 20);
    EXPECT_EQ((std::vector<std::string>{"drawTextAt \"a\" 10 20 1", "drawTextAt \"b\" 17 20 1",
                                        "drawTextAt \"c\" 24 20 1"}),
              dc.only({"drawTextAt \""}));
    // "b" is drawn after the italic bit is set; the bit is clear again after every segment.
    EXPECT_EQ((std::vector<std::string>{"setFontStyle 1", "setFontStyle 3", "setFontStyle 1", "setFontStyle 1"}),
              dc.only({"setFontStyle"}));
    EXPECT_EQ((TQ::Point{31, 20}), *end);

    dc.calls.clear();
    end = dc.drawMarkup("x\ny", 10, 20);
    // A line break goes back to the starting x, 10, and not to 0, and moves y from 20 to 36.
    EXPECT_EQ((std::vector<std::string>{"drawTextAt \"x\" 10 20 1", "drawTextAt \"y\" 10 36 1"}),
              dc.only({"drawTextAt \""}));
    EXPECT_EQ((TQ::Point{17, 36}), *end);

    dc.calls.clear();
    dc.drawMarkup("a<<b", 0, 0);
    // A doubled mark is drawn as it stands, two characters long, so "b" starts at 7 + 14 = 21.
    EXPECT_EQ((std::vector<std::string>{"drawTextAt \"a\" 0 0 1", "drawTextAt \"<<\" 7 0 2", "drawTextAt \"b\" 21 0 1"}),
              dc.only({"drawTextAt \""}));
}

TEST(DrawContext, SharedOperationsForwardToTheContextsOwn) {
    RecordingDrawContext dc;
    dc.create(30, 40, 0);
    dc.calls.clear();
    dc.drawTextLTRB("t", 1, 2, 3, 4, true, 8);
    dc.drawText("t", {1, 2, 3, 4}, true, 8);
    EXPECT_EQ(dc.calls[0], dc.calls[1]);

    dc.calls.clear();
    dc.clear(0x11223344);
    dc.setColours(0x01, 0x02);
    dc.resetFont();
    dc.setPixelAt({5, 6}, 0x03);
    // The whole record is compared, so the order counts too: `clear` sets the fill colour before
    // it fills, and `setColours` sets the font's colour before the fill's.
    EXPECT_EQ((std::vector<std::string>{"setFillColour 11223344", "fillRect 0 0 30 40", "setFontColour 00000001",
                                        "setFillColour 00000002", "setFont null", "setPixel 5 6 00000003"}),
              dc.calls);
}

TEST(DrawContext, TestPatternGridFollowsTheContextSize) {
    RecordingDrawContext dc;
    dc.create(25, 15, 0);
    dc.drawTestPattern();
    // Lines stand at multiples of 10 inside the size, without one at 0: x = 10 and 20 for a width
    // of 25, y = 10 for a height of 15.
    EXPECT_EQ((std::vector<std::string>{"moveTo 10 0", "lineTo 10 15", "moveTo 20 0", "lineTo 20 15", "moveTo 0 10",
                                        "lineTo 25 10"}),
              dc.only({"moveTo", "lineTo"}));
    const auto fills = dc.only({"fillRect"});
    ASSERT_EQ(3u, fills.size());
    EXPECT_EQ("fillRect 1 1 25 15", fills[1]);
    EXPECT_EQ(4u, dc.only({"setFontByName"}).size());
    // The sample text keeps its fixed place even though 100, 180 lies outside this small context.
    EXPECT_EQ("drawTextAt \"C#5 01 64 S7F\" 100 180 13", dc.only({"drawTextAt \""})[0]);
}

}  // namespace
