#include "engine/core/PlaybackSlot.h"

#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "platform/ZeroPages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace TQ {

namespace {

// A position as a whole row, rounded down: a position just below 0 (playing backwards past the
// first row) lies in row -1, not a second time in row 0. Positions far outside the int range (a
// slot left running for years, a host's wild position) saturate.
int wholeRows(double position) {
    constexpr double kLimit = static_cast<double>(std::numeric_limits<int>::max());
    if (!(position > -kLimit)) return -std::numeric_limits<int>::max();
    if (!(position < kLimit)) return std::numeric_limits<int>::max();
    return static_cast<int>(std::floor(position));
}

// The channels 0-63 a range covers.
int lastChannelOf(const SlotRange& range) { return std::min<int>(range.lastChannel, PlaybackSlot::kChannels - 1); }

}  // namespace

//==================================================================================================
// PlaybackSlot

PlaybackSlot::PlaybackSlot(Engine* engine_, int slotNumber_, SlotBuffers* buffers_, const SlotEnvironment* environment_)
    : engine(engine_), slotNumber(slotNumber_), buffers(buffers_), environment(environment_) {
    if (slotNumber == 0) {
        range.lastChannel = kChannels - 1;
        range.lastRow = 255;
    }
    for (int i = 0; i < kVoiceLists; ++i) voices[static_cast<std::size_t>(i)].init(slotNumber, i);
}

void PlaybackSlot::say(int channel, const char* text) {
    if (channel < 0 || channel >= kVoiceLists) return;
    ChannelX* strip = voices[static_cast<std::size_t>(channel)].processor();
    if (!strip) return;
    if (const char* phrase = phrases.translate(text))
        for (auto& v : strip->speechStrip().speech) v.setPhrase(phrase);
}

Module* PlaybackSlot::playedModule() const {
    if (module) return module;
    return environment ? environment->module : nullptr;
}

int PlaybackSlot::patternNumber() const { return pattern ? pattern->index : -1; }

void PlaybackSlot::updateTiming() {
    const Module* song = playedModule();
    if (song && song->rowsPerQuarter > 0) rowsPerBeat = song->rowsPerQuarter;
    const double rows = rowsPerBeat;
    const double rate = sampleRate();
    // Any zero (or broken) factor leaves the slot standing where it is: no rows per beat, no
    // speed, tempo 0 or no sample rate yet. The tick lengths keep their last values, as no tick
    // passes while the slot stands.
    const bool timed = std::isfinite(rows) && rows > 0 && std::isfinite(speed) && speed > 0 && std::isfinite(tempo) &&
                       tempo != 0;
    if (!timed) {
        increment = 0.0;
        return;
    }
    msPerTick = 60000.0 / (rows * std::fabs(tempo) * speed);
    if (!(std::isfinite(rate) && rate > 0)) {
        samplesPerTick = 0.0;
        increment = 0.0;
        return;
    }
    samplesPerTick = rate * msPerTick / 1000.0;
    increment = rows * tempo / (rate * 60.0);
    // Speed-relative timing: a row lasts `speed` ticks of a speed-6 row.
    if (song && song->speedMode) increment = increment * 6.0 / speed;
}

void PlaybackSlot::setTempo(double bpm) {
    if (std::isnan(bpm)) return;
    bpm = std::clamp(bpm, -kMaxTempo, kMaxTempo);
    if (bpm != tempo) {
        tempo = bpm;
        updateTiming();
    }
}

void PlaybackSlot::setTempo(const TempoSegment& segment) {
    double bpm = segment.tempo;
    if (segment.time == -1.0) {
        // No tempo command set this stretch: the song's own tempo holds.
        const Module* song = playedModule();
        bpm = song ? song->tempo : tempo;
    }
    setTempo(bpm);
    // The end of the segment is where the next tempo change waits.
    tempoIndex = segment.end;
}

void PlaybackSlot::setSpeed(double ticksPerRow) {
    if (std::isnan(ticksPerRow)) return;
    if (ticksPerRow != speed) {
        speed = ticksPerRow;
        updateTiming();
    }
}

