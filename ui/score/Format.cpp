/*
 * Turns a bounded rectangle of pattern cells into notation text, with every length measured in
 * rows. A paged run starts in writePaged, which calls the layout's writer once to count events and
 * a second time when only a page may be shown. The element writers share two pieces of state: the
 * working pattern, whose bar, beat and pickup steps must be loaded before anything is split at
 * beats, and ticksPerRow, which meter sets and duration reads. They report what they write through
 * spend, and pageOf chooses the page from those counts.
 */
#include "ui/score/Format.h"

#include "engine/core/Global.h"
#include "engine/instruments/Instruments.h"
#include "engine/cells/Cell.h"
#include "engine/cells/ModelLimits.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"
#include "engine/support/MessageSink.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace TQ::Score {

namespace {

constexpr int kHighestNote = 120;  // notes above are the repeat, cut and note-off markers
// Besides the marker found in cells, writeChords stores this value itself in voice 0 to make the
// score open with a rest.
constexpr int kNoteOff = 127;

// The top bit of a pitch says that the cell carries no pitch of its own. Test it before using
// noteOf, which strips the bit and would return a number for such a cell too.
bool hasOwnPitch(const DUVorudSubrow& cell) { return (cell.pitch & 0x8000) == 0; }
int noteOf(const DUVorudSubrow& cell) { return cell.pitch & 0x7F; }

// A channel out of range, an absent track and an empty one all give null, so callers handle
// "nothing to read here" in one place.
const Track* usableTrack(const Pattern& pattern, int channel) {
    if (channel < 0 || channel >= kTracksPerPattern) return nullptr;
    const Track* track = pattern.tracks[static_cast<std::size_t>(channel)].get();
    return track && !track->isEmpty() ? track : nullptr;
}

// The events of a text of tied pieces: each piece has one duration.
int pieces(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '*')); }

}  // namespace

bool concertMode() {
    const Global* global = Global::instance();
    return global && global->concert != 0;
}

// The scratch pattern gets its full row count once, here, because writeChords stores voices under
// the row numbers of the source pattern and not counted from the selection's start.
Format::Format() : workingPattern(std::make_unique<Pattern>()) {
    workingPattern->setRowCount(kMaxRows);
    std::fill(std::begin(instruments.instruments), std::end(instruments.instruments), std::uint8_t{1});
    std::fill(std::begin(instruments.transpositions), std::end(instruments.transpositions), 0.0);
}

Format::~Format() = default;

bool Format::setSource(int row, bool isPlaying) {
    if (row == highlightRow && isPlaying == playing) return false;
    highlightRow = row;
    playing = isPlaying;
    return true;
}

// Twelve notes make an octave and octave numbers are shifted by three: note 54 is 4 * 12 + 6, so
// it is written "f#1", and note 0 is "c-3".
std::string Format::pitchName(int note) {
    if (note < 0 || note > 127) return "_";
    static constexpr char kLetters[] = "cdefgab";
    const int octave = note / 12;
    const int pitchClass = note - 12 * octave;
    // Maps the twelve semitones to seven letters. From f on, one is added because e and f have no
    // sharp between them: 4 gives 2 (e), 5 gives 6 / 2 = 3 (f), 11 gives 12 / 2 = 6 (b).
    const int step = (pitchClass >= 5 ? pitchClass + 1 : pitchClass) / 2;
    std::string name(1, kLetters[step]);
    if (pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10) name += '#';
    name += std::to_string(octave - 3);
    return name;
}

