// Score formats: a rectangle of a pattern (channels x rows) written as GUIDO Music Notation text
// for the notation engine. The base class holds the settings and the element writers (pitch
// names, durations, meters, margins, pickup fillers, tied events and the chord writer) that the
// three layouts share; the layouts (Layouts.h) write the staves.
//
// Texts are written on the user-interface thread; a format only reads the song.
#pragma once

#include "engine/cells/ModelLimits.h"
#include "engine/model/ScoreSelection.h"
#include "engine/model/Selection.h"
#include "ui/score/Stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace TQ {
class Pattern;
class Track;
class DUVorudRow;
}  // namespace TQ

namespace TQ::Score {

/// The layout settings handed unchanged to the notation engine's layout step.
struct LayoutSettings {
    float systemsDistance = 75.0f;
    int systemsDistribution = 1;  // automatic
    float systemsDistribLimit = 0.25f;
    float force = 750.0f;
    float spring = 1.1f;
    int neighborhoodSpacing = 0;
    int optimalPageFill = 1;
    int resizePage2Music = 1;
    float proportionalRenderingForceMultiplicator = 0.0f;
    int checkLyricsCollisions = 0;
};

/// Counted notes of a stretch of channels and rows (for clefs and staff choice).
struct NoteCount {
    int count = 0;
    double sum = 0;   // of the (transposed) notes
    int balance = 0;  // +1 for each note of 48 or above, -1 for each below

    void add(const NoteCount& other) {
        count += other.count;
        sum += other.sum;
        balance += other.balance;
    }
};

class Format {
public:
    /// What one text may hold, so that the engine lays out any selection in bounded time: every
    /// note, rest and filler piece counts as one event, and each bar of each voice (staff line or
    /// volta line) as kBarEvents, as the engine's work grows with both. A selection that holds
    /// more is shown a page at a time: as many whole bars as fit, the page that holds the
    /// highlighted row (the first without one), with a note naming the rows shown.
    static constexpr int kMaxEvents = 4096;
    static constexpr int kBarEvents = 4;

    Format();
    virtual ~Format();
    Format(const Format&) = delete;
    Format& operator=(const Format&) = delete;

    /// The whole text, from the opening to the closing brace, for the selection of a pane of
    /// width x height pixels (written as millimetres). Nothing without a pattern.
    virtual void writeStaves(const TQ::Selection& selection, int width, int height, Stream& out) = 0;
    /// The page element for staff `staff`.
    virtual void writePageHeader(Stream& out, int width, int height, int staff) = 0;

    /// Stores the shown row and the playing flag; false when both are unchanged.
    bool setSource(int row, bool isPlaying);

    /// "c1" for note 48 (sharps only); "_" for -1 and anything outside 0-127.
    static std::string pitchName(int note);
    /// The length of `rows` rows as a reduced fraction of a whole note ("1/16" for one row).
    std::string duration(int rows) const;
    /// The meter element of a pattern's steps (empty for unusual beats); sets `ticksPerRow`.
    std::string meter(int majorStep, int minorStep);
    /// "lm=..mm,tm=..mm,rm=..mm,bm=..mm": the overrides when any is set, else the defaults;
    /// `leftOffset` is taken off the left margin either way.
    void margins(Stream& out, int left, int top, int right, int bottom, int leftOffset) const;
    /// Invisible events that fill the short first bar before a pickup of `anacrusis` rows; the
    /// number of pieces written.
    int writePickup(Stream& out, int anacrusis) const;
    /// An event of `rows` rows from row `start`, split at beats and bar lines into pieces
    /// (tied when `tie`).
    std::string writeTied(std::string_view event, int rows, int start, bool tie) const;
    /// The notes of the shown channels and instruments of `range`, row by row, as single notes,
    /// chords and rests.
    void writeChords(const Selection& shown, const TQ::Selection& range, Stream& out);
    /// The working pattern back to a new pattern's settings, without tracks.
    void resetWorkingPattern();
    /// One channel as a single line of tied events (the interactive layout).
    void writeTrack(int channel, const TQ::Selection& selection, Stream& out);
    /// One channel's annotations as volta brackets on staff `staff` (the interactive layout).
    void writeVoltas(const TQ::Selection& selection, Stream& out, int staff, int channel);

