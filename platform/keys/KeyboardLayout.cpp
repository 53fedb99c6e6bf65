#include "platform/keys/KeyboardLayout.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace TQ {

namespace {

constexpr KeyboardLayout makeUs() {
    KeyboardLayout layout;
    int key = 1;
    for (char c = 'a'; c <= 'z'; ++c)
        layout.setKey(key++, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c - 'a' + 'A'));
    // The keys of the main block that type a character, each with its shifted character.
    constexpr const char* kPairs[] = {"`~", "1!", "2@", "3#", "4$", "5%", "6^", "7&", "8*", "9(", "0)",
                                             "-_", "=+", "[{", "]}", "\\|", ";:", "'\"", ",<", ".>", "/?", "  "};
    for (const char* pair : kPairs)
        layout.setKey(key++, static_cast<std::uint8_t>(pair[0]), static_cast<std::uint8_t>(pair[1]));
    return layout;
}

// Built by the compiler, so that a first reader on the audio thread finds it ready.
constexpr KeyboardLayout kUs = makeUs();

std::atomic<const KeyboardLayout*> gCurrent{nullptr};

// Published layouts stay until the process ends: a reader on another thread may hold one.
std::mutex gPublishedLock;
std::vector<std::unique_ptr<const KeyboardLayout>>& published() {
    static std::vector<std::unique_ptr<const KeyboardLayout>> layouts;
    return layouts;
}

}  // namespace

int KeyboardLayout::typeWith(std::uint8_t c, std::uint8_t modifiers) const {
    const Place& place = places[c];
    if (!place.key) return -1;
    const Key& k = keys[place.key];
    int typed = (modifiers & 1) ? k.shifted : k.plain;
    if (!typed) return -1;
    if (modifiers & 8) {
        if ((typed >= '@' && typed < 0x7F) || typed == ' ')
            typed &= 0x1F;
        else if (typed == '2')
            typed = 0;
        else if (typed >= '3' && typed <= '7')
            typed -= '3' - 0x1B;
        else if (typed == '8')
            typed = 0x7F;
        else if (typed == '/')
            typed = 0x1F;
    }
    return typed;
}

const KeyboardLayout& KeyboardLayout::us() {
    return kUs;
}

const KeyboardLayout& KeyboardLayout::current() {
    const KeyboardLayout* layout = gCurrent.load(std::memory_order_acquire);
    return layout ? *layout : us();
}

void KeyboardLayout::publish(std::unique_ptr<const KeyboardLayout> layout) {
    if (!layout) return;
    std::lock_guard<std::mutex> hold(gPublishedLock);
    gCurrent.store(layout.get(), std::memory_order_release);
    published().push_back(std::move(layout));
}

}  // namespace TQ
