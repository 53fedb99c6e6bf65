/*
 * Runs the code a song carries while it plays and turns what that code leaves behind into MIDI
 * messages and slot changes. Sections of the song's members are split once into a cache, and each
 * run follows one path: point a formula context at the slot, pattern and cell, bind the
 * parameters, evaluate, then flush the queued MIDI. The parsers must be made before cells, macros
 * or event handlers run. Row code, frame code and event code share the scope's formula context, so
 * each run sets its fields again. Jumps and range requests wait in that context until
 * applyCodeRequests takes them.
 */
#include "engine/core/RowPlayer.h"

#include "engine/core/Global.h"
#include "engine/core/MasterBus.h"
#include "engine/core/MidiDevices.h"
#include "engine/core/PlaybackCells.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/core/Transport.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/OutputBuiltIns.h"
#include "engine/formula/TypedValue.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace TQ {

namespace {

constexpr int kCodeMember = 9;         // a cell's code: its result is not stored
constexpr int kFirstEventMember = 10;  // note on; 11 note off; 12 controller
// Stands in the transport's slot flags while runMacroFrames is at work, and at no other time
// through this class.
constexpr std::int32_t kMacroFrameFlag = 0x100;

}  // namespace

// Without a master bus the code's synthesizer and guitar objects are left as the context had them,
// while the MIDI exchange and the block's work are overwritten even when they are null.
void RowScope::bind(FormulaContext& code) const {
    if (master) master->bindCodeObjects(code);
    code.midi = midi;
    code.work = work;
}

// Constructor and destructor are defined here because the header only forward-declares the parser
// and row types, and unique_ptr needs the complete types to destroy them.
RowPlayer::RowPlayer() = default;

RowPlayer::~RowPlayer() = default;

void RowPlayer::makeParsers() {
    playback_ = std::make_unique<Formula::DUVorudParser>();
    for (auto& parser : macros_) parser = std::make_unique<Formula::DUVorudParser>();
    for (auto& parser : events_) parser = std::make_unique<Formula::DUVorudParser>();
    // Playback runs the same texts again and again: each is compiled once, and the values the
    // macros and event handlers are given are bound at each run.
    playback_->enableCompileCache(kPlaybackCodeCache);
    // The position of a name in this list is the index bindConstant takes: x is 0, y is 1, xy is 2
    // and xx is 3. defineMacroParameters relies on that order, so change both together.
    for (auto& parser : macros_) {
        parser->enableCompileCache(kMacroCodeCache);
        parser->setBoundConstants({"x", "y", "xy", "xx"});
    }
    // Index 2 is the controller handler, whose first value is a controller number (cc); the other
    // parsers get p. In both cases the first data value is constant 0 and v is constant 1, so
    // runEventCode can bind them alike.
    for (int k = 0; k < kEventParsers; ++k) {
        events_[static_cast<std::size_t>(k)]->enableCompileCache(kMacroCodeCache);
        events_[static_cast<std::size_t>(k)]->setBoundConstants(k == 2 ? std::vector<std::string>{"cc", "v"}
                                                                       : std::vector<std::string>{"p", "v"});
    }
    // Made once here so that runMacroFrames can copy cells into it without creating a row on the
    // audio thread.
    macroScratch_ = std::make_unique<DUVorudRow>();
}

// The accessors dereference these pointers unchecked, so none of them may be called after this
// until makeParsers has run again.
void RowPlayer::releaseParsers() {
    for (auto& parser : events_) parser.reset();
    for (auto& parser : macros_) parser.reset();
    playback_.reset();
}

// Returns a pointer into the cache, not a copy: it holds until a later call finds that the
// member's text has changed. The cache is compared by text alone, so another song with the same
// text for a member reuses the split. Any part other than 2 means the rows section.
const std::string* RowPlayer::memberSection(const Module* module, int member, int part) {
    if (!module || member < 0 || member >= static_cast<int>(sections_.size())) return nullptr;
    MemberSections& sections = sections_[static_cast<std::size_t>(member)];
    const FormulaList::Node* node = module->code.find(member);
    if (!node) return nullptr;
    // Split again only when the text changed: copying happens on edits, not per evaluation.
    if (!sections.present || sections.source != node->text) {
        sections.source = node->text;
        std::string_view rows;
        std::string_view frames;
        // getSection gives views into the song's text; they are copied so that the cached section
        // does not depend on the song's storage. A section that is not found becomes an empty
        // string, which callers receive as null.
        sections.rows = module->code.getSection(member, rows, FormulaSection::rows) ? std::string(rows) : std::string();
        sections.frames =
            module->code.getSection(member, frames, FormulaSection::frames) ? std::string(frames) : std::string();
        sections.present = true;
    }
    const std::string& text = part == 2 ? sections.frames : sections.rows;
    return text.empty() ? nullptr : &text;
}

