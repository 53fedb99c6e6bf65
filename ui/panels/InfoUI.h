// The information bar below the pattern grid: its size modes and showing, its dirty test, and
// the cell inspector: a keyboard for a pitch, a gauge for a volume or pan, the effect's help line
// with its parameter gauges or value graph. Clicks in the inspector write the cursor cell: a key
// sets the pitch, the OFF and CUT boxes a note off or cut, the effect's name opens the effect
// menu, a digit gauge or the value graph sets the parameter. Size mode 3 shows the log; a bound
// code popup puts its help in the bar; a selection (or concert mode) shows its score. The bar
// draws into a canvas of its own size and copies the revealed part, so that it slides up from the
// bottom edge when it shows or grows and down when an animated hide closes it.
//
// User-interface thread. Cells are written under the song's lock (1000 ms; a busy lock writes
// nothing and logs an error).
#pragma once

#include "ui/panels/CodeUI.h"
#include "ui/toolkit/Panel.h"

#include <functional>
#include <memory>
#include <string>

namespace TQ {

class D2DDrawContext;
class DUVorudEditInfo;
class DUVorudInstruments;
class DUVorudPatternUI;
class DUVorudSubrow;
struct DUVorudEffect;
class Engine;
class Pattern;
struct EffectHelpRow;
struct DUVorudSubrowData;

namespace Score {
class View;
}

class DUVorudInfoUI : public DUVorudUI, public CodeInfoBar {
public:
    static constexpr int kLockMs = 1000;

    /// The bar (hidden) describing `editState`'s cursor: size mode 1 in concert mode, else 0;
    /// 30 pixels high at 96 dpi; the code symbol picture (PNG 596); a score pane over the
    /// interactive layout. The edit state is not read here.
    DUVorudInfoUI(DUVorudEditInfo* editState, DUVorudEditor* owner);
    ~DUVorudInfoUI() override;

    /// The song, and the grid whose cursor cell (a sub-row when the cursor is on one) the
    /// inspector reads and writes; the grid shares the bar's edit state.
    void bind(Engine* engine, std::function<DUVorudPatternUI*()> shownGrid);

    using DUVorudUI::draw;
    /// The cell inspector of the cursor's field, into the bar's rectangle.
    void draw(IDrawContext* ctx) override;
    bool isActive() override { return false; }
    /// Its own flag, a slide under way, or a cursor that moved since the last draw.
    bool isDirty() override;
    /// Also sets the score pane dirty.
    void setDirty(bool flag) override;
    /// Inspector clicks (a button down inside the bar); answers handled.
    Value onMouse(Point p, int flags) override;

    // CodeInfoBar
    /// Shown and not sliding shut.
    bool isShownSteady() override { return visible && closing <= 0.0f; }
    /// Showing animated slides the bar up from nothing, else it shows whole; hiding animated
    /// slides it down before it hides. In concert mode the bar toggles at once.
    void show(bool shown, bool animated) override;
    /// Mode 0 30 pixels, 1 120 (240 when rows run across), 2 85, 3 200, at font size 15 and
    /// scaled by the style's; another mode changes nothing. Answers the previous mode.
    int setSize(int mode) override;
    void setCodePopup(DUVorudUI_Code* popup) override { codePopup = popup; }
    /// Stores the height; answers the previous one. A shown bar that grows slides open from
    /// nothing (not in concert mode); one that shrinks jumps.
    int setHeight(int pixels);
    /// The score pane's look: the full score on the dark background picture (PNG 630) with
    /// white ink, or the interactive layout in black ink on white.
    void setFullScore(bool on);

    // ---- The views, each into the bar's canvas (bar coordinates)
    /// The log's newest lines upward from the bar's bottom, as many as fit.
    void drawLog(IDrawContext& canvas);
    /// The bound code popup's help: the address being picked, the cursor cell's formula in one
    /// line, the keyword at the caret with its usage and description, or the popup's help line.
    /// False when it drew nothing.
    bool drawCodeHelp(IDrawContext& canvas);
    /// The cell inspector of the field under the cursor: the keyboard for a pitch, the instrument's
    /// number and name, the volume column's gauge, the effect's help line and gauges.
    void drawInspector(IDrawContext& canvas);
    /// The score of the selection, or in concert mode of the playing (or visible) bars.
    void drawScorePane(IDrawContext& canvas);
    /// Whether the score view replaces the inspector now.
    bool scoreShown() const;
    /// The rows first..last of the bar that holds `row`: bars of `majorStep` rows after an
    /// anacrusis (the rows before the first full bar and the first bar form one); a bar length of
    /// 0 or less makes the pattern one bar, a negative anacrusis counts as none.
    static void barOf(int row, int anacrusis, int majorStep, int rows, int& first, int& last);
    /// The summary line of a cell's formulas the code help view shows for a field kind (empty:
    /// nothing to show); `address` is the prefix of a whole-cell formula.
    static std::string formulaSummary(const DUVorudSubrow& cell, int fieldKind, int column, const std::string& address,
                                      bool& reduced);

