/*
 * Carries a text from a second start to the running copy: the listener receives it on the server's
 * own thread and posts it to JUCE's message thread, where the callback runs if the server still
 * exists.
 */
#include "host/HandOver.h"

namespace TQ::Host {

HandOverServer::HandOverServer(Callback callback, std::string_view name)
    : target_(std::make_shared<Target>(Target{std::move(callback)})) {
    serving_ = listener_.open(name, &why_);
    if (!serving_) return;
    std::weak_ptr<Target> weak = target_;
    thread_ = std::thread([this, weak] {
        listener_.serve([weak](std::string text) {
            juce::MessageManager::callAsync([weak, text = std::move(text)] {
                // The server may have gone while the message waited in the queue.
                if (const std::shared_ptr<Target> target = weak.lock())
                    if (target->callback)
                        target->callback(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
            });
        });
    });
}

HandOverServer::~HandOverServer() {
    // The join waits for serve() to return, so the stop has to come first. Dropping the target
    // last leaves queued messages nothing to lock.
    listener_.stop();
    if (thread_.joinable()) thread_.join();
    target_.reset();
}

bool handOverToRunningCopy(const std::string& text, Ipc::HandOverResult* result, std::string_view name) {
    const Ipc::HandOverResult r = Ipc::sendHandOver(text, 1500, name);
    if (result) *result = r;
    return r == Ipc::HandOverResult::taken;
}

}  // namespace TQ::Host
