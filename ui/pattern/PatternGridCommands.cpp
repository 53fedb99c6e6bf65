// The grid's commands ("PatternEditor.Pattern"): clipboard, selections, transposition, value
// edits, formulas, rows, notes and channels of one pattern, annotations, context help, and the
// cell context menu that offers them. The selection and clipboard do the cell work; this file
// chooses the operation, its arguments, the checkpoint text and the message.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/formula/SelectionFormulas.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/NormaliseCopy.h"
#include "engine/instruments/SampleData.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/MidiFileExport.h"
#include "engine/model/Module.h"
#include "engine/support/MessageSink.h"
#include "platform/Desktop.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Mutex.h"
#include "ui/toolkit/EditorSeams.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace TQ {

// Shared by the whole class, as a static member. doCommand sets the count to 0 when the id differs
// from the last one and raises it by 1 when the same id comes again, so a case sees 0 on the first
// press, 1 on the second, and so on. Passing id 0 also breaks a run, because the count is updated
// before that id is turned away.
DUVorudPatternUI::CommandRepeat DUVorudPatternUI::commandRepeat;
// Called by kCopy after the song lock is released and before the MIDI file is written. It may stay
// empty, as it is tested before the call.
std::function<void()> DUVorudPatternUI::midiWriteHook;

namespace {

// Command ids of the grid's context (and the root commands it runs on the grid).
namespace Id {
// The four transposition ids must stay consecutive and in this order: doCommand uses id -
// kTransposeUp as the index into its table of steps.
constexpr int kHelpContext = 16, kCopy = 19, kCut = 20, kPaste = 21, kPasteExternal = 22, kOverwrite = 23,
              kOverwriteHighlights = 24, kMix = 25, kClear = 26, kCopyXml = 27, kPasteXml = 28, kCopyAudio = 29,
              kTransposeUp = 63, kTransposeDown = 64, kTransposeUpOctave = 65, kTransposeDownOctave = 66,
              kSelectChannel = 67, kSelectionStart = 68, kSelectionEnd = 69, kSelectBlock = 70, kSelectNone = 71,
              kSelectionSwap = 72, kPickUpNote = 73, kSetInstrument = 74, kSetVolumePan = 76,
              kInterpolateVolumePan = 77, kClearVolumePan = 78, kClearOrphanedVolumePan = 79, kAmplifyVolume = 80,
              kRepeatAmplifyVolume = 81, kInterpolateEffects = 82, kClearEffects = 83, kDoubleSelection = 84,
              kHalveSelection = 85, kCycleEditMode = 86, kSelectAll = 133, kNoteInsert = 179, kRowInsert = 183,
              kRowDelete = 184, kEditAnnotation = 291, kApplyFormula = 300, kClearFormula = 302, kInsertChannel = 307,
              kDeleteChannel = 308;
}  // namespace Id

// Resizing the pattern and applying formulas inside a command wait this long for the lock.
constexpr int kStepLockMs = 1000;
constexpr int kMaxPatternRows = 256;
constexpr int kMaxSequence = 16384;  // positions a zoomed insertion or deletion moves at most
// contextMenu uses these two names to route a chosen entry: the first goes to commandAtCursor, the
// second to the editor's doContextCommand. editAnnotation also looks keys up under the first.
constexpr const char* kPatternContext = "PatternEditor.Pattern";
constexpr const char* kPanelContext = "PatternEditor";

void status(std::string_view text) { postMessage(text, kStatusMessage, -1.0f); }

// The sub-row of a row cell for writing (the cell itself for 0).
DUVorudSubrow* positionOf(DUVorudRow& cell, int subRow) {
    // A row cell is itself a sub-row by inheritance, so the main cell can be returned as it
    // stands. Callers get one pointer type for both cases and must test it for null.
    return subRow <= 0 ? static_cast<DUVorudSubrow*>(&cell) : Track::positionIn(cell, subRow);
}

// Cells from `at` to the end of a track, main cells and sub-rows in order, as zoom shows them.
void collectSequence(Track& track, const Position& at, const SubRowCounts& counts, std::vector<DUVorudSubrow*>& out) {
    out.clear();
    track.collectPositions(out, at.row, at.subrow, kMaxSequence, counts);
}

// One empty place at the sequence's first entry: every entry takes the one before it.
void shiftDown(std::vector<DUVorudSubrow*>& list) {
    // Runs from the end so that each source is read before it is overwritten: A, B, C becomes
    // empty, A, B, and C is lost. With zero or one entry the test fails at once, before the
    // wrapped index could be used.
    for (std::size_t i = list.size(); i-- > 1;) list[i]->assign(*list[i - 1]);
    if (!list.empty()) list[0]->clear();
}

// The first entry removed: every entry takes the one after it, the last becomes empty.
void shiftUp(std::vector<DUVorudSubrow*>& list) {
    // Runs forwards, the mirror of shiftDown: A, B, C becomes B, C, empty. Writing the test as i +
    // 1 < size keeps an empty list from wrapping the unsigned size.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i]->assign(*list[i + 1]);
    if (!list.empty()) list.back()->clear();
}

// The cell of a row deleted and the rows below pulled up one; the last row becomes empty.
void pullUp(Track& track, int at) {
    const int rows = track.rowCount();
    if (at < 0 || at >= rows) return;
    // Rows without a stored cell count as empty. When the row below has none, the cell here must
    // be deleted, or its old content would stay behind instead of the emptiness moving up.
    for (int r = at; r + 1 < rows; ++r) {
        if (const DUVorudRow* below = track.findCell(r + 1)) {
            if (DUVorudRow* here = track.row(r)) here->assign(*below);
        } else {
            track.deleteCell(r);
        }
    }
    // The last row has nothing below it to copy, so its cell is removed. The range test above
    // guarantees rows is at least 1 here; for the last row itself this is the whole operation.
    track.deleteCell(rows - 1);
}

// A sub-row of a row removed: the sub-rows after it move down one index.
void removeSubRow(Track& track, int row, int subRow) {
    DUVorudRow* cell = track.findCell(row);
    DUVorudRow::SubrowList* list = cell ? cell->subrows() : nullptr;
    if (!list) return;
    // Sub-rows carry their own index and may have gaps, so those after the removed one are
    // renumbered, not just shifted in the list: with indices 1, 2, 4, removing 2 leaves 1, 3. The
    // iterator is not advanced after erase, which already returns the next element.
    for (auto it = list->begin(); it != list->end();) {
        if (it->index == subRow) {
            it = list->erase(it);
            continue;
        }
        if (it->index > subRow) --it->index;
        ++it;
    }
    Track::dropEmptySubrows(*cell);
}

}  // namespace

