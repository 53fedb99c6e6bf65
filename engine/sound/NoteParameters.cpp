// What a played cell and every tick do to one note: rate, volume, panning, depth and filter.
#include "engine/instruments/Instrument.h"
#include "engine/cells/Channel.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/EffectColumn.h"
#include "engine/sound/Note.h"
#include "engine/sound/VoiceServices.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

// The tuning's rate factor of a note (0..255); equal temperament around note 60 without tables.
double noteRate(int note) {
    note = std::clamp(note, 0, 255);
    if (const float* table = voiceServices().pitchRate) return table[note];
    // Note 120 gives 1 and note 60 gives 1/32. Where applyCell divides two of these rates the
    // reference point cancels out: 72 over 60 is 2.
    return std::exp2((note - 120) / 12.0);
}

// The pitch envelope's ratio: (value - 32) x 8 steps of the slide tables, at most 255 each way.
double slideRatio(int steps) {
    // The table keeps upward steps at 0..255 and downward ones from 256 on, so -1 reads entry 257.
    // The clamp keeps both halves in range. Sixteen steps make a semitone, 192 an octave.
    steps = std::clamp(steps, -255, 255);
    const VoiceServices& s = voiceServices();
    if (s.linearSlide) return steps >= 0 ? s.linearSlide[steps] : s.linearSlide[256 - steps];
    return std::exp2(steps / 192.0);
}

// 2^(w/768) through the slide tables, as the auto-vibrato applies it.
double vibratoRatio(int w) {
    const VoiceServices& s = voiceServices();
    if (!s.linearSlide || !s.fineSlide) return std::exp2(w / 768.0);
    // Four units of w make one coarse step: w = 7 is coarse 1 and fine 3, and w = -7 uses the same
    // pair in the downward halves, entries 257 and 19.
    const int a = std::abs(w);
    const int coarse = std::min(a / 4, 255);
    const int fine = a % 4;
    return w >= 0 ? static_cast<double>(s.linearSlide[coarse]) * s.fineSlide[fine]
                  : static_cast<double>(s.linearSlide[256 + coarse]) * s.fineSlide[16 + fine];
}

// The four classic waveforms (sine, ramp down, square, random-free ramp), 64 steps, -64..64.
int waveValue(int waveform, int position) {
    // Wraps at 64, so an 8-bit position that overflows at 256 continues the wave without a jump.
    position &= 63;
    switch (waveform & 3) {
        case 0: return static_cast<int>(std::lround(64.0 * std::sin(position * 3.14159265358979 / 32.0)));
        case 1: return 64 - position * 2;
        case 2: return position < 32 ? 64 : -64;
        default: return position * 2 - 64;
    }
}

// With percent 0 the value comes back unchanged, without a clamp or a random draw. Otherwise 40 at
// 25 percent gives s = 10, and a draw of r = 0.5 adds 0.5, which truncates to 0 and leaves 40.
int swing(int value, int percent) {
    if (percent == 0) return value;
    const int s = static_cast<int>(std::lround(value * percent / 100.0));
    const double r = System::rand() / static_cast<double>(System::kRandMax);
    value += static_cast<int>(r * (2 * s + 1) - s + 0.0001);
    return std::clamp(value, 0, 64);
}

// The two pan-law factors (left, right) of a rotated position 0..64.
void panLaw(int x, bool stereo, double& left, double& right) {
    x = std::clamp(x, 0, 64);
    const VoiceServices& s = voiceServices();
    // Only this table is tested, so the four pan tables have to be registered together.
    if (s.panCosMono) {
        left = stereo ? s.panCosStereo[x] : s.panCosMono[x];
        right = stereo ? s.panSinStereo[x] : s.panSinMono[x];
        return;
    }
    // Positions 0..64 cover a quarter circle. Mono at 0 gives 64 and 0, mono at 32 gives 45 on
    // both sides; stereo at 0 gives 90 on the left.
    const double angle = x * 3.14159265358979 / 128.0;
    const double k = stereo ? 64.0 * std::sqrt(2.0) : 64.0;
    left = std::trunc(k * std::cos(angle));
    right = std::trunc(k * std::sin(angle));
}

