// The transport: start a pattern, a row or the song; stop; panic; reset; and loading the song's
// channel settings into the live mixer records.
//
// The play operations change slot 0, which block processing reads on the audio thread, so they
// do it under the song's lock (for at most 1000 ms; nothing happens when it is not had). Inside
// a block the lock is already held by the caller and is taken again at once.
#include "engine/core/Engine.h"

#include <atomic>
#include "engine/sound/synth/SynthInstrument.h"

#include "engine/core/MidiDevices.h"

#include "engine/support/MessageSink.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/support/Relaxed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace TQ {

namespace {

// The 65 live records: each leader's group of `polyphony` records follows it, cut at the last
// record; the group's members take the leader's number.
void applyChannelGroups(Channel* records, int count) {
    for (int j = 0; j < count;) {
        Channel& leader = records[j];
        leader.index = j;
        leader.groupLeader = j;
        leader.polyphony = std::clamp(leader.polyphony, 1, count - j);
        for (int k = 1; k < leader.polyphony; ++k) {
            records[j + k].polyphony = 1;
            records[j + k].groupLeader = j;
        }
        j += leader.polyphony;
    }
}

// The song's record channel i takes its settings from: its group leader's (its own when the
// leader lies outside the song).
const Channel& leaderRecord(const Module& song, int i) {
    const int leader = song.channels[static_cast<std::size_t>(i)].groupLeader;
    return song.channels[static_cast<std::size_t>(leader >= 0 && leader < PlaybackSlot::kChannels ? leader : i)];
}

// Everything playback counted and showed: the counters and evaluated cells, and the note tables,
// the changed flag and the current cell, which the counters' own clear leaves alone.
void clearPlaybackStatistics(Global* global) {
    if (!global) return;
    PlaybackStatistics& statistics = global->statistics;
    statistics.clear();
    // The editor's keyboard reads the note counts without a lock: relaxed stores, as the notes
    // count them.
    for (auto& keys : statistics.activeNotes)
        for (std::int32_t& count : keys) relaxedStore(count, 0);
    std::memset(statistics.noteTexts, 0, sizeof statistics.noteTexts);
    statistics.changed = 0;
    statistics.currentCell = nullptr;
}

}  // namespace

template <typename Body>
bool Engine::endTransport(TransportMode mode, Body&& underLock) {
    transport_.setMode(mode);
    postMessage("", 0, 0.0f);
    if (!module || !slots_) {
        if (midiDevices_) midiDevices_->releaseHeldNotes();
        return false;
    }
    MutexLock lock(*module, kTransportWaitMs);
    if (midiDevices_) midiDevices_->releaseHeldNotes(lock.taken() ? slots_.get() : nullptr);
    if (!lock.taken()) return false;
    underLock();
    return true;
}

bool Engine::playingUnderLock() const {
    if (transport_.mode() == TransportMode::pattern) return true;
    if (transport_.mode() != TransportMode::song || !slots_ || !songPlaylist_) return false;
    const int index = std::max((*slots_)[0].rowIndex, 0);
    return index <= songPlaylist_->count;
}

void Engine::publishPlayingState() {
    bool inList = false;
    if (slots_ && songPlaylist_) inList = std::max((*slots_)[0].rowIndex, 0) <= songPlaylist_->count;
    transport_.publishPlaying(inList);
}

bool Engine::loadChannelStates() { return module && loadChannelStates(*module); }

bool Engine::loadChannelStates(const Module& song) {
    if (!global_) return false;
    for (int i = 0; i < PlaybackSlot::kChannels; ++i) {
        global_->channels[i].assign(leaderRecord(song, i));
        global_->channels[i].index = i;
    }
    applyChannelGroups(global_->channels, Global::kChannelRecords);
    return true;
}

