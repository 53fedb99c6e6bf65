/*
 * Plays the tracker effect letters of a note, tick by tick. ChannelEffects::process is the way in:
 * it runs the cell's own effect and the key map's through one EffectColumnState each, then moves
 * speech on. On the first tick apply works out the parameter from memory and sets count (actions
 * left) and wait (calls to sit out); later calls act while count is above 0 and, where the letter
 * uses it, wait is 0. Slides write to the note itself, while vibrato, arpeggio, tremolo and
 * panbrello keep a factor or offset that rateFactor, volumeOffset and panningOffset hand out.
 */
#include "engine/sound/EffectColumn.h"

#include "engine/instruments/Instrument.h"
#include "engine/cells/Channel.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/Note.h"
#include "engine/sound/VoiceServices.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace TQ {

namespace {

using WaveTable = std::array<std::array<std::int8_t, 256>, 4>;

// Four cycles of 256 positions between -64 and 64: a sine, a square, a falling ramp and a triangle
// that starts at 0 and peaks at position 64.
WaveTable buildWaves() {
    WaveTable t{};
    for (int i = 0; i < 256; ++i) {
        t[0][i] = static_cast<std::int8_t>(std::lround(64.0 * std::sin(2.0 * M_PI * i / 256.0)));
        t[1][i] = static_cast<std::int8_t>(i < 128 ? 64 : -64);
        int ramp;
        // The ramp drops by one every two positions, from 64 at 0 through 0 at 127 to -31 at 190.
        // Positions 191 (-64) and 255 (0) stand off that line and so have branches of their own.
        if (i <= 190) ramp = 64 - (i + 1) / 2;
        else if (i == 191) ramp = -64;
        else if (i <= 254) ramp = 63 - i / 2;
        else ramp = 0;
        t[2][i] = static_cast<std::int8_t>(ramp);
        t[3][i] = static_cast<std::int8_t>(i <= 64 ? i : (i <= 192 ? 128 - i : i - 256));
    }
    return t;
}

const WaveTable waves = buildWaves();

// Step k of one half of a slide table (up(k) = 2^(k/192) and down(k) at [256 + k], upFine(k) =
// 2^(k/768) and downFine(k) at [16 + k]); the same powers computed while no tables are shared.
double slideStep(const float* table, int half, int k, int limit, double exponentPerStep) {
    // The clamp keeps a large step inside its own half: without it up(300) would read an entry of
    // the down half.
    k = std::clamp(k, 0, limit);
    return table ? table[half + k] : std::exp2(exponentPerStep * k);
}
// 192 steps to the octave make 16 to the semitone, so up(16) raises the rate by one semitone. Four
// fine steps make one of these.
double up(int k) { return slideStep(voiceServices().linearSlide, 0, k, 255, 1.0 / 192.0); }
double down(int k) { return slideStep(voiceServices().linearSlide, 256, k, 255, -1.0 / 192.0); }
double upFine(int k) { return slideStep(voiceServices().fineSlide, 0, k, 15, 1.0 / 768.0); }
double downFine(int k) { return slideStep(voiceServices().fineSlide, 16, k, 15, -1.0 / 768.0); }

double noteRate(int note) {
    note = std::clamp(note, 0, 255);
    if (const float* table = voiceServices().pitchRate) return table[note];
    return std::exp2((note - 120) / 12.0);
}

// The rate key of an encoded key: the next semitone up from a fine pitch of 50.
int rateKey(int encoded) { return (encoded & 0x7F) + (((encoded >> 8) & 0x7F) >= 50 ? 1 : 0); }

// Rounds towards minus infinity, where integer division would round towards zero: -70 gives -2,
// not -1.
int floorDiv64(int value) { return static_cast<int>(std::floor(value / 64.0)); }

void setCellVolume(Note& note, int volume) {
    note.cellVolume = static_cast<std::int16_t>(std::clamp(volume, 0, 64));
    note.scaledVolume = note.cellVolume;
}

void setPanning(Note& note, int panning) {
    note.panning = static_cast<std::int16_t>(std::clamp(panning, 0, 64));
    note.effectivePanning = static_cast<std::uint8_t>(note.panning);
    // Bit 7 has to go before the clamp below: a depth of 20 with the bit set is 148 and would
    // clamp to 64.
    note.depth = static_cast<std::int16_t>(note.depth & ~0x80);
    note.effectiveDepth = static_cast<std::int16_t>(std::clamp<int>(note.depth, 0, 64));
}

// Notes from 120 up don't count as keys here, so they neither set a portamento target nor restart
// the vibrato.
bool cellHasKey(const Note& note) { return note.cell.hasPitch() && note.cell.note() < 120; }

}  // namespace

