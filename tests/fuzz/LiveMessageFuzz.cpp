// Bytes as a user's program may send them to the engine's live link: the server's receiver parses
// each message and queues the event; a block carries it out (code texts aside, which the code
// language's own targets fuzz). Whatever arrives, an event that parses has a text form that parses
// back into the same event, and the ring never holds more than it can.
#include "engine/core/Engine.h"
#include "engine/core/LiveEvent.h"
#include "engine/model/Module.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

struct Discard : TQ::Pipe::Receiver {
    const char* receive(std::string_view) override { return nullptr; }
};

TQ::Engine& engine() {
    static Discard discard;
    static const std::unique_ptr<TQ::Engine> e = [] {
        auto made = std::make_unique<TQ::Engine>();
        made->setSampleRate(44100.0f);
        made->live().setReceiver(&discard);
        made->module->pattern(0)->annotations.insertSorted(TQ::Annotation({1, 0, 2, 0}, "region"));
        return made;
    }();
    return *e;
}

bool sameEvent(const TQ::LiveEvent& a, const TQ::LiveEvent& b) {
    return a.type == b.type && a.length == b.length && std::memcmp(a.payload, b.payload, a.length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = std::make_unique<TQ::LiveEvent>();
    auto second = std::make_unique<TQ::LiveEvent>();
    if (TQ::LiveEvent::parse(text, *first)) {
        if (first->length > TQ::LiveEvent::kPayload) std::abort();
        static char formatted[4 * TQ::LiveEvent::kPayload];
        const std::size_t length = TQ::LiveEvent::format(*first, formatted, sizeof formatted);
        if (length > 0) {
            if (std::strlen(formatted) != length) std::abort();
            if (!TQ::LiveEvent::parse(std::string_view(formatted, length), *second)) std::abort();
            if (!sameEvent(*first, *second)) std::abort();
        }
    }

    // Through the server's receiver into the ring, then a block. Code runs only as the plain
    // assignments SET makes.
    TQ::Engine& e = engine();
    const bool code = !text.empty() && (text[0] == 'C' || text[0] == 'R' || text[0] == 'D');
    if (!code) {
        e.live().receive(text.substr(0, 1024));
        if (e.processBlock(64) != TQ::Engine::kBlockDone) std::abort();
        if (e.live().hasEvents()) std::abort();
    }
    e.stop();
    return 0;
}
