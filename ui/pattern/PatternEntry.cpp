// The grid's key entry: notes from the piano keys or note letters, octaves, instrument labels,
// volume and panning digits, effect letters and their hexadecimal parameters, Delete and
// Backspace, the Alt value keys on the selection, the inline value control and the text of the
// annotation being edited. Each key runs under the song's lock (the audio thread reads the
// cells it changes) and ends with one tidy-up of the cursor row and at most one undo checkpoint.
// User-interface thread only.
#include "ui/pattern/PatternUI.h"

#include "engine/cells/ModelLimits.h"
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/core/Preferences.h"
#include "engine/instruments/Instruments.h"
#include "engine/model/Clipboard.h"
#include "engine/model/Module.h"
#include "engine/support/MessageSink.h"
#include "platform/Mutex.h"
#include "ui/toolkit/Control.h"
#include "ui/toolkit/EditorSeams.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace TQ {

namespace {

constexpr int kCtrl = KeyModifier::kControl, kAlt = KeyModifier::kAlt, kShift = KeyModifier::kShift;
constexpr int kTopNote = 119;  // B-9: no key stores a higher pitch
// Upper bound on the positions that a delete in the zoomed view collects from one track.
constexpr int kMaxZoomEntries = 16384;

// Ids of the "PatternEditor.Pattern.NoteEntry" context.
namespace EntryId {
constexpr int kFirstPiano = 95;     // C-0
constexpr int kLastLowPiano = 118;  // B-1
constexpr int kLastPiano = 123;     // E-2: only up to base octave 7
constexpr int kNoteClear = 124, kNoteMask = 125, kNoteOff = 126, kNoteCut = 127, kNoteDitto = 128, kNoteAudition = 129,
              kRowAudition = 130;
}  // namespace EntryId

// Names under which keyCommands() looks up a key. The note context is asked first and only where a
// field accepts entry; the pattern context supplies the grid's general commands.
constexpr const char* kNoteEntryContext = "PatternEditor.Pattern.NoteEntry";
constexpr const char* kPatternContext = "PatternEditor.Pattern";

// The annotation colours Ctrl+0 .. Ctrl+9 give.
constexpr std::array<std::uint32_t, 10> kAnnotationColours = {0xFFFFFFFF, 0xFF7F7FFF, 0x7FFF7FFF, 0xFFFF7FFF,
                                                              0x81C4FFFF, 0xFFB27FFF, 0xC080FFFF, 0xA0E0DFFF,
                                                              0x7F7F7FFF, 0xAFAFAFFF};

// The note names' letters, C- C# D- D# E- F- F# G- G# A- A# B-: letter entry takes the first
// name of the letter.
constexpr char kNoteLetters[12] = {'c', 'c', 'd', 'd', 'e', 'f', 'f', 'g', 'g', 'a', 'a', 'b'};

// Folds plain A to Z and leaves any other code as it is.
int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// '7' gives 7 and 'c' gives 12. Anything else, capitals included, gives -1, which valueKey takes
// as a key that is not its own.
int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isTimingEffect(const DUVorudEffect& e) { return Clipboard::isTimingEffect(e.command, e.high); }

// Compares the command and both parameter digits; the terminator is left out.
bool sameEffect(const DUVorudEffect& a, const DUVorudEffect& b) {
    return a.command == b.command && a.high == b.high && a.low == b.low;
}

// Compares stored values only. The sub-row index and the code characters are left out, so a change
// in those alone does not count as an edit.
bool sameFields(const DUVorudSubrow& a, const DUVorudSubrow& b) {
    return a.pitch == b.pitch && a.instrument == b.instrument && a.volume == b.volume && a.panning == b.panning &&
           a.depth == b.depth && sameEffect(a.effect, b.effect);
}

// Whether two rows differ in any field, formula or sub-row.
bool rowsDiffer(const DUVorudRow& a, const DUVorudRow& b) {
    if (!a.equals(b)) return true;
    const DUVorudRow::SubrowList* x = a.subrows();
    const DUVorudRow::SubrowList* y = b.subrows();
    // Two rows without sub-row lists match. A missing list and an existing but empty one count as
    // different. Otherwise the lists are compared pairwise in stored order, by index and content.
    if (!x && !y) return false;
    if (!x || !y || x->size() != y->size()) return true;
    for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j)
        if (i->index != j->index || !i->equals(*j)) return true;
    return false;
}

// The field under the cursor holds a value.
bool fieldHolds(const DUVorudSubrow& cell, int mask) {
    // Expects a single field. No field, or several combined, gives false. For an effect the
    // command alone decides; parameter digits under an empty command do not count.
    switch (mask) {
        case SelectionField::kPitch:
            return cell.DUVorudSubrow::hasPitch();
        case SelectionField::kInstrument:
            return cell.instrument != 0;
        case SelectionField::kVolume:
            return cell.volume >= 0;
        case SelectionField::kPan:
            return cell.panning >= 0;
        case SelectionField::kEffect:
            return cell.effect.command != '.';
        default:
            return false;
    }
}

// Writes each field's empty value: -1 for volume and panning because 0 is a real level there, 0
// for the instrument because numbers start at 1, and '.' with "00" for the effect.
void clearField(DUVorudSubrow& cell, int mask) {
    switch (mask) {
        case SelectionField::kPitch:
            cell.pitch = Pitch::kEmpty;
            break;
        case SelectionField::kInstrument:
            cell.instrument = 0;
            cell.code[0] = cell.code[1] = 0;
            break;
        case SelectionField::kVolume:
            cell.volume = -1;
            break;
        case SelectionField::kPan:
            cell.panning = -1;
            break;
        case SelectionField::kEffect:
            cell.effect.command = '.';
            cell.effect.high = cell.effect.low = '0';
            break;
        default:
            break;
    }
}

