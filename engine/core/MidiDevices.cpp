/*
 * Routes MIDI messages between the engine, the plug-in host, the internal synthesizer and the
 * system's ports. Sending picks one of three time-ordered queues by device index and counts
 * accepted notes; the flush turns the host queue into VST events, moves port messages into a ring
 * and drains the synthesizer's queue. An output thread reads the ring and passes each message to
 * the backend with its due time. System-exclusive bytes stay in a store slot while their message
 * travels, so every path that removes a message must also release its slot. The per-device note
 * counts and last sent values let stop, panic and reset end or forget what was sent.
 */
#include "engine/core/MidiDevices.h"

#include "engine/core/Engine.h"
#include "engine/core/Plugin.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/instruments/Instruments.h"
#include "engine/model/Module.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace TQ {

namespace {

// The bytes a message with this status carries (the device table only ever queues complete ones).
int messageLength(std::uint8_t status) {
    // Channel messages are told apart by the high nibble alone; system messages (0xF0 and up) use
    // the whole byte and are sorted out by the second switch. 0xC5 gives 2, 0x93 gives 3 and 0xF8
    // gives 1.
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            break;
        default:
            return 3;
    }
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;
    }
}

constexpr std::uint8_t statusOf(std::uint32_t message) { return static_cast<std::uint8_t>(message & 0xFF); }

}  // namespace

// ---- SysexStore

std::size_t SysexStore::offset(int slot) {
    const auto s = static_cast<std::size_t>(slot);
    // Small slots come first in the one allocation, the large ones after them. Slot 252, the first
    // large one, starts at 252 * 1024 = 258048 and slot 253 at 258048 + 65536 = 323584.
    return s < kSmallSlots ? s * kSmallBytes : kSmallSlots * kSmallBytes + (s - kSmallSlots) * kLargeBytes;
}

// Claims a slot with a compare-exchange on its busy flag, so two threads cannot get the same one.
// The caller owns the returned slot and must release it or pass it on with a message.
int SysexStore::put(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length == 0 || length > kLargeBytes) return -1;
    // A message that fits a small slot leaves the large ones for those that need them.
    for (int i = length <= kSmallBytes ? 0 : static_cast<int>(kSmallSlots); i < kSlots; ++i) {
        bool expected = false;
        // The plain load skips busy slots without the cost of an exchange. The acquire pairs with
        // the release store in release(), so the previous holder has finished reading before the
        // bytes are overwritten. A small message that finds all small slots busy runs on into the
        // large ones.
        if (busy_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed) ||
            !busy_[static_cast<std::size_t>(i)].compare_exchange_strong(expected, true, std::memory_order_acquire))
            continue;
        std::memcpy(data_.get() + offset(i), bytes, length);
        lengths_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(length);
        return i;
    }
    return -1;
}

// The pointer leads into the store itself and is good until the slot is released; after that
// another put may overwrite the bytes.
const std::uint8_t* SysexStore::bytes(int slot) const {
    return slot >= 0 && slot < kSlots ? data_.get() + offset(slot) : nullptr;
}

std::size_t SysexStore::length(int slot) const {
    return slot >= 0 && slot < kSlots ? lengths_[static_cast<std::size_t>(slot)] : 0;
}

void SysexStore::release(int slot) {
    // Messages without system-exclusive bytes carry -1, which the range check ignores, so callers
    // release a message's slot without testing it first.
    if (slot >= 0 && slot < kSlots) busy_[static_cast<std::size_t>(slot)].store(false, std::memory_order_release);
}

int SysexStore::inUse() const {
    int n = 0;
    for (const auto& b : busy_) n += b.load(std::memory_order_relaxed) ? 1 : 0;
    return n;
}

// ---- MIDIOutBuffer

QueueLock::QueueLock(Mutex& mutex, int waitMs) : mutex_(mutex) {
    if (waitMs != MIDIOutBuffer::kAudioWait) {
        taken_ = mutex.lock(waitMs);
        return;
    }
    // Other holders keep a queue for the length of one insertion: a few tries see it free.
    for (int tries = 0; tries < 64 && !taken_; ++tries) {
        taken_ = mutex.lock(0);
        if (!taken_) std::this_thread::yield();
    }
}