int PlaybackSlot::advanceFrame(int transportMode, const Channel* liveChannels) {
    int flags = 0;
    if (range.loopMode != LoopMode::kNone) {
        if (position < range.firstRow - 1.0) position = range.firstRow - 0.1;
        else if (position > range.lastRow + 2.0) position = range.lastRow + 0.1;
    }
    // Within a row and a tick the floors are known: a check of the interval spares the library
    // calls, with the same results.
    const double at = position + 1e-7;
    if (!(at >= positionFloor_ && at < positionFloor_ + 1.0)) positionFloor_ = std::floor(at);
    tickPosition = (at - positionFloor_) * speed;
    const double tickAt = tickPosition + 1e-7;
    const int t = tickAt >= tick && tickAt < tick + 1.0 ? tick : wholeRows(tickAt);
    if (t != tick) {
        tick = t;
        flags = SlotFlags::kNewTick;
        if (tempo < 0 && t <= 0) flags = SlotFlags::kNewTick | SlotFlags::kNewRow;
    }
    if (transportMode >= 3) {
        constexpr double kLimit = static_cast<double>(std::numeric_limits<int>::max());
        int r = positionFloor_ > -kLimit && positionFloor_ < kLimit ? static_cast<int>(positionFloor_) : wholeRows(at);
        if (transportMode == 5 && pattern) {
            const int length = pattern->rowCount();
            if (length > 0) r %= length;
        }
        if (r != rowIndex) {
            rowIndex = r;
            if (tempo < 0) {
                flags |= SlotFlags::kNewTick;
                --row;
            } else {
                tick = 0;
                tickPosition = 0.0;
                flags = SlotFlags::kNewTick | SlotFlags::kNewRow;
            }
            if (state == SlotState::playing && !hasActiveChannel(liveChannels)) {
                pattern = nullptr;
                state = SlotState::ending;
            }
        }
    }
    return flags;
}

int stepBelow(double& moved, double& started, double step, double bound, int count) {
    int ran = 0;
    while (ran < count && moved < bound) {
        // A positive `moved` in [2^(e-1), 2^e) is a whole number of units 2^(e-53). A sum that
        // stays below 2^e rounds to whole units, so it adds `step` rounded to whole units,
        // whatever `moved` was, unless `step` lies halfway between two (the tie goes to the even
        // sum). Sums of whole units below 2^e are exact, so the frames up to the binade's end
        // (or the bound) are counted at once. The rest go one at a time.
        if (moved > 0x1p-900 && moved < 0x1p900 && step > 0.0) {
            // The binade from the exponent's bits: no library calls in a per-tick path.
            const auto biased = static_cast<std::uint64_t>(std::bit_cast<std::uint64_t>(moved) >> 52);
            const double top = std::bit_cast<double>((biased + 1) << 52);
            const double unit = std::bit_cast<double>((biased - 52) << 52);
            const double units = step / unit;  // exact: the unit is a power of 2
            // Below 2^52 (checked next) the truncation is the floor.
            const double whole = units < 0x1p52 ? static_cast<double>(static_cast<std::int64_t>(units)) : units;
            if (units < 0x1p52 && units - whole != 0.5) {
                const double added = (units - whole > 0.5 ? whole + 1.0 : whole) * unit;
                // A frame may start below `limit`: its exact sum (within half a unit of
                // moved + added) then stays below top.
                const double limit = std::min(bound, top - unit - added);
                const int most = count - ran;
                int frames = most;
                if (added > 0.0) {
                    const double guess = moved < limit ? std::ceil((limit - moved) / added) : 0.0;
                    frames = static_cast<int>(std::min(guess, static_cast<double>(most)));
                    while (frames > 0 && moved + (frames - 1) * added >= limit) --frames;
                    while (frames < most && moved + frames * added < limit) ++frames;
                } else if (!(moved < limit)) {
                    frames = 0;
                }
                if (frames > 0) {
                    started = moved + (frames - 1) * added;
                    moved += frames * added;
                    ran += frames;
                    continue;
                }
            }
        }
        started = moved;
        moved += step;
        ++ran;
    }
    return ran;
}