// Moves a note by semitones and holds it within 0 to 119. The clamp loses information: 5 moved by
// -12 gives 0, and moving that by +12 gives 12, not 5. The empty value is compared as a whole
// before the low byte is taken as the note.
std::uint16_t transposedPitch(std::uint16_t pitch, int step) {
    if (pitch == Pitch::kEmpty) return pitch;
    const int note = pitch & 0xFF;
    // Ditto, cut and off are no notes: moved as numbers they would turn into one another.
    if (note >= Pitch::kDitto) return pitch;
    return static_cast<std::uint16_t>(std::clamp(note + step, 0, 119));
}

// Maps the cursor's column to the selection field it edits, for the context help and for clearing
// formulas. The volume column stands for panning while volumeColumnMode is 1. A track outside the
// grid gives 0, tested before the track indexes the column layouts.
int cursorFieldMask(const DUVorudEditInfo& edit) {
    const Position& k = edit.cursor;
    if (k.track < 0 || k.track >= kGridChannels) return 0;
    switch (edit.columns[k.track].kindOf(k.column)) {
        case ColumnKind::kPitch:
            return SelectionField::kPitch;
        // Both column kinds map to the same field, so a caller that must tell them apart, as the
        // context help does, has to ask for the column kind again.
        case ColumnKind::kNumber:
        case ColumnKind::kInstrument:
            return SelectionField::kInstrument;
        case ColumnKind::kVolume:
            return edit.volumeColumnMode == 1 ? SelectionField::kPan : SelectionField::kVolume;
        case ColumnKind::kEffect:
            return SelectionField::kEffect;
        default:
            return 0;
    }
}