// Records an undo checkpoint of the shown pattern, which is one of the song's.
void recordEdit(Undo* undo, Module* song, const Pattern* shown, const char* text) {
    // Does nothing without an undo store, song or pattern, or when the index is outside the song.
    if (!undo || !song || !shown || shown->index < 0 || shown->index >= kMaxPatterns) return;
    // The pattern at that index must be the very object shown. A pattern that merely carries the
    // same index gets no checkpoint.
    const ModulePattern* own = song->patterns[static_cast<std::size_t>(shown->index)].get();
    if (own == shown) undo->checkpoint(own, text);
}

// Moves the cells of a track below `row` up by one; the last row becomes empty.
void pullRowsUp(Track& track, int row) {
    // With 64 rows and row 10, row 11 goes to 10 and so on up to 63 to 62, and then 63 is deleted.
    // The copying must go upwards from the gap, or a row would be overwritten before it was moved.
    const int last = track.rowCount() - 1;
    for (int r = row; r < last; ++r) {
        if (const DUVorudRow* below = track.findCell(r + 1)) {
            if (DUVorudRow* here = track.row(r)) here->assign(*below);
        } else {
            // A row that has no cell stays without one after the move, instead of turning into a
            // stored empty cell.
            track.deleteCell(r);
        }
    }
    if (last >= row) track.deleteCell(last);
}

}  // namespace

// Working state of a single key press, passed through the stages and read by the tail and by the
// test for an edit. The pointer to the linked cell is good only until the tail drops empty
// sub-rows, which is why track and sub-row are stored beside it.
struct DUVorudPatternUI::EntryKey {
    KeyCode key;
    int mods = 0;       // Shift, Alt and Ctrl only
    int character = 0;  // the typed character: the produced one, else the base one
    // Makes the key count as an edit without comparing cells, since a delete can change rows or
    // channels away from the cursor.
    bool deleted = false;
    // A key that cursorKey took is not passed to followKeySelection in the tail.
    bool cursorKeyTaken = false;
    DUVorudSubrow* linked = nullptr;  // the cell whose other fields the entry wrote
    // Copy taken before the entry writes. The tail uses it to take an effect back and to see
    // whether timing changed.
    DUVorudEffect linkedEffectBefore;
    bool timingEffectChanged = false;  // set by the tail, before it drops empty sub-rows
    std::int16_t linkedTrack = -1;
    std::int16_t linkedSubRow = 0;  // 0: the linked cell is a row cell
};

// A channel outside the song, or a leader number out of range, counts as its own leader, so
// callers with a valid channel can index with the result.
int DUVorudPatternUI::leaderOf(int channel) const {
    const Module* song = module ? module : editedSong();
    if (!song || channel < 0 || channel >= kChannels) return channel;
    const int leader = song->channels[static_cast<std::size_t>(channel)].groupLeader;
    return leader >= 0 && leader < kChannels ? leader : channel;
}

// Finds the cell under the cursor. With create false it returns null for anything not stored yet
// and makes nothing; with create true it builds track, row and sub-row as needed. Moving the
// cursor changes which cell comes back, so callers fetch the cell before they advance.
DUVorudSubrow* DUVorudPatternUI::cursorCell(bool create) {
    const Position& k = edit.cursor;
    if (!pattern || k.track < 0 || k.track >= kChannels || k.row < 0 || k.row >= pattern->rowCount()) return nullptr;
    Track* track = create ? pattern->track(k.track) : nullptr;
    DUVorudRow* row = create ? (track ? track->row(k.row) : nullptr) : nullptr;
    if (!create) {
        // Reads the slot directly, so that a mere look does not create a track.
        Track* existing = pattern->tracks[static_cast<std::size_t>(k.track)].get();
        row = existing ? existing->findCell(k.row) : nullptr;
    }
    if (!row) return nullptr;
    // The row is itself the cell for sub-row 0; only higher numbers live in its list.
    if (k.subrow <= 0) return row;
    return create ? Track::positionIn(*row, k.subrow) : row->findSubrow(k.subrow);
}

// In a group the pitch belongs to the cursor's channel, while instrument, volume and effect belong
// to the leader's cell on the same row and sub-row. This finds the latter; without a group both
// are the same cell.
DUVorudSubrow* DUVorudPatternUI::linkedCell(bool create) {
    const Position& k = edit.cursor;
    const int leader = leaderOf(k.track);
    if (leader == k.track) return cursorCell(create);
    if (!pattern || k.row < 0 || k.row >= pattern->rowCount()) return nullptr;
    Track* track = pattern->track(leader);
    DUVorudRow* row = track ? (create ? track->row(k.row) : track->findCell(k.row)) : nullptr;
    if (!row) return nullptr;
    if (k.subrow <= 0) return row;
    return create ? Track::positionIn(*row, k.subrow) : row->findSubrow(k.subrow);
}

