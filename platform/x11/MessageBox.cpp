/*
 * Shows a message box and blocks in a nested wait until it is answered. runMessageBox takes the
 * buttons, icon and default button from the bits of the type, measures the text, lays out the
 * window and hands it all to a BoxWindow. That window turns keys, clicks and close requests into a
 * nonzero answer, which is what the wait looks for. A box that can't be shown, or whose wait ends
 * early, falls back on System::cautiousAnswer. The window is destroyed before the connection is
 * released.
 */
#include "platform/x11/MessageBox.h"

#include "platform/Desktop.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "platform/x11/OwnWindow.h"
#include "platform/x11/Text.h"
#include "platform/x11/UserWait.h"
#include "platform/x11/WindowForms.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace TQ::X11 {

namespace {

const char* label(int answer) {
    switch (answer) {
        case MessageBoxAnswer::kOk:
            return "OK";
        case MessageBoxAnswer::kCancel:
            return "Cancel";
        case MessageBoxAnswer::kAbort:
            return "Abort";
        case MessageBoxAnswer::kRetry:
            return "Retry";
        case MessageBoxAnswer::kIgnore:
            return "Ignore";
        case MessageBoxAnswer::kYes:
            return "Yes";
        case MessageBoxAnswer::kNo:
            return "No";
        case MessageBoxAnswer::kTryAgain:
            return "Try Again";
        case MessageBoxAnswer::kContinue:
            return "Continue";
        default:
            return "";
    }
}

// Carriage returns are dropped, so both common line endings split alike. Empty lines inside the
// text stay and those at the end go: "a\r\n\r\nb\n" gives "a", "" and "b". At least one line is
// returned, even for empty text.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    lines.push_back(line);
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

// The button boxes and answers_ run parallel: focused_ and pressed_ index both, and the order is
// that of messageBoxButtons.
class BoxWindow : public OwnWindow {
public:
    BoxWindow(Box bounds, Window owner, const std::string& caption, std::vector<std::string> lines,
              std::vector<int> answers, std::vector<Box> buttonBoxes, int focused, int icon)
        : OwnWindow(bounds, false, owner, caption),
          buttons(std::move(buttonBoxes)),
          lines_(std::move(lines)),
          answers_(std::move(answers)),
          focused_(focused),
          icon_(icon) {}

    std::vector<Box> buttons;
    // 0 means still open, so the answer codes of the buttons must be nonzero.
    int answer = 0;

protected:
    void draw(cairo_t* cr) override {
        setColour(cr, themeColours[8]);
        cairo_paint(cr);
        const int margin = scaleToDpi(16), size = scaleToDpi(13);
        int x = margin;
        if (icon_) {
            // A coloured disc marks errors (red), questions (blue), warnings (amber) and notes.
            const unsigned colours[] = {0, 0xC03030FF, 0x4084C0FF, 0xD0A020FF, 0x4084C0FF};
            // The clamp keeps icon numbers above 4 inside the array; entry 0 just fills the place
            // of "no icon", which does not get here.
            setColour(cr, colours[std::clamp(icon_, 1, 4)]);
            const double r = scaleToDpi(12);
            cairo_arc(cr, margin + r, margin + r, r, 0, 2 * std::numbers::pi);
            cairo_fill(cr);
            // Has to match iconW in runMessageBox, which reserves the same disc and margin:
            // unscaled, the text starts at 16 + 24 + 16 = 56.
            x += scaleToDpi(24) + margin;
        }
        setColour(cr, themeColours[11]);
        int y = margin;
        for (const std::string& l : lines_) {
            // An empty line is drawn as a space so that it keeps a line's height. The measuring in
            // runMessageBox does the same and rounds up each line too, so the drawn text fills
            // exactly the height reserved.
            TextLine line(l.empty() ? " " : l, size);
            line.draw(cr, x, y);
            y += static_cast<int>(std::ceil(line.height()));
        }
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const Box& b = buttons[i];
            setColour(cr, static_cast<int>(i) == pressed_ ? themeColours[3] : themeColours[7]);
            cairo_rectangle(cr, b.left, b.top, b.width(), b.height());
            cairo_fill(cr);
            if (static_cast<int>(i) == focused_) {
                setColour(cr, themeColours[6]);
                cairo_set_line_width(cr, 1);
                // Puts a one-pixel line on pixel centres, one pixel inside the button: at a width
                // of 88 it runs from 1.5 to 86.5.
                cairo_rectangle(cr, b.left + 1.5, b.top + 1.5, b.width() - 3, b.height() - 3);
                cairo_stroke(cr);
            }
            setColour(cr, themeColours[11]);
            TextLine text(label(answers_[i]), size);
            text.draw(cr, b.left + (b.width() - text.width()) / 2, b.top + (b.height() - text.height()) / 2);
        }
    }

