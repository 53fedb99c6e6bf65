/*
 * Draws a scrolling list of icon and text rows into a cached image and turns keys, mouse and wheel
 * into a selected row and a first visible row (top). Key input ends in ensureVisible, which clamps
 * the selection and moves top to show it. The draw methods repaint the image when it is dirty, the
 * selection moved or focus is involved, and present then copies it to the target. A search marks
 * matching items with a flag that key navigation and row colours both read. Adding or clearing
 * items calls relayout, which keeps the scroll bar's page and total in step.
 */
#include "ui/toolkit/ListBox.h"

#include "platform/MulDiv.h"
#include "platform/keys/AsciiCase.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace TQ {

namespace {

constexpr RGBA kWhite = 0xFFFFFFFF, kBlack = 0x000000FF, kGrey = 0x808080FF;
constexpr int kTextX = 10, kDetailX = 196;
// The page keys move by this fixed number of rows, however many are visible.
constexpr int kPageRows = 10;

// Where the shown part of a hidden-prefix detail starts: after the prefix's own width, or after
// the first space past the "@" when the hidden number is longer than that width.
std::size_t shownStart(const std::string& detail) {
    // The search starts at index 1 to skip the marker character. In "@12 abc" the space is at 3,
    // so the start is the larger of 4 and kHiddenPrefixLength.
    const std::size_t space = detail.find(' ', 1);
    const std::size_t start = space == std::string::npos ? ListItem::kHiddenPrefixLength
                                                         : std::max(space + 1, ListItem::kHiddenPrefixLength);
    // Limited to the length, so a pointer built from it reaches the terminating null at worst.
    return std::min(detail.size(), start);
}

// Both numbers of a program-change detail, read after its hidden prefix.
bool readProgram(const std::string& detail, int& bank, int& program) {
    if (detail.size() < ListItem::kHiddenPrefixLength + 1) return false;
    const std::size_t start = detail[0] == ListItem::kHiddenPrefix ? shownStart(detail) : ListItem::kHiddenPrefixLength;
    // Both numbers must convert: "MIDI Bank 3 / Program 12" gives 3 and 12, while a detail that
    // stops after the bank counts as no program.
    return std::sscanf(detail.c_str() + start, "MIDI Bank %d / Program %d", &bank, &program) == 2;
}

}  // namespace

// The pointer goes into the item's own string, so it holds only until that detail changes or the
// item is moved or destroyed.
const char* ListItem::shownDetail() const {
    if (detail.empty() || detail[0] != kHiddenPrefix) return detail.c_str();
    // A short detail shows nothing rather than whatever lies past its end.
    return detail.c_str() + shownStart(detail);
}

//==================================================================================================
// Rows.

DUVorudListBox::DUVorudListBox(const Rect& r) : Control(DUVorudClass::kListBox, nullptr), scrollBar(nullptr) {
    auto* strip = new D2DBitmap();
    strip->loadResource(kIconStripResource);
    iconStrip.reset(strip);
    auto* field = new D2DBitmap();
    field->loadResource(kSearchImageResource);
    searchImage.reset(field);
    rect = r;
    Control::setColour(widgetColours[16]);
    scrollBar.setColour(colour);
    const int w = r.width(), h = r.height();
    // Provisional values: relayout replaces page, total and the bar's bounds as soon as an item is
    // added or the list is cleared.
    scrollBar.page = h / 8;
    scrollBar.total = 1;
    Rect bar{w - 11, 0, w - 1, h};
    scrollBar.setBounds(bar);
    scrollBar.position = 0;
    // Fills by the size in rect, so rect has to be set before this call.
    clearBackground();
}

DUVorudListBox::~DUVorudListBox() = default;

void DUVorudListBox::addItem(const char* label, int icon, int v, const char* detail, int slot) {
    ListItem item;
    item.text = label ? label : "";
    // Only the low eight bits are kept: 256 is stored as 0.
    item.icon = static_cast<std::uint8_t>(icon);
    item.value = v;
    item.detail = detail ? detail : "";
    item.slot = slot;
    items.push_back(std::move(item));
    relayout();
}

void DUVorudListBox::addItemCopy(const ListItem& item) {
    items.push_back(item);
    relayout();
}

// Neither selected nor top changes here; the next ensureVisible(true) on the empty list brings
// both to 0.
void DUVorudListBox::clear() {
    items.clear();
    clearBackground();
    relayout();
}