void Engine::loadChannelActive() {
    if (!global_ || !slots_) return;
    const Module* song = (*slots_)[0].playedModule();
    if (!song) return;
    // The editor's meters read the flags without the song's lock: relaxed stores.
    for (int i = 0; i < PlaybackSlot::kChannels; ++i)
        relaxedStore(global_->channels[i].active, leaderRecord(*song, i).active);
}

void Engine::setTransportMode(TransportMode mode) {
    if (!slots_) return;
    if (global_) global_->profiler.resetPlaybacks();
    slots_->resetTable();
    transport_.setMode(mode);
    clearPlaybackStatistics(global_);
    if (const Module* song = (*slots_)[0].module ? (*slots_)[0].module : module)
        master_.applyReverbPreset(global_, slots_.get(), song->reverbType, song->reverbAmount);
    publishPlayingState();
}

void Engine::resetSlot(PlaybackSlot& slot) {
    slot.clearPlayback();
    slot.playlist = nullptr;
}

bool Engine::stop() {
    return endTransport(TransportMode::stopped, [&] {
        if (heldKeys_)
            for (auto& row : *heldKeys_) row.fill(0);
        slots_->stopAll();
        // The synthesizer's voices are released with their notes: none keeps sounding held.
        if (DUVorudV2* synth = master_.synth()) synth->allNotesOff();
        // The access table is the one block processing fills: cleared while blocks wait.
        FormulaContext::current().accessCount = 0;
    });
}

bool Engine::panic() {
    return endTransport(TransportMode::idle, [&] {
        // Block processing writes the statistics as it plays: they are cleared while it waits.
        clearPlaybackStatistics(global_);
        slots_->resetAllVoices();
    });
}

bool Engine::reset(bool full) {
    if (full && !detached()) {
        for (auto& input : liveInputs_) input.heldKeys = 0;
        panic();
        if (midiDevices_ && module) {
            MutexLock lock(*module, kTransportWaitMs);
            midiDevices_->reset(true, lock.taken() ? slots_.get() : nullptr);
        } else if (midiDevices_) {
            midiDevices_->reset(true);
        }
        buildSongPlaylist(0, nullptr, 0);
        buildAllPatternPlaylists(0, nullptr);
        resetSongState();
    }
    if (DUVorudV2* synth = master_.synth(); synth && module) {
        MutexLock lock(*module, kTransportWaitMs);
        if (lock.taken()) synth->reinit();
    }
    loadInternalSynthPatches();
    postMessage("Playback engine reset.", 0, -1.0f);
    return true;
}

bool Engine::newSong() {
    if (!module || detached()) return false;
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    module->reset(preferences_.defaultTempo, preferences_.defaultSpeed, preferences_.defaultRowsPerBeat);
    if (!userPath_.empty()) std::remove((userPath_ + "/~tqmotmp.htm").c_str());
    module->countUsedOrders();
    buildSongPlaylist(1, nullptr, 0);
    buildAllPatternPlaylists(1, nullptr);
    // Also resets the current pitch table to the engine's rate.
    applyModuleSettings();
    if (midiDevices_) midiDevices_->bindInstruments(module->instruments);
    updateAllSlotTiming();
    return true;
}

void Engine::prepareBlocks(int frames) {
    if (slots_ && slots_->buffers) slots_->buffers->back(frames);
}

void Engine::applyLoadedSong() {
    applyModuleSettings();
    // The strips a start sets to the song's reverb amount, but for the first slot's, which send
    // now: set here, not in the start's block.
    if (slots_ && module)
        slots_->prepareStripReverbLevels(static_cast<std::uint8_t>(std::clamp(module->reverbAmount, 0, 255)));
    if (midiDevices_ && module) midiDevices_->bindInstruments(module->instruments);
    updateTiming(0);
    buildSongPlaylist(1, nullptr, 0);
    buildAllOrderPlaylists(1, nullptr);
    loadChannelStates();
    // The loaded song's code may be played by a block at once (a host hands a chunk over while
    // its transport runs): split and compiled here, not on the audio thread.
    rows_.prepareSongCode(module);
}

