/*
 * Runs a popup menu as a nested wait over a stack of windows, one for each open level. popup keeps
 * a Session on its own stack; the session owns the levels, and each Level passes its key and
 * pointer events back to it. The session moves the selection, opens and closes submenus, and
 * finally sets done, which ends popup's wait. Pointer and keyboard are grabbed on the first
 * level's window, so pointer positions are taken in screen coordinates and matched against the
 * levels by the session. The levels are destroyed before the connection is released.
 */
#include "platform/x11/Menu.h"

#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "platform/x11/OwnWindow.h"
#include "platform/x11/Text.h"
#include "platform/x11/UserWait.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace TQ::X11 {

namespace {

struct Session;

// One open level of a menu: its window and where each entry lies.
class Level : public OwnWindow {
public:
    // Keeps references to the session and the menu, so both must outlive the window. The boxes are
    // relative to the window and run parallel to the menu's entries, one for each, separators
    // included; the entries must not change while the level is open.
    Level(Session& session, const PopupMenu& shown, Box bounds, std::vector<Box> entryBoxes)
        : OwnWindow(bounds, true, 0, "Menu"),
          session_(session),
          menu(shown),
          boxes(std::move(entryBoxes)),
          left(bounds.left),
          top(bounds.top) {}

    // Right and bottom edges are exclusive, so neighbouring entries never both claim a point. The
    // frame and the space below a short column give -1; separators and greyed entries do give
    // their number.
    int entryAt(int x, int y) const {
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (x >= boxes[i].left && x < boxes[i].right && y >= boxes[i].top && y < boxes[i].bottom)
                return static_cast<int>(i);
        return -1;
    }

    Session& session_;
    const PopupMenu& menu;
    std::vector<Box> boxes;
    int left, top;
    int selected = -1;

protected:
    void draw(cairo_t* cr) override;
    void onEvent(XEvent& e) override;
};

struct Session {
    // The first menu is at index 0 and the deepest open submenu is last. Levels are held by
    // pointer, so a reference to one survives growth of the vector.
    std::vector<std::unique_ptr<Level>> levels;
    bool done = false;
    bool pressed = false;  // a release chooses only after a press during the menu
    int result = -1;
    // Points at the caller's menu rather than at a Level, so it stays usable after the windows are
    // destroyed.
    const PopupMenu* chosen = nullptr;

    int itemHeight() const { return scaleToDpi(20); }
    int separatorHeight() const { return scaleToDpi(8); }
    int fontSize() const { return scaleToDpi(13); }

    void open(const PopupMenu& menu, int x, int y, bool selectFirst = false) {
        // Columns: an entry flagged as a column break starts a new one.
        const int pad = scaleToDpi(24);
        // Laid out in two passes: rows get their top and bottom while the columns are measured,
        // and left and right are filled in once all widths are known.
        std::vector<Box> boxes;
        std::vector<int> columnWidths;
        int column = 0, yPos = 2, height = 0, widest = scaleToDpi(60);
        std::vector<int> columnOf;
        for (const auto& e : menu.entries()) {
            // A break on the very first entry is ignored, otherwise an empty column would stand
            // before it.
            if ((e.flags & MenuFlag::kColumnBreak) && !boxes.empty()) {
                columnWidths.push_back(widest);
                ++column;
                yPos = 2;
                widest = scaleToDpi(60);
            }
            const int h = (e.flags & MenuFlag::kSeparator) ? separatorHeight() : itemHeight();
            if (!(e.flags & MenuFlag::kSeparator)) {
                TextLine line(e.text, fontSize());
                // One pad on the left holds the check mark, one on the right the submenu arrow.
                // With a pad of 24, a text 80.3 wide asks for 81 + 48 = 129.
                widest = std::max(widest, static_cast<int>(std::ceil(line.width())) + 2 * pad);
            }
            boxes.push_back({0, yPos, 0, yPos + h});
            columnOf.push_back(column);
            yPos += h;
            // The tallest column decides. Three items 20 high end at 62, which makes the window 64
            // high with the 2 pixels of frame at top and bottom.
            height = std::max(height, yPos + 2);
        }
        // The last column has no break to close it. This also gives an empty menu one column,
        // which the back() calls below need.
        columnWidths.push_back(widest);
        std::vector<int> columnLeft(columnWidths.size(), 2);
        // Widths 130 and 90 put the columns at 2 and 132, and the window becomes 132 + 90 + 2 =
        // 224 wide.
        for (std::size_t c = 1; c < columnWidths.size(); ++c) columnLeft[c] = columnLeft[c - 1] + columnWidths[c - 1];
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const auto c = static_cast<std::size_t>(columnOf[i]);
            boxes[i].left = columnLeft[c];
            boxes[i].right = columnLeft[c] + columnWidths[c];
        }
        const int width = columnLeft.back() + columnWidths.back() + 2;
        height = std::max(height, itemHeight());
        // The level takes its position from this box, not from x and y, so later hit tests and
        // submenu positions follow where it really lies.
        const Box bounds = keptOnScreen({x, y, x + width, y + height});
        levels.push_back(std::make_unique<Level>(*this, menu, bounds, std::move(boxes)));
        // Selected before the wait: keys already queued act on the new level as it will be.
        if (selectFirst) step(levels.size() - 1, +1);
        // No waiting here: a loop nested in an event handler could close this very level. It
        // paints when the server maps it.
        levels.back()->show();
    }

