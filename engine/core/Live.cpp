#include "engine/core/Live.h"
#include "engine/sound/synth/NanReport.h"
#include "platform/SystemTime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

constexpr std::uint32_t kSlots = Live::kEventSlots;

}  // namespace

Live::Live(bool isLinked) : linked(isLinked ? 1 : 0) {
    pipe.receiver = this;
    if (linked) outPipe = std::make_unique<Pipe>(kOutName);
}

Live::~Live() {
    stop();
    outPipe.reset();
}

void Live::setReceiver(Pipe::Receiver* target) {
    if (linked) {
        if (outPipe) {
            outPipe->receiver = target;
            outPipe->listen(true);
        }
        return;
    }
    receiver.store(target, std::memory_order_release);
}

int Live::send(const LiveEvent& event) {
    if (linked) {
        char text[Ipc::kMaxMessage + 1];
        const std::size_t length = LiveEvent::format(event, text, sizeof text);
        if (length == 0) {
            // No text form at all, or one longer than a message.
            auto whole = std::make_unique<char[]>(4 * LiveEvent::kPayload);
            return LiveEvent::format(event, whole.get(), 4 * LiveEvent::kPayload) ? kTooLong : kNotSent;
        }
        std::printf("Send: %s\n", text);
        std::fflush(stdout);
        return sendToEngine(text, length) == Ipc::SendResult::sent ? kSent : kNotSent;
    }
    MutexLock whole(lock, kSendWaitMs);
    if (!whole.taken()) return kBusy;
    const std::uint32_t write = eventWrite_.load(std::memory_order_relaxed);
    if (write - eventRead_.load(std::memory_order_acquire) >= kSlots - 1) return kBusy;
    MutexLock indices(events, kSendWaitMs);
    if (!indices.taken()) return kBusy;
    LiveEvent& slot = ring_[write % kSlots];
    const std::size_t length = std::min<std::uint64_t>(event.length, LiveEvent::kPayload);
    slot.type = event.type;
    slot.length = length;
    std::memcpy(slot.payload, event.payload, length);
    std::memset(slot.payload + length, 0, LiveEvent::kPayload - length);
    eventWrite_.store(write + 1, std::memory_order_release);
    return kSent;
}

bool Live::takeEvent(LiveEvent& out, int waitMs) {
    if (!hasEvents()) return false;
    MutexLock indices(events, waitMs);
    if (!indices.taken()) return false;
    const std::uint32_t read = eventRead_.load(std::memory_order_relaxed);
    if (read == eventWrite_.load(std::memory_order_acquire)) return false;
    const LiveEvent& slot = ring_[read % kSlots];
    out.type = slot.type;
    out.length = slot.length;
    std::memcpy(out.payload, slot.payload, sizeof out.payload);
    eventRead_.store(read + 1, std::memory_order_release);
    return true;
}

bool Live::blockLooksForEvents() {
    blockLookedMs_.store(std::max<std::uint64_t>(getTimeMs(), 1), std::memory_order_relaxed);
    return hasEvents();
}

bool Live::answersPingAtOnce() const {
    if (linked) return false;
    // The write position first: it covers every event its sender queued before the ping, and a
    // block that carried those out published the position past them after their work.
    const std::uint32_t queued = eventWrite_.load(std::memory_order_acquire);
    if (eventDone_.load(std::memory_order_acquire) != queued) return false;
    const std::uint64_t looked = blockLookedMs_.load(std::memory_order_relaxed);
    const std::uint64_t now = getTimeMs();
    return looked != 0 && (now <= looked || now - looked <= kBlocksRunningMs);
}

