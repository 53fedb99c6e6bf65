/*
 * Drives the list box widgets through their key, wheel, mouse and draw calls and checks what they
 * answer, scroll and paint. A test builds a list from a rectangle and some rows, sends input, then
 * reads the returned value beside the list's own selection and top row. Rows of DUVorudListBox are
 * 8 pixels high here, so the usual 80 pixel list shows 10, and a point lies on row (y - list top)
 * / 8 + top row. Two search tests also capture the status line, which is installed globally and
 * put back afterwards. Drawing tests render into their own context and read single pixels.
 */
#include "ui/toolkit/ListBox.h"

#include "WidgetTestSupport.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "ui/toolkit/WidgetServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TQ;
using namespace TQ::WidgetTest;

namespace {

// Records what the status line is given while it is installed.
struct StatusCapture : StatusLine {
    // The null initialiser of previous runs before this body, so the pointer stored here is not
    // overwritten.
    StatusCapture() { previous = setStatusLine(this); }
    // Putting the former line back keeps the global pointer from outliving this object.
    ~StatusCapture() override { setStatusLine(previous); }
    // A string_view may refer to a buffer that ends with the call, so the text is copied into a
    // string of its own.
    void message(std::string_view text, int, float) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
    StatusLine* previous = nullptr;
};

// A list of the given rows, 10 rows high, placed at the origin.
void fill(DUVorudListBox& list, const std::vector<const char*>& rows) {
    // Adds rows and nothing else: the caller has already chosen the rectangle, and rows added
    // earlier stay, which the sort test relies on.
    for (const char* r : rows) list.addItem(r, 0, 0);
}

// Copies the row texts in list order, so one comparison checks both the order and the count.
std::vector<std::string> texts(const DUVorudListBox& list) {
    std::vector<std::string> out;
    for (const ListItem& item : list.getItems()) out.push_back(item.text);
    return out;
}

// Key and mouse handlers answer with the selected row as an integer, or with -1 while an open
// search has nothing to report.
int selectedOf(const Control::Value& v) { return v.asInt(); }

// Whether the pixel is lighter than mid-grey (its blue channel).
bool light(D2DDrawContext& ctx, int x, int y) { return ((Inspection::readPixel(&ctx, x, y) >> 8) & 0xFF) > 0x80; }

}  // namespace

// The steps share one list, so each starts from the selection the step before left behind.
TEST(ListBoxKeys, LettersJumpForwardToTheNextRowWithThatInitialWithoutWrapping) {
    DUVorudListBox list({0, 0, 300, 80});
    fill(list, {"apple", "Banana", "berry", "cherry"});
    struct Step {
        char letter;
        int selected;
    };
    // From apple (0), 'b' finds Banana at 1 despite the capital, then berry at 2. The third 'b'
    // has no later match and stays at 2. 'A' stays too, since apple lies behind the selection.
    const Step steps[] = {{'b', 1}, {'b', 2}, {'b', 2}, {'A', 2}, {'c', 3}, {'a', 3}};
    for (const Step& s : steps) EXPECT_EQ(selectedOf(list.onKey(character(s.letter))), s.selected) << s.letter;
}

