/*
 * Carries out the events that clients queue on the live link, during block processing. drainEvents
 * copies one event at a time into liveEvent_, and handleEvent branches on its kind: code runs on a
 * scratch row, cells of the song are written, MIDI joins the input list, and the rest goes to
 * Commands. makeRoom must have run before the first drain, since the event copy and the scratch
 * row do not exist until then. The label lookups, the code runner and the DATA writer share
 * eventText_, so its content does not survive a call from one to another.
 */
#include "engine/core/LiveEndpoint.h"

#include "engine/core/LiveEvent.h"
#include "engine/core/PlaybackCells.h"
#include "engine/core/RowPlayer.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MidiQueues.h"
#include "engine/formula/TypedValue.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace TQ {

namespace {

// Pattern numbers run from 0 to 199; label numbers are checked against this and the region search
// stops at it.
constexpr int kPatterns = 200;
constexpr int kCodeColumn = 9;

// A non-negative decimal number at `at` (digits only: no sign), moving past it. Unsigned, so that
// no number a label may hold goes negative; one past 32 bits is no number.
bool readNumber(std::string_view text, std::size_t& at, std::uint32_t& value) {
    // At the end of the text the range is empty and from_chars refuses it; on failure `at` stays
    // where it was.
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc()) return false;
    at = static_cast<std::size_t>(end - text.data());
    return true;
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Empties one column of a cell, as a DATA write starts.
void clearColumn(DUVorudRow& cell, int column) {
    // Column 6, which DATA uses for labels, has no case and falls to the effect value. Volume,
    // panning and depth are not emptied to 0, so a written 0 stays distinct from an empty cell.
    switch (column) {
        case 1:
            cell.pitch = Pitch::kEmpty;
            break;
        case 2:
            cell.instrument = 0;
            break;
        case 3:
            cell.volume = -1;
            break;
        case 4:
            cell.panning = -1;
            break;
        case 5:
            cell.depth = 0xFFFF;
            break;
        case 7:
            cell.effect.command = '.';
            break;
        default:
            cell.effect.setValue(0);
            break;
    }
}

// Stores one DATA byte in a column; its cases must match those of clearColumn, or a write would
// clear one field and fill another. A pitch keeps the low 7 bits, so byte 188 is stored as 60.
void writeColumn(DUVorudRow& cell, int column, std::uint8_t byte) {
    switch (column) {
        case 1:
            cell.pitch = static_cast<std::uint16_t>(byte & 0x7F);
            break;
        case 2:
            cell.instrument = byte;
            break;
        case 3:
            cell.volume = byte;
            break;
        case 4:
            cell.panning = byte;
            break;
        case 5:
            cell.depth = byte;
            break;
        case 7:
            cell.effect.command = static_cast<char>(byte);
            break;
        default:
            cell.effect.setValue(byte);
            break;
    }
}

}  // namespace

// Keeps references: the engine's song pointer itself, not just the song, must stay alive while the
// endpoint is used, as must the row player and the commands.
LiveEndpoint::LiveEndpoint(Module* const& song, RowPlayer& rows, Commands& commands)
    : module(song), rows_(rows), commands_(commands) {}

// Defined here because the header only declares DUVorudRow, and the unique_ptr needs the full type
// to delete it.
LiveEndpoint::~LiveEndpoint() = default;

// eventText_ gets room for a whole payload, so assigning a text taken from an event does not
// reallocate it.
void LiveEndpoint::makeRoom() {
    eventScratch_ = std::make_unique<DUVorudRow>();
    liveEvent_ = std::make_unique<LiveEvent>();
    eventText_.reserve(LiveEvent::kPayload);
}

// Stops when the ring is empty or its lock is not had within kBlockWaitMs; events still queued
// then wait for a later drain.
bool LiveEndpoint::drainEvents(const RowScope& scope) {
    bool handled = false;
    // The event is copied out under the "Events" lock, so a sender may refill its slot at once.
    while (live_.takeEvent(*liveEvent_, kBlockWaitMs)) {
        handleEvent(*liveEvent_, scope);
        // Published after the work: a ping answered at once relies on it being done.
        live_.eventCarriedOut();
        handled = true;
    }
    return handled;
}

