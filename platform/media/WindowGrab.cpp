/*
 * Copies a rectangle of the root window into the caller's buffer in two stages. open() connects,
 * fixes the picture size and prepares a shared-memory image where it can; grab() then finds the
 * window's present place, clips it to the screen, reads those pixels and converts them. X reports
 * errors through one process-wide handler, so a grabber's connection is registered in gGrabbers
 * and its errors come back in the thread's gLastError. The code therefore clears that value, sends
 * its requests and calls XSync before reading it. State owns the connection and the segment and
 * releases both in its destructor.
 */
#include "platform/media/WindowGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace TQ::Media {

namespace {

// The error handler is the process's: ours catches the errors of grabbers' connections and
// hands every other to the handler it replaced (the editor's connection has its own).
std::mutex gErrorsLock;
std::set<Display*> gGrabbers;
XErrorHandler gPrevious = nullptr;
// Per thread, because Xlib calls the handler on the thread that is reading the connection, which
// is the one inside XSync here. Two grabbers on two threads so never see each other's errors.
thread_local int gLastError = 0;

int onError(Display* display, XErrorEvent* error) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(gErrorsLock);
        if (gGrabbers.count(display)) {
            gLastError = error->error_code;
            return 0;
        }
        // Copied under the lock but called after it is released, so a handler that is slow or
        // comes back into this code cannot block on gErrorsLock.
        previous = gPrevious;
    }
    return previous ? previous(display, error) : 0;
}

// Must run before the first request that may fail; the handler is installed once and stays for the
// life of the process. Setting it under the lock makes an error that arrives meanwhile wait until
// gPrevious is known.
void watch(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        std::lock_guard<std::mutex> lock(gErrorsLock);
        gPrevious = XSetErrorHandler(onError);
    });
    std::lock_guard<std::mutex> lock(gErrorsLock);
    gGrabbers.insert(display);
}

void unwatch(Display* display) {
    std::lock_guard<std::mutex> lock(gErrorsLock);
    gGrabbers.erase(display);
}

// The position of a mask's lowest set bit: the shift of its channel, for any 24/32-bit visual.
int shiftOf(unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; }

}  // namespace

struct WindowGrab::State {
    Display* display = nullptr;
    Window root = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    bool shm = false;
    XShmSegmentInfo segment{};
    XImage* shared = nullptr;

    // The server lets go of the segment first, and XSync waits until it has, before the image and
    // our own mapping go. The connection is unwatched only after a last XSync, so late errors
    // still reach our handler, and before XCloseDisplay, since a later connection could get the
    // same address.
    ~State() {
        if (!display) return;
        if (shared) {
            XShmDetach(display, &segment);
            XSync(display, False);
            XDestroyImage(shared);
            shmdt(segment.shmaddr);
        }
        XSync(display, False);
        unwatch(display);
        XCloseDisplay(display);
    }
};

WindowGrab::WindowGrab() = default;
// Defined here because unique_ptr needs the complete State to delete it.
WindowGrab::~WindowGrab() = default;

bool WindowGrab::open(std::uint64_t window, std::string* why) {
    state_.reset();
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        state_.reset();
        return false;
    };
    auto s = std::make_unique<State>();
    s->display = XOpenDisplay(nullptr);
    if (!s->display) return fail("no X display");
    watch(s->display);
    // From here fail() closes the connection by resetting state_.
    state_ = std::move(s);
    State& st = *state_;
    st.root = DefaultRootWindow(st.display);
    st.screenWidth = DisplayWidth(st.display, DefaultScreen(st.display));
    st.screenHeight = DisplayHeight(st.display, DefaultScreen(st.display));
    const Window target = window ? static_cast<Window>(window) : st.root;
    // An error left from an earlier call would otherwise be taken for a missing window.
    gLastError = 0;
    XWindowAttributes attributes{};
    const Status got = XGetWindowAttributes(st.display, target, &attributes);
    XSync(st.display, False);
    if (!got || gLastError) return fail("no such window");
    width_ = attributes.width;
    height_ = attributes.height;
    if (width_ <= 0 || height_ <= 0) return fail("the window has no size");

    // Shared memory spares a copy through the socket; without it (a remote display) XGetImage.
    if (XShmQueryExtension(st.display)) {
        Visual* visual = DefaultVisual(st.display, DefaultScreen(st.display));
        const int depth = DefaultDepth(st.display, DefaultScreen(st.display));
        // Created without pixels first: the image's bytes_per_line, which includes row padding,
        // decides how large the segment must be.
        st.shared = XShmCreateImage(st.display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &st.segment,
                                    static_cast<unsigned>(width_), static_cast<unsigned>(height_));
        if (st.shared) {
            st.segment.shmid = shmget(
                IPC_PRIVATE,
                static_cast<std::size_t>(st.shared->bytes_per_line) * static_cast<std::size_t>(st.shared->height),
                IPC_CREAT | 0600);
            // shmat reports failure as -1, not null; a failed shmget is given the same value, so
            // one test below covers both.
            st.segment.shmaddr = st.segment.shmid >= 0 ? static_cast<char*>(shmat(st.segment.shmid, nullptr, 0))
                                                       : reinterpret_cast<char*>(-1);
            st.segment.readOnly = False;
            bool attached = false;
            if (st.segment.shmaddr != reinterpret_cast<char*>(-1)) {
                st.shared->data = st.segment.shmaddr;
                gLastError = 0;
                // XShmAttach only queues the request. A refusal by the server arrives as an X
                // error during XSync, so both results count.
                attached = XShmAttach(st.display, &st.segment) && (XSync(st.display, False), gLastError == 0);
            }
            // Marked for removal at once: it goes when both sides have detached, even after a crash.
            if (st.segment.shmid >= 0) shmctl(st.segment.shmid, IPC_RMID, nullptr);
            // Undoes the client's half and leaves shared null, which sends grab() to XGetImage;
            // open() still succeeds.
            if (!attached) {
                if (st.segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(st.segment.shmaddr);
                st.shared->data = nullptr;
                XDestroyImage(st.shared);
                st.shared = nullptr;
            }
        }
    }
    return true;
}