int rotatedPosition(int rotation, int pan, int depth) {
    pan = std::clamp(pan, 0, 64);
    depth = std::clamp(depth, 0, 64);
    const VoiceServices& s = voiceServices();
    // Without the table, rotation and depth have no effect on the position.
    if (!s.rotation) return pan;
    // The table runs over 256 rotations, 65 pans and 65 depths with two values per entry, of which
    // the first is read. Rotation 1, pan 32, depth 0 is at (97 * 65 + 0) * 2 = 12610.
    const std::size_t at = ((static_cast<std::size_t>(rotation & 255) * 65 + pan) * 65 + depth) * 2;
    return s.rotation[at];
}

}  // namespace

void Note::start(double msPerTick) {
    // Replaces the action an earlier cut, note-off or fade left behind, so a later release follows
    // the new instrument.
    newNoteAction = instrument ? instrument->newNoteAction : 0;
    releaseChain();
    fade = -1;
    // A new start binds a voice of its own: a copy of the previous note (kept to fade out)
    // holds the old one, and a voice nobody holds is freed.
    synthVoice = -1;
    synthSerial = -1;
    synthStarted = false;
    // Likewise a new start plucks a string of its own; the copy releases the old one.
    guitarState = 0;
    guitarString = -1;
    // The internal synthesizer starts at full gain, other voices at 0. The envelope values this
    // call sets are replaced by the loop below.
    resetVoice(usesInternalSynth() ? 1.0f : 0.0f);
    // Neutral values: tick divides the volume envelope by 64 and measures the others from 32, so
    // an inactive envelope changes nothing.
    static constexpr float kStart[4][2] = {{64, 0}, {32, 32}, {32, 0}, {32, 32}};
    for (int e = 0; e < 4; ++e) {
        EnvelopeState& state = envelopes[e];
        state.value = kStart[e][0];
        state.value2 = kStart[e][1];
        state.position = 0.0f;
        state.point = 0;
        state.direction = 0;
        state.stage = 1;
        state.active = 0;
        state.step = 1.0f;
        if (!instrument) continue;
        const Envelope& envelope = instrument->envelopes[static_cast<std::size_t>(e)];
        // Also keeps an envelope without points from having its first point read below.
        if (!envelope.enabled || envelope.count == 0) continue;
        state.active = (e == Instrument::kPanning || e == Instrument::kFilter) ? 2 : 1;
        // Such an envelope advances by the tick's length in milliseconds instead of by one per
        // tick.
        if (envelope.enabled == 2) state.step = static_cast<float>(msPerTick);
        state.value = envelope.points[0].value;
        state.value2 = envelope.points[0].value2;
    }
    // Open filter by default; applyCell sets the instrument's or channel's values after this call,
    // so the order matters there.
    cutoff = 127;
    resonance = 0;
    filter.set(127, 0, instrument ? instrument->range : 2);
    // Zero marks the position as started, where -1 would mean not started.
    current.frame = 0;
    current.fraction = 0.0f;
    saved = {0, 0.0f};
    savedDirection = 0;
    current.loopPhase = 1;
    current.direction = 0;
}