void DUVorudListBox::refresh() {
    ensureVisible(true);
    clearBackground();
    relayout();
}

// Two program details compare by number, bank first, so Program 9 comes before Program 10, which
// text order would reverse. When either item has no such detail, the texts decide.
bool DUVorudListBox::itemLess(const ListItem& a, const ListItem& b) {
    int bankA = 0, programA = 0, bankB = 0, programB = 0;
    if (readProgram(a.detail, bankA, programA) && readProgram(b.detail, bankB, programB))
        return bankA != bankB ? bankA < bankB : programA < programB;
    // Byte order (upper case before lower case), the shorter text first on a common start.
    return a.text.compare(b.text) < 0;
}

void DUVorudListBox::sortItems() {
    // The first two items keep their places, and the size test keeps begin() + 2 inside the list.
    // The selection is an index, so after sorting it may stand for another item.
    if (items.size() > 2) std::stable_sort(items.begin() + 2, items.end(), itemLess);
}

void DUVorudListBox::ensureVisible(bool scroll) {
    // The empty list is handled apart because std::clamp needs an upper bound no lower than the
    // lower one, and count() - 1 would be -1.
    selected = items.empty() ? 0 : std::clamp(selected, 0, count() - 1);
    if (!scroll) return;
    const int rows = visibleRows();
    const int before = top;
    // Moves top by the least that shows the selection. With 10 visible rows, top 0 and row 12
    // selected, top becomes 3 and rows 3 to 12 show.
    if (selected < top) top = selected;
    else if (selected > top + rows - 1) top = selected - rows + 1;
    if (top != before) setDirty(true);
}

std::string DUVorudListBox::selectedText() const {
    if (items.empty()) return {};
    // Clamps a copy, so an out-of-range selection is tolerated here without being changed.
    return items[static_cast<std::size_t>(std::clamp(selected, 0, count() - 1))].text;
}

// While the message is not empty, both draw methods show it in place of the rows; null or an empty
// text brings the rows back.
void DUVorudListBox::setMessage(const char* shown) {
    message.assign(shown ? shown : "");
    if (message.size() >= kMessageSize) message.resize(kMessageSize - 1);
    setDirty(true);
}

void DUVorudListBox::clearBackground() {
    // The whole image, placed or not: rows below the last item must not outlive a clear.
    D2DDrawContext* c = ensureContext();
    c->setFillColour(kBlack);
    c->fillRect({0, 0, rect.width(), rect.height()});
    setDirty(true);
}

void DUVorudListBox::relayout() {
    const int w = rect.width(), h = rect.height();
    Rect bar{w - getStyle()->unit, 0, w, h};
    scrollBar.setBounds(bar);
    // The height test avoids a division by zero. The page counts whole rows only: a height of 100
    // with rows of 9 gives 11. An empty list gets page and total 1, so the bar has nothing to
    // scroll.
    if (!items.empty() && rowHeight() > 0) {
        scrollBar.page = h / rowHeight();
        scrollBar.total = count();
    } else {
        scrollBar.page = scrollBar.total = 1;
    }
}

void DUVorudListBox::setColour(RGBA c) {
    Control::setColour(c);
    // The scroll bar keeps a colour of its own, which has to follow the list's.
    scrollBar.setColour(c);
}

// Comparing with the last drawn selection catches a change to selected that came without setDirty.
bool DUVorudListBox::isDirty() { return dirty || drawnSelection != selected; }

bool DUVorudListBox::setRect(const Rect& given) {
    Rect r = given;
    // A height of 1 or less asks for a single row: with a border of 2 and a cell height of 14 the
    // list becomes 18 high.
    if (r.height() <= 1) r.bottom = r.top + 2 * border() + cellHeight();
    if (!View::setRect(r)) return false;
    // The cached image was made for the old size, and the scroll bar's place and page depend on it
    // too.
    invalidateCache();
    relayout();
    return true;
}

//==================================================================================================
// Search.

