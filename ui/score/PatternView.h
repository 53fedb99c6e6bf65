// The song viewer's pattern pane: one pattern of the viewer's song in the vertical pattern grid,
// reduced to the note column of each channel behind its colour chip, with the selection shaded
// and, beside it, the selected cells drawn as a full score. It is read-only: cells leave it only
// through the viewer's Copy.
//
// The pane has an edit state of its own (font, row height, scroll, selection, clipboard), never
// shared with the pattern editor, so zooming or selecting here changes nothing there.
//
// User-interface thread only. prepare reads the song's cells: the caller holds the song's lock.
// Drawing reads the channel records, which only this thread writes.
#pragma once

#include "ui/pattern/PatternUI.h"
#include "ui/score/View.h"

#include <string>

namespace TQ {

class Module;

namespace detail {
// Built before the grid base, which keeps a reference to it.
struct PatternViewEdit {
    explicit PatternViewEdit(Control::Style* style) : info(style) {}
    DUVorudEditInfo info;
};
}  // namespace detail

class PatternView : private detail::PatternViewEdit, public DUVorudPatternUI_Y {
public:
    static constexpr int kMinRowHeight = 4;
    static constexpr int kMaxRowHeight = 32;
    static constexpr int kRowHeightStep = 4;
    static constexpr int kMinScoreWidth = 400;  // the score box's least width beside a selection

    /// Bound to pattern 0 of the song (borrowed), font "Quorvenda" 16, one note column per
    /// channel; the editor (may be null) is the grid's.
    PatternView(Module* song, DUVorudEditor* editor, Control::Style* style);
    ~PatternView() override;

    DUVorudEditInfo& editInfo() { return info; }
    const DUVorudEditInfo& editInfo() const { return info; }

    /// Every channel shows a one-character chip column and its notes.
    void setupColumns();
    /// A new font when it differs from the edit state's; the grid is laid out again.
    void setFont(const FontInfo& font);
    /// The cell area: the grid fits its visible channels and rows to it.
    void setGridRect(const Rect& area);
    const Rect& gridRect() const { return rect; }

    /// The header text: the channel's number (01 to 64) without a default instrument, else the
    /// instrument's name. A number outside the song's and the library's instruments shows as
    /// the number too: files hold any value there.
    std::string channelLabel(int channel) const override;

    /// Alt with the vertical wheel changes the row height by 4 within 4..32; else the grid's own
    /// wheel.
    bool onWheel(float x, float dy, float dx) override;
    /// The row height, at once; every cell is drawn again. The pattern editor's is left alone.
    void setRowHeight(int h);
    int rowHeight() const;

    /// The flagged cells turned into the grid's text: the only step of a paint that reads the
    /// song's cells, so the caller holds the song's lock for it.
    void prepare();
    /// The grid with chips and selection into the cell area G (as the last prepare left its
    /// text), then the score box beside the selection (its text written under the score view's
    /// song lock).
    void draw(IDrawContext* target, const Rect& area);
    /// The score box the last draw gave the selection (empty when none).
    const Rect& scoreBox() const { return scoreBox_; }

    Score::View score;

private:
    Rect scoreBox_;
};

}  // namespace TQ
