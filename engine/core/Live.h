// The text link of one engine (or of an embedding linked to an engine in another process): the
// server of "QuorvendaLive", the ring of queued engine events that block processing drains, the
// engine's output lines and the writer thread that sends them (and the answers to "ping") to
// "QuorvendaOut" over a kept connection. The audio thread never writes to a socket: it only
// signals the writer.
//
// A pong means that every event sent before its ping has been carried out. A ping normally goes
// through the ring and the block that drains it answers it. A ping from "QuorvendaLive" that finds
// that meaning already true (every event queued so far carried out, none waiting or being
// handled, and a block looked at the ring within kBlocksRunningMs) is answered at once by the
// socket thread, so that a client does not wait for the next block to learn what holds already;
// it sends that pong itself when doing so needs no wait, else the writer does.
#pragma once

#include "engine/core/LiveEvent.h"
#include "engine/core/Pipe.h"
#include "engine/formula/CodeServices.h"
#include "engine/formula/MessageRing.h"
#include "platform/Mutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

namespace TQ {

class Live final : public Pipe::Receiver, public LineOutput {
public:
    static constexpr int kEventSlots = 16;  // holds at most 15 events
    static constexpr int kSendWaitMs = 1000;
    /// A ping is answered at once only while blocks look at the ring at least this often: an
    /// engine whose blocks stopped answers no ping until they run again.
    static constexpr std::uint64_t kBlocksRunningMs = 1000;
    static constexpr const char* kLiveName = "QuorvendaLive";
    static constexpr const char* kOutName = "QuorvendaOut";

    /// send results.
    static constexpr int kNotSent = 0;
    static constexpr int kSent = 1;
    static constexpr int kBusy = 2;  // the "Live" lock was not had in time, or the ring is full
    static constexpr int kTooLong = 4;

    /// `linked`: this object stands for an engine in another process: events go out as texts
    /// over "QuorvendaLive" and the engine's output arrives through "QuorvendaOut". Starts no
    /// thread.
    explicit Live(bool linked);
    ~Live() override;
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    /// Linked: `target` receives what arrives on "QuorvendaOut", whose server starts. Else the
    /// engine's output lines and answers go to `target` directly (null: back to the writer).
    void setReceiver(Pipe::Receiver* target);

    /// Queues an event for the next block (1; 2 when the "Live" lock is not had within 1000 ms or
    /// the ring is full). Linked: writes its text form to "QuorvendaLive" (1 written, 0 not, 4
    /// longer than a message). Any thread but the audio thread.
    int send(const LiveEvent& event);

    /// A text from "QuorvendaLive": parsed and queued; a refused text or a full ring answers
    /// an error for the sender. A ping whose pong would say nothing new is answered at once
    /// (answersPingAtOnce).
    const char* receive(std::string_view text) override;

    /// An output line: to the receiver when set, else queued for the writer (dropped when 128
    /// lines wait). Never waits; any thread.
    void writeLine(std::string_view text) override;

    /// A ping was handled: the writer sends "pong" (when no receiver takes it) and prints the
    /// outcome. Never waits; the audio thread when a block drains the ping, the socket thread
    /// when it is answered at once.
    void answerPing(bool successful);

    /// Whether a ping arriving now may be answered without a block: every event queued before
    /// it has been carried out (the ring's position past the last event carried out has reached
    /// the write position) and blocks are running. Never for a linked link. Any thread.
    bool answersPingAtOnce() const;

    /// Linked: writes one message to the engine's "QuorvendaLive" over the link's kept connection.
    /// Any thread but the audio thread.
    Ipc::SendResult sendToEngine(const void* data, std::size_t length);

    /// Starts the server of "QuorvendaLive" and the writer thread (the engine, once built).
    void start();
    /// Ends both and waits for them.
    void stop();

    /// Events wait in the ring.
    bool hasEvents() const {
        return eventRead_.load(std::memory_order_acquire) != eventWrite_.load(std::memory_order_acquire);
    }
    /// A block looks at the ring (audio thread, "Live" lock held): notes the time, so that pings
    /// find the blocks running, and answers whether events wait.
    bool blockLooksForEvents();
    /// Copies the oldest event out of the ring; false when it is empty or the "Events" lock was
    /// not had within `waitMs`. The caller holds the "Live" lock.
    bool takeEvent(LiveEvent& out, int waitMs);
    /// The event takeEvent last copied out has been carried out (audio thread). Until then a
    /// ping goes through the ring, behind it.
    void eventCarriedOut() { eventDone_.store(eventRead_.load(std::memory_order_relaxed), std::memory_order_release); }

    Mutex lock{"Live"};
    Pipe pipe{kLiveName};
    std::unique_ptr<Pipe> outPipe;
    const int linked;
    Mutex events{"Events"};
    MessageRing outputRing;
    std::atomic<Pipe::Receiver*> receiver{nullptr};

private:
    void writerLoop();
    /// Sends the pong of a ping answered at once on the socket thread, when that needs no wait
    /// and no output line is still on its way to "QuorvendaOut"; false leaves it to the writer.
    bool sendPongNow();
    void wakeWriter();
    void sendOutput(const char* data, std::size_t length);

    // Positions count events and wrap at 2^32, which kEventSlots divides: the slot of a
    // position is its remainder. Write (senders, under "Live" and "Events") >= read (the block,
    // under "Events") >= done (the block): read - done is 1 while an event is being handled.
    std::array<LiveEvent, kEventSlots> ring_{};
    std::atomic<std::uint32_t> eventWrite_{0};     // past the last event queued
    std::atomic<std::uint32_t> eventRead_{0};      // past the last event taken out
    std::atomic<std::uint32_t> eventDone_{0};      // past the last event carried out
    std::atomic<std::uint64_t> blockLookedMs_{0};  // when a block last looked at the ring; 0: never

    // Kept connections: the writer's to "QuorvendaOut" (the socket thread sends a pong it answers
    // at once on it too, never waiting for it), and a linked link's to "QuorvendaLive".
    Ipc::Connection toOut_{kOutName};
    Ipc::Connection toEngine_{kLiveName};
    Mutex outputTurn_{"LiveOutput"};  // the writer's while it holds lines taken out of the ring

    std::thread writer_;
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> pongs_{0};
    std::atomic<std::uint32_t> passedTests_{0};
    std::atomic<std::uint32_t> failedTests_{0};
};

}  // namespace TQ