void DUVorudListBox::applySearch(const char* wanted) {
    // An empty or null search text matches nothing, so it clears the flag on each item.
    const std::string_view part = wanted ? wanted : "";
    matchCount = 0;
    for (ListItem& item : items) {
        if (!part.empty() && ascii::containsIgnoringCase(item.text, part)) {
            item.flags |= ListItem::kMatched;
            ++matchCount;
        } else {
            item.flags &= ~ListItem::kMatched;
        }
    }
    // Row colours depend on the flags just set, so the image is cleared and marked dirty.
    clearBackground();
    char status[48];
    std::snprintf(status, sizeof status, "%u %s found.", matchCount, matchCount == 1 ? "result" : "results");
    showStatus(status);
}

// Searches from..to inclusive, where a `to` of -1 means the last row, then wraps to the rows
// before `from`, even when `to` was given. With 10 items and from 6, to -1, it tries 6 to 9, then
// 0 to 5. Answers -1 when nothing matches or the range is reversed.
int DUVorudListBox::findNextMatch(int from, int to) const {
    if (to != -1 && from > to) return -1;
    const int last = to == -1 ? count() - 1 : std::min(to, count() - 1);
    for (int i = std::max(from, 0); i <= last; ++i)
        if (items[static_cast<std::size_t>(i)].matched()) return i;
    if (from > 0)
        for (int i = 0; i < std::min(from, count()); ++i)
            if (items[static_cast<std::size_t>(i)].matched()) return i;
    return -1;
}

// The mirror of findNextMatch: goes down from `from` to `to` (-1: row 0), then wraps from the last
// row down to from + 1. A negative `from` answers -1 without wrapping, so Up on row 0 leaves the
// selection where it is.
int DUVorudListBox::findPrevMatch(int from, int to) const {
    if (from < 0 || (to != -1 && from < to)) return -1;
    const int last = to == -1 ? 0 : to;
    for (int i = std::min(from, count() - 1); i >= last; --i)
        if (items[static_cast<std::size_t>(i)].matched()) return i;
    if (from < count() - 1)
        for (int i = count() - 1; i > from; --i)
            if (items[static_cast<std::size_t>(i)].matched()) return i;
    return -1;
}

//==================================================================================================
// Input.

Control::Value DUVorudListBox::onKey(const KeyCode& key) {
    if (search.active) {
        // The search sees the key first, and a true answer ends it. The caller then gets the
        // selected row, or -1 when the last search matched nothing.
        if (search.onKey(key)) {
            search.clear();
            clearBackground();
            return Value::integer(matchCount != 0 ? selected : -1);
        }
        applySearch(search.text.c_str());
        int match = -1;
        if (key.virtualKey == VirtualKey::kUp) {
            match = findPrevMatch(selected - 1, -1);
        } else if (key.virtualKey == VirtualKey::kDown) {
            for (int i = selected + 1; i < count() && match < 0; ++i)
                if (items[static_cast<std::size_t>(i)].matched()) match = i;
            // Includes the selected row, so a lone match stays selected. A selection of -1 is left
            // out because findNextMatch would read it as "to the end" and scan the list again.
            if (match < 0 && selected != -1) match = findNextMatch(0, selected);
        } else {
            // Typing starts at the selected row itself, so the selection stays put while it still
            // matches. With row 4 selected and matches at 2 and 7, row 7 is taken; if only 2
            // matches, the wrap below finds it.
            for (int i = std::max(selected, 0); i < count() && match < 0; ++i)
                if (items[static_cast<std::size_t>(i)].matched()) match = i;
            // With row 0 selected, selected - 1 would be -1, which findNextMatch takes as the
            // whole list.
            if (match < 0 && selected != 0) match = findNextMatch(0, selected - 1);
        }
        if (match >= 0) {
            selected = match;
            ensureVisible(true);
        }
        // Answers -1 while the search goes on, even if the selection has moved.
        return Value::integer(-1);
    }
    // These steps may leave the valid range, such as -1 after Up on row 0 or End on an empty list;
    // ensureVisible below clamps the result.
    switch (key.virtualKey) {
        case VirtualKey::kEnd: selected = count() - 1; break;
        case VirtualKey::kHome: selected = 0; break;
        case VirtualKey::kUp: selected -= 1; break;
        case VirtualKey::kDown: selected += 1; break;
        case VirtualKey::kPageUp: selected -= kPageRows; break;
        case VirtualKey::kPageDown: selected += kPageRows; break;
        case VirtualKey::kEnter: break;
        default:
            if (key.translated != 0) {
                // The next row that starts with the letter; no wrap to the top.
                const char letter = ascii::lower(static_cast<char>(key.translated));
                // Starting after the selection makes repeated presses of one letter step through
                // the rows that begin with it.
                for (int i = selected + 1; i < count(); ++i) {
                    const std::string& t = items[static_cast<std::size_t>(i)].text;
                    if (!t.empty() && ascii::lower(t[0]) == letter) {
                        selected = i;
                        break;
                    }
                }
            }
            break;
    }
    ensureVisible(true);
    return Value::integer(selected);
}

