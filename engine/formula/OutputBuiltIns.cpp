/*
 * Provides the functions that let cell code reach outside its cell: MIDI messages, text lines,
 * editor requests and a few conversions. Arguments arrive as doubles that may be plain numbers or
 * tagged values such as strings, colours, addresses or variables, so they are followed or resolved
 * before use. MIDI goes into MidiQueues, text to a line output or the MessageRing, and editor
 * requests into fields of the current FormulaContext. Bad arguments throw mu::ParserError, while
 * full queues drop silently. The timecode rate is the one state kept here, and
 * registerOutputVocabulary binds the functions to their names in a parser.
 */
#include "engine/formula/OutputBuiltIns.h"

#include "engine/formula/CellAccess.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/EditorCommandGate.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/CodeServices.h"
#include "engine/formula/CodeSlot.h"
#include "engine/formula/MessageRing.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Channel.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/model/Selection.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

// Reference colours of the controller palette, red green blue.
constexpr std::uint8_t kPalette[64][3] = {
    {0x40, 0x40, 0x40}, {0x60, 0x60, 0x00}, {0x7F, 0x7F, 0x00}, {0x7F, 0x40, 0x00}, {0x7F, 0x00, 0x00},
    {0x7F, 0x00, 0x40}, {0x7F, 0x00, 0x7F}, {0x60, 0x00, 0x7F}, {0x00, 0x20, 0x7F}, {0x00, 0x40, 0x7F},
    {0x00, 0x60, 0x7F}, {0x00, 0x7F, 0x7F}, {0x40, 0x7F, 0x00}, {0x00, 0x7F, 0x00}, {0x00, 0x60, 0x00},
    {0x00, 0x40, 0x40}, {0x7F, 0x7F, 0x7F}, {0x87, 0x87, 0x3F}, {0x9F, 0x9F, 0x3F}, {0x9F, 0x6F, 0x3F},
    {0x9F, 0x3F, 0x3F}, {0x9F, 0x3F, 0x6F}, {0x9F, 0x3F, 0x9F}, {0x87, 0x3F, 0x9F}, {0x3F, 0x57, 0x9F},
    {0x3F, 0x6F, 0x9F}, {0x3F, 0x87, 0x9F}, {0x3F, 0x9F, 0x9F}, {0x6F, 0x9F, 0x3F}, {0x3F, 0x9F, 0x3F},
    {0x3F, 0x87, 0x3F}, {0x3F, 0x6F, 0x6F}, {0xBE, 0xBE, 0xBE}, {0xAF, 0xAF, 0x7F}, {0xBF, 0xBF, 0x7F},
    {0xBF, 0x9F, 0x7F}, {0xBF, 0x7F, 0x7F}, {0xBF, 0x7F, 0x9F}, {0xBF, 0x7F, 0xBF}, {0xAF, 0x7F, 0xBF},
    {0x7F, 0x8F, 0xBF}, {0x7F, 0x9F, 0xBF}, {0x7F, 0xAF, 0xBF}, {0x7F, 0xBF, 0xBF}, {0x9F, 0xBF, 0x7F},
    {0x7F, 0xBF, 0x7F}, {0x7F, 0xAF, 0x7F}, {0x7F, 0x9F, 0x9F}, {0xFD, 0xFD, 0xFD}, {0xD7, 0xD7, 0xBF},
    {0xDF, 0xDF, 0xBF}, {0xDF, 0xCF, 0xBF}, {0xDF, 0xBF, 0xBF}, {0xDF, 0xBF, 0xCF}, {0xDF, 0xBF, 0xDF},
    {0xD7, 0xBF, 0xDF}, {0xBF, 0xC7, 0xDF}, {0xBF, 0xCF, 0xDF}, {0xBF, 0xD7, 0xDF}, {0xBF, 0xDF, 0xDF},
    {0xCF, 0xDF, 0xBF}, {0xBF, 0xDF, 0xBF}, {0xBF, 0xD7, 0xBF}, {0xBF, 0xCF, 0xCF}};