// Runs one command and returns whether it was taken; a command that finds nothing to do still
// returns true. cursorCell is a working copy when commandAtCursor calls: changing it does not
// touch the pattern, and commandAtCursor compares and stores it afterwards. Commands on the
// selection or clipboard work on the pattern directly and leave the copy alone.
bool DUVorudPatternUI::doCommand(int id, DUVorudSubrow& cursorCell) {
    CommandRepeat& repeat = commandRepeat;
    repeat.count = repeat.id == id ? repeat.count + 1 : 0;
    repeat.id = id;
    const int again = repeat.count;
    if (id == 0) return false;

    // The view's own module comes first, then the engine's. Both may be missing, so song can be
    // null and the cases that need it test it.
    Module* song = module ? module : (edit.engine ? edit.engine->module : nullptr);
    Selection& sel = edit.selection;
    Clipboard& clip = edit.clipboard;
    const bool zoom = edit.subRowZoom != 0;
    // A copy, because extendTo calls clampCursor on the live cursor. An overwrite that extends the
    // pattern still lands at the position where the command began.
    const Position cursor = edit.cursor;
    const int rows = rowCount();
    // The history keeps the song's patterns: the shown one is recorded when it is one of them.
    const ModulePattern* recorded = song && pattern && pattern->index >= 0 ? song->pattern(pattern->index) : nullptr;
    if (recorded != pattern) recorded = nullptr;
    // Does nothing without a history or when the shown pattern is not the song's own; the command
    // itself still runs, it just leaves no history entry.
    const auto checkpoint = [&](const char* text) {
        if (edit.undo && recorded) edit.undo->checkpoint(recorded, text);
    };
    const auto redrawAll = [&] { invalidate(-1, -1, Dirty::kValues | Dirty::kFormula); };
    // Replaces the selection with the given corners on the shown pattern. normalise comes last,
    // after both corners are set, because the start and end commands can hand them over in either
    // order.
    const auto makeSelection = [&](Position start, Position end) {
        sel.bindPattern(pattern);
        if (pattern) sel.pattern = pattern->index;
        sel.setActive(true);
        sel.gesture = Selection::kNoGesture;
        sel.setStart(start);
        sel.setEnd(end);
        sel.normalise();
    };
    // An empty pattern gives row 0 instead of -1. The argument is not used: all channels share the
    // pattern's length.
    const auto lastRowOf = [&](int) { return std::max(0, rows - 1); };
    // The casts are required, since brace initialisation refuses to narrow an int to a 16-bit
    // member.
    const auto pos = [](int track, int column, int row, int subRow) {
        return Position{static_cast<std::int16_t>(track), static_cast<std::int16_t>(column),
                        static_cast<std::int16_t>(row), static_cast<std::int16_t>(subRow)};
    };

    // Held to the end of the command, unless a case releases it early as kCopy does.
    // commandAtCursor takes the lock anew afterwards to store the cursor cell.
    MutexLock lock(song, kWaitForever);
    const auto extendTo = [&](int wanted) {
        // Its own bounded wait: a song busy elsewhere keeps its length.
        MutexLock step(song, kStepLockMs);
        if (!song || !step.taken() || !pattern) return;
        // The wanted length is capped at 256: a 10-row clipboard at row 250 asks for 260 and gets
        // 256. The view is given the pattern again and the cursor clamped only after the length
        // has changed.
        pattern->setRowCount(std::min(wanted, kMaxPatternRows));
        edit.setPattern(pattern);
        clampCursor();
        redrawAll();
        if (editor) editor->refreshPlaybackState(1 | 2, pattern->index);
        status("Pattern extended to fit clipboard.");
    };

    switch (id) {
        case Id::kHelpContext: {
            // The numbers compared below are the field bits that cursorFieldMask returns. A column
            // with no page, such as the number column that shares the instrument bit, leaves the
            // name empty: no help opens, yet the command counts as handled.
            const int mask = cursorFieldMask(edit);
            std::string page;
            if (mask == 2) page = "PE_Pitch.htm";
            else if (mask == 4 && edit.columns[cursor.track].kindOf(cursor.column) == ColumnKind::kInstrument)
                page = "PE_Instrument.htm";
            else if (mask == 8 || mask == 16) page = "PE_Volume.htm";
            else if (mask == 64)
                page = cursor.subrow > 0 && cursorCell.effect.command == '.'
                           ? "FX_list_sub.htm"
                           : effectHelpPage(cursorCell.effect.command, cursorCell.effect.value());
            if (!page.empty() && editor) editor->openHelp(page.c_str());
            return true;
        }
        case Id::kCopy: {
            if (!sel.active()) return true;
            clip.copyFrom(&sel, zoom);
            // The MIDI file is made under the lock and written after it: the audio thread must
            // not wait for the disk.
            std::vector<std::uint8_t> bytes = song ? encodeMidiFile(*song, sel) : std::vector<std::uint8_t>();
            // After this line the song may change, so nothing below may read it; the encoded bytes
            // are a separate copy. Without a song, or when the encoding is empty, the file already
            // on disk is left alone.
            lock.release();
            if (midiWriteHook) midiWriteHook();
            std::string path;
            if (!bytes.empty() && getUserDataPath(path, "Quorvenda.mid"))
                System::replaceFile(path, bytes.data(), bytes.size());
            return true;
        }
        case Id::kCut:
            checkpoint("Cut to clipboard.");
            if (!sel.active()) return true;
            // The copy must come before the clear, or the clipboard would take the emptied cells.
            clip.copyFrom(&sel, zoom);
            sel.clear(SelectionField::kCell);
            redrawAll();
            return true;
        case Id::kPaste:
            checkpoint("Paste from clipboard.");
            // The sub-row counts are passed in zoom mode alone; outside it the clipboard gets null
            // and works without them.
            if (pattern && clip.active()) clip.insertAt(*pattern, cursor, zoom, zoom ? &sel.subRowCounts : nullptr);
            redrawAll();
            return true;
        case Id::kPasteExternal:
            checkpoint("Paste from external clipboard.");
            return true;
        case Id::kOverwrite: {
            // The height is 0 for an inactive clipboard, which also rules out the extension below.
            const int h = clip.active() ? clip.bounds().lastRow - clip.bounds().firstRow + 1 : 0;
            // The second press in a row lengthens a pattern that is too short. With 64 rows, the
            // cursor on row 60 and 8 clipboard rows, 60 + 8 = 68 is past the end: the first press
            // overwrites at the present length, the second extends to 68 and overwrites again. The
            // checkpoint comes before the extension so that it precedes the change of length.
            if (again == 1 && h > 0 && rows < cursor.row + h) {
                checkpoint("Overwrite from clipboard (extend).");
                extendTo(cursor.row + h);
            } else {
                checkpoint("Overwrite from clipboard.");
            }
            if (pattern && clip.active()) clip.overwriteAt(*pattern, cursor, zoom, zoom ? &sel.subRowCounts : nullptr);
            redrawAll();
            return true;
        }
        case Id::kOverwriteHighlights: {
            if (!clip.active() || !pattern) return true;
            const int h = clip.bounds().lastRow - clip.bounds().firstRow + 1;
            // The first press takes over the clipboard's row steps and anacrusis, the second
            // lengthens the pattern if the clipboard does not fit below the cursor. No cells are
            // written here; later presses do nothing.
            if (again == 0) {
                checkpoint("Overwrite from clipboard (highlights).");
                pattern->minorStep = clip.buffer().minorStep;
                pattern->majorStep = clip.buffer().majorStep;
                pattern->anacrusis = clip.buffer().anacrusis;
                edit.setPattern(pattern);
                redrawAll();
            } else if (again == 1 && rows < cursor.row + h) {
                checkpoint("Overwrite from clipboard (highlights, extend).");
                extendTo(cursor.row + h);
            }
            return true;
        }
        case Id::kMix:
            // The first press fills with kFillCells, and each further press in a row uses
            // kFillFields.
            checkpoint(again == 0 ? "Mix from clipboard." : "Mix from clipboard (fill all gaps).");
            if (pattern && clip.active())
                clip.mixAt(*pattern, cursor, again == 0 ? MixMode::kFillCells : MixMode::kFillFields, zoom,
                           zoom ? &sel.subRowCounts : nullptr);
            redrawAll();
            return true;
        case Id::kClear:
            checkpoint("Clear selection.");
            sel.clear(SelectionField::kCell);
            redrawAll();
            return true;
        case Id::kCopyXml: {
            if (!sel.active()) return true;
            // This also replaces the editor's own clipboard, which then serves as the source of
            // the XML text. The system clipboard is left alone if writing the XML fails.
            clip.copyFrom(&sel, zoom);
            std::string text;
            if (clip.writeXml(text)) setClipboardText(text);
            return true;
        }
        case Id::kPasteXml: {
            std::string text;
            // Tested before the checkpoint, so that an empty or unreadable clipboard adds no
            // history entry. It also means the buffer allocated below has at least one byte.
            if (!pattern || !getClipboardText(text) || text.empty()) return true;
            checkpoint("Paste from XML.");
            // readXml takes the selection as an argument, so without an active one a selection of
            // just the cursor position is made first. It stays active afterwards.
            if (!sel.active()) makeSelection(cursor, cursor);
            FileBuffer reader;
            if (!reader.allocate(static_cast<std::uint32_t>(text.size()))) return true;
            std::memcpy(reader.data, text.data(), text.size());
            clip.readXml(reader, sel);
            redrawAll();
            return true;
        }
        case Id::kCopyAudio: {
            if (!sel.active() || !edit.engine) return true;
            auto copy = std::make_unique<SampleData>();
            if (edit.engine->renderSelection(sel, *copy)) normaliseCopy(*copy);
            status("Copy Audio: the audio has no destination yet.");
            return true;
        }
        case Id::kTransposeUp:
        case Id::kTransposeDown:
        case Id::kTransposeUpOctave:
        case Id::kTransposeDownOctave: {
            static constexpr int kSteps[] = {1, -1, 12, -12};
            const int step = kSteps[id - Id::kTransposeUp];
            if (sel.active()) {
                checkpoint(step > 0 ? "Transpose selection up." : "Transpose selection down.");
                sel.offset(SelectionField::kPitch, step);
                redrawAll();
            } else {
                // The selection's rule: an instrument kept from transposition keeps its notes.
                const int n = cursorCell.instrument;
                const bool kept =
                    song && n >= 1 && n < kChainInstruments && song->instruments.at(n - 1).DisableTranspose != 0;
                // This changes the working copy. The write to the pattern, the redraw and the
                // checkpoint follow in commandAtCursor once it sees that the cell differs, which
                // is why this branch makes none of its own.
                if (!kept) cursorCell.pitch = transposedPitch(cursorCell.pitch, step);
            }
            return true;
        }
        case Id::kSelectChannel:
            // Presses in a row alternate: the cursor's channel on the first, the whole pattern on
            // the second, the channel again on the third.
            if (again % 2 == 0) makeSelection(pos(cursor.track, 0, 0, 0), pos(cursor.track, 0, lastRowOf(0), 0));
            else makeSelection(pos(0, 0, 0, 0), pos(channelCount - 1, 0, lastRowOf(0), 0));
            return true;
        case Id::kSelectAll:
            makeSelection(pos(0, 0, 0, 0), pos(channelCount - 1, 0, lastRowOf(0), 0));
            return true;
        case Id::kSelectionStart:
            if (sel.active()) makeSelection(cursor, sel.end());
            else makeSelection(cursor, cursor);
            return true;
        case Id::kSelectionEnd:
            makeSelection(sel.active() ? sel.start() : cursor, cursor);
            return true;
        // Selects a block from the cursor down that grows with each press in a row: by the minor
        // step until it is as long as the major step, then by the major step. With steps 4 and 16
        // the heights are 4, 8, 12, 16, 32, 48, cut at the end of the pattern. If the selection
        // was dropped in between, it starts over at one minor step.
        case Id::kSelectBlock: {
            if (!pattern) return true;
            int n = cursor.row + pattern->minorStep;
            if (again > 0 && sel.active()) {
                const int h = sel.lastRow - sel.firstRow + 1;
                n = cursor.row + h + (h < pattern->majorStep ? pattern->minorStep : pattern->majorStep);
            }
            const int e = std::min(n, rows);
            // The end row is part of the selection, so it is one less than the limit: 4 rows from
            // row 0 end at row 3.
            makeSelection(cursor, pos(cursor.track, 0, std::max(e - 1, 0), 0));
            return true;
        }
        case Id::kSelectNone:
            sel.setActive(false);
            sel.setGrabbed(false);
            sel.gesture = Selection::kNoGesture;
            return true;
        case Id::kSelectionSwap:
            checkpoint("Swap selection with data at cursor.");
            if (pattern && sel.active()) sel.swapWith(*pattern, cursor);
            redrawAll();
            return true;
        case Id::kPickUpNote:
            // The qualified call picks the base class's assign, so just the fields of a sub-row
            // are copied into the template. kSetVolumePan later takes its volume or panning from
            // there.
            edit.entryTemplate.DUVorudSubrow::assign(cursorCell);
            return true;
        case Id::kSetInstrument:
            // Works in two directions: with a selection the editor's current instrument is written
            // into the cells, without one the cursor cell's instrument becomes the current one. A
            // cell with no instrument changes nothing.
            if (sel.active()) {
                checkpoint("Set selection instrument.");
                sel.setValue(SelectionField::kInstrument, editor ? editor->currentInstrument : 0, zoom);
                redrawAll();
            } else if (editor && cursorCell.instrument > 0) {
                editor->selectInstrument(cursorCell.instrument, false);
            }
            return true;
        case Id::kSetVolumePan:
            if (!sel.active()) return true;
            if (edit.volumeColumnMode == 1) {
                checkpoint("Set selection panning.");
                sel.setValue(SelectionField::kPan, edit.entryTemplate.panning, zoom);
            } else {
                checkpoint("Set selection volume.");
                sel.setValue(SelectionField::kVolume, edit.entryTemplate.volume, zoom);
            }
            redrawAll();
            return true;
        case Id::kInterpolateVolumePan:
        case Id::kInterpolateEffects: {
            const bool effects = id == Id::kInterpolateEffects;
            if (!effects && !sel.active()) return true;
            checkpoint(effects ? "Interpolate effect." : "Interpolate volume.");
            const int mask = effects ? SelectionField::kEffect
                                     : (edit.volumeColumnMode == 1 ? SelectionField::kPan : SelectionField::kVolume);
            if (zoom) sel.interpolateSubRows(mask);
            else sel.interpolateRows(mask);
            redrawAll();
            return true;
        }
        case Id::kClearVolumePan:
            if (!sel.active()) return true;
            checkpoint("Clear volume.");
            sel.clear(edit.volumeColumnMode == 1 ? SelectionField::kPan : SelectionField::kVolume);
            redrawAll();
            return true;
        case Id::kClearOrphanedVolumePan:
            if (!sel.active()) return true;
            if (edit.volumeColumnMode == 1) {
                checkpoint("Clear orphaned pannings.");
                sel.clear(SelectionField::kPan, true);
            } else {
                checkpoint("Clear orphaned volumes.");
                sel.clear(SelectionField::kVolume, true);
            }
            redrawAll();
            return true;
        case Id::kAmplifyVolume: {
            // The inline control takes the percentage (entry applies it), centred in the main
            // frame (the grid's rectangle without one).
            if (!sel.active()) return true;
            IFrame* client = editor && editor->mainFrame ? editor->mainFrame->getClientFrame() : nullptr;
            // A main frame that is missing, or whose client area has no width yet, would centre
            // the control wrongly, so the grid's own rectangle serves instead.
            const Rect frame = client && client->getWindowRect().width() > 0 ? client->getWindowRect() : rect;
            // The height is two text rows but at least 16: a row height of 10 gives 20, one of 6
            // gives 16. The position is relative to the frame's corner: in a frame 1000 wide the
            // control runs from 400 to 600.
            const int w = 200, h = std::max(16, 2 * edit.metrics.rowHeight);
            const int left = (frame.width() - w) / 2, top = (frame.height() - h) / 2;
            inlineEditor.rect = {left, top, left + w, top + h};
            inlineEditor.isText = 0;
            inlineEditor.shown = 1;
            return true;
        }
        case Id::kRepeatAmplifyVolume:
            if (!sel.active()) return true;
            checkpoint("Amplify volume.");
            // Uses whatever percentage the inline control last held, without opening it; 150
            // becomes the factor 1.5. Dividing by 100.0 keeps the fraction.
            sel.amplify(inlineEditor.value / 100.0);
            redrawAll();
            return true;
        case Id::kClearEffects:
            checkpoint("Clear effect.");
            sel.clear(SelectionField::kEffect);
            redrawAll();
            return true;
        case Id::kDoubleSelection:
        case Id::kHalveSelection:
            if (!sel.active()) return true;
            checkpoint(id == Id::kDoubleSelection ? "Double selection length." : "Halve selection length.");
            if (id == Id::kDoubleSelection) sel.doubleLength();
            else sel.halveLength();
            redrawAll();
            return true;
        case Id::kCycleEditMode:
            // Besides the display, this mode decides whether the set, interpolate and clear
            // commands for the volume column act on volume or on panning. The message below reads
            // the new value.
            edit.volumeColumnMode = edit.volumeColumnMode == 1 ? 0 : 1;
            status(edit.volumeColumnMode == 0 ? "Volume editing mode." : "Panning editing mode.");
            updateColumns();
            invalidate(-1, -1, Dirty::kVolume);
            return true;
        case Id::kNoteInsert:
        case Id::kRowInsert:
        case Id::kRowDelete: {
            if (!pattern) return true;
            const bool remove = id == Id::kRowDelete;
            const bool allTracks = id != Id::kNoteInsert;
            checkpoint(remove ? "Delete row(s) from pattern."
                              : (allTracks ? "Insert row(s) in pattern." : "Insert note."));
            // One place at a position: in zoom the channel's sequence of cells and sub-rows moves;
            // else whole rows, or the sub-rows of the row from the cursor's one on.
            const auto once = [&](const Position& at) {
                for (int c = allTracks ? 0 : at.track; c <= (allTracks ? kGridChannels - 1 : at.track); ++c) {
                    // The slot is looked at first for the row commands, so channels without a
                    // track are skipped and track(c) is not called for them.
                    Track* track =
                        allTracks && !pattern->tracks[static_cast<std::size_t>(c)] ? nullptr : pattern->track(c);
                    if (!track) continue;
                    if (zoom) {
                        std::vector<DUVorudSubrow*> list;
                        // The list holds pointers to the cells in display order, so shifting
                        // copies contents between them and the cells stay where they are.
                        // tidyPositions then gets the same list and start, and must run before the
                        // list is collected again.
                        collectSequence(*track, at, sel.subRowCounts, list);
                        if (remove) shiftUp(list);
                        else shiftDown(list);
                        track->tidyPositions(list, at.row, at.subrow, sel.subRowCounts);
                    } else if (remove) {
                        if (at.subrow > 0) removeSubRow(*track, at.row, at.subrow);
                        else pullUp(*track, at.row);
                    } else {
                        track->insertRow(at.row, at.subrow);
                    }
                }
            };
            // Every step works at the same place, since a deletion pulls the next row into it:
            // with rows 4 to 6 selected, deleting at row 4 three times removes the original rows
            // 4, 5 and 6.
            if (allTracks && sel.active()) {
                // Once per selected row (position in zoom), at the selection's start; the count
                // is read again after each step.
                const Position at = pos(0, 0, sel.firstRow, zoom ? sel.firstSubRow : 0);
                // In zoom the position count covers all selected channels, so it is divided by
                // their number: 24 positions over 3 channels make 8 steps. The lower bound of 1
                // prevents a division by zero.
                for (int done = 0; done < (zoom ? sel.positionCount() / std::max(1, sel.lastTrack - sel.firstTrack + 1)
                                                : sel.lastRow - sel.firstRow + 1);
                     ++done)
                    once(at);
            } else {
                once(cursor);
            }
            redrawAll();
            return true;
        }
        case Id::kEditAnnotation:
            return editAnnotation(cursor);
        case Id::kApplyFormula: {
            checkpoint("Apply formula.");
            // A copy, so that applying at the cursor does not alter the user's selection. The
            // one-place selection made from the cursor still has to be bound to the pattern.
            Selection target = sel.active() ? sel : sel.atCursor(cursor);
            if (!sel.active()) target.bindPattern(pattern);
            MutexLock step(song, kStepLockMs);
            if (!song || !step.taken() || !pattern) return true;
            Formula::applySelectionFormulas(target, *song);
            redrawAll();
            return true;
        }
        case Id::kClearFormula: {
            // The first press does nothing. The second clears the formulas and the field under the
            // cursor, the third the formulas and the whole cell, and further presses do nothing
            // until another command breaks the run.
            if (again == 0 || again > 2) return true;
            checkpoint("Clear formula.");
            const int mask = again == 1 ? (cursorFieldMask(edit) | SelectionField::kFormulas)
                                        : (SelectionField::kCell | SelectionField::kFormulas);
            if (sel.active()) {
                sel.clear(mask);
            } else if (pattern) {
                Selection one = sel.atCursor(cursor);
                one.bindPattern(pattern);
                one.clear(mask);
            }
            redrawAll();
            return true;
        }
        case Id::kInsertChannel:
        case Id::kDeleteChannel:
            // The selection's first channel is the one inserted at or deleted. This test also
            // guards the two methods below, which use the pattern without checking it for null.
            if (!pattern || !sel.coversWholePattern()) return true;
            if (id == Id::kInsertChannel) {
                checkpoint("Insert Channel.");
                insertChannelInPattern(sel.firstTrack);
            } else {
                checkpoint("Delete Channel.");
                deleteChannelInPattern(sel.firstTrack);
            }
            redrawAll();
            return true;
        default:
            // Tells the caller that the id does not belong to the grid.
            return false;
    }
}

