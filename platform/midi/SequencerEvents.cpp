#include "platform/midi/SequencerEvents.h"

namespace TQ::Midi {

bool listedPort(int client, unsigned caps, int ourClient, unsigned need) {
    if (client == ourClient || client == SND_SEQ_CLIENT_SYSTEM) return false;
    return (caps & need) == need && !(caps & SND_SEQ_PORT_CAP_NO_EXPORT);
}

bool encodeEvent(snd_midi_event_t* coder, const std::uint8_t* bytes, std::size_t length, const EventAddress& address,
                 snd_seq_event_t& event) {
    if (!coder || !bytes || length == 0 || bytes[0] < 0x80) return false;
    snd_seq_ev_clear(&event);
    snd_midi_event_reset_encode(coder);
    const long used = snd_midi_event_encode(coder, bytes, static_cast<long>(length), &event);
    // The whole message and nothing more: a status byte whose data is missing leaves no event.
    if (used != static_cast<long>(length) || event.type == SND_SEQ_EVENT_NONE) return false;
    snd_seq_ev_set_source(&event, address.sourcePort);
    snd_seq_ev_set_dest(&event, address.destClient, address.destPort);
    snd_seq_real_time_t due{};
    const std::int64_t at = address.dueNanoseconds < 0 ? 0 : address.dueNanoseconds;
    due.tv_sec = static_cast<unsigned int>(at / 1000000000);
    due.tv_nsec = static_cast<unsigned int>(at % 1000000000);
    snd_seq_ev_schedule_real(&event, address.queue, 0, &due);
    return true;
}

std::size_t decodeEvent(snd_midi_event_t* coder, const snd_seq_event_t& event, std::uint8_t* out,
                        std::size_t capacity) {
    if (!coder || !out || capacity == 0) return 0;
    // Only a system-exclusive event carries bytes of its own; any other event that claims to
    // would make the coder read through a pointer the event does not own.
    const bool variable = snd_seq_ev_is_variable(&event);
    if (variable != (event.type == SND_SEQ_EVENT_SYSEX)) return 0;
    if (variable && (event.data.ext.len == 0 || event.data.ext.len > capacity || !event.data.ext.ptr)) return 0;
    snd_midi_event_reset_decode(coder);
    snd_midi_event_no_status(coder, 1);
    const long n = snd_midi_event_decode(coder, out, static_cast<long>(capacity), &event);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace TQ::Midi