    /// The notes of `channel` over rows first..last that count for clefs: existing cells of a
    /// non-empty track with a pitch 0-120, transposed by the instrument table, of a shown
    /// instrument; with `onlyInstrument` > 0 only those of that instrument.
    NoteCount countNotes(const TQ::Selection& selection, int channel, int firstRow, int lastRow,
                         int onlyInstrument) const;
    /// The clef for the counted notes (by their mean).
    static const char* clef(const NoteCount& notes);
    /// The rows of the last text when it showed a page of its selection: first and last row
    /// shown; both -1 when the last text showed the whole selection.
    int pageFirstRow() const { return pageFirst_; }
    int pageLastRow() const { return pageLast_; }

    /// ",\n" when the text so far ends a staff element.
    static void separate(Stream& out);
    /// The selection ordered, its channels within 0-63 and its rows within its pattern; false
    /// when it has no pattern.
    static bool bounded(const TQ::Selection& selection, TQ::Selection& out);
    /// A text for a quoted tag parameter: quote and backslash escaped, control characters blank.
    static std::string quoted(std::string_view text);

    std::unique_ptr<Pattern> workingPattern;  // the chord writer's voices, one per track
    InstrumentTable instruments;              // all shown, no transposition
    const Selection* filter = nullptr;        // set by the owner; never owned
    int minTicks = 1;
    int ticksPerQuarter = 24;
    int highlightRow = -1;
    int ticksPerRow = 6;  // set by every meter written; read by every later duration
    int pageMargins[4] = {0, 0, 0, 0};  // left, top, right, bottom overrides in mm; all 0 = none
    bool playing = false;
    LayoutSettings layout;

protected:
    /// The instrument a channel's cell plays: the channel's own when set, else the cell's; 0
    /// for none or a number outside 1-262.
    static int instrumentOf(const TQ::Selection& selection, int channel, const DUVorudRow& cell);
    /// Bar and beat steps of the working pattern, never below 1.
    int barRows() const;
    int beatRows() const;
    /// The working pattern's pickup, 0 when it is a whole bar or more.
    int pickupRows() const;
    /// Steps from the selection's pattern; the pickup only when the selection starts inside it.
    void takeStepsFrom(const TQ::Selection& selection);

    /// Writes the text of the bounded `range` with `write`, whole when it holds at most
    /// kMaxEvents, else the page of it around the highlighted row (see kMaxEvents); a selection
    /// that goes over the cap is logged once.
    using RangeWriter = std::function<void(const TQ::Selection& range, Stream& out)>;
    void writePaged(const TQ::Selection& range, Stream& out, const RangeWriter& write);
    /// Counts `events` events starting on `row` (the writers call it for what they write).
    void spend(int row, int events);
    /// Counts a voice element (staff or volta line): its bars are counted for the page.
    void openVoice() { ++voices_; }
    /// Before the closing brace: the note naming the rows shown when the text is a page.
    void writePageNote(Stream& out) const;

private:
    struct Rows {
        int first;
        int last;
    };
    /// The page of `range` to show (the whole range when it fits), from the counted events.
    Rows pageOf(const TQ::Selection& range) const;
    void logPage(const TQ::Selection& range);

    std::array<int, kMaxRows> eventsAt_{};  // events written, by the row they start on
    int voices_ = 0;
    int pageFirst_ = -1;
    int pageLast_ = -1;
    int pageOf_[2] = {-1, -1};  // the selection's rows, for the note
    TQ::Selection logged_;      // the last selection logged as going over the cap
    bool hasLogged_ = false;
};

/// The program-wide concert flag (false without the services object).
bool concertMode();

}  // namespace TQ::Score