// The callers run prepareFormulaContext first; this evaluates the text in whatever context they
// left.
void LiveEndpoint::runEventText(std::string_view code, const RowScope& scope) {
    // Cut to the reserved room, so the assignment cannot allocate on the audio thread.
    eventText_.assign(code.data(), std::min(code.size(), eventText_.capacity()));
    // Cleared so that the code does not start from values an earlier event left on the row.
    eventScratch_->clear();
    Formula::DUVorudParser& parser = rows_.eventParser(RowPlayer::kEventParsers - 1);
    parser.evaluateCell(*eventScratch_, eventText_, kCodeColumn);
    MidiQueues& midi = *scope.midi;
    // Flushed here, before drainEvents marks the event as carried out, so a later ping does not
    // overtake the MIDI of this code.
    if (!midi.output.empty()) RowPlayer::flushCodeMidi(midi, scope.devices, midi.output, 0, 0, -1);
}

void LiveEndpoint::setByCode(std::string_view name, int value, const RowScope& scope) {
    // Only a plain name makes code: any other text would run as code of the sender's choosing.
    if (name.empty() || name.size() > 256 || !std::all_of(name.begin(), name.end(), isNameCharacter) ||
        (name[0] >= '0' && name[0] <= '9'))
        return;
    // Large enough for the longest case: 256 characters of name, the '=' and 11 characters for the
    // lowest int make 268. That is why the result of to_chars needs no error check. A name "gain"
    // with 64 gives "gain=64".
    char code[300];
    std::memcpy(code, name.data(), name.size());
    std::size_t length = name.size();
    code[length++] = '=';
    length = static_cast<std::size_t>(std::to_chars(code + length, code + sizeof code, value).ptr - code);
    rows_.prepareFormulaContext(scope);
    runEventText(std::string_view(code, length), scope);
}

void LiveEndpoint::handleEvent(const LiveEvent& event, const RowScope& scope) {
    // writeDataEvent relies on this check and uses the song without testing it again. With no song
    // the event is dropped, a ping included.
    if (!module) return;
    // The length comes with the event, so it is limited to the payload before any loop below uses
    // it.
    const std::size_t length = std::min<std::uint64_t>(event.length, LiveEvent::kPayload);
    switch (event.type) {
        case LiveEvent::kPing:
            // Success needs a payload of exactly one byte equal to 1; the "pin" form carries no
            // payload and is reported as failed.
            live_.answerPing(length == 1 && event.payload[0] == 1);
            break;
        case LiveEvent::kMidi: {
            // Into the fixed input list as if the host had sent it; the block's MIDI step runs
            // the handlers. A busy list or one that is full drops the rest.
            MidiQueues& midi = *scope.midi;
            MutexLock input(midi.mutex, kBlockWaitMs);
            if (!input.taken()) break;
            for (std::size_t at = 0; at < length; at += 3) {
                // Stopping at the capacity keeps push_back from reallocating on the audio thread.
                if (midi.incoming.size() >= midi.incoming.capacity()) break;
                MidiQueues::Event message;
                // The last message may be short: 4 bytes give two messages, the second with just
                // its first byte copied.
                for (std::size_t b = 0; b < 3 && at + b < length; ++b) message.data[b] = event.payload[at + b];
                midi.incoming.push_back(message);
            }
            break;
        }
        case LiveEvent::kRun: {
            const std::optional<CellLabel> label = findCellLabel(event.text());
            if (!label || label->pattern >= kPatterns) break;
            Pattern* pattern = module->pattern(label->pattern);
            DUVorudRow* cell = playbackCell(pattern, label->channel, label->row);
            if (!cell) break;
            // RUN executes the code stored in the cell's column 9; a cell without any is left
            // alone.
            const FormulaList::Node* code = cell->formulas.find(kCodeColumn);
            if (!code) break;
            rows_.prepareFormulaContext(scope);
            FormulaContext& context = *scope.context;
            context.pattern = pattern;
            // The code is evaluated on the scratch row, so the context must be told which cell it
            // belongs to. This follows prepareFormulaContext, which runs first for the block as a
            // whole.
            context.position = FormulaContext::CellPosition{static_cast<std::uint16_t>(label->channel), kCodeColumn,
                                                            static_cast<std::uint16_t>(label->row),
                                                            static_cast<std::uint16_t>(label->subRow)};
            runEventText(code->text, scope);
            rows_.applyCodeRequests(scope, nullptr);
            break;
        }
        case LiveEvent::kSet: {
            // The float takes bytes 0 to 3 and the name starts at byte 4, so a shorter payload has
            // no name.
            if (length < 5) break;
            float value = 0.0f;
            std::memcpy(&value, event.payload, sizeof value);
            // Rounds halves up and limits to a byte: 63.5 becomes 64, 300 becomes 255 and -3
            // becomes 0. Limiting before the cast keeps a huge float from overflowing int.
            const int v = static_cast<int>(std::clamp(std::trunc(static_cast<double>(value) + 0.5), 0.0, 255.0));
            const std::string_view name = event.text(sizeof value);
            const std::optional<CellLabel> label = findCellLabel(name);
            if (label && label->pattern < kPatterns) {
                Pattern* pattern = module->pattern(label->pattern);
                Track* track = pattern ? pattern->track(label->channel) : nullptr;
                if (DUVorudRow* cell = track ? track->row(label->row) : nullptr) cell->effect.setValue(v);
            } else {
                // A name that is no label becomes an assignment in code. A bracketed label out of
                // range also arrives here, and setByCode refuses it for its '['.
                setByCode(name, v, scope);
            }
            break;
        }
        case LiveEvent::kCode:
            if (length == 0) break;
            rows_.prepareFormulaContext(scope);
            runEventText(event.text(), scope);
            {
                // After the code has run, the help panel is handed a kFocus event; one that
                // arrives through the ring goes to focusMainFrame instead.
                LiveEvent focus;
                focus.type = LiveEvent::kFocus;
                commands_.helpHandleEvent(focus);
            }
            break;
        case LiveEvent::kData:
            writeDataEvent(event);
            break;
        case LiveEvent::kVideoFrame:
            if (length != 0) commands_.helpHandleEvent(event);
            break;
        case LiveEvent::kDetections:
            commands_.readDetections(event.payload, length);
            break;
        case LiveEvent::kFocus:
            commands_.focusMainFrame();
            break;
        case LiveEvent::kHelp:
            if (length > 0) commands_.helpShow(event.payload[0] == 1);  // 0, 2 or a text hide it
            break;
        case LiveEvent::kPlay:
            // The first byte chooses: 0 stops, 1 and 2 both play, and other values do nothing.
            // "PLAY 1 5 16" plays pattern 5 from row 16.
            if (event.payload[0] == 0) commands_.stop();
            else if (event.payload[0] == 1 || event.payload[0] == 2)
                commands_.playPattern(event.payload[1], event.payload[2], 0);
            break;
        default:
            break;
    }
}