bool Engine::resetSongState() {
    if (!module || detached()) return false;
    // Trimming deletes tracks a block may be reading (a host can start the song at any time),
    // and the formula context is the one blocks use.
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    module->trimEmptyTracks();
    clearPlaybackStatistics(global_);
    if (global_) global_->drawingObjects.fade(0);
    FormulaContext& context = FormulaContext::current();
    context.module = nullptr;
    context.position = FormulaContext::CellPosition{};
    context.accessCount = 0;
    context.accessRecording = true;
    return true;
}

bool Engine::playPattern(int pattern, int row, int slotNumber) {
    if (!module || !slots_ || pattern < 0 || pattern >= kPatternPlaylists || slotNumber < 0 ||
        slotNumber >= SlotTable::kSlots)
        return false;
    // Stopping takes the song's lock too: taken once, the wait is bounded once.
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    stop();
    ownPlaylists();
    rows_.prepareSongCode(module);
    Pattern* played = module->pattern(pattern);
    PlaybackSlot& slot = (*slots_)[slotNumber];
    row = std::max(row, 0);
    resetSlot(slot);
    slots_->resetVoices(slot);
    loadChannelStates();
    const Playlist& list = *patternPlaylists_[static_cast<std::size_t>(pattern)];
    slot.setSpeed(speedAt(list, row, module->speed));
    slot.pattern = played;
    slot.module = module;
    slot.rowIndex = row - 1;
    slot.position = row;
    if (!transport_.followHostTempo()) slot.setTempo(list.segmentAt(row));
    if (row == 0) rows_.runPatternCode(rowScope(), slot, *played);
    setTransportMode(TransportMode::pattern);
    return true;
}

bool Engine::playRow(int pattern, int row, int subRow) {
    // No pattern has a row outside 0-255 (and the audition's end, row + 1, must be countable).
    if (!module || !slots_ || pattern < 0 || pattern >= kPatternPlaylists || row < 0 || row >= kMaxRows || subRow < 0 ||
        subRow > kMaxSubrow)
        return false;
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    postMessage("Playing (Row: " + std::to_string(row) + " / Pattern: " + std::to_string(pattern) + ")", 0, 0.0f);
    ownPlaylists();
    rows_.prepareSongCode(module);
    loadChannelStates();
    PlaybackSlot& slot = (*slots_)[0];
    resetSlot(slot);
    slot.setSpeed(speedAt(*patternPlaylists_[static_cast<std::size_t>(pattern)], row, module->speed));
    slot.pattern = module->pattern(pattern);
    slot.module = module;
    slot.rowIndex = row - 1;
    // A sub-row starts the slot that many ticks into the row: the row is entered (its cells
    // sound) and the next frame's tick is the sub-row's.
    const int ticks = std::max(1, static_cast<int>(slot.speed));
    slot.position = row + std::min(subRow, ticks - 1) / static_cast<double>(std::max(slot.speed, 1.0));
    slot.jumpRow = row + 1;  // the row audition stops there
    setTransportMode(TransportMode::rowAudition);
    return true;
}

bool Engine::playSong(int order, int row, StartPlaylist playlist) {
    if (!module) {
        stop();
        return false;
    }
    return playSong(*module, order, row, playlist);
}