// Members 0 to 9 belong to the macro parser of the same number and 10 to 12 to the event parsers,
// so member 11 (note off) is compiled in events_[1]. With no parsers made, the sections are still
// split and only the compiling is left out.
void RowPlayer::prepareSongCode(const Module* song) {
    for (int member = 0; member < static_cast<int>(sections_.size()); ++member) {
        Formula::DUVorudParser* parser = member < kMacroParsers ? macros_[static_cast<std::size_t>(member)].get()
                                         : member >= kFirstEventMember
                                             ? events_[static_cast<std::size_t>(member - kFirstEventMember)].get()
                                             : nullptr;
        // Event handlers run their row section only.
        for (const int part : {1, 2})
            if (const std::string* text = memberSection(song, member, part);
                text && parser && (part == 1 || member < kMacroParsers))
                parser->precompile(*text);
    }
}

// Digits of 3 and 10 give v = 3 * 16 + 10 = 58, so x is 3, y is 10, and xy and xx are both 58. If
// either digit is negative, meaning it could not be read, all four are 0.
void RowPlayer::defineMacroParameters(Formula::DUVorudParser& parser, const DUVorudEffect& effect) {
    const int high = effectDigit(effect.high);
    const int low = effectDigit(effect.low);
    const int v = high < 0 || low < 0 ? 0 : high * 16 + low;
    parser.bindConstant(0, static_cast<double>(v >> 4));
    parser.bindConstant(1, static_cast<double>(v & 15));
    parser.bindConstant(2, static_cast<double>(v));
    parser.bindConstant(3, static_cast<double>(v));
}

// With no devices the records are not sent, but the queue is emptied all the same, so messages do
// not pile up.
void RowPlayer::flushCodeMidi(MidiQueues& midi, MidiDevices* devices, std::vector<MidiQueues::Record>& queue, int frame,
                              int flag, int device) {
    SystemExclusiveList& sysex = midi.systemExclusive;
    for (MidiQueues::Record& record : queue) {
        if (device != -1) record.port = static_cast<std::uint32_t>(device);
        if (!devices) continue;
        const int target = static_cast<std::int32_t>(record.port);
        if (record.data[0] == 0xF0) {
            // The message's own bytes, by the full index the code kept beside the byte-sized one;
            // a plain group starting with 0xF0 names none and is no message to send.
            std::uint32_t index = kNoSysexIndex;
            // The index is copied as bytes into a variable of its own, so the field needs no
            // particular alignment. The range check below then decides whether it still names a
            // stored message.
            std::memcpy(&index, record.field, sizeof index);
            if (index < sysex.size()) {
                const std::span<const std::uint8_t> bytes = sysex[index];
                devices->sendSysex(target, bytes.data(), bytes.size(), frame);
            } else {
                devices->droppedSysex.fetch_add(1, std::memory_order_relaxed);
            }
            continue;
        }
        MidiMessage message;
        // The status goes in the lowest byte, then the two data bytes: 0x90, 60, 100 becomes
        // 0x643C90.
        message.message = record.data[0] | (std::uint32_t{record.data[1]} << 8) | (std::uint32_t{record.data[2]} << 16);
        message.device = target;
        devices->send(message, frame, flag != 0);
    }
    queue.clear();
    // The records naming these messages are gone (the devices keep copies of the bytes): code
    // that runs outside playback passes, as event code while stopped does, finds room again.
    if (&queue == &midi.output) sysex.clear();
}

void RowPlayer::flushCodeOutput(const RowScope& scope, int frame, int device) {
    // Lines that code sends go straight into the output ring; only its MIDI is handed on here.
    MidiQueues& midi = *scope.midi;
    if (!midi.output.empty()) flushCodeMidi(midi, scope.devices, midi.output, frame, 0, device);
}