// Maps a colour component to the index (0-3) of the closest of four brightness levels. The strict
// comparison leaves a tie with the darker level: 42 lies 42 away from both 0x00 and 0x54 (84) and
// gives 0, while 43 gives 1.
int nearestLevel(int component) {
    static constexpr int kLevels[4] = {0x00, 0x54, 0xA8, 0xFF};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (std::abs(component - kLevels[i]) < std::abs(component - kLevels[best])) best = i;
    return best;
}

}  // namespace

float VolumeMeter::levelOf(const VolumeMeter& meter) {
    float m = 0;
    // The count is held to 0-2 before it bounds the loop, so a stray count cannot drive the index
    // past the second peak.
    const int n = std::clamp(meter.count, 0, 2);
    for (int i = 0; i < n; ++i) m = std::max(m, meter.peaks[i]);
    // Silence has to leave here because the logarithm of 0 is minus infinity. With no peaks
    // counted, m is still 0 and takes the same way out.
    if (!(m > 0)) return 0;
    return std::max(0.0f, 20.0f * std::log(m) / 96.0f + 1.0f);
}

// Gives the colour a channel is shown in: its own, or the display default when it still holds the
// default marker, dimmed to 43% when the lowest bit of `active` is clear. Red, green and blue sit
// in the upper three bytes.
std::uint32_t channelDisplayColour(const Channel& channel) {
    const std::uint32_t c = channel.colour == Channel::kDefaultColour ? kDefaultDisplayColour : channel.colour;
    const double scale = (channel.active & 1) ? 1.0 : 0.43;
    // The lowest byte is carried over as it is; only the three colour bytes above it are dimmed.
    std::uint32_t out = c & 0xFF;
    for (int shift = 24; shift >= 8; shift -= 8) {
        const double v = std::clamp(((c >> shift) & 0xFF) * scale, 0.0, 255.0);
        // The cast drops the fraction, so a component of 128 in an inactive channel becomes 55.04
        // and is stored as 55.
        out |= static_cast<std::uint32_t>(v) << shift;
    }
    return out;
}

// Packs a colour into one index that fits a 7-bit MIDI data byte: 64-127 for an exact palette
// entry, 0-63 for a mix of four levels per component. The low byte of the colour plays no part.
std::uint8_t controllerColourIndex(std::uint32_t colour) {
    const int r = static_cast<int>((colour >> 24) & 0xFF);
    const int g = static_cast<int>((colour >> 16) & 0xFF);
    const int b = static_cast<int>((colour >> 8) & 0xFF);
    // Exact matches are tried first because the mix below is only an approximation. Pure red
    // 0x7F0000 is palette entry 4 and gives 68.
    for (int i = 0; i < 64; ++i)
        if (kPalette[i][0] == r && kPalette[i][1] == g && kPalette[i][2] == b) return static_cast<std::uint8_t>(64 + i);
    // Two bits per component, red highest. Red 255, green 128, blue 0 have levels 3, 2 and 0, so
    // the index is 3 * 16 + 2 * 4 + 0 = 56.
    return static_cast<std::uint8_t>(nearestLevel(r) * 16 + nearestLevel(g) * 4 + nearestLevel(b));
}

// Answers null rather than an empty vector, so callers can test the pointer alone. The pointer
// refers to the live queue, not a copy: beginPass empties what it shows, and pushInput may move
// its elements.
const std::vector<MidiQueues::Event>* pendingInput(const MidiQueues& queues) {
    return queues.incoming.empty() ? nullptr : &queues.incoming;
}

// Same contract as pendingInput: null when nothing waits, otherwise a view of the live vector that
// the next beginPass empties.
const std::vector<MidiQueues::Record>* pendingOutput(const MidiQueues& queues) {
    return queues.output.empty() ? nullptr : &queues.output;
}

