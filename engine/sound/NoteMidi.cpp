// The MIDI side of a note whose instrument plays on a MIDI device: bank and program when the
// note starts, the note-on, digit effects on a row's first tick, pitch bend, volume and pan on
// the ticks after it, and the note-off when the note is released.
#include "engine/instruments/Instrument.h"
#include "engine/cells/Channel.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/EffectColumn.h"
#include "engine/sound/MidiOutput.h"
#include "engine/sound/Note.h"

#include <algorithm>
#include <cmath>

namespace TQ {

namespace {

std::uint32_t shortMessage(int status, int data1, int data2) {
    return static_cast<std::uint32_t>(status & 0xFF) | (static_cast<std::uint32_t>(data1 & 0x7F) << 8) |
           (static_cast<std::uint32_t>(data2 & 0x7F) << 16);
}

int clamp7(int v) { return std::clamp(v, 0, 127); }

}  // namespace

bool Note::playsOnDevice() const { return instrument && instrument->MIDIOut != 0 && !instrument->usesInternalSynth(); }

void Note::sendMidi(MidiOutput* out, int offset, int tickFrames) {
    if (!playsOnDevice() || VoiceFlag::silent(current.flags)) return;
    // A note waiting for its delay starts nothing yet (what sounds goes on unchanged).
    if ((current.flags & VoiceFlag::kWaiting) && !(current.flags & VoiceFlag::kReleased)) return;
    // An offline render's notes never reach the devices.
    if (current.flags & VoiceFlag::kRender) out = nullptr;
    const Instrument& ins = *instrument;
    const int later = offset + std::max(tickFrames, 500);
    // Note-offs go ahead of what else is due at their frame: a key played again at the frame
    // its previous note ends must not be silenced by that note's note-off.
    const auto send = [&](std::uint32_t message, int at, bool front = false) {
        if (out) out->sendMessage(device, message, at, front);
    };

    // A released note ends: its note-off, unless the device no longer holds it (a stop or panic
    // answered it already).
    if (current.flags & VoiceFlag::kReleased) {
        if (deviceState == 2 && midiKey >= 0)
            send(shortMessage(0x80 | midiChannel, midiKey, 0), newNoteAction == 3 ? later : offset, true);
        deviceState = 0;
        current.flags = 0;
        return;
    }
    const bool trigger = (noteFlags & NoteFlag::kTrigger) != 0;
    // A disabled channel: the note counts as sounding without anything sent.
    if (channel && !(channel->active & 1)) {
        if (trigger || deviceState != 2) midiKey = -1;
        deviceState = 2;
        return;
    }

    if (trigger || deviceState == 0) {
        deviceState = 1;
        device = static_cast<std::int16_t>(ins.outputDevice);
        const int channelNumber = processor ? processor->channel : 0;
        midiChannel = static_cast<std::int8_t>(ins.MIDIChannel >= 1 && ins.MIDIChannel <= 16 ? ins.MIDIChannel - 1
                                                                                             : channelNumber % 16);
        midiKey = static_cast<std::int16_t>(playedKey >= 0 ? playedKey & 0x7F : 0);
        if (!trigger && out && out->holds(device, midiChannel, midiKey))
            send(shortMessage(0x80 | midiChannel, midiKey, 0), offset, true);
        bool bankSent = false;
        const auto controller = [&](MidiOutput::Sent kind, int number, int value) {
            if (value == -1) return;
            value = clamp7(value);
            if (out && out->lastSent(device, kind, midiChannel) == value) return;
            send(shortMessage(0xB0 | midiChannel, number, value), offset);
            if (out) out->setLastSent(device, kind, midiChannel, value);
            bankSent = true;
        };
        controller(MidiOutput::kBankMsb, 0, ins.MIDIBankMSB);
        controller(MidiOutput::kBankLsb, 32, ins.MIDIBankLSB);
        if (ins.MIDIProgram != -1) {
            const int program = clamp7(ins.MIDIProgram);
            if (bankSent || !out || out->lastSent(device, MidiOutput::kProgram, midiChannel) != program) {
                send(shortMessage(0xC0 | midiChannel, program, 0), offset);
                if (out) out->setLastSent(device, MidiOutput::kProgram, midiChannel, program);
            }
        }
        lastBend = -1;
    }

    if (noteFlags & NoteFlag::kFirstTick) {
        // Digit effects through the instrument's effect table.
        if (processor)
            for (const EffectColumnState& state : processor->effects) {
                if (state.letter < '0' || state.letter > '9') continue;
                const int entry = ins.MIDIEffect[static_cast<std::size_t>(state.letter - '0')];
                const int v = std::min<int>(state.memory[static_cast<unsigned char>(state.letter)].value, 127);
                if (entry == 0) {
                    send(shortMessage(0xD0 | midiChannel, v, 0), offset);
                } else if (entry == 1) {
                    send(shortMessage(0xA0 | midiChannel, midiKey, v), offset);
                } else if (entry == 130) {
                    send(shortMessage(0x90 | midiChannel, v, 127), offset);
                    send(shortMessage(0x80 | midiChannel, v, 0), later, true);
                } else if (entry >= 2 && entry <= 129) {
                    // Only the 128 controllers exist: other entries send nothing.
                    send(shortMessage(0xB0 | midiChannel, entry - 2, v), offset);
                }
            }
    } else {
        if (ins.MIDIPitchBend != 0 && baseRate > 0.0f) {
            const double r = current.rateInt + static_cast<double>(current.rateFraction);
            int bend = 0;
            if (r > 0.0) {
                const double b = 8192.0 + std::trunc(std::log(r / baseRate) * ins.pitchBendFactor);
                bend = std::isfinite(b) ? static_cast<int>(std::clamp(b, 0.0, 16383.0)) : 8192;
            }
            if (bend != lastBend) {
                send(shortMessage(0xE0 | midiChannel, ins.MIDIPitchBendHiRes ? bend & 0x7F : 0, bend >> 7), offset);
                if (out) out->setLastSent(device, MidiOutput::kBend, midiChannel, bend >> 7);
                lastBend = bend;
            }
        }
        const int channelVolume = channel ? std::clamp(channel->volume, 0, 255) : 64;
        const int volumeValue = clamp7(std::clamp(ins.global, 0, 128) * channelVolume * 64 / 2048);
        const int panValue = clamp7(2 * effectivePanning);
        const auto level = [&](MidiOutput::Sent kind, int number, int value, std::int16_t& last, std::uint16_t given) {
            const bool deviceDiffers = out && out->lastSent(device, kind, midiChannel) != value;
            if (value == last && !((noteFlags & given) && deviceDiffers)) return;
            send(shortMessage(0xB0 | midiChannel, number, value), offset);
            if (out) out->setLastSent(device, kind, midiChannel, value);
            last = static_cast<std::int16_t>(value);
        };
        level(MidiOutput::kVolume, 7, volumeValue, lastVolume, NoteFlag::kVolumeGiven);
        level(MidiOutput::kPanning, 10, panValue, lastPanning, NoteFlag::kPanningGiven);
    }

    if (deviceState == 1) {
        deviceState = 2;
        send(shortMessage(0x90 | midiChannel, midiKey, std::clamp(2 * velocity, 1, 127)), offset);
    }
}

}  // namespace TQ