// Opens the annotation at the cursor for editing, or creates an empty one first. Returns false in
// one case, when the key should be typed as an effect instead; doCommand passes that on to its
// caller.
bool DUVorudPatternUI::editAnnotation(const Position& cursor) {
    Selection& sel = edit.selection;
    if (!pattern) return true;
    // On the effect command or its second digit the key is the effect '@': entry takes it.
    const TrackColumns& layout = edit.columns[cursor.track];
    // The column is checked against the layout's size before it indexes the character table.
    if (layout.kindOf(cursor.column) == ColumnKind::kEffect && cursor.column >= 0 &&
        cursor.column < TrackColumns::kChars && layout.chars[cursor.column].digit % 2 == 0) {
        KeyCode at;
        at.character = '@';
        at.translated = '@';
        // The command does not know which key started it, so it asks the key table whether '@' is
        // bound to this command. If it is not, '@' is still free for typing and the annotation
        // goes ahead.
        if (keyCommands().commandForKey(kPatternContext, at) == Id::kEditAnnotation) return false;
    }
    sel.gesture = Selection::kNoGesture;
    Annotations& list = pattern->annotations;
    if (list.find(cursor)) {
        const Annotation* a = list.find(cursor);
        setCursor(a->start);
        ensureCursorVisible(true);
        editingAnnotation = 1;
        return true;
    }
    Position first = cursor, last = cursor;
    // A selection counts only if the cursor lies inside it; then the annotation spans the whole
    // selection. Otherwise it covers the cursor's place alone.
    if (sel.active() && sel.contains(cursor)) {
        first = sel.start();
        last = sel.end();
        setCursor(first);
        ensureCursorVisible(true);
        // The cursor has moved to the selection's start, which may already carry an annotation.
        // That one is edited, so that no second one is laid on top of it.
        if (list.find(first)) {
            editingAnnotation = 1;
            return true;
        }
    }
    Annotation made(first, std::string());
    made.end = last;
    // Annotations are kept by channel and row; column and sub-row are set to 0 at both ends.
    made.start.column = made.end.column = 0;
    made.start.subrow = made.end.subrow = 0;
    list.insertSorted(made);
    list.set(1);
    sel.setActive(false);
    sel.gesture = Selection::kNoGesture;
    editingAnnotation = 1;
    invalidate(-1, -1, Dirty::kValues);
    return true;
}