Control::Value DUVorudListBox::onMouse(Point point, int flags) {
    // The scroll bar's bounds and the row positions are relative to the list's top-left corner, so
    // the point is converted first.
    const Point local{point.x - rect.left, point.y - rect.top};
    if (scrollBar.hitTest(local, -1)) {
        // The list's top is the value that counts: it is loaded into the bar before the event and
        // copied back only if the bar handled it.
        scrollBar.position = top;
        if (scrollBar.onMouse(local, flags).handled()) {
            top = scrollBar.position;
            setDirty(true);
        }
    } else if (rowHeight() > 0) {
        // With rows of 9 and top at 5, a click at y 20 picks row 2 + 5 = 7. A click below the last
        // row is clamped to that row afterwards.
        selected = local.y / rowHeight() + top;
    }
    selected = items.empty() ? 0 : std::clamp(selected, 0, count() - 1);
    return Value::integer(selected);
}

Control::Value DUVorudListBox::onWheel(Point, float distance) {
    const int rows = visibleRows();
    // A positive distance scrolls towards the top, and fractions are dropped, so 0.5 moves
    // nothing. The selection is not touched and may scroll out of view.
    top -= static_cast<int>(distance);
    // Keeps the last page full: with 30 items and 10 visible rows, top stops at 20. A list shorter
    // than the page gives a negative top here, which the next line raises to 0.
    if (top + rows - 1 >= count()) top = count() - rows;
    top = std::max(top, 0);
    setDirty(true);
    return Value::notHandled();
}

//==================================================================================================
// Drawing.

RGBA DUVorudListBox::rowFill(int row, bool isFocused) const {
    // In a search, rows without a match stay black even when selected, and focus makes no
    // difference; outside one, focus decides between white and fillColour for the selected row.
    const bool isSelected = row == selected;
    if (search.active) {
        if (!items[static_cast<std::size_t>(row)].matched()) return kBlack;
        return isSelected ? kWhite : fillColour;
    }
    if (!isSelected) return kBlack;
    return isFocused ? kWhite : fillColour;
}

// Call this after the rows are painted: the draw loop still needs the old drawnSelection to find
// the row that lost the selection.
void DUVorudListBox::rendered(bool isFocused) {
    setDirty(false);
    drawnSelection = selected;
    drawnFocus = isFocused;
}

void DUVorudListBox::present(IDrawContext* target) {
    if (!target || !context) return;
    context->drawToAt(target, rect, {0, 0});
    // The search field goes onto the target, not into the cached image, so the rows need no repair
    // once it disappears.
    if (search.active) {
        searchImage->drawAtAlpha(target, {rect.left + 116, rect.top - 2, rect.right, rect.top + 14}, {0, 0}, 255);
        search.draw(target, rect.left + 157, rect.top + 1);
    }
}