const char* Live::receive(std::string_view text) {
    // Programs write lines: a line end closing the message is not part of it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    LiveEvent event;
    if (!LiveEvent::parse(text, event)) return "ERROR: message not understood.";
    // Nothing ahead of the ping: its pong holds now, and the next block would only delay it.
    if (event.type == LiveEvent::kPing && answersPingAtOnce()) {
        const bool successful = event.length == 1 && event.payload[0] == 1;
        if (sendPongNow()) {
            (successful ? passedTests_ : failedTests_).fetch_add(1, std::memory_order_relaxed);
            wakeWriter();
        } else {
            answerPing(successful);
        }
        return nullptr;
    }
    switch (send(event)) {
        case kSent:
            return nullptr;
        case kBusy:
            return "ERROR: engine busy, message not queued.";
        default:
            return "ERROR: message not delivered.";
    }
}

void Live::writeLine(std::string_view text) {
    if (Pipe::Receiver* target = receiver.load(std::memory_order_acquire)) {
        target->receive(text);
        return;
    }
    outputRing.push(text);
    wakeWriter();
}

void Live::answerPing(bool successful) {
    if (Pipe::Receiver* target = receiver.load(std::memory_order_acquire)) target->receive("pong");
    else pongs_.fetch_add(1, std::memory_order_relaxed);
    (successful ? passedTests_ : failedTests_).fetch_add(1, std::memory_order_relaxed);
    wakeWriter();
}

bool Live::sendPongNow() {
    if (receiver.load(std::memory_order_acquire) || pongs_.load(std::memory_order_relaxed) != 0) return false;
    // The writer holds the turn from taking lines out of the ring until they are sent: with the
    // turn and the ring empty, every line written before the ping has gone out ahead of the pong.
    MutexLock turn(outputTurn_, 0);
    if (!turn.taken() || outputRing.size() != 0) return false;
    // Never waits: a pong that is not written at once (the listener busy, or none) goes to the
    // writer, and one not written here was not written at all, so it never goes twice.
    return toOut_.send("pong", 4, 0) == Ipc::SendResult::sent;
}

void Live::wakeWriter() {
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void Live::start() {
    if (linked || writer_.joinable()) return;
    stopping_ = false;
    writer_ = std::thread([this] { writerLoop(); });
    pipe.listen(true);
}

void Live::stop() {
    pipe.stop();
    if (writer_.joinable()) {
        stopping_ = true;
        wakeWriter();
        writer_.join();
    }
    if (outPipe) outPipe->stop();
    toOut_.close();
    toEngine_.close();
}

Ipc::SendResult Live::sendToEngine(const void* data, std::size_t length) {
    return toEngine_.send(data, length, Pipe::kSendWaitMs);
}

void Live::sendOutput(const char* data, std::size_t length) {
    // Nobody listening, or a listener too slow for a second: the text is lost, as a listener
    // that comes later does not want old output.
    toOut_.send(data, length, Pipe::kSendWaitMs);
}

void Live::writerLoop() {
    std::uint32_t seen = 0;
    MessageRing::Line line;
    char message[Ipc::kMaxMessage];
    while (!stopping_.load(std::memory_order_acquire)) {
        wake_.wait(seen, std::memory_order_acquire);
        seen = wake_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) break;
        // The answers first: the printing below waits for whoever reads the standard output.
        for (std::uint32_t n = pongs_.exchange(0); n > 0; --n) sendOutput("pong", 4);
        for (std::uint32_t n = passedTests_.exchange(0); n > 0; --n) std::printf("PIPE: Test successful.\n");
        for (std::uint32_t n = failedTests_.exchange(0); n > 0; --n) std::printf("PIPE: Test unsuccessful.\n");
        V2::drainNanReports(stdout);  // the synthesizer's "NaN(n)" lines
        std::fflush(stdout);
        // Whole lines, each with its line end, in messages a server reads in one piece.
        MutexLock turn(outputTurn_, kWaitForever);
        std::size_t length = 0;
        while (outputRing.pop(line)) {
            if (length + line.length + 1 > sizeof message) {
                sendOutput(message, length);
                length = 0;
            }
            std::memcpy(message + length, line.text, line.length);
            length += line.length;
            message[length++] = '\n';
        }
        if (length > 0) sendOutput(message, length);
    }
}

}  // namespace TQ