std::string Format::duration(int rows) const {
    // A whole note is 4 * 24 = 96 ticks by default. Three rows of 6 ticks are 18/96, reduced to
    // 3/16; zero rows still last minTicks, so 1/96. The 64-bit product keeps a large row count
    // from overflowing.
    std::int64_t numerator = std::max<std::int64_t>(minTicks, static_cast<std::int64_t>(rows) * ticksPerRow);
    std::int64_t denominator = 4 * static_cast<std::int64_t>(ticksPerQuarter);
    std::int64_t divisor = std::gcd(numerator, denominator);
    // The gcd is zero only when both numbers are zero; the division below needs a divisor of at
    // least 1.
    if (divisor == 0) divisor = 1;
    numerator /= divisor;
    denominator /= divisor;
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

// The beat step selects the note value of a row, so this has to run before the durations of the
// same staff are written. Steps 16 and 4 give "4/4" with rows of 1/16; steps 16 and 2 give "4/8"
// with rows of 1/32; steps 12 and 6 give "6/8".
std::string Format::meter(int majorStep, int minorStep) {
    auto text = [](int beats, const char* unit) {
        return "\\meter<\"" + std::to_string(beats) + "/" + unit + "\"> ";
    };
    switch (minorStep) {
    case 2:
        ticksPerRow = 3;
        return text(majorStep / 4, "8");
    case 4:
        ticksPerRow = 6;
        return text(majorStep / 4, "4");
    case 6:
        ticksPerRow = 6;
        return text((majorStep / 6) * 3, "8");
    case 8:
        // Half-note beats of eight rows: a bar of notes lasts exactly the meter's bar.
        ticksPerRow = 6;
        return text(majorStep / 8, "2");
    default:
        // No meter is written for other beats, and ticksPerRow keeps the value of the last meter
        // that was.
        return {};
    }
}

void Format::margins(Stream& out, int left, int top, int right, int bottom, int leftOffset) const {
    // One non-zero override replaces all four defaults: with only the left one set to 10, the
    // other three margins become 0.
    if (pageMargins[0] != 0 || pageMargins[1] != 0 || pageMargins[2] != 0 || pageMargins[3] != 0) {
        left = pageMargins[0];
        top = pageMargins[1];
        right = pageMargins[2];
        bottom = pageMargins[3];
    }
    out << "lm=" << left - leftOffset << "mm,tm=" << top << "mm,rm=" << right << "mm,bm=" << bottom << "mm";
}

// Steps are used as divisors and as loop strides, so a zero or negative step from a song must not
// get past these two methods.
int Format::barRows() const { return std::max(workingPattern->majorStep, 1); }
int Format::beatRows() const { return std::max(workingPattern->minorStep, 1); }
int Format::pickupRows() const {
    const int e = workingPattern->anacrusis;
    return e >= barRows() ? 0 : e;
}

// Fills what the pickup leaves of its bar, largest pieces first. With bar 16, beat 4 and a pickup
// of 6, ten rows remain and become 4 + 4 + 2, three pieces. A pickup of 20 gives -4, which wraps
// to 12 and becomes three beats.
int Format::writePickup(Stream& out, int anacrusis) const {
    const std::int64_t bar = barRows();
    const std::int64_t beat = beatRows();
    std::int64_t n = bar - anacrusis;
    // A pickup longer than a bar fills up to the bar line before it; a modulo, as the steps
    // come from the song and a huge pickup would take as many rounds.
    if (n < 0) n = (n % bar + bar) % bar;
    int pieces = 0;
    auto piece = [&](std::int64_t rows) {
        out << "empty*" << duration(static_cast<int>(rows)) << " \\space ";
        ++pieces;
    };
    for (; n >= bar; n -= bar) piece(bar);
    for (; n >= beat; n -= beat) piece(beat);
    if (n > 0) piece(n);
    return pieces;
}

// Cuts off the first piece and recurses for the rest. With bar 16 and beat 4, 12 rows from row 6
// become 2 (to the beat), 8 (to the bar line) and 2. An event that starts on both a beat and a bar
// line stays one piece, however long. Each piece is at least one row, so the recursion ends.
std::string Format::writeTied(std::string_view event, int rows, int start, bool tie) const {
    if (rows <= 0) return {};
    const std::int64_t c = barRows();
    const std::int64_t d = beatRows();
    const std::int64_t e = pickupRows();
    const std::int64_t a = rows;
    // With a pickup, row 0 sits near the end of a bar: for bar 16 and pickup 4 it maps to 12, and
    // row 4 maps to 16, a bar line.
    const std::int64_t f = e != 0 ? c - e + start : start;  // the row's place in the bar grid
    const std::int64_t g = f % 2;
    const std::int64_t m = g != 0 ? 2 - g : 0;
    const std::int64_t h = f % d;
    const std::int64_t l = h != 0 ? d - h : 0;  // rows to the next beat
    const std::string text(event);
    if (h != 0 && a <= l && a <= m) return text + "*" + duration(rows);
    std::int64_t p = a;
    if (h != 0) {
        p = std::min(l, a);
    } else if (const std::int64_t q = f % c; q != 0) {
        p = std::min(c - q, a);
    }
    // In six-row beats an event that starts on an odd row first gives up one row to reach an even
    // one: 5 rows from row 1 become 1 + 4 instead of a single 5.
    if (d == 6 && g != 0 && a > m) p = std::min(p, m);
    const int first = static_cast<int>(p);
    // The rest is written without a tie so that one tie element, added by the outermost call,
    // encloses all the pieces.
    const std::string rest = writeTied(event, rows - first, start + first, false);
    const std::string piece = text + "*" + duration(first) + " ";
    if (tie && !rest.empty()) return "\\tie(" + piece + rest + ")";
    return piece + rest;
}

// Call this before takeStepsFrom: it puts default steps back and would overwrite the ones just
// taken. Dropping the tracks keeps voices of an earlier selection out of the next score.
void Format::resetWorkingPattern() {
    Pattern& p = *workingPattern;
    // The scratch pattern keeps room for every row a selection may hold.
    p.majorStep = kDefaultMajorStep;
    p.minorStep = kDefaultMinorStep;
    p.anacrusis = 0;
    p.key = {};
    p.annotations.clear();
    p.code = {};
    p.deleteTracks();
    p.label.clear();
}

void Format::takeStepsFrom(const TQ::Selection& selection) {
    const Pattern& source = *selection.source;
    workingPattern->majorStep = source.majorStep;
    workingPattern->minorStep = source.minorStep;
    workingPattern->anacrusis = selection.firstRow < source.anacrusis ? source.anacrusis : 0;
}

int Format::instrumentOf(const TQ::Selection& selection, int channel, const DUVorudRow& cell) {
    const int number = DUVorudInstruments::channelInstrument(selection.channel(channel), cell);
    // A number the instrument table has no entry for counts as no instrument.
    return number >= 1 && number <= kInstruments ? number : 0;
}

// Corners are ordered before they are clamped, so a selection dragged upwards or to the left
// covers the same cells as one dragged the other way. `out` is a copy; the caller's selection is
// not changed.
bool Format::bounded(const TQ::Selection& selection, TQ::Selection& out) {
    out = selection;
    if (!out.source) return false;
    out.orderCorners();
    const int lastRow = out.source->rowCount() - 1;
    out.firstTrack = std::clamp(out.firstTrack, 0, kTracksPerPattern - 1);
    out.lastTrack = std::clamp(out.lastTrack, 0, kTracksPerPattern - 1);
    out.firstRow = std::clamp(out.firstRow, 0, lastRow);
    out.lastRow = std::clamp(out.lastRow, 0, lastRow);
    return true;
}

void Format::separate(Stream& out) {
    // Looks only at the last character written. A staff element ends with "]", so the first staff
    // after the opening brace gets no comma before it.
    if (out.last() == ']') out << ",\n";
}

// ---- pages: what one text holds is capped, the rest is shown a page at a time.

void Format::spend(int row, int events) {
    // An event counts in full on the row it starts on, however many rows it lasts. Rows outside
    // the table are counted at its nearest edge.
    if (events > 0) eventsAt_[static_cast<std::size_t>(std::clamp(row, 0, kMaxRows - 1))] += events;
}

void Format::writePaged(const TQ::Selection& range, Stream& out, const RangeWriter& write) {
    eventsAt_.fill(0);
    voices_ = 0;
    pageFirst_ = pageLast_ = -1;
    // The size is known only once the text has been written, so the first pass goes to a scratch
    // stream. `write` must therefore tolerate a second call with a narrower row range.
    Stream whole;
    write(range, whole);
    const Rows page = pageOf(range);
    if (page.first == range.firstRow && page.last == range.lastRow) {
        out << whole.str();
        return;
    }
    // Set before the second pass and left set afterwards, so writePageNote finds the page whether
    // it runs inside `write` or after this method.
    pageFirst_ = page.first;
    pageLast_ = page.last;
    pageOf_[0] = range.firstRow;
    pageOf_[1] = range.lastRow;
    TQ::Selection part = range;
    part.firstRow = page.first;
    part.lastRow = page.last;
    eventsAt_.fill(0);
    voices_ = 0;
    write(part, out);
    logPage(range);
}

Format::Rows Format::pageOf(const TQ::Selection& range) const {
    const Pattern& source = *range.source;
    const int bar = std::max(source.majorStep, 1);
    const int beat = std::max(source.minorStep, 1);
    // Bar lines as the engine draws them: from the end of the pickup when the range starts inside
    // it, else from the range's first row.
    const int origin = range.firstRow < source.anacrusis ? source.anacrusis : range.firstRow;
    auto on = [origin](int row, int step) { return (static_cast<std::int64_t>(row) - origin) % step == 0; };
    // Uses the voices counted in the first pass: four staff or volta lines add 16 events to each
    // bar, on top of their notes.
    const std::int64_t barEvents = static_cast<std::int64_t>(voices_) * kBarEvents;
    const bool highlighted = highlightRow >= range.firstRow && highlightRow <= range.lastRow;
    Rows page{range.firstRow, range.lastRow};
    for (int start = range.firstRow; start <= range.lastRow;) {
        // The furthest page end (the row after it) that fits, at a bar line, a beat or any row;
        // the end of the range counts as a bar line.
        int atBar = 0, atBeat = 0, atRow = 0;
        std::int64_t held = barEvents;  // the page's first bar, whole or not
        // Adds rows until the cap is passed and remembers the last good end of each kind. With 4
        // voices, 64 events a row and 16-row bars, a bar holds 16 + 1024 = 1040: three bars make
        // 3120, and the fourth would reach 4160, above 4096. From row 0 the page is then rows
        // 0-47, although row 62 would still have fitted.
        for (int r = start; r <= range.lastRow; ++r) {
            if (r != start && on(r, bar)) held += barEvents;
            held += eventsAt_[static_cast<std::size_t>(r)];
            if (held > kMaxEvents) break;
            const int end = r + 1;
            const bool last = end > range.lastRow;
            atRow = end;
            if (last || on(end, beat)) atBeat = end;
            if (last || on(end, bar)) atBar = end;
        }
        // A row that alone holds more is shown alone.
        const int end = atBar ? atBar : atBeat ? atBeat : atRow ? atRow : start + 1;
        page = {start, end - 1};
        // Without a highlighted row in the range the first page is the answer. Otherwise pages are
        // laid end to end until one contains that row, so page limits stay put while playback
        // moves within a page.
        if (!highlighted || highlightRow < end) break;
        start = end;
    }
    return page;
}

// The pattern pointer and the four corners identify a selection, so editing its notes does not log
// it again. Only the latest one is remembered: going back to an earlier selection logs it once
// more.
void Format::logPage(const TQ::Selection& range) {
    // Once per selection: the pages that follow the playing row are not logged again.
    const bool same = hasLogged_ && logged_.source == range.source && logged_.firstRow == range.firstRow &&
                      logged_.lastRow == range.lastRow && logged_.firstTrack == range.firstTrack &&
                      logged_.lastTrack == range.lastTrack;
    if (same) return;
    logged_ = range;
    hasLogged_ = true;
    postMessage("Score: rows " + std::to_string(range.firstRow) + "-" + std::to_string(range.lastRow) +
                    " hold more than one picture may show (" + std::to_string(kMaxEvents) +
                    " events): they are shown a page at a time, now rows " + std::to_string(pageFirst_) + "-" +
                    std::to_string(pageLast_),
                kLogMessage, 1.0f);
}

void Format::writePageNote(Stream& out) const {
    if (pageFirst_ < 0) return;
    separate(out);
    out << "[\\staff<1> \\composer<\"rows " << pageFirst_ << "-" << pageLast_ << " of " << pageOf_[0] << "-"
        << pageOf_[1] << "\">]";
}

std::string Format::quoted(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        // Bytes of 0x80 and above are negative where char is signed; without the cast they would
        // pass the test for control characters and be blanked.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            result += ' ';  // a line break would split the engine's drawing output
        } else {
            result += c;
        }
    }
    return result;
}