void DUVorudListBox::draw(IDrawContext* target, const Value&, bool isFocused) {
    D2DDrawContext* c = ensureContext();
    const int w = rect.width(), h = rect.height();
    const bool selectionMoved = selected != drawnSelection;
    // Testing drawnFocus lets one more repaint run after focus is lost, so the selected row
    // changes from white to fillColour.
    if (isDirty() || selectionMoved || isFocused || drawnFocus) {
        Rect row{1, 0, w + 1, 9};
        const int barWidth = scrollBar.getRect().width();
        if (barWidth > 0) row.right = w - barWidth;
        if (!message.empty()) {
            // The rows stay hidden while the message shows.
            c->setFillColour(kBlack);
            c->fillRect({0, 0, w, h});
            c->setFontColour(kWhite);
            c->drawText(message.c_str(), {kTextX, 0, w, h}, true, 0);
        } else {
            BitmapFont* font = widgetBitmapFont(0);
            const int step = rowHeight();
            const bool focusChanged = isFocused != drawnFocus;
            for (int i = top; i < count() && row.top < h && step > 0; ++i) {
                // On a clean image only the rows that gained or lost the selection, or whose focus
                // colour changed, are repainted. Moving from row 3 to 5 paints 3 and 5 and keeps
                // the others.
                const bool touched = (i == selected || i == drawnSelection) && (selectionMoved || focusChanged);
                if (dirty || touched) {
                    const ListItem& item = items[static_cast<std::size_t>(i)];
                    c->setFillColour(rowFill(i, isFocused));
                    c->fillRect(row);
                    iconStrip->drawAtAlpha(c, {row.left + 1, row.top + 1, row.left + 9, row.top + 9},
                                           {item.icon * kIconSize, 0}, 255);
                    drawBitmapText(c, item.shownDetail(), row.left + kDetailX, row.top + 1, font, 0, 0);
                    drawBitmapText(c, item.text.c_str(), row.left + kTextX, row.top + 1, font, 0, kTextColumns);
                }
                // Skipped rows advance the rectangle too, or later rows would be painted too high.
                row.top += step;
                row.bottom += step;
            }
        }
        if (barWidth > 0) {
            const Rect& bar = scrollBar.getRect();
            c->setFillColour(kBlack);
            // Clears one pixel beyond the bar on every side, so nothing of its previous drawing
            // remains.
            c->fillRect({bar.left - 1, bar.top - 1, bar.right + 1, bar.bottom + 1});
            scrollBar.draw(c, Value::integer(top), false);
        }
        rendered(isFocused);
    }
    present(target);
}

void DUVorudListBox2::draw(IDrawContext* target, const Value&, bool isFocused) {
    if (!context) context = new D2DDrawContext(rect.width(), rect.height(), defaultBackground(), 5);
    D2DDrawContext* c = context;
    const int w = rect.width(), h = rect.height();
    if (isDirty() || selected != drawnSelection || isFocused || drawnFocus) {
        const int step = rowHeight();
        const int b = border();
        Rect row{0, 0, w, step};
        c->setFontByName("Arial", MulDiv(getStyle()->fontSize, 14, 16), 0);
        c->setFillColour(kBlack);
        c->fillRect({0, 0, w, h});
        // The bar appears only when there are more items than fit; otherwise the rows take the
        // full width.
        if (scrollBar.total > scrollBar.page) {
            scrollBar.draw(c, Value::integer(top), false);
            row.right = w - scrollBar.getRect().width() - b;
        }
        if (!message.empty()) {
            c->setFontColour(kWhite);
            c->drawText(message.c_str(), {0, 0, w, h}, false, 0);
        } else {
            // The image was filled black above, so every visible row is drawn again.
            for (int i = top; i < count() && row.top < h && step > 0; ++i) {
                const ListItem& item = items[static_cast<std::size_t>(i)];
                const bool isSelected = i == selected;
                RGBA ink = kWhite, fill = kBlack;
                if (search.active) {
                    if (item.matched()) {
                        ink = isSelected ? kBlack : kWhite;
                        fill = isSelected ? kWhite : fillColour;
                    } else {
                        ink = kGrey;
                    }
                } else if (isSelected && isFocused) {
                    ink = kBlack;
                    fill = kWhite;
                } else {
                    // An item whose value equals kGrey is written in grey, except as the focused
                    // selection. The cast matters because the same bits in a signed int are
                    // negative.
                    ink = static_cast<RGBA>(item.value) == kGrey ? kGrey : kWhite;
                    fill = isSelected ? fillColour : kBlack;
                }
                c->setFillColour(fill);
                c->fillRect(row);
                iconStrip->drawAtAlpha(c, {row.left, row.top, row.left + 8, row.top + 8}, {item.icon * kIconSize, 0},
                                       255);
                c->setFontColour(ink);
                // Text is moved 8 pixels right only for a nonzero icon: with a border of 2 it
                // starts at 12 with an icon and at 4 without.
                c->drawText(item.text.c_str(), {row.left + (item.icon != 0 ? 8 : 0) + 2 * b, row.top, row.right, row.bottom},
                            false, 0);
                row.top += step;
                row.bottom += step;
            }
        }
        rendered(isFocused);
    }
    // Runs even when nothing was repainted, so the target still receives the cached image.
    present(target);
}

}  // namespace TQ