// Shifts channel c and those after it one place to the right and leaves slot c empty. The content
// of the last channel, 63, is lost. The caller must hold the song's lock and pass a channel from 0
// to 63.
void DUVorudPatternUI::insertChannelInPattern(int c) {
    TrackSlots& t = pattern->tracks;
    t[63].reset();
    // Goes from the top down so that each track moves into a slot already vacated. Each track also
    // stores its own index, which must be kept equal to its slot.
    for (int i = 63; i > c; --i) {
        t[static_cast<std::size_t>(i)] = std::move(t[static_cast<std::size_t>(i - 1)]);
        if (t[static_cast<std::size_t>(i)]) t[static_cast<std::size_t>(i)]->index = i;
    }
    std::vector<Annotation>& items = pattern->annotations.items;
    // Annotations that start in the last channel go with it. This has to come before the
    // renumbering, which would otherwise push their start to 64.
    std::erase_if(items, [](const Annotation& a) { return a.start.track == 63; });
    for (Annotation& a : items) {
        if (a.start.track >= c) ++a.start.track;
        // The end is held at 63: inserting at 5 turns 3-6 into 3-7, 5-6 into 6-7, and 60-63 into
        // 61-63.
        if (a.end.track >= c && a.end.track != 63) ++a.end.track;
    }
    pattern->annotations.set(1);
}