    // ---- The inspector's pieces, for the mouse and for tests
    /// The keyboard's left edge, top and the drawn key unit f (an octave is 56 f wide).
    struct Keyboard {
        int left = 0, top = 0, height = 0, unit = 1;
    };
    Keyboard keyboard() const;
    /// The note under a point of the bar's keyboard (bar coordinates), or -1.
    int noteAt(Point local) const;
    /// Glyphs lit of the 65 of a volume gauge (volumes above 64 count as 64), or of a pan gauge.
    static int volumeGlyphsLit(int volume);
    static int panGlyphsLit(int pan);
    /// The first glyph a pan gauge lights (none: 0).
    static int panGlyphsFrom(int pan);
    /// The width of one gauge glyph: three quarters of the style's unit.
    int glyphWidth() const;
    /// The pan a note of instrument `number` on `pitch` plays with when its cell has none: the key
    /// cell's, the instrument's, -1 for MIDI output, else the selected sample's; -1 for an
    /// instrument outside the banks.
    static int defaultPanOfNote(const DUVorudInstruments& banks, int pitch, int number);
    /// The instrument whose sounding keys the keyboard lights: that of the cursor channel's live
    /// record (its group leader's), else the editor's current one; 0 when it names none.
    int soundingInstrument() const;
    /// The value the volume column's gauge shows (-1: none) and whether the cell holds it itself
    /// (else it is the note's default, drawn grey).
    int volumeColumnValue(bool pan, bool& own) const;

    int sizeMode = 0;
    int previousSizeMode = 0;
    DUVorudEditInfo* editState;  // borrowed
    int height;
    IBitmapPtr image;
    std::unique_ptr<Score::View> scoreView;
    DUVorudUI_Code* codePopup = nullptr;  // borrowed
    /// Where the last draw put the instrument's label and name or the effect's name (the effect
    /// menu's button), and the gauges: the volume column's, or the effect's digit gauges or value
    /// graph (bar coordinates).
    Rect textArea;
    Rect gaugeAreas[2];
    /// The right edge of each value-graph step, from the graph's left (all 0 without a graph).
    int graphStops[256] = {};
    /// Pixels of the bar revealed; above 0 while it slides shut (below 0: draws to skip);
    /// set while it slides.
    float shownHeight = 0.0f;
    float closing = 0.0f;
    bool sliding = false;
    /// The last draw showed code help text.
    bool textShown = false;

private:
    /// Writes the cursor cell through `change` under the song's lock; false when nothing was.
    bool writeCell(const std::function<void(DUVorudSubrowData&)>& change);
    void drawPitch(IDrawContext& ctx, const Rect& box, int pitch);
    void drawInstrument(IDrawContext& ctx, const Rect& box, int number);
    void drawVolume(IDrawContext& ctx, const Rect& box, bool pan);
    /// The box the instrument and volume views draw in: two thirds of the bar, centred.
    Rect fieldBox(const Rect& bar) const;
    void clickPitch(Point local);
    void clickVolume(Point local, bool pan);
    void drawEffect(IDrawContext& ctx, const Rect& bar, const DUVorudEffect& effect);
    /// The help row of the cursor cell's effect: a parameter of 0 with the cursor on one of its
    /// digits looks that digit up as any.
    const EffectHelpRow* effectRow(const DUVorudEffect& effect) const;
    void clickEffect(Point local, Point screen);

    Engine* engine_ = nullptr;
    std::function<DUVorudPatternUI*()> shownGrid_;
    Pattern* shownPattern() const;
    /// The cell the inspector shows: the cursor cell, or an empty one where there is none.
    const DUVorudSubrow& shownCell() const;
    std::int16_t lastCursor_[4] = {-1, -1, -1, -1};
    int lastAuditioned_ = -1;
    std::unique_ptr<D2DDrawContext> canvas_;
    /// One step of the slide (a dirty draw); false when the bar draws nothing this time.
    bool advanceSlide();
    /// The kind of field under the cursor (ColumnKind; 0 outside the channels).
    int fieldKindAtCursor() const;
    void tellEditor(int channel);
};

}  // namespace TQ
