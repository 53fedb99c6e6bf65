// The engine's MIDI device table: every MIDI message the engine makes goes through it, into a
// time-ordered queue per destination. Device 0 is the plug-in's host, whose queue becomes VST
// events once per block; device 1 the internal synthesizer; devices 2 and up the system's MIDI
// output ports, whose messages leave the audio thread through a fixed queue to the table's output
// thread, which schedules each at its due time (counted from the block's flush). Incoming MIDI from
// the input ports reaches Engine::queueMidiInput.
//
// Everything the audio thread touches lives in fixed storage: the queues, the system-exclusive
// bytes (which travel with their message) and the arrays of 256 VST events a flush hands over.
#pragma once

#include "engine/sound/MidiOutput.h"
#include "platform/Mutex.h"
#include "platform/midi/MidiBackend.h"
#include "platform/vst/VstAbi.h"

#include <array>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace TQ {

class DUVorudInstruments;
class DUVorudSynth;
class Engine;
class Module;
class SlotTable;

/// One queued message.
struct MidiMessage {
    std::uint32_t message = 0;  // status in the low byte, then data 1 and data 2
    std::int32_t device = 0;    // the destination device index
    std::int32_t port = -1;     // for a port, its output handle; else -1
    std::int32_t time = 0;      // the frame offset in the current block
    std::int16_t sysex = -1;    // the store slot holding a system-exclusive message's bytes
};

/// Fixed slots for the bytes of system-exclusive messages. A slot belongs to the message that
/// carries its index from the send until the message is handed on. Any thread; slots are tried
/// once each, never waited for. Most slots are small; the last few take a message as long as
/// code may make one.
class SysexStore {
public:
    static constexpr int kSlots = 256;
    static constexpr int kLargeSlots = 4;
    static constexpr std::size_t kSmallBytes = 1024;
    static constexpr std::size_t kLargeBytes = 64 * 1024;
    /// The slot now holding a copy of the bytes; -1 when none is free or they do not fit.
    int put(const std::uint8_t* bytes, std::size_t length);
    const std::uint8_t* bytes(int slot) const;
    std::size_t length(int slot) const;
    void release(int slot);
    int inUse() const;

private:
    static constexpr std::size_t kSmallSlots = kSlots - kLargeSlots;
    static constexpr std::size_t kTotalBytes = kSmallSlots * kSmallBytes + kLargeSlots * kLargeBytes;
    static std::size_t capacity(int slot) { return slot < static_cast<int>(kSmallSlots) ? kSmallBytes : kLargeBytes; }
    static std::size_t offset(int slot);

    std::array<std::atomic<bool>, kSlots> busy_{};
    std::array<std::uint32_t, kSlots> lengths_{};
    std::unique_ptr<std::uint8_t[]> data_ = std::make_unique<std::uint8_t[]>(kTotalBytes);
};

/// A queue of messages kept in ascending time, in fixed storage, under its own mutex. The audio
/// thread only tries the mutex a few times (kAudioWait); other threads wait up to kWaitMs.
class MIDIOutBuffer {
public:
    static constexpr int kCapacity = 4096;
    static constexpr int kWaitMs = 500;
    static constexpr int kAudioWait = -2;

    /// Before the first message with a later time (front: a later or equal one). False when
    /// the mutex was not had in `waitMs` or the queue is full: the message is dropped.
    bool insert(const MidiMessage& message, bool front, int waitMs = kAudioWait);
    /// After every queued message, at the latest queued time when that is later than its own;
    /// false as for insert.
    bool append(MidiMessage message, int waitMs = kAudioWait);
    /// The time of the first message; 0 when empty or not had.
    std::int32_t frontTime();
    int size() const { return size_; }

    Mutex mutex{"MIDIOutBuffer"};
    std::array<MidiMessage, kCapacity> items{};
    int size_ = 0;
};

/// Takes `mutex` for `waitMs` milliseconds, or with MIDIOutBuffer::kAudioWait by a few tries
/// that never sleep.
class QueueLock {
public:
    QueueLock(Mutex& mutex, int waitMs);
    ~QueueLock() { if (taken_) mutex_.unlock(); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    bool taken() const { return taken_; }

private:
    Mutex& mutex_;
    bool taken_ = false;
};

/// The incoming-MIDI list that the editor reads and empties: copies of incoming events in fixed
/// storage, guarded by its own mutex (the host's event thread, the input thread and the editor
/// all reach it; each waits a bounded time).
class IncomingMidiList {
public:
    static constexpr int kCapacity = 1024;
    /// The input mode copies events only while fewer than this are held.
    static constexpr int kModeLimit = 1000;
    static constexpr int kWaitMs = 10;

