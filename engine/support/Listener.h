// The receiver of messages for the user: status lines, log lines and progress values.
#pragma once

#include <string_view>

namespace TQ {

/// Message types understood by every listener.
enum MessageType : int {
    kStatusMessage = 0,   // sets the status line; the value is a progress fraction or -1
    kLogMessage = 1,      // appends a log line (value 1 skips a repeat of the newest line)
    kReplaceMessage = 2,  // replaces the newest log line
};

class Listener {
public:
    virtual ~Listener() = default;
    /// Takes a view rather than a string, so that the audio thread reports without allocating.
    /// Implementations copy what they keep before returning.
    virtual void message(std::string_view text, int type, float value) = 0;
};

}  // namespace TQ