NoteCount Format::countNotes(const TQ::Selection& selection, int channel, int firstRow, int lastRow,
                             int onlyInstrument) const {
    NoteCount notes;
    const Track* track = usableTrack(*selection.source, channel);
    if (!track) return notes;
    // An instrument number stays in force for the cells below that have none, including a number
    // on a cell without a pitch. The memory starts empty at firstRow, so notes before the first
    // number count untransposed, unless onlyInstrument asks for one instrument.
    int remembered = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        const DUVorudRow* cell = track->findCell(r);
        if (!cell) continue;
        if (const int number = instrumentOf(selection, channel, *cell)) remembered = number;
        if (!hasOwnPitch(*cell) || noteOf(*cell) > kHighestNote) continue;
        double note = noteOf(*cell);
        if (remembered != 0) {
            if (!instruments.shows(remembered)) continue;
            note += instruments.transposition(remembered);
        }
        if (onlyInstrument > 0 && remembered != onlyInstrument) continue;
        ++notes.count;
        notes.sum += note;
        notes.balance += note >= 48 ? 1 : -1;
    }
    return notes;
}

// The limits themselves belong to the middle clefs: a mean of exactly 72 or 48 is "treble" and
// exactly 24 is "bass". With no notes counted the mean is 0, which selects "bass-8".
const char* Format::clef(const NoteCount& notes) {
    const double mean = notes.count > 0 ? notes.sum / notes.count : 0.0;
    if (mean > 84) return "treble+15";
    if (mean > 72) return "treble+8";
    if (mean < 24) return "bass-8";
    if (mean < 48) return "bass";
    return "treble";
}