// A channel without a cell at this row counts as success. The macro test comes after the formulas,
// so it looks at the effect the cell holds once they have run.
bool RowPlayer::evaluateRowCell(const RowScope& scope, PlaybackSlot& slot, int channel, int frame) {
    Module* module = scope.module;
    Global* global = scope.global;
    if (!slot.pattern) return false;
    DUVorudRow* cell = playbackCell(slot.pattern, channel, slot.row);
    if (!cell) return true;
    const FormulaContext::CellPosition position{static_cast<std::uint16_t>(channel), 0,
                                                static_cast<std::uint16_t>(slot.row), 0};
    if (!cell->formulas.empty()) {
        playback_->evaluateRowCell(*cell, module, &slot, slot.pattern, position, true);
        flushCodeOutput(scope, frame, slot.noteDevice(channel));
    }
    if (isMacroEffect(*cell)) {
        // The command is a digit character, so '5' gives 5. It picks both the song's member and
        // the parser, and macros_ is indexed without a check, so isMacroEffect must accept nothing
        // but '0' to '9'.
        const int d = cell->effect.command - '0';
        if (const std::string* rows = memberSection(module, d, 1)) {
            FormulaContext& context = *scope.context;
            scope.bind(context);
            context.setSlot(&slot, scope.slots);
            context.pattern = slot.pattern;
            context.module = module;
            context.position = position;
            Formula::DUVorudParser& parser = *macros_[static_cast<std::size_t>(d)];
            defineMacroParameters(parser, cell->effect);
            parser.evaluateCell(*cell, *rows, kCodeMember);
            if (global) {
                // The macro number is put in the top byte of the code: macro 3 is counted as
                // 0x03004000.
                global->statistics.addEvaluatedCell(d * (1 << 24) + 0x4000, 0);
                ++global->statistics.macrosExecuted;
            }
            flushCodeOutput(scope, frame, slot.noteDevice(channel));
        }
    }
    return true;
}

// Takes its context from FormulaContext::begin instead of the scope. The cell exists only to give
// the code something to run in; whatever is written to it is dropped on return.
void RowPlayer::runPatternCode(const RowScope& scope, PlaybackSlot& slot, Pattern& pattern) {
    const FormulaList::Node* code = pattern.code.find(0);
    if (!code || code->text.empty()) return;
    if (!patternCode_) patternCode_ = std::make_unique<Formula::DUVorudParser>();
    DUVorudRow cell;  // empty: effect "." with "00"
    FormulaContext& context = FormulaContext::begin(patternCode_.get(), false);
    scope.bind(context);
    context.setSlot(&slot, scope.slots);
    context.module = scope.module;
    context.pattern = &pattern;
    patternCode_->evaluateCell(cell, code->text, 9);
}

void RowPlayer::runMacroFrames(const RowScope& scope, PlaybackSlot& slot, int frame) {
    Module* song = slot.playedModule();
    if (!song) return;
    // Raised only after the check for a song, and dropped after the loop. A return added inside
    // the loop would leave the flag standing.
    scope.transport->raiseSlotFlags(kMacroFrameFlag);
    const int last = std::min<int>(slot.range.lastChannel, PlaybackSlot::kChannels - 1);
    for (int c = slot.range.firstChannel; c <= last; ++c) {
        const ChannelVoices& voices = slot.voices[static_cast<std::size_t>(c)];
        // A channel whose voice list names no pattern or no row has no note to run frame code or
        // sub-rows for.
        if (voices.headPattern() == ChannelVoices::kNoPattern || voices.headRow() == -1) continue;
        Pattern* notePattern = song->pattern(voices.headPattern());
        if (!notePattern) continue;
        // The macro is looked up at the row the slot has reached, but in the note's own pattern.
        // With the note on row 4 and the slot on row 7, the effect comes from row 7 while the
        // context's position below says row 4.
        const DUVorudRow* here = playbackCell(notePattern, c, slot.row);
        if (here && isMacroEffect(*here)) {
            const int d = here->effect.command - '0';
            if (const std::string* frames = memberSection(scope.module, d, 2)) {
                FormulaContext& context = *scope.context;
                scope.bind(context);
                context.setSlot(&slot, scope.slots);
                context.pattern = notePattern;
                context.module = song;
                // The tick is held at 0 or above because the field is unsigned: a tick of -1 would
                // turn into 65535.
                context.position = FormulaContext::CellPosition{static_cast<std::uint16_t>(c), 0,
                                                                static_cast<std::uint16_t>(voices.headRow()),
                                                                static_cast<std::uint16_t>(std::max(slot.tick, 0))};
                Formula::DUVorudParser& parser = *macros_[static_cast<std::size_t>(d)];
                defineMacroParameters(parser, here->effect);
                // The note's own copy of its cell takes what the code writes; the pattern's cell
                // stays as it is.
                macroScratch_->assignFields(*here, CellField::kAll);
                parser.evaluateCell(*macroScratch_, *frames, kCodeMember);
                const int device = slot.noteDevice(c);
                flushCodeOutput(scope, frame, device);
            }
        }
        // Sub-rows: the one numbered after the tick sounds at this frame.
        const DUVorudRow* noteCell = playbackCell(notePattern, c, voices.headRow());
        if (noteCell && !noteCell->isEmpty()) {
            // At tick 0 or below the note's own cell is played; at tick 3 it is the sub-row
            // numbered 3, and nothing sounds if there is none.
            const DUVorudSubrow* sub = slot.tick <= 0 ? noteCell : noteCell->findSubrow(slot.tick);
            if (sub) slot.playCell(c, song, frame, 0, *sub, -1);
        }
    }
    scope.transport->dropSlotFlags(kMacroFrameFlag);
}