// Offers a key to the stages in a fixed order, and the first that takes it ends the search. Before
// that it copies the cursor's row and cell, and afterwards it compares them with what is stored,
// so the stages need not report what they changed. The result tells the caller whether the key was
// used.
bool DUVorudPatternUI::noteEntry(const KeyCode& key) {
    if (key.released || !pattern) return false;
    // Stage 0: a modifier pressed while a block is dragged changes the mode shown.
    if (edit.selection.grabbed()) showDragHint();

    // The audio thread reads what a key changes: the whole key runs under the song's lock.
    Module* song = module ? module : editedSong();
    // The optional keeps the lock until the function returns, through the comparison and the
    // checkpoint. Without a song nothing is locked.
    std::optional<MutexLock> lock;
    if (song) lock.emplace(*song, kWaitForever);

    // The value control and the annotation text receive keys before anything else, so that typing
    // there does not trigger commands or enter notes. Both record their own checkpoints.
    if (inlineEditor.shown) return inlineControlKey(key);
    if (editingAnnotation) {
        annotationKey(key);
        return true;
    }

    EntryKey k;
    k.key = key;
    k.mods = key.modifiers & (kShift | kAlt | kCtrl);
    // Prefers the character the key produced and falls back to the base character when there is
    // none or it is not a plain one.
    k.character = key.translated != 0 && key.translated != KeyCode::kOtherCharacter ? key.translated : key.character;

    // What the tail compares: the cursor row and cell as they were.
    const Position at = edit.cursor;
    const DUVorudSubrow* before = cursorCell(false);
    // A copy, because the stages may change or drop the cell the pointer refers to. A missing cell
    // is represented by a blank one, so that creating an empty cell does not look like a change.
    const DUVorudSubrow cellBefore = before ? DUVorudSubrow(*before) : DUVorudSubrow(at.subrow);
    const DUVorudRow* rowBefore = nullptr;
    if (at.track >= 0 && at.track < kChannels && at.row >= 0 && pattern->tracks[static_cast<std::size_t>(at.track)])
        rowBefore = pattern->tracks[static_cast<std::size_t>(at.track)]->findCell(at.row);
    const DUVorudRow rowCopy = rowBefore ? DUVorudRow(*rowBefore) : DUVorudRow(at.row);
    const bool hadRow = rowBefore != nullptr;

    // The Alt keys go first, then the note column. The second is not asked when the first took the
    // key.
    bool taken = altValueKey(k) || noteColumnKey(k);
    if (!taken) {
        // Stage 6: the grid's commands.
        const int id = keyCommands().commandForKey(kPatternContext, key);
        if (id > 0) {
            const Position& c = edit.cursor;
            // Looking up the row this way may create it. The comparison further down allows for
            // that: a row that is new but empty is no edit.
            Track* track = c.track >= 0 && c.track < kChannels ? pattern->track(c.track) : nullptr;
            DUVorudRow* row = track ? track->row(c.row) : nullptr;
            DUVorudRow none;
            taken = doCommand(id, row ? *row : none);
        }
    }
    // Comes after the commands, so a binding for Delete or Backspace takes precedence over the
    // built-in behaviour.
    if (!taken) taken = deleteKey(k);
    if (!taken) {
        k.cursorKeyTaken = cursorKey(key);
        taken = k.cursorKeyTaken;
    }
    // Typed values come last. A letter bound to a command or used by the cursor keys never reaches
    // a field.
    if (!taken) taken = valueKey(k);

    // Runs for keys nobody took as well, since it also updates the selection.
    entryTail(k);

    // The key counts as an edit when it deleted, or when the cursor row or cell changed. A key
    // that changed nothing stores no checkpoint, so that moving about leaves a song unedited.
    bool changed = k.deleted;
    // Checked against the row count as it is now, because a command may have shortened the
    // pattern.
    const bool onPattern = at.track >= 0 && at.track < kChannels && at.row >= 0 && at.row < pattern->rowCount();
    if (!changed && onPattern) {
        Track* track = pattern->tracks[static_cast<std::size_t>(at.track)].get();
        const DUVorudRow* rowAfter = track && at.row >= 0 ? track->findCell(at.row) : nullptr;
        const bool hasRow = rowAfter != nullptr;
        if (hasRow != hadRow) {
            // A row that appeared or vanished matters only if it held something.
            changed = hasRow ? !rowAfter->isEmpty() || !rowCopy.isEmpty() : !rowCopy.isEmpty();
        } else if (hasRow) {
            changed = rowsDiffer(*rowAfter, rowCopy);
        }
        // The entry has usually moved the cursor on. It is put back for a moment so that
        // cursorCell finds the cell that was edited, and then restored.
        const Position saved = edit.cursor;
        edit.cursor = at;
        const DUVorudSubrow* cellAfter = cursorCell(false);
        edit.cursor = saved;
        if (!changed) changed = !sameFields(cellAfter ? *cellAfter : DUVorudSubrow(at.subrow), cellBefore);
    }
    if (changed) {
        recordEdit(edit.undo, module ? module : editedSong(), pattern, "Miscellaneous Edit(s)");
        // Redraws the row where the key began; after a delete the whole grid follows, since rows
        // may have moved.
        invalidate(at.track, at.row, Dirty::kValues);
        if (k.deleted) invalidate(-1, -1, Dirty::kValues);
        // Needed only when an effect that steers the song's timing was added, removed or altered.
        if (k.timingEffectChanged && editor) editor->refreshPlaybackState(1 | 2, pattern->index);
    }
    return taken;
}

// ---- Stage 1: the inline value control

bool DUVorudPatternUI::inlineControlKey(const KeyCode& key) {
    // Takes every key while the control is open, used or not, so none reaches the grid behind it.
    // Escape closes it without touching the pattern; Enter closes it and applies the value.
    InlineEditor& control = inlineEditor;
    if (key.virtualKey == VirtualKey::kEscape) {
        control.shown = 0;
        invalidate(-1, -1, Dirty::kValues);
        return true;
    }
    if (control.isText) {
        const std::size_t length = std::strlen(control.text);
        // Backspace shortens the text by one character. Enter is kept out of the text, and a
        // character is added only if the terminator still fits behind it.
        if (key.virtualKey == VirtualKey::kBackspace) {
            if (length > 0) control.text[length - 1] = 0;
        } else if (key.virtualKey != VirtualKey::kEnter && key.translated >= 32 &&
                   key.translated != KeyCode::kOtherCharacter && length + 1 < sizeof control.text) {
            control.text[length] = static_cast<char>(key.translated);
            control.text[length + 1] = 0;
        }
        // Keeps the number in step with the text: "120" gives 120, and an empty text gives 0.
        control.value = std::atoi(control.text);
    } else if (control.slider) {
        control.slider->onKey(key);
        control.value = control.slider->getValue();
    }
    if (key.virtualKey == VirtualKey::kEnter) {
        control.shown = 0;
        Selection& s = edit.selection;
        // The selection must be tied to the shown pattern before it changes cells.
        s.bindPattern(pattern);
        // The value is a percentage: 150 multiplies by 1.5 and 100 leaves the volumes as they are.
        s.amplify(control.value / 100.0);
        recordEdit(edit.undo, module ? module : editedSong(), pattern, "Amplify volume.");
    }
    invalidate(-1, -1, Dirty::kValues);
    return true;
}

// ---- Stage 2: the annotation's text

