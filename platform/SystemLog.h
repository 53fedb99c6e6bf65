// The one way platform code reaches the user's log: the engine's message sink installs itself
// here, so that the lowest layer can report without depending on the layers above it.
#pragma once

#include <string_view>

namespace TQ::System {

/// Receives one log line (no trailing line feed).
using LogSink = void (*)(std::string_view line);

/// Installs the sink (null removes it) and answers the previous one. Any thread.
LogSink setLogSink(LogSink sink);

/// Hands the line to the installed sink; nothing without one. Any thread.
void logLine(std::string_view line);

}  // namespace TQ::System