int PlaybackSlot::quietFrames(int transportMode, int limit) {
    constexpr double kLimit = static_cast<double>(std::numeric_limits<int>::max());
    const bool looping = range.loopMode != LoopMode::kNone;
    const int length = transportMode == 5 && pattern ? pattern->rowCount() : 0;
    int n = 0;
    for (; n < limit; ++n) {
        if (looping && (position < range.firstRow - 1.0 || position > range.lastRow + 2.0)) break;
        const double at = position + 1e-7;
        if (!(at >= positionFloor_ && at < positionFloor_ + 1.0)) positionFloor_ = std::floor(at);
        const double ticks = (at - positionFloor_) * speed;
        const double tickAt = ticks + 1e-7;
        if (!(tickAt >= tick && tickAt < tick + 1.0)) break;
        if (transportMode >= 3) {
            if (!(positionFloor_ > -kLimit && positionFloor_ < kLimit)) break;
            int r = static_cast<int>(positionFloor_);
            if (length > 0) r %= length;
            if (r != rowIndex) break;
        }
        tickPosition = ticks;
        advancePosition();
        // Within a tick most frames lie far from every bound checked above: positions below
        // `safe` pass them all (the lower bounds hold as the position only grows), so those
        // frames only step on, with the same additions. The margin of 1e-6 rows is far above
        // the rounding of these sums and far below a frame's step at any tempo; frames near a
        // bound take the checks above.
        if (state == SlotState::free || !(increment > 0.0) || !(speed >= 1e-3 && speed <= 1e4) ||
            (range.loopMode == LoopMode::kRange && tempo < 0) || !(std::fabs(positionFloor_) < 1e9))
            continue;
        double safe = positionFloor_ + std::min(1.0, (tick + 1 - 2e-7) / speed) - 1.2e-6;
        if (looping) safe = std::min(safe, range.lastRow + 2.0 - 1e-6);
        // Only the last frame's tick position stays: it is worked out from the position that
        // frame started at. The additions run in locals, so that their chain stays in registers.
        double moved = position, started = position;
        const int ran = stepBelow(moved, started, increment, safe, limit - 1 - n);
        n += ran;
        position = moved;
        if (ran != 0) tickPosition = ((started + 1e-7) - positionFloor_) * speed;
    }
    return n;
}

void PlaybackSlot::advancePosition() {
    if (state == SlotState::free) return;
    position += increment;
    if (range.loopMode == LoopMode::kRange && tempo < 0 && row < range.firstRow)
        position += range.lastRow - range.firstRow + 1;
}

void PlaybackSlot::resetLoops() { loops.fill(SlotLoop{}); }

void PlaybackSlot::clearPlayback() {
    pattern = nullptr;
    row = 0;
    position = 0.0;
    tickPosition = 0.0;
    rowIndex = -1;
    tick = -1;
    jumpRow = -1;
    pendingPattern = -1;
    state = SlotState::free;
    resetLoops();
}

bool PlaybackSlot::hasActiveChannel(const Channel* liveChannels) const {
    if (state != SlotState::playing) return false;
    for (int c = range.firstChannel; c <= lastChannelOf(range); ++c)
        if (!liveChannels || (liveChannels[c].active & 1) != 0) return true;
    return false;
}

VoiceContext PlaybackSlot::voiceContext(const Module* song) const {
    VoiceContext context;
    context.module = song ? song : playedModule();
    context.pattern = pattern;
    context.row = row;
    context.slot = slotNumber;
    context.slotState = static_cast<int>(state);
    if (environment) {
        context.slotFlags = environment->slotFlags ? *environment->slotFlags : 0;
        context.liveChannels = environment->liveChannels;
        context.midi = environment->midi;
        context.guitars[0] = environment->guitars[0];
        context.guitars[1] = environment->guitars[1];
    }
    const double rate = sampleRate();
    context.sampleRate = rate > 0 ? rate : 44100.0;
    context.msPerTick = msPerTick;
    return context;
}

void PlaybackSlot::playCell(int channel, const Module* song, int frame, int listPosition, const DUVorudSubrow& cell,
                            int patternNo) {
    if (channel < 0 || channel >= kVoiceLists) return;
    voicesUsed = true;
    markMidiList(channel);
    voices[static_cast<std::size_t>(channel)].playCell(voiceContext(song), frame, listPosition, cell,
                                                       patternNo == -1 ? patternNumber() : patternNo);
}

bool PlaybackSlot::updateChannel(int channel, const Module* song, int frame, int) {
    if (channel < 0 || channel >= kVoiceLists) return false;
    voicesUsed = true;
    markMidiList(channel);
    return voices[static_cast<std::size_t>(channel)].update(voiceContext(song), frame);
}

void PlaybackSlot::keyOffChannel(int channel) {
    if (channel < 0 || channel >= kVoiceLists) return;
    markMidiList(channel);
    voices[static_cast<std::size_t>(channel)].keyOff();
}

int PlaybackSlot::noteDevice(int channel) const {
    if (channel < 0 || channel >= kVoiceLists) return 0;
    return voices[static_cast<std::size_t>(channel)].noteDevice();
}

void PlaybackSlot::appendStatus(char* text, std::size_t size) const {
    if (!text || size == 0 || !pattern) return;
    const std::size_t used = strnlen(text, size - 1);
    text[used] = 0;
    if (pattern->label.empty())
        std::snprintf(text + used, size - used, " %03d:%03d", pattern->index, row);
    else
        std::snprintf(text + used, size - used, " %s:%03d", pattern->label.c_str(), row);
}

//==================================================================================================
// SlotTable