bool RowPlayer::runEventCode(const RowScope& scope, std::vector<MidiQueues::Event>& events) {
    MidiQueues& midi = *scope.midi;
    bool ran = false;
    for (const MidiQueues::Event& event : events) {
        const int status = event.data[0];
        const int data1 = event.data[1];
        const int data2 = event.data[2];
        // Comes before the events are sorted out, so note tracking also sees events that have no
        // handler.
        midi.trackNote(status, data1, data2);
        int kind = -1;
        // The mask drops the MIDI channel, so 0x93 is handled as 0x90. A note on with velocity 0
        // counts as note off, as MIDI defines it. The default case's continue goes on with the
        // next event of the loop.
        switch (status & 0xF0) {
            case 0x80:
                kind = 11;
                break;
            case 0x90:
                kind = data2 == 0 ? 11 : 10;
                break;
            case 0xB0:
                kind = 12;
                break;
            default:
                continue;
        }
        const std::string* rows = memberSection(scope.module, kind, 1);
        if (!rows) continue;
        Formula::DUVorudParser& parser = *events_[static_cast<std::size_t>(kind - kFirstEventMember)];
        DUVorudRow cell;  // empty: effect "." with "00"; lives on the stack, allocates nothing
        prepareFormulaContext(scope);
        // For a controller event 0xB0, 7, 100 the handler of member 12 runs with cc = 7 and v =
        // 100.
        parser.bindConstant(0, static_cast<double>(data1));
        parser.bindConstant(1, static_cast<double>(data2));
        parser.evaluateCell(cell, *rows, kCodeMember);
        if (!midi.output.empty()) flushCodeMidi(midi, scope.devices, midi.output, 0, 0, -1);
        ran = true;
    }
    events.clear();
    return ran;
}

void RowPlayer::prepareFormulaContext(const RowScope& scope) {
    Module* module = scope.module;
    SlotTable* slots = scope.slots;
    FormulaContext& context = *scope.context;
    scope.bind(context);
    // An event's code is a pass of its own: its strings live until it ends. Without this, events
    // while the song is stopped (where no row's pass clears the table) filled it, and sends then
    // said nothing.
    context.clearStrings();
    // The transport is used unchecked here, so event code needs one. While playing, the pattern
    // comes from the first playing slot, or slot 0 if none plays, but the slot given to the code
    // is slot 0 either way.
    if (scope.transport->mode() == TransportMode::song || scope.transport->mode() == TransportMode::pattern) {
        PlaybackSlot* playing = nullptr;
        for (auto& slot : slots->slots)
            if (slot->state == SlotState::playing) {
                playing = slot.get();
                break;
            }
        context.pattern = (playing ? *playing : (*slots)[0]).pattern;
        context.module = module;
        context.setSlot(&(*slots)[0], slots);
    } else {
        // The editor's pattern view gives the pattern; without an editor there is none.
        context.module = module;
        context.pattern = nullptr;
        context.setSlot(nullptr, nullptr);
    }
    context.position = FormulaContext::CellPosition{0, 0, 0, 0};
}