// Keeps the queue ascending by time. With queued times 0, 5, 5, 9, a new message at 5 goes to
// index 1 when front is set, ahead of its equals, and to index 3 otherwise, so equal times
// normally keep the order in which they were sent.
bool MIDIOutBuffer::insert(const MidiMessage& message, bool front, int waitMs) {
    QueueLock lock(mutex, waitMs);
    if (!lock.taken() || size_ >= kCapacity) return false;
    int at = 0;
    while (at < size_ && (front ? items[static_cast<std::size_t>(at)].time < message.time
                                : items[static_cast<std::size_t>(at)].time <= message.time))
        ++at;
    // The tail shifts up by one place within the same array, so it has to be copied from its end
    // backwards. The capacity check above guarantees the extra place.
    std::move_backward(items.begin() + at, items.begin() + size_, items.begin() + size_ + 1);
    items[static_cast<std::size_t>(at)] = message;
    ++size_;
    return true;
}

bool MIDIOutBuffer::append(MidiMessage message, int waitMs) {
    QueueLock lock(mutex, waitMs);
    if (!lock.taken() || size_ >= kCapacity) return false;
    // Raising the time keeps the ascending order that flush relies on when it stops at the first
    // message not yet due. A message at 0 behind one at 300 is queued at 300; one at 400 keeps its
    // time.
    if (size_ > 0) message.time = std::max(message.time, items[static_cast<std::size_t>(size_ - 1)].time);
    items[static_cast<std::size_t>(size_)] = message;
    ++size_;
    return true;
}

std::int32_t MIDIOutBuffer::frontTime() {
    QueueLock lock(mutex, kWaitMs);
    return lock.taken() && size_ > 0 ? items[0].time : 0;
}

// ---- IncomingMidiList

bool IncomingMidiList::append(const Vst::VstMidiEvent& event, bool limited) {
    // The events form a ring: with first_ at 1000 and 30 events held, the next goes to index 1030
    // % 1024 = 6. Limited callers stop at 1000 events, which leaves the last 24 places to the
    // others.
    MutexLock lock(mutex_, kWaitMs);
    if (!lock.taken() || count_ >= kCapacity || (limited && count_ >= kModeLimit)) return false;
    events_[static_cast<std::size_t>((first_ + count_) % kCapacity)] = event;
    ++count_;
    return true;
}

int IncomingMidiList::take(Vst::VstMidiEvent* out, int room) {
    MutexLock lock(mutex_, kWaitMs);
    if (!lock.taken() || !out) return 0;
    const int n = std::min(room, count_);
    for (int i = 0; i < n; ++i) out[i] = events_[static_cast<std::size_t>((first_ + i) % kCapacity)];
    first_ = (first_ + n) % kCapacity;
    count_ -= n;
    return n;
}

int IncomingMidiList::size() {
    MutexLock lock(mutex_, kWaitMs);
    return lock.taken() ? count_ : 0;
}

// ---- MidiDevices

namespace {
std::unique_ptr<Midi::Backend> openOwnClient(std::string& reason) { return Midi::openSequencer("Quorvenda", reason); }
// Atomic, so a factory can be swapped while another thread makes a backend. A swap affects later
// makeBackend calls; tables already built keep the backend they own.
std::atomic<MidiDevices::BackendFactory> backendFactory{&openOwnClient};
}  // namespace

void MidiDevices::setBackendFactory(BackendFactory factory) {
    backendFactory.store(factory ? factory : &openOwnClient);
}

std::unique_ptr<Midi::Backend> MidiDevices::makeBackend(std::string& reason) { return backendFactory.load()(reason); }

MidiDevices::MidiDevices(std::unique_ptr<Midi::Backend> backend) : backend_(std::move(backend)) { initOutputs(); }

// Inputs go first, so that the backend's input is stopped before the outputs and the table's own
// members are taken down.
MidiDevices::~MidiDevices() {
    closeInputs();
    closeOutputs();
}

void MidiDevices::initOutputs() {
    inputs_.clear();
    outputs_.clear();
    // The order fixes the device numbers: the host must be entry 0 and the synthesizer entry 1,
    // since loops over system ports start at 2. The null state of entry 1 is what makes note
    // counting, reset and releaseHeldNotes pass it over.
    outputs_.push_back({kHostName, std::make_unique<DeviceState>(), {}});
    outputs_.push_back({"", nullptr, {}});
    if (!backend_) return;
    for (const Midi::Port& port : backend_->outputs())
        outputs_.push_back({port.name, std::make_unique<DeviceState>(), port});
    for (const Midi::Port& port : backend_->inputs())
        inputs_.push_back({port.name, std::make_unique<DeviceState>(), port});
}