int hexByteValue(char high, char low) {
    const int h = effectDigit(high), l = effectDigit(low);
    if (h < 0 || l < 0) return 0;
    return 16 * h + l;
}

int effectWave(int waveform, int position) { return waves[static_cast<std::size_t>(waveform & 3)][position & 255]; }

// Without merge, 0 recalls the memory and anything else replaces it whole. With merge each nibble
// recalls on its own: memory 0x42 with value 0x03 gives 0x43, and with 0x50 gives 0x52.
std::uint8_t mergeParameter(const EffectMemory& memory, int value) {
    value &= 255;
    if (!memory.merge) return static_cast<std::uint8_t>(value ? value : memory.value);
    int result = memory.value;
    if (value & 0xF0) result = (result & 0x0F) | (value & 0xF0);
    if (value & 0x0F) result = (result & 0xF0) | (value & 0x0F);
    return static_cast<std::uint8_t>(result);
}

void EffectColumnState::reset() {
    for (int i = 0; i < 256; ++i) memory[i] = {};
    // Has to follow the clearing loop, which wipes merge along with the values.
    for (char c : {'H', 'I', 'J', 'R', 'Y'}) memory[static_cast<unsigned char>(c)].merge = 1;
    portamentoTarget = -1;
    portamentoSpeed = 0;
    portamentoRate = 0.0f;
    wait = 0;
    tremorMute = 0;
    letter = '.';
    count = 0;
    slideFactor = 1.0f;
    volumeStep = panStep = 0;
    vibratoPosition = tremoloPosition = panbrelloPosition = 0;
    vibratoFactor = arpeggioFactor = 1.0f;
    tremoloValue = panbrelloValue = 0;
    vibratoSpeed = vibratoWaveform = vibratoDepth = 0;
    tremoloSpeed = tremoloWaveform = tremoloDepth = 0;
    panbrelloSpeed = panbrelloWaveform = panbrelloDepth = 0;
}

// The factors keep their last value between rows and the letter decides whether they count, so a
// row without vibrato or arpeggio plays at the plain rate with nothing to undo in note.rate.
double EffectColumnState::rateFactor() const {
    switch (letter) {
        case 'H':
        case 'U':
        case 'K':
            return vibratoFactor;
        case 'J':
            return arpeggioFactor;
        default:
            return 1.0;
    }
}

int EffectColumnState::volumeOffset() const { return letter == 'R' ? tremoloValue : 0; }

int EffectColumnState::panningOffset() const { return letter == 'Y' ? panbrelloValue : 0; }

// The nibbles choose direction and length: 04 goes down 4 per tick and 40 up 4 per tick, while F4
// goes down 4 and 4F up 4 for a single action. Two other nonzero nibbles, such as 35, match no
// branch and leave the step at the 0 that apply set.
void EffectColumnState::volumeSlideSetup(int x, int y, bool macro, bool channelVolume) {
    count = 1;
    wait = 0;
    if (x == 0) {
        count = kActionTicks;
        volumeStep = static_cast<std::int8_t>(-y);
        wait = y == 15 ? 0 : 1;
    } else if (y == 0) {
        count = kActionTicks;
        volumeStep = static_cast<std::int8_t>(x);
        // The channel-volume slide spares the wait for a full nibble either way.
        wait = channelVolume && x == 15 ? 0 : 1;
    } else if (x == 15) {
        volumeStep = static_cast<std::int8_t>(-y);
    } else if (y == 15) {
        volumeStep = static_cast<std::int8_t>(x);
    }
    if (macro) wait = 0;
}

void EffectColumnState::volumeSlideTick(Note& note) {
    if (wait != 0) return;
    setCellVolume(note, note.cellVolume + volumeStep);
    --count;
}

