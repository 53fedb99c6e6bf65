/*
 * Holds the sink in one atomic pointer, loaded once per line, so a concurrent removal cannot null
 * it between test and call.
 */
#include "platform/SystemLog.h"

#include <atomic>

namespace TQ::System {

namespace {
std::atomic<LogSink> gSink{nullptr};
}  // namespace

LogSink setLogSink(LogSink sink) { return gSink.exchange(sink); }

void logLine(std::string_view line) {
    if (const LogSink sink = gSink.load()) sink(line);
}

}  // namespace TQ::System