    void onEvent(XEvent& e) override {
        switch (e.type) {
            case KeyPress:
                key(XLookupKeysym(&e.xkey, 0), e.xkey.state);
                break;
            case ButtonPress:
                if (e.xbutton.button == Button1) {
                    // A press just marks the button. The answer comes with the release over the
                    // same button, so sliding off before letting go takes the click back.
                    pressed_ = buttonAt(e.xbutton.x, e.xbutton.y);
                    repaint();
                }
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1) {
                    const int at = buttonAt(e.xbutton.x, e.xbutton.y);
                    // Both values are -1 when press and release miss the buttons, hence the test
                    // for at >= 0 before indexing.
                    if (at >= 0 && at == pressed_) answer = answers_[static_cast<std::size_t>(at)];
                    pressed_ = -1;
                    repaint();
                }
                break;
            case MapNotify: {
                // Focus can be given only to a viewable window, so this waits for the map event.
                // The window may be unmapped again before the server handles the request, which is
                // then an X error; the trap is there for that.
                ErrorTrap trap(display_);
                XSetInputFocus(display_, handle(), RevertToParent, CurrentTime);
                break;
            }
            case ClientMessage:
                // The first data item of a window manager protocol message names the protocol.
                if (static_cast<Atom>(e.xclient.data.l[0]) == Connection::atom("WM_DELETE_WINDOW")) dismiss();
                break;
            default:
                break;
        }
    }

private:
    int buttonAt(int x, int y) const {
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (x >= buttons[i].left && x < buttons[i].right && y >= buttons[i].top && y < buttons[i].bottom)
                return static_cast<int>(i);
        return -1;
    }

    // Escape and the close button answer Cancel, or OK in a box that has only OK; boxes without
    // either can only be answered by a button.
    void dismiss() {
        for (int a : answers_)
            if (a == MessageBoxAnswer::kCancel) answer = a;
        if (answers_.size() == 1 && answers_[0] == MessageBoxAnswer::kOk) answer = MessageBoxAnswer::kOk;
    }

    void key(KeySym k, unsigned state) {
        const int n = static_cast<int>(answers_.size());
        switch (k) {
            case XK_Tab:
            case XK_ISO_Left_Tab:
                // Going back is done by adding n - 1, which keeps the index from turning negative:
                // with three buttons, Shift+Tab on the first gives (0 + 2) % 3 = 2, the last. n is
                // at least 1, as messageBoxButtons returns no empty list.
                focused_ = (focused_ + ((state & ShiftMask) || k == XK_ISO_Left_Tab ? n - 1 : 1)) % n;
                repaint();
                break;
            case XK_Right:
                focused_ = (focused_ + 1) % n;
                repaint();
                break;
            case XK_Left:
                focused_ = (focused_ + n - 1) % n;
                repaint();
                break;
            case XK_Return:
            case XK_KP_Enter:
            case XK_space:
                // The keyboard answers on the press already, unlike the mouse, and takes the
                // focused button.
                answer = answers_[static_cast<std::size_t>(focused_)];
                break;
            case XK_Escape:
                dismiss();
                break;
            default:
                break;
        }
    }

    std::vector<std::string> lines_;
    std::vector<int> answers_;
    int focused_ = 0;
    int pressed_ = -1;
    int icon_ = 0;
};

// A box stays in sight: transient for the owner's top-level window, modal and kept above, so
// that a window manager places it over its owner, never under the host's window.
void keepInSight(Display* d, Window box, Window owner) {
    ErrorTrap trap(d);
    if (const Window top = managedTopLevel(d, owner)) XSetTransientForHint(d, box, top);
    trap.sync();
    // Window managers read this property when the window is mapped, and later changes need a
    // message to the root window, so the call has to come before show.
    const Atom states[] = {Connection::atom("_NET_WM_STATE_MODAL"), Connection::atom("_NET_WM_STATE_ABOVE")};
    // Xlib takes format 32 data as an array of longs, which is what Atom is, so the array can be
    // passed as it stands.
    XChangeProperty(d, box, Connection::atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 2);
}

}  // namespace

