/*
 * Writes a selection of pattern rows as notation text for three score layouts. Each layout first
 * has the selection bounded and writes nothing if that fails, then lets writePaged call its
 * writeRows with the rows to write and the stream to write them to. writeRows decides which
 * channels share a staff, counts their notes to choose a clef and to drop silent staves, and puts
 * a rest where nothing sounds. A staff's opening text and openVoice must come before its notes,
 * and the page header goes out before the first staff that has notes.
 */
#include "ui/score/Layouts.h"

#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <cstdio>

namespace TQ::Score {

namespace {

const char* const kEndBar = "\\endBar ";

// Rows are inclusive: in a pattern of 64 rows a selection ending on row 63 gives true, one ending
// on row 62 false.
bool endsPattern(const TQ::Selection& range) { return range.lastRow + 1 == range.source->rowCount(); }

// Whether channel `t` takes part: shown by the filter (or there is none) and active, or the
// selection has no active channel at all.
bool takesPart(const TQ::Selection& range, const Selection* filter, bool noActiveChannel, int t) {
    // The filter still applies when no channel is active; only the test for active channels is
    // dropped then.
    return (!filter || filter->channels[t]) && (noActiveChannel || range.channelActive(t));
}

}  // namespace

// ---- Full score: one staff per instrument that plays in the selection.

void Full::writePageHeader(Stream& out, int width, int height, int staff) {
    const bool concert = concertMode();
    out << "[\\staff<" << staff << "> \\instr \\pageFormat<w=" << width << "mm,h=" << height << "mm,";
    if (concert)
        margins(out, 10, 10, 10, 10, 0);
    else
        margins(out, 15, 10, 15, 10, 10);
    out << (concert ? "> \\systemFormat<dx=0cm>]" : "> \\systemFormat<dx=1cm>]");
}

void Full::writeStaves(const TQ::Selection& selection, int width, int height, Stream& out) {
    TQ::Selection range;
    if (!bounded(selection, range)) return;
    writePaged(range, out, [&](const TQ::Selection& rows, Stream& text) { writeRows(rows, width, height, text); });
}

void Full::writeRows(const TQ::Selection& range, int width, int height, Stream& out) {
    const Pattern& pattern = *range.source;
    out << "{";
    // Asked once for the whole selection, because the answer is the same for every instrument and
    // channel below.
    const bool noActiveChannel = range.noActiveChannel();
    int staves = 0;
    Selection shown;
    for (int k = 1; k <= kInstruments; ++k) {
        // Instruments are numbered from 1 and the filter's array from 0, hence k - 1.
        if (filter && !filter->instruments[k - 1]) continue;
        NoteCount notes;
        // The instrument's notes are summed over all channels that take part, so one clef fits
        // everything on its staff.
        for (int t = range.firstTrack; t <= range.lastTrack; ++t)
            if (takesPart(range, filter, noActiveChannel, t))
                notes.add(countNotes(range, t, range.firstRow, range.lastRow, k));
        // Silent instruments take no staff number: if only instruments 2 and 5 sound, they get
        // staves 1 and 2.
        if (notes.count == 0) continue;
        if (++staves == 1) writePageHeader(out, width, height, 1);
        separate(out);
        out << "[\\staff<" << staves << "> \\clef<\"" << clef(notes) << "\"> " << meter(pattern.majorStep, pattern.minorStep);
        openVoice();
        // One Selection is reused for every staff, set to instrument k again before its chords are
        // written.
        shown.forInstrument(k, filter);
        writeChords(shown, range, out);
        out << "]";
    }
    // With nothing to show, one treble staff holds a rest as long as the selection: rows 0 to 15
    // give duration(16).
    if (staves == 0) {
        const std::string metre = meter(pattern.majorStep, pattern.minorStep);
        out << "[\\staff<1> \\instr \\clef<\"treble\"> " << metre << " _ * " << duration(range.lastRow - range.firstRow + 1)
            << (endsPattern(range) ? kEndBar : "") << "]";
        openVoice();
        spend(range.firstRow, 1);
    }
    writePageNote(out);
    out << "}";
}

// ---- Interactive score: one line per active channel, cut at the next pattern break.

void Interactive::writePageHeader(Stream& out, int width, int height, int staff) {
    separate(out);
    out << "[\\staff<" << staff << "> \\instr \\pageFormat<w=" << width << "mm, h=" << height << "mm,";
    margins(out, 15, 10, 15, 10, 10);
    out << "> \\systemFormat<dx=1cm> ]";
}

void Interactive::writeStaves(const TQ::Selection& selection, int width, int height, Stream& out) {
    TQ::Selection range;
    if (!bounded(selection, range)) return;
    writePaged(range, out, [&](const TQ::Selection& rows, Stream& text) { writeRows(rows, width, height, text); });
}

void Interactive::writeRows(const TQ::Selection& selection, int width, int height, Stream& out) {
    // A copy, because a pattern break may shorten the range below.
    TQ::Selection range = selection;
    const Pattern& pattern = *range.source;
    out << "{";
    // Runs before the break is looked for, so it is given the range at its full length.
    takeStepsFrom(range);

    // The first pattern break on or after the shown row ends the score.
    bool cut = false;
    for (int r = range.firstRow; r <= range.lastRow && !cut; ++r) {
        // Breaks above the shown row are passed over: with highlightRow 16 and breaks on rows 12
        // and 40, the score ends with row 40.
        if (r < highlightRow) continue;
        for (int t = range.firstTrack; t <= range.lastTrack && !cut; ++t) {
            if (!range.channelActive(t)) continue;
            const Track* track = pattern.tracks[static_cast<std::size_t>(t)].get();
            const DUVorudRow* cell = track ? track->findCell(r) : nullptr;
            if (cell && !cell->isEmpty() && cell->effect.command == 'C') {
                // The row with the break stays in the score. A range cut before the pattern's last
                // row also fails endsPattern, so no end bar is written.
                range.lastRow = r;
                cut = true;
            }
        }
    }

    int staves = 0;
    for (int t = range.firstTrack; t <= range.lastTrack; ++t) {
        if (!range.channelActive(t)) continue;
        const NoteCount notes = countNotes(range, t, range.firstRow, range.lastRow, 0);
        // Silent channels use up no staff, so the limit of four counts only channels with notes in
        // the shortened range.
        if (notes.count == 0 || staves >= kMaxStaves) continue;
        const int staff = ++staves;
        if (staff == 1) writePageHeader(out, width, height, 1);
        writeVoltas(range, out, staff, t);
        separate(out);
        char number[16];
        // Channels count from 0 but are labelled from 01, so channel 9 reads "10".
        std::snprintf(number, sizeof number, "%02d", t + 1);
        out << "[\\staff<" << staff << "> \\instr<\"" << number << "\",dx=-1cm,dy=-0.5cm> \\clef<\"" << clef(notes)
            << "\"> " << meter(pattern.majorStep, pattern.minorStep);
        openVoice();
        writeTrack(t, range, out);
        if (endsPattern(range)) out << kEndBar;
        out << "]";
    }
    // The page header normally goes out with the first staff, so it has to be written here when no
    // channel had notes.
    if (staves == 0) {
        writePageHeader(out, width, height, 1);
        separate(out);
        out << "[\\staff<1> \\instr \\clef<\"treble\"> \\meter<\"C\"> _*" << duration(range.lastRow - range.firstRow + 1)
            << " " << (endsPattern(range) ? kEndBar : "") << "]";
        openVoice();
        spend(range.firstRow, 1);
    }
    writePageNote(out);
    out << "}";
}

// ---- Piano score: each channel whole on the upper or the lower staff.

void Piano::writePageHeader(Stream& out, int width, int height, int staff) {
    out << "[ \\staff<" << staff << "> \\pageFormat<w=" << width << "mm,h=" << height
        << "mm,lm=0mm,tm=5mm,rm=10mm,bm=5mm> \\systemFormat<dx=0.5cm>]";
}

void Piano::writeStaves(const TQ::Selection& selection, int width, int height, Stream& out) {
    TQ::Selection range;
    if (!bounded(selection, range)) return;
    writePaged(range, out, [&](const TQ::Selection& rows, Stream& text) { writeRows(rows, width, height, text); });
}

void Piano::writeRows(const TQ::Selection& range, int width, int height, Stream& out) {
    const Pattern& pattern = *range.source;
    out << "{ ";
    writePageHeader(out, width, height, 1);

    Selection upper;
    Selection lower;
    upper.reset(0, 1);
    lower.reset(0, 1);
    NoteCount upperNotes;
    NoteCount lowerNotes;
    const bool noActiveChannel = range.noActiveChannel();
    for (int t = range.firstTrack; t <= range.lastTrack; ++t) {
        if (!filter || !takesPart(range, filter, noActiveChannel, t)) continue;
        const NoteCount notes = countNotes(range, t, range.firstRow, range.lastRow, 0);
        // The sign of the balance places the whole channel. A balance of 0, which a silent channel
        // may have too, goes to the upper staff.
        if (notes.balance < 0) {
            lower.channels[t] = 1;
            lowerNotes.add(notes);
        } else {
            upper.channels[t] = 1;
            upperNotes.add(notes);
        }
    }

    // Writes one complete staff, from its opening bracket to its closing one, with the clef chosen
    // from the notes of all its channels together.
    auto staff = [&](int number, const NoteCount& notes, const Selection& shown) {
        separate(out);
        out << "[\\staff<" << number << "> \\clef<\"" << (notes.count > 0 ? clef(notes) : "treble") << "\"> "
            << meter(pattern.majorStep, pattern.minorStep);
        openVoice();
        // Only staff 1 can be empty here, as staff 2 is written just when it has notes. The rest
        // fills the whole range.
        if (number == 1 && notes.count == 0) {
            out << "_*" << duration(range.lastRow - range.firstRow + 1) << " ";
            spend(range.firstRow, 1);
        }
        writeChords(shown, range, out);
        if (endsPattern(range)) out << kEndBar;
        out << "]";
    };
    // The upper staff is written even when empty, so the score has at least one staff.
    staff(1, upperNotes, upper);
    if (lowerNotes.count > 0) staff(2, lowerNotes, lower);
    writePageNote(out);
    out << "}";
}

}  // namespace TQ::Score
