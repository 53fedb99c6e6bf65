// The link between the library and its help browser, the helper program quorvenda-help: one
// stream socket of a socketpair, carrying frames both ways. A frame is its body's length (32 bits,
// little-endian) and the body: a kind byte, the view, two numbers and the kind's text or bytes.
// Every kind has a bound (texts 1,024 bytes, pages 16 MiB); a frame past its bound, of an unknown
// kind, too short for its fields or with a zero byte in a text is bad, and a bad frame ends the
// link: neither side guesses where the next frame would begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TQ::Web {

/// The longest text a frame carries (addresses, names, page messages, reasons), in bytes.
inline constexpr std::size_t kMaxLinkText = 1024;
/// The largest page the library hands the browser, in bytes.
inline constexpr std::size_t kMaxPageBytes = 16u << 20;
/// The fixed part of every body: kind, view, first and second number.
inline constexpr std::size_t kFrameHeadBytes = 1 + 4 + 4 + 4;

enum class FrameKind : std::uint8_t {
    // Library to helper.
    open = 1,      // a view in the X window `first`, `second` = width << 16 | height
    navigate = 2,  // the view goes to the address in the text
    resize = 3,    // `first` width, `second` height
    close = 4,     // the view goes away
    page = 5,      // the answer to request `first`: text = content type, a zero byte, the page bytes
    show = 6,      // `first` 1 shows the view, 0 hides it
    // Helper to library.
    request = 32,    // request `first` of the view for the address in the text
    message = 33,    // a page of ours posted the text
    newWindow = 34,  // the page asked for the address in the text in a new window
    failed = 35,     // the view cannot show its page; the text says why
    loaded = 36,     // the view shows the address in the text (the page's own address)
    dropped = 37,    // a page's message was refused; the text says why
    clicked = 38,    // the user clicked the view: it asks for the keyboard focus
    committed = 39,  // the view's page is now the address in the text (still loading)
};

struct Frame {
    FrameKind kind = FrameKind::navigate;
    std::uint32_t view = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::string text;  // for `page`: content type, a zero byte, the bytes
};

/// The bound of a kind's text, or nothing for a kind the link does not know.
std::optional<std::size_t> textBound(FrameKind kind);
/// The frame's bytes on the link; nothing when the frame breaks its kind's bounds (the sender
/// refuses it whole, it is never cut).
std::optional<std::string> encodeFrame(const Frame& frame);
/// A page frame's text: the content type, a zero byte and the bytes.
std::string pageText(std::string_view contentType, std::string_view bytes);
/// The two parts of a page frame's text (`contentType`, `bytes`).
bool splitPageText(std::string_view text, std::string_view& contentType, std::string_view& bytes);

/// Takes the link's bytes as they come and gives back whole frames. Holds at most one frame's
/// bytes, so its memory is bounded by the largest page.
class FrameReader {
public:
    enum class Result { frame, needMore, bad };

    /// Appends received bytes (nothing happens after a bad frame).
    void feed(const char* bytes, std::size_t length);
    /// The next whole frame, needMore until one is whole, or bad (for good: the link is over).
    Result next(Frame& frame);
    bool broken() const { return broken_; }
    /// Why the link broke, for the log.
    const std::string& why() const { return why_; }

private:
    Result fail(std::string why);

    std::string buffer_;
    std::size_t used_ = 0;  // bytes at the buffer's front already handed out
    bool broken_ = false;
    std::string why_;
};

/// One end of the link over a connected stream socket (the descriptor is owned and closed). Sends
/// wait a bounded time for room; receives never wait. Once closed (the peer went, a bad frame, a
/// send that did not finish in time) it stays closed.
class HelpLink {
public:
    explicit HelpLink(int descriptor = -1) : fd_(descriptor) {}
    ~HelpLink();
    HelpLink(const HelpLink&) = delete;
    HelpLink& operator=(const HelpLink&) = delete;

    bool open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    /// Writes the frame whole within `timeoutMs`; false (and the link closed when it was half
    /// written or the peer went) otherwise. A frame past its bounds is refused and the link stays.
    bool send(const Frame& frame, int timeoutMs = 2000);
    /// Reads what has arrived and appends the whole frames; false once the link is over (the
    /// frames before the end are still appended).
    bool receive(std::vector<Frame>& frames);
    /// Why the link ended, for the log; empty while open.
    const std::string& why() const { return why_; }
    void close();

private:
    int fd_;
    FrameReader reader_;
    std::string why_;
};

}  // namespace TQ::Web