bool Engine::playSong(Module& song, int order, int row, StartPlaylist playlist) {
    stop();
    if (!module || !slots_ || !songPlaylist_) return false;
    const bool own = &song == module;
    if (song.isOrderListEmpty()) {
        postMessage("ERROR: Can't playback song: no order list defined (press F11 to define an order list).", 1, 1.0f);
        return false;
    }
    // The playlist is built before the song's lock is taken, as builders take the work playlist
    // first. Inside a block (a host's start) it is only begun: the song plays on in the playlist
    // as it stands (the one the song's changes left) while the new one is built a bounded share
    // per block and swapped in when done, so the start's block does not grow with the song.
    // Playlists that describe another song are rebuilt whole, whatever the caller asked.
    if (own) {
        const bool other = playlistSong_ && playlistSong_ != module;
        if (playlist == StartPlaylist::rebuilt || other) {
            if (module->ownedByCaller() && !other) beginSongPlaylist(*module, *songPlaylist_, nullptr);
            else buildSongPlaylist(0, nullptr, 0);
        }
        if (other) buildAllPatternPlaylists(0, nullptr);
    } else {
        // A song beside the engine's is guarded by the engine song's lock: the builders run
        // under it, not under the other song's own.
        MutexLock lock(*module, kTransportWaitMs);
        if (!lock.taken()) return false;
        if (!TQ::buildSongPlaylist(song, *songPlaylist_, nullptr, false, true)) return false;
        for (int p = 0; p < kPatternPlaylists; ++p)
            if (patternPlaylists_[static_cast<std::size_t>(p)])
                buildPatternPlaylist(song, p, *patternPlaylists_[static_cast<std::size_t>(p)], true);
        playlistSong_ = &song;
    }
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    rows_.prepareSongCode(&song);
    PlaybackSlot& slot = (*slots_)[0];
    resetSlot(slot);
    slot.module = &song;
    if (order == -1) {
        slot.setSpeed(song.speed);
    } else {
        const int i = songPlaylist_->findEntry(order, row);
        if (i == -1) {
            postMessage("ERROR: Can't play song: current row not part of song.", 1, 1.0f);
            return false;
        }
        slot.setSpeed(songPlaylist_->items[static_cast<std::size_t>(i)].ticks());
        slot.rowIndex = i - 1;
        slot.position = i;
    }
    slots_->resetAllVoices();
    loadChannelStates(song);
    if (!transport_.followHostTempo()) slot.setTempo(songPlaylist_->segmentAt(slot.rowIndex + 1));
    setTransportMode(TransportMode::song);
    return true;
}

bool Engine::returnToOwnSong() {
    if (!module || !slots_) return false;
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) {
        panic();
        return false;
    }
    // Slot 0 leaves the other song first, so that the panic's reset sets the engine song's
    // reverb: the other's would ring on after the stop.
    PlaybackSlot& slot = (*slots_)[0];
    resetSlot(slot);
    slot.module = nullptr;
    panic();
    ownPlaylists();
    loadChannelStates();
    return true;
}

void Engine::ownPlaylists() {
    // Called with the song's lock held: the builders are told so.
    if (!playlistSong_ || playlistSong_ == module) return;
    buildSongPlaylist(1, nullptr, 0);
    buildAllPatternPlaylists(1, nullptr);
}

bool Engine::playedSong(const Module*& song, int waitMs) const {
    song = nullptr;
    if (!module || !slots_) return false;
    MutexLock lock(*module, waitMs);
    if (!lock.taken()) return false;
    song = (*slots_)[0].module;
    return true;
}

int Engine::heldKeyChannel(int instrument, int key) const {
    if (!heldKeys_ || instrument < 0 || instrument >= kHeldKeyRows || key < 0 || key >= kHeldKeyColumns) return 0;
    return (*heldKeys_)[static_cast<std::size_t>(instrument)][static_cast<std::size_t>(key)];
}

void Engine::releaseInstrumentKey(int instrument, int key, bool callerHoldsLock) {
    if (!module || !slots_ || !heldKeys_ || instrument < 0 || instrument >= kHeldKeyRows || key < 0 ||
        key >= kHeldKeyColumns)
        return;
    MutexLock lock(*module, callerHoldsLock ? 0 : kTransportWaitMs);
    if (!callerHoldsLock && !lock.taken()) return;
    std::int32_t& entry = (*heldKeys_)[static_cast<std::size_t>(instrument)][static_cast<std::size_t>(key)];
    if (entry > 0) {
        const bool playing = playingUnderLock();
        for (auto& slot : slots_->slots) {
            if (slot->slotNumber != 0 && slot->state == SlotState::free) continue;
            if (playing && slot->state != SlotState::playing) continue;
            releaseKey(*slot, entry - 1, instrument, key);
        }
    }
    entry = 0;
}