void DUVorudPatternUI::annotationKey(const KeyCode& key) {
    Annotations& list = pattern->annotations;
    // The annotation is looked up again for each key by the cursor's position. If there is none,
    // the edit mode ends instead of writing somewhere else.
    const auto found = list.at(edit.cursor);
    if (found == list.items.end()) {
        editingAnnotation = 0;
        invalidate(-1, -1, Dirty::kValues);
        return;
    }
    const int mods = key.modifiers & (kShift | kAlt | kCtrl);
    // Ends the editing and stores a single checkpoint. The characters typed before it stored none,
    // so undo takes back the whole text at once.
    const auto finish = [&](const char* text) {
        editingAnnotation = 0;
        ensureCursorVisible(true);
        recordEdit(edit.undo, module ? module : editedSong(), pattern, text);
    };
    if (key.virtualKey == VirtualKey::kBackspace) {
        // Backspace on an already empty text removes the annotation itself. The iterator is dead
        // after the erase, so nothing may use it from there on.
        if (found->text.empty()) {
            list.items.erase(found);
            list.set(1);
            finish("Remove Annotation");
        } else {
            found->text.pop_back();
            list.set(1);
        }
    } else if (key.virtualKey == VirtualKey::kEscape || key.virtualKey == VirtualKey::kEnter) {
        finish("Add/Edit Annotation");
    } else if (mods == kCtrl && key.character >= '0' && key.character <= '9') {
        found->colour = kAnnotationColours[static_cast<std::size_t>(key.character - '0')];
        list.set(1);
    } else if (key.translated >= 32 && key.translated != KeyCode::kOtherCharacter) {
        found->text.push_back(static_cast<char>(key.translated));
        list.set(1);
    }
    invalidate(-1, -1, Dirty::kValues);
}

// ---- Stage 3: the Alt value keys over the selection

bool DUVorudPatternUI::altValueKey(EntryKey& k) {
    // Value commands that need Alt. Returning false passes the key on to the later stages, while
    // true without a change uses it up, for instance when the cursor is on no field.
    if (!(k.mods & kAlt)) return false;
    const int vk = k.key.virtualKey;
    const int mask = cursorFieldMask(edit);
    Selection& s = edit.selection;
    s.bindPattern(pattern);
    const bool zoom = edit.subRowZoom != 0;
    const auto checkpoint = [&](const char* text) {
        recordEdit(edit.undo, module ? module : editedSong(), pattern, text);
    };
    if (vk == VirtualKey::kUp || vk == VirtualKey::kDown) {
        if (k.mods & kCtrl) return false;  // Ctrl+Alt jumps the cursor to data
        if (mask == 0) return true;
        // Shift makes the step an octave of 12 for pitches and 8 for the other fields; Down uses
        // the same amount negated.
        const int step = (k.mods & kShift) ? (mask == SelectionField::kPitch ? 12 : 8) : 1;
        // Without a selection, a selection of the cursor's cell alone takes its place. The
        // selection shown on screen stays as it was.
        Selection target = s.active() ? s : s.atCursor(edit.cursor);
        target.offset(mask, vk == VirtualKey::kUp ? step : -step);
        invalidate(-1, -1, Dirty::kValues);
        return true;
    }
    switch (lower(k.key.character)) {
        case 's': {
            if (mask == 0) return true;
            // The value written is the field's current scratch value, not one read from the
            // pattern.
            const int value = edit.scratchField(mask);
            if (s.active()) {
                checkpoint("Set selection value.");
                s.setValue(mask, value, zoom);
            } else {
                // For a single cell no checkpoint is stored here. The cell is the one under the
                // cursor, so the comparison in noteEntry notices the change.
                Selection one = s.atCursor(edit.cursor);
                one.setValue(mask, value, zoom);
            }
            break;
        }
        case 'i':
            // Interpolation needs a block and a field; without either the key is used up and
            // nothing happens.
            if (!s.active() || mask == 0) return true;
            checkpoint("Interpolate selection values.");
            if (zoom) s.interpolateSubRows(mask);
            else s.interpolateRows(mask);
            break;
        case 'x': {
            if (!s.active()) return true;
            const bool withFormulas = (k.mods & kShift) != 0;
            // The first press clears just the field under the cursor. Holding the key until it
            // repeats clears the whole cells. Shift includes the formulas in both cases.
            if (k.key.repeat != 0) {
                checkpoint(withFormulas ? "Clear selection formulas." : "Clear selection.");
                s.clear(withFormulas ? SelectionField::kCell | SelectionField::kFormulas : SelectionField::kCell);
            } else {
                if (mask == 0) return true;
                checkpoint(withFormulas ? "Clear selection formulas." : "Clear selection values.");
                s.clear(withFormulas ? mask | SelectionField::kFormulas : mask);
            }
            break;
        }
        default:
            return false;
    }
    invalidate(-1, -1, Dirty::kValues);
    return true;
}

// ---- Stage 5: the note column

void DUVorudPatternUI::auditionEntry(const EntryKey& k, const DUVorudSubrow& cell) {
    // Plays what the entry amounts to: instrument, volume and effect from the linked cell and the
    // pitch from the cursor's own. Without the merge, a note in a group's second channel would
    // sound without its instrument.
    Engine* e = edit.engine;
    if (!e) return;
    DUVorudSubrow played(0);
    played.assign(k.linked ? *k.linked : cell);
    played.pitch = cell.pitch;
    // With channelCount 1 the number after the last channel is passed in place of a real one.
    e->auditionCell(played, channelCount == 1 ? kChannels : edit.cursor.track);
}

