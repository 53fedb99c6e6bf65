// The embedding interface: the handle object (an engine in the caller's process, or a link to
// the engine of another process) and the exported C functions over it.
#pragma GCC visibility push(default)
#include "engine/core/include/quorvenda.h"
#pragma GCC visibility pop

#include "engine/core/Engine.h"
#include "engine/core/Live.h"
#include "engine/core/Plugin.h"
#include "engine/formula/MessageRing.h"
#include "engine/model/SongLoader.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace TQ {

// Holds either a link or an engine, chosen once in the constructor. Output lines arrive through
// receive, possibly outside the API lock, and wait in the inbox until QuorvendaReceive collects
// them.
class Unity final : public Pipe::Receiver {
public:
    explicit Unity(int live);
    ~Unity() override;

    /// An output line of the engine: into the inbox while this is the current handle.
    const char* receive(std::string_view text) override;

    /// The link events go through: the own link, else the engine's.
    Live* eventLink() { return link ? link.get() : engine ? &engine->live() : nullptr; }

    // Taken after the API lock, by QuorvendaProcess while it renders and by the destructor; keep
    // that order in new code.
    Mutex mutex{"Unity"};
    std::unique_ptr<Live> link;
    std::unique_ptr<Engine> engine;
    MessageRing inbox;
};

namespace {

constexpr int kApiWaitMs = 1000;
constexpr int kProcessWaitMs = 10;
// The answers of the exports. Those that send an event pass on what Live::send returned instead.
constexpr int kFailed = 0;
constexpr int kDone = 1;
constexpr int kBusy = 2;
constexpr int kForeign = 3;
constexpr int kTooLong = 4;

// The API lock, shared by every export but QuorvendaCheck.
Mutex& apiLock() {
    static Mutex lock{"Unity"};
    return lock;
}
// The exports compare a handle with this before they look inside it, so a handle that is not
// current is turned away without being dereferenced. It is atomic because receive reads it without
// taking the API lock.
std::atomic<Unity*> current{nullptr};
// The handles that exist: only these are ever dereferenced or deleted. Under the API lock.
std::set<const void*>& liveHandles() {
    static std::set<const void*> handles;
    return handles;
}

Unity* toUnity(QuorvendaHandle* handle) { return reinterpret_cast<Unity*>(handle); }

// Asked before the engine is used in QuorvendaOpen, QuorvendaConfig and QuorvendaPlay.
// QuorvendaProcess needs no such check, since renderForApi refuses while the output bus is not
// ready.
bool globalIntact() { return Global::instance() != nullptr; }

// Runs an export's work under the API lock; a time-out answers kBusy, an exception `failure`.
template <typename Work>
int guarded(int failure, Work&& work) {
    // The callers are C functions, so no exception from the work may pass this point.
    try {
        MutexLock api(apiLock(), kApiWaitMs);
        if (!api.taken()) return kBusy;
        return work();
    } catch (...) {
        return failure;
    }
}

// The common checks of the event exports: the current handle with a link.
template <typename Work>
int withLink(QuorvendaHandle* handle, Work&& work) {
    if (!handle) return kFailed;
    return guarded(kFailed, [&]() -> int {
        Unity* unity = toUnity(handle);
        if (unity != current.load()) return kForeign;
        Live* link = unity->eventLink();
        if (!link) return kFailed;
        return work(*link);
    });
}

int sendText(QuorvendaHandle* handle, const char* text, std::int32_t kind) {
    if (!text) return kFailed;
    return withLink(handle, [&](Live& link) -> int {
        // The terminating zero counts too: the longest text accepted has kPayload - 1 characters.
        if (std::strlen(text) + 1 > LiveEvent::kPayload) return kTooLong;
        auto event = std::make_unique<LiveEvent>();
        event->setText(kind, text);
        return link.send(*event);
    });
}

}  // namespace

Unity::Unity(int live) {
    // Set before the engine or link exists, because receive drops lines while another handle is
    // current; output from startLibrary would otherwise be lost. An earlier handle stops
    // collecting lines from here on.
    current = this;
    // Only the low byte decides: 1 makes a link, while 0 and 256 both make an engine.
    if ((live & 0xFF) != 0) {
        link = std::make_unique<Live>(true);
        link->setReceiver(this);
    } else {
        engine = std::make_unique<Engine>();
        engine->live().setReceiver(this);
        engine->startLibrary();
    }
}