TEST(ListBoxKeys, NavigationKeysClampTheSelectionAndScrollItIntoView) {
    // A page is the 10 visible rows: 5 + 10 = 15, and the top becomes 15 - 9 = 6 so that row 15 is
    // the last one shown. From 25, 35 is cut to the last row, 29, with top 29 - 9 = 20. Up from 15
    // at top 15 pulls the top back to 14. Enter changes neither value and just reports the
    // selection.
    struct Case {
        int selected, top;
        int virtualKey;
        int selectedAfter, topAfter;
    };
    // 30 rows, 10 visible.
    const Case cases[] = {
        {5, 0, VirtualKey::kPageDown, 15, 6},  {25, 16, VirtualKey::kPageDown, 29, 20},
        {5, 0, VirtualKey::kPageUp, 0, 0},     {15, 15, VirtualKey::kUp, 14, 14},
        {9, 0, VirtualKey::kDown, 10, 1},      {3, 0, VirtualKey::kEnd, 29, 20},
        {29, 20, VirtualKey::kHome, 0, 0},     {0, 0, VirtualKey::kUp, 0, 0},
        {7, 0, VirtualKey::kEnter, 7, 0},
    };
    for (const Case& c : cases) {
        DUVorudListBox list({0, 0, 300, 80});
        // The temporary string lives until the end of the statement, so its c_str() is valid
        // throughout the call.
        for (int i = 0; i < 30; ++i) list.addItem(("row " + std::to_string(i)).c_str(), 0, 0);
        list.setSelected(c.selected);
        list.setTop(c.top);
        EXPECT_EQ(selectedOf(list.onKey(key(c.virtualKey))), c.selectedAfter) << c.virtualKey << " from " << c.selected;
        EXPECT_EQ(list.getTop(), c.topAfter) << c.virtualKey << " from " << c.selected;
    }
    DUVorudListBox empty({0, 0, 300, 80});
    // Without rows the answer is 0, not -1 or a row past the end.
    EXPECT_EQ(selectedOf(empty.onKey(key(VirtualKey::kDown))), 0);
}

TEST(ListBoxWheel, TheWheelScrollsWithinTheRowsAndKeepsTheSelection) {
    struct Case {
        int top;
        float distance;
        int topAfter;
    };
    // A positive distance scrolls towards the first row, and its fraction is dropped: 2.9 moves
    // two rows, from 5 to 3. The top stays between 0 and 30 - 10 = 20, so -100 from 5 ends at 20.
    const Case cases[] = {{0, 3.0f, 0}, {5, 2.9f, 3}, {5, -3.0f, 8}, {5, -100.0f, 20}, {18, -1.0f, 19}};
    for (const Case& c : cases) {
        DUVorudListBox list({0, 0, 300, 80});
        for (int i = 0; i < 30; ++i) list.addItem("row", 0, 0);
        list.setTop(c.top);
        list.setSelected(7);
        // The list scrolls yet reports the wheel as not handled, so callers cannot use this answer
        // to tell whether it moved.
        EXPECT_FALSE(list.onWheel({5, 5}, c.distance).handled());
        EXPECT_EQ(list.getTop(), c.topAfter) << c.top << " " << c.distance;
        // Row 7 stays selected even when the top has gone to 20 and it is no longer visible.
        EXPECT_EQ(list.getSelected(), 7);
    }
    DUVorudListBox shortList({0, 0, 300, 80});
    fill(shortList, {"a", "b"});
    // Both rows fit in the view, so there is no distance to scroll and the top remains 0.
    shortList.onWheel({5, 5}, -5.0f);
    EXPECT_EQ(shortList.getTop(), 0);
}

TEST(ListBoxMouse, AClickSelectsTheRowUnderItAndTheScrollBarMovesTheTop) {
    DUVorudListBox list({20, 10, 320, 90});
    for (int i = 0; i < 30; ++i) list.addItem("row", 0, 0);
    list.setTop(4);
    // The point is 26 pixels below the list's top edge: 26 / 8 = 3, plus top 4, is row 7. The list
    // is placed off the origin so that a forgotten offset would show.
    EXPECT_EQ(selectedOf(list.onMouse({30, 10 + 8 * 3 + 2}, MouseFlags::kLeft | MouseFlags::kPress)), 7);
    // The last pixel row of the list, 79 / 8 = 9, plus top 4, gives 13; no button flag is needed
    // for the answer.
    EXPECT_EQ(selectedOf(list.onMouse({30, 10 + 79}, 0)), 13);
    list.setTop(25);
    // Nine rows below a top of 25 would be 34, past the 30 rows, so the answer is the last one,
    // 29.
    EXPECT_EQ(selectedOf(list.onMouse({30, 10 + 79}, MouseFlags::kLeft)), 29);

    // A drag on the scroll bar moves the rows, not the selection.
    list.setTop(0);
    list.setSelected(2);
    const Rect bar = list.getScrollBar().getRect();
    // The scroll bar's rectangle is relative to the list, so the list's left edge, 20, is added to
    // get a point for onMouse.
    const int barX = 20 + bar.left + 1;
    // The press has to land on the bar first; the move that follows, with the button still held,
    // is then taken as a drag of the bar and not as a row selection.
    list.onMouse({barX, 12}, MouseFlags::kLeft | MouseFlags::kPress);
    list.onMouse({barX, 12 + 40}, MouseFlags::kLeft);
    EXPECT_GT(list.getTop(), 0);
    EXPECT_EQ(list.getSelected(), 2);

    DUVorudListBox empty({0, 0, 300, 80});
    // The point is inside the rectangle but on no row, and the answer is 0 as it is for keys.
    EXPECT_EQ(selectedOf(empty.onMouse({5, 40}, MouseFlags::kLeft)), 0);
}

