// The desktop program's hand-over: a second start passes its argument text to the running copy
// and quits. The link is the socket "QuorvendaHost" in the user's socket folder (LocalSocket.h:
// folder 0700, socket 0600, peers of this user only). One connection carries one message, the tag
// then the text, and the server answers "OK" once the text is queued for delivery, or an "ERROR: "
// line. Texts longer than kMaxHandOverText are refused whole, never cut.
#pragma once

#include "platform/ipc/LocalSocket.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TQ::Ipc {

inline constexpr std::string_view kHandOverName = "QuorvendaHost";
/// The longest argument text a hand-over carries, in bytes of UTF-8.
inline constexpr std::size_t kMaxHandOverText = 4096;
/// Opens every hand-over message; anything else on the socket is not ours.
inline constexpr std::string_view kHandOverTag = "QuorvendaHost 1\n";

/// The message for a text; none when the text is longer than kMaxHandOverText, holds a zero byte
/// (the plug-in takes it as a C string) or is not UTF-8.
std::optional<std::string> makeHandOverMessage(std::string_view text);
/// The text of a received message; none when the message is not a well-formed hand-over (see
/// makeHandOverMessage). Bounded: looks at no byte beyond the message.
std::optional<std::string> readHandOverMessage(std::string_view message);

enum class HandOverResult {
    taken,          // the running copy answered "OK"
    noRunningCopy,  // nobody serves the link (or the socket folder is unusable)
    tooLong,        // a copy serves, but the text is longer than kMaxHandOverText: nothing was sent
    invalid,        // a copy serves, but the text holds a zero byte or is not UTF-8: nothing was sent
    refused,        // the server runs as another user, or answered with an error
    timedOut,       // no answer within the time limit
    failed,
};

/// Hands `text` to the copy serving `name`, waiting at most `timeoutMs` for its answer. Without a
/// serving copy the answer is noRunningCopy whatever the text (a first start is never refused).
HandOverResult sendHandOver(std::string_view text, int timeoutMs = 1500, std::string_view name = kHandOverName);
/// The same to the socket at `path` (tests reach sockets outside the user's folder with it).
HandOverResult sendHandOverTo(const std::string& path, std::string_view text, int timeoutMs);

/// The running copy's end, a local socket server (LocalSocket.h) of its own rules: binds the link,
/// then serves its clients side by side on the thread that calls serve(), handing each text to
/// `deliver` (on that thread) before answering "OK".
class HandOverListener {
public:
    using Deliver = std::function<void(std::string text)>;

    HandOverListener();
    HandOverListener(const HandOverListener&) = delete;
    HandOverListener& operator=(const HandOverListener&) = delete;

    /// Binds the socket of `name`, replacing a stale socket but never a live one. False with the
    /// reason in `why` when the folder is unusable, another copy serves, or a call failed.
    bool open(std::string_view name, std::string* why) { return server_.open(name, why); }
    /// Serves until stop(); then closes and removes the socket. Clients are served side by side
    /// and one that sends nothing within a second is dropped, so that silent clients never hold
    /// up a second start, which waits 1.5 s for its answer.
    void serve(const Deliver& deliver);
    /// Makes serve() return. Any thread; may come before serve() starts.
    void stop() { server_.stop(); }
    /// Closes the socket (removing its file) when serve() never ran.
    void close() { server_.close(); }
    const std::string& path() const { return server_.path(); }

private:
    Server server_;
};

}  // namespace TQ::Ipc