// Drops channel c and closes the gap from the right, leaving slot 63 empty. The preconditions are
// those of insertChannelInPattern.
void DUVorudPatternUI::deleteChannelInPattern(int c) {
    TrackSlots& t = pattern->tracks;
    t[static_cast<std::size_t>(c)].reset();
    for (int i = c; i < 63; ++i) {
        t[static_cast<std::size_t>(i)] = std::move(t[static_cast<std::size_t>(i + 1)]);
        if (t[static_cast<std::size_t>(i)]) t[static_cast<std::size_t>(i)]->index = i;
    }
    std::vector<Annotation>& items = pattern->annotations.items;
    // An annotation goes only if it lies wholly in the deleted channel; one that reaches into its
    // neighbours is shortened below.
    std::erase_if(items, [c](const Annotation& a) { return a.start.track == c && a.end.track == c; });
    for (Annotation& a : items) {
        // Deleting channel 5 turns 5-7 into 5-6, because the old channel 6 now sits in 5; 6-8
        // becomes 5-7, 3-5 becomes 3-4, and 3-4 stays as it is.
        if (a.start.track == c) {
            --a.end.track;
        } else if (a.start.track > c) {
            --a.start.track;
            --a.end.track;
        } else if (a.end.track >= c) {
            --a.end.track;
        }
    }
    pattern->annotations.set(1);
}

