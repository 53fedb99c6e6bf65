// The forms of the program's top-level JUCE windows on X: the window manager's frame, borderless
// full screen, maximised, the dark title bar. Each acts on the native window of the component's
// peer (nothing when it has none yet) through a connection of its own. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace TQ::Host {

/// The window manager draws a frame with a title bar around it ("has a caption").
bool hasFrame(juce::Component& window);
void setFrame(juce::Component& window, bool framed);
/// The window manager holds it full screen, or maximised in both directions.
bool hasFullScreenState(juce::Component& window);
bool hasMaximisedState(juce::Component& window);
void setFullScreenState(juce::Component& window, bool fullScreen);
void setMaximisedState(juce::Component& window, bool maximised);
/// A window manager runs that acts on the state requests (else the program sizes its windows).
bool windowManagerRuns();
/// Asks for a dark title bar ("_GTK_THEME_VARIANT" dark).
void setDarkTitleBar(juce::Component& window);
/// The name window managers and tools read ("_NET_WM_NAME"); JUCE sets only WM_NAME, as UTF-8.
void setWindowManagerName(juce::Component& window, const juce::String& name);
/// Before the window is mapped: the window manager is to keep the place the program gave it
/// (JUCE's later size hints drop that word). Done when the server has it, so a map that follows
/// on JUCE's connection comes after.
void keepPlaceOnMap(juce::Component& window);
/// Once the window manager has framed the window: puts its frame's corner at `corner` unless it
/// is there, the window made smaller and the corner moved as far as the whole frame needs to lie
/// in the screen's work area. False while the frame is not known yet (nothing asked).
bool settleFrameAt(juce::Component& window, juce::Point<int> corner);
/// The same from where the frame's corner is now; false while the frame is not known yet.
bool fitFrameInWorkArea(juce::Component& window);
/// The screen's work area (_NET_WORKAREA of the current desktop, else the screen); empty without
/// a display.
juce::Rectangle<int> workArea();
/// A plug-in's editor window is the first child of the peer's X window: moved and sized to where
/// `editor` lies in its top-level window, and mapped without a raise; false when there is none yet.
bool placeFirstChildWindow(juce::Component& editor);
/// The screen's dots per inch ("Xft.dpi"), else 96.
int screenDpi();

/// JUCE reads its X connection only when the socket has data. A reply it waits for outside that
/// reader (a timer asking whether a window is minimised) takes the events that came before it into
/// Xlib's queue, where they stay until more data arrives: a close request then waits for the next
/// mouse move, for ever in a window that only the library draws into. While one of these lives,
/// every event that enters the queue of JUCE's connection and every request made on it rings an
/// event descriptor in JUCE's loop; the loop's turn for it looks at the queue (no request to the
/// server) and, when events wait there, sends one of JUCE's windows a message JUCE ignores, so that
/// its reader wakes and takes them all. Idle, nothing rings: no timer runs. One at a time (a second
/// stays inert while the first lives).
class QueuedEventWake {
public:
    QueuedEventWake();
    ~QueuedEventWake();
    QueuedEventWake(const QueuedEventWake&) = delete;
    QueuedEventWake& operator=(const QueuedEventWake&) = delete;

    /// How often the loop has looked at the queue since this was made (tests: idle, it stays).
    int looks() const { return looks_; }

private:
    void look();

    int descriptor_ = -1;
    int looks_ = 0;
    bool installed_ = false;
};

}  // namespace TQ::Host