namespace Formula {

namespace {

// The timecode rate as a code: 0 for 24 frames per second, 1 for 25, 2 for 29.97, 3 for 30. It
// outlasts a call, so mtc without a rate argument uses the last one set. It must stay within 0-3
// because mtcBuiltIn indexes a four-entry table with it.
std::atomic<int> gTimecodeRate{0};

// Leaves the running built-in by exception. Being marked as never returning, it lets callers treat
// the code after a check as reached only with valid values.
[[noreturn]] void fail(const char* message) { throw mu::ParserError(message); }

//--------------------------------------------------------------------------------------------------
// MIDI

// The channel record a controller shows: its group leader's (its own for leaders past 64).
std::uint8_t channelPadByte(double attribute) {
    const Channel* channel = channelRecord(channelOf(attribute));
    if (!channel) fail("Unrecognised type in MIDI message.");
    // When the leader has no record, the channel keeps its own colour instead of failing.
    if (channel->groupLeader <= 64)
        if (const Channel* leader = channelRecord(channel->groupLeader)) channel = leader;
    return controllerColourIndex(channelDisplayColour(*channel));
}

// Converts one argument of a MIDI message to a byte. A colour or a channel becomes its controller
// colour index, so code can pass either where a pad colour is expected; a number must lie in
// 0-255. The caller supplies the text for an unusable type, so the error names the kind of
// message.
std::uint8_t midiByte(double value, const char* unrecognised) {
    const double v = followVariables(value);
    // Tagged values are tested before the number check, which would otherwise refuse them. The
    // colour itself is the low 32 bits of the payload.
    if (tagOf(v) == Tag::kColour) return controllerColourIndex(static_cast<std::uint32_t>(payloadOf(v) & 0xFFFFFFFFULL));
    if (isChannelAttribute(v)) return channelPadByte(v);
    if (!isNumber(v)) fail(unrecognised);
    const int byte = toInt(v, 0.0001, -1);
    if (byte < 0 || byte > 255) fail("MIDI data bytes must be 0 to 255 (8-bit).");
    return static_cast<std::uint8_t>(byte);
}

// Queues one three-byte message, or drops it without a sign when the vector is at its reserved
// capacity. A caller that needs to know must compare the queue's size before and after, as
// midiBuiltIn does for system-exclusive messages.
void appendRecord(MidiQueues& queues, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t time) {
    // Never grows the vector: this runs on the audio thread.
    if (queues.output.size() >= queues.output.capacity()) return;
    MidiQueues::Record record;
    record.data[0] = status;
    record.data[1] = data1;
    record.data[2] = data2;
    record.time = time;
    record.port = 0xFFFFFFFFu;
    // No system-exclusive message unless the sender names one: a plain group that happens to
    // start with 0xF0 must not pass for the first.
    std::memcpy(record.field, &kNoSysexIndex, sizeof kNoSysexIndex);
    // Cannot reallocate, since the check at the top left at least one free element.
    queues.output.push_back(record);
}

// Sends its arguments as one system-exclusive message when the first is 240, and otherwise as a
// run of three-byte messages. The system-exclusive bytes go into the pass's list, and a record in
// the output queue points to them by index.
double midiBuiltIn(const double* a, int n) {
    if (n < 1) fail("No arguments for MIDI; nothing to send.");
    MidiQueues& queues = FormulaContext::current().midiQueues();
    if (resolveValue(a[0]) == 240) {
        // A failing byte leaves nothing behind (the message is kept at commit only). A pass with
        // no room left drops the message and its record, as full output does, once its bytes
        // are checked.
        std::uint8_t* bytes = queues.systemExclusive.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const std::uint8_t byte = midiByte(a[i], "Unrecognised type in SysEx message.");
            if (bytes) bytes[i] = byte;
        }
        if (!bytes) return noneValue();
        // Read before the commit: the current size is the index the new message is about to get.
        const std::size_t index = queues.systemExclusive.size();
        queues.systemExclusive.commit(static_cast<std::size_t>(n));
        // Remembered because appendRecord may drop the record. Without the comparison, `back()`
        // could be an earlier message's record, and its field would be overwritten with this
        // index.
        const std::size_t before = queues.output.size();
        appendRecord(queues, 240, static_cast<std::uint8_t>(index < 256 ? index : 0), 247, 0);
        // The byte above cannot hold a later index: the whole one travels in the record's field.
        if (queues.output.size() > before) {
            const auto whole = static_cast<std::uint32_t>(index);
            std::memcpy(queues.output.back().field, &whole, sizeof whole);
        }
        return noneValue();
    }
    // A last group that is short is filled with zeros, and the group number becomes the record's
    // time. Seven arguments make three messages with times 0, 1 and 2, the third holding one given
    // byte and two zeros.
    for (int group = 0; group * 3 < n; ++group) {
        std::uint8_t bytes[3] = {0, 0, 0};
        for (int k = 0; k < 3 && group * 3 + k < n; ++k) bytes[k] = midiByte(a[group * 3 + k], "Unrecognised type in MIDI message.");
        // Each group is queued as soon as its bytes are converted, so a bad byte in a later group
        // throws with the earlier groups already in the queue.
        appendRecord(queues, bytes[0], bytes[1], bytes[2], static_cast<std::uint32_t>(group));
    }
    return noneValue();
}

// The stored velocity of a key or value of a controller.
double midiTable(double x, const std::uint8_t (&table)[128], const char* message) {
    // No value reads as 0 rather than as an error, unlike a number outside the table.
    if (isNone(x)) return 0;
    const double v = resolveValue(x);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too and
    // never reaches the cast.
    if (!(v >= 0 && v < 128)) fail(message);
    // Just below 128 the bias reaches 128 itself, one past the table.
    const int index = static_cast<int>(v + 0.001);
    if (index > 127) fail(message);
    return table[index];
}

// Answers the key's last velocity as trackNote stored it, so a released key reads 0.
double midiinBuiltIn(double pitch) {
    return midiTable(pitch, FormulaContext::current().midiQueues().velocities, "Invalid MIDI pitch (0-127).");
}
// Answers the controller's last value as trackNote stored it; one that has not moved yet reads 0
// from the table's initial state.
double midiccBuiltIn(double controller) {
    return midiTable(controller, FormulaContext::current().midiQueues().controllers,
                     "Invalid MIDI Control Change (0-127).");
}

// Checks a timecode position and sends it as a ten-byte system-exclusive message through
// midiBuiltIn, whose first byte, 240, selects that path. Frames default to 0, and the rate to the
// one last set.
double mtcBuiltIn(const double* a, int n) {
    if (n < 3 || n > 5) fail("MIDI Timecode supports 3 to 5 arguments (hh,mm,ss[,ff][,framerate]).");
    // The rate is stored before the time fields are checked, so it stays changed even when one of
    // them then fails. Rates are compared exactly: only these four values pass.
    if (n == 5) {
        const double fps = resolveValue(a[4]);
        if (fps == 24) gTimecodeRate = 0;
        else if (fps == 25) gTimecodeRate = 1;
        else if (fps == 29.97) gTimecodeRate = 2;
        else if (fps == 30) gTimecodeRate = 3;
        else fail("Unsupported timecode framerate.");
    }
    // Read once into a local, so the frame limit and the hours byte below agree even if another
    // thread sets the rate meanwhile.
    const int rate = gTimecodeRate;
    // Negative values fail too, even those that truncate to 0.
    auto field = [](double v) {
        const double r = resolveValue(v);
        return r >= 0 ? toInt(r, 0.0001, -1) : -1;
    };
    const int hours = field(a[0]);
    if (hours < 0 || hours > 23) fail("Timecode hours out of range (0-23).");
    const int minutes = field(a[1]);
    if (minutes < 0 || minutes > 59) fail("Timecode minutes out of range (0-59).");
    const int seconds = field(a[2]);
    if (seconds < 0 || seconds > 59) fail("Timecode seconds out of range (0-59).");
    // Highest frame number by rate code. Frame 24 is valid at 25 frames per second (code 1) but
    // refused at 24 (code 0).
    static constexpr int kLastFrame[4] = {23, 24, 29, 29};
    const int frames = n >= 4 ? field(a[3]) : 0;
    if (frames < 0 || frames > kLastFrame[rate]) fail("Invalid timecode frame index.");
    // The hours byte carries the rate above its low five bits, which suffice for 0-23. At 25
    // frames per second 01:02:03:04 gives 1 * 32 + 1 = 33, so the bytes are 240 127 127 1 1 33 2 3
    // 4 247. The largest, 3 * 32 + 23 = 119, still fits seven bits.
    const double message[10] = {240, 127, 127, 1, 1, static_cast<double>(rate * 32 + hours), static_cast<double>(minutes),
                                static_cast<double>(seconds), static_cast<double>(frames), 247};
    return midiBuiltIn(message, 10);
}

//--------------------------------------------------------------------------------------------------
// Output lines

double sendBuiltIn(const double* a, int n) {
    if (n < 1) fail("No arguments for send(): nothing to send.");
    // Built here, then copied into the ring: nothing is allocated on the audio thread.
    char line[MessageRing::kMaxLineLength + 1];
    // Bytes of `line` in use. It never passes kMaxLineLength, because `append` copies no more than
    // the room left; once the line is full, further text is ignored.
    std::size_t length = 0;
    auto append = [&](std::string_view text) {
        const std::size_t room = MessageRing::kMaxLineLength - length;
        const std::size_t take = std::min(room, text.size());
        std::memcpy(line + length, text.data(), take);
        length += take;
    };
    for (int i = 0; i < n; ++i) {
        // The separator goes in before the argument is looked at, so one that adds nothing still
        // leaves its space: "a", an empty cell and "b" give two spaces between the letters.
        if (i > 0) append(" ");
        bool found = false;
        // `found` tells an empty string from a value that is no string; the view alone would look
        // the same for both.
        const std::string_view text = stringOf(followVariables(a[i]), &found);
        if (found) {
            append(text);
        } else if (isNumeric(a[i])) {
            const double v = resolveValue(a[i]);
            if (isTyped(v)) continue;  // a cell without a value adds nothing
            // Six significant digits as %g writes them, in no locale but the "C" one.
            char number[32];
            // Writes 0.25 as "0.25" and 1234567 as "1.23457e+06". The result is not
            // null-terminated, so its length comes from the end pointer.
            const auto written = std::to_chars(number, number + sizeof number, v, std::chars_format::general, 6);
            if (written.ec == std::errc()) append(std::string_view(number, static_cast<std::size_t>(written.ptr - number)));
        }
    }
    // To the engine that runs the code, else to the process's ring; a full queue drops the line
    // without an error.
    const CodeServices* services = CodeServices::instance();
    // The pointer is loaded once, so the null test and the call use the same output. The text lies
    // in this function's stack buffer, so a receiver must copy whatever it keeps beyond the call.
    if (LineOutput* output = services ? services->lines.load(std::memory_order_acquire) : nullptr)
        output->writeLine(std::string_view(line, length));
    else MessageRing::instance().push(std::string_view(line, length));
    return nullValue();
}

//--------------------------------------------------------------------------------------------------
// Editor requests

// The editor's selection rule: held inside the pattern (a start past its end leaves nothing),
// corners ordered, whole channel groups, the end on the last tick of its row at the speed that
// runs the code (the pattern's playlist is not at hand here, and building one would allocate).
FormulaContext::Area normalisedArea(const CellAddress& a, const CellAddress& b, Pattern* pattern) {
    // Builds the selection, lets it normalise itself and copies the result into the plain area
    // that score requests hold. Without a pattern, index 0 is used.
    const FormulaContext& context = FormulaContext::current();
    Selection s = Selection::of(pattern ? pattern->index : 0, a.track, a.row, b.track, b.row);
    s.firstSubRow = a.subRow;
    s.lastSubRow = b.subRow;
    s.channels = channelRecord(0);
    s.bindPattern(pattern);
    // The speed comes from the slot being played, else from the module, else it is 6.
    const double speed = context.playbackSlot ? context.playbackSlot->speed
                         : context.module     ? context.module->speed
                                              : 6.0;
    // Has to come before normalise, which needs the tick count of a row to place the end on its
    // last tick.
    s.setSubRowCounts(subRowsOfSpeed(speed));
    s.normalise();
    FormulaContext::Area area;
    area.firstTrack = s.firstTrack;
    area.firstRow = s.firstRow;
    area.firstSubRow = s.firstSubRow;
    area.lastTrack = s.lastTrack;
    area.lastRow = s.lastRow;
    area.lastSubRow = s.lastSubRow;
    area.pattern = s.pattern;
    area.active = s.active();
    return area;
}

// Sets up the score request in one of three ways: none resets it; an address sets the range,
// optionally followed by a comparison range; other arguments switch channels on or off. The
// settings build up over calls until a reset.
double scoreBuiltIn(const double* a, int n) {
    if (n < 1) fail("Insufficient arguments for score().");
    FormulaContext& context = FormulaContext::current();
    FormulaContext::ScoreRequest& score = context.score;
    if (isNone(a[0])) {
        score.reset();
        return nullValue();
    }
    CellAddress first;
    CellAddress last;
    Pattern* pattern = context.pattern;
    // Index of the first argument read as a channel switch: 0 when the call opens without an
    // address, 1 after a range.
    int switchesFrom = 0;
    if (DUVorudParser::decodeAddress(a[0], first, last, pattern)) {
        score.range = FormulaContext::Area{first.track, first.row, first.subRow, last.track, last.row, last.subRow,
                                           pattern ? pattern->index : 0, true};
        if (n >= 2) {
            // None as second argument drops the comparison but keeps the range just set.
            if (isNone(a[1])) {
                score.comparison = FormulaContext::Area{};
                return noneValue();
            }
            CellAddress from;
            CellAddress to;
            Pattern* other = context.pattern;
            if (DUVorudParser::decodeAddress(a[1], from, to, other)) {
                score.comparison = normalisedArea(from, to, context.pattern);
                return noneValue();
            }
        }
        // Reached also when the second argument is no address; it is then read as the first
        // channel switch.
        switchesFrom = 1;
    }
    for (int i = switchesFrom; i < n; ++i) {
        const double v = resolveValue(a[i]);
        // Skips values without a finite number, so an empty argument switches nothing.
        if (!std::isfinite(v)) continue;
        if (v == 0) {
            setChannelFlags(score.selection.channels, context.position.track, 0);
        } else {
            // The sign chooses on or off and the size names the track, counted from 1 in code and
            // from 0 inside: 3 switches track 2 on, -3 switches it off.
            const int track = truncateToInt(roundToEven(std::fabs(v)), 0) - 1;
            setChannelFlags(score.selection.channels, track, v > 0 ? 1 : 0);
        }
    }
    return noneValue();
}

// Moves the editor's view, either to a cell address or to a track and row. The two-number form
// leaves the view's property and sub-row as they were.
double windowBuiltIn(const double* a, int n) {
    FormulaContext& context = FormulaContext::current();
    if (n == 1) {
        // Follows variables only, so an address stays an address instead of being replaced by a
        // number.
        const double v = followVariables(a[0]);
        if (!isAddress(v)) fail("Invalid cell address.");
        const CellAddress address = CellAddress::fromValue(v);
        context.view = {address.track, address.property, address.row, address.subRow};
        return nullValue();
    }
    if (n != 2) fail("Invalid cell address.");
    if (!isNumber(a[0]) || !isNumber(a[1])) fail("Invalid track/row.");
    // Track 3 is stored as 2, and 0 or less is held at the first track. The row is stored as
    // given.
    context.view.track = std::max(truncateToInt(resolveValue(a[0]) - 1), 0);  // tracks are written from 1
    context.view.row = truncateToInt(resolveValue(a[1]));
    return nullValue();
}

double zoomBuiltIn(double factor) {
    // Both limits are allowed, and the negated test also refuses NaN, which would slip through a
    // pair of "outside" comparisons.
    const double f = resolveValue(factor);
    if (!(f >= 0.125 && f <= 2)) fail("Invalid zoom factor (must be 0.125 to 2.0).");
    FormulaContext::current().zoom = static_cast<float>(f);
    return nullValue();
}

// Queues an editor command for later rather than running it here. The gate is asked first, so a
// refused command throws before anything is queued; the error carries a copy of the text to fill
// its $TOK$ placeholder.
double cmdBuiltIn(double name) {
    bool found = false;
    const std::string_view text = stringOf(followVariables(name), &found);
    if (!found) fail("Invalid command - must be string.");
    if (!CodeCommandGate::allows(text)) throw mu::ParserError("Command not available to code (\"$TOK$\").", -1, std::string(text));
    FormulaContext::current().pushActionText(text);
    return nullValue();
}

double cursorBuiltIn(const double* a, int n) {
    if (n < 1) fail("Cursor requires address argument.");
    // Decoded before the request is touched, so an invalid address leaves an earlier cursor
    // request intact.
    const DecodedAddress at = decodeAddressOr(a[0], "Invalid address for cursor.");
    FormulaContext::CursorRequest& cursor = FormulaContext::current().cursor;
    cursor.track = static_cast<std::int16_t>(at.first.track);
    cursor.column = static_cast<std::int16_t>(at.first.property);
    cursor.row = static_cast<std::int16_t>(at.first.row);
    cursor.subRow = static_cast<std::int16_t>(at.first.subRow);
    // The decoded pattern decides when there is one; otherwise the number held in the address
    // itself is used.
    cursor.pattern = static_cast<std::int16_t>(at.pattern ? at.pattern->index : at.first.pattern);
    // A property as second argument replaces the address's column with the low byte of its
    // payload. Anything else in that place is ignored.
    if (n == 2 && isProperty(a[1])) cursor.column = static_cast<std::int16_t>(payloadOf(a[1]) & 0xFF);
    return nullValue();
}

// Asks the editor to select a range, or to clear the selection when given none. It answers its own
// argument, so the range can be used further in the expression.
double selectBuiltIn(double range) {
    FormulaContext& context = FormulaContext::current();
    if (isNone(range)) {
        // Only the flag changes; the old corners remain but stand under kClear.
        context.selection.flag = FormulaContext::SelectionRequest::kClear;
        return range;
    }
    const DecodedAddress at = decodeAddressOr(range, "Invalid range for selection.");
    // Keeps whole tracks and rows only: the sub-rows of the address are not passed on.
    context.selection = {static_cast<std::uint8_t>(at.first.track), static_cast<std::uint8_t>(at.first.row),
                         static_cast<std::uint8_t>(at.last.track),  static_cast<std::uint8_t>(at.last.row),
                         static_cast<std::uint8_t>(at.pattern ? at.pattern->index : at.first.pattern),
                         FormulaContext::SelectionRequest::kSet};
    return range;
}

double keyboardBuiltIn(const double* a, int n) {
    // Every key is checked before any is queued, so a refused key queues nothing.
    KeyCode keys[FormulaContext::kActions];
    // The array holds kActions keys, so only that many are stored. The loop below still checks the
    // arguments beyond it, and a refused one among them fails the call.
    const int count = std::min(n, FormulaContext::kActions);
    for (int i = 0; i < n; ++i) {
        bool found = false;
        const std::string_view text = stringOf(followVariables(a[i]), &found);
        if (!found) fail("Keyboard arguments must be strings.");
        const KeyCode key = KeyBinding::fromText(text);
        if (!CodeCommandGate::allowsKey(key))
            throw mu::ParserError("Key not available to code (\"$TOK$\").", -1, std::string(text));
        if (i < count) keys[i] = key;
    }
    FormulaContext& context = FormulaContext::current();
    // Actions queued earlier in the context also take up room, so the loop stops when the queue is
    // full and the remaining keys are dropped.
    for (int i = 0; i < count && context.actionCount < FormulaContext::kActions; ++i) {
        std::uint8_t block[Action::kBlockSize];
        // Copies kBlockSize bytes out of a KeyCode, so that type must be at least this large and
        // trivially copyable; keep this in mind when changing either.
        std::memcpy(block, &keys[i], sizeof block);
        context.pushActionBlock(block);
    }
    return nullValue();
}

//--------------------------------------------------------------------------------------------------
// Conversions

double hexBuiltIn(double x) {
    // A value that is not numeric becomes -1, so one range check covers both the wrong type and
    // the wrong size.
    const int b = isNumeric(x) ? toInt(x, 0.5, -1) : -1;
    if (b < 0 || b > 255) fail("Cannot convert to hex string: not a number.");
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // High digit first, with a leading zero kept: 10 gives "0A". There is no terminating null,
    // hence the explicit length of 2 below.
    const char text[2] = {kDigits[b >> 4], kDigits[b & 15]};
    return makeString(std::string_view(text, 2));
}

// A null pointer becomes the empty string, since building a string view from null is undefined.
double strBuiltIn(const char* text) { return makeString(text ? text : ""); }

// A value that stays typed after resolving has no number: the guarded conversion answers 0.
double intBuiltIn(double x) {
    // Truncation goes toward zero, so -2.7 gives -2. Plain numbers stay doubles throughout and are
    // therefore not limited to the range of int.
    const double v = resolveValue(x);
    return isTyped(v) ? toInt(v) : std::trunc(v);
}

double roundBuiltIn(double x) {
    // Guarded like intBuiltIn: only a plain number reaches the rounding.
    const double v = resolveValue(x);
    return isTyped(v) ? toInt(v) : roundToEven(v);
}

}  // namespace