    void closeAfter(std::size_t level) {
        while (levels.size() > level + 1) levels.pop_back();
    }

    // Deeper levels are closed first, so one submenu at most is open beside a level. Without a
    // selection, or on an entry that can't be selected, nothing changes.
    void openSubmenu(std::size_t level, bool selectFirst) {
        Level& l = *levels[level];
        if (l.selected < 0) return;
        const auto& e = l.menu.entries()[static_cast<std::size_t>(l.selected)];
        if (!e.submenu || !PopupMenu::selectable(e)) return;
        closeAfter(level);
        const Box& b = l.boxes[static_cast<std::size_t>(l.selected)];
        // The 2 pixels taken off undo the new window's top frame, so its first entry lines up with
        // the entry that opened it.
        open(*e.submenu, l.left + b.right, l.top + b.top - 2, selectFirst);
    }

    // An entry with a submenu opens it instead of answering. The result is the entry's number
    // within its own menu, so it means something only together with chosen.
    void choose(std::size_t level) {
        Level& l = *levels[level];
        if (l.selected < 0) return;
        const auto& e = l.menu.entries()[static_cast<std::size_t>(l.selected)];
        if (!PopupMenu::selectable(e)) return;
        if (e.submenu) {
            openSubmenu(level, true);
            return;
        }
        result = l.selected;
        chosen = &l.menu;
        done = true;
    }

    void cancel() {
        result = -1;
        chosen = nullptr;
        done = true;
    }

    // The next selectable entry in a direction, wrapping; from none the first (or last).
    void step(std::size_t level, int direction) {
        Level& l = *levels[level];
        const int n = static_cast<int>(l.menu.entries().size());
        int i = l.selected;
        for (int tries = 0; tries < n; ++tries) {
            // Adding n keeps the remainder from going negative: with 5 entries, up from 0 gives (0
            // - 1 + 5) % 5 = 4. At most n tries are made, so a menu without selectable entries
            // leaves the selection as it was.
            i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
            if (PopupMenu::selectable(l.menu.entries()[static_cast<std::size_t>(i)])) {
                l.selected = i;
                l.repaint();
                return;
            }
        }
    }

    void key(KeySym k) {
        // Keys act on the deepest open level. Left and Escape close it when it is a submenu; the
        // first level, which holds the grabs, is not removed here: Left does nothing on it and
        // Escape cancels the menu.
        const std::size_t active = levels.size() - 1;
        switch (k) {
            case XK_Down:
                step(active, +1);
                break;
            case XK_Up:
                step(active, -1);
                break;
            case XK_Right:
                openSubmenu(active, true);
                break;
            case XK_Left:
                if (active > 0) levels.pop_back();
                break;
            case XK_Return:
            case XK_KP_Enter:
            case XK_space:
                choose(active);
                break;
            case XK_Escape:
                if (active > 0) levels.pop_back();
                else cancel();
                break;
            default:
                break;
        }
    }

    // Pointer positions on the screen, whichever window reported them.
    Level* levelAt(int x, int y, int& entry, std::size_t& index) {
        // Searched from the deepest level down, because a submenu may overlap its parent and then
        // lies on top.
        for (std::size_t i = levels.size(); i-- > 0;) {
            Level& l = *levels[i];
            if (x >= l.left && x < l.left + l.width() && y >= l.top && y < l.top + l.height()) {
                entry = l.entryAt(x - l.left, y - l.top);
                index = i;
                return &l;
            }
        }
        return nullptr;
    }

    void pointer(int type, int x, int y) {
        int entry = -1;
        std::size_t index = 0;
        Level* l = levelAt(x, y, entry, index);
        if (type == ButtonPress) {
            if (!l) {
                cancel();  // a click outside dismisses the menu
                return;
            }
            pressed = true;
        }
        if (!l) return;
        // Moving within the selected entry does nothing, so its submenu is not closed and reopened
        // at each motion. Moving into the submenu leaves the parent's selection alone, as the
        // deeper level is the one found.
        if (entry >= 0 && entry != l->selected) {
            const auto& e = l->menu.entries()[static_cast<std::size_t>(entry)];
            l->selected = PopupMenu::selectable(e) ? entry : -1;
            l->repaint();
            closeAfter(index);
            if (e.submenu) openSubmenu(index, false);
        }
        // Separators and greyed entries set the selection to -1 above, so they can't match here
        // and a release on them leaves the menu open.
        if (type == ButtonRelease && pressed && entry >= 0 && entry == l->selected) choose(index);
    }
};

