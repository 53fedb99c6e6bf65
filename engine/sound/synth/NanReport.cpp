/*
 * Passes small reports from many threads to one reader at a time through a fixed ring and two
 * counters that only grow. post() claims a slot by raising writeCount, fills the record and then
 * marks it ready. drainNanReports() takes records in the order they were claimed, has formatNan()
 * turn each into text, and raises readCount to give the slot back.
 */
#include "engine/sound/synth/NanReport.h"

#include <atomic>
#include <mutex>
#include <cstring>

namespace TQ::V2 {

namespace {

struct Record {
    std::atomic<std::uint8_t> ready{0};
    NanSource source = NanSource::mixIn;
    std::uint64_t flags = 0;
    char text[kTraceText] = {};
};

constexpr std::uint32_t kRecords = 256;
Record ring[kRecords];
std::atomic<std::uint32_t> writeCount{0};
std::atomic<std::uint32_t> readCount{0};

// Speech traces may fill only half the ring, so a burst of them never pushes out a NaN report.
constexpr std::uint32_t kTraceRecords = kRecords / 2;

void post(NanSource source, std::uint64_t flags, const char* text) {
    const std::uint32_t limit = source >= NanSource::speechNoteOn ? kTraceRecords : kRecords;
    std::uint32_t at = writeCount.load(std::memory_order_relaxed);
    do {
        // The unsigned difference counts the claimed slots not yet given back, and it stays right
        // when the counters wrap. If another thread claims first, the exchange reloads at and the
        // room is tested again.
        if (at - readCount.load(std::memory_order_acquire) >= limit) return;  // full: dropped
    } while (!writeCount.compare_exchange_weak(at, at + 1, std::memory_order_acq_rel));
    Record& r = ring[at % kRecords];
    r.source = source;
    r.flags = flags;
    std::size_t n = 0;
    if (text)
        while (n + 1 < sizeof r.text && text[n]) {
            r.text[n] = text[n];
            ++n;
        }
    r.text[n] = 0;
    // Set last and with release order, so a reader that sees 1 also sees the source, flags and
    // text.
    r.ready.store(1, std::memory_order_release);
}

}  // namespace

void postNan(NanSource source, std::uint64_t flags) { post(source, flags, nullptr); }

void postSpeechTrace(NanSource source, int before, int after, const char* phrase) {
    // The unsigned 32-bit cast keeps a negative after out of the high half: 2 and -1 pack as
    // 0x00000002FFFFFFFF.
    post(source, (static_cast<std::uint64_t>(static_cast<std::uint32_t>(before)) << 32) | static_cast<std::uint32_t>(after),
         phrase);
}

void formatNan(NanSource source, std::uint64_t flags, char* text, const char* phrase) {
    const int before = static_cast<std::int32_t>(flags >> 32), after = static_cast<std::int32_t>(flags & 0xFFFFFFFFu);
    switch (source) {
        case NanSource::mixIn:
        case NanSource::globals: {
            std::memcpy(text, source == NanSource::mixIn ? "NaN(1): " : "NaN(2): ", 8);
            // The highest bit comes first, so flag bit b lands at text[71 - b].
            for (int i = 0; i < 64; ++i) text[8 + i] = (flags >> (63 - i)) & 1 ? '1' : '0';
            text[72] = 0;
            return;
        }
        case NanSource::voiceRender:
            std::strcpy(text, "NaN(3): Voice::render()");
            return;
        case NanSource::voiceValues:
            std::strcpy(text, "NaN(4): Synth::storeVoiceValues()");
            return;
        case NanSource::ladder:
            std::strcpy(text, "NaN(5): MoogFilter::lpf()");
            return;
        case NanSource::speechNoteOn:
            std::snprintf(text, kReportText, "Voice::noteOn() [%d -> %d]", before, after);
            return;
        case NanSource::speechNoteOff:
            std::snprintf(text, kReportText, "Voice::noteOff() [%d -> %d]", before, after);
            return;
        case NanSource::speechPhrase:
            std::snprintf(text, kReportText, "Voice::setPhrase(\"%s\") [%d -> %d]", phrase ? phrase : "", before, after);
            return;
    }
    text[0] = 0;
}

int drainNanReports(std::FILE* out) {
    // Several engines' writers may drain: one at a time (never the audio thread).
    static std::mutex draining;
    const std::lock_guard<std::mutex> lock(draining);
    int written = 0;
    for (;;) {
        const std::uint32_t at = readCount.load(std::memory_order_relaxed);
        if (at == writeCount.load(std::memory_order_acquire)) break;
        Record& r = ring[at % kRecords];
        if (!r.ready.load(std::memory_order_acquire)) break;  // still being written
        char text[kReportText];
        formatNan(r.source, r.flags, text, r.text);
        // Cleared before readCount moves: once the slot is given back a writer may fill it, and a
        // late clear would wipe out that writer's mark.
        r.ready.store(0, std::memory_order_relaxed);
        readCount.store(at + 1, std::memory_order_release);
        // With a null out the ring is still emptied and the records counted.
        if (out) std::fprintf(out, "%s\n", text);
        ++written;
    }
    return written;
}

}  // namespace TQ::V2
