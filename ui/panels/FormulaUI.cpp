/*
 * Edits the formulas of one grid cell, or one set of formulas for a whole selection, in a popup
 * over the pattern grid. attachToGrid must come first: it binds the cell and fills one text box
 * per member plus a code box; keys and mouse then change those boxes, and finishFormula writes
 * them to the song. Song changes are made with the module's lock held. Layout follows the bound
 * cell, and drawing puts live text over a cached background that is dropped when the rows, page or
 * rectangle change.
 */
#include "ui/panels/FormulaUI.h"

#include "engine/cells/Cell.h"
#include "engine/cells/Channel.h"
#include "engine/cells/Track.h"
#include "engine/core/Engine.h"
#include "engine/formula/CodeErrors.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Selection.h"
#include "engine/support/MessageSink.h"
#include "platform/Mutex.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <cstdio>

namespace TQ {
namespace {

// These ids are looked up in two key maps: the help command in the root map, the log command in
// the one named "PatternEditor".
constexpr int kHelpKeyboardCommand = 17;
constexpr int kToggleLogCommand = 48;
constexpr const char* kKeyReferencePage = "res://Keys_FE_1.htm";
constexpr int kKeyReferenceMode = 6;
// The member number under which a cell's code is stored, after the single-line formulas 0 to 8.
constexpr int kCodeMember = 9;

constexpr RGBA kPanelColour = 0x404650FF;
constexpr RGBA kRowsBackdrop = 0x31343CFF;
constexpr RGBA kEffectBackdrop = 0x22262AFF;
constexpr RGBA kSelectionTab = 0x4084C0C0;
constexpr RGBA kTitleTop = 0x758CA9FF, kTitleBottom = 0x313E4FFF;
constexpr RGBA kKeyColour = 0xFFFFFFFF, kLabelColour = 0x808080FF;

// The information bar's log size toggled by ToggleLog, remembered for the program's life.
struct LogToggle {
    // The size the bar had before it was enlarged, given back on the next press.
    int previousSize = 0;
    // True when the bar was already open before it was enlarged; shrinking it then leaves it open.
    bool wasShown = false;
};
LogToggle logToggle;

// Packs the row into the top byte and the channel into bits 8 to 15, leaving the low byte free for
// a member number. Row 5 on channel 2 gives 0x05000200, and its code member 0x05000209. Only the
// low eight bits of each number are kept.
int cellKey(int channel, int row) { return (row & 0xFF) << 24 | (channel & 0xFF) << 8; }

Module* songOf(DUVorudPatternUI* grid) { return grid ? grid->module : nullptr; }

}  // namespace

// Finds the cells a formula edit writes to: those of the channel group's leader and of the
// channels after it, up to its polyphony. `out` is cleared first, so a false return leaves an
// empty target. Callers hold the song lock, since tracks and cells may be made here.
bool buildFormulaTarget(Module& song, Pattern& pattern, const Position& at, FormulaTarget& out) {
    out = FormulaTarget();
    if (at.track < 0 || at.track >= kGridChannels || at.row < 0 || at.row >= pattern.rowCount()) return false;
    const int leader = groupLeaderOf(song, at.track);
    out.leader = song.channel(leader);
    out.channel = leader;
    out.row = at.row;
    // Without a leader channel the width is 1. For a leader on track 4 with polyphony 3 and the
    // cursor on track 5, the cells are those of tracks 4, 5 and 6.
    const int width = std::clamp(out.leader ? out.leader->polyphony : 1, 1, FormulaTarget::kCells);
    for (int k = 0; k < width && leader + k < kGridChannels; ++k) {
        Track* track = pattern.track(leader + k);
        out.cells[k] = track ? track->row(at.row) : nullptr;
        // Stops at the first gap, so the first `count` cells are all non-null; evaluateCell
        // dereferences them unchecked.
        if (!out.cells[k]) break;
        out.count = k + 1;
    }
    return out.count > 0;
}

// The one-pixel rectangles are placeholders until positionBoxes sets the real ones. The closing
// setRows gives the popup a valid row table before any cell is attached.
DUVorudFormulaUI::DUVorudFormulaUI(DUVorudEditor* owner) : DUVorudUI_Code({0, 0, 0, 0}, owner) {
    for (DUVorudCodeEdit& box : rowBoxes) {
        box.setup({0, 0, 1, 1}, 1024, "", false);
        box.setFramed(false);
        box.visibleLines = 1;
    }
    codeBox.setup({0, 0, 1, 1}, DUVorudTextBox::kMultiLine, "", false);
    codeBox.setColour(0x202020FF);
    setRows(1, true);
}

DUVorudFormulaUI::~DUVorudFormulaUI() = default;

// On the formula page the style index doubles as the focused row. It is clamped so that it cannot
// point outside the boxes.
DUVorudCodeEdit* DUVorudFormulaUI::activeEdit() {
    if (editingMode == 1) return &codeBox;
    const int focusedRow = std::clamp(style(), 0, kRowBoxes - 1);
    return &rowBoxes[focusedRow];
}

// Builds the table that says which member each row edits: 0, one row of member 1 per voice, 2 if
// wanted, then 3 to 8. With one voice and an instrument row there are nine rows and row i is
// member i; without the instrument row, member 3 moves up to row 2. The last three rows are 6 to 8
// in each layout, which the drawing code counts on.
void DUVorudFormulaUI::setRows(int polyphony, bool instrumentRow) {
    const int pitchRows = std::clamp(polyphony, 1, kPitchRows);
    int n = 0;
    const auto add = [&](int memberKind, RGBA boxColour) {
        kinds[n] = memberKind;
        rowBoxes[n].setColour(boxColour);
        ++n;
    };
    add(0, 0x202020FF);
    for (int i = 0; i < pitchRows; ++i) add(1, 0x191919FF);
    if (instrumentRow) add(2, 0x191919FF);
    for (int memberKind = 3; memberKind <= 6; ++memberKind) add(memberKind, 0x191919FF);
    add(7, 0x141414FF);
    add(8, 0x141414FF);
    // Clears kinds left by an earlier, longer layout.
    for (int i = n; i < kRowBoxes; ++i) kinds[i] = kUnusedRow;
    // The cached background depends on the number of rows, not on their kinds, so it survives when
    // the count stays the same.
    if (n != rows) face.reset();
    rows = n;
}

// For member 1 this is the first of the pitch rows. Gives -1 for a member without a row, such as 2
// when the instrument row is hidden.
int DUVorudFormulaUI::rowOfKind(int memberKind) const {
    for (int i = 0; i < rows; ++i)
        if (kinds[i] == memberKind) return i;
    return -1;
}

// Picks the row to focus from the grid column under the cursor; row 0 is the answer for anything
// without a row of its own. `cell` must already be bound, because pitch rows are counted from its
// track.
int DUVorudFormulaUI::rowForCursor(int polyphony, bool instrumentRow) const {
    if (!grid || editingMode == 1) return 0;
    const DUVorudEditInfo& edit = grid->edit;
    const Position& cursor = edit.cursor;
    const TrackColumns& columns = edit.columns[std::clamp<int>(cursor.track, 0, kGridChannels - 1)];
    const int memberKind = columns.kindOf(cursor.column);
    const int pitchRows = std::clamp(polyphony, 1, kPitchRows);
    // Members 3 and 4 lie next to each other, so the volume column's mode simply adds 0 or 1 to
    // the row.
    const int selector = edit.volumeColumnMode ? 1 : 0;
    // The first character of an effect column belongs to member 7, the later ones to member 8.
    const bool effectCommand =
        cursor.column >= 0 && cursor.column < TrackColumns::kChars && columns.chars[cursor.column].digit == 0;
    if (mode == 1) {
        // The nine rows of members 0 to 8: the cursor's field names its member.
        switch (memberKind) {
            case ColumnKind::kPitch:
                return 1;
            case ColumnKind::kNumber:
            case ColumnKind::kInstrument:
                return 2;
            case ColumnKind::kVolume:
                return 3 + selector;
            case ColumnKind::kEffect:
                return effectCommand ? 7 : 8;
            default:
                return 0;
        }
    }
    switch (memberKind) {
        case ColumnKind::kPitch: {
            // With the cell bound on track 4 and the cursor on track 5, k is 2, the second pitch
            // row. A cursor outside the group falls back to row 0.
            const int k = cursor.track - cell.track + 1;
            return k >= 1 && k <= pitchRows ? k : 0;
        }
        case ColumnKind::kNumber:
        case ColumnKind::kInstrument:
            return instrumentRow ? pitchRows + 1 : 0;
        case ColumnKind::kVolume:
            // Skips row 0, the pitch rows and the instrument row if there is one. One voice
            // without an instrument row gives 2, where setRows puts member 3.
            return pitchRows + 1 + (instrumentRow ? 1 : 0) + selector;
        case ColumnKind::kEffect:
            return std::max(0, rowOfKind(effectCommand ? 7 : 8));
        default:
            return 0;
    }
}

// Fills the popup from the grid and shows it. In mode 0 the texts come from the bound cell and its
// group; in mode 1 they are those last applied to a selection. The song is only read here.
void DUVorudFormulaUI::attachToGrid(DUVorudPatternUI* g, int targetMode) {
    if (!g) return;
    grid = g;
    mode = targetMode;
    grid->ensureCursorVisible(true);
    TextEditFont& font = grid->edit.textFont();
    for (DUVorudCodeEdit& box : rowBoxes) {
        box.font = &font;
        box.margin = grid->edit.metrics.margin;
    }
    codeBox.font = &font;
    codeBox.margin = grid->edit.metrics.margin;
    // Must run before the first use of `cell`: the leader, the row count and the texts below are
    // all looked up from it.
    bindCell(grid);

    Module* shownSong = songOf(grid);
    const Channel* leader = shownSong ? shownSong->channel(cell.track) : nullptr;
    const int polyphony = leader ? leader->polyphony : 1;
    // The instrument row appears only when the channel exists without an instrument of its own, or
    // when there is no channel at all.
    const bool instrumentRow = !leader || leader->instrument == 0;
    setRows(polyphony, instrumentRow);
    int focusedRow = rowForCursor(polyphony, instrumentRow);

    if (mode == 1) {
        // A selection gets the nine-row layout whatever the channel's polyphony, so row i is
        // member i and the lookup by i below is right.
        setRows(1, true);
        for (int i = 0; i < rows; ++i) {
            const FormulaList::Node* node = ownTexts.find(i);
            rowBoxes[i].setText(node ? node->text.c_str() : "");
        }
        const FormulaList::Node* code = ownTexts.find(kCodeMember);
        codeBox.setText(code ? code->text.c_str() : "");
    } else {
        // Stands in for a missing pattern, channel or cell, so the popup opens with blank boxes
        // and creates nothing in the song.
        static const DUVorudRow kEmpty;
        const Pattern* shown = grid->pattern;
        const auto cellOf = [&](int channel) -> const DUVorudSubrow& {
            if (!shown || channel >= kGridChannels) return kEmpty;
            const DUVorudRow* row = shown->trackAt(channel).findCell(cell.row);
            if (!row) return kEmpty;
            // A subrow that is not found falls back to the cell's main row.
            if (cell.subrow != 0)
                if (const DUVorudSubrow* sub = row->findSubrow(cell.subrow)) return *sub;
            return *row;
        };
        const DUVorudSubrow& main = cellOf(cell.track);
        // Each pitch row reads the next channel of the group; all other members come from the
        // bound cell.
        for (int i = 0, pitch = 0; i < rows; ++i) {
            const DUVorudSubrow& source = kinds[i] == 1 ? cellOf(cell.track + pitch++) : main;
            const FormulaList::Node* node = source.formulas.find(kinds[i]);
            rowBoxes[i].setText(node ? node->text.c_str() : "");
        }
        const FormulaList::Node* code = main.formulas.find(kCodeMember);
        codeBox.setText(code ? code->text.c_str() : "");
    }
    // All boxes are reset, including those past `rows`, so that no caret or completion list
    // carries over from the cell edited before.
    for (DUVorudCodeEdit& box : rowBoxes) {
        box.setCaret(0);
        box.resetCompletion();
        box.setDirty(true);
    }
    codeBox.setCaret(0);
    codeBox.resetCompletion();
    codeBox.setDirty(true);
    DUVorudUI::setStyle(std::clamp(focusedRow, 0, std::max(0, rows - 1)));
    // Lets an error that was logged for the previous attachment be logged once more.
    loggedMessage = -1;
    placeAtCursor(grid->edit, true);
    face.reset();
    setVisible(true);
    setDirty(true);
}

// The caller holds the song lock. Empty boxes are written too, so a formula deleted in the popup
// does not stay in the cell.
void DUVorudFormulaUI::storeToCell(const FormulaTarget& target) {
    if (!target.main()) return;
    // Rebuilds the row table from the leader's polyphony and instrument, the same inputs
    // attachToGrid uses, because the loop below stores each text under its row's kind.
    setRows(target.leader ? target.leader->polyphony : 1, !target.leader || target.leader->instrument == 0);
    for (int i = 0, pitch = 0; i < rows; ++i) {
        DUVorudRow* into = target.main();
        if (kinds[i] == 1) {
            // Pitch rows past the target's cells (a group cut at channel 63) have nowhere to go.
            into = pitch < target.count ? target.cells[pitch] : nullptr;
            ++pitch;
        }
        if (into) into->formulas.set(kinds[i], rowBoxes[i].getText());
    }
    target.main()->formulas.set(kCodeMember, codeBox.getText());
}

// Stores the texts and evaluates them under a single lock, so playback cannot meet the new
// formulas with the old values. Without a song, a main cell or the lock, nothing is changed.
void DUVorudFormulaUI::evaluateCell(const FormulaTarget& target) {
    Module* shownSong = songOf(grid);
    if (!shownSong || !target.main()) return;
    MutexLock lock(*shownSong, kWaitForever);
    if (!lock.taken()) return;
    storeToCell(target);
    // Built on the first call and kept for later ones.
    static Formula::DUVorudParser parser;
    CodeErrors& errors = editorCodeErrors();
    parser.setCodeErrors(&errors);
    FormulaContext::CellPosition position;
    position.track = static_cast<std::uint16_t>(target.channel);
    position.row = static_cast<std::uint16_t>(target.row);
    position.subRow = 0;
    Pattern* shown = shownSong->pattern(pattern);
    // Old messages go before the evaluation, so an error that has been corrected is no longer
    // shown and a new one is not wiped out.
    errors.removeCell(cellKey(target.channel, target.row));
    FormulaContext::begin(&parser, false);
    parser.evaluateEditorCell(*target.main(), shownSong, shown, position, true);
    // The group's other channels have only a pitch formula. Each is worked out in a scratch row
    // that holds the channel's own pitch and the main cell's freshly computed values, so the
    // formula sees the group as one note.
    for (int k = 1; k < target.count; ++k) {
        DUVorudRow& channelCell = *target.cells[k];
        position.track = static_cast<std::uint16_t>(target.channel + k);
        DUVorudRow scratch(channelCell.index);
        scratch.pitch = channelCell.pitch;
        scratch.instrument = target.main()->instrument;
        scratch.volume = target.main()->volume;
        scratch.panning = target.main()->panning;
        scratch.depth = target.main()->depth;
        scratch.effect = target.main()->effect;
        if (const FormulaList::Node* node = channelCell.formulas.find(1)) scratch.formulas.set(1, node->text);
        errors.removeCell(cellKey(target.channel + k, target.row));
        FormulaContext::begin(&parser, false);
        parser.evaluateEditorCell(scratch, shownSong, shown, position, true);
        // Only the pitch is copied back; any other value the formula set is dropped with the
        // scratch row.
        channelCell.pitch = scratch.pitch;
    }
}

// Keeps the texts inside the popup, where attachToGrid finds them again the next time a selection
// is edited.
void DUVorudFormulaUI::rememberSelectionTexts() {
    for (int i = 0; i < rows && kinds[i] <= 8; ++i) ownTexts.set(kinds[i], rowBoxes[i].getText());
    ownTexts.set(kCodeMember, codeBox.getText());
}

// Runs the texts on each cell of the selection without storing them in the cells. The lock is
// taken anew for each cell and subrow, which lets other threads in between during a large
// selection. If a lock fails the work ends there, and cells already changed stay changed.
void DUVorudFormulaUI::applyToSelection(const Selection& selection) {
    Module* shownSong = songOf(grid);
    if (!shownSong || !selection.active()) return;
    Pattern* shown = shownSong->pattern(pattern);
    if (!shown) return;
    auto parser = std::make_unique<Formula::DUVorudParser>();
    parser->setCodeErrors(&editorCodeErrors());
    rememberSelectionTexts();
    // Indexed by member number. A member with an empty text is skipped, so its value in the cells
    // is left as it was.
    std::string texts[kCodeMember + 1];
    for (int i = 0; i < rows && kinds[i] <= 8; ++i) texts[kinds[i]] = rowBoxes[i].getText();
    texts[kCodeMember] = codeBox.getText();

    const Position first = selection.start(), last = selection.end();
    // Members run in rising order on the same target, so the cell's code, member 9, comes after
    // the single-line formulas.
    const auto run = [&](DUVorudSubrow& target) {
        for (int member = 0; member <= kCodeMember; ++member)
            if (!texts[member].empty()) parser->evaluateCell(target, texts[member], member);
    };
    // The selection is cut to the grid's channels here and to the pattern's rows in the inner
    // loop.
    for (int channel = std::max<int>(first.track, 0); channel <= std::min<int>(last.track, kGridChannels - 1);
         ++channel) {
        for (int row = std::max<int>(first.row, 0); row <= last.row && row < shown->rowCount(); ++row) {
            // The context is set up again for each cell, because its position tells the formula
            // which channel and row it is working on.
            FormulaContext& formula = FormulaContext::begin(parser.get(), false);
            formula.setSlot(nullptr, nullptr);
            formula.module = shownSong;
            formula.pattern = shown;
            formula.accessRecording = false;
            formula.position.track = static_cast<std::uint16_t>(channel);
            formula.position.row = static_cast<std::uint16_t>(row);
            formula.position.subRow = static_cast<std::uint16_t>(first.subrow);
            int subrows = 0;
            {
                // The track table is what playback reads: tracks and cells are made under the
                // lock, never before it.
                MutexLock lock(*shownSong, kWaitForever);
                if (!lock.taken()) return;
                Track* track = shown->track(channel);
                DUVorudRow* cellRow = track ? track->row(row) : nullptr;
                if (!cellRow) continue;
                run(*cellRow);
                // Only the number of subrows is carried out of the lock, not the list or an
                // iterator, which another thread could make stale.
                if (const DUVorudRow::SubrowList* list = cellRow->subrows()) subrows = static_cast<int>(list->size());
            }
            for (int s = 0; s < subrows; ++s) {
                MutexLock lock(*shownSong, kWaitForever);
                if (!lock.taken()) return;
                Track* track = shown->track(channel);
                // Looks the cell up again because the lock was released in between. If the cell
                // has gone or its list is now shorter, the remaining subrows are skipped.
                DUVorudRow* cellRow = track ? track->findCell(row) : nullptr;
                DUVorudRow::SubrowList* list = cellRow ? cellRow->subrows() : nullptr;
                if (!list || s >= static_cast<int>(list->size())) break;
                auto it = list->begin();
                std::advance(it, s);
                run(*it);
            }
        }
    }
}

// Any value but 1 means the formula page. The background is dropped because the legend and the row
// backdrop differ between the pages.
void DUVorudFormulaUI::setPage(int pageMode) {
    editingMode = pageMode == 1 ? 1 : 0;
    face.reset();
    setDirty(true);
}

// Moves the focus to another row and scrolls that box so its caret is in view. The code page has
// no rows, so nothing is scrolled there.
void DUVorudFormulaUI::setStyle(int index) {
    if (editingMode == 0 && index >= 0 && index < kRowBoxes) rowBoxes[index].scrollToCaret();
    DUVorudUI::setStyle(index);
    setDirty(true);
}

void DUVorudFormulaUI::close() {
    setVisible(false);
    if (grid) grid->setCursor(grid->edit.cursor);
    DUVorudUI_Code::close();
    setDirty(true);
}

// ---- Placing and sizing

void DUVorudFormulaUI::layout(DUVorudEditInfo& edit, bool placing) {
    // Works out the popup's rectangle from the longest text and the bound cell's place in the
    // grid. While `placing` is set the result may stick out of the grid, which is how
    // placeAtCursor measures the overflow; otherwise it is cut or moved to fit.
    const GridMetrics& m = edit.metrics;
    const int advance = m.gap + m.charWidth;
    int widest = static_cast<int>(TextLines::textSize(codeBox.getText(), true).columns);
    for (int i = 0; i < std::min(rows, 9); ++i)
        widest = std::max(widest, static_cast<int>(rowBoxes[i].getText().size()));
    // There is room for the longest text plus four characters, but also a minimum. With a 9-pixel
    // advance and 100-pixel channels, 50 columns need 486 pixels, more than the minimum of 382.
    const int width = std::max(advance * (widest + 4), 2 * (2 * m.channelWidth - m.gap - m.charWidth));
    const int top = m.rowHeight + 4 * m.margin;
    const int legend = getStyle()->fontSize + 4 * m.margin;
    int height = 0;
    if (editingMode == 1) {
        // The code page grows with its text, from one line up to the box's visibleLines.
        // positionBoxes repeats this sum, and the two must agree.
        const int lines = std::clamp(TextLines::textSize(codeBox.getText(), true).lines - 1, 1, codeBox.visibleLines);
        height = top + lines * m.rowHeight + 4 * m.margin + legend;
    } else {
        height = top + rows * m.rowHeight + 3 * m.margin + legend;
    }
    int left = 0, y = 0;
    if (grid) {
        const Point insets = grid->gridInsets(0, false);
        left = grid->bounds().left + insets.x + edit.widthBetween(cell, -1) - m.margin;
        y = grid->bounds().top + insets.y + edit.verticalOffset(cell, -1) - 2 * m.margin;
    }
    // A flipped popup reaches left from the cell. With left 600, width 300, channel width 100 and
    // margin 2, it starts at 408 and ends at 708, just past the cell's channel.
    if (flipped) left = left - width + m.channelWidth + 4 * m.margin;
    Rect r{left, y, left + width, y + height};
    if (!placing && grid) {
        const Rect area = grid->bounds();
        // An unflipped popup is narrowed at the grid's right edge, to no less than one pixel; a
        // flipped one is pushed right and keeps its width.
        if (!flipped && r.right > area.right) r.right = std::max(r.left + 1, area.right);
        if (flipped && r.left < area.left) r = {area.left, r.top, area.left + width, r.bottom};
    }
    // The background is drawn anew only when the rectangle changes. The boxes are placed each
    // time, since the row kinds can change while the rectangle does not.
    if (r != rect) {
        rect = r;
        face.reset();
    }
    positionBoxes();
}

void DUVorudFormulaUI::positionBoxes() {
    if (!grid) return;
    const GridMetrics& m = grid->edit.metrics;
    const int advance = m.gap + m.charWidth;
    // The label column is nine characters wide plus margins.
    const int labels = 9 * advance + 5 * m.margin;
    // The same offset is used in layout and in drawFace. Change it in all three, or the boxes
    // slide off their backdrop.
    const int top = rect.top + m.rowHeight + 4 * m.margin;
    for (int i = 0; i < rows; ++i) {
        // Members 7 and 8 are set in by two characters on both sides.
        const int indent = kinds[i] >= 7 ? 2 * advance : 0;
        Rect box{rect.left + labels + indent, top + i * m.rowHeight, rect.right - 2 * m.margin,
                 top + (i + 1) * m.rowHeight};
        if (kinds[i] >= 7) box.right -= 2 * advance;
        rowBoxes[i].setRect(box);
    }
    const int lines = std::clamp(TextLines::textSize(codeBox.getText(), true).lines - 1, 1, codeBox.visibleLines);
    codeBox.setRect(
        {rect.left + 2 * m.margin, top, rect.right - 2 * m.margin, top + lines * m.rowHeight + 2 * m.margin});
}

// Tries the cell's right side first, then flipping to the left, and last, if `scroll` allows,
// moving the grid under the popup. The closing layout takes up the new side or grid origin and
// trims what still sticks out.
void DUVorudFormulaUI::placeAtCursor(DUVorudEditInfo& edit, bool scroll) {
    flipped = false;
    layout(edit, true);
    if (!grid) return;
    const Rect area = grid->bounds();
    const GridMetrics& m = edit.metrics;
    if (rect.right > area.right) {
        const int flippedLeft = rect.left - rect.width() + m.channelWidth + 4 * m.margin;
        if (flippedLeft > area.left) {
            flipped = true;
        } else if (scroll && m.channelWidth > 0) {
            // An overflow of 150 pixels with 100-pixel channels gives 2 steps. An exact multiple
            // such as 200 gives 3, one channel more than needed.
            const int steps = (rect.right - area.right) / m.channelWidth + 1;
            // The grid stays put if the scroll would carry the popup past its left edge.
            if (rect.left - steps * m.channelWidth > area.left) edit.origin.firstX += steps;
            setDirty(true);
        }
    }
    if (scroll && rect.bottom > area.bottom && m.rowHeight > 0) {
        const int steps = (rect.bottom - area.bottom) / m.rowHeight + 1;
        // Scrolls down only while the bound row stays below the first visible row, so the edited
        // cell is not pushed out at the top.
        if (edit.origin.firstY + steps < cell.row) edit.origin.firstY += steps;
        setDirty(true);
    }
    layout(edit, false);
}

// ---- Keys, mouse and wheel

void DUVorudFormulaUI::pickingKey(const KeyCode& key) {
    // Handles keys while an address is being picked in the grid. Callers make sure `grid` is set.
    // Arrows move the grid's cursor instead of the text caret, and keys not listed here are
    // swallowed.
    switch (key.virtualKey) {
        case VirtualKey::kReturn:
        case VirtualKey::kEnter: {
            std::string picked;
            // `picked` receives the box's whole new text, and the return value is the caret column
            // within it.
            const int column = insertPickedAddress(picked);
            DUVorudCodeEdit* box = activeEdit();
            box->setText(picked.c_str());
            box->setCaret(column, 0);
            setPickMode(false);
            break;
        }
        case VirtualKey::kEscape:
            setPickMode(false);
            break;
        case VirtualKey::kLeft:
            grid->moveCursor(-9, 0, false);
            break;
        case VirtualKey::kUp:
            grid->moveCursor(0, -1, false);
            break;
        case VirtualKey::kRight:
            grid->moveCursor(9, 0, false);
            break;
        case VirtualKey::kDown:
            grid->moveCursor(0, 1, false);
            break;
        default:
            break;
    }
    setDirty(true);
}

// Starts picking at the address under the caret if there is one. Otherwise it starts at the bound
// cell, with a placeholder marking where the address will go.
void DUVorudFormulaUI::startPicking(const KeyCode& key) {
    setPickMode(true);
    if (addressTokenAt(nullptr, -1) > 0) {
        Position target;
        // An address that does not parse to a cell of the pattern starts from the top-left cell.
        if (!parseAddressAt(target)) target = Position{};
        grid->setCursor(target);
        markAddressForPick();
    } else {
        grid->setCursor(cell);
        DUVorudCodeEdit* box = activeEdit();
        // The placeholder goes into a copy; the box keeps its own text until Return puts the
        // picked address in. The caret is clamped because inserting past the end of a string
        // throws.
        savedText = box->getText();
        savedText.insert(static_cast<std::size_t>(std::clamp(box->getCaret(), 0, static_cast<int>(savedText.size()))),
                         kPlaceholder);
    }
    // The arrow that started the picking also makes the first move.
    pickingKey(key);
}

// Returns 1 only when the key closed the popup, otherwise 0. The order of the checks matters:
// picking takes each key press first, then come the global commands, the base class, and last the
// page's own keys and text box.
Control::Value DUVorudFormulaUI::onKey(const KeyCode& key) {
    if (key.released) return Value::integer(0);
    if (pickMode && grid) {
        pickingKey(key);
        return Value::integer(0);
    }
    const int rootCommand = keyCommands().commandForKey("", key);
    if (rootCommand == kHelpKeyboardCommand) {
        showHelp(kKeyReferencePage, kKeyReferenceMode);
        return Value::integer(0);
    }
    if (keyCommands().commandForKey("PatternEditor", key) == kToggleLogCommand) {
        if (infoBar) {
            // A hidden bar is opened at size 3, and the next press restores its old size and hides
            // it. A bar already open at size 2 grows to 3, and the next press returns it to 2 and
            // leaves it open.
            if (!infoBar->isShownSteady()) {
                infoBar->show(true, false);
                logToggle.wasShown = false;
                logToggle.previousSize = infoBar->setSize(3);
            } else {
                const int previous = infoBar->setSize(3);
                if (previous == 3) {
                    if (!logToggle.wasShown) infoBar->show(false, false);
                    infoBar->setSize(logToggle.previousSize);
                } else {
                    logToggle.wasShown = true;
                    logToggle.previousSize = previous;
                }
            }
        }
        return Value::integer(0);
    }
    const bool arrow = key.virtualKey == VirtualKey::kLeft || key.virtualKey == VirtualKey::kUp ||
                       key.virtualKey == VirtualKey::kRight || key.virtualKey == VirtualKey::kDown;
    // Of the low four modifier bits, exactly Shift and Alt must be set; arrows with another
    // combination go on to the checks below.
    if (arrow && (key.modifiers & 0x0F) == (KeyModifier::kShift | KeyModifier::kAlt)) {
        if (grid) startPicking(key);
        return Value::integer(0);
    }
    // An answer of 1 from the base class means the key has been used, so it must not reach a text
    // box as well.
    if (DUVorudUI_Code::onKey(key).asInt() == 1 || rootCommand == 16) {
        setDirty(true);
        return Value::integer(0);
    }
    const bool enter = key.virtualKey == VirtualKey::kReturn || key.virtualKey == VirtualKey::kEnter;
    if (editingMode == 0) {
        if (key.virtualKey == VirtualKey::kTab) {
            setPage(1);
        } else if (enter || key.virtualKey == VirtualKey::kEscape) {
            close();
            return Value::integer(1);
        } else if (key.virtualKey == VirtualKey::kUp && rows > 0) {
            // Adding rows - 1 steps back without going negative: from row 0 of 9 it gives 8, so Up
            // wraps to the last row.
            setStyle((style() + rows - 1) % rows);
        } else if (key.virtualKey == VirtualKey::kDown && rows > 0) {
            setStyle((style() + 1) % rows);
        } else {
            activeEdit()->onKey(key);
        }
    } else {
        if (key.virtualKey == VirtualKey::kTab) {
            setPage(0);
        } else if (key.virtualKey == VirtualKey::kEscape || (enter && (key.modifiers & KeyModifier::kControl))) {
            close();
            return Value::integer(1);
        } else {
            codeBox.onKey(key);
        }
    }
    setDirty(true);
    return Value::integer(0);
}

Control::Value DUVorudFormulaUI::onMouse(Point point, int flags) {
    // An active code box gets each mouse event first, wherever the pointer is, so a drag that
    // leaves the box still reaches it.
    if (codeBox.isActive()) {
        codeBox.onMouse(point, flags);
        setDirty(true);
        return Value::notHandled();
    }
    // Clicks are left alone while an address is being picked, so they do not move the focus or a
    // caret.
    if (!(flags & MouseFlags::kLeft) || pickMode) return Value::notHandled();
    DUVorudCodeEdit* hit = nullptr;
    if (editingMode == 1) {
        if (codeBox.hitTest(point, 0)) hit = &codeBox;
    } else {
        for (int i = 0; i < rows; ++i)
            if (rowBoxes[i].hitTest(point, 0)) {
                // Goes round this class's own setStyle, whose scrollToCaret could shift the text
                // under the pointer before the click is placed.
                DUVorudUI::setStyle(i);
                hit = &rowBoxes[i];
                break;
            }
    }
    if (hit) {
        hit->onMouse(point, flags);
        setDirty(true);
    }
    return Value::notHandled();
}

Control::Value DUVorudFormulaUI::onWheel(Point point, float distance) {
    // Only the code box scrolls; a wheel turn anywhere else is passed on as not handled.
    if (editingMode == 1 && codeBox.hitTest(point, 0)) {
        codeBox.onWheel(point, distance);
        setDirty(true);
        return Value::integer(1);
    }
    return Value::notHandled();
}

// ---- Drawing

void DUVorudFormulaUI::buildLegends() {
    const int size = getStyle()->fontSize;
    const auto legend = [size](std::vector<TextRun>& runs,
                               std::initializer_list<std::pair<const char*, const char*>> hints) {
        // The vectors are filled again each time the background is drawn, so old runs must go
        // first or the hints would pile up.
        runs.clear();
        for (const auto& [k, label] : hints) {
            runs.push_back(makeTextRun(k, kKeyColour, true, size));
            runs.push_back(makeTextRun(label, kLabelColour, false, size));
        }
    };
    // The index is the page number: 0 for formulas, 1 for code. drawFace picks the legend by
    // editingMode.
    legend(
        legends[0],
        {{"Enter ", "OK   "}, {"Esc ", "Cancel   "}, {"Tab ", "Edit Code   "}, {"Ctrl-H ", "Help / Code Reference"}});
    legend(legends[1], {{"Ctrl-Enter ", "OK   "},
                        {"Esc ", "Cancel   "},
                        {"Tab ", "Edit Formulas   "},
                        {"Ctrl-H ", "Help / Code Reference"}});
}

// Paints the parts that stay the same between key presses. Coordinates start at 0,0 because this
// goes into an off-screen picture that draw copies into place. `grid` must be set.
void DUVorudFormulaUI::drawFace(IDrawContext* target, const Rect& box) {
    const GridMetrics& m = grid->edit.metrics;
    const int w = box.width(), h = box.height();
    const int tabRight = grid->edit.indexWidth(cell.track) + 2 * m.margin;
    const int strip = m.rowHeight + 3 * m.margin;
    target->setFillColour(mode == 1 ? kSelectionTab : 0xFFFFFFFF);
    target->fillRoundRect({0, 0, tabRight, strip}, {m.margin, CornerBits::kAll, 0});
    target->fillGradientRect({tabRight + m.margin, 0, w - m.margin, strip}, {kTitleTop, kTitleBottom, 0, 90.0f});
    const Rect inner{m.margin, strip + m.margin, w - m.margin, h - m.margin};
    target->setFillColour(kPanelColour);
    target->fillRoundRect(inner, {12, CornerBits::kAll, 0});
    if (editingMode == 0 && rows > 0) {
        const int top = m.rowHeight + 4 * m.margin;
        target->setFillColour(kRowsBackdrop);
        target->fillRect({2 * m.margin, top, w - 2 * m.margin, top + rows * m.rowHeight});
        target->setFillColour(kEffectBackdrop);
        // The last three rows, members 6 to 8, get a darker backdrop; draw uses the same split to
        // pick its corner colour.
        target->fillRect({2 * m.margin, top + (rows - 3) * m.rowHeight, w - 2 * m.margin, top + rows * m.rowHeight});
    }
    buildLegends();
    drawTextRuns(target, legends[editingMode], {0, h - getStyle()->fontSize - 3 * m.margin, w, h - m.margin},
                 TextRunFlags::kCentre);
}

void DUVorudFormulaUI::draw(IDrawContext* target) {
    if (!target || !grid || !isVisible()) return;
    DUVorudEditInfo& edit = grid->edit;
    // Runs on each draw because typing can lengthen a text and so widen the popup.
    layout(edit, false);
    const GridMetrics& m = edit.metrics;
    const int w = std::max(1, rect.width()), h = std::max(1, rect.height());
    // Built anew after a reset or when the size has changed; otherwise the stored picture is
    // copied as it is.
    if (!face || faceSize.width() != w || faceSize.height() != h) {
        face = std::make_unique<D2DDrawContext>(target, w, h, 0x00000000, 5);
        faceSize = {0, 0, w, h};
        drawFace(face.get(), faceSize);
    }
    target->copyFrom(face.get(), {0, 0, w, h}, {rect.left, rect.top});
    // Live parts, over the face.
    const Rect strip{rect.left, rect.top, rect.right - 2 * m.margin, rect.top + m.rowHeight + 3 * m.margin};
    target->setFontByName("Arial", getStyle()->fontSize, 0);
    CodeErrors& errors = editorCodeErrors();
    const int cellCode = cellKey(cell.track, cell.row);
    unsigned messages = 0;
    // Gathers this cell's errors into one bit per member. The mask keeps the row and channel
    // bytes, and the low five bits name the member: 0x05000207 sets bit 7 when the bound cell is
    // row 5 on channel 2.
    for (int i = 0; i < errors.count(); ++i)
        if ((static_cast<std::uint32_t>(errors.at(i).cell) & 0xFF00FF00u) == static_cast<std::uint32_t>(cellCode))
            messages |= 1u << (errors.at(i).cell & 0x1F);
    if (mode == 1) {
        target->setFontColour(0x000000FF);
        target->drawText("Selection", {rect.left + m.margin, rect.top + m.margin, strip.left + 200, strip.bottom},
                         false, 0);
    }
    if (editingMode == 1) {
        target->setFontColour(0x000000FF);
        target->drawText("Cell Code", strip, false, 2);
        if (messages & (1u << kCodeMember)) logMessageOnce(errors, cellCode | kCodeMember);
        codeBox.draw(target, Value::text(nullptr), true);
        target->setFillColour(kPanelColour);
        // Painting the corners in the colour behind them makes the square box look rounded.
        target->fillCorners(codeBox.getRect(), {m.margin, CornerBits::kAll, kPanelColour});
    } else {
        target->setFontColour(0x000000FF);
        target->drawText("Cell Formulas", strip, false, 2);
        const int advance = m.gap + m.charWidth;
        const int labelRight = rect.left + 9 * advance + 3 * m.margin;
        char tag[32];
        if (mode == 1) std::snprintf(tag, sizeof tag, "[x:y]");
        else std::snprintf(tag, sizeof tag, "[%02d:%03d]", cell.track + 1, cell.row);
        target->setFontColour(0xC0C0C0FF);
        target->drawText(tag, {rect.left + 2 * m.margin, strip.bottom, labelRight, strip.bottom + m.rowHeight}, false,
                         0);
        for (int i = 0; i < rows; ++i) {
            const DUVorudCodeEdit& box = rowBoxes[i];
            const Rect& r = box.getRect();
            const int memberKind = kinds[i];
            const bool failed = messages & (1u << memberKind);
            target->setFontColour(failed ? 0xFF0000FF : memberKind >= 7 ? 0x808080FF : 0xC0C0C0FF);
            std::string label = std::string(formulaMemberName(memberKind)) + " =";
            target->drawText(label.c_str(), {rect.left + m.margin, r.top, r.left - m.margin, r.bottom}, false, 2);
            // All failing rows turn red, but only the focused one has its message logged.
            if (failed && i == style()) logMessageOnce(errors, cellCode | memberKind);
            rowBoxes[i].draw(target, Value::text(nullptr), i == style());
            const RGBA behind = i >= rows - 3 ? kEffectBackdrop : kRowsBackdrop;
            target->setFillColour(behind);
            target->fillCorners(r, {m.margin, CornerBits::kAll, behind});
        }
    }
    setDirty(false);
}

void DUVorudFormulaUI::logMessageOnce(CodeErrors& errors, int key) {
    // The popup redraws at every caret move; the log takes the message when the row first shows
    // it, not a copy per picture (other lines between two pictures would let repeats through).
    if (key == loggedMessage) return;
    // Only the last key is remembered, so going to another failing row and back logs the first
    // message again.
    loggedMessage = key;
    postMessage(std::string("ERROR: ") + errors.messageText(key, 255, 0), 1, 1.0f);
}

// Kept apart from draw so that the caller can paint the list after other panels. It stays hidden
// while an address is being picked.
void DUVorudFormulaUI::drawCompletion(IDrawContext* target) {
    if (!isVisible() || pickMode || !target) return;
    Point origin{0, 0};
    if (flipped && grid) origin.x -= rect.width() - grid->edit.indexWidth(cell.track) - 7;
    activeEdit()->drawCompletion(target, origin);
}

// ---- Commands

bool openFormula(DUVorudFormulaUI& popup, DUVorudPatternUI& grid) {
    // Refused before attaching, so the popup and its earlier binding are left as they were. The
    // true return still marks the command as handled.
    if (grid.edit.cursor.subrow != 0) {
        postMessage("ERROR: Subrows do not support formulas.", 1, 1.0f);
        return true;
    }
    popup.attachToGrid(&grid, 0);
    return true;
}

bool selectionFormula(DUVorudFormulaUI& popup, DUVorudPatternUI& grid) {
    popup.attachToGrid(&grid, 1);
    return true;
}

// Writes the popup's texts to the song, redraws what changed and adds an undo step. A selection
// has its formulas applied cell by cell. A single cell is stored and evaluated, or only stored
// while the song plays or when `storeOnly` asks for it.
void finishFormula(DUVorudFormulaUI& popup, bool storeOnly) {
    DUVorudPatternUI* grid = popup.boundGrid();
    Module* shownSong = grid ? grid->module : nullptr;
    if (!grid || !shownSong) return;
    Pattern* shown = grid->pattern;
    // The history keeps the song's patterns: the shown one is recorded when it is one of them.
    const ModulePattern* recorded = shown && shown->index >= 0 ? shownSong->pattern(shown->index) : nullptr;
    if (recorded != shown) recorded = nullptr;
    if (popup.targetMode() == 1) {
        popup.applyToSelection(grid->edit.selection);
        grid->invalidate(-1, -1, Dirty::kValues | Dirty::kFormula);
        // The checkpoint comes after the change and needs both an undo history and a pattern that
        // belongs to the song.
        if (grid->edit.undo && recorded) grid->edit.undo->checkpoint(recorded, "Apply Formula to Selection.");
        return;
    }
    if (!shown) return;
    const Position at = popup.boundCell();
    const Engine* engine = grid->edit.engine;
    const bool playing = engine && engine->transport().mode() >= TransportMode::song;
    FormulaTarget target;
    if (playing || storeOnly) {
        // One lock covers both finding the cells and writing to them, so the pointers in `target`
        // stay good until the texts are stored.
        MutexLock lock(*shownSong, kWaitForever);
        if (!lock.taken() || !buildFormulaTarget(*shownSong, *shown, at, target)) return;
        popup.storeToCell(target);
        // The new texts are not evaluated on this path, so messages about the old ones are removed
        // here.
        editorCodeErrors().removeCell(cellKey(target.channel, target.row));
    } else {
        {
            MutexLock lock(*shownSong, kWaitForever);
            // This lock ends with the inner block, because evaluateCell takes the song lock
            // itself.
            if (!lock.taken() || !buildFormulaTarget(*shownSong, *shown, at, target)) return;
        }
        popup.evaluateCell(target);
    }
    grid->invalidate(target.channel, target.row, 0xFFFFFFFFu);
    // The formulas are kept on the group's leader. With the popup bound on track 5 and the leader
    // on track 4, both cells need redrawing.
    if (at.track != target.channel) grid->invalidate(at.track, target.row, 0xFFFFFFFFu);
    if (grid->edit.undo && recorded) grid->edit.undo->checkpoint(recorded, "Edit Formula.");
}

}  // namespace TQ
