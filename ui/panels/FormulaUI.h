// The formula popup: the formulas of one cell (a row per formula member, the cell's code on a
// second page), or formulas to run once over a selection. It opens over the cursor cell; the
// pattern editor carries out Enter through finishFormula. User-interface thread.
#pragma once

#include "engine/cells/FormulaList.h"
#include "ui/panels/CodeUI.h"
#include "ui/panels/TextRuns.h"

#include <memory>
#include <vector>

namespace TQ {

class Channel;
class D2DDrawContext;
class DUVorudEditInfo;
class DUVorudRow;
class Pattern;
struct Selection;

/// The cells one formula popup stores into: the leader channel's record and the cells of its
/// group's channels (at most 8) at one row.
struct FormulaTarget {
    static constexpr int kCells = 8;
    Channel* leader = nullptr;
    int channel = 0;  // the leader's index
    int row = 0;
    int count = 0;  // cells in use
    DUVorudRow* cells[kCells] = {};
    DUVorudRow* main() const { return cells[0]; }
};

/// The target of a cell of a pattern: its channel's group leader and the group's cells at the
/// row, tracks and cells created as needed. The caller holds the song's lock. False (target
/// empty) outside the pattern.
bool buildFormulaTarget(Module& song, Pattern& pattern, const Position& at, FormulaTarget& out);

class DUVorudFormulaUI : public DUVorudUI_Code {
public:
    static constexpr int kRowBoxes = 16;
    /// The most pitch rows a group shows: its first eight channels.
    static constexpr int kPitchRows = 8;
    static constexpr int kUnusedRow = 255;

    explicit DUVorudFormulaUI(DUVorudEditor* owner);
    ~DUVorudFormulaUI() override;

    // Panel.
    using DUVorudUI::draw;
    void draw(IDrawContext* target) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    Value onWheel(Point point, float distance) override;
    bool isActive() override { return isVisible(); }
    void setStyle(int index) override;

    // Code popup.
    void drawCompletion(IDrawContext* target) override;
    void close() override;
    DUVorudCodeEdit* activeEdit() override;

    /// Opens the popup on the grid's cursor cell (mode 0) or for its selection (mode 1).
    void attachToGrid(DUVorudPatternUI* grid, int mode);
    /// The rows of a group: the cell's formula, one pitch row per channel (the first eight), the
    /// instrument row when asked, volume, pan, depth, effect, effect type and parameter.
    void setRows(int polyphony, bool instrumentRow);
    /// The rows and the code into the target's cells (caller holds the song's lock).
    void storeToCell(const FormulaTarget& target);
    /// Stores and runs the target's formulas once, under the song's lock.
    void evaluateCell(const FormulaTarget& target);
    /// Runs the texts once over every cell of the selection (and its sub-rows), each cell under
    /// its own lock round; the cells take values, never the formulas.
    void applyToSelection(const Selection& selection);
    void rememberSelectionTexts();
    void setPage(int mode);
    void placeAtCursor(DUVorudEditInfo& edit, bool scroll);
    void layout(DUVorudEditInfo& edit, bool placing);

    int rowCount() const { return rows; }
    int rowKind(int i) const { return i >= 0 && i < kRowBoxes ? kinds[i] : kUnusedRow; }
    DUVorudCodeEdit& rowBox(int i) { return rowBoxes[i]; }
    DUVorudCodeEdit& codeEdit() { return codeBox; }
    int page() const { return editingMode; }
    int targetMode() const { return mode; }
    const FormulaList& selectionTexts() const { return ownTexts; }

private:
    void buildLegends();
    void drawFace(IDrawContext* target, const Rect& box);
    void positionBoxes();
    /// The row of a member kind (the first one), or -1.
    int rowOfKind(int kind) const;
    /// The row the cursor column names (cell mode rows, or selection mode's nine).
    int rowForCursor(int polyphony, bool instrumentRow) const;
    void startPicking(const KeyCode& key);
    /// Sends the message of a cell member (its key) to the log, unless this opening sent it last.
    void logMessageOnce(CodeErrors& errors, int key);
    void pickingKey(const KeyCode& key);

    FormulaList ownTexts;
    DUVorudCodeEdit rowBoxes[kRowBoxes];
    DUVorudCodeEdit codeBox;
    int kinds[kRowBoxes] = {};
    int rows = 0;
    bool flipped = false;
    int editingMode = 0;  // 0 rows, 1 code
    int loggedMessage = -1;  // the member key whose message the log last took from this opening
    int mode = 0;         // 0 the cursor cell, 1 the selection
    std::vector<TextRun> legends[2];
    std::unique_ptr<D2DDrawContext> face;
    Rect faceSize{0, 0, 0, 0};
};

/// What the pattern editor's commands do with the popups; each answers whether the command was
/// handled (always, so the key is consumed).
/// OpenFormula: the cursor cell's formulas, refused on a sub-row with a logged error.
bool openFormula(DUVorudFormulaUI& popup, DUVorudPatternUI& grid);
/// SelectionFormula: the formulas to run over the selection.
bool selectionFormula(DUVorudFormulaUI& popup, DUVorudPatternUI& grid);
/// Enter after the popup closed itself: selection mode runs over the selection; cell mode
/// stores and runs the cell's formulas, or only stores them while the song plays or with
/// `storeOnly` (Alt held). Either way the grid redraws and an undo checkpoint is stored.
void finishFormula(DUVorudFormulaUI& popup, bool storeOnly);

}  // namespace TQ