// May be called again: ports already open are skipped, those that failed are retried, and a
// running output thread is not started twice.
void MidiDevices::open() {
    if (!backend_) return;
    for (std::size_t i = 2; i < outputs_.size(); ++i) {
        DeviceState& state = *outputs_[i].state;
        if (state.opened) continue;
        const int handle = backend_->openOutput(outputs_[i].port);
        // The handle is stored before the release store of opened. A sender that sees opened as
        // true through its acquire load therefore also sees the handle that belongs to it.
        state.handle.store(handle, std::memory_order_relaxed);
        state.opened.store(handle >= 0, std::memory_order_release);
    }
    if (!outputRunning_.exchange(true)) {
        // Cleared before the thread starts; a value left from an earlier close would make the new
        // thread return as soon as it found the ring empty.
        finishOutput_.store(false);
        outputThread_ = std::thread([this] { runOutput(); });
    }
}

void MidiDevices::openInputs() {
    if (!backend_ || inputs_.empty()) return;
    for (Entry& entry : inputs_) entry.state->opened = backend_->openInput(entry.port);
    backend_->startInput([this](const std::uint8_t* bytes, std::size_t length) { onInput(bytes, length); });
}

void MidiDevices::closeInputs() {
    if (!backend_) return;
    // The callback given to startInput holds a pointer to this table, so input is stopped before
    // any port is closed. A port whose close fails stays marked as open.
    backend_->stopInput();
    for (Entry& entry : inputs_)
        if (entry.state->opened && backend_->closeInput(entry.port)) entry.state->opened = false;
}

void MidiDevices::closeOutputs() {
    // The output thread runs only after open() with a backend, so passing this check also means
    // backend_ can be used below.
    if (!outputRunning_.load()) return;
    // Whatever waits (the note-offs of a stop or a teardown's panic) leaves now.
    flushPorts(Midi::Clock::now(), true, MIDIOutBuffer::kWaitMs);
    // The flush above has to come first, because flushPorts does nothing once the thread is marked
    // as stopped. The join in here has to come before the ports close, or the thread could still
    // send to a closed handle.
    stopOutput();
    for (std::size_t i = 2; i < outputs_.size(); ++i) {
        DeviceState& state = *outputs_[i].state;
        if (state.opened.load() && backend_->closeOutput(state.handle.load())) state.opened.store(false);
    }
}

void MidiDevices::setDelay(int ms, int blockFrames, float sampleRate) {
    // The request is remembered even when the rate is unusable, so setSampleRate can work the
    // delay out again once the rate is known.
    requestedMs_ = ms;
    blockFrames_ = blockFrames;
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    // A host may set the block size before any rate: no delay until the rate is known.
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) {
        delayMs_.store(0, std::memory_order_relaxed);
        delayFrames_.store(0, std::memory_order_relaxed);
        return;
    }
    // A host may announce a block of any int size: both forms of the delay stay within 2^30, so
    // that they convert to int and a message's offset or time added to them cannot overflow.
    constexpr int kLongest = 1 << 30;
    // For -1, 512 frames at 44100 give 512 / 44.1 = 11.6, cut to 11 ms; the frame form below is
    // then 0.011 * 44100 = 485, not 512. Other negative settings are clamped to 0.
    const int delay = ms == -1 ? static_cast<int>(std::clamp(static_cast<float>(blockFrames) / (sampleRate / 1000.0f),
                                                             0.0f, static_cast<float>(kLongest)))
                               : std::clamp(ms, 0, kLongest);
    delayMs_.store(delay, std::memory_order_relaxed);
    delayFrames_.store(static_cast<std::int32_t>(
                           std::min(static_cast<float>(delay) / 1000.0f * sampleRate, static_cast<float>(kLongest))),
                       std::memory_order_relaxed);
}

void MidiDevices::setSampleRate(float sampleRate) { setDelay(requestedMs_, blockFrames_, sampleRate); }

MIDIOutBuffer* MidiDevices::queueFor(int device) {
    if (device == 0) return &hostBuffer;
    if (device == 1) return &synthBuffer;
    // All system ports share one queue; each message carries the output handle that tells them
    // apart. A null result means there is no such device.
    return device >= 2 && device < outputCount() ? &portBuffer : nullptr;
}