Unity::~Unity() {
    // Cleared first, so lines that still arrive during the teardown are no longer stored.
    current = nullptr;
    MutexLock own(mutex, kWaitForever);
    if (engine) {
        engine->live().setReceiver(nullptr);
        engine.reset();
    }
    // Reset by hand while the inbox still exists. Members are destroyed in reverse order of
    // declaration, so the inbox would otherwise go before the link, which still has this object as
    // its receiver.
    link.reset();
}

const char* Unity::receive(std::string_view text) {
    if (current.load() == this) inbox.push(text);
    return nullptr;
}

}  // namespace TQ

using namespace TQ;

// Added as unsigned because signed overflow is undefined: 2147483647 and 1 wrap to -2147483648.
int QuorvendaCheck(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }

QuorvendaHandle* QuorvendaCreate(int live) {
    try {
        MutexLock api(apiLock(), kApiWaitMs);
        if (!api.taken()) return nullptr;
        auto unity = std::make_unique<Unity>(live);
        // Recorded while the unique_ptr still owns the object, so it is freed if the insertion
        // throws.
        liveHandles().insert(unity.get());
        return reinterpret_cast<QuorvendaHandle*>(unity.release());
    } catch (...) {
        return nullptr;
    }
}

void QuorvendaDestroy(QuorvendaHandle* handle) {
    if (!handle) return;
    try {
        MutexLock api(apiLock(), kWaitForever);
        // Looked up by address alone, so a second destroy of the same handle, or a pointer that
        // was never a handle, ends here without being read.
        if (liveHandles().erase(handle) == 0) return;
        delete toUnity(handle);
    } catch (...) {}
}

int QuorvendaOpen(QuorvendaHandle* handle, const char* path) {
    if (!handle || !path) return kFailed;
    return guarded(kFailed, [&]() -> int {
        Unity* unity = toUnity(handle);
        // A handle that has only a link cannot load a song, as loadSong works on an engine in this
        // process.
        if (unity != current.load() || !unity->engine || !globalIntact()) return 1;
        return loadSong(*unity->engine, path, unity->engine->module);
    });
}

int QuorvendaConfig(QuorvendaHandle* handle, int sampleRate) {
    if (!handle) return kFailed;
    return guarded(kFailed, [&]() -> int {
        Unity* unity = toUnity(handle);
        if (unity != current.load()) return kForeign;
        // A rate no device runs at would overflow the delay lines and tables it scales: refused,
        // the engine plays on at its own, as the plug-in does with a host's.
        if (sampleRate < DUVorudPlugin::kLowestRate || sampleRate > DUVorudPlugin::kHighestRate) return kFailed;
        // With only a link, a rate within the range changes nothing and is still answered with
        // kDone.
        if (unity->engine && globalIntact()) unity->engine->setSampleRate(static_cast<float>(sampleRate));
        return kDone;
    });
}

int QuorvendaPlay(QuorvendaHandle* handle) {
    if (!handle) return kFailed;
    return guarded(kFailed, [&]() -> int {
        Unity* unity = toUnity(handle);
        if (unity != current.load()) return kForeign;
        // An engine in this process starts pattern 0 directly, while a link sends a play event
        // instead. The result of that send is not passed on, so kDone does not confirm delivery.
        if (unity->engine && globalIntact()) {
            unity->engine->playPattern(0, 0, 0);
        } else if (unity->link) {
            auto event = std::make_unique<LiveEvent>();
            event->type = LiveEvent::kPlay;
            event->payload[0] = 1;
            event->length = 3;
            unity->link->send(*event);
        }
        return kDone;
    });
}

int QuorvendaProcess(QuorvendaHandle* handle, float* buffer, int frames, int channels) {
    // Zero frames or channels are let through: renderForApi then returns 0 without touching the
    // buffer, and the answer is kDone.
    if (!handle || !buffer || frames < 0 || channels < 0) return kFailed;
    return guarded(kFailed, [&]() -> int {
        Unity* unity = toUnity(handle);
        if (unity != current.load() || !unity->engine) return kFailed;
        // A short wait, since the caller needs its audio soon. A time-out here answers kFailed,
        // whereas one on the API lock answers kBusy.
        MutexLock own(unity->mutex, kProcessWaitMs);
        if (!own.taken()) return kFailed;
        // The engine's separate codes, such as 7 for a bus that is not ready or 5 for a block not
        // yet collected, all become kFailed. The buffer has been zeroed by then, so such a block
        // is silent.
        return unity->engine->renderForApi(buffer, frames, channels) == 0 ? kDone : kFailed;
    });
}

