#include "engine/support/MessageSink.h"

#include "platform/SystemLog.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace TQ {

namespace {

std::atomic<Listener*> registered{nullptr};

// Deliveries under way, counted per epoch. A delivery counts itself in the current epoch before
// it reads the listener; a change of listener swaps the pointer, starts a new epoch and waits
// until the old epoch's count is zero. Deliveries that start meanwhile count in the new epoch, so
// the wait ends as soon as the deliveries that might hold the old listener have returned, however
// busy the posters are. All of it sequentially consistent.
std::atomic<unsigned> epoch{0};
std::atomic<int> deliveries[2];
std::mutex changes;  // one change at a time

// What the platform layer reports (message boxes without a window, services not there yet)
// reaches the user's log through this sink from load on.
[[maybe_unused]] const bool platformLogInstalled =
    (System::setLogSink([](std::string_view line) { postMessage(line, kLogMessage, 0); }), true);

}  // namespace

void postMessage(std::string_view text, int type, float value) {
    unsigned e;
    for (;;) {
        e = epoch.load(std::memory_order_seq_cst);
        deliveries[e & 1].fetch_add(1, std::memory_order_seq_cst);
        if (epoch.load(std::memory_order_seq_cst) == e) break;
        deliveries[e & 1].fetch_sub(1, std::memory_order_release);  // a change began: recount
    }
    if (Listener* l = registered.load(std::memory_order_seq_cst)) l->message(text, type, value);
    deliveries[e & 1].fetch_sub(1, std::memory_order_release);
}

Listener* setMessageListener(Listener* listener) {
    std::lock_guard<std::mutex> one(changes);
    Listener* previous = registered.exchange(listener, std::memory_order_seq_cst);
    const unsigned e = epoch.fetch_add(1, std::memory_order_seq_cst);
    while (deliveries[e & 1].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    return previous;
}

Listener* messageListener() {
    return registered.load(std::memory_order_acquire);
}

}  // namespace TQ
