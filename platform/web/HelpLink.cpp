/*
 * Turns frames into bytes and back, and moves those bytes over a stream socket. Sending encodes a
 * frame, which checks its text against its kind, then writes until the socket has accepted the
 * last byte. Receiving hands raw chunks to a FrameReader and takes whole frames out of it until it
 * asks for more. Both directions use the same text check, so a frame one end refuses to encode is
 * also refused on arrival. A socket failure or a bad frame closes the descriptor, after which
 * sending and receiving return false.
 */
#include "platform/web/HelpLink.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TQ::Web {

namespace {

// Shifts fix the byte order whatever the host's own is: 0x01020304 goes out as 04 03 02 01.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t getU32(const char* p) {
    std::uint32_t v = 0;
    // The step through unsigned char stops a byte such as 0xFF from being sign-extended where char
    // is signed, which would set every higher bit of the result.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

bool textAllowed(FrameKind kind, std::string_view text) {
    const std::optional<std::size_t> bound = textBound(kind);
    if (!bound || text.size() > *bound) return false;
    // Texts are C strings at both ends; a page's bytes are anything after its content type.
    if (kind == FrameKind::page) {
        std::string_view type, bytes;
        // The bound on the whole text would let a long content type borrow room from the page, so
        // each part is held to its own limit as well.
        return splitPageText(text, type, bytes) && type.size() <= kMaxLinkText && bytes.size() <= kMaxPageBytes;
    }
    return text.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::size_t> textBound(FrameKind kind) {
    switch (kind) {
        case FrameKind::open:
        case FrameKind::resize:
        case FrameKind::close:
        case FrameKind::show:
        case FrameKind::clicked:
            return 0;
        case FrameKind::navigate:
        case FrameKind::request:
        case FrameKind::message:
        case FrameKind::newWindow:
        case FrameKind::failed:
        case FrameKind::loaded:
        case FrameKind::dropped:
        case FrameKind::committed:
            return kMaxLinkText;
        case FrameKind::page:
            return kMaxLinkText + 1 + kMaxPageBytes;
    }
    // Reached by values outside the enumerators, which FrameReader::next can produce by casting a
    // byte off the link, such as 7.
    return std::nullopt;
}

std::optional<std::string> encodeFrame(const Frame& frame) {
    if (!textAllowed(frame.kind, frame.text)) return std::nullopt;
    std::string out;
    out.reserve(4 + kFrameHeadBytes + frame.text.size());
    // The length counts the body but not its own four bytes: a 5-byte text gives 13 + 5 = 18, and
    // 22 bytes in all.
    putU32(out, static_cast<std::uint32_t>(kFrameHeadBytes + frame.text.size()));
    out.push_back(static_cast<char>(frame.kind));
    putU32(out, frame.view);
    putU32(out, frame.first);
    putU32(out, frame.second);
    out += frame.text;
    return out;
}

std::string pageText(std::string_view contentType, std::string_view bytes) {
    std::string text(contentType);
    text.push_back('\0');
    text += bytes;
    return text;
}

bool splitPageText(std::string_view text, std::string_view& contentType, std::string_view& bytes) {
    // The first zero byte is the separator, so the page bytes may hold zeros of their own while
    // the content type cannot. An empty page still needs the separator.
    const std::size_t zero = text.find('\0');
    if (zero == std::string_view::npos) return false;
    contentType = text.substr(0, zero);
    bytes = text.substr(zero + 1);
    return true;
}

void FrameReader::feed(const char* bytes, std::size_t length) {
    if (broken_ || length == 0) return;
    // Dropping the consumed front here, and not after each frame, moves the remaining bytes once
    // per chunk however many frames the last chunk held.
    if (used_ > 0) {
        buffer_.erase(0, used_);
        used_ = 0;
    }
    buffer_.append(bytes, length);
}

// Ends the reader for good: broken_ is never reset, so later bytes are ignored and next() keeps
// answering bad. The buffered bytes have no further use and are let go.
FrameReader::Result FrameReader::fail(std::string why) {
    broken_ = true;
    why_ = std::move(why);
    buffer_.clear();
    buffer_.shrink_to_fit();
    used_ = 0;
    return Result::bad;
}

FrameReader::Result FrameReader::next(Frame& frame) {
    if (broken_) return Result::bad;
    const std::size_t available = buffer_.size() - used_;
    if (available < 4) return Result::needMore;
    const char* at = buffer_.data() + used_;
    const std::uint32_t length = getU32(at);
    // Judge the length before waiting for its bytes, so a wild length never grows the buffer.
    if (length < kFrameHeadBytes) return fail("a frame too short for its fields");
    // The kind byte alone is enough to pick the bound, so an oversized frame is refused after five
    // bytes.
    if (available < 4 + 1) return Result::needMore;
    const auto kind = static_cast<FrameKind>(static_cast<unsigned char>(at[4]));
    const std::optional<std::size_t> bound = textBound(kind);
    if (!bound) return fail("a frame of unknown kind " + std::to_string(static_cast<int>(kind)));
    // The subtraction cannot wrap, because a length below kFrameHeadBytes has already failed. The
    // largest length that passes is a page's, 13 + 1024 + 1 + 16777216 = 16778254.
    if (length - kFrameHeadBytes > *bound) return fail("a frame longer than its kind allows");
    if (available < 4 + static_cast<std::size_t>(length)) return Result::needMore;
    frame.kind = kind;
    // Offsets count from the length field: the kind is at 4, the three numbers at 5, 9 and 13, and
    // the text starts at 17.
    frame.view = getU32(at + 5);
    frame.first = getU32(at + 9);
    frame.second = getU32(at + 13);
    frame.text.assign(at + 4 + kFrameHeadBytes, length - kFrameHeadBytes);
    // The caller's frame is already overwritten when this check fails, so its contents count only
    // when the result is Result::frame.
    if (!textAllowed(kind, frame.text)) return fail("a frame whose text breaks its kind's form");
    used_ += 4 + static_cast<std::size_t>(length);
    if (used_ == buffer_.size()) {
        buffer_.clear();
        used_ = 0;
    }
    return Result::frame;
}

HelpLink::~HelpLink() { close(); }

void HelpLink::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool HelpLink::send(const Frame& frame, int timeoutMs) {
    if (fd_ < 0) return false;
    const std::optional<std::string> bytes = encodeFrame(frame);
    if (!bytes) return false;
    // One deadline covers the whole frame, so a peer that drains a few bytes at a time cannot
    // renew the wait with each partial write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < bytes->size()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error where SIGPIPE could end the host
        // process. MSG_DONTWAIT leaves the waiting to poll below, which knows the time left.
        const ssize_t n = ::send(fd_, bytes->data() + done, bytes->size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() > 0) {
                // The result of poll is not needed: after room, a timeout or a signal the loop
                // tries send again, and the deadline decides when to give up.
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, static_cast<int>(left.count()));
                continue;
            }
            why_ = "the help browser took no data for " + std::to_string(timeoutMs) + " ms";
        } else {
            why_ = std::string("the help browser's link failed: ") + std::strerror(n < 0 ? errno : EPIPE);
        }
        // A half-written frame leaves the stream without a frame boundary: the link is over.
        close();
        return false;
    }
    return true;
}

bool HelpLink::receive(std::vector<Frame>& frames) {
    if (fd_ < 0) return false;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            // Frames are taken out after every chunk, so only an unfinished frame stays buffered
            // when the next chunk is added.
            reader_.feed(chunk, static_cast<std::size_t>(n));
            Frame frame;
            FrameReader::Result r;
            while ((r = reader_.next(frame)) == FrameReader::Result::frame) frames.push_back(std::move(frame));
            if (r == FrameReader::Result::bad) {
                why_ = "a bad frame on the help link: " + reader_.why();
                close();
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The one successful way out: the socket is empty for now, and a partly received frame
        // waits in reader_ for the next call.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // A zero from recv is the peer's orderly end of stream and sets no errno, so it gets its
        // own wording.
        why_ = n == 0 ? "the help browser closed its link"
                      : std::string("the help browser's link failed: ") + std::strerror(errno);
        close();
        return false;
    }
}

}  // namespace TQ::Web