TEST(ListBoxSort, FixedRowsStayAndTheRestSortByProgramOrByBytes) {
    DUVorudListBox list;
    list.addItem("\\", 0, 0);
    list.addItem("..", 0, 0);
    fill(list, {"b", "a", "C", "ab"});
    list.sortItems();
    // The two fixed rows keep their places at the front. The others compare by byte value, so the
    // capital C (0x43) precedes a (0x61), and a precedes the longer ab.
    EXPECT_EQ(texts(list), (std::vector<std::string>{"\\", "..", "C", "a", "ab", "b"}));

    // The texts are "z" and "y", so comparing them puts b first; a true result can therefore come
    // from the details alone. Bank counts before program, and both compare as numbers: program 2
    // precedes 10, although "10" is smaller as text. The index in front has no say: 000 with
    // program 10 still goes after 001 with program 2.
    struct Case {
        const char* detailA;
        const char* detailB;
        bool aFirst;
    };
    const Case cases[] = {
        {"000: MIDI Bank 1 / Program 2", "001: MIDI Bank 1 / Program 10", true},
        {"000: MIDI Bank 1 / Program 10", "001: MIDI Bank 1 / Program 2", false},
        {"000: MIDI Bank 0 / Program 99", "001: MIDI Bank 1 / Program 0", true},
        // Only when both details name a program; otherwise the texts ("z" after "y").
        {"000: MIDI Bank 0 / Program 1", "Sample", false},
        {"@1", "@2", false},
        // A preset index of four or more digits pushes the program part further along.
        {"@999 MIDI Bank 000 / Program 5  ", "@1000 MIDI Bank 000 / Program 3  ", false},
        {"@1000 MIDI Bank 000 / Program 3  ", "@999 MIDI Bank 000 / Program 5  ", true},
        {"@12345 MIDI Bank 001 / Program 0  ", "@7   MIDI Bank 002 / Program 0  ", true},
    };
    for (const Case& c : cases) {
        ListItem a, b;
        a.text = "z";
        a.detail = c.detailA;
        b.text = "y";
        b.detail = c.detailB;
        EXPECT_EQ(DUVorudListBox::itemLess(a, b), c.aFirst) << c.detailA << " / " << c.detailB;
    }
}

TEST(ListBoxSearch, MatchesIgnoreCaseAndTheStatusLineCountsThem) {
    struct Case {
        const char* text;
        std::vector<int> matched;
        const char* status;
    };
    // "ER" is found inside berry and cherry whatever the case. An empty text matches no row,
    // rather than all of them, and a count of one takes the singular "result".
    const Case cases[] = {
        {"ER", {2, 3}, "2 results found."},
        {"nan", {1}, "1 result found."},
        {"xyz", {}, "0 results found."},
        {"", {}, "0 results found."},
    };
    for (const Case& c : cases) {
        StatusCapture status;
        DUVorudListBox list({0, 0, 300, 80});
        fill(list, {"apple", "Banana", "berry", "cherry"});
        list.applySearch(c.text);
        std::vector<int> matched;
        for (int i = 0; i < list.count(); ++i)
            if (list.getItems()[static_cast<std::size_t>(i)].matched()) matched.push_back(i);
        EXPECT_EQ(matched, c.matched) << c.text;
        EXPECT_EQ(list.getMatchCount(), c.matched.size());
        // Comparing the whole vector also checks that one search writes exactly one status
        // message.
        EXPECT_EQ(status.lines, std::vector<std::string>{c.status});
    }
}