    /// False when the list is busy, full or (with `limited`) holds kModeLimit events.
    bool append(const Vst::VstMidiEvent& event, bool limited);
    /// Moves up to `room` events, oldest first, into `out`; the number moved.
    int take(Vst::VstMidiEvent* out, int room);
    int size();

private:
    Mutex mutex_{"MIDI In"};
    std::array<Vst::VstMidiEvent, kCapacity> events_{};
    int first_ = 0;
    int count_ = 0;
};

class MidiDevices final : public MidiOutput {
public:
    static constexpr int kHostEvents = 256;
    static constexpr int kChannels = 16;
    static constexpr int kKeys = 128;
    static constexpr int kPortQueue = 4096;
    static constexpr const char* kHostName = "(Plugin host)";
    static constexpr const char* kInternalSynth = "(Internal Synth)";

    // The audio thread counts notes and reads the port while stop, panic and closing run on
    // other threads: those fields are atomic.
    struct DeviceState {
        std::atomic<std::int32_t> handle{-1};  // the port's output handle
        std::atomic<bool> opened{false};
        std::atomic<std::int32_t> heldNotes[kChannels][kKeys] = {};  // note-ons not yet answered per key
        // Per channel, the values it last received (value + 1; 0 none), one row per
        // MidiOutput::Sent kind: the audio thread's voices write them, a reset clears them.
        std::atomic<std::uint8_t> lastSent[kSentRows][kChannels] = {};
    };
    struct Entry {
        std::string name;
        std::unique_ptr<DeviceState> state;  // none for the internal synthesizer
        Midi::Port port;                     // the system port behind entries from 2 (inputs: all)
    };

    /// Where engines get their backend: the ALSA sequencer client "Quorvenda" unless a test
    /// installs another (null restores it). Null from the factory: no system ports, and
    /// `reason` says why.
    using BackendFactory = std::unique_ptr<Midi::Backend> (*)(std::string& reason);
    static void setBackendFactory(BackendFactory factory);
    static std::unique_ptr<Midi::Backend> makeBackend(std::string& reason);

    /// A table over `backend` (null: no system ports; host and synthesizer still work).
    explicit MidiDevices(std::unique_ptr<Midi::Backend> backend = nullptr);
    /// Closes inputs and outputs (what the port queue holds is sent first).
    ~MidiDevices() override;
    MidiDevices(const MidiDevices&) = delete;
    MidiDevices& operator=(const MidiDevices&) = delete;

    /// The two fixed output entries, then the backend's output ports; the backend's input ports.
    void initOutputs();
    /// Opens every output entry from 2 (`opened` = success) and starts the output thread.
    void open();
    /// Opens every input entry; what they play reaches the engine's queueMidiInput.
    void openInputs();
    void closeInputs();
    /// Hands what the port queue holds to the output thread at once, lets it send everything,
    /// joins it, then closes the ports.
    void closeOutputs();

    /// The output delay: `ms`, or with -1 one block of `blockFrames` at `sampleRate`. A rate
    /// of 0 (a host that sets the block size first) gives 0 until the rate comes.
    void setDelay(int ms, int blockFrames, float sampleRate);
    /// The rate changed: the delay follows with the block size and setting last given.
    void setSampleRate(float sampleRate);
    std::int32_t delayMs() const { return delayMs_.load(std::memory_order_relaxed); }
    std::int32_t delayFrames() const { return delayFrames_.load(std::memory_order_relaxed); }

    /// Queues `message` for its device at frame `time`: 0 the host, 1 the synthesizer, 2 and up
    /// an opened port. Unknown devices, ports that failed to open and full queues drop it
    /// (false). Audio thread and transport operations.
    bool send(MidiMessage message, int time, bool front);
    /// A system-exclusive message whose bytes travel with it; dropped and counted when no store
    /// slot is free.
    bool sendSysex(int device, const std::uint8_t* bytes, std::size_t length, int time);
    /// Once per block (audio thread): host messages due in this block become VST events (at most
    /// 256) handed to the host; port messages go to the output thread; the synthesizer's queue
    /// is drained into it. The number handed on.
    int flush(bool immediate);

    /// Each instrument's output device from its port name (see Instrument::MIDIOutPort).
    void bindInstruments(DUVorudInstruments& bank) const;
    /// The device index for a port name: 1 for the internal synthesizer, else the first output
    /// entry named so (without regard to case), -1 when none.
    int deviceFor(const std::string& portName) const;
    /// The MIDI links of the notes of `slots` released (when given: the caller holds the song's
    /// lock); held notes and sent values cleared (all six rows when full, the last three
    /// otherwise), then all notes off, reset all controllers and all sound off on every channel
    /// of every device with a state record.
    void reset(bool full, SlotTable* slots = nullptr);
    /// The device notes of `slots` ended (when given: the caller holds the song's lock); a
    /// note-off queued for every held note, and the internal synthesizer's and the guitars'
    /// notes released at the next flush (stop and panic; any thread).
    void releaseHeldNotes(SlotTable* slots = nullptr);
    /// Which of the internal instruments plays channel `channel` of `song`: a guitar for an
    /// instrument on "(Internal Synth)" with MIDI channel 2 or 3, else the synthesizer for one
    /// on "(Internal Synth)"; null for other instruments or none.
    DUVorudSynth* synthFor(const Module& song, int channel) const;

