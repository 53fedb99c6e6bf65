// Pictures of a window as the screen shows it, taken from the root window at the window's place
// on a display connection of the grabber's own (a recorder's thread never shares the editor's).
// What lies off the screen, and the whole picture of a window that is unmapped or gone, comes
// out black: X errors on this connection are caught, never fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace TQ::Media {

class WindowGrab {
public:
    WindowGrab();
    ~WindowGrab();
    WindowGrab(const WindowGrab&) = delete;
    WindowGrab& operator=(const WindowGrab&) = delete;

    /// Opens the display ($DISPLAY) and takes the window's size now; window 0 is the whole
    /// screen. False with the reason in `why` when there is no display or no such window.
    bool open(std::uint64_t window, std::string* why = nullptr);
    int width() const { return width_; }
    int height() const { return height_; }

    /// Fills width x height pixels of 4 bytes (blue, green, red, 0), rows `stride` bytes apart,
    /// with what the screen shows where the window is now. False (and all black) when the window
    /// is not viewable or gone.
    bool grab(std::uint64_t window, std::uint8_t* bgra, std::ptrdiff_t stride);

private:
    struct State;
    std::unique_ptr<State> state_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace TQ::Media