// Runs a command on a copy of the cursor cell and stores the copy if the command changed it. A
// place with no stored cell is presented as an empty one, and nothing is created in the pattern
// unless there is something to store.
bool DUVorudPatternUI::commandAtCursor(int id) {
    const Position at = edit.cursor;
    Track* track = pattern && at.track >= 0 && at.track < kGridChannels
                       ? pattern->tracks[static_cast<std::size_t>(at.track)].get()
                       : nullptr;
    const DUVorudRow* stored = track ? track->findCell(at.row) : nullptr;
    const DUVorudSubrow* shown = stored && at.subrow > 0 ? stored->findSubrow(at.subrow) : stored;
    DUVorudSubrow before(at.subrow), cell(at.subrow);
    if (shown) {
        before.assign(*shown);
        cell.assign(*shown);
    }
    const bool handled = doCommand(id, cell);
    // Commands that edit the pattern themselves leave the copy equal to its first state and end
    // here. Without this test the old content would be written back over their result. The row is
    // checked again because the command may have changed the pattern.
    if (!handled || cell.equals(before) || !pattern || at.row < 0 || at.row >= rowCount()) return handled;
    Module* song = module ? module : (edit.engine ? edit.engine->module : nullptr);
    {
        MutexLock lock(song, kWaitForever);
        DUVorudRow* row = pattern->track(at.track) ? pattern->track(at.track)->row(at.row) : nullptr;
        DUVorudSubrow* target = row ? positionOf(*row, at.subrow) : nullptr;
        if (!target) return handled;
        target->assign(cell);
        // Comes after the assignment, since storing an empty cell can leave a sub-row with nothing
        // in it. target must not be used past this point.
        if (row) Track::dropEmptySubrows(*row);
    }
    invalidate(at.track, at.row, Dirty::kValues);
    const ModulePattern* recorded = song && pattern->index >= 0 ? song->pattern(pattern->index) : nullptr;
    if (edit.undo && recorded == pattern) edit.undo->checkpoint(recorded, "Miscellaneous Edit(s)");
    return handled;
}

