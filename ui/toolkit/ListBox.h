// The scrolling list of the widget set: one 8-pixel row per item with an icon from the icon strip,
// a text and a detail column, a selected row, a scroll bar at the right edge, first-letter jumps
// and an incremental search that the owner opens. The skinned form draws taller rows in a
// TrueType font. Both report the selection through the values their input operations answer.
// User-interface thread only.
#pragma once

#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/Sliders.h"
#include "ui/toolkit/TextBox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TQ {

struct ListItem {
    /// flags: the item matched the last search.
    static constexpr std::int32_t kMatched = 2;
    /// A detail that begins with this is shown from its sixth character, or past the hidden number
    /// when that is longer.
    static constexpr char kHiddenPrefix = '@';
    static constexpr std::size_t kHiddenPrefixLength = 5;

    std::string text;
    std::uint8_t icon = 0;  // 0 .. 8, an icon of the strip
    std::int32_t value = 0;  // the owner's number (the skinned list greys a text whose value is grey)
    std::string detail;
    std::int32_t flags = 0;
    /// The owner's own number for what the row shows (a container's member slot), -1 for none.
    std::int32_t slot = -1;

    /// The detail as shown: after a leading "@" the text from the sixth character, or nothing
    /// when it is shorter.
    const char* shownDetail() const;
    bool matched() const { return (flags & kMatched) != 0; }
};

class DUVorudListBox : public Control {
public:
    static constexpr std::uint16_t kIconStripResource = 384;
    static constexpr std::uint16_t kSearchImageResource = 429;
    static constexpr int kIconSize = 8;
    static constexpr std::size_t kMessageSize = 256;
    static constexpr std::size_t kTextColumns = 32;

    explicit DUVorudListBox(const Rect& rect = {0, 0, 1, 1});
    ~DUVorudListBox() override;

    /// Appends a row (a null detail is empty).
    void addItem(const char* label, int icon, int value, const char* detail = nullptr, int slot = -1);
    void addItemCopy(const ListItem& item);
    /// Removes every row; top and the selection are kept.
    void clear();
    /// The selection on the page, the old rows wiped, the scroll bar laid out again.
    void refresh();
    /// Sorts the rows from the third on (the first two are the owner's fixed rows), stably.
    void sortItems();
    /// Program-change details by bank, then program; otherwise the texts as bytes.
    static bool itemLess(const ListItem& a, const ListItem& b);
    /// Clamps the selection to the rows; with scroll, moves top so that it is on the page.
    void ensureVisible(bool scroll);
    /// Marks the rows whose text holds the text (case ignored) and shows the count on the
    /// status line.
    void applySearch(const char* wanted);
    /// The first matching row from `from` to `to` (-1: the end), then from 0 to from - 1; -1.
    int findNextMatch(int from, int to) const;
    /// The first matching row from `from` down to `to` (-1: 0), then from the end down to
    /// from + 1; -1.
    int findPrevMatch(int from, int to) const;
    /// Wipes the cached image and marks the list dirty, so no old rows survive a change.
    void clearBackground();

    /// The scroll bar along the right edge; page and total from the rows.
    virtual void relayout();
    virtual int rowHeight() { return 8; }

    bool isDirty() override;
    bool setRect(const Rect& r) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    Value onWheel(Point point, float distance) override;
    using Control::draw;
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;
    void setColour(RGBA c) override;

    /// The selected row's text; empty when the list is empty.
    std::string selectedText() const;
    /// Shown instead of the rows while not empty; cut to 255 characters.
    void setMessage(const char* shown);
    const std::string& getMessage() const { return message; }
    /// Rows that fit the list's height.
    int visibleRows() { return rowHeight() > 0 ? rect.height() / rowHeight() : 0; }

    const std::vector<ListItem>& getItems() const { return items; }
    int count() const { return static_cast<int>(items.size()); }
    int getTop() const { return top; }
    void setTop(int row) { top = row; }
    int getSelected() const { return selected; }
    void setSelected(int row) { selected = row; }
    std::uint32_t getMatchCount() const { return matchCount; }
    DUVorudSearchEntry& getSearch() { return search; }
    DUVorudScrollbar& getScrollBar() { return scrollBar; }

protected:
    /// Whether the row is drawn white, in the fill colour or black.
    RGBA rowFill(int row, bool isFocused) const;
    /// The image is up to date with the rows, the selection and the focus.
    void rendered(bool isFocused);
    /// Copies the image to the target, with the search field over it while the search is open.
    void present(IDrawContext* target);

    std::vector<ListItem> items;
    int top = 0;
    int selected = 0;
    int drawnSelection = 0;
    BitmapPtrType<D2DBitmap> iconStrip;
    std::string message;
    DUVorudScrollbar scrollBar;
    BitmapPtrType<D2DBitmap> searchImage;
    DUVorudSearchEntry search;
    std::uint32_t matchCount = 0;
};

/// The skinned list: rows as tall as the style's font size, text in Arial.
class DUVorudListBox2 : public DUVorudListBox {
public:
    using DUVorudListBox::DUVorudListBox;

    int rowHeight() override { return getStyle()->fontSize; }
    using Control::draw;
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;
};

}  // namespace TQ