void EffectColumnState::portamentoSetup(Note& note, bool macro) {
    // The fine pitch is packed above the key, so a stored target is never negative and -1 can mean
    // none. A row without a key goes on towards the earlier target.
    if (cellHasKey(note))
        portamentoTarget = static_cast<std::int16_t>(((note.cell.fine() & 0x7F) << 8) | note.cell.note());
    if (portamentoTarget >= 0 && note.playedKey >= 0) {
        // The rate of the target key relative to the key the note plays (the same sample and
        // tuning give both).
        portamentoRate =
            static_cast<float>(note.baseRate * noteRate(rateKey(portamentoTarget)) / noteRate(rateKey(note.playedKey)));
        if (portamentoRate > note.rate) slideFactor = static_cast<float>(slideFactor * up(portamentoSpeed));
        else if (portamentoRate < note.rate) slideFactor = static_cast<float>(slideFactor * down(portamentoSpeed));
        wait = macro ? 0 : 1;
        count = kActionTicks;
    }
}

void EffectColumnState::portamentoTick(Note& note) {
    if (wait != 0 || portamentoTarget < 0) return;
    note.rate *= slideFactor;
    // Stops an overshoot: from 1.0 towards 1.1 at speed 16 the rate goes to 1.059, then 1.122, and
    // is pulled back to 1.1. A factor of 1 then holds it there.
    if ((slideFactor > 1.0f && note.rate >= portamentoRate) || (slideFactor < 1.0f && note.rate <= portamentoRate)) {
        note.rate = portamentoRate;
        slideFactor = 1.0f;
    }
}

void EffectColumnState::vibratoSetup(const Note& note, int speed, int depth) {
    // A zero nibble keeps the earlier depth or speed; command K passes zeros for both to carry a
    // running vibrato on.
    if (depth) vibratoDepth = depth;
    if (speed) vibratoSpeed = speed;
    count = kActionTicks;
    if (cellHasKey(note)) vibratoPosition = 0;
}

void EffectColumnState::vibratoTick() {
    const int w = effectWave(vibratoWaveform, vibratoPosition);
    // The cast to a byte wraps the position at 256: speed 8 moves 32 per call, a full cycle in 8
    // calls.
    vibratoPosition = static_cast<std::uint8_t>(vibratoPosition + 4 * vibratoSpeed);
    // s counts fine steps of 1/768 octave. A wave of 64 at depth 32 gives 32, thus up(8), half a
    // semitone; -5 gives down(1) * downFine(1). Negative values are negated first so that the
    // table steps stay positive.
    const int s = floorDiv64(w * vibratoDepth);
    const double f = s >= 0 ? up(s / 4) * upFine(s % 4) : down(-s / 4) * downFine(-s % 4);
    vibratoFactor = static_cast<float>(f);
}

void EffectColumnState::extendedCommand(Note& note, Channel* channel, int x, int y, bool first) {
    if (first) {
        switch (x) {
            case 3:
                if (y < 4) vibratoWaveform = y;
                break;
            case 4:
                if (y < 4) tremoloWaveform = y;
                break;
            case 5:
                if (y < 4) panbrelloWaveform = y;
                break;
            case 6:
                // The loop mode belongs to the shared sample; the engine's song lock covers the
                // audio thread's write as it covers every other playback change of the song.
                if (note.sample) {
                    LoopRegion& loop = const_cast<DUVorudSample*>(note.sample)->loop;
                    loop.set(y < 4 ? y : 0, loop.begin, loop.end);
                }
                break;
            case 7:
                if (y >= 3 && y <= 6) note.newNoteAction = static_cast<std::uint8_t>(y - 3);
                else if (y >= 7 && y <= 14) {
                    // 7 to 14 are off and on pairs for envelopes 0 to 3: 12 gives 5 / 2 = 2, and 5
                    // is odd, so envelope 2 is switched on.
                    const int e = (y - 7) / 2;
                    const bool on = ((y - 7) & 1) != 0;
                    EnvelopeState& state = note.envelopes[e];
                    const bool exists =
                        note.instrument && note.instrument->envelopes[static_cast<std::size_t>(e)].count > 0;
                    // Switching on an envelope without points, or without an instrument, leaves it
                    // at 0.
                    state.active = !on || !exists ? 0 : (e == Instrument::kPanning || e == Instrument::kFilter ? 2 : 1);
                }
                break;
            case 8:
                setPanning(note, 4 * y);
                if (channel) channel->panning = note.panning;
                break;
            case 10:
                if (channel) channel->auxFlag = static_cast<std::uint8_t>(y);
                break;
            case 12:
                count = 1;
                wait = y;
                break;
            default:
                break;
        }
    }
    // Stands outside the first-tick branch so that a wait of 0 cuts at once. With 3, the next
    // three calls count down and the fourth cuts; clearing count keeps the cut from repeating.
    if (x == 12 && wait == 0 && count != 0) {
        note.cut(false);
        count = 0;
    }
}