bool RowPlayer::applyCodeRequests(const RowScope& scope, PlaybackSlot* target) {
    Module* module = scope.module;
    SlotTable* slots = scope.slots;
    if (!slots || !module) return false;
    PlaybackSlot* s = target;
    // Keeps the target if one was given, else the first playing slot found; slot 0 is the last
    // resort, so s is not null from here on.
    for (auto& slot : slots->slots)
        if (!s && slot->state == SlotState::playing) s = slot.get();
    if (!s) s = &(*slots)[0];
    FormulaContext& context = *scope.context;
    bool changed = false;

    // A jump: the row must lie in the pattern the slot goes on with.
    if (Formula::isAddress(context.pendingPlay)) {
        const Formula::CellAddress a = Formula::CellAddress::fromValue(context.pendingPlay);
        std::uint64_t taken = 0;
        // The request is taken before its pattern and row are checked, so this happens for a jump
        // that is refused too.
        context.takePendingPlay(&taken);
        const Pattern* next = a.pattern < kPatternPlaylists ? module->pattern(a.pattern) : nullptr;
        if (next && a.row < next->rowCount()) {
            // Nothing moves yet: the slot is only told where to go. Rows count from 0, so a
            // pattern of 64 rows accepts 0 to 63. The pending pattern is set only when it differs
            // from the one the slot is in.
            s->jumpRow = a.row;
            if (next != s->pattern) s->pendingPattern = a.pattern;
            changed = true;
        }
    }

    while (const FormulaContext::PlaybackCommand* command = context.popPlaybackCommand()) {
        const int kind = command->command;
        if (kind == LoopMode::kOnce || kind == LoopMode::kRange) {
            Pattern* played = command->pattern < kPatternPlaylists ? module->pattern(command->pattern) : nullptr;
            // Last row and last track are inclusive. A request that does not fit the pattern or
            // the channels is skipped, and the loop goes on with the next command.
            if (!played || command->lastRow >= played->rowCount() || command->firstRow > command->lastRow ||
                command->firstTrack > command->lastTrack || command->lastTrack >= PlaybackSlot::kChannels)
                continue;
            SlotRange request;
            request.firstChannel = command->firstTrack;
            request.firstRow = command->firstRow;
            request.lastChannel = command->lastTrack;
            request.lastRow = command->lastRow;
            request.pattern = command->pattern;
            request.loopMode = command->command;
            request.further[0] = command->spare[0];
            request.further[1] = command->spare[1];
            // Read before the claim, so the new slot gets the song and playlist that s had at this
            // point even if claiming changes s.
            Module* song = s->module;
            Playlist* list = s->playlist;
            PlaybackSlot* claimed = slots->claim(request);
            if (!claimed) continue;
            claimed->module = song;
            claimed->playlist = list;
            claimed->state = SlotState::playing;
            // Together with the tick set below, this puts the slot one step ahead of its range.
            // For first row 16 at speed 6, rowIndex is 15 and tick is 5, the last of six ticks
            // counted from 0.
            claimed->rowIndex = request.firstRow - 1;
            claimed->position = request.firstRow;
            claimed->tickPosition = 0.0;
            claimed->jumpRow = -1;
            claimed->pendingPattern = -1;
            claimed->resetLoops();
            claimed->speed = module->speed;
            claimed->tempo = std::clamp(module->tempo, -PlaybackSlot::kMaxTempo, PlaybackSlot::kMaxTempo);
            claimed->tick = static_cast<int>(std::lround(claimed->speed - 1));
            claimed->pattern = played;
            // Called last, once the slot's tempo and speed are in place.
            claimed->updateTiming();
        } else if (kind == 4) {
            // Ends the slots whose range covers the command's first track and first row; its last
            // track and row are not read. A slot over channels 0 to 3 and rows 16 to 31 matches
            // track 2, row 20, but not row 32.
            for (auto& slot : slots->slots) {
                PlaybackSlot& p = *slot;
                // Free slots are passed over, except slot 0, which is tested whatever its state.
                if (p.slotNumber != 0 && p.state == SlotState::free) continue;
                const SlotRange& r = p.range;
                if (r.pattern != command->pattern || command->firstTrack < r.firstChannel ||
                    command->firstTrack > r.lastChannel || command->firstRow < r.firstRow ||
                    command->firstRow > r.lastRow)
                    continue;
                // The keys are released before finish is called, while the slot's range still
                // tells which channels it played.
                for (int c = r.firstChannel; c <= std::min<int>(r.lastChannel, PlaybackSlot::kChannels - 1); ++c)
                    p.keyOffChannel(c);
                slots->finish(p);
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace TQ
