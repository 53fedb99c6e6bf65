// The hand-over between two starts of the program (never JUCE's, which delivers nothing on
// Linux): the running copy serves the socket "QuorvendaHost" and a second start passes it its
// argument text, then quits. A slave copy neither serves nor hands over.
#pragma once

#include "platform/ipc/HandOverLink.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace TQ::Host {

/// Serves the link on a thread of its own while it exists; each text a second start hands over is
/// given to the callback on JUCE's message thread. Made and deleted on the message thread.
class HandOverServer {
public:
    using Callback = std::function<void(const juce::String& text)>;

    /// Starts serving "QuorvendaHost" (tests give another name). When the link cannot be served
    /// (another copy serves it, the socket folder is unsafe) the reason is in why() and no text
    /// ever arrives.
    explicit HandOverServer(Callback callback, std::string_view name = Ipc::kHandOverName);
    /// Stops serving and removes the socket; texts still on their way to the message thread are
    /// dropped.
    ~HandOverServer();
    HandOverServer(const HandOverServer&) = delete;
    HandOverServer& operator=(const HandOverServer&) = delete;

    bool isServing() const { return serving_; }
    const std::string& why() const { return why_; }

private:
    // Shared with the messages on their way, which must not call a callback that has gone.
    struct Target {
        Callback callback;
    };
    std::shared_ptr<Target> target_;
    Ipc::HandOverListener listener_;
    std::thread thread_;
    bool serving_ = false;
    std::string why_;
};

/// A second start's hand-over: true when a running copy took `text` (the program then quits).
/// `result` gets the detail: tooLong and invalid mean a running copy may exist that the text
/// cannot reach, which the caller reports rather than starting a second host.
bool handOverToRunningCopy(const std::string& text, Ipc::HandOverResult* result = nullptr,
                           std::string_view name = Ipc::kHandOverName);

}  // namespace TQ::Host
