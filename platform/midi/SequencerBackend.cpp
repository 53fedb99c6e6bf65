// The MIDI backend over the ALSA sequencer: one client with an output and an input port and a
// queue of its own that plays each message at its due time.
#include "platform/midi/MidiBackend.h"
#include "platform/midi/SequencerEvents.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

namespace TQ::Midi {

namespace {

// Large enough for the longest system-exclusive message the device table holds.
constexpr std::size_t kCoderBytes = 4096;
// Bounds how long the input thread sleeps before it looks at running_ again, and so how long
// stopInput() waits for a quiet thread.
constexpr int kInputPollMs = 50;

// Takes ownership of the sequencer handle. Messages leave from outPort_ and are timed by queue_;
// all opened inputs are connected to the single inPort_, so the handler gets bytes without their
// source. An output handle is an index into opened_.
class SequencerBackend final : public Backend {
public:
    // Failures are not reported here but leave a negative id or a null coder, so usable() must be
    // asked before the object is used.
    SequencerBackend(snd_seq_t* seq, const char* name) : seq_(seq) {
        snd_seq_set_client_name(seq_, name);
        client_ = snd_seq_client_id(seq_);
        const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
        // Capabilities are named from the other clients' side: they read from our output port and
        // write to our input port. outputs() and inputs() therefore ask for the opposite pair.
        outPort_ = snd_seq_create_simple_port(seq_, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
        inPort_ = snd_seq_create_simple_port(seq_, name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
        queue_ = snd_seq_alloc_named_queue(seq_, name);
        if (queue_ >= 0) {
            snd_seq_start_queue(seq_, queue_, nullptr);
            // The start command sits in the output buffer until it is drained.
            snd_seq_drain_output(seq_);
        }
        // Taken right after the queue starts, as the clock time that stands for queue time 0;
        // send() measures due times from it.
        queueStart_ = Clock::now();
        // One coder per direction, since send() and the input thread run at the same time and a
        // coder keeps state while it works.
        snd_midi_event_new(kCoderBytes, &encoder_);
        snd_midi_event_new(kCoderBytes, &decoder_);
    }

    ~SequencerBackend() override {
        // The input thread uses seq_ and decoder_, so it must have ended before either is
        // released. The sequencer is closed last, because freeing the queue still needs it.
        stopInput();
        if (queue_ >= 0) {
            snd_seq_stop_queue(seq_, queue_, nullptr);
            snd_seq_drain_output(seq_);
            snd_seq_free_queue(seq_, queue_);
        }
        if (encoder_) snd_midi_event_free(encoder_);
        if (decoder_) snd_midi_event_free(decoder_);
        snd_seq_close(seq_);
    }

    bool usable() const { return client_ >= 0 && outPort_ >= 0 && inPort_ >= 0 && queue_ >= 0 && encoder_ && decoder_; }

    std::vector<Port> outputs() override { return list(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE); }
    std::vector<Port> inputs() override { return list(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ); }

    int openOutput(const Port& port) override {
        std::lock_guard lock(mutex_);
        // Connected so that the port's owner and the system's tools see the link; the messages
        // themselves are addressed to the port directly.
        if (port.client == client_ || snd_seq_connect_to(seq_, outPort_, port.client, port.port) < 0) return -1;
        // Closed slots are reused and never erased, so the other handles stay valid. After opening
        // 0, 1 and 2 and closing 1, the next open returns 1; a caller must forget a handle once it
        // has closed it.
        for (std::size_t i = 0; i < opened_.size(); ++i)
            if (!opened_[i].open) {
                opened_[i] = {port.client, port.port, true};
                return static_cast<int>(i);
            }
        opened_.push_back({port.client, port.port, true});
        return static_cast<int>(opened_.size() - 1);
    }

    bool closeOutput(int handle) override {
        std::lock_guard lock(mutex_);
        if (handle < 0 || handle >= static_cast<int>(opened_.size()) || !opened_[static_cast<std::size_t>(handle)].open)
            return false;
        Destination& d = opened_[static_cast<std::size_t>(handle)];
        // Cleared before disconnecting, so the slot is free and send() refuses the handle even
        // when the disconnect fails, for example because the port has gone.
        d.open = false;
        return snd_seq_disconnect_to(seq_, outPort_, d.client, d.port) >= 0;
    }

    bool openInput(const Port& port) override {
        // Our own client is refused, so the backend cannot be fed its own output.
        return port.client != client_ && snd_seq_connect_from(seq_, inPort_, port.client, port.port) >= 0;
    }
    bool closeInput(const Port& port) override {
        return snd_seq_disconnect_from(seq_, inPort_, port.client, port.port) >= 0;
    }

    bool send(int handle, const std::uint8_t* bytes, std::size_t length, Clock::time_point due) override {
        std::lock_guard lock(mutex_);
        if (handle < 0 || handle >= static_cast<int>(opened_.size()) || !opened_[static_cast<std::size_t>(handle)].open)
            return false;
        const Destination& d = opened_[static_cast<std::size_t>(handle)];
        // The due time becomes nanoseconds since the queue started: 250 ms after queueStart_ gives
        // 250,000,000.
        EventAddress address{outPort_, d.client, d.port, queue_,
                             std::chrono::duration_cast<std::chrono::nanoseconds>(due - queueStart_).count()};
        snd_seq_event_t event;
        if (!encodeEvent(encoder_, bytes, length, address, event)) return false;
        // Goes past the output buffer, so no drain is needed. Success means the sequencer accepted
        // the event, not that it has been played.
        return snd_seq_event_output_direct(seq_, &event) >= 0;
    }

    void startInput(InputHandler handler) override {
        // The old thread must end first: it reads handler_, and assigning to a std::thread that is
        // still joinable ends the process.
        stopInput();
        handler_ = std::move(handler);
        // Set before the thread starts, or its loop could see false and end at once.
        running_ = true;
        thread_ = std::thread([this] { readInput(); });
    }

    // May be called again or with no thread running. It waits for a handler call in progress, so
    // the handler must not call it: a thread cannot join itself.
    void stopInput() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    // One output slot. The address is kept so that closeOutput() can disconnect and send() can
    // address the port by handle alone.
    struct Destination {
        int client = 0;
        int port = 0;
        bool open = false;
    };

    std::vector<Port> list(unsigned need) {
        std::vector<Port> ports;
        std::lock_guard lock(mutex_);
        snd_seq_client_info_t* clientInfo = nullptr;
        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_client_info_malloc(&clientInfo);
        snd_seq_port_info_malloc(&portInfo);
        // -1 starts the walk before the first client; each query then moves on to the next one and
        // fails after the last. Ports are walked the same way, starting again for each client.
        snd_seq_client_info_set_client(clientInfo, -1);
        while (snd_seq_query_next_client(seq_, clientInfo) >= 0) {
            const int client = snd_seq_client_info_get_client(clientInfo);
            snd_seq_port_info_set_client(portInfo, client);
            snd_seq_port_info_set_port(portInfo, -1);
            while (snd_seq_query_next_port(seq_, portInfo) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(portInfo);
                if (!listedPort(client, caps, client_, need)) continue;
                ports.push_back({snd_seq_port_info_get_name(portInfo), client, snd_seq_port_info_get_port(portInfo)});
            }
        }
        snd_seq_port_info_free(portInfo);
        snd_seq_client_info_free(clientInfo);
        return ports;
    }

    void readInput() {
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0));
        if (count > 0) snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
        // One buffer serves every message, so the bytes passed to the handler hold only until it
        // returns.
        std::vector<std::uint8_t> bytes(kCoderBytes);
        while (running_) {
            // A timeout and an interrupted poll both lead back to the test of running_.
            if (fds.empty() || poll(fds.data(), fds.size(), kInputPollMs) <= 0) continue;
            // One read after poll() said there is input, then only what is already buffered: a
            // read on an empty blocking sequencer would wait for the next event and hold stop().
            do {
                snd_seq_event_t* event = nullptr;
                // A failed read, such as after an input overrun, ends this burst but not the
                // thread, which goes back to poll().
                if (snd_seq_event_input(seq_, &event) < 0 || !event) break;
                // A length of 0 means there are no bytes to hand on, and the event is passed over.
                if (const std::size_t n = decodeEvent(decoder_, *event, bytes.data(), bytes.size()); n > 0 && handler_)
                    handler_(bytes.data(), n);
            } while (running_ && snd_seq_event_input_pending(seq_, 0) > 0);
        }
    }

    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    int outPort_ = -1;
    int inPort_ = -1;
    int queue_ = -1;
    Clock::time_point queueStart_;
    snd_midi_event_t* encoder_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    // Held from the check of a handle to the end of its use, so closeOutput() cannot free a slot
    // while send() is using it.
    std::mutex mutex_;
    std::vector<Destination> opened_;
    InputHandler handler_;
    // Atomic because the thread calling stopInput() writes it while the input thread reads it.
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Backend> openSequencer(const char* clientName, std::string& reason) {
    // Asked first, so that alsa-lib does not print its own complaint on machines without one.
    struct stat device {};
    if (stat("/dev/snd/seq", &device) != 0) {
        reason = std::string("/dev/snd/seq: ") + std::strerror(errno);
        return nullptr;
    }
    snd_seq_t* seq = nullptr;
    if (const int error = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0); error < 0) {
        reason = std::string("the ALSA sequencer could not be opened: ") + snd_strerror(error);
        return nullptr;
    }
    // The backend owns seq from here; if it proves unusable, its destructor closes the sequencer
    // on return.
    auto backend = std::make_unique<SequencerBackend>(seq, clientName);
    if (!backend->usable()) {
        reason = "the ALSA sequencer refused our ports or queue";
        return nullptr;
    }
    return backend;
}

}  // namespace TQ::Midi