// The payload is a name, its terminator and raw bytes. The name gives a channel and a range of
// rows; the range is cleared, the first row takes the byte count and the rows below take one byte
// each. Three bytes sent to a cell label at row 10 put 3 in row 10 and the bytes in rows 11 to 13.
void LiveEndpoint::writeDataEvent(const LiveEvent& event) {
    const std::string_view name = event.text();
    const std::size_t length = std::min<std::uint64_t>(event.length, LiveEvent::kPayload);
    // A name that fills the payload without a terminator leaves no place where the bytes could
    // start.
    if (name.empty() || length < name.size() + 1) return;
    const std::size_t n = length - name.size() - 1;
    const std::uint8_t* bytes = event.payload + name.size() + 1;

    int channel = 0, firstRow = 0, lastRow = 0, patternNumber = 0, column = 6;
    // Regions come first because findCellLabel matches their labels too but returns just the first
    // cell; the last row would then follow the byte count instead of the region's end.
    if (const std::optional<RegionLabel> region = findRegionLabel(name)) {
        channel = region->firstChannel;
        firstRow = region->firstRow;
        lastRow = region->lastRow;
        patternNumber = region->pattern;
    } else if (const std::optional<CellLabel> label = findCellLabel(name)) {
        // One row for the count, then one per byte.
        channel = label->channel;
        firstRow = label->row;
        lastRow = label->row + static_cast<int>(n);
        patternNumber = label->pattern;
    } else {
        // Any other name is evaluated as a formula whose result must decode to a cell address.
        // That address also chooses the column, which labels leave at 6.
        eventText_.assign(name.data(), name.size());
        const double value = rows_.playbackParser().evaluateText(eventText_, false);
        Formula::CellAddress first, last;
        Pattern* pattern = module->pattern(0);
        if (!Formula::DUVorudParser::decodeAddress(value, first, last, pattern) || !pattern) return;
        channel = first.track;
        firstRow = first.row;
        lastRow = last.row;
        column = first.property;
        patternNumber = pattern->index;
    }
    // Covers all three ways of finding the target, since an address from a formula has not been
    // checked against the pattern range.
    if (patternNumber < 0 || patternNumber >= kPatterns) return;
    Pattern* pattern = module->pattern(patternNumber);
    Track* track = pattern ? pattern->track(channel) : nullptr;
    if (!track) return;
    const int rows = pattern->rowCount();
    // Clearing the whole range first leaves no old bytes behind a shorter write: 2 bytes sent to a
    // region of 10 rows leave its last 7 rows empty in this column.
    for (int row = std::max(firstRow, 0); row <= lastRow && row < rows; ++row)
        if (DUVorudRow* cell = track->row(row)) clearColumn(*cell, column);
    // The count goes to the effect value whatever the column, and wraps at 256: 300 bytes are
    // recorded as 44.
    if (DUVorudRow* head = firstRow >= 0 && firstRow < rows ? track->row(firstRow) : nullptr)
        head->effect.setValue(static_cast<int>(n % 256));
    for (std::size_t i = 0; i < n; ++i) {
        const long row = static_cast<long>(firstRow) + 1 + static_cast<long>(i);
        // Bytes beyond the range or the pattern's end are dropped, although the count above still
        // includes them.
        if (row > lastRow || row >= rows) break;
        // A row above the pattern is skipped rather than ending the loop, as later bytes may still
        // reach row 0.
        if (row < 0) continue;
        if (DUVorudRow* cell = track->row(static_cast<int>(row))) writeColumn(*cell, column, bytes[i]);
    }
}