void DUVorudPatternUI::contextMenu(PatternEditorSeam& panel, Point where) {
    if (!editor || !editor->mainFrame) return;
    // Kept in a local for the whole method, because the numbering below stores pointers to these
    // entries and to those of their submenus.
    const std::vector<DUVorudEditor::CommandMenuEntry> entries = editor->cellMenuEntries();
    if (entries.empty()) return;
    // The menu and, in the presenter's numbering (each menu's entries, then its submenus'), the
    // entry every number stands for.
    VSTMenu menu({where.x, where.y, where.x, where.y});
    std::vector<const DUVorudEditor::CommandMenuEntry*> numbered;
    // The lambda receives itself as an argument in order to recurse. Submenus are filled after the
    // whole list has been numbered: for A, Sub (X, Y), B the numbers are A 0, Sub 1, B 2, X 3, Y
    // 4. Filling them inside the loop would shift B and pair choices with the wrong commands.
    auto build = [&](auto& self, VSTMenu& into, const std::vector<DUVorudEditor::CommandMenuEntry>& list) -> void {
        std::vector<std::pair<VSTMenu*, const DUVorudEditor::CommandMenuEntry*>> submenus;
        for (const auto& e : list) {
            numbered.push_back(&e);
            if (e.isSubmenu) submenus.emplace_back(into.addSubmenu(e.caption.c_str(), 0, into.getRect()), &e);
            else if (e.id == 0) into.addItem(e.caption.c_str(), VSTMenu::kSeparator, 0);
            else into.addItem(e.caption.c_str(), 0, e.id);
        }
        for (auto& [sub, e] : submenus) self(self, *sub, e->submenu);
    };
    build(build, menu, entries);
    const int chosen = editor->mainFrame->popupMenu(menu);
    // A negative result or one past the table means no entry was chosen.
    if (chosen < 0 || chosen >= static_cast<int>(numbered.size())) return;
    const DUVorudEditor::CommandMenuEntry& item = *numbered[static_cast<std::size_t>(chosen)];
    if (item.isSubmenu || item.id == 0) return;

    // What the cursor cell held, to undo a timing effect that landed on a sub-row.
    const Position at = edit.cursor;
    // Read before the command runs, as the later steps need the old effect both to restore it and
    // to notice a change. A missing cell counts as a default effect.
    const DUVorudRow* stored = pattern ? pattern->trackAt(at.track).findCell(at.row) : nullptr;
    const DUVorudSubrow* old = stored && at.subrow > 0 ? stored->findSubrow(at.subrow) : stored;
    const DUVorudEffect before = old ? old->effect : DUVorudEffect{};

    // The editor gets the command first; the entry's context matters only if it declines.
    if (editor->doCommand(item.id)) {
        if (editor->mainFrame->getClientFrame()) editor->mainFrame->getClientFrame()->redraw();
    } else if (item.context == kPatternContext) {
        commandAtCursor(item.id);
        invalidate(-1, -1, Dirty::kValues | Dirty::kFormula);
    } else if (item.context == kPanelContext) {
        editor->doContextCommand(item.id, kPanelContext);
        panel.markDirty(true, -1);
    }

    // The command may have shortened the pattern or removed the cell, so position and cell are
    // looked up anew, not taken from the pointers found before.
    if (!pattern || at.row < 0 || at.row >= rowCount()) return;
    Module* song = module ? module : (edit.engine ? edit.engine->module : nullptr);
    MutexLock lock(song, kWaitForever);
    Track* track = pattern->tracks[static_cast<std::size_t>(at.track)].get();
    DUVorudRow* cell = track ? track->findCell(at.row) : nullptr;
    if (!cell) return;
    DUVorudSubrow* now = at.subrow > 0 ? cell->findSubrow(at.subrow) : cell;
    // Timing belongs to rows: the sub-row's effect is put back.
    if (edit.subRowZoom && at.subrow > 0 && now && cell->hasFilledSubrows() &&
        Clipboard::takeBackSubRowTimingEffect(now->effect, before)) {
        setCursor(at);
        ensureCursorVisible(true);
    }
    // Copied before the next line, which may remove the very sub-row that now points to.
    const DUVorudEffect after = now ? now->effect : DUVorudEffect{};
    Track::dropEmptySubrows(*cell);
    const bool changed = after.command != before.command || after.high != before.high || after.low != before.low;
    // Both the old and the new effect are examined, because removing a timing effect alters
    // playback as much as adding one. An effect put back above equals the old one and causes no
    // refresh.
    if (changed && (Clipboard::isTimingEffect(before.command, before.high) ||
                    Clipboard::isTimingEffect(after.command, after.high)))
        editor->refreshPlaybackState(1 | 2, pattern->index);
}

}  // namespace TQ