// Works in two passes. The first packs each row's notes from all shown channels into voices 0, 1,
// 2 and so on of the working pattern, with voiceCount holding how many the row has. The second
// writes each row with voices as a note or a chord that lasts until the next such row.
void Format::writeChords(const Selection& shown, const TQ::Selection& range, Stream& out) {
    resetWorkingPattern();
    takeStepsFrom(range);
    Pattern& voices = *workingPattern;
    const Pattern& source = *range.source;
    auto voiceCell = [&voices](int voice, int row) { return voices.track(voice)->row(row); };

    int remembered[kChannels] = {};
    int voiceCount[kMaxRows] = {};
    bool anyVoice = false;
    const bool noActiveChannel = range.noActiveChannel();
    for (int r = range.firstRow; r <= range.lastRow; ++r) {
        // Channels that play the same note on a row share one voice. The comparison uses the pitch
        // before transposition, so the first such channel's instrument decides how the note is
        // transposed.
        bool used[kHighestNote + 1] = {};
        for (int t = range.firstTrack; t <= range.lastTrack; ++t) {
            const Track* track = usableTrack(source, t);
            if (!track || !shown.channels[t] || !(noActiveChannel || range.channelActive(t))) continue;
            if (const DUVorudRow* cell = track->findCell(r)) {
                // Remembered even when the cell has no pitch or its instrument is hidden, because
                // later notes of the channel depend on it.
                if (const int number = instrumentOf(range, t, *cell)) remembered[t] = number;
                const int instrument = remembered[t];
                const bool hidden = instrument != 0 && (!shown.shows(instrument) || !instruments.shows(instrument));
                if (hasOwnPitch(*cell) && !hidden) {
                    const int note = noteOf(*cell);
                    if (note > kHighestNote) {
                        voiceCell(voiceCount[r]++, r)->pitch = cell->pitch;
                        anyVoice = true;
                    } else if (!used[note]) {
                        used[note] = true;
                        DUVorudRow* voice = voiceCell(voiceCount[r]++, r);
                        if (instrument != 0) {
                            // Fractions of a semitone are cut off: note 60 with -0.5 gives 59. A
                            // result outside 0-120 leaves the pitch empty, but the voice keeps its
                            // place in the row and still ends the previous chord.
                            const int pitch = static_cast<int>(std::trunc(note + instruments.transposition(instrument)));
                            voice->pitch = pitch < 0 || pitch > kHighestNote ? Pitch::kEmpty : static_cast<std::uint16_t>(pitch);
                        }
                        anyVoice = true;
                    }
                }
            }
            // The score opens with a rest up to the first note.
            if (r == range.firstRow && voiceCount[r] == 0) voiceCell(0, r)->pitch = kNoteOff;
        }
    }
    if (anyVoice && voices.anacrusis != 0) spend(range.firstRow, writePickup(out, voices.anacrusis));

    static constexpr std::string_view kRed = "\\noteFormat<color=\"0xff0000\"> \\restFormat<color=\"0xff0000\"> ";
    static constexpr std::string_view kGrey = "\\noteFormat<color=\"0x808080\"> \\restFormat<color=\"0x808080\"> ";
    // A row's events last up to the next row that holds a voice, also one without a pitch (a
    // note of no instrument): measured to voice 0's next pitch, every row of such notes would
    // run to the end of the selection, and the staff would last rows x rows / 2 rows.
    int ends[kMaxRows] = {};
    // Runs backwards so that each row learns the next row with a voice. In rows 0-15 with voices
    // at 4 and 10, ends[0] is 4, ends[4] is 10 and ends[10] is 16: an opening rest of 4 rows, then
    // two events of 6.
    for (int r = range.lastRow, next = range.lastRow + 1; r >= range.firstRow; --r) {
        ends[r] = next;
        if (voiceCount[r] > 0) next = r;
    }
    const Track* first = voices.tracks[0].get();
    bool coloured = false;
    for (int r = range.firstRow; r <= range.lastRow; ++r) {
        // True for one row at most: the highlighted one, or the first of the range when the
        // highlight lies above it. Red goes before that row's events and grey after them, so the
        // rest of the line turns grey; if nothing starts on the row, no event is red.
        const bool highlighted = highlightRow >= 0 && !coloured && r >= highlightRow;
        if (highlighted) out << kRed;
        const std::string length = duration(ends[r] - r);
        const DUVorudRow* lead = first ? first->findCell(r) : nullptr;
        // A note-off in voice 0 turns the whole row into a single rest, even if other voices hold
        // notes there.
        if (lead && hasOwnPitch(*lead) && noteOf(*lead) == kNoteOff) {
            out << "_*" << length << " ";
            spend(r, 1);
        } else {
            const int n = voiceCount[r];
            spend(r, n);
            if (n >= 2) out << "{ ";
            for (int j = 0; j < n; ++j) {
                if (j > 0) out << ", ";
                const DUVorudRow* cell = voices.tracks[static_cast<std::size_t>(j)]->findCell(r);
                // Repeat, cut and note-off markers have no pitch to show: they are rests.
                const bool note = cell && hasOwnPitch(*cell) && noteOf(*cell) <= kHighestNote;
                out << (note ? pitchName(noteOf(*cell)) : std::string("_")) << "*" << length << " ";
            }
            if (n >= 2) out << "} ";
        }
        if (highlighted) {
            out << kGrey;
            coloured = true;
        }
    }
}

