// The help interface through which the editor drives a help panel, and what a panel needs of the
// editor that owns it. Everything here runs on the user-interface thread: the engine's events
// for the panel reach it through the engine's help inbox, which the editor's update empties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace TQ {

class IDrawContext;
struct KeyCode;
struct LiveEvent;
struct Rect;

/// What a help panel of the main window asks of its editor. A help window's panel has none.
class HelpOwner {
public:
    virtual ~HelpOwner() = default;
    /// The stored detections of the song's video: their frame count and current frame.
    virtual std::uint32_t detectionFrames() { return 0; }
    virtual std::uint32_t currentDetectionFrame() { return 0; }
    /// Selects a stored frame (past the last: the last), feeds its scene and writes the labels.
    virtual bool selectDetectionFrame(std::uint32_t) { return false; }
    /// Draws the current stored frame's detections over the video's `area` (the overlay's
    /// picture, transparent where nothing is drawn). False when there are none to draw.
    virtual bool drawDetections(IDrawContext&, const Rect&) { return false; }
    /// The keyboard focus goes back to the editor's client frame.
    virtual void focusEditor() {}
    /// A page's event for this editor's engine, as if it came from the engine's link.
    virtual bool sendToEngine(const LiveEvent&) { return false; }
    /// A key that reached the panel's own window (the page's view does not have the focus):
    /// the editor's, as if typed in its window.
    virtual void key(const KeyCode&) {}
    /// The open song's text page ("~tqmotmp.htm"), empty when it has none.
    virtual std::string songTextPage() { return {}; }
};

class IHelp {
public:
    /// The longest message text a page may post; a longer one is refused whole, never cut.
    static constexpr std::size_t kMaxMessageBytes = 1024;

    virtual ~IHelp() = default;

    virtual void show(bool on) = 0;
    virtual bool isVisible() = 0;
    /// Whether keys go on to the pattern editor while the panel shows: never for the help.
    virtual bool passesKeys() { return false; }
    virtual bool handleEvent(const LiveEvent& event) = 0;
    /// A page's message: parsed as an engine event and handled. Refused (false, logged) when it
    /// is longer than kMaxMessageBytes, holds anything but printable ASCII, or does not parse.
    virtual bool handleEventText(std::string_view text);
    virtual bool setWidth(int width) = 0;
    virtual int width() = 0;
    /// Stores the splitter's state; answers whether `resizing` changed.
    virtual bool setResizing(bool resizingNow, bool hoverNow);
    bool isResizing(bool includeHover) const { return resizing || (includeHover && hover); }

    /// The name of the tutorial archive whose text shows, or the page last asked for.
    std::string page = "Welcome.htm";
    bool tutorialText = false;
    bool videoOverlay = false;
    bool resizing = false;
    bool hover = false;
    /// Page messages refused, for the log and tests.
    std::uint64_t droppedMessages = 0;
};

}  // namespace TQ