std::vector<int> messageBoxButtons(int type) {
    using namespace MessageBoxAnswer;
    // The low four bits choose the set. The order is that of the buttons from left to right, and
    // the default button's number counts in it.
    switch (type & 0x0F) {
        case MessageBoxType::kOkCancel:
            return {kOk, kCancel};
        case MessageBoxType::kAbortRetryIgnore:
            return {kAbort, kRetry, kIgnore};
        case MessageBoxType::kYesNoCancel:
            return {kYes, kNo, kCancel};
        case MessageBoxType::kYesNo:
            return {kYes, kNo};
        case MessageBoxType::kRetryCancel:
            return {kRetry, kCancel};
        case MessageBoxType::kCancelTryContinue:
            return {kCancel, kTryAgain, kContinue};
        default:
            // An unknown set still gets one button, so the box can be answered.
            return {kOk};
    }
}

int runMessageBox(const std::string& text, const std::string& caption, int type, Window owner,
                  const std::function<void(Window, const std::vector<Box>&)>& shown) {
    // The owner is closing: the box answers as its cancel would, without showing.
    if (waitsCancelled()) return System::cautiousAnswer(type);
    Display* d = Connection::acquire();
    if (!d) return 0;
    const std::vector<int> answers = messageBoxButtons(type);
    const std::vector<std::string> lines = splitLines(text);
    // The icon is in bits 4 to 7 and the default button in bits 8 to 11: type 0x120 has icon 2 and
    // default button 1, the second one.
    const int margin = scaleToDpi(16), size = scaleToDpi(13), icon = (type >> 4) & 0x0F;
    const int buttonW = scaleToDpi(88), buttonH = scaleToDpi(26), gap = scaleToDpi(8);
    int textW = 0, textH = 0;
    for (const std::string& l : lines) {
        TextLine line(l.empty() ? " " : l, size);
        textW = std::max(textW, static_cast<int>(std::ceil(line.width())));
        textH += static_cast<int>(std::ceil(line.height()));
    }
    const int iconW = icon ? scaleToDpi(24) + margin : 0;
    const int n = static_cast<int>(answers.size());
    const int buttonsW = n * buttonW + (n - 1) * gap;
    // Three unscaled buttons need 3 * 88 + 2 * 8 = 280. A text 300 wide with an icon needs 40 +
    // 300 = 340, so the box becomes 340 + 32 = 372 wide.
    const int width = std::min(std::max(iconW + textW, buttonsW) + 2 * margin, kMaxFrameWidth);
    // The three margins lie above the text, between text and buttons, and below the buttons.
    const int height = std::min(std::max(textH, icon ? scaleToDpi(24) : 0) + 3 * margin + buttonH, kMaxFrameHeight);
    std::vector<Box> buttons;
    // The row is aligned right: in a box 372 wide it starts at 372 - 16 - 280 = 76, and its last
    // button ends at 356, one margin from the edge.
    int x = width - margin - buttonsW;
    for (int i = 0; i < n; ++i, x += buttonW + gap)
        buttons.push_back({x, height - margin - buttonH, x + buttonW, height - margin});
    // A default number past the last button falls on the last one, which keeps focused_ a valid
    // index.
    const int focused = std::min(n - 1, (type >> 8) & 0x0F);  // the default button
    int answer = 0;
    {
        // The inner block ends the window's life before Connection::release below.
        BoxWindow box(centredOver(owner, width, height), owner, caption, lines, answers, buttons, focused, icon);
        if (box.valid()) {
            keepInSight(d, box.handle(), owner);
            box.show();
            // Made and shown before the wait, destroyed after the answer; a box the server never
            // shows within a second is given up as before.
            if (waitForUser([&] { return box.viewable(); }, 1000) == WaitEnd::answered) {
                if (shown) shown(box.handle(), box.buttons);
                waitForUser([&] { return box.answer != 0; });
                // A cancelled wait leaves this 0, so the result of waitForUser needs no check
                // here.
                answer = box.answer;
            }
        }
    }
    Connection::release();
    // 0 covers a window that could not be made, one that was not shown in time and a wait that
    // ended early.
    return answer ? answer : System::cautiousAnswer(type);
}

}  // namespace TQ::X11