bool WindowGrab::grab(std::uint64_t window, std::uint8_t* bgra, std::ptrdiff_t stride) {
    // Blackened before any check, so every early return leaves a black picture. Going row by row
    // leaves the bytes between rows untouched.
    for (int y = 0; y < height_; ++y) std::memset(bgra + y * stride, 0, static_cast<std::size_t>(width_) * 4);
    if (!state_) return false;
    State& s = *state_;
    const Window target = window ? static_cast<Window>(window) : s.root;
    gLastError = 0;
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    bool viewable = XGetWindowAttributes(s.display, target, &attributes) && attributes.map_state == IsViewable;
    // Gives the place of the window's inner corner on the root, whatever its parents are. For the
    // root itself x and y stay 0.
    if (viewable && target != s.root) viewable = XTranslateCoordinates(s.display, target, s.root, 0, 0, &x, &y, &child);
    XSync(s.display, False);
    if (!viewable || gLastError) return false;

    // The part of the window's place that lies on the screen.
    const int left = std::max(x, 0), top = std::max(y, 0);
    // The size is the one open() took, so a window that has grown since is cropped. With width 800
    // at x = -100 on a 1920 wide screen, left is 0 and right is 700: 700 columns are read.
    const int right = std::min(x + width_, s.screenWidth), bottom = std::min(y + height_, s.screenHeight);
    // A window wholly off the screen is still a success, with a black picture.
    if (right <= left || bottom <= top) return true;
    XImage* image = nullptr;
    bool own = false;
    // The shared image has a fixed size and the server fills all of it, so it serves only when
    // nothing is clipped.
    if (s.shared && left == x && top == y && right - left == width_ && bottom - top == height_) {
        if (XShmGetImage(s.display, s.root, s.shared, x, y, AllPlanes)) image = s.shared;
    }
    if (!image) {
        image = XGetImage(s.display, s.root, left, top, static_cast<unsigned>(right - left),
                          static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
        own = image != nullptr;
    }
    XSync(s.display, False);
    if (!image || gLastError) {
        if (own) XDestroyImage(image);
        return false;
    }
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    // With this layout a pixel can be copied as one word; other layouts go through XGetPixel and
    // the channel masks.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && rs == 16 && gs == 8 && bs == 0;
    for (int row = 0; row < bottom - top; ++row) {
        // Skips the black margin above and to the left. In the example above, left - x is 100, so
        // each row starts 400 bytes in.
        std::uint8_t* out = bgra + (top - y + row) * stride + static_cast<std::ptrdiff_t>(left - x) * 4;
        if (direct) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(image->data + row * image->bytes_per_line);
            for (int col = 0; col < right - left; ++col) {
                // Clears the unused top byte: 0xFF336699 becomes 0x00336699, stored as 99 66 33
                // 00. memcpy is used because the caller's buffer need not be aligned for 32-bit
                // words.
                const std::uint32_t p = in[col] & 0x00FFFFFFu;
                std::memcpy(out + col * 4, &p, 4);
            }
        } else {
            for (int col = 0; col < right - left; ++col) {
                const unsigned long p = XGetPixel(image, col, row);
                out[col * 4 + 0] = static_cast<std::uint8_t>((p & image->blue_mask) >> bs);
                out[col * 4 + 1] = static_cast<std::uint8_t>((p & image->green_mask) >> gs);
                out[col * 4 + 2] = static_cast<std::uint8_t>((p & image->red_mask) >> rs);
                out[col * 4 + 3] = 0;
            }
        }
    }
    // Only an image from XGetImage is freed here; the shared one belongs to State and serves the
    // next call.
    if (own) XDestroyImage(image);
    return true;
}

}  // namespace TQ::Media