// Keeps a count per channel and key rather than a flag, since one key may be started several times
// before it is answered. The message 0x00403C90 is a note-on for channel 0, key 60, velocity 64
// and adds 1 to that count.
void MidiDevices::trackNote(int device, std::uint32_t message) {
    if (device < 0 || device >= outputCount() || !outputs_[static_cast<std::size_t>(device)].state) return;
    DeviceState& state = *outputs_[static_cast<std::size_t>(device)].state;
    const int kind = statusOf(message) & 0xF0;
    const int channel = statusOf(message) & 0x0F;
    const int key = (message >> 8) & 0x7F;
    const int velocity = (message >> 16) & 0x7F;
    std::atomic<std::int32_t>& held = state.heldNotes[channel][key];
    if (kind == 0x90 && velocity > 0) {
        held.fetch_add(1, std::memory_order_relaxed);
    } else if (kind == 0x80 || kind == 0x90) {
        // Answers a note only while one is held: a release may have taken them all meanwhile.
        std::int32_t n = held.load(std::memory_order_relaxed);
        // A failed exchange reloads n, and the loop ends when the count reaches 0, so a note-off
        // racing with releaseHeldNotes cannot push it below zero.
        while (n > 0 && !held.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
        }
    }
}

bool MidiDevices::send(MidiMessage message, int time, bool front) {
    message.time = time;
    MIDIOutBuffer* queue = queueFor(message.device);
    if (!queue) {
        droppedDevice.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (message.device >= 2) {
        // queueFor has already accepted the index, and entries from 2 are always built with a
        // state, so neither lookup needs a check.
        const DeviceState& state = *outputs_[static_cast<std::size_t>(message.device)].state;
        // A port that failed to open has no handle to send to.
        if (!state.opened.load(std::memory_order_acquire)) {
            droppedPort.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The handle is copied into the message now, so the output thread can send it without
        // looking at the device table.
        message.port = state.handle.load(std::memory_order_relaxed);
    }
    if (!queue->insert(message, front)) {
        droppedQueue.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Counted after the insert succeeds: a dropped note-on must not leave a count that a later
    // stop would answer, and a dropped note-off must leave its note held.
    trackNote(message.device, message.message);
    return true;
}

bool MidiDevices::sendSysex(int device, const std::uint8_t* bytes, std::size_t length, int time) {
    if (!queueFor(device)) {
        droppedDevice.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The message must begin with the 0xF0 status; the last byte is stored as given, without a
    // check. These rejections are not added to a drop counter.
    if (!bytes || length < 2 || bytes[0] != 0xF0) return false;
    const int slot = sysexStore.put(bytes, length);
    if (slot < 0) {
        droppedSysex.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    MidiMessage message;
    // The low byte 0xF0 marks the message for the flush, which then reads the bytes from the slot
    // and not from this word.
    message.message = 0xF0u | (0xF7u << 16);
    message.device = device;
    message.sysex = static_cast<std::int16_t>(slot);
    if (!send(message, time, false)) {
        // No queue took the message, so nothing else would ever free the slot.
        sysexStore.release(slot);
        return false;
    }
    return true;
}

void MidiDevices::setHostEvent(std::size_t k, Vst::VstEvent* event) {
    // The block's pointer array runs past the two entries its declaration names.
    std::memcpy(hostBlock_.data() + offsetof(Vst::VstEvents, events) + k * sizeof event, &event, sizeof event);
}

int MidiDevices::flush(bool immediate) {
    Engine* owner = engine_.load(std::memory_order_acquire);
    if (!owner) return 0;
    // Read once, before the host is called, so that time spent in the host does not push back the
    // due times of the port messages.
    const Midi::Clock::time_point now = Midi::Clock::now();
    const int block = std::max<int>(owner->blockFrames(), 0);
    int built = 0;
    const std::int32_t delayFrames = delayFrames_.load(std::memory_order_relaxed);
    {
        QueueLock lock(hostBuffer.mutex, MIDIOutBuffer::kAudioWait);
        if (lock.taken()) {
            int taken = 0;
            while (taken < hostBuffer.size_ && built < kHostEvents) {
                const MidiMessage& m = hostBuffer.items[static_cast<std::size_t>(taken)];
                // With a block of 512 and a delay of 485, a message at frame 100 is due at 585 and
                // waits. Its time becomes 100 - 512 = -412, and in the next block it is due at
                // -412 + 485 = 73, which is 585 - 512. An overdue message is moved to frame 0.
                const int due = std::max(m.time + delayFrames, 0);
                // Times ascend and the delay is the same for all, so everything behind this
                // message is not due either.
                if (due >= block) break;
                const auto k = static_cast<std::size_t>(built);
                // Marks the entry as having no slot; a value left from an earlier block would free
                // a slot that now belongs to another message.
                handedSlots_[k] = -1;
                if (statusOf(m.message) == 0xF0) {
                    Vst::VstMidiSysexEvent& e = sysexEvents_[k];
                    e = Vst::VstMidiSysexEvent{};
                    e.type = static_cast<std::int32_t>(Vst::EventType::sysex);
                    e.byteSize = sizeof(Vst::VstMidiSysexEvent);
                    e.deltaFrames = due;
                    e.dumpBytes = static_cast<std::int32_t>(sysexStore.length(m.sysex));
                    // The event points into the store without a copy, so the slot may be released
                    // only after the host call returns.
                    e.sysexDump = reinterpret_cast<char*>(const_cast<std::uint8_t*>(sysexStore.bytes(m.sysex)));
                    handedSlots_[k] = m.sysex;
                    setHostEvent(k, reinterpret_cast<Vst::VstEvent*>(&e));
                } else {
                    Vst::VstMidiEvent& e = midiEvents_[k];
                    e = Vst::VstMidiEvent{};
                    e.type = static_cast<std::int32_t>(Vst::EventType::midi);
                    e.byteSize = sizeof(Vst::VstMidiEvent);
                    e.deltaFrames = due;
                    for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>((m.message >> (8 * b)) & 0xFF);
                    setHostEvent(k, reinterpret_cast<Vst::VstEvent*>(&e));
                }
                ++taken;
                ++built;
            }
            // The messages handed over are always the first ones, so closing the gap keeps the
            // rest in order.
            std::move(hostBuffer.items.begin() + taken, hostBuffer.items.begin() + hostBuffer.size_,
                      hostBuffer.items.begin());
            hostBuffer.size_ -= taken;
            // What waits is counted from the next block's start; messages beyond the 256 go
            // first in the next block.
            for (int i = 0; i < hostBuffer.size_; ++i) hostBuffer.items[static_cast<std::size_t>(i)].time -= block;
        }
    }
    // Written even when nothing was built, so lastHostBlock does not show the previous block's
    // events again.
    hostEvents()->numEvents = built;
    if (built > 0 && owner->host()) owner->host()->sendEventsToHost(hostEvents());
    // The host copies what it keeps during the call.
    for (int i = 0; i < built; ++i) sysexStore.release(handedSlots_[static_cast<std::size_t>(i)]);
    flushPorts(now, immediate, MIDIOutBuffer::kAudioWait);
    drainSynth(block);
    return built;
}

void MidiDevices::drainSynth(int block) {
    // The internal synthesizer plays notes, not messages: of what code sends it, all notes off
    // and all sound off release its notes; the rest is counted and let go, so the queue never
    // fills. It renders after this, so nothing here waits for a delay.
    bool release = releaseSynth_.exchange(false, std::memory_order_acq_rel);
    {
        QueueLock lock(synthBuffer.mutex, MIDIOutBuffer::kAudioWait);
        if (lock.taken()) {
            int taken = 0;
            for (; taken < synthBuffer.size_; ++taken) {
                const MidiMessage& m = synthBuffer.items[static_cast<std::size_t>(taken)];
                // Messages for a later block stay queued, and the loop below counts their times
                // from the next block's start.
                if (m.time >= block) break;
                const int controller = (m.message >> 8) & 0xFF;
                if ((statusOf(m.message) & 0xF0) == 0xB0 && (controller == 120 || controller == 123)) release = true;
                else droppedSynth.fetch_add(1, std::memory_order_relaxed);
                sysexStore.release(m.sysex);
            }
            std::move(synthBuffer.items.begin() + taken, synthBuffer.items.begin() + synthBuffer.size_,
                      synthBuffer.items.begin());
            synthBuffer.size_ -= taken;
            for (int i = 0; i < synthBuffer.size_; ++i) synthBuffer.items[static_cast<std::size_t>(i)].time -= block;
        }
    }
    if (!release) return;
    // The notes are released after the queue's lock is given up. One call covers the requested
    // release and any number of matching controller messages.
    if (synth) synth->allNotesOff();
    for (DUVorudSynth* guitar : guitars)
        if (guitar) guitar->allNotesOff();
}

void MidiDevices::releaseSynthNow() {
    // The exchange takes the request, so the flush at the end of the block does not repeat it and
    // cut off notes started in between.
    if (!releaseSynth_.exchange(false, std::memory_order_acq_rel)) return;
    if (synth) synth->allNotesOff();
    for (DUVorudSynth* guitar : guitars)
        if (guitar) guitar->allNotesOff();
}

// Moves the whole port queue into the ring for the output thread. When the queue's lock is not
// had, the messages stay where they are for a later flush.
void MidiDevices::flushPorts(Midi::Clock::time_point now, bool immediate, int waitMs) {
    if (!outputRunning_.load(std::memory_order_acquire)) return;
    // One producer at a time: a flush that finds a close at work leaves its messages queued.
    if (producing_.test_and_set(std::memory_order_acquire)) {
        // A block's flush must not wait on the audio thread; the immediate flush of a close waits
        // its turn so that nothing is left behind.
        if (!immediate) return;
        while (producing_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    // The output thread may have been told to finish since the check above: what would be
    // published now would never be sent.
    if (!outputRunning_.load(std::memory_order_acquire)) {
        producing_.clear(std::memory_order_release);
        return;
    }
    bool pushed = false;
    const std::int32_t delayMs = delayMs_.load(std::memory_order_relaxed);
    const float sampleRate = sampleRate_.load(std::memory_order_relaxed);
    {
        QueueLock lock(portBuffer.mutex, waitMs);
        if (lock.taken()) {
            std::uint32_t head = ringHead_.load(std::memory_order_relaxed);
            // Acquire pairs with the output thread's store after each message, so a place counted
            // as free has been fully read.
            const std::uint32_t tail = ringTail_.load(std::memory_order_acquire);
            for (int i = 0; i < portBuffer.size_; ++i) {
                const MidiMessage& m = portBuffer.items[static_cast<std::size_t>(i)];
                // Both counters run freely and may wrap: unsigned subtraction still gives the
                // number waiting, and 4096 divides 2^32, so the index stays continuous. Messages
                // that find the ring full are counted and dropped, and their slots freed.
                if (head - tail >= static_cast<std::uint32_t>(kPortQueue)) {
                    droppedQueue.fetch_add(1, std::memory_order_relaxed);
                    sysexStore.release(m.sysex);
                    continue;
                }
                PortMessage& p = (*ring_)[head % kPortQueue];
                p.handle = m.port;
                p.sysex = m.sysex;
                const std::uint8_t status = statusOf(m.message);
                // A length of 0 goes with system-exclusive messages, whose length comes from the
                // store instead.
                p.length = static_cast<std::uint8_t>(status == 0xF0 ? 0 : messageLength(status));
                for (int b = 0; b < 3; ++b) p.bytes[b] = static_cast<std::uint8_t>((m.message >> (8 * b)) & 0xFF);
                int ms = delayMs;
                // Frame 441 at 44100 is 10 ms into the block; with a delay of 11 ms the message is
                // due 21 ms after now. The added 0.001 keeps a quotient just under a whole number
                // from being cut to the one below.
                if (sampleRate > 0.0f)
                    ms += static_cast<int>(static_cast<double>(m.time) * 1000.0 / sampleRate + 0.001);
                p.due = immediate ? now : now + std::chrono::milliseconds(std::max(ms, 0));
                ++head;
                pushed = true;
            }
            portBuffer.size_ = 0;
            // The release store publishes the entries written above: the output thread reads them
            // only up to the head it has loaded with acquire.
            ringHead_.store(head, std::memory_order_release);
        }
    }
    producing_.clear(std::memory_order_release);
    // wake_ stays set until the thread begins its next pass, so several flushes in a row raise the
    // semaphore once.
    if (pushed && !wake_.exchange(true, std::memory_order_acq_rel)) wakeSignal_.release();
}

void MidiDevices::runOutput() {
    for (;;) {
        // Cleared before the head is read. A batch published after that read then finds wake_
        // false and signals again; clearing it later could swallow that signal.
        wake_.store(false, std::memory_order_release);
        std::uint32_t tail = ringTail_.load(std::memory_order_relaxed);
        const std::uint32_t head = ringHead_.load(std::memory_order_acquire);
        for (; tail != head; ++tail) {
            const PortMessage& p = (*ring_)[tail % kPortQueue];
            if (p.sysex >= 0) {
                backend_->send(p.handle, sysexStore.bytes(p.sysex), sysexStore.length(p.sysex), p.due);
                // Freed after the send, since the backend is given a pointer into the store.
                sysexStore.release(p.sysex);
            } else {
                backend_->send(p.handle, p.bytes, p.length, p.due);
            }
            // Moved on after each message, not after the batch, so the producer gets places back
            // early. It must follow the last use of p, whose place may be overwritten from then
            // on.
            ringTail_.store(tail + 1, std::memory_order_release);
        }
        // The head is read again after the finish flag, so a batch published since the start of
        // this pass is sent before the thread returns.
        if (finishOutput_.load(std::memory_order_acquire) && tail == ringHead_.load(std::memory_order_acquire))
            return;
        // The time limit makes the thread look at the ring and the finish flag again even without
        // a signal.
        wakeSignal_.try_acquire_for(std::chrono::milliseconds(100));
    }
}

void MidiDevices::stopOutput() {
    // The exchange lets one caller through, so the thread is joined once, and it turns away
    // flushes that begin from here on.
    if (!outputRunning_.exchange(false)) return;
    // A flush that saw the thread running finishes publishing before the thread is told to
    // finish, so its last check finds that batch; later flushes see it stopped.
    while (producing_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    producing_.clear(std::memory_order_release);
    finishOutput_.store(true, std::memory_order_release);
    wakeSignal_.release();
    if (outputThread_.joinable()) outputThread_.join();
}

void MidiDevices::onInput(const std::uint8_t* bytes, std::size_t length) {
    Engine* owner = engine_.load(std::memory_order_acquire);
    // Short messages only: a system-exclusive message would end the block's input.
    if (!owner || length == 0 || length > 3 || bytes[0] == 0xF0) return;
    // Value-initialized, so the data bytes a shorter message does not fill are 0. The event and
    // its block live on this stack and are valid only during the call to queueMidiInput.
    Vst::VstMidiEvent event{};
    event.type = static_cast<std::int32_t>(Vst::EventType::midi);
    event.byteSize = 24;
    for (std::size_t b = 0; b < length; ++b) event.midiData[b] = static_cast<char>(bytes[b]);
    Vst::VstEvents block{};
    block.numEvents = 1;
    block.events[0] = reinterpret_cast<Vst::VstEvent*>(&event);
    owner->queueMidiInput(&block);
}

// The synthesizer's name must match exactly, while the other names ignore case. Entry 1 is left
// out of the search, and of two ports with the same name the one with the lower index is found.
int MidiDevices::deviceFor(const std::string& portName) const {
    if (portName == kInternalSynth) return 1;
    for (int i = 0; i < outputCount(); ++i)
        if (i != 1 && strcasecmp(outputs_[static_cast<std::size_t>(i)].name.c_str(), portName.c_str()) == 0) return i;
    return -1;
}

void MidiDevices::bindInstruments(DUVorudInstruments& bank) const {
    // An instrument whose port is not found gets -1, and its messages are then dropped and counted
    // by send. The stored indices follow the order of outputs_, so they must be bound again if the
    // table is rebuilt.
    for (int i = 0; i < bank.instrumentCount(); ++i)
        if (Instrument* instrument = bank.instrumentAt(i))
            instrument->outputDevice = deviceFor(instrument->MIDIOutPort);
}

void MidiDevices::reset(bool full, SlotTable* slots) {
    if (slots) slots->releaseMidiLinks();
    for (int d = 0; d < outputCount(); ++d) {
        Entry& entry = outputs_[static_cast<std::size_t>(d)];
        if (!entry.state) continue;
        DeviceState& state = *entry.state;
        for (auto& channel : state.heldNotes)
            for (std::atomic<std::int32_t>& held : channel) held.store(0, std::memory_order_relaxed);
        // A cleared cell reads back as -1 from lastSent, meaning that no value is known for the
        // channel.
        for (int row = full ? 0 : kSentRows - 3; row < kSentRows; ++row)
            for (std::atomic<std::uint8_t>& sent : state.lastSent[row]) sent.store(0, std::memory_order_relaxed);
        // A port that is not open has its records cleared like the others but is sent nothing.
        if (d >= 2 && !state.opened.load(std::memory_order_acquire)) continue;
        MIDIOutBuffer* queue = queueFor(d);
        for (std::uint32_t channel = 0; channel < kChannels; ++channel)
            for (std::uint32_t controller : {123u, 121u, 120u}) {
                MidiMessage m;
                // For channel 2 and controller 123 this is 0x7BB2: status 0xB2, controller 0x7B,
                // value 0. An open device gets three messages for each of 16 channels, 48 in all.
                m.message = (0xB0u | channel) | (controller << 8);
                m.device = d;
                m.port = state.handle.load(std::memory_order_relaxed);
                // After the notes still queued, which would otherwise sound on past the reset.
                if (!queue->append(m)) droppedQueue.fetch_add(1, std::memory_order_relaxed);
            }
    }
}

void MidiDevices::releaseHeldNotes(SlotTable* slots) {
    if (slots) slots->clearMidiOut();
    // The synthesizer and the guitars render on the audio thread: the flush releases them.
    releaseSynth_.store(true, std::memory_order_release);
    for (int d = 0; d < outputCount(); ++d) {
        Entry& entry = outputs_[static_cast<std::size_t>(d)];
        if (!entry.state) continue;
        DeviceState& state = *entry.state;
        // The host has no port to open, so its queue is always available.
        const bool open = d < 2 || state.opened.load(std::memory_order_acquire);
        MIDIOutBuffer* queue = queueFor(d);
        for (std::uint32_t channel = 0; channel < kChannels; ++channel)
            for (std::uint32_t key = 0; key < kKeys; ++key) {
                // Taken whole, so a note the audio thread counts meanwhile waits for the next
                // release instead of being answered twice or never. Queued last, never ahead of
                // a note-on still waiting in the queue: that note would hang.
                std::atomic<std::int32_t>& held = state.heldNotes[channel][key];
                const std::int32_t count = held.exchange(0, std::memory_order_relaxed);
                for (std::int32_t i = 0; i < count; ++i) {
                    MidiMessage m;
                    // Appended directly and not through send, whose note counting would lower a
                    // count that has just been taken.
                    m.message = (0x80u | channel) | (key << 8);
                    m.device = d;
                    m.port = state.handle.load(std::memory_order_relaxed);
                    // A closed port cannot receive the note-off, so its held notes are counted as
                    // dropped and not put back.
                    if (!open) {
                        droppedPort.fetch_add(1, std::memory_order_relaxed);
                    } else if (!queue->append(m)) {
                        // Still held: the next stop or panic tries again.
                        held.fetch_add(count - i, std::memory_order_relaxed);
                        droppedQueue.fetch_add(1, std::memory_order_relaxed);
                        break;
                    }
                }
            }
    }
}

DUVorudSynth* MidiDevices::synthFor(const Module& song, int c) const {
    if (c < 0 || c >= static_cast<int>(song.channels.size())) return nullptr;
    // Instrument numbers start at 1 and 0 means none, hence the subtraction below.
    const int number = song.channels[static_cast<std::size_t>(c)].instrument;
    if (number <= 0) return nullptr;
    const Instrument& instrument = song.instruments.at(number - 1);
    if (!instrument.usesInternalSynth()) return nullptr;
    const int guitar = instrument.internalGuitar();
    // A negative index stands for the synthesizer. Either pointer may be null while that
    // instrument is absent.
    return guitar >= 0 ? guitars[static_cast<std::size_t>(guitar)] : synth;
}

// Null for an unknown index and also for the internal synthesizer, so the functions built on it
// treat both alike.
MidiDevices::DeviceState* MidiDevices::stateOf(int device) const {
    if (device < 0 || device >= outputCount()) return nullptr;
    return outputs_[static_cast<std::size_t>(device)].state.get();
}

bool MidiDevices::sendMessage(int device, std::uint32_t bytes, int offset, bool front) {
    MidiMessage m;
    m.message = bytes;
    m.device = device;
    return send(m, offset, front);
}

int MidiDevices::lastSent(int device, Sent kind, int channel) const {
    const DeviceState* state = stateOf(device);
    if (!state || kind < 0 || kind >= kSentRows || channel < 0 || channel >= kChannels) return -1;
    // Stored one higher than the value: 64 is kept as 65 and returned as 64, while an empty cell
    // gives -1, the same answer as for an unknown device or channel.
    return state->lastSent[kind][channel].load(std::memory_order_relaxed) - 1;
}

void MidiDevices::setLastSent(int device, Sent kind, int channel, int value) {
    DeviceState* state = stateOf(device);
    if (!state || kind < 0 || kind >= kSentRows || channel < 0 || channel >= kChannels) return;
    // The clamp keeps the stored number within 1 to 128, so a value never looks like an empty
    // cell. A value of 200 is kept as 128 and reads back as 127.
    state->lastSent[kind][channel].store(static_cast<std::uint8_t>(std::clamp(value, 0, 127) + 1),
                                         std::memory_order_relaxed);
}

bool MidiDevices::holds(int device, int channel, int key) const {
    const DeviceState* state = stateOf(device);
    if (!state || channel < 0 || channel >= kChannels || key < 0 || key >= kKeys) return false;
    return state->heldNotes[channel][key].load(std::memory_order_relaxed) > 0;
}

}  // namespace TQ