void* SlotBuffers::operator new(std::size_t bytes) {
    void* block = System::allocateZeroPages(bytes);
    if (!block) throw std::bad_alloc();
    return block;
}

void SlotBuffers::operator delete(void* block, std::size_t bytes) noexcept { System::freeZeroPages(block, bytes); }

void SlotBuffers::back(int frames) {
    const int n = std::clamp(frames, 0, static_cast<int>(Buffer::kFrames));
    for (int c = 0; c < kChannels; ++c)
        if (!written[c])
            for (Buffer& b : channels[c]) std::fill_n(b.data, n, 0.0f);
}

SlotTable::SlotTable(Engine* engine) : buffers(SlotBuffers::make()) {
    channelMap.fill(kNoSlot);
    for (int i = 0; i < kSlots; ++i)
        slots[static_cast<std::size_t>(i)] = std::make_unique<PlaybackSlot>(engine, i, buffers.get(), &environment);
    // Only the first slot's strips render the channels, so the other slots speak on them.
    for (int i = 1; i < kSlots; ++i)
        for (int c = 0; c < PlaybackSlot::kVoiceLists; ++c) {
            ChannelX* own = slots[static_cast<std::size_t>(i)]->voices[static_cast<std::size_t>(c)].processor();
            if (own) own->speaker = slots[0]->voices[static_cast<std::size_t>(c)].processor();
        }
}

bool SlotTable::owns(const PlaybackSlot& slot, int channel) const {
    return channel >= 0 && channel < PlaybackSlot::kChannels &&
           channelMap[static_cast<std::size_t>(channel)] == slot.slotNumber;
}

void SlotTable::unmap(const PlaybackSlot& slot) {
    for (int c = slot.range.firstChannel; c <= slot.range.lastChannel; ++c)
        if (channelMap[static_cast<std::size_t>(c)] == slot.slotNumber) channelMap[static_cast<std::size_t>(c)] = kNoSlot;
}