void Engine::releaseKey(PlaybackSlot& slot, int channel, int instrument, int key) {
    if (channel < 0 || channel >= PlaybackSlot::kVoiceLists) return;
    const bool anyInstrument = channel == PlaybackSlot::kChannels && key == 0;
    slot.markMidiList(channel);
    slot.voices[static_cast<std::size_t>(channel)].releaseKey(anyInstrument ? -1 : instrument, key);
}

void Engine::soundAudition(const DUVorudSubrow& cell, const Module* song, int channel) {
    PlaybackSlot& first = (*slots_)[0];
    first.playCell(channel, song, 0, 0, cell, -1);
    first.updateChannel(channel, song, 0, blockFrames_);
}

void Engine::holdKey(int instrument, int key, int channel) {
    if (heldKeyChannel(instrument, key) > 0) releaseInstrumentKey(instrument, key, true);
    if (instrument >= 0 && instrument < kHeldKeyRows && key >= 0 && key < kHeldKeyColumns)
        (*heldKeys_)[static_cast<std::size_t>(instrument)][static_cast<std::size_t>(key)] = channel + 1;
}

bool Engine::auditionNote(const DUVorudSubrow& cell, Module* song) {
    if (!module || !slots_ || cell.instrument == -1) return false;
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    constexpr int kPreview = PlaybackSlot::kChannels;
    const Module* played = song ? song : module;
    const int pitch = cell.pitch & 0xFF;
    if (cell.hasPitch() && pitch != Pitch::kCut && pitch != Pitch::kOff) holdKey(0, pitch & 0x7F, kPreview);
    soundAudition(cell, played, kPreview);
    if (transport_.mode() == TransportMode::idle) transport_.setMode(TransportMode::stopped);
    return true;
}

void Engine::cutPreview() {
    if (!slots_) return;
    constexpr int kPreview = PlaybackSlot::kChannels;
    for (auto& slot : slots_->slots) {
        slot->voices[static_cast<std::size_t>(kPreview)].reset();
        slot->stripReverbLevel = -1;  // the reset turned that strip's reverb send off
    }
    if (!heldKeys_) return;
    for (auto& row : *heldKeys_)
        for (std::int32_t& entry : row)
            if (entry == kPreview + 1) entry = 0;
}

bool Engine::auditionCell(const DUVorudSubrow& cell, int channel) {
    if (!module || !slots_ || !global_ || channel < 0 || channel > PlaybackSlot::kChannels) return false;
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    const int pitch = cell.pitch & 0xFF;
    if (cell.hasPitch() && pitch != Pitch::kCut && pitch != Pitch::kOff) {
        // The channel's fixed instrument, else the cell's, keys the held-key table.
        const Channel& record = channel < PlaybackSlot::kChannels ? leaderRecord(*module, channel)
                                                                  : global_->channels[PlaybackSlot::kChannels];
        const int instrument = record.instrument > 0 ? record.instrument : cell.instrument;
        if (instrument <= 0) return false;
        holdKey(instrument, pitch & 0x7F, channel);
        if (channel < PlaybackSlot::kChannels &&
            (transport_.mode() == TransportMode::stopped || transport_.mode() == TransportMode::idle)) {
            global_->channels[channel].assign(leaderRecord(*module, channel));
            global_->channels[channel].index = channel;
            applyChannelGroups(global_->channels, Global::kChannelRecords);
        }
    } else if (!cell.hasPitch()) {
        return false;
    }
    soundAudition(cell, module, channel);
    if (transport_.mode() == TransportMode::idle) transport_.setMode(TransportMode::stopped);
    return true;
}

}  // namespace TQ