// The working pattern's steps and ticksPerRow must already be set for this selection. An event's
// length is known only when the next pitch turns up, so the loop always writes the event before
// the current cell and the last one follows after the loop. A channel without a usable track
// becomes one rest over the whole selection.
void Format::writeTrack(int channel, const TQ::Selection& selection, Stream& out) {
    const Track* track = usableTrack(*selection.source, channel);
    if (workingPattern->anacrusis != 0) spend(selection.firstRow, writePickup(out, workingPattern->anacrusis));

    static constexpr std::string_view kRed = "\\noteFormat<color=\"red\"> \\restFormat<color=\"red\"> ";
    bool hasPrevious = false;
    int previousStart = selection.firstRow;
    int previousNote = 0;
    char previousEffect = 0;
    // The previous event over `rows` rows: a note tied across beats, a marker or nothing as rests.
    auto previous = [&](int rows) {
        std::string text = hasPrevious && previousNote <= kHighestNote
                               ? writeTied(pitchName(previousNote), rows, previousStart, true)
                               : writeTied("_", rows, previousStart, false);
        spend(previousStart, pieces(text));
        return text;
    };
    for (int r = selection.firstRow; r <= selection.lastRow && track; ++r) {
        const DUVorudRow* cell = track->findCell(r);
        if (!cell || !hasOwnPitch(*cell)) continue;
        const bool inside = highlightRow != -1 && previousStart <= highlightRow && highlightRow < r;
        // The effect of a cell opens a tie before its own note when it is "(" and closes one after
        // its own note when it is ")", so a tie can span several notes.
        if (previousEffect == '(') out << "\\tieBegin ";
        if (inside) out << kRed;
        // The first pitch writes a rest for the rows above it, and nothing when it stands on the
        // first row. In rows 0-15 with notes at 4 and 10 this gives a rest of 4 rows, then a note
        // of 6, and the code after the loop adds the last 6.
        if (hasPrevious || r != selection.firstRow) out << previous(r - previousStart) << " ";
        if (previousEffect == ')') out << "\\tieEnd ";
        if (inside)
            out << (playing ? "\\noteFormat<color=\"0xc0c0c0\"> \\restFormat<color=\"0xc0c0c0\"> "
                            : "\\noteFormat<color=\"0x000000\"> \\restFormat<color=\"0x000000\"> ");
        hasPrevious = true;
        previousStart = r;
        previousNote = noteOf(*cell);
        previousEffect = cell->effect.command;
    }
    // The colour is not set back here, as this is the last event of the line.
    if (highlightRow != -1 && previousStart <= highlightRow && highlightRow <= selection.lastRow) out << kRed;
    if (previousEffect == '(') out << "\\tieBegin ";
    out << previous(selection.lastRow - previousStart + 1) << " ";
    if (previousEffect == ')') out << "\\tieEnd ";
}