// Later steps override earlier ones: a sample's default volume gives way to the key map's, and
// that to the cell's own. The caller sets noteFlags beforehand to say whether the key changed, an
// instrument was given or a note is triggered.
void Note::applyCell(double sampleRate, double msPerTick, bool speech) {
    const bool midiOut = instrument && instrument->MIDIOut != 0;
    // 1. The rate of the key.
    if ((noteFlags & NoteFlag::kKeyChanged) && playedKey >= 0) {
        int k = playedKey & 0x7F;
        // The upper byte holds hundredths of a semitone, and the key is rounded to the nearest
        // semitone: 0x323C is key 60 plus 50 hundredths and plays as 61.
        if (((playedKey >> 8) & 0x7F) >= 50) ++k;
        double r = noteRate(k);
        if (sample && sample->audio.speed > 0 && sampleRate > 0) {
            const int base = std::clamp(sample->audio.pitch, 0, 255);
            // A sample recorded at 44100 with base pitch 60, played at key 72 into 48000, gives
            // 0.91875 * 2 = 1.8375 sample frames per output frame.
            r = sample->audio.speed / sampleRate * noteRate(k) / noteRate(base);
        }
        // baseRate stays as the reference for pitchOffset and the MIDI bend, while rate is the
        // value tick starts from.
        baseRate = static_cast<float>(r);
        rate = baseRate;
        pitchOffset = 0.0f;
        formatPitch(static_cast<std::uint16_t>(playedKey & 0x7F), text);
        text[3] = 0;
    }
    // 2. The instrument's defaults.
    if (noteFlags & NoteFlag::kInstrumentGiven) {
        if (sample && !midiOut) cellVolume = static_cast<std::int16_t>(std::clamp(sample->defaultVolume, 0, 64));
        if (midiOut) {
            velocity = static_cast<std::uint8_t>(std::clamp(instrument->MIDIDefaultVelocity, 0, 127));
            // For MIDI notes the level is carried by velocity, so the cell volume rests at full.
            cellVolume = 64;
        }
    }
    // 3. The start of a note.
    if (noteFlags & NoteFlag::kTrigger) {
        // A trigger with neither a MIDI instrument nor audio leaves the flags at 0: the voice
        // becomes silent, and nothing is counted or started.
        std::uint8_t flags = 0;
        if (instrument && midiOut)
            flags = VoiceFlag::kActive | VoiceFlag::kMidiVoice;
        else if (instrument && sample && sample->audio.frames > 0)
            flags = VoiceFlag::kActive | VoiceFlag::kSampleVoice;
        current.flags = flags;
        if (flags) {
            noteStarted();
            start(msPerTick);
            current.flags = flags;
            // A trigger without a key change skips step 1, so this undoes whatever has moved the
            // rate since.
            rate = baseRate;
            // A filled key map cell for this key overrides the instrument's volume, panning and
            // depth.
            const DUVorudRow* keyCell = nullptr;
            if (instrument && key >= 0 && key < Instrument::kKeys) {
                const DUVorudRow& k = instrument->keymap.cellAt(key);
                if (!k.isEmpty(false)) keyCell = &k;
            }
            if (keyCell && keyCell->volume >= 0 && keyCell->volume <= 64) {
                // A sample voice takes the key's volume directly. A MIDI note takes it as
                // velocity, which sendMidi doubles: 50 is sent as 100.
                if (flags & VoiceFlag::kSampleVoice) cellVolume = keyCell->volume;
                else {
                    velocity = static_cast<std::uint8_t>(keyCell->volume);
                    cellVolume = 64;
                }
            }
            if (instrument) cellVolume = static_cast<std::int16_t>(swing(cellVolume, instrument->volumeSwing));
            // The instrument's cutoff wins if it is 0 or more, then the channel's, then 127.
            cutoff = static_cast<std::uint8_t>(
                std::clamp(instrument && instrument->cutoff >= 0 ? instrument->cutoff : (channel ? channel->cutoff : 127), 0, 127));
            // Only the low four bits count, scaled to 128: 8 gives 68, and 15 gives 128, which
            // tick limits to 127.
            if (instrument && instrument->resonance >= 0)
                resonance = static_cast<std::uint8_t>(std::lround((instrument->resonance & 15) * 128 / 15.0));
            else
                resonance = static_cast<std::uint8_t>(std::clamp(channel ? channel->resonance : 0, 0, 127));
            const int channelPan = std::clamp(channel ? channel->panning : 32, 0, 64);
            // The first source that sets a panning wins: key map, instrument, sample, then
            // channel. The sample's counts only for sample voices, a limit the depth below does
            // not have.
            if (keyCell && keyCell->panning >= 0) panning = keyCell->panning;
            else if (instrument && instrument->defaultPan >= 0) panning = static_cast<std::int16_t>(instrument->defaultPan);
            else if (sample && sample->defaultPan >= 0 && (flags & VoiceFlag::kSampleVoice)) panning = static_cast<std::int16_t>(sample->defaultPan);
            else panning = static_cast<std::int16_t>(channelPan);
            if (keyCell && keyCell->depth != 0xFFFF) depth = static_cast<std::int16_t>(keyCell->depth);
            else if (instrument && instrument->defaultDepth >= 0) depth = static_cast<std::int16_t>(instrument->defaultDepth);
            else if (sample && sample->defaultDepth >= 0) depth = static_cast<std::int16_t>(sample->defaultDepth);
            else depth = static_cast<std::int16_t>(std::clamp(channel ? channel->depth : 0, 0, 64));
            int theta = channel ? channel->rotation : 0;
            if (instrument && instrument->defaultTheta >= 0) theta = instrument->defaultTheta;
            else if (sample && sample->defaultTheta >= 0) theta = sample->defaultTheta;
            // Rotation is a full circle of 256, so 256 wraps to 0.
            rotation = static_cast<std::uint8_t>(theta & 255);
            if (instrument && instrument->panningSwing != 0) {
                const int s = instrument->panningSwing;
                // Works on the low seven bits, so the result is a plain position from 0 to 64
                // without the 128 mark.
                int p = swing(panning & 0x7F, s);
                p += static_cast<int>(std::lround(System::rand() * (2.0 * s + 1) / 32767.0)) - s;
                panning = static_cast<std::int16_t>(std::clamp(p, 0, 64));
            }
            if ((noteFlags & NoteFlag::kKeyChanged) && instrument && instrument->pitchSeparation != 0)
                pitchPan = ((playedKey & 0x7F) - instrument->pitchCentre) * instrument->pitchSeparation / 8;
        }
    }
    // 4. The cell's volume.
    if (cell.volume >= 0 && cell.volume <= 64 && !((current.flags & VoiceFlag::kReleased) && newNoteAction == 0)) {
        // On a trigger the cell's volume becomes the MIDI velocity. On later cells it changes the
        // note's volume instead.
        if ((current.flags & VoiceFlag::kMidiVoice) && (noteFlags & NoteFlag::kTrigger))
            velocity = static_cast<std::uint8_t>(cell.volume);
        else
            cellVolume = cell.volume;
        // Lets sendMidi repeat the volume controller when the device last received another value,
        // even if this note's own value is unchanged.
        noteFlags |= NoteFlag::kVolumeGiven;
        if (instrument) cellVolume = static_cast<std::int16_t>(swing(cellVolume, instrument->volumeSwing));
    }
    // 5. Filter dynamics.
    if ((noteFlags & NoteFlag::kTrigger) && instrument && instrument->cutoff >= 0 && instrument->dynamics == 0)
        cutoff = static_cast<std::uint8_t>(std::clamp(cutoff + cellVolume * instrument->velocity / 64, 0, 127));
    // 6. The cell's panning and depth (128 and above: the surround form).
    if (cell.panning >= 0) {
        if (cell.panning <= 64) {
            panning = cell.panning;
            // A plain position ends the surround form, whose mark may sit in either panning or
            // depth.
            depth = static_cast<std::int16_t>(depth & ~0x80);
        } else if (cell.panning >= 128) {
            // Adds only the high bits and keeps the position: panning 48 with cell value 128
            // becomes 176, and tick masks it back to 48. Values from 65 to 127 change neither
            // field.
            panning = static_cast<std::int16_t>(panning | (cell.panning & ~0x7F));
        }
        noteFlags |= NoteFlag::kPanningGiven;
    }
    if (cell.depth != 0xFFFF) {
        // Read as signed, so values from 0x8000 up turn negative and are ignored.
        const int d = static_cast<std::int16_t>(cell.depth);
        if (d >= 0 && d <= 64) {
            depth = static_cast<std::int16_t>(d);
            panning = static_cast<std::int16_t>(panning & ~0x80);
        } else if (d >= 128) {
            depth = static_cast<std::int16_t>(depth | (d & ~0x7F));
        }
        noteFlags |= NoteFlag::kPanningGiven;
    }
    // 7. A trigger restarts the channel's speech (once per cell, not per layer).
    if (speech && (noteFlags & NoteFlag::kTrigger) && processor && processor->speechStrip().speaking())
        for (auto& v : processor->speechStrip().speech) v.noteOn();
    // 8. The effect column.
    ChannelEffects::process(processor, *this, speech);
    // Runs last so that what the cell and its effects set reaches the gains and rate of this same
    // tick.
    tick(msPerTick, false);
}

