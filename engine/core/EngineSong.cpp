// The row step of song playback and row audition: on every new row of slot 0, the order entry of
// its song playlist item becomes playback slots (column i plays on slot i), each playing slot is
// put on its row, and the cells of that row are evaluated and played. Audio thread, under the
// song's lock that block processing holds; nothing here allocates.
#include "engine/core/Engine.h"

#include "engine/support/MessageSink.h"
#include "engine/core/PlaybackCells.h"
#include "engine/formula/FormulaContext.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "engine/model/Module.h"
#include "engine/model/PlaylistBuilder.h"

#include <algorithm>
#include <cstdio>

namespace TQ {

namespace {

// The effects that change the flow of the song (and so its playlist): a pattern delay (S with E)
// lengthens its row.
bool isFlowEffect(const DUVorudEffect& e) {
    return e.command == '@' || e.command == 'A' || e.command == 'B' || e.command == 'C' ||
           (e.command == 'S' && (effectDigit(e.high) == 0xB || effectDigit(e.high) == 0xE));
}

bool sameEffect(const DUVorudEffect& a, const DUVorudEffect& b) {
    return a.command == b.command && a.high == b.high && a.low == b.low;
}

// Whether channel c is on in the live mixer records (all are without them).
bool channelOn(const Global* global, int c) { return !global || (global->channels[c].active & 1) != 0; }

}  // namespace

bool Engine::advanceSong(const HostTimeInfo* time, int frame) {
    if (!slots_ || !module) return false;
    PlaybackSlot& first = (*slots_)[0];
    if (!(transport_.slotFlags() & Transport::kNewRow)) {
        for (auto& slot : slots_->slots)
            if (slot->state == SlotState::playing) rows_.runMacroFrames(rowScope(), *slot, frame);
        loadChannelActive();
        return false;
    }

    transport_.clearCurrent();
    // The row's cells run in the context the row step began.
    FormulaContext& context = FormulaContext::begin(&rows_.playbackParser(), true);
    const RowScope scope = rowScope(context);
    scope.bind(context);
    statusText_[0] = 0;
    Module* song = first.playedModule() ? first.playedModule() : module;

    // Evaluates (when the cell holds code or a macro and its channel is on) and plays one cell.
    const auto playRowCell = [&](PlaybackSlot& slot, int c, DUVorudRow* cell) {
        const DUVorudEffect before = (cell ? *cell : defaultRow()).effect;
        if (cell && (!cell->formulas.empty() || isMacroEffect(*cell)) && channelOn(global_, c)) {
            rows_.evaluateRowCell(scope, slot, c, frame);
            // Code that changed a flow command changes the song's course: the playlist follows,
            // at once for the order entry playing, the later entries within the next blocks.
            if (slot.slotNumber == 0 && transport_.mode() == TransportMode::song && !sameEffect(before, cell->effect) &&
                (isFlowEffect(before) || isFlowEffect(cell->effect))) {
                const PlaylistResume from = first.resumePoint();
                beginSongPlaylist(*song, *songPlaylist_, &from);
                const Playlist& list = first.playlist ? *first.playlist : *songPlaylist_;
                if (!transport_.followHostTempo()) first.setTempo(list.segmentAt(first.rowIndex));
            }
        }
        slot.playCell(c, song, frame, 0, cell ? *cell : defaultRow(), slot.patternNumber());
    };

    if (transport_.mode() == TransportMode::song) {
        const Playlist& list = first.playlist ? *first.playlist : *songPlaylist_;
        const int index = first.rowIndex;
        if (index >= list.count) {
            postMessage("End of order list.", 0, 0.0f);
        } else if (index >= 0 && list.items[static_cast<std::size_t>(index)].order >= 0) {
            const PlaylistItem& item = list.items[static_cast<std::size_t>(index)];
            transport_.setShownOrder(item.order);
            transport_.setCurrentOrder(item.order);
            const bool newEntry = index >= 1 && list.items[static_cast<std::size_t>(index - 1)].order != item.order;
            const DUVorudOrderEntry* entry = song->order(item.order);
            for (int i = 0; entry && i < DUVorudOrderEntry::kColumns; ++i) {
                const int p = entry->pattern[i];
                Pattern* played = p >= 0 && p < kPatternPlaylists ? song->pattern(p) : nullptr;
                PlaybackSlot& slot = (*slots_)[i];
                if (!played) {
                    if (i > 0 && slot.state == SlotState::playing) slots_->finish(slot);
                    continue;
                }
                if (i > 0) {
                    const bool wasFree = slot.state == SlotState::free;
                    if (wasFree) {
                        // A column's slot covers the whole pattern, as slot 0 does.
                        slot.range = first.range;
                        slot.module = song;
                        slot.resetLoops();
                        slot.state = SlotState::playing;
                    }
                    if (wasFree || newEntry) {
                        const int count = patternPlaylists_[static_cast<std::size_t>(p)]->count;
                        // A pattern without rows in its playlist starts at its first.
                        slot.rowIndex = count > 0 ? item.row % count : 0;
                        slot.position = slot.rowIndex;
                    }
                }
                slot.pattern = played;
            }
        }

        if (!transport_.followHostTempo() && first.tempoIndex != 0 && first.tempoIndex == first.rowIndex) {
            const auto node = list.tempoMap.find(first.rowIndex);
            if (node != list.tempoMap.end() && node != list.tempoMap.begin()) first.setTempo(node->second);
        }

        bool done[PlaybackSlot::kChannels] = {};
        for (int n = SlotTable::kSlots - 1; n >= 0; --n) {
            PlaybackSlot& slot = (*slots_)[n];
            // An ending slot sounds out and takes no new rows.
            if (n != 0 && slot.state != SlotState::playing) continue;
            if (!slot.pattern) {
                if (n == 0) {
                    char text[64];
                    std::snprintf(text, sizeof text, "No entry in order list (Order: %d)",
                                  static_cast<int>(transport_.shownOrder()));
                    postMessage(text, 0, 0.0f);
                }
                continue;
            }
            const int number = slot.patternNumber();
            const Playlist& rows = n == 0 ? list : *patternPlaylists_[static_cast<std::size_t>(number)];
            if (n == 0) transport_.setCurrentPattern(number);
            if (slot.rowIndex >= rows.count) {
                if (n == 0) {
                    postMessage("End of order list.", 0, 0.0f);
                    loadChannelActive();
                    return true;
                }
                // The slot's pattern ended: it starts over at its break row.
                int restart = 0;
                for (int k = 0; k < rows.count; ++k)
                    if (rows.items[static_cast<std::size_t>(k)].row == rows.breakRow) {
                        restart = k;
                        break;
                    }
                slot.rowIndex = restart;
                slot.position = restart - slot.increment;
                transport_.dropSlotFlags(Transport::kNewTick);
            }
            if (slot.rowIndex < 0) continue;
            const PlaylistItem& at = rows.items[static_cast<std::size_t>(slot.rowIndex)];
            transport_.setCurrentRow(at.row);
            slot.row = at.row;
            if (at.ticks() != slot.speed) slot.setSpeed(at.ticks());
            if (slot.state == SlotState::playing) slot.appendStatus(statusText_, sizeof statusText_);
            const int last = std::min<int>(slot.range.lastChannel, PlaybackSlot::kChannels - 1);
            for (int c = slot.range.firstChannel; c <= last; ++c) {
                if (done[c]) continue;
                DUVorudRow* cell = playbackCell(slot.pattern, c, slot.row);
                // Channels a higher slot leaves empty stay free for the lower ones.
                if (n != 0) {
                    const Track* track = slot.pattern->tracks[static_cast<std::size_t>(c)].get();
                    if (!track || track->isEmpty() || !cell || cell->isEmpty()) continue;
                }
                done[c] = true;
                playRowCell(slot, c, cell);
            }
        }
    } else if (transport_.mode() == TransportMode::rowAudition && first.pattern) {
        if (first.jumpRow == -1 || first.jumpRow != first.rowIndex) {
            transport_.setCurrentPattern(first.patternNumber());
            transport_.setCurrentRow(first.rowIndex);
            first.row = first.rowIndex;
            for (int c = 0; c < PlaybackSlot::kChannels; ++c) {
                const Track* track = first.pattern->tracks[static_cast<std::size_t>(c)].get();
                DUVorudRow* cell = playbackCell(first.pattern, c, first.row);
                if (track && !track->isEmpty() && cell && !cell->isEmpty()) playRowCell(first, c, cell);
            }
        }
        if (first.jumpRow == first.rowIndex) stop();
    }

    if (statusText_[0] && transport_.mode() == TransportMode::song) {
        const bool hostPlaying = time && (time->vst.flags & Vst::TimeInfoFlags::transportPlaying);
        char line[sizeof statusText_ + 96];
        std::snprintf(line, sizeof line, "%s Song %s(Order: %d / Pattern: %s)", captureMode_ ? "Recording" : "Playing",
                      hostPlaying ? "with Host" : "", static_cast<int>(transport_.currentOrder()), statusText_);
        postMessage(line, 0, 0.0f);
    }
    loadChannelActive();
    return true;
}

}  // namespace TQ