void DUVorudPatternUI::enterPitch(EntryKey& k, int pitch) {
    // Pitches are 7 bits wide and 120..127 are no notes: a key past B-9 stores nothing.
    if (pitch > kTopNote) return;
    // Both cells are created before anything is written, so a failure leaves the pattern without
    // half an entry.
    DUVorudSubrow* cell = cursorCell(true);
    DUVorudSubrow* linked = linkedCell(true);
    if (!cell || !linked) return;
    k.linked = linked;
    // Must be saved before the fields below are written, or the tail would compare the new effect
    // with itself.
    k.linkedEffectBefore = linked->effect;
    k.linkedTrack = static_cast<std::int16_t>(leaderOf(edit.cursor.track));
    k.linkedSubRow = edit.cursor.subrow;

    // The template remembers the last value entered in each field; marked columns repeat it with
    // the next note.
    DUVorudRow& last = edit.entryTemplate;
    cell->pitch = pitch < 0 ? Pitch::kEmpty : static_cast<std::uint16_t>(pitch);
    last.pitch = cell->pitch;
    const Module* song = module ? module : editedSong();
    // A channel with a fixed instrument takes none from the editor, even if the instrument column
    // is marked.
    const int fixed = song ? song->channels[static_cast<std::size_t>(k.linkedTrack)].instrument : 0;
    if (edit.columnMarks[ColumnKind::kInstrument] && fixed == 0) {
        const int current = editor ? editor->currentInstrument : 0;
        linked->instrument = static_cast<std::int16_t>(current);
        // The two code characters go with the instrument and are cleared whenever its number is
        // set.
        linked->code[0] = linked->code[1] = 0;
        last.instrument = linked->instrument;
    }
    if (edit.columnMarks[ColumnKind::kVolume]) {
        linked->volume = last.volume;
        linked->panning = last.panning;
        linked->depth = last.depth;
    }
    const bool effectMarked = edit.columnMarks[ColumnKind::kEffect] != 0;
    if (effectMarked) {
        linked->effect.command = last.effect.command;
        linked->effect.high = last.effect.high;
        linked->effect.low = last.effect.low;
        linked->effect.terminator = last.effect.terminator;
    }
    // A note keyed while the song or pattern plays and the editor follows lands on its tick: a
    // note delay by the ticks the playing row has run.
    Engine* e = edit.engine;
    // Applies only if the effect column is marked, the follow preference is on and the transport
    // is in song mode or above.
    if (effectMarked && e && e->preferences().followpattern && e->transport().mode() >= TransportMode::song &&
        e->slots()) {
        // The first playing slot gives the tick, or the first slot of all if none is playing.
        const PlaybackSlot* playing = nullptr;
        for (const auto& slot : e->slots()->slots)
            if (slot->state == SlotState::playing) {
                playing = slot.get();
                break;
            }
        if (!playing && !e->slots()->slots.empty()) playing = e->slots()->slots.front().get();
        const int tick = playing ? playing->tick : 0;
        // The delay has a single digit for its ticks, so 1 to 15 fit; tick 0 needs none. At tick 5
        // the effect becomes S, D, 5 and replaces the one just copied from the template. The
        // template keeps its own effect, so the delay is not repeated with the next note.
        if (tick >= 1 && tick <= 15) {
            linked->effect.command = 'S';
            linked->effect.high = 'D';
            linked->effect.low = DUVorudEffect::digits(tick)[1];
        }
    }
    auditionEntry(k, *cell);
    // Comes last, because cells are found through the cursor and moving it earlier would lose the
    // one being written.
    advanceAfterEntry();
}