    // MidiOutput: the voices' messages.
    bool sendMessage(int device, std::uint32_t message, int offset, bool front) override;
    int lastSent(int device, Sent kind, int channel) const override;
    void setLastSent(int device, Sent kind, int channel, int value) override;
    bool holds(int device, int channel, int key) const override;
    /// The synthesizer's release is waiting for the next flush.
    bool synthReleasePending() const { return releaseSynth_.load(std::memory_order_acquire); }
    /// Does the waiting release of the synthesizer and the guitars now, not at the next flush: a
    /// block does it before its rows start new notes. Audio thread.
    void releaseSynthNow();
    /// Counts a note-on (velocity above 0) or note-off the engine sent to a device, so that
    /// releaseHeldNotes can answer it.
    void trackNote(int device, std::uint32_t message);

    /// The engine whose blocks flush this table and whose input queue takes what the input
    /// ports play; none: flush does nothing.
    void attach(Engine* owner) { engine_.store(owner, std::memory_order_release); }
    Engine* engine() const { return engine_.load(std::memory_order_acquire); }
    /// The events the last flush built (handed to the host when there was one).
    const Vst::VstEvents& lastHostBlock() const { return *reinterpret_cast<const Vst::VstEvents*>(hostBlock_.data()); }
    int outputCount() const { return static_cast<int>(outputs_.size()); }
    int inputCount() const { return static_cast<int>(inputs_.size()); }
    const Entry& output(int i) const { return outputs_[static_cast<std::size_t>(i)]; }
    const Entry& input(int i) const { return inputs_[static_cast<std::size_t>(i)]; }
    bool hasBackend() const { return backend_ != nullptr; }

    /// The internal synthesizer and the two guitar models (not owned; null while absent).
    DUVorudSynth* synth = nullptr;
    std::array<DUVorudSynth*, 2> guitars{};

    IncomingMidiList incoming;
    MIDIOutBuffer hostBuffer;
    MIDIOutBuffer portBuffer;
    MIDIOutBuffer synthBuffer;
    SysexStore sysexStore;

    /// Messages lost: no sysex slot, a port not open, a full queue, no such device (relaxed;
    /// diagnostics).
    std::atomic<int> droppedSysex{0};
    std::atomic<int> droppedPort{0};
    std::atomic<int> droppedQueue{0};
    std::atomic<int> droppedDevice{0};  // no such device (code's messages without one)
    std::atomic<int> droppedSynth{0};   // messages the internal synthesizer has no use for

private:
    struct PortMessage {
        std::int32_t handle = -1;
        std::uint8_t bytes[3] = {};
        std::uint8_t length = 0;
        std::int16_t sysex = -1;
        Midi::Clock::time_point due{};
    };

    void flushPorts(Midi::Clock::time_point now, bool immediate, int waitMs);
    void drainSynth(int block);
    DeviceState* stateOf(int device) const;
    void runOutput();
    void stopOutput();
    void onInput(const std::uint8_t* bytes, std::size_t length);
    MIDIOutBuffer* queueFor(int device);

    std::unique_ptr<Midi::Backend> backend_;
    std::atomic<Engine*> engine_{nullptr};
    std::vector<Entry> inputs_;
    std::vector<Entry> outputs_;
    // Set by the host's thread, read by the audio thread's flush.
    std::atomic<std::int32_t> delayMs_{0};
    std::atomic<std::int32_t> delayFrames_{0};
    std::atomic<float> sampleRate_{0.0f};
    std::atomic<bool> releaseSynth_{false};
    std::int32_t requestedMs_ = -1;
    std::int32_t blockFrames_ = 0;

    // The flush's fixed arrays of VST events: the block header with room for 256 pointers.
    static constexpr std::size_t kHostBlockBytes =
        offsetof(Vst::VstEvents, events) + kHostEvents * sizeof(Vst::VstEvent*);
    alignas(Vst::VstEvents) std::array<unsigned char, kHostBlockBytes> hostBlock_{};
    void setHostEvent(std::size_t k, Vst::VstEvent* event);
    Vst::VstEvents* hostEvents() { return reinterpret_cast<Vst::VstEvents*>(hostBlock_.data()); }
    std::array<Vst::VstMidiEvent, kHostEvents> midiEvents_{};
    std::array<Vst::VstMidiSysexEvent, kHostEvents> sysexEvents_{};
    std::array<std::int16_t, kHostEvents> handedSlots_{};

    // The port queue to the output thread: one producer at a time (the flag), one consumer.
    std::unique_ptr<std::array<PortMessage, kPortQueue>> ring_ =
        std::make_unique<std::array<PortMessage, kPortQueue>>();
    std::atomic<std::uint32_t> ringHead_{0};  // next to write
    std::atomic<std::uint32_t> ringTail_{0};  // next to read
    std::atomic_flag producing_ = ATOMIC_FLAG_INIT;
    std::atomic<bool> outputRunning_{false};
    std::atomic<bool> finishOutput_{false};  // every flush that saw the thread running has published
    std::atomic<bool> wake_{false};
    // Counting: a producer and the close may both release it before the thread takes it.
    std::counting_semaphore<> wakeSignal_{0};
    std::thread outputThread_;
};

}  // namespace TQ