void EffectColumnState::apply(Note& note, Channel* channel, const DUVorudEffect& effect) {
    const bool first = (note.noteFlags & NoteFlag::kFirstTick) != 0;
    const bool macro = (note.noteFlags & NoteFlag::kMacro) != 0;
    const auto command = static_cast<unsigned char>(effect.command);
    if (first) {
        // Only the running action is cleared. Memories, waveforms, positions and wait carry over
        // to the new row, and the retrigger in Q counts on that for its wait.
        letter = '.';
        count = 0;
        tremorMute = 0;
        slideFactor = 1.0f;
        volumeStep = panStep = 0;
        if (command == '.') return;
        const int p = hexByteValue(effect.high, effect.low);
        // Digits and O store the parameter as written, so O00 means offset 0 and not a recall.
        if ((command >= '0' && command <= '9') || command == 'O') {
            memory[command].value = static_cast<std::uint8_t>(p);
        } else {
            memory[command].value = mergeParameter(memory[command], p);
            // Fine and coarse pitch slides down and up share one memory.
            if (command == 'E') memory[std::size_t{'F'}].value = mergeParameter(memory[std::size_t{'F'}], p);
            if (command == 'F') memory[std::size_t{'E'}].value = mergeParameter(memory[std::size_t{'E'}], p);
        }
    }
    if (command == '.') return;
    letter = static_cast<char>(command);
    // Read from memory on later ticks too, so a recalled parameter drives the whole row.
    const int v = memory[command].value;
    const int x = v >> 4, y = v & 15;
    const int p = hexByteValue(effect.high, effect.low);  // M, X and Z read the cell itself

    switch (command) {
        case 'D':
            if (first) volumeSlideSetup(x, y, macro, false);
            else if (count > 0) volumeSlideTick(note);
            break;
        case 'E':
        case 'F': {
            const bool isUp = command == 'F';
            if (first) {
                count = 1;
                wait = 0;
                // FE4 raises the rate once by 4/768 octave, FF4 once by 4/192, and F04 by 4/192 on
                // each acting tick.
                if (x == 14) slideFactor = static_cast<float>(isUp ? upFine(y) : downFine(y));
                else if (x == 15) slideFactor = static_cast<float>(isUp ? up(y) : down(y));
                else {
                    slideFactor = static_cast<float>(isUp ? up(v) : down(v));
                    wait = 1;
                    count = kActionTicks;
                }
                if (macro) wait = 0;
            } else if (count > 0 && wait == 0) {
                note.rate *= slideFactor;
                --count;
            }
            break;
        }
        case 'G':
            if (first) {
                portamentoSpeed = static_cast<std::uint8_t>(v);
                portamentoSetup(note, macro);
            } else if (count > 0) {
                portamentoTick(note);
            }
            break;
        case 'H':
        case 'U':
            // H takes four times the depth of U for the same nibble.
            if (first) vibratoSetup(note, x, command == 'H' ? y * 4 : y);
            else if (count > 0) vibratoTick();
            break;
        case 'I':
            if (first) {
                // With 32, wait runs from 3 to 0 while the note sounds, the fourth call after this
                // one mutes it, and two calls later it sounds again. A parameter of 0 leaves count
                // at 0, so nothing happens.
                if (v) {
                    count = 2;
                    wait = x;
                }
            } else if (count > 0 && wait == 0) {
                if (count == 2) {
                    wait = y;
                    count = 1;
                    tremorMute = 1;
                } else {
                    tremorMute = 0;
                    count = 0;
                }
            }
            break;
        case 'J':
            if (first) {
                count = 3;
            } else if (count > 0 && wait == 0) {
                // count walks 3, 2, 1 and back to 3 for the base note, x and y semitones up. Note
                // 60 only serves to form a ratio: J47 gives 1, 1.26 and 1.498.
                const int offset = count == 3 ? 0 : (count == 2 ? x : y);
                arpeggioFactor = static_cast<float>(noteRate(60 + offset) / noteRate(60));
                count = count == 1 ? 3 : count - 1;
            }
            break;
        case 'K':
            if (first) {
                volumeSlideSetup(x, y, macro, false);
                vibratoSetup(note, 0, 0);
            } else if (count > 0) {
                volumeSlideTick(note);
                vibratoTick();
            }
            break;
        case 'L':
            if (first) {
                volumeSlideSetup(x, y, macro, false);
                // Runs second and, when there is a target to slide to, overwrites the count and
                // wait that both slides share.
                portamentoSetup(note, macro);
            } else if (count > 0) {
                volumeSlideTick(note);
                portamentoTick(note);
            }
            break;
        case 'M':
            if (first && channel) channel->volume = std::clamp(p, 0, 255);
            break;
        case 'N':
            if (first) volumeSlideSetup(x, y, macro, true);
            else if (count > 0 && wait == 0) {
                if (channel) channel->volume = std::clamp(channel->volume + volumeStep, 0, 255);
                --count;
            }
            break;
        case 'O':
            if (first && note.sample) {
                const SampleData& audio = note.sample->audio;
                // v is in 256ths of the sample: 128 of 10000 frames gives frame 5000. Adding 0.501
                // rounds to the nearest frame, and the clamp below keeps the target inside the
                // sample, or at 0 when it is empty.
                const auto target = static_cast<std::int32_t>(v / 256.0 * audio.frames + 0.501);
                note.current.frame =
                    audio.matchOffset(note.current.frame, std::clamp(target, 0, std::max(audio.frames - 1, 0)));
                note.current.fraction = 0.0f;
                note.current.flags |= VoiceFlag::kPositionSet;
            }
            break;
        case 'P':
            if (first) {
                count = 1;
                wait = 0;
                // 04 adds 4 per tick and 40 takes 4 off; F4 and 4F do the same for a single
                // action.
                if (x == 0) {
                    panStep = static_cast<std::int8_t>(y);
                    count = kActionTicks;
                    wait = 1;
                } else if (y == 0) {
                    panStep = static_cast<std::int8_t>(-x);
                    count = kActionTicks;
                    wait = 1;
                } else if (x == 15) {
                    panStep = static_cast<std::int8_t>(y);
                } else if (y == 15) {
                    panStep = static_cast<std::int8_t>(-x);
                }
                if (macro) wait = 0;
            } else if (count > 0 && wait == 0) {
                setPanning(note, (note.panning & 0x7F) + panStep);
                --count;
            }
            break;
        case 'Q': {
            const bool keyChanged = (note.noteFlags & NoteFlag::kKeyChanged) != 0;
            if (first) {
                count = 1;
                // Without a new key the wait left by the previous row goes on, so the spacing runs
                // evenly across rows.
                if (keyChanged) wait = y;
            } else if (count > 0 && wait == 0) {
                note.current.frame = 0;
                note.current.fraction = 0.0f;
                note.current.flags |= VoiceFlag::kPositionSet;
                // The decrement at the end of this same call counts too, so 3 retriggers on every
                // third call, and 0 and 1 both on every call.
                wait = y;
                if (!keyChanged) {
                    int vol = note.cellVolume;
                    static constexpr int kSteps[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
                    // These four cases scale the volume and so have 0 in kSteps. setCellVolume
                    // bounds the result: 48 * 3 / 2 = 72 ends at 64.
                    if (x == 6) vol = vol * 2 / 3;
                    else if (x == 7) vol /= 2;
                    else if (x == 14) vol = vol * 3 / 2;
                    else if (x == 15) vol *= 2;
                    else vol += kSteps[x];
                    setCellVolume(note, vol);
                }
            }
            break;
        }
        case 'R':
            if (first) {
                count = kActionTicks;
                tremoloSpeed = x;
                tremoloDepth = 2 * y;
                // A volume in the cell keeps the tremolo's phase even when the note is triggered.
                if ((note.noteFlags & NoteFlag::kTrigger) && !(note.cell.volume >= 0 && note.cell.volume <= 64))
                    tremoloPosition = 0;
            } else if (count > 0) {
                // Depth is twice the nibble and the wave peaks at 64, so a nibble of 8 swings the
                // offset between -16 and 16. note.cellVolume is left alone.
                tremoloValue =
                    static_cast<std::int8_t>(floorDiv64(effectWave(tremoloWaveform, tremoloPosition) * tremoloDepth));
                tremoloPosition = static_cast<std::uint8_t>(tremoloPosition + 4 * tremoloSpeed);
            }
            break;
        case 'S':
            extendedCommand(note, channel, x, y, first);
            break;
        case 'X':
            if (first) {
                setPanning(note, p / 4);
                if (channel) channel->panning = note.panning;
            }
            break;
        case 'Y':
            if (first) {
                count = kActionTicks;
                panbrelloSpeed = x;
                panbrelloDepth = 2 * y;
                if ((note.noteFlags & NoteFlag::kTrigger) && note.cell.panning < 0) panbrelloPosition = 0;
            } else if (count > 0) {
                panbrelloValue = static_cast<std::int8_t>(
                    floorDiv64(effectWave(panbrelloWaveform, panbrelloPosition) * panbrelloDepth));
                // There is no factor of 4 as in the vibrato and tremolo, so the same speed takes
                // four times as many calls for a cycle.
                panbrelloPosition = static_cast<std::uint8_t>(panbrelloPosition + panbrelloSpeed);
            }
            break;
        case 'Z':
            if (first) {
                // 0 to 127 set the cutoff and 128 to 143 the resonance: 136 gives 8 * 128 / 15,
                // rounded to 68, while 143 comes to 128 and is held at 127. Higher values do
                // nothing.
                if (p < 128) note.cutoff = static_cast<std::uint8_t>(p);
                else if (p < 144)
                    note.resonance = static_cast<std::uint8_t>(std::min(127L, std::lround((p % 16) * 128 / 15.0)));
            }
            break;
        default:
            break;  // digits: memory only; sequencing letters act elsewhere
    }
    // Counts after the command has run and not on the first tick, so a wait of n set there blocks
    // the next n calls.
    if (!first && wait > 0) --wait;
}

void ChannelEffects::process(ChannelX* processor, Note& note, bool speech) {
    if (!processor) return;
    const bool first = (note.noteFlags & NoteFlag::kFirstTick) != 0;
    const bool trigger = (note.noteFlags & NoteFlag::kTrigger) != 0;
    // The note's settings record is the live copy of its channel (the Global's, or the strip's
    // own for the preview channel); the effect column is what changes it during playback.
    auto* channel = const_cast<Channel*>(note.channel);
    EffectColumnState& own = processor->effects[0];
    // The cell's effect goes first, so where both columns set the same value of the note, such as
    // its panning, the key map's one stays.
    if (own.count != 0 || first) own.apply(note, channel, note.cell.effect);
    EffectColumnState& keyed = processor->effects[1];
    // Comes down to this: go on while count is left, or start on a first tick that triggers a
    // note. The range test on the key guards the key map lookup.
    if (note.instrument && note.key >= 0 && note.key < Instrument::kKeys && (keyed.count != 0 || first) &&
        (keyed.count != 0 || trigger))
        keyed.apply(note, channel, note.instrument->keymap.cellAt(note.key).effect);
    ChannelX& strip = processor->speechStrip();
    if (speech && strip.speaking()) {
        // The strip may be another playback's, and its voices then advance with this note's
        // channel settings.
        strip.advanceSpeech(channel);
        // A note cut or note off releases the speech on its row's first tick only: a second
        // note-off would send the released voices back to their phrase start.
        const int pitch = note.cell.hasPitch() ? note.cell.note() : -1;
        if (first && (pitch == Pitch::kCut || pitch == Pitch::kOff))
            for (auto& v : strip.speech) v.noteOff();
    }
}

}  // namespace TQ