bool DUVorudPatternUI::noteColumnKey(EntryKey& k) {
    const Position& at = edit.cursor;
    if (at.track < 0 || at.track >= kChannels) return false;
    const TrackColumns& layout = edit.columns[at.track];
    // Only the first position of the pitch field takes notes. The octave digit in the same field
    // is handled by valueKey.
    if (layout.kindOf(at.column) != ColumnKind::kPitch || layout.chars[at.column].digit != 0) return false;

    const int octave = std::clamp(editor ? editor->baseOctave : 4, 0, 9);
    const Engine* e = edit.engine;
    const int inputMode = e ? e->preferences().midiinmode : 0;
    int id = keyCommands().commandForKey(kNoteEntryContext, k.key);
    if (id >= EntryId::kFirstPiano && id <= EntryId::kLastPiano) {
        // In input mode 2 notes come from letters, so piano bindings are dropped and the key is
        // read as a letter below.
        if (inputMode == 2) {
            id = 0;
        } else if (id > EntryId::kLastLowPiano && octave > 7) {
            // Base octave 8 with the first key of the upper range would give 8 * 12 + 24 = 120,
            // one above the top note.
            return false;  // above the keyboard's range: the key is the grid commands'
        } else {
            // At base octave 4 the first piano key gives 48 and the key four places on gives 52.
            enterPitch(k, octave * 12 + (id - EntryId::kFirstPiano));
            return true;
        }
    }
    if (id == 0 && inputMode == 2) {
        // The base character is used so that Shift can mean a sharp: 'd' at octave 4 gives 48 + 2
        // = 50 and Shift+'d' gives 51.
        const int letter = k.key.character;
        if (letter < 'a' || letter > 'z' || (k.mods & (kAlt | kCtrl))) return false;
        const char* name = static_cast<const char*>(std::memchr(kNoteLetters, letter, sizeof kNoteLetters));
        // A letter that names no note is still taken, so in this mode it cannot set off a command.
        if (name) enterPitch(k, octave * 12 + static_cast<int>(name - kNoteLetters) + ((k.mods & kShift) ? 1 : 0));
        return true;
    }

    const auto transportMode = [&] { return e ? e->transport().mode() : TransportMode::idle; };
    // Stores a special code in place of a pitch. When the other fields are cleared, instrument and
    // volume go, while panning and effect stay. A false result means there was no cell, and
    // callers must not use the cursor's cell afterwards.
    const auto enterCode = [&](int code, bool clearOthers) {
        DUVorudSubrow* cell = cursorCell(true);
        DUVorudSubrow* linked = linkedCell(true);
        if (!cell || !linked) return false;
        k.linked = linked;
        k.linkedEffectBefore = linked->effect;
        k.linkedTrack = static_cast<std::int16_t>(leaderOf(at.track));
        k.linkedSubRow = edit.cursor.subrow;
        cell->pitch = static_cast<std::uint16_t>(code);
        if (clearOthers) {
            linked->instrument = 0;
            linked->code[0] = linked->code[1] = 0;
            linked->volume = -1;
        }
        return true;
    };
    switch (id) {
        case EntryId::kNoteClear: {
            // Clearing a note also empties the marked columns, the same ones that entering a note
            // would fill. Unmarked fields keep their values.
            DUVorudSubrow* cell = cursorCell(true);
            DUVorudSubrow* linked = linkedCell(true);
            if (!cell || !linked) return true;
            k.linked = linked;
            k.linkedEffectBefore = linked->effect;
            k.linkedTrack = static_cast<std::int16_t>(leaderOf(at.track));
            k.linkedSubRow = edit.cursor.subrow;
            cell->pitch = Pitch::kEmpty;
            // The template forgets the pitch too.
            edit.entryTemplate.pitch = Pitch::kEmpty;
            const Module* song = module ? module : editedSong();
            const int fixed = song ? song->channels[static_cast<std::size_t>(k.linkedTrack)].instrument : 0;
            if (edit.columnMarks[ColumnKind::kInstrument] && fixed == 0) {
                linked->instrument = 0;
                linked->code[0] = linked->code[1] = 0;
            }
            if (edit.columnMarks[ColumnKind::kVolume]) {
                linked->volume = -1;
                linked->panning = -1;
                linked->depth = 0xFFFF;
            }
            if (edit.columnMarks[ColumnKind::kEffect]) {
                linked->effect.command = '.';
                linked->effect.high = linked->effect.low = '0';
            }
            advanceAfterEntry();
            return true;
        }
        case EntryId::kNoteOff: {
            if (!enterCode(Pitch::kOff, true)) return true;
            const TransportMode mode = transportMode();
            const bool follows = e && e->preferences().followpattern;
            // A note-off is heard when nothing plays, or when song or pattern playback is being
            // followed. In other cases it is only stored, which leaves the running playback alone.
            if (mode == TransportMode::stopped || mode == TransportMode::idle ||
                ((mode == TransportMode::song || mode == TransportMode::pattern) && follows))
                auditionEntry(k, *cursorCell(false));
            advanceAfterEntry();
            return true;
        }
        case EntryId::kNoteCut:
        case EntryId::kNoteDitto:
            // A cut empties instrument and volume; a ditto leaves them in place.
            if (!enterCode(id == EntryId::kNoteCut ? Pitch::kCut : Pitch::kDitto, id == EntryId::kNoteCut)) return true;
            auditionEntry(k, *cursorCell(false));
            advanceAfterEntry();
            return true;
        case EntryId::kNoteAudition: {
            // Looks without creating, so listening to an empty position stores nothing in the
            // pattern.
            const DUVorudSubrow* cell = cursorCell(false);
            const DUVorudSubrow* linked = linkedCell(false);
            if (cell && edit.engine) {
                DUVorudSubrow played(0);
                played.assign(linked ? *linked : *cell);
                played.pitch = cell->pitch;
                edit.engine->auditionCell(played, channelCount == 1 ? kChannels : at.track);
            }
            advanceAfterEntry();
            return true;
        }
        case EntryId::kRowAudition:
            // A negative sub-row is passed as 0, the row itself.
            if (edit.engine) edit.engine->playRow(pattern->index, at.row, std::max<int>(at.subrow, 0));
            advanceAfterEntry();
            return true;
        default:
            return false;
    }
}

// ---- Stage 7: Delete and Backspace

bool DUVorudPatternUI::deleteKey(EntryKey& k) {
    // Works in steps from small to large: the field under the cursor, then the rest of the cell,
    // then the place itself with the later ones moving up. Shift removes without moving anything
    // up, and Alt applies the removal to all channels.
    const int vk = k.key.virtualKey;
    if (vk != VirtualKey::kDelete && vk != VirtualKey::kBackspace) return false;
    const Position at = edit.cursor;
    // Off the grid the key is used up without effect.
    if (at.track < 0 || at.track >= kChannels || at.row < 0 || at.row >= pattern->rowCount()) return true;
    const bool zoom = edit.subRowZoom != 0;
    const bool shift = (k.mods & kShift) != 0, alt = (k.mods & kAlt) != 0, ctrl = (k.mods & kCtrl) != 0;

    if (k.mods == 0) {
        DUVorudSubrow* cell = cursorCell(false);
        const int mask = cursorFieldMask(edit);
        // Only this field goes. The deleted flag is not needed, as the comparison in noteEntry
        // sees the change in the cursor's cell.
        if (cell && fieldHolds(*cell, mask)) {
            clearField(*cell, mask);
            return true;
        }
        // The field was empty but the cell was not. In a group whose leader holds data here, both
        // cells are emptied and the rows stay. Otherwise the code goes on and removes the place as
        // well.
        if (cell && cell->holdsData()) {
            cell->clear();
            DUVorudSubrow* linked = linkedCell(false);
            if (linked && linked != cell && linked->holdsData()) {
                linked->clear();
                return true;
            }
        }
    } else if (ctrl && !alt) {
        // Nothing is deleted, but the key counts as an edit.
        k.deleted = true;
        return true;
    }

    const int first = alt ? 0 : at.track;
    const int last = alt ? kChannels - 1 : at.track;
    if (zoom) {
        // The track's positions from the cursor on, main cells and sub-rows in order: one entry
        // goes, and without Shift the later ones move up a place.
        std::array<std::uint8_t, kMaxRows> ticks{};
        // The number of sub-row places in each row. collectPositions and tidyPositions must get
        // the same table, so that both see the same places.
        for (int r = 0; r < kMaxRows; ++r)
            ticks[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(subRowsInRow(r));
        std::vector<DUVorudSubrow*> list;
        for (int c = first; c <= last; ++c) {
            Track* track = pattern->track(c);
            if (!track) continue;
            // For the places A B C D the plain key leaves B C D and a blank; with Shift it leaves
            // a blank and B C D.
            track->collectPositions(list, at.row, std::max<int>(at.subrow, 0), kMaxZoomEntries, ticks);
            if (!list.empty()) {
                if (!shift)
                    for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i]->assign(*list[i + 1]);
                (shift ? list.front() : list.back())->clear();
            }
            track->tidyPositions(list, at.row, std::max<int>(at.subrow, 0), ticks);
        }
    } else if (at.subrow > 0) {
        // A sub-row in the normal view: it goes, and the sub-rows after it close up.
        for (int c = first; c <= last; ++c) {
            Track* track = pattern->tracks[static_cast<std::size_t>(c)].get();
            DUVorudRow* row = track ? track->findCell(at.row) : nullptr;
            DUVorudRow::SubrowList* subs = row ? row->subrows() : nullptr;
            if (!subs) continue;
            // Renumbers in place. Deleting sub-row 3 from the indices 1, 3, 4, 6 gives 1, -1, 3,
            // 5.
            for (DUVorudSubrow& s : *subs) {
                if (s.index == at.subrow) s.index = -1;
                else if (s.index > at.subrow) --s.index;
            }
        }
    } else {
        for (int c = first; c <= last; ++c) {
            Track* track = pattern->tracks[static_cast<std::size_t>(c)].get();
            if (!track) continue;
            // Shift leaves a hole at this row; without it the rows below close up and the last one
            // becomes empty.
            if (shift) track->deleteCell(at.row);
            else pullRowsUp(*track, at.row);
        }
    }
    k.deleted = true;
    return true;
}

