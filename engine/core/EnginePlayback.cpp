// Row sequencing of the playback slots: the per-frame step, the row processing of pattern
// playback (cell formulas, code requests, slot effects, repeat loops, notes) and the per-tick
// voice update. Audio thread, under the song's lock that block processing holds; nothing here
// allocates.
#include "engine/core/Engine.h"

#include "engine/core/PlaybackCells.h"
#include "engine/formula/FormulaContext.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "engine/model/Module.h"
#include "engine/model/PlaylistBuilder.h"

#include <algorithm>

namespace TQ {

namespace {

// The channels 0-63 a slot's range covers.
int lastChannel(const PlaybackSlot& slot) { return std::min<int>(slot.range.lastChannel, PlaybackSlot::kChannels - 1); }

// The fields a cell sets that the mask does not exclude: 0x80 excludes all; 0x01 the pitch, 0x02
// the instrument, 0x04 volume, panning and depth, 0x08 the effect letter, 0x10 its parameter.
int countFields(const DUVorudSubrow& cell, std::uint32_t mask) {
    // Counts volume, panning and depth separately although one mask bit covers all three, so the
    // result is at most 7.
    if (mask & 0x80) return 0;
    int n = 0;
    if (!(mask & 0x01) && cell.pitch != Pitch::kEmpty) ++n;
    if (!(mask & 0x02) && cell.instrument != 0) ++n;
    if (!(mask & 0x04)) n += (cell.volume >= 0) + (cell.panning >= 0) + (cell.depth != 0xFFFF);
    if (!(mask & 0x08) && cell.effect.command != '.') ++n;
    const int x = effectDigit(cell.effect.high);
    const int y = effectDigit(cell.effect.low);
    // The parameter counts only if both characters are digits and the value is not zero: "1F"
    // counts, "00" does not.
    if (!(mask & 0x10) && x >= 0 && y >= 0 && x * 16 + y != 0) ++n;
    return n;
}

}  // namespace

// Moves the slot on by one frame and returns the flags, which say whether a new row begins. The
// evaluated-cell count starts again at each new row.
int Engine::advanceSlotFrame(PlaybackSlot& slot) {
    const int flags = slot.advanceFrame(static_cast<int>(transport_.mode()), global_ ? global_->channels : nullptr);
    if ((flags & Transport::kNewRow) && global_) global_->statistics.evaluatedCellCount = 0;
    return flags;
}

// The first slot may be playing a playlist other than the engine's own, in which case both are
// continued; the comparison keeps a shared one from being continued twice.
void Engine::continueSongPlaylists() {
    if (!songPlaylist_) return;
    continueSongPlaylist(*songPlaylist_);
    if (slots_ && (*slots_)[0].playlist && (*slots_)[0].playlist != songPlaylist_.get())
        continueSongPlaylist(*(*slots_)[0].playlist);
}

// Applies the slot's range, in the direction given by the sign of the tempo. Only a slot that
// plays once can end here and give true; a looping one just gets a jump, which the next new row
// carries out.
bool Engine::checkSlotEnd(PlaybackSlot& slot) {
    const SlotRange& r = slot.range;
    // The channels are keyed off before the slot is finished.
    const auto end = [&] {
        for (int c = r.firstChannel; c <= lastChannel(slot); ++c) slot.keyOffChannel(c);
        slots_->finish(slot);
        return true;
    };
    // For a looping range of 16 to 31, row 31 sets the jump to 16. A pending jump to row 16 or
    // later is kept, while one to an earlier row is replaced. A slot that plays once ends at row
    // 32, after its last row has played.
    if (slot.tempo >= 0) {
        if (r.loopMode == LoopMode::kRange && slot.row >= r.lastRow && (slot.jumpRow == -1 || slot.jumpRow < r.firstRow))
            slot.jumpRow = r.firstRow;
        else if (r.loopMode == LoopMode::kOnce && slot.row > r.lastRow)
            return end();
    } else {
        // Backwards the loop is mirrored: row 16 jumps to row 31, unless a jump to row 31 or
        // earlier is already pending.
        if (r.loopMode == LoopMode::kRange && slot.row <= r.firstRow && (slot.jumpRow == -1 || slot.jumpRow > r.lastRow))
            slot.jumpRow = r.lastRow;
        else if (r.loopMode == LoopMode::kOnce && slot.row <= r.firstRow)
            return end();
    }
    return false;
}

// Handles the effects that steer the slot itself. True means that the slot ended or a 'B' jump was
// set, and the caller then plays no more notes on this row. Forwards the range is checked first,
// so on the last row of a looping range its jump is already set and 'B', 'C' and the loop effects
// give way to it. Backwards the effects go first.
bool Engine::processSlotEffects(PlaybackSlot& slot, int channel) {
    if (slot.tempo >= 0 && checkSlotEnd(slot)) return true;
    const DUVorudRow* found = playbackCell(slot.pattern, channel, slot.row);
    const DUVorudEffect& effect = (found ? *found : defaultRow()).effect;
    const char e = effect.command;
    const int x = effectDigit(effect.high);
    const int y = effectDigit(effect.low);
    const bool valid = x >= 0 && y >= 0;
    // The two characters are hexadecimal digits: "1F" is 31. If either is no digit, the value is
    // 0.
    const int v = valid ? x * 16 + y : 0;
    bool jump = false;

    switch (e) {
        case '@':
            if (valid && v > 0) slot.setTempo(static_cast<double>(v));
            break;
        case 'A':
            if (valid && v >= 1 && v <= 64) slot.setSpeed(static_cast<double>(v));
            break;
        // 'B' and 'C' both jump to row `v`, but 'B' also reports it, so the notes from this
        // channel on are skipped, while 'C' lets the row play out. The first jump set on a row
        // wins.
        case 'B':
            if (slot.jumpRow == -1) {
                slot.jumpRow = v;
                jump = true;
            }
            break;
        case 'C':
            if (slot.jumpRow == -1) slot.jumpRow = v;
            break;
        default: {
            // Row 0 takes this step even without a loop effect, which gives a loop without a start
            // mark row 0 as its start. A pending jump stops it, so loops do not advance on a row
            // that is being left by one.
            const bool loopEffect = e == ':' || (e == 'S' && x == 0xB);
            if (!(slot.row == 0 || loopEffect) || slot.jumpRow != -1) break;
            SlotLoop& loop = slot.loops[static_cast<std::size_t>(channel)];
            std::uint8_t& passes = slot.repeat[static_cast<std::size_t>(channel)];
            const int row = slot.row;
            bool stepTwo = false;  // carry on with the step of state 2 (and then of state 3)
            bool stepThree = false;
            // Take a channel armed at row 0 with ":02" on row 8. Row 8 sets count 2 and jumps to
            // 0; row 0 lowers the count to 1; row 8 jumps again; row 0 lowers it to 0 and enters
            // `lastPass`; row 8 then gives `done`. Rows 0 to 8 are played three times: once, and
            // two repeats.
            switch (loop.state) {
                case LoopState::restart:
                    loop.startRow = row;
                    loop.state = LoopState::armed;
                    passes = 0;
                    break;
                case LoopState::armed:
                    stepTwo = true;
                    // ":00" moves the start mark to this row and any other valid parameter closes
                    // the loop with that many repeats. "SB" works the same way with its second
                    // digit, so it allows at most 15.
                    if (e == ':') {
                        if (valid && v != 0) {
                            loop.endRow = row;
                            loop.count = v;
                            loop.state = LoopState::atEnd;
                            passes = 0;
                        } else {
                            loop.startRow = row;
                            stepTwo = false;
                        }
                    } else if (e == 'S' && x == 0xB) {
                        if (y == 0) {
                            loop.startRow = row;
                            stepTwo = false;
                        } else {
                            loop.count = y;
                            loop.endRow = row;
                            loop.state = LoopState::atEnd;
                            passes = 0;
                        }
                    }
                    break;
                case LoopState::looping:
                    stepTwo = true;
                    break;
                case LoopState::atEnd:
                    stepThree = true;
                    break;
                case LoopState::lastPass:
                    if (row == loop.endRow) loop.state = LoopState::done;
                    break;
                case LoopState::done:
                    break;
            }
            if (stepTwo) {
                // A pass ends at the loop's start.
                if (loop.count != 0 && loop.startRow == row) {
                    const int was = loop.count--;
                    // The count was 1, so this is the final pass: the next arrival at the end row
                    // must not jump.
                    if (was == 1 && loop.state != LoopState::armed) loop.state = LoopState::lastPass;
                } else if (loop.state == LoopState::looping) {
                    loop.state = LoopState::atEnd;
                }
                stepThree = true;
            }
            if (!stepThree) break;
            // The step of state 3: at the loop's end, back to its start.
            if (loop.count != 0 && loop.endRow == row) {
                slot.jumpRow = loop.startRow;
                loop.state = LoopState::looping;
                // Loops armed later inside this one start over.
                for (int k = channel + 1; k < PlaybackSlot::kChannels; ++k) {
                    SlotLoop& inner = slot.loops[static_cast<std::size_t>(k)];
                    if (inner.state == LoopState::armed && inner.startRow > loop.startRow)
                        inner.state = LoopState::restart;
                }
            }
            break;
        }
    }
    if (slot.tempo < 0 && checkSlotEnd(slot)) return true;
    return jump;
}

// On a frame without a new row only the macros run. On a new row the pending pattern and jump are
// settled first, then each channel runs its code, the code's requests, its effects and last its
// note, so that each step sees what the earlier ones changed. True means that a request, a 'B'
// jump or the slot's end cut the row short.
bool Engine::processSlotRow(PlaybackSlot& slot, const HostTimeInfo*, int frame) {
    bool result = false;
    if (!(transport_.slotFlags() & Transport::kNewRow)) {
        rows_.runMacroFrames(rowScope(), slot, frame);
    } else {
        transport_.clearCurrent();
        FormulaContext& context = FormulaContext::begin(&rows_.playbackParser(), false);
        // The row's cells run in the context the row step began.
        const RowScope scope = rowScope(context);
        scope.bind(context);
        Module* song = slot.playedModule();
        if (slot.pattern) {
            // A pattern change waits for a row boundary. If the module has no such pattern the
            // current one stays, and the request is dropped either way.
            if (slot.pendingPattern != -1) {
                if (Pattern* next = song ? song->pattern(slot.pendingPattern) : nullptr) slot.pattern = next;
                slot.pendingPattern = -1;
            }
            transport_.setCurrentPattern(slot.patternNumber());
            context.pattern = slot.pattern;
            context.module = song;
        }
        int row = slot.rowIndex;
        // Row index and position move together with the jump. Resetting `jumpRow` to -1 lets the
        // new row set a jump of its own.
        if (slot.jumpRow != -1) {
            row = slot.jumpRow;
            slot.rowIndex = row;
            slot.position = row;
            slot.jumpRow = -1;
        }
        // Only pattern mode wraps. With 64 rows, row 64 becomes 0 and 70 becomes 6 going forwards,
        // and -1 becomes 63 going backwards.
        if (transport_.mode() == TransportMode::pattern && slot.pattern) {
            const int length = slot.pattern->rowCount();
            if (length > 0 && ((slot.tempo < 0 && row < 0) || (slot.tempo >= 0 && row >= length))) {
                row = slot.tempo < 0 ? row + length : row % length;
                slot.rowIndex = row;
                slot.position = row;
            }
        }
        slot.row = row;
        transport_.setCurrentRow(row);

        // State and pattern are tested again for each channel, because the code or effects of an
        // earlier one may end the slot.
        for (int c = slot.range.firstChannel;
             c <= lastChannel(slot) && slot.state == SlotState::playing && slot.pattern; ++c) {
            // An inactive channel is skipped whole: its code does not run and its jumps and loops
            // have no effect.
            if (global_ && !(global_->channels[c].active & 1)) continue;
            const DUVorudRow* cell = playbackCell(slot.pattern, c, row);
            if (cell && (!cell->formulas.empty() || isMacroEffect(*cell))) rows_.evaluateRowCell(scope, slot, c, frame);
            result |= rows_.applyCodeRequests(scope, &slot);
            if (slot.state == SlotState::playing) result |= processSlotEffects(slot, c);
            // Once the row is cut short, later channels still run their code and effects but play
            // no note. Notes already played on earlier channels stand.
            if (result) continue;
            slot.playCell(c, song, frame, 0, cell ? *cell : defaultRow(), slot.patternNumber());
            if (global_ && cell && row >= 0 && row < PlaybackStatistics::kRows) {
                // Fields played, and those of them that code wrote.
                PlaybackStatistics& statistics = global_->statistics;
                const int fields = countFields(*cell, 0);
                // Masking out the generated fields leaves those entered by hand, so the difference
                // is the generated ones: 4 fields of which 1 is by hand add 3.
                const std::uint32_t generated =
                    cell->formulas.mask() | static_cast<std::uint32_t>(statistics.generatedFields[c][row]);
                statistics.playedFields += fields;
                statistics.generatedPlayedFields += fields - countFields(*cell, generated);
                statistics.changed = 1;
            }
        }
        // Runs after all channels, so a loop that finished on this row is armed again only for
        // later rows, with this row as its new start. `repeat` goes up on each new row that leaves
        // the channel looping.
        for (int c = 0; c < PlaybackSlot::kChannels; ++c) {
            SlotLoop& loop = slot.loops[static_cast<std::size_t>(c)];
            if (loop.state == LoopState::looping) {
                ++slot.repeat[static_cast<std::size_t>(c)];
            } else if (loop.state == LoopState::done) {
                loop.startRow = slot.row;
                loop.state = LoopState::armed;
                slot.repeat[static_cast<std::size_t>(c)] = 0;
            }
        }
    }
    loadChannelActive();
    return result;
}

// The update comes first in the condition so that it runs for every channel, even those the slot
// no longer owns; those just do not count as sounding.
bool Engine::tickSlotChannels(PlaybackSlot& slot, int frame, int frames) {
    bool sounding = false;
    const Module* song = slot.playedModule();
    for (int c = slot.range.firstChannel; c <= lastChannel(slot); ++c)
        if (slot.updateChannel(c, song, frame, frames) && slots_->owns(slot, c)) sounding = true;
    return sounding;
}

}  // namespace TQ