std::optional<LiveEndpoint::CellLabel> LiveEndpoint::findCellLabel(std::string_view name) {
    if (!module) return std::nullopt;
    if (!name.empty() && name[0] == '[') {
        // "[channel:row]" or "[pattern#channel:row]".
        std::uint32_t numbers[3] = {0, 0, 0};
        int count = 0;
        std::size_t at = 1;
        bool hashed = false;
        // Reads a number and then the separator after it. "[3:16]" gives 3 and 16, so pattern 0,
        // channel index 2, row 16; "[2#3:16]" gives the same cell position in pattern 2.
        while (count < 3 && readNumber(name, at, numbers[count])) {
            ++count;
            if (at >= name.size()) return std::nullopt;
            const char next = name[at++];
            if (next == ']') break;
            // A '#' is accepted once, after the first number; anywhere else it fails the ':' test
            // below.
            if (next == '#' && count == 1 && !hashed) {
                hashed = true;
                continue;
            }
            if (next != ':') return std::nullopt;
        }
        // The last character read must be the bracket and the count must suit the form: "[1:2:3]"
        // has three numbers without a '#', and "[2#3]" has two with one, so both are refused.
        if (at == 0 || name[at - 1] != ']' || count != (hashed ? 3 : 2)) return std::nullopt;
        // Every number is checked against its range before any arithmetic: a label out of range
        // names no cell.
        const std::uint32_t patternNumber = hashed ? numbers[0] : 0;
        const std::uint32_t channel = numbers[hashed ? 1 : 0];
        const std::uint32_t row = numbers[hashed ? 2 : 1];
        if (patternNumber >= kPatterns || channel < 1 || channel > 64) return std::nullopt;
        const Pattern* pattern = module->pattern(static_cast<int>(patternNumber));
        // A negative row count is raised to 0 before the cast, which would otherwise turn it into
        // a huge limit.
        if (!pattern || row >= static_cast<std::uint32_t>(std::max(pattern->rowCount(), 0))) return std::nullopt;
        CellLabel label;
        label.pattern = static_cast<int>(patternNumber);
        label.channel = static_cast<int>(channel) - 1;
        label.row = static_cast<int>(row);
        return label;
    }
    const std::optional<RegionLabel> region = findRegionLabel(name);
    if (!region) return std::nullopt;
    return CellLabel{region->firstChannel, region->firstRow, 0, region->pattern};
}

std::optional<LiveEndpoint::RegionLabel> LiveEndpoint::findRegionLabel(std::string_view name) {
    if (!module || name.empty()) return std::nullopt;
    // Overwrites eventText_, so a caller that needs its own text there must assign it after the
    // lookup, as writeDataEvent does.
    eventText_.assign(name.data(), std::min(name.size(), eventText_.capacity()));
    auto search = [&](int number) -> std::optional<RegionLabel> {
        Pattern* pattern = module->pattern(number);
        const Annotation* found = pattern ? pattern->annotations.findByText(eventText_) : nullptr;
        if (!found) return std::nullopt;
        // Remembered so that repeated events for one label do not search from pattern 0 again.
        lastRegionPattern_ = number;
        // The mask keeps channels within 0 to 63, the range a bracketed label allows after its 1
        // is taken off.
        return RegionLabel{found->start.track & 0x3F, found->start.row, found->end.track & 0x3F, found->end.row,
                           number};
    };
    // The last pattern found wins over lower ones: with one label text in patterns 3 and 7, a
    // previous hit in 7 gives 7 again.
    if (auto region = search(lastRegionPattern_)) return region;
    for (int p = 0; p < kPatterns; ++p)
        if (auto region = search(p)) return region;
    return std::nullopt;
}

}  // namespace TQ