// Replaces a variable by what it holds, repeatedly, until something else turns up; other values
// pass through unchanged. A variable holding a second one that holds 5 takes two hops. A chain
// without repeats cannot be longer than the number of variables, which is why that number bounds
// the loop.
double followVariables(double v) {
    const FormulaContext& context = FormulaContext::current();
    for (int hops = 0; hops < FormulaContext::kVariables && isVariable(v); ++hops)
        v = context.variable(static_cast<std::int64_t>(payloadOf(v) & 0xFFFFFFFFULL));
    // A chain that could only loop reads as none.
    return isVariable(v) ? noneValue() : v;
}

int timecodeRateCode() { return gTimecodeRate; }
// Clamped because mtcBuiltIn uses the code as a table index and as bits of the hours byte; 7 is
// stored as 3.
void setTimecodeRateCode(int code) { gTimecodeRate = std::clamp(code, 0, 3); }

// Binds each name that code can write to its function. Functions taking a pointer and a count
// receive however many arguments were written, which is why they check the count themselves; the
// others take exactly one.
void registerOutputVocabulary(DUVorudParser& p) {
    p.defineFun("midi", midiBuiltIn, false);
    p.defineFun("midiin", midiinBuiltIn, false);
    p.defineFun("midicc", midiccBuiltIn, false);
    p.defineFun("mtc", mtcBuiltIn, false);
    p.defineFun("send", sendBuiltIn, false);
    p.defineFun("score", scoreBuiltIn, false);
    p.defineFun("window", windowBuiltIn, false);
    p.defineFun("zoom", zoomBuiltIn, false);
    p.defineFun("cmd", cmdBuiltIn, false);
    p.defineFun("cursor", cursorBuiltIn, false);
    p.defineFun("select", selectBuiltIn, false);
    p.defineFun("keyboard", keyboardBuiltIn, false);
    p.defineFun("hex", hexBuiltIn, false);
    p.defineFun("str", strBuiltIn, false);
    p.defineFun("int", intBuiltIn, false);
    p.defineFun("round", roundBuiltIn, false);
}

}  // namespace Formula

}  // namespace TQ