void Level::draw(cairo_t* cr) {
    setColour(cr, themeColours[8]);
    cairo_paint(cr);
    setColour(cr, themeColours[7]);
    cairo_set_line_width(cr, 1);
    // The half pixel centres the one-pixel line on a pixel row; on whole coordinates it would
    // smear over two.
    cairo_rectangle(cr, 0.5, 0.5, width() - 1, height() - 1);
    cairo_stroke(cr);
    const int pad = scaleToDpi(24);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto& e = menu.entries()[i];
        const Box& b = boxes[i];
        if (e.flags & MenuFlag::kSeparator) {
            setColour(cr, themeColours[7]);
            const double y = b.top + b.height() / 2 + 0.5;
            cairo_move_to(cr, b.left + 4, y);
            cairo_line_to(cr, b.right - 4, y);
            cairo_stroke(cr);
            continue;
        }
        if (static_cast<int>(i) == selected) {
            setColour(cr, themeColours[4]);
            cairo_rectangle(cr, b.left, b.top, b.width(), b.height());
            cairo_fill(cr);
        }
        setColour(cr, (e.flags & MenuFlag::kGrayed) ? themeColours[10] : themeColours[11]);
        // Must be the font size that open measured with, or the texts no longer fit their columns.
        TextLine line(e.text, session_.fontSize());
        line.draw(cr, b.left + pad, b.top + (b.height() - line.height()) / 2);
        // The marks scale with the row. In a row 20 high with a pad of 24, unit is 3.33, so the
        // check mark runs from 8.67 to 15.33, centred in the left pad.
        const double mid = b.top + b.height() / 2.0, unit = b.height() / 6.0;
        if (e.flags & MenuFlag::kChecked) {
            cairo_move_to(cr, b.left + pad / 2.0 - unit, mid);
            cairo_line_to(cr, b.left + pad / 2.0 - unit / 3, mid + unit);
            cairo_line_to(cr, b.left + pad / 2.0 + unit, mid - unit);
            cairo_stroke(cr);
        }
        if (e.submenu) {
            cairo_move_to(cr, b.right - pad / 2.0 - unit / 2, mid - unit);
            cairo_line_to(cr, b.right - pad / 2.0 + unit / 2, mid);
            cairo_line_to(cr, b.right - pad / 2.0 - unit / 2, mid + unit);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    }
}

void Level::onEvent(XEvent& e) {
    switch (e.type) {
        case KeyPress:
            session_.key(XLookupKeysym(&e.xkey, 0));
            break;
        case ButtonPress:
        case ButtonRelease:
            // Wheel steps arrive as buttons 4 and up; let through, one outside the menu would
            // dismiss it. Root coordinates are used because a grabbed event is reported to the
            // first window even when the pointer is over a submenu.
            if (e.xbutton.button <= 3) session_.pointer(e.type, e.xbutton.x_root, e.xbutton.y_root);
            break;
        case MotionNotify:
            session_.pointer(MotionNotify, e.xmotion.x_root, e.xmotion.y_root);
            break;
        default:
            break;
    }
}

}  // namespace

int PopupMenu::popup(int screenX, int screenY, const std::function<void(Window)>& shown) {
    // Reset before the early returns, so chosenMenu does not keep an earlier answer when this call
    // gives -1.
    chosen_ = nullptr;
    // The owner is closing: nothing is chosen, nothing shows.
    if (waitsCancelled()) return -1;
    Display* d = Connection::acquire();
    if (!d) return -1;
    Session session;
    session.open(*this, screenX, screenY);
    Level& first = *session.levels.front();
    // The bound is for a server that never shows it: on a command's fiber the map is seen only
    // at the host's idles, and a slow start of those (a second under the thread checker) must not
    // drop the menu.
    if (!first.valid() || waitForUser([&] { return first.viewable(); }, 5000) != WaitEnd::answered) {
        // The windows go while the connection is still held; the normal end below keeps the same
        // order.
        session.levels.clear();
        Connection::release();
        return -1;
    }
    // The grabs: a button still held from the click that opened the menu can delay them. Tried
    // for half a second, the events of the tries between handled.
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const std::int64_t grabEnd = nowMs() + 500;
    // Tracked apart, so that a grab already obtained is not asked for again and only those
    // obtained are given back. When time runs out the menu goes on without the missing one.
    bool grabbed = false, keyboard = false;
    for (;;) {
        if (!grabbed)
            grabbed = XGrabPointer(d, first.handle(), False, mask, GrabModeAsync, GrabModeAsync, None, None,
                                   CurrentTime) == GrabSuccess;
        if (!keyboard)
            keyboard =
                XGrabKeyboard(d, first.handle(), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if ((grabbed && keyboard) || nowMs() >= grabEnd || waitsCancelled() || !Connection::display()) break;
        pauseForEvents(10);
    }
    if (shown && Connection::display()) shown(first.handle());
    // The menu's own events answer it; a cancelled wait chooses nothing.
    if (waitForUser([&] { return session.done; }) != WaitEnd::answered) session.cancel();
    // The display can be lost during the wait, and d must not be used then. The flush sends the
    // ungrabs at once instead of leaving them in Xlib's buffer.
    if (Connection::display()) {
        if (grabbed) XUngrabPointer(d, CurrentTime);
        if (keyboard) XUngrabKeyboard(d, CurrentTime);
        XFlush(d);
    }
    session.levels.clear();
    chosen_ = session.chosen;
    Connection::release();
    return session.result;
}

}  // namespace TQ::X11
