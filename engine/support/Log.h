// The log: the status line with its display ticks and value, and a ring of the last 80 lines.
//
// Messages arrive from the audio thread, the user-interface thread and loader threads at once,
// so the log is safe to call from any thread, and a caller never allocates and never blocks on
// another thread (its only wait is a bounded retry when all pending slots are taken):
// - every message is first copied into a fixed ring of pending slots, a lock-free queue of
//   fixed-size text slots that keeps the order in which callers claimed their slots;
// - a one-byte flag guards the log proper. The caller then tries the flag once; if it gets it,
//   it applies every pending message in order and releases it. If another thread holds the flag,
//   the caller simply returns: the holder checks for pending messages after it lets go, so the
//   message is applied by whichever thread holds the log next.
// - only readers (the editor's status display and log list) wait for the flag, and the flag is
//   only ever held for the copying of a few lines.
// A message is lost only when 64 messages are pending for longer than a caller may wait (some
// microseconds): when a reader holds the log for long, or a caller was preempted halfway through
// queueing its own and the others have filled the ring behind it. Lost messages are counted
// (droppedMessages).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "engine/support/Listener.h"

namespace TQ {

class Log : public Listener {
public:
    static constexpr int kLines = 80;
    static constexpr int kStatusSize = 256;   // status text: at most 255 characters
    static constexpr int kLineSize = 1024;    // log line: at most 1023 characters, longer ones cut
    static constexpr int kStatusTicks = 512;  // display refreshes a new status line stays up
    static constexpr int kPendingSlots = 64;

    /// An empty ring, the status "Initialising...", then the current UTC time as the first line.
    Log();
    ~Log() override = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    /// The message sink. Type 0 sets the status line and its value; type 1 appends a line
    /// (with value exactly 1, a repeat of the newest line is not appended again) and sets the
    /// status line; type 2 replaces the newest line and sets the status line; any other type does
    /// nothing. Any thread; never allocates, never blocks (see the top of this file).
    void message(std::string_view text, int type, float value) override;
    /// Appends a line: overwrites an empty newest line, else drops the oldest of 80. Any thread.
    void append(std::string_view text);
    /// Overwrites the newest line (the slot before the write position). Any thread.
    void replaceLast(std::string_view text);

    /// Messages lost because the pending ring was full.
    std::uint32_t droppedMessages() const { return dropped_.load(std::memory_order_relaxed); }

    /// Holds the log for reading, after applying every pending message. Waits (briefly) for a
    /// thread that is writing: use it on the user-interface thread, never on the audio thread.
    /// Messages sent while a reader is alive, even from its own thread, are applied when it ends.
    /// Hold it only to copy what is to be shown, not while drawing: writers cannot apply their
    /// messages meanwhile, and once 64 are pending further ones are dropped.
    class Reader {
    public:
        explicit Reader(Log& log);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        /// Lines held, 0 to 80.
        int stored() const { return log_.stored; }
        /// Line i counted from the newest (0) back; empty when i is not below stored().
        const char* line(int i) const;
        const char* statusText() const { return log_.statusText; }
        int statusTicks() const { return log_.statusTicks; }
        /// The value sent with the status line; -1 for none.
        float statusValue() const { return log_.statusValue; }
        /// One display refresh: counts statusTicks down toward 0 and answers what remains; the
        /// status text is shown while this is positive.
        int countDownStatus();

    private:
        Log& log_;
    };

private:
    enum class Op : std::uint8_t { Status, Line, Replace, Append, ReplaceLast };

    struct Pending {
        std::atomic<std::uint32_t> sequence;
        Op op;
        float value;
        char text[kLineSize];
    };

    void post(Op op, std::string_view text, float value);
    bool enqueue(Op op, std::string_view text, float value);
    void applyPending();
    bool pendingReady() const;
    int drainLocked(int budget);
    void apply(Op op, const char* text, float value);
    void appendLocked(const char* text);
    void replaceLastLocked(const char* text);
    void setStatusLocked(const char* text, float value);
    int newest() const { return next == 0 ? kLines - 1 : next - 1; }

    // The log proper; touched only by the thread that holds busy_.
    char statusText[kStatusSize];
    char lines[kLines][kLineSize];
    int first = 0;   // oldest line
    int next = 0;    // where the next line goes; wraps from 79 to 0
    int stored = 0;  // lines held, 0 to 80
    int statusTicks = kStatusTicks;
    float statusValue = -1.0f;

    std::atomic<bool> busy_{false};
    std::atomic<std::uint32_t> enqueuePos_{0};
    std::atomic<std::uint32_t> dequeuePos_{0};  // written only by the holder of busy_
    std::atomic<std::uint32_t> dropped_{0};
    Pending pending_[kPendingSlots];
};

}  // namespace TQ
