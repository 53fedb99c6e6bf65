#include "engine/support/Log.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace TQ {

namespace {

// How often a caller that finds every pending slot taken tries again before dropping its message.
constexpr int kFullRetries = 1000;

static_assert((Log::kPendingSlots & (Log::kPendingSlots - 1)) == 0,
              "the pending ring's positions wrap at 2^32, so its size must be a power of two");

// Copies at most size - 1 bytes and always terminates; stops at an embedded zero.
void copyText(char* out, std::size_t size, std::string_view text) {
    std::size_t n = std::min(text.size(), size - 1);
    if (const void* zero = std::memchr(text.data(), 0, n))
        n = static_cast<std::size_t>(static_cast<const char*>(zero) - text.data());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

Log::Log() {
    copyText(statusText, sizeof statusText, "Initialising...");
    for (auto& l : lines) l[0] = '\0';
    for (int i = 0; i < kPendingSlots; ++i)
        pending_[i].sequence.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);

    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &utc);
    appendLocked(stamp);  // nobody else can see the log yet
}

void Log::message(std::string_view text, int type, float value) {
    switch (type) {
    case kStatusMessage: post(Op::Status, text, value); break;
    case kLogMessage: post(Op::Line, text, value); break;
    case kReplaceMessage: post(Op::Replace, text, value); break;
    default: break;
    }
}

void Log::append(std::string_view text) { post(Op::Append, text, 0.0f); }

void Log::replaceLast(std::string_view text) { post(Op::ReplaceLast, text, 0.0f); }

void Log::post(Op op, std::string_view text, float value) {
    for (int attempt = 0; !enqueue(op, text, value); ++attempt) {
        // Full: help to apply what is pending; if another thread holds the log, give it a few
        // microseconds to let go (bounded, as the caller may be the audio thread).
        if (attempt == kFullRetries) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        applyPending();
        cpuRelax();
    }
    applyPending();
}

// A bounded multi-producer queue: a slot whose sequence equals the claiming position is free,
// position + 1 is filled, position + size is free again for the next round.
bool Log::enqueue(Op op, std::string_view text, float value) {
    std::uint32_t pos = enqueuePos_.load(std::memory_order_relaxed);
    Pending* slot;
    for (;;) {
        slot = &pending_[pos % kPendingSlots];
        const std::uint32_t seq = slot->sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::int32_t>(seq - pos);
        if (diff == 0) {
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
        } else if (diff < 0) {
            return false;
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
    slot->op = op;
    slot->value = value;
    copyText(slot->text, sizeof slot->text, text);
    // Sequentially consistent together with the flag's operations: either the holder that made
    // our try fail sees this slot filled when it looks again after letting go, or we get the flag.
    slot->sequence.store(pos + 1, std::memory_order_seq_cst);
    return true;
}

bool Log::pendingReady() const {
    const std::uint32_t pos = dequeuePos_.load(std::memory_order_seq_cst);
    return pending_[pos % kPendingSlots].sequence.load(std::memory_order_seq_cst) == pos + 1;
}

void Log::applyPending() {
    // The budget keeps a flood from other threads from holding this caller (perhaps the audio
    // thread) here; whatever is left is applied by the next message or reader.
    int budget = kPendingSlots;
    while (budget > 0) {
        if (busy_.exchange(true, std::memory_order_seq_cst)) return;  // the holder will see ours
        budget -= drainLocked(budget);
        busy_.store(false, std::memory_order_seq_cst);
        if (!pendingReady()) return;
    }
}

int Log::drainLocked(int budget) {
    int done = 0;
    while (done < budget) {
        const std::uint32_t pos = dequeuePos_.load(std::memory_order_relaxed);
        Pending& slot = pending_[pos % kPendingSlots];
        if (slot.sequence.load(std::memory_order_seq_cst) != pos + 1) break;
        apply(slot.op, slot.text, slot.value);
        slot.sequence.store(pos + kPendingSlots, std::memory_order_release);
        dequeuePos_.store(pos + 1, std::memory_order_seq_cst);
        ++done;
    }
    return done;
}

void Log::apply(Op op, const char* text, float value) {
    switch (op) {
    case Op::Status:
        setStatusLocked(text, value);
        break;
    case Op::Line:
        // Only a value of exactly 1 suppresses a repeat; NaN and every other value append.
        if (!(value == 1.0f && std::strcmp(text, lines[newest()]) == 0)) appendLocked(text);
        setStatusLocked(text, -1.0f);
        break;
    case Op::Replace:
        replaceLastLocked(text);
        setStatusLocked(text, -1.0f);
        break;
    case Op::Append:
        appendLocked(text);
        break;
    case Op::ReplaceLast:
        replaceLastLocked(text);
        break;
    }
}

void Log::appendLocked(const char* text) {
    if (stored > 0 && lines[newest()][0] == '\0') {
        replaceLastLocked(text);
        return;
    }
    if (stored == kLines) {
        lines[first][0] = '\0';
        first = (first + 1) % kLines;
        stored = kLines - 1;
    }
    copyText(lines[next], kLineSize, text);
    next = (next + 1) % kLines;
    ++stored;
}

void Log::replaceLastLocked(const char* text) {
    // With no line held this writes an invisible slot; stored is left alone either way.
    copyText(lines[newest()], kLineSize, text);
}

void Log::setStatusLocked(const char* text, float value) {
    copyText(statusText, sizeof statusText, text);
    statusTicks = kStatusTicks;
    statusValue = value;
}

Log::Reader::Reader(Log& log) : log_(log) {
    for (int spins = 0; log_.busy_.exchange(true, std::memory_order_seq_cst); ++spins) {
        // Writers hold the flag only while copying a few lines; yield if one was preempted.
        if (spins < 64)
            cpuRelax();
        else
            std::this_thread::yield();
    }
    // Everything queued before the reader came is visible to it (a few rounds at most, so that
    // a flood of messages cannot keep the reader here).
    for (int round = 0; round < 4 && log_.drainLocked(kPendingSlots) == kPendingSlots; ++round) {
    }
}

Log::Reader::~Reader() {
    log_.busy_.store(false, std::memory_order_seq_cst);
    if (log_.pendingReady()) log_.applyPending();
}

const char* Log::Reader::line(int i) const {
    if (i < 0 || i >= log_.stored) return "";
    return log_.lines[(log_.next - i + kLines - 1) % kLines];
}

int Log::Reader::countDownStatus() {
    if (log_.statusTicks > 0) --log_.statusTicks;
    return log_.statusTicks;
}

}  // namespace TQ