TEST(ListBoxSearch, KeysMoveBetweenMatchesAndReturnReportsTheSelection) {
    StatusCapture status;
    DUVorudListBox list({0, 0, 300, 80});
    fill(list, {"apple", "Banana", "berry", "cherry"});
    DUVorudSearchEntry& search = list.getSearch();
    // With the search active, letters go into its text instead of jumping to a row by initial.
    search.active = true;
    // Typing searches from the selection on: "E" still matches apple, "ER" no longer does.
    EXPECT_EQ(selectedOf(list.onKey(character('E'))), -1);
    // The selection is itself a candidate while typing, so apple, which contains an e, keeps it.
    EXPECT_EQ(list.getSelected(), 0);
    list.onKey(character('R'));
    EXPECT_EQ(status.lines.back(), "2 results found.");
    EXPECT_EQ(list.getSelected(), 2);
    // Down goes from match 2 to 3 and then wraps back to 2; Up from there wraps to 3. Rows that do
    // not match are never stopped at.
    list.onKey(key(VirtualKey::kDown));
    EXPECT_EQ(list.getSelected(), 3);
    list.onKey(key(VirtualKey::kDown));
    EXPECT_EQ(list.getSelected(), 2);
    list.onKey(key(VirtualKey::kUp));
    EXPECT_EQ(list.getSelected(), 3);
    // Return reports the selected match and closes the field, but its text is kept.
    EXPECT_EQ(selectedOf(list.onKey(key(VirtualKey::kReturn))), 3);
    EXPECT_FALSE(search.active);
    EXPECT_EQ(search.text, "ER");

    // Up from the first row finds nothing and keeps the selection.
    DUVorudListBox other({0, 0, 300, 80});
    fill(other, {"berry", "apple"});
    other.getSearch().active = true;
    other.getSearch().text = "ERR";
    // No key is typed here, so the field's text and the marks on the rows are set separately.
    other.applySearch("ERR");
    // Row 0 is the single match and already selected, and the walk does not count its starting
    // row, so there is nowhere to go.
    EXPECT_EQ(selectedOf(other.onKey(key(VirtualKey::kUp))), -1);
    EXPECT_EQ(other.getSelected(), 0);
    // Escape closes the search; Return with nothing matched reports -1.
    other.getSearch().active = true;
    other.getSearch().text = "q";
    other.getSearch().caret = 1;
    other.onKey(key(VirtualKey::kEscape));
    EXPECT_FALSE(other.getSearch().active);
    other.getSearch().active = true;
    other.applySearch("q");
    // Return is asked here through kEnter; no row contains "q", so there is no selection to
    // report.
    EXPECT_EQ(selectedOf(other.onKey(key(VirtualKey::kEnter))), -1);
}