int QuorvendaReceive(QuorvendaHandle* handle, char* buffer, int size) {
    if (!handle) return kFailed;
    return guarded(kFailed, [&]() -> int {
        Unity* unity = toUnity(handle);
        if (unity != current.load()) return kForeign;
        if (!buffer || size <= 0) return kFailed;
        MessageRing::Line line;
        // Only looked at here and popped once it is known to fit: a line of 10 characters needs a
        // size of 11, and with 10 it stays queued.
        if (!unity->inbox.peek(line)) return kFailed;
        if (line.length == 0) {
            unity->inbox.pop(line);  // an empty message is taken and gives nothing
            return kFailed;
        }
        // A message that does not fit stays for a larger buffer.
        if (static_cast<std::size_t>(line.length) + 1 > static_cast<std::size_t>(size)) return kTooLong;
        unity->inbox.pop(line);
        std::memcpy(buffer, line.text, line.length + 1);
        return kDone;
    });
}

int QuorvendaCode(QuorvendaHandle* handle, const char* code) { return sendText(handle, code, LiveEvent::kCode); }

int QuorvendaRun(QuorvendaHandle* handle, const char* label) { return sendText(handle, label, LiveEvent::kRun); }

int QuorvendaSet(QuorvendaHandle* handle, const char* name, float value) {
    if (!name) return kFailed;
    return withLink(handle, [&](Live& link) -> int {
        const std::size_t length = std::strlen(name);
        // The payload is the value's 4 bytes, then the name with its zero: "gain" takes 4 + 4 + 1
        // = 9 bytes.
        if (length + 5 > LiveEvent::kPayload) return kTooLong;
        auto event = std::make_unique<LiveEvent>();
        event->type = LiveEvent::kSet;
        std::memcpy(event->payload, &value, sizeof value);
        std::memcpy(event->payload + sizeof value, name, length + 1);
        event->length = length + 5;
        return link.send(*event);
    });
}

int QuorvendaData(QuorvendaHandle* handle, const char* name, const void* bytes, int count) {
    if (!name) return kFailed;
    return withLink(handle, [&](Live& link) -> int {
        const std::size_t length = std::strlen(name);
        // Compared unsigned: a negative count is too long.
        if (static_cast<std::size_t>(static_cast<unsigned>(count)) + length + 1 > LiveEvent::kPayload) return kTooLong;
        // No bytes are needed for a count of 0; the event then carries the name alone.
        if (count > 0 && !bytes) return kFailed;
        auto event = std::make_unique<LiveEvent>();
        event->type = LiveEvent::kData;
        // The name's zero separates it from the data: for "ab" with 3 bytes, the data starts at
        // offset 3 and the length is 6.
        std::memcpy(event->payload, name, length + 1);
        if (count > 0) std::memcpy(event->payload + length + 1, bytes, static_cast<std::size_t>(count));
        event->length = length + 1 + static_cast<std::size_t>(count);
        return link.send(*event);
    });
}

int QuorvendaMIDI(QuorvendaHandle* handle, int status, int data1, int data2) {
    return withLink(handle, [&](Live& link) -> int {
        auto event = std::make_unique<LiveEvent>();
        event->type = LiveEvent::kMidi;
        // Each argument is cut to its low byte, so a status of 0x190 is sent as 0x90. Values are
        // not checked against the MIDI ranges.
        event->payload[0] = static_cast<std::uint8_t>(status & 0xFF);
        event->payload[1] = static_cast<std::uint8_t>(data1 & 0xFF);
        event->payload[2] = static_cast<std::uint8_t>(data2 & 0xFF);
        event->length = 3;
        return link.send(*event);
    });
}

int QuorvendaTest(QuorvendaHandle* handle) {
    if (!handle) return kFailed;
    return guarded(kFailed, [&]() -> int {
        Unity* unity = toUnity(handle);
        if (unity != current.load()) return kFailed;
        if (unity->link) {
            std::printf("Send: ping\n");
            // Flushed so that the line shows before the send begins, even when standard output is
            // buffered.
            std::fflush(stdout);
            // The link sends the four characters without a terminating zero, and only the result
            // `sent` counts as done. An engine in this process gets a ping event through its own
            // live link instead.
            return unity->link->sendToEngine("ping", 4) == Ipc::SendResult::sent ? kDone : kFailed;
        }
        if (!unity->engine) return kFailed;
        auto event = std::make_unique<LiveEvent>();
        event->type = LiveEvent::kPing;
        event->payload[0] = 1;
        event->length = 1;
        return unity->engine->live().send(*event);
    });
}