// The staff is opened at the first annotation that qualifies, so a channel without any writes
// nothing and counts no voice. Brackets enclose invisible events, which give them their length
// without showing notes.
void Format::writeVoltas(const TQ::Selection& selection, Stream& out, int staff, int channel) {
    const Pattern& source = *selection.source;
    bool opened = false;
    // The first row not yet covered by filler or by a bracket; it must advance with each
    // annotation or later brackets would drift away from their notes.
    int position = selection.firstRow;
    for (const Annotation& annotation : source.annotations.items) {
        if (annotation.start.track != channel || annotation.start.row > selection.lastRow) continue;
        if (!opened) {
            separate(out);
            // The meter comes before the filler and the brackets because it sets the row length
            // that their durations use.
            out << "[\\staff<" << staff << "> \\instr " << meter(source.majorStep, source.minorStep);
            openVoice();
            // After the filler the brackets go on from the selection's start row, as the notes do.
            if (workingPattern->anacrusis != 0 && selection.firstRow < workingPattern->anacrusis)
                spend(selection.firstRow, writePickup(out, workingPattern->anacrusis));
            opened = true;
        }
        const int first = annotation.start.row;
        if (const int gap = first - position; gap != 0) {
            const std::string rest = writeTied("empty", gap, position, false);
            spend(position, pieces(rest));
            out << rest << " ";
        }
        // A bracket that runs past the selection is cut at its last row: with lastRow 15, an
        // annotation over rows 12-20 gets min(3, 8) + 1 = 4 rows.
        const int rows = std::min(selection.lastRow - first, annotation.end.row - first) + 1;
        const std::string bracket = writeTied("empty", rows, first, false);
        spend(first, pieces(bracket));
        out << "\\volta<\"" << quoted(annotation.text) << "\",format=\"|-\">( " << bracket << " ) ";
        position = annotation.end.row + 1;
    }
    if (opened) out << "]";
}

}  // namespace TQ::Score