TEST(ListBoxSearch, FindNextAndPreviousWrapAroundTheStartingRow) {
    DUVorudListBox list;
    // Rows 1 and 4 of the six match, which leaves other rows before, between and after them.
    for (int i = 0; i < 6; ++i) list.addItem(i == 1 || i == 4 ? "match" : "other", 0, 0);
    list.applySearch("match");
    struct Case {
        bool next;
        int from, to;
        int found;
    };
    // The second number ends the first leg of the walk, and -1 lets that leg run to the end of the
    // list. Next from 2 to 3 tries row 3, then wraps to the start and finds 1, passing over 4.
    // Prev from 3 to 2 tries row 2, then wraps to the end and finds 4. A bound that is not ahead
    // of the start in the walking direction gives -1.
    const Case cases[] = {
        {true, 0, -1, 1},  {true, 2, -1, 4},  {true, 5, -1, 1}, {true, 2, 3, 1},  {true, 3, 2, -1},
        {true, 0, 0, -1},  {false, 5, -1, 4}, {false, 3, -1, 1}, {false, 0, -1, 4}, {false, -1, -1, -1},
        {false, 2, 3, -1}, {false, 3, 2, 4},
    };
    for (const Case& c : cases) {
        const int found = c.next ? list.findNextMatch(c.from, c.to) : list.findPrevMatch(c.from, c.to);
        EXPECT_EQ(found, c.found) << (c.next ? "next " : "prev ") << c.from << " " << c.to;
    }
}

TEST(ListBoxItems, ADetailBehindTheAtSignIsShownFromItsSixthCharacterOrNotAtAll) {
    struct Case {
        const char* detail;
        const char* shown;
    };
    // Behind an '@' the first five characters are hidden: "@12345" leaves "5", while "@1234" has
    // nothing left. In "@1000 MIDI Bank 000" the sixth character is a blank, and it is skipped as
    // well, so both index widths show the same text.
    const Case cases[] = {{"@1", ""},           {"@", ""},   {"@1234", ""}, {"@12345", "5"},
                          {"@0001MIDI", "MIDI"}, {"plain", "plain"}, {"", ""},
                          {"@7   MIDI Bank 000", "MIDI Bank 000"}, {"@1000 MIDI Bank 000", "MIDI Bank 000"}};
    for (const Case& c : cases) {
        ListItem item;
        item.detail = c.detail;
        EXPECT_STREQ(item.shownDetail(), c.shown) << c.detail;
    }
    // Drawn without reading past the detail (the sanitizer build watches).
    DUVorudListBox list({0, 0, 300, 40});
    // This detail is shorter than the five hidden characters, the case where a fixed offset would
    // run past its end.
    list.addItem("short", 3, 0, "@1");
    D2DDrawContext target(300, 40);
    list.draw(&target, Control::Value::integer(0), true);
    EXPECT_EQ(list.getItems()[0].detail, "@1");
}

TEST(ListBoxLayout, SizeScrollBarAndColoursFollowTheRows) {
    DUVorudListBox list({0, 0, 1, 1});
    EXPECT_EQ(list.getColour(), 0x7F8F9EFFu);
    EXPECT_EQ(list.getFillColour(), darkerShade(0x7F8F9EFFu));
    EXPECT_EQ(list.getScrollBar().getColour(), 0x7F8F9EFFu);
    const int unit = list.getStyle()->unit;
    // setRect answers whether the size changed: true here, and false below where the same 200 by
    // 80 merely moves, although the new position is still stored.
    EXPECT_TRUE(list.setRect({5, 5, 205, 85}));
    EXPECT_EQ(list.getScrollBar().getRect(), (Rect{200 - unit, 0, 200, 80}));
    // An empty list gives its scroll bar a total of 1, not 0.
    EXPECT_EQ(list.getScrollBar().total, 1);
    for (int i = 0; i < 25; ++i) list.addItem("row", 0, 0);
    EXPECT_EQ(list.getScrollBar().page, 10);
    EXPECT_EQ(list.getScrollBar().total, 25);
    EXPECT_FALSE(list.setRect({10, 10, 210, 90}));
    EXPECT_EQ(list.getRect(), (Rect{10, 10, 210, 90}));
    EXPECT_TRUE(list.setRect({0, 0, 200, 1}));
    // The requested height of 1 is raised to one text row plus both borders.
    EXPECT_EQ(list.getRect().height(), 2 * list.border() + Control::cellHeight());
    list.clear();
    EXPECT_EQ(list.getScrollBar().total, 1);
    EXPECT_EQ(list.selectedText(), "");
}