// ---- Stage 8: digits and letters by the field under the cursor

bool DUVorudPatternUI::valueKey(EntryKey& k) {
    // Shortcuts are no typing: a key with Ctrl or Alt that nothing took enters nothing.
    if (k.mods & (kCtrl | kAlt)) return false;
    // A reference, not a copy: the column changes below move the real cursor.
    Position& at = edit.cursor;
    if (at.track < 0 || at.track >= kChannels) return false;
    const TrackColumns& layout = edit.columns[at.track];
    const int kind = layout.kindOf(at.column);
    if (kind == 0) return false;
    // Position inside the field, counted from 0 at its left end.
    const int digit = layout.chars[at.column].digit;
    const bool zoom = edit.subRowZoom != 0;
    const bool across = isHorizontal();
    const int c = k.character;
    DUVorudRow& last = edit.entryTemplate;
    // The cell the tail checks for a timing effect on a sub-row: the cursor's own.
    const auto edited = [&](DUVorudSubrow* cell) {
        // The first cell noted wins, so its earlier effect is not overwritten by a later call.
        if (cell && !k.linked) {
            k.linked = cell;
            k.linkedEffectBefore = cell->effect;
            k.linkedTrack = at.track;
            k.linkedSubRow = edit.cursor.subrow;
        }
        return cell;
    };

    // After the field's last digit: back to its first (rows down) and on to the next entry;
    // otherwise one position right.
    const auto stepOn = [&](bool lastDigit) {
        // In a two-digit field at columns 5 and 6, typing at 6 returns to 5 before moving on, so
        // the next row starts at the first digit. With rows across, the column is left alone.
        if (lastDigit) {
            if (!across) at.column = static_cast<std::int16_t>(at.column - digit);
            advanceAfterEntry();
        } else {
            moveCursor(1, 0, zoom);
        }
    };

    if (kind == ColumnKind::kPitch) {
        if (digit != 1 || c < '0' || c > '9') return false;
        DUVorudSubrow* cell = cursorCell(false);
        // An octave needs a note to act on. Without one the digit is used up and the cursor stays.
        if (!cell || !cell->DUVorudSubrow::hasPitch()) return true;
        // Keeps the note within its octave and replaces the octave: pitch 61 is 1 above a C, so
        // '3' gives 1 + 36 = 37. The highest result is 11 + 108 = 119, the top note.
        cell->pitch = static_cast<std::uint16_t>((cell->pitch & 0x7F) % 12 + (c - '0') * 12);
        last.pitch = cell->pitch;
        advanceAfterEntry();
        return true;
    }

    const int id = keyCommands().commandForKey(kNoteEntryContext, k.key);
    if (kind == ColumnKind::kNumber || kind == ColumnKind::kInstrument || kind == ColumnKind::kVolume) {
        const int mask = cursorFieldMask(edit);
        if (id == EntryId::kNoteClear) {
            if (DUVorudSubrow* cell = cursorCell(true)) {
                clearField(*cell, mask);
                // The template is emptied as well, so the next note does not bring the old value
                // back.
                clearField(last, mask);
            }
            advanceAfterEntry();
            return true;
        }
        if (id == EntryId::kNoteMask) {
            // Toggles whether this column is filled along with each entered note; enterPitch reads
            // the mark.
            edit.columnMarks[kind] = edit.columnMarks[kind] ? 0 : 1;
            invalidate(-1, -1, Dirty::kRow);
            return true;
        }
    }

    switch (kind) {
        case ColumnKind::kInstrument: {
            // Needs a real typed character; keys without one are left to others.
            if (k.key.character == 0 || k.key.translated == 0 || k.key.translated == KeyCode::kOtherCharacter)
                return false;
            DUVorudSubrow* cell = cursorCell(true);
            if (!cell) return true;
            const Module* song = module ? module : editedSong();
            char typed[3] = {};
            // Begins with the label of the instrument already in the cell, so a typed character
            // replaces one position and keeps the other. The third byte stays zero as the
            // terminator.
            if (cell->instrument > 0 && song) std::memcpy(typed, song->instruments.at(cell->instrument - 1).label, 2);
            const int length = ColumnKind::digits(kind);
            if (digit < 0 || digit >= length) return true;
            typed[digit] = static_cast<char>(k.key.translated);
            // 0 means that no instrument fits. The cell then keeps its old one, but the cursor
            // moves on all the same.
            const int found = matchInstrument(song, typed, length, digit);
            if (found != 0) {
                cell->instrument = static_cast<std::int16_t>(found);
                cell->code[0] = cell->code[1] = 0;
                last.instrument = cell->instrument;
            }
            stepOn(layout.isLastDigit(at.column, kind));
            // The editor follows the instrument just entered, so the next note uses it.
            if (found != 0 && editor) editor->selectInstrument(found, false);
            return true;
        }
        case ColumnKind::kVolume: {
            if (c < '0' || c > '9') return false;
            DUVorudSubrow* cell = cursorCell(true);
            if (!cell) return true;
            // The column shows either panning or volume, and the digits go to the one shown.
            std::int16_t& field = edit.volumeColumnMode == 1 ? cell->panning : cell->volume;
            // An empty field is negative; typing starts from 0.
            if (field < 0) field = 0;
            const int length = std::clamp(ColumnKind::digits(kind), 1, 3);
            char text[8];
            // The old value is written with leading zeros and one digit is replaced. With two
            // digits, 7 becomes "07", and '4' typed first gives "47". "97" is cut to 64, the
            // highest level.
            std::snprintf(text, sizeof text, "%0*d", length, std::clamp<int>(field, 0, 999));
            if (digit >= 0 && digit < length) text[digit] = static_cast<char>(c);
            const int value = std::min(std::atoi(text), 64);
            field = static_cast<std::int16_t>(value);
            (edit.volumeColumnMode == 1 ? last.panning : last.volume) = field;
            stepOn(layout.isLastDigit(at.column, kind));
            return true;
        }
        case ColumnKind::kEffect: {
            DUVorudSubrow* cell = edited(cursorCell(true));
            if (!cell) return true;
            if (id == EntryId::kNoteMask) {
                edit.columnMarks[kind] = edit.columnMarks[kind] ? 0 : 1;
                invalidate(-1, -1, Dirty::kRow);
                return true;
            }
            // The first position is the command letter, the two after it are the parameter.
            if (digit == 0) {
                if (id == EntryId::kNoteClear) {
                    cell->effect.command = '.';
                } else if (c >= 'a' && c <= 'z') {
                    // Commands are stored as capitals, whatever was typed.
                    cell->effect.command = static_cast<char>(c - 'a' + 'A');
                } else if ((c >= '0' && c <= '9') || c == '@' || c == '+' || c == ':') {
                    cell->effect.command = static_cast<char>(c);
                } else if (c == 0) {
                    // A key without a character is not typing and goes back to the caller.
                    return false;
                } else {
                    advanceAfterEntry();  // no command: the cursor moves on, nothing is stored
                    return true;
                }
                last.effect.command = cell->effect.command;
                advanceAfterEntry();
                return true;
            }
            if (id == EntryId::kNoteClear) {
                // Either parameter position clears both digits.
                cell->effect.high = cell->effect.low = '0';
                last.effect.high = last.effect.low = '0';
                advanceAfterEntry();
                return true;
            }
            const int nibble = hexValue(c);
            if (nibble < 0) return false;
            // A digit that cannot be read counts as 0, and the mask keeps it to four bits.
            const int high = std::max(effectDigit(cell->effect.high), 0) & 15;
            const int low = std::max(effectDigit(cell->effect.low), 0) & 15;
            // Replaces one half of the byte. With the parameter A3, 'f' typed first gives F3 and
            // typed second gives AF.
            const int value = digit == 1 ? (nibble << 4) | low : (high << 4) | nibble;
            const char* text = DUVorudEffect::digits(value);
            cell->effect.high = text[0];
            cell->effect.low = text[1];
            last.effect.high = text[0];
            last.effect.low = text[1];
            if (digit == 1) {
                moveCursor(1, 0, zoom);
            } else {
                // Steps back to the first parameter digit, not to the command, so parameters can
                // be typed down the rows one after another.
                if (!across) at.column = static_cast<std::int16_t>(at.column - 1);
                advanceAfterEntry();
            }
            return true;
        }
        default:
            return false;  // the three-digit number takes only NoteClear and NoteMask
    }
}

