// Engine events: what block processing does with the events queued on the engine's link, the
// label lookups they use, and the embedding interface's block.
#include "engine/core/Engine.h"
#include "engine/core/PeakScaler.h"

#include "engine/core/PlaybackCells.h"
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

// Pattern numbers run from 0 to 199; label lookups and DATA writes turn away anything outside that
// before a pattern is fetched.
constexpr int kPatterns = 200;
constexpr int kCodeColumn = 9;

// The embedding's output is one stream per process, whichever engine renders it.
Audio::PeakScaler apiPeakScaler;

// A non-negative decimal number at `at` (digits only: no sign), moving past it. Unsigned, so that
// no number a label may hold goes negative; one past 32 bits is no number.
bool readNumber(std::string_view text, std::size_t& at, std::uint32_t& value) {
    // `from_chars` stops at the first character that is no digit and leaves `at` alone on failure.
    // With "12:5" and `at` 0, the value is 12 and `at` becomes 2, on the colon. `at` must not lie
    // past the end of the text.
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
    // Each case stores the value that marks the field as unset, which is not always 0: depth uses
    // 0xFFFF and volume and panning use -1, so that 0 stays a real setting there. Column 6, like
    // any column without a case, is the effect parameter.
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

// Must pair the same column numbers with the same fields as `clearColumn`, since a DATA write
// clears a row by one and fills it by the other.
void writeColumn(DUVorudRow& cell, int column, std::uint8_t byte) {
    switch (column) {
        case 1:
            // Only the low seven bits are kept: 0xBC (188) is stored as 0x3C (60).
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

// Reads the scaler that `renderForApi` measures into, so the value covers the blocks of every
// engine in the process.
float Engine::apiPeak() { return apiPeakScaler.loudest(); }

// Handles events until `takeEvent` yields none, reusing the one `liveEvent_` buffer. The result is
// true if at least one event was taken, even if handling it changed nothing.
bool Engine::drainLiveEvents() {
    bool handled = false;
    // The event is copied out under the "Events" lock, so a sender may refill its slot at once.
    while (live.takeEvent(*liveEvent_, kBlockWaitMs)) {
        handleLiveEvent(*liveEvent_);
        handled = true;
    }
    return handled;
}

// Runs code that belongs to no playing row: it is evaluated into a scratch cell, cleared first so
// that nothing from the previous event is left in it. Callers prepare the formula context
// beforehand. MIDI that the code queued is flushed before returning.
void Engine::runEventText(std::string_view code) {
    // The text is cut to the room the string already has, so the copy never allocates; longer code
    // runs only up to that cut.
    eventText_.assign(code.data(), std::min(code.size(), eventText_.capacity()));
    eventScratch_->clear();
    Formula::DUVorudParser& parser = *eventParsers[kEventParsers - 1];
    parser.evaluateCell(*eventScratch_, eventText_, kCodeColumn);
    MidiQueues& midi = MidiQueues::instance();
    if (!midi.output.empty()) flushCodeMidi(midiDevices.get(), midi.output, 0, 0, -1);
}

// Sets a variable by running an assignment: the name "cutoff" with 64 becomes the text
// "cutoff=64". A name that is empty, longer than 256 characters, starts with a digit or holds
// other characters is ignored.
void Engine::setByCode(std::string_view name, int value) {
    // Only a plain name makes code: any other text would run as code of the sender's choosing.
    if (name.empty() || name.size() > 256 || !std::all_of(name.begin(), name.end(), isNameCharacter) ||
        (name[0] >= '0' && name[0] <= '9'))
        return;
    // Room for the longest case: 256 characters of name and the '=' leave 43, and a 32-bit int
    // needs at most 11.
    char code[300];
    std::memcpy(code, name.data(), name.size());
    std::size_t length = name.size();
    code[length++] = '=';
    // `to_chars` writes no closing zero, so the length is carried along and passed on with the
    // text.
    length = static_cast<std::size_t>(std::to_chars(code + length, code + sizeof code, value).ptr - code);
    prepareFormulaContext();
    runEventText(std::string_view(code, length));
}

// Carries out one event by its type. Without a module every event is dropped, a ping included,
// which then gets no answer.
void Engine::handleLiveEvent(const LiveEvent& event) {
    if (!module) return;
    // The event states its own length, so it is capped at the payload's size before it bounds a
    // read.
    const std::size_t length = std::min<std::uint64_t>(event.length, LiveEvent::kPayload);
    switch (event.type) {
        case LiveEvent::kPing:
            live.answerPing(length == 1 && event.payload[0] == 1);
            break;
        case LiveEvent::kMidi: {
            // Into the fixed input list as if the host had sent it; the block's MIDI step runs
            // the handlers. A busy list or one that is full drops the rest.
            MidiQueues& midi = MidiQueues::instance();
            MutexLock input(midi.mutex, kBlockWaitMs);
            if (!input.taken()) break;
            // Three bytes make one message. A payload of 7 bytes gives three messages, the last
            // with only its first byte taken from the payload.
            for (std::size_t at = 0; at < length; at += 3) {
                if (midi.incoming.size() >= midi.incoming.capacity()) break;
                MidiQueues::Event message;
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
            const FormulaList::Node* code = cell->formulas.find(kCodeColumn);
            if (!code) break;
            // The code runs as if from its own cell: the context is prepared first, then given the
            // cell's pattern and position, and only then is the text evaluated.
            prepareFormulaContext();
            FormulaContext& context = FormulaContext::current();
            context.pattern = pattern;
            context.position = FormulaContext::CellPosition{static_cast<std::uint16_t>(label->channel), kCodeColumn,
                                                            static_cast<std::uint16_t>(label->row),
                                                            static_cast<std::uint16_t>(label->subRow)};
            runEventText(code->text);
            // The event belongs to no playback slot, hence the null; row processing passes its
            // slot here.
            applyCodeRequests(nullptr);
            break;
        }
        case LiveEvent::kSet: {
            // The payload is a four-byte float followed by the name, so fewer than five bytes
            // leave no name.
            if (length < 5) break;
            float value = 0.0f;
            std::memcpy(&value, event.payload, sizeof value);
            // Rounds to the nearest whole number and clamps to a byte: 63.5 gives 64, 300 gives
            // 255 and -3 gives 0. Clamping comes before the cast, since a float beyond int's range
            // cannot be converted.
            const int v = static_cast<int>(std::clamp(std::trunc(static_cast<double>(value) + 0.5), 0.0, 255.0));
            const std::string_view name = event.text(sizeof value);
            const std::optional<CellLabel> label = findCellLabel(name);
            // A label that names a cell sets that cell's effect parameter; any other name is taken
            // as a variable. If the label is found but its track or row is not, nothing is set.
            if (label && label->pattern < kPatterns) {
                Pattern* pattern = module->pattern(label->pattern);
                Track* track = pattern ? pattern->track(label->channel) : nullptr;
                if (DUVorudRow* cell = track ? track->row(label->row) : nullptr) cell->effect.setValue(v);
            } else {
                setByCode(name, v);
            }
            break;
        }
        case LiveEvent::kCode:
            if (length == 0) break;
            prepareFormulaContext();
            runEventText(event.text());
            {
                // This focus event is made here and never passes through the queue. It goes to
                // `helpHandleEvent`, not to the `kFocus` case below.
                LiveEvent focus;
                focus.type = LiveEvent::kFocus;
                helpHandleEvent(focus);
            }
            break;
        case LiveEvent::kData:
            writeDataEvent(event);
            break;
        case LiveEvent::kVideoFrame:
            if (length != 0) helpHandleEvent(event);
            break;
        case LiveEvent::kDetections:
            readDetections(event.payload, length);
            break;
        case LiveEvent::kFocus:
            focusMainFrame();
            break;
        case LiveEvent::kHelp:
            if (length > 0) helpShow(event.payload[0] != 0);
            break;
        // The first byte chooses: 0 stops, 1 and 2 both start `playPattern` with the next two
        // bytes, and other values do nothing.
        case LiveEvent::kPlay:
            if (event.payload[0] == 0) stop();
            else if (event.payload[0] == 1 || event.payload[0] == 2) playPattern(event.payload[1], event.payload[2], 0);
            break;
        default:
            break;
    }
}

// The payload is the target's name, one separator byte, then the data: the name "lead" in a
// payload of 8 bytes leaves 3 data bytes. The target's first row receives the byte count and the
// rows below it one byte each.
void Engine::writeDataEvent(const LiveEvent& event) {
    const std::string_view name = event.text();
    const std::size_t length = std::min<std::uint64_t>(event.length, LiveEvent::kPayload);
    // The separator has to be there, or the subtraction below would wrap round to a huge count.
    if (name.empty() || length < name.size() + 1) return;
    const std::size_t n = length - name.size() - 1;
    const std::uint8_t* bytes = event.payload + name.size() + 1;

    int channel = 0, firstRow = 0, lastRow = 0, patternNumber = 0, column = 6;
    // Regions are tried first because `findCellLabel` also accepts a region's name but returns
    // only its first cell, which would lose the region's last row.
    if (const std::optional<RegionLabel> region = findRegionLabel(name)) {
        channel = region->firstChannel;
        firstRow = region->firstRow;
        lastRow = region->lastRow;
        patternNumber = region->pattern;
    } else if (const std::optional<CellLabel> label = findCellLabel(name)) {
        // One row for the count, then one per byte.
        channel = label->channel;
        // With the label at row 10 and 3 bytes, the count goes to row 10 and the data to rows 11
        // to 13.
        firstRow = label->row;
        lastRow = label->row + static_cast<int>(n);
        patternNumber = label->pattern;
    } else {
        // Any other name is evaluated as a formula whose number is decoded as a cell address or
        // range. Only this way can the target be a column other than 6, or a first row below 0,
        // which the loops below allow for.
        eventText_.assign(name.data(), name.size());
        const double value = playbackParser->evaluateText(eventText_, false);
        Formula::CellAddress first, last;
        Pattern* pattern = module->pattern(0);
        if (!Formula::DUVorudParser::decodeAddress(value, first, last, pattern) || !pattern) return;
        channel = first.track;
        firstRow = first.row;
        lastRow = last.row;
        column = first.property;
        patternNumber = pattern->index;
    }
    if (patternNumber < 0 || patternNumber >= kPatterns) return;
    Pattern* pattern = module->pattern(patternNumber);
    Track* track = pattern ? pattern->track(channel) : nullptr;
    if (!track) return;
    const int rows = pattern->rowCount();
    // The whole target is cleared, not just the rows that get data, so a shorter write leaves
    // nothing of a longer one. For a region of rows 8 to 15 and 3 bytes, row 8 holds the count,
    // rows 9 to 11 the data, and 12 to 15 end up empty.
    for (int row = std::max(firstRow, 0); row <= lastRow && row < rows; ++row)
        if (DUVorudRow* cell = track->row(row)) clearColumn(*cell, column);
    // The count always goes to the effect parameter, whatever the column. It counts the bytes
    // sent, even those that find no row, and wraps at 256: 300 is stored as 44.
    if (DUVorudRow* head = firstRow >= 0 && firstRow < rows ? track->row(firstRow) : nullptr)
        head->effect.setValue(static_cast<int>(n % 256));
    for (std::size_t i = 0; i < n; ++i) {
        const long row = static_cast<long>(firstRow) + 1 + static_cast<long>(i);
        if (row > lastRow || row >= rows) break;
        // Bytes that fall before row 0 are skipped but still use up their place: with a first row
        // of -3, the third byte is the first to land, on row 0.
        if (row < 0) continue;
        if (DUVorudRow* cell = track->row(static_cast<int>(row))) writeColumn(*cell, column, bytes[i]);
    }
}

// Resolves a bracketed address by its numbers and any other text as a region name, which stands
// for the region's first cell. `eventText_` is overwritten in the second case.
std::optional<Engine::CellLabel> Engine::findCellLabel(std::string_view name) {
    if (!module) return std::nullopt;
    if (!name.empty() && name[0] == '[') {
        // "[channel:row]" or "[pattern#channel:row]".
        std::uint32_t numbers[3] = {0, 0, 0};
        int count = 0;
        std::size_t at = 1;
        bool hashed = false;
        // "[2#5:16]" reads 2, 5 and 16 and names pattern 2, channel index 4, row 16, as channels
        // count from 1 in the text. "[5:16]" names the same cell of pattern 0.
        while (count < 3 && readNumber(name, at, numbers[count])) {
            ++count;
            if (at >= name.size()) return std::nullopt;
            const char next = name[at++];
            if (next == ']') break;
            if (next == '#' && count == 1 && !hashed) {
                hashed = true;
                continue;
            }
            if (next != ':') return std::nullopt;
        }
        // The loop also ends where no number follows or after a third one, so the closing bracket
        // and the count are checked here. "[1:2:3]" fails because three numbers need the '#'. Text
        // after the bracket is ignored.
        if (at == 0 || name[at - 1] != ']' || count != (hashed ? 3 : 2)) return std::nullopt;
        // Every number is checked against its range before any arithmetic: a label out of range
        // names no cell.
        const std::uint32_t patternNumber = hashed ? numbers[0] : 0;
        const std::uint32_t channel = numbers[hashed ? 1 : 0];
        const std::uint32_t row = numbers[hashed ? 2 : 1];
        if (patternNumber >= kPatterns || channel < 1 || channel > 64) return std::nullopt;
        const Pattern* pattern = module->pattern(static_cast<int>(patternNumber));
        // A negative row count is raised to 0 before the cast; as an unsigned number it would let
        // every row through.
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

// Finds an annotation by its text, starting with the pattern of the last hit so that repeated
// labels avoid the scan of all patterns. If two patterns hold the same text, the remembered one
// wins over the lower number. The name is copied into `eventText_`, replacing what was there.
std::optional<Engine::RegionLabel> Engine::findRegionLabel(std::string_view name) {
    if (!module || name.empty()) return std::nullopt;
    eventText_.assign(name.data(), std::min(name.size(), eventText_.capacity()));
    auto search = [&](int number) -> std::optional<RegionLabel> {
        Pattern* pattern = module->pattern(number);
        const Annotation* found = pattern ? pattern->annotations.findByText(eventText_) : nullptr;
        if (!found) return std::nullopt;
        lastRegionPattern_ = number;
        // The mask keeps the channels within 0 to 63.
        return RegionLabel{found->start.track & 0x3F, found->start.row, found->end.track & 0x3F, found->end.row,
                           number};
    };
    if (auto region = search(lastRegionPattern_)) return region;
    for (int p = 0; p < kPatterns; ++p)
        if (auto region = search(p)) return region;
    return std::nullopt;
}

// Renders one block and copies it out interleaved. 0 means success, but also that there was
// nothing to do: bad arguments, or a capture mode of 2 or more. 7 means the bus is not ready, 5
// that an earlier block still waits on it, and 6 that processing left no block; other values come
// from `processBlock`.
int Engine::renderForApi(float* buffer, int frames, int channels) {
    if (!buffer || frames <= 0 || channels <= 0) return 0;
    // A longer request is cut to one block, and the buffer beyond it is not even cleared.
    frames = std::min(frames, kMaxBlockFrames);
    // Cleared before the checks below, so each early return from here on leaves silence.
    std::fill(buffer, buffer + static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 0.0f);
    if (captureMode >= 2) return 0;
    if (!outputBus.ready) return 7;
    if (outputBus.blockReady) return 5;
    if (const int result = processBlock(frames); result != kBlockDone) return result;
    if (!outputBus.blockReady) return 6;
    const int n = std::min(frames, static_cast<int>(outputBus.frames));
    const int busChannels = std::min<int>(outputBus.channelCount, Audio::kBusChannels);
    const float scale = apiPeakScaler.measure(outputBus, busChannels, n);
    // The caller's frame has `channels` floats: the bus's fill the first, the others stay 0.
    const int copied = std::min(busChannels, channels);
    // Frames lie one after another: with two channels, frame 2 of channel 1 is `buffer[5]`.
    for (int f = 0; f < n; ++f)
        for (int c = 0; c < copied; ++c)
            buffer[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                outputBus.channels[c][f] * scale;
    // Releases the bus; while this stays set, the next call returns 5.
    outputBus.blockReady = 0;
    return 0;
}

}  // namespace TQ