TEST(ListBoxDraw, ClearingOrAMessageLeavesNoOldRowsInTheImage) {
    DUVorudListBox list({0, 0, 300, 80});
    for (int i = 0; i < 6; ++i) list.addItem("row", 1, 0);
    list.setSelected(4);
    // A new target for each call means that an old row can show up solely from the image the list
    // keeps itself.
    auto rowLit = [&](int row) {
        D2DDrawContext target(300, 80);
        // The value passed is 0 while row 4 is selected, so the bright row follows the list's own
        // selection and not this value.
        list.draw(&target, Control::Value::integer(0), true);
        return light(target, 100, row * 8 + 4);
    };
    // The focused selection is a white row.
    EXPECT_TRUE(rowLit(4));
    EXPECT_FALSE(rowLit(3));
    // A message takes the place of the rows; an empty one brings them back with the selection
    // intact.
    list.setMessage("Scanning folder...");
    EXPECT_FALSE(rowLit(4));
    list.setMessage("");
    EXPECT_TRUE(rowLit(4));
    // After a clear and fewer rows, the old selected row is gone from the image.
    list.clear();
    list.addItem("one", 1, 0);
    list.refresh();
    // Clearing has also taken the selection back from 4 to 0, the one row that now exists.
    EXPECT_EQ(list.getSelected(), 0);
    EXPECT_TRUE(rowLit(0));
    EXPECT_FALSE(rowLit(4));
}

TEST(ListBoxDraw, AnOpenSearchShowsItsFieldAndPaintsOnlyMatchingRows) {
    // The list starts at y 20, which leaves space above it for the search field probed at y 18.
    DUVorudListBox list({0, 20, 300, 100});
    fill(list, {"apple", "Banana", "berry", "cherry"});
    list.getSearch().active = true;
    list.getSearch().text = "er";
    list.applySearch("er");
    list.setSelected(2);
    D2DDrawContext target(300, 100);
    list.draw(&target, Control::Value::integer(0), true);
    EXPECT_TRUE(light(target, 100, 20 + 2 * 8 + 4));    // the selected match: white
    EXPECT_FALSE(light(target, 100, 20 + 0 * 8 + 4));   // no match: black
    EXPECT_NE(Inspection::readPixel(&target, 116, 18), Inspection::readPixel(&target, 100, 18));  // the field's frame above the rows
}

TEST(ListBox2, SkinnedRowsAreAsTallAsTheFontAndTheFocusedSelectionIsWhite) {
    DUVorudListBox2 list({0, 0, 200, 120});
    // Pixel and mouse positions below derive from this height, so the test holds for whatever font
    // size the style has.
    const int h = list.rowHeight();
    EXPECT_EQ(h, list.getStyle()->fontSize);
    fill(list, {"one", "two", "three"});
    list.setSelected(1);
    D2DDrawContext target(200, 120);
    list.draw(&target, Control::Value::integer(0), true);
    EXPECT_TRUE(light(target, 150, h + h / 2));
    EXPECT_FALSE(light(target, 150, h / 2));
    // One pixel into the third row, which is row 2 counted from 0.
    EXPECT_EQ(selectedOf(list.onMouse({5, 2 * h + 1}, MouseFlags::kLeft)), 2);
}

TEST(ListBoxResources, IconStripAndSearchFieldAreEmbedded) {
    struct Case {
        std::uint16_t id;
        int width, height;
    };
    // Comparing the sizes shows that each id finds its own image; the pixels are not checked.
    const Case cases[] = {{DUVorudListBox::kIconStripResource, 72, 8}, {DUVorudListBox::kSearchImageResource, 297, 16}};
    for (const Case& c : cases) {
        D2DBitmap image;
        image.loadResource(c.id);
        EXPECT_EQ(image.getWidth(), c.width) << c.id;
        EXPECT_EQ(image.getHeight(), c.height) << c.id;
    }
}