// ---- The common tail

void DUVorudPatternUI::entryTail(EntryKey& k) {
    // Lets the selection follow the cursor, with Shift telling whether it is extended.
    if (!k.cursorKeyTaken) followKeySelection((k.mods & kShift) != 0);
    const Position at = edit.cursor;
    if (at.track < 0 || at.track >= kChannels || at.row < 0 || at.row >= pattern->rowCount()) return;
    Track* track = pattern->tracks[static_cast<std::size_t>(at.track)].get();
    DUVorudRow* row = track ? track->findCell(at.row) : nullptr;
    // A sub-row may not change the song's course: the effect the key gave it is taken back.
    if (edit.subRowZoom && row && row->subrows() && k.linked && k.linkedSubRow > 0 &&
        Clipboard::takeBackSubRowTimingEffect(k.linked->effect, k.linkedEffectBefore)) {
        // The cursor returns to the cell whose effect was refused, since the entry had already
        // moved it on.
        edit.cursor.track = k.linkedTrack;
        edit.cursor.subrow = k.linkedSubRow;
    }
    if (k.linked) {
        // Read after the take-back, so an effect that was refused does not count as a timing
        // change.
        const DUVorudEffect& now = k.linked->effect;
        // Both sides are checked: removing or replacing a timing effect alters the song's course
        // as much as adding one.
        k.timingEffectChanged =
            !sameEffect(now, k.linkedEffectBefore) && (isTimingEffect(now) || isTimingEffect(k.linkedEffectBefore));
    }
    // Entry may have made sub-rows (of the cursor's and of its group leader's row) that it left
    // empty; the cell pointers die here.
    if (row) Track::dropEmptySubrows(*row);
    const int leader = k.linkedTrack;
    // The leader's row may have received a sub-row as well. When it is the cursor's own track, it
    // was handled just above.
    if (leader >= 0 && leader != at.track) {
        Track* first = pattern->tracks[static_cast<std::size_t>(leader)].get();
        if (DUVorudRow* linkedRow = first ? first->findCell(at.row) : nullptr) Track::dropEmptySubrows(*linkedRow);
    }
    // The sub-row it pointed to may be gone by now; noteEntry continues with the flags alone.
    k.linked = nullptr;
}

}  // namespace TQ