PlaybackSlot* SlotTable::claim(const SlotRange& request) {
    PlaybackSlot* chosen = nullptr;
    // The same playback asked again: take it over where it stands.
    for (auto& slot : slots) {
        const SlotRange& r = slot->range;
        if (slot->state != SlotState::free && r.firstRow == request.firstRow &&
            r.firstChannel == request.firstChannel && r.lastChannel == request.lastChannel &&
            r.lastRow == request.lastRow && r.pattern == request.pattern && r.loopMode == request.loopMode) {
            for (int c = r.firstChannel; c <= r.lastChannel; ++c) channelMap[static_cast<std::size_t>(c)] = kNoSlot;
            chosen = slot.get();
            break;
        }
    }
    if (!chosen && slots[0]->state == SlotState::free) {
        unmap(*slots[0]);
        chosen = slots[0].get();
    }
    if (!chosen) {
        for (auto& slot : slots) {
            if (slot->state == SlotState::free) {
                chosen = slot.get();
                break;
            }
        }
    }
    if (!chosen) {
        for (auto& slot : slots) {
            if (slot->state == SlotState::ending) {
                unmap(*slot);
                chosen = slot.get();
                break;
            }
        }
    }
    if (!chosen) return nullptr;
    chosen->state = SlotState::playing;
    chosen->range = request;
    for (int c = request.firstChannel; c <= request.lastChannel; ++c)
        channelMap[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(chosen->slotNumber);
    return chosen;
}

void SlotTable::resetTable() {
    PlaybackSlot& first = *slots[0];
    first.range.firstChannel = 0;
    first.range.lastChannel = PlaybackSlot::kChannels - 1;
    first.range.firstRow = 0;
    first.range.lastRow = 255;
    first.range.pattern = 0;
    first.range.loopMode = LoopMode::kNone;
    std::fill_n(channelMap.begin(), PlaybackSlot::kChannels, std::uint8_t{0});
    for (auto& slot : slots) {
        slot->repeat[0] = 0;
        slot->state = SlotState::free;
    }
    first.state = SlotState::playing;
}

void SlotTable::initSlots(double defaultTempo, double defaultSpeed) {
    for (auto& slot : slots) {
        slot->setSpeed(defaultSpeed);
        slot->setTempo(defaultTempo);
        for (auto& list : slot->voices) list.reset();
        slot->stripReverbLevel = -1;
        for (int i = 0; i < PlaybackSlot::kVoiceLists; ++i) slot->voices[static_cast<std::size_t>(i)].init(slot->slotNumber, i);
    }
    resetTable();
}

void SlotTable::release(PlaybackSlot& slot) {
    if (slot.slotNumber == 0 || slot.state == SlotState::free) return;
    slot.clearPlayback();
    unmap(slot);
}

void SlotTable::finish(PlaybackSlot& slot) {
    if (slot.state != SlotState::playing) return;
    // A channel has fallen silent when no voice is counted on it and its strip is on, with a
    // level, and its meters have come down to 0.
    bool silent = true;
    for (int c = slot.range.firstChannel; c <= lastChannelOf(slot.range) && silent; ++c) {
        const auto& list = slot.voices[static_cast<std::size_t>(c)];
        const bool noVoices = list.voiceCount() <= 0;
        const Channel* record = environment.liveChannels ? &environment.liveChannels[c] : nullptr;
        const bool on = !record || (record->volume != 0 && (record->active & 1));
        const bool quiet = !list.processor() || list.processor()->peak() == 0.0f;
        silent = noVoices && on && quiet;
    }
    if (silent) {
        slot.clearPlayback();
        unmap(slot);
    } else {
        slot.state = SlotState::ending;
    }
}

void SlotTable::stopAll() {
    for (auto& slot : slots)
        if (slot->state != SlotState::free) slot->state = SlotState::ending;
    for (auto& slot : slots) {
        // Lists untouched since their reset hold no note to cut.
        if (!slot->voicesUsed) continue;
        const VoiceContext context = slot->voiceContext(nullptr);
        for (auto& list : slot->voices) list.cutAll(environment.midi, 0, context.tickFrames());
    }
}

namespace {

// The notes on MIDI devices of the lists set in `lists`: a start or stop goes over the few lists
// that played since the last walk, not all 4,160.
template <class Action>
void forEachDeviceNote(PlaybackSlot& slot, const std::bitset<PlaybackSlot::kVoiceLists>& lists, Action action) {
    if (lists.none()) return;
    for (std::size_t c = 0; c < lists.size(); ++c) {
        if (!lists.test(c)) continue;
        for (NoteGroup* g = slot.voices[c].head(); g; g = g->next)
            for (Note* n : g->notes)
                if (n && n->playsOnDevice()) action(*n);
    }
}

}  // namespace

void SlotTable::releaseMidiLinks() {
    for (auto& slot : slots) {
        forEachDeviceNote(*slot, slot->midiReleasePending, [](Note& n) {
            n.deviceState = 0;
            n.device = -1;
            n.midiKey = -1;
            n.lastBend = -1;
            n.lastVolume = -1;
            n.lastPanning = -1;
            // Started again on the device only by a new cell.
            n.current.flags = 0;
        });
        // What a clear does is part of this: its walk need not go over these lists either.
        slot->midiReleasePending.reset();
        slot->midiClearPending.reset();
    }
}

void SlotTable::clearMidiOut() {
    for (auto& slot : slots) {
        forEachDeviceNote(*slot, slot->midiClearPending, [](Note& n) {
            n.deviceState = 0;
            n.current.flags = 0;
        });
        slot->midiClearPending.reset();
    }
}

void SlotTable::resetVoices(PlaybackSlot& slot) {
    // A start resets every slot; most were never used since their last reset, and their 65 lists
    // and strips are as a reset leaves them. Slot 0's strips run every block: always reset.
    if (slot.slotNumber != 0 && !slot.voicesUsed) return;
    for (auto& list : slot.voices) list.reset();
    slot.voicesUsed = false;
    slot.stripReverbLevel = -1;
}

void SlotTable::resetAllVoices() {
    for (auto& slot : slots) resetVoices(*slot);
}

namespace {

void setSlotReverbLevels(PlaybackSlot& slot, std::uint8_t level) {
    for (auto& list : slot.voices)
        if (ChannelX* strip = list.processor()) strip->reverb.setLevel(level);
    slot.stripReverbLevel = level;
}

}  // namespace

void SlotTable::setStripReverbLevels(std::uint8_t level) {
    // The first slot's strips send and take their channel's own level each block: always set.
    setSlotReverbLevels(*slots[0], level);
    prepareStripReverbLevels(level);
}

void SlotTable::prepareStripReverbLevels(std::uint8_t level) {
    for (auto& slot : slots)
        if (slot->slotNumber != 0 && slot->stripReverbLevel != level) setSlotReverbLevels(*slot, level);
}

void SlotTable::destroyVoices() {
    for (auto& slot : slots)
        for (auto& list : slot->voices) list.clear();
}

void SlotTable::initVoices() {
    for (auto& slot : slots)
        for (int i = 0; i < PlaybackSlot::kVoiceLists; ++i) slot->voices[static_cast<std::size_t>(i)].init(slot->slotNumber, i);
}

}  // namespace TQ
