// Feeds arbitrary sequencer events (as the input port receives them) to the conversion into MIDI
// bytes. A system-exclusive event's bytes are the rest of the input; any other event that claims
// bytes of its own must be refused. Whatever comes, the bytes fit the room given, and a short
// message that decodes encodes back into an event that decodes to the same bytes.
#include "platform/midi/SequencerEvents.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

snd_midi_event_t* coder() {
    static snd_midi_event_t* c = [] {
        snd_midi_event_t* made = nullptr;
        snd_midi_event_new(4096, &made);
        return made;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(snd_seq_event_t) || !coder()) return 0;
    snd_seq_event_t event;
    std::memcpy(&event, data, sizeof event);
    const std::uint8_t* rest = data + sizeof event;
    const std::size_t restSize = size - sizeof event;
    if (snd_seq_ev_is_variable(&event)) {
        // The only memory an event may point at is the input itself.
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            event.data.ext.ptr = const_cast<std::uint8_t*>(rest);
            event.data.ext.len = static_cast<unsigned>(std::min<std::size_t>(event.data.ext.len, restSize));
        } else {
            event.data.ext.ptr = nullptr;
        }
    }
    std::array<std::uint8_t, 256> out{};
    const std::size_t n = TQ::Midi::decodeEvent(coder(), event, out.data(), out.size());
    if (n > out.size()) std::abort();
    // A system-exclusive event's bytes are whatever it carried; any other message is rebuilt.
    if (n > 0 && event.type != SND_SEQ_EVENT_SYSEX) {
        snd_seq_event_t again;
        if (TQ::Midi::encodeEvent(coder(), out.data(), n, {}, again)) {
            std::array<std::uint8_t, 256> back{};
            const std::size_t m = TQ::Midi::decodeEvent(coder(), again, back.data(), back.size());
            if (m != n || std::memcmp(back.data(), out.data(), n) != 0) std::abort();
        }
    }
    return 0;
}
