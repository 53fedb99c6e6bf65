/*
 * Lets the user edit a path in a small dialog and waits for the decision. Key and close events
 * change the text and the outcome inside the window object, while runPathEntry waits for the
 * outcome to leave 0. The caller's path is written only after acceptance.
 */
#include "platform/x11/PathEntry.h"

#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "platform/x11/Input.h"
#include "platform/x11/OwnWindow.h"
#include "platform/x11/Text.h"
#include "platform/x11/UserWait.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

namespace TQ::X11 {

namespace {

class EntryWindow : public OwnWindow {
public:
    EntryWindow(Box bounds, Window owner, const std::string& title, std::string initial)
        : OwnWindow(bounds, false, owner, title), text(std::move(initial)) {}

    std::string text;
    int outcome = 0;  // 1 accepted, -1 cancelled

protected:
    void draw(cairo_t* cr) override {
        setColour(cr, themeColours[8]);
        cairo_paint(cr);
        const int margin = scaleToDpi(12), size = scaleToDpi(13);
        TextLine hint("Type the path and press Return (Escape cancels):", size);
        setColour(cr, themeColours[17]);
        hint.draw(cr, margin, margin);
        const double top = margin + hint.height() + scaleToDpi(6);
        const double boxHeight = scaleToDpi(24);
        setColour(cr, themeColours[12]);
        cairo_rectangle(cr, margin, top, width() - 2 * margin, boxHeight);
        cairo_fill(cr);
        TextLine line(text, size);
        // The end of a long path stays in sight.
        const double room = width() - 2 * margin - scaleToDpi(8);
        // Text wider than the room is shifted left by the excess. With unscaled sizes and a 520
        // wide window the room is 488, so a 600 wide line starts at 16 - 112 = -96 and ends at
        // 504, just inside the field.
        const double x = margin + scaleToDpi(4) - std::max(0.0, line.width() - room);
        cairo_save(cr);
        cairo_rectangle(cr, margin, top, width() - 2 * margin, boxHeight);
        cairo_clip(cr);
        setColour(cr, themeColours[11]);
        line.draw(cr, x, top + (boxHeight - line.height()) / 2);
        // The caret stands after the last character, since typing and deleting happen only at the
        // end.
        cairo_rectangle(cr, x + line.width() + 1, top + 4, 1, boxHeight - 8);
        cairo_fill(cr);
        cairo_restore(cr);
    }

    void onEvent(XEvent& e) override {
        switch (e.type) {
            case MapNotify: {
                ErrorTrap trap(display_);
                // X gives the focus only to a viewable window, so this waits for MapNotify; the
                // trap covers a window that is unmapped again by then.
                XSetInputFocus(display_, handle(), RevertToParent, CurrentTime);
                break;
            }
            case KeyPress: {
                // Index 0 is the key's unshifted symbol, so these comparisons hold whatever Shift
                // does.
                const KeySym k = XLookupKeysym(&e.xkey, 0);
                if (k == XK_Return || k == XK_KP_Enter) {
                    // Return on an empty line leaves the dialog open.
                    if (!text.empty()) outcome = 1;
                } else if (k == XK_Escape) {
                    outcome = -1;
                } else if (k == XK_BackSpace) {
                    if (!text.empty()) text.pop_back();
                } else if (e.xkey.state & ControlMask) {
                    // Other Control combinations end here too, so they insert nothing.
                    if (k == XK_u) text.clear();
                } else {
                    const KeyCode key = translateKey(e.xkey);
                    if (key.translated >= 0x20 && key.translated != 0x7F) text += static_cast<char>(key.translated);
                }
                repaint();
                break;
            }
            case ClientMessage:
                if (static_cast<Atom>(e.xclient.data.l[0]) == Connection::atom("WM_DELETE_WINDOW")) outcome = -1;
                break;
            default:
                break;
        }
    }
};

}  // namespace

bool runPathEntry(const std::string& title, std::string& path, Window owner, const std::function<void(Window)>& shown) {
    // The owner is closing: cancelled without showing.
    if (waitsCancelled() || !Connection::acquire()) return false;
    bool accepted = false;
    {
        const int width = scaleToDpi(520), height = scaleToDpi(80);
        EntryWindow entry(centredOver(owner, width, height), owner, title.empty() ? "File" : title, path);
        if (entry.valid()) entry.show();
        // A window that isn't mapped within the limit counts as not accepted.
        if (entry.valid() && waitForUser([&] { return entry.viewable(); }, 1000) == WaitEnd::answered) {
            if (shown) shown(entry.handle());
            // A cancelled wait leaves the outcome open: not accepted.
            waitForUser([&] { return entry.outcome != 0; });
            accepted = entry.outcome > 0;
            if (accepted) path = entry.text;
        }
    }
    // The inner scope has already destroyed the window, so this share of the connection outlives
    // it.
    Connection::release();
    return accepted;
}

}  // namespace TQ::X11
