// Conversions between MIDI bytes and sequencer events, apart from any sequencer so that they can
// be checked (and fuzzed) on machines without one. Both go through alsa-lib's MIDI event coder.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>

namespace TQ::Midi {

/// Where and when an outgoing event goes: our source port, the destination, our queue and the
/// due time in nanoseconds since the queue started.
struct EventAddress {
    int sourcePort = 0;
    int destClient = 0;
    int destPort = 0;
    int queue = 0;
    std::int64_t dueNanoseconds = 0;
};

/// Whether a port of `client` with capabilities `caps` is listed among the ports that offer
/// `need` (writable ports are outputs, readable ones inputs): never our own client's ports, nor
/// the system client's timer and announcements, nor ports that ask not to be exported.
bool listedPort(int client, unsigned caps, int ourClient, unsigned need);

/// One complete message as an event scheduled at `address`; false when the bytes are not one
/// complete MIDI message. A system-exclusive event points at `bytes`, which must outlive it.
bool encodeEvent(snd_midi_event_t* coder, const std::uint8_t* bytes, std::size_t length, const EventAddress& address,
                 snd_seq_event_t& event);

/// The bytes of an incoming event into `out` (every message with its status byte); 0 when the
/// event is no MIDI message or does not fit.
std::size_t decodeEvent(snd_midi_event_t* coder, const snd_seq_event_t& event, std::uint8_t* out, std::size_t capacity);

}  // namespace TQ::Midi