// Recomputes the audible values from the stored ones, so effects and envelopes add no lasting
// change to cellVolume, panning or rate. Envelopes have to move first, as everything below reads
// their values.
void Note::tick(double msPerTick, bool advance) {
    if (instrument) {
        for (int e = 0; e < 4; ++e) {
            const Envelope& envelope = instrument->envelopes[static_cast<std::size_t>(e)];
            EnvelopeState& state = envelopes[e];
            if (!state.active || !advance) continue;
            // Refreshed on every step, because the length of a tick can change while the note
            // sounds.
            if (envelope.enabled == 2) state.step = static_cast<float>(msPerTick);
            envelope.advance(state);
            // A volume envelope that ended lets the note fade out.
            if (e == 0 && !state.active && (current.flags & VoiceFlag::kReleased) && fade == -1) fadeOut(true);
        }
        // What the effect column's two states add: tremolo, tremor, panbrello, vibrato, arpeggio.
        int tremolo = 0, panbrello = 0;
        // One muted column silences the note, whereas volume and pan offsets add up and rate
        // factors multiply.
        bool mute = false;
        double effectFactor = 1.0;
        if (processor)
            for (const EffectColumnState& state : processor->effects) {
                tremolo += state.volumeOffset();
                panbrello += state.panningOffset();
                mute = mute || state.muted();
                effectFactor *= state.rateFactor();
            }
        // Written to a separate field so that cellVolume survives a tremolo or a mute.
        scaledVolume = static_cast<std::int16_t>(mute ? 0 : std::clamp<int>(cellVolume + tremolo, 0, 64));
        // Panning 48 with an envelope value of 40 gives 48 + 8 = 56 before the pitch and panbrello
        // parts. The mask removes the surround mark.
        int pan = (panning & 0x7F) + static_cast<int>(envelopes[1].value - 32.0f) + pitchPan + panbrello;
        effectivePanning = static_cast<std::uint8_t>(std::clamp(pan, 0, 64));
        int d = (depth & 0x7F) + static_cast<int>(envelopes[1].value2 - 32.0f);
        effectiveDepth = static_cast<std::int16_t>(std::clamp(d, 0, 64));
        // An envelope value of 34 is (34 - 32) * 8 = 16 steps, one semitone up.
        double r = static_cast<double>(rate) * effectFactor *
                   slideRatio(static_cast<int>((envelopes[2].value - 32.0f) * 8.0f));
        // One output frame never moves further than the sample's whole length.
        if (sample && r > sample->audio.frames) r = sample->audio.frames;
        // Written as a negation so that a value that is not a number also becomes 0.
        if (!(r > 0.0)) r = 0.0;
        // Auto-vibrato of the sample.
        if (sample && sample->vibrato.speed != 0 && sample->vibrato.depth != 0) {
            // The depth builds up to this limit by `rate` per tick: depth 8 and rate 512 reach
            // 2048 after four ticks. A rate of -1 applies the full depth at once.
            const int limit = sample->vibrato.depth * 256;
            if (!advance) {
            } else if (sample->vibrato.rate == -1) {
                current.vibratoDepth = limit;
            } else {
                current.vibratoDepth = std::min(current.vibratoDepth + sample->vibrato.rate, limit);
            }
            // A wave value of 64 at depth 2048 gives w = 8, an eighth of a semitone. Rounding down
            // makes small negative swings at least -1.
            const int w = static_cast<int>(
                std::floor(waveValue(sample->vibrato.waveform, current.vibratoPosition) * current.vibratoDepth / 16384.0));
            r *= vibratoRatio(w);
            if (advance) current.vibratoPosition = static_cast<std::uint8_t>(current.vibratoPosition + sample->vibrato.speed);
        }
        current.rateInt = static_cast<std::int32_t>(r);
        current.rateFraction = static_cast<float>(r - current.rateInt);
        // The distance from the key's own rate in semitones: twice the base rate gives 12. A rate
        // of 0 gives 0 instead of an infinite logarithm.
        pitchOffset = baseRate > 0.0f && r > 0.0 ? static_cast<float>(12.0 * std::log2(r / baseRate)) : 0.0f;
        // Four cutoff steps per envelope unit around 32: cutoff 127 with envelope value 16 gives
        // 63.
        int cut = static_cast<int>((envelopes[3].value - 32.0f) * 4.0f) + cutoff;
        cut = std::clamp(cut, 0, 127);
        // Dynamics 1 follows the volume on every tick, where applyCell applies dynamics 0 once at
        // the trigger. A cut of 60 with volume 32 and velocity 40 becomes 80.
        if (instrument->cutoff >= 0 && instrument->dynamics == 1)
            cut = std::clamp(cut + cellVolume * instrument->velocity / 64, 0, 127);
        const int res = std::clamp(static_cast<int>((envelopes[3].value2 - 32.0f) * 4.0f) + resonance, 0, 127);
        filter.set(cut, res, instrument->range);
    } else {
        // Without an instrument no envelope, effect or filter is applied, and scaledVolume keeps
        // its last value.
        current.rateInt = static_cast<std::int32_t>(rate);
        current.rateFraction = rate - static_cast<float>(current.rateInt);
    }

    // Volume and the pan law.
    const int channelVolume = channel ? std::clamp(channel->volume, 0, 255) : 64;
    const bool enabled = !channel || (channel->active & 1);
    current.bus = static_cast<std::uint8_t>(std::clamp(channel ? channel->outputBus : 1, 1, 16));
    double v;
    if ((sample && (current.flags & VoiceFlag::kSampleVoice)) || usesInternalSynth()) {
        const int sampleGlobal = sample ? std::clamp(sample->globalVolume, 0, 64) : 64;
        const int instrumentGlobal = instrument ? std::clamp(instrument->global, 0, 128) : 64;
        v = std::floor((sampleGlobal * instrumentGlobal * static_cast<double>(envelopes[0].value) + 0.5) / 64.0);
        v = v * scaledVolume * channelVolume / 64.0;
        if (fade >= 0 && instrument) {
            int step = instrument->fadeOut;
            // The step is set for a tick of about 20.83 ms and scales with the tick's length, so a
            // step of 32 becomes 64 at 41.67 ms.
            if (instrument->envelopes[0].enabled == 2) step = static_cast<int>(std::lround(step * msPerTick / 20.833333333333332));
            // Lowered before it is used: from 1024 with a step of 32 the first moving tick plays
            // at 992 and the fade reaches 0 after 32 ticks, where it stays.
            if (advance) fade = static_cast<std::int16_t>(std::max(0, fade - step));
            v = fade * v / 1024.0;
        }
        // Applied after the fade step, so a note on a disabled channel goes on fading unheard.
        if (!enabled) v = 0.0;
        const bool stereo = sample ? sample->audio.channels == 2 : false;
        double left, right;
        panLaw(rotatedPosition(rotation, effectivePanning, effectiveDepth), stereo, left, right);
        // Limited before the conversion, because a value outside the integer's range has no
        // defined result.
        volume[0] = static_cast<std::uint32_t>(std::clamp(v * left, 0.0, 4294967295.0));
        volume[1] = static_cast<std::uint32_t>(std::clamp(v * right, 0.0, 4294967295.0));
    } else {
        // Device notes have no pan law here; both sides get the same volume, and sendMidi sends
        // the pan as a controller.
        v = scaledVolume * channelVolume * (instrument ? instrument->global : 128);
        if (!enabled) v = 0.0;
        volume[0] = volume[1] = static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
    }
    // The level before the pan law, limited to what a signed 32-bit field can hold.
    effectiveVolume = static_cast<std::int32_t>(std::min(v, 2147483647.0));
    // Volumes are fixed point with 24 fraction bits, so 2^24 becomes a gain of 1.
    current.gain[0] = static_cast<float>(std::ldexp(static_cast<double>(volume[0]), -24));
    current.gain[1] = static_cast<float>(std::ldexp(static_cast<double>(volume[1]), -24));
}

}  // namespace TQ
