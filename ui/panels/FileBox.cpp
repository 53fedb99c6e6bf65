/*
 * Lists folders, archives, songs, instrument files and SoundFonts, and loads the selected entry
 * into a scratch song so that it can be heard before it is chosen. openPath does the listing,
 * first on a loader thread and later for keys and clicks; selectItem prepares the preview, and
 * openSelected either opens the row or answers with a path, adding "::" and an entry for something
 * inside a file. The box's mutex guards the rows and the path between the two threads. The song
 * lock guards the scratch song against the playing engine, and previews are cut under it before
 * the scratch is overwritten.
 */
#include "ui/panels/FileBox.h"

#include "engine/core/Engine.h"
#include "engine/instruments/FileKinds.h"
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Sample.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "platform/FileSelector.h"
#include "platform/Folders.h"
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace TQ {
namespace {

// How long lockSong waits before it gives up. Callers treat that as a failed load and carry on.
constexpr int kSongLockMs = 1000;
constexpr int kBrowseButton = 387;
// Virtual keys of the numeric pad.
constexpr int kNumPadMultiply = 34, kNumPadMinus = 37, kNumPadDivide = 39;

bool endsWithSlash(const std::string& path) { return !path.empty() && path.back() == '/'; }

// Gives null for a row out of range. The pointer leads into the list's own rows, so it must not be
// kept across a change of the list.
const ListItem* rowAt(const DUVorudListBox& list, int k) {
    return k >= 0 && k < list.count() ? &list.getItems()[static_cast<std::size_t>(k)] : nullptr;
}
std::string rowText(const DUVorudListBox& list, int k) {
    const ListItem* row = rowAt(list, k);
    return row ? row->text : std::string();
}
/// The digits of a preset row's detail after its "@" (up to the first space): the preset index.
std::string presetIndex(const DUVorudListBox& list, int k) {
    const ListItem* row = rowAt(list, k);
    if (!row || row->detail.size() < 2 || row->detail[0] != ListItem::kHiddenPrefix) return std::string();
    // The hidden prefix is position 0, so a space at position 3 leaves two characters: "@12 Piano"
    // gives "12". Without a space the whole rest is taken.
    const std::size_t end = row->detail.find(' ', 1);
    return row->detail.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

}  // namespace

// ---- Path box.

DUVorudPathBox::DUVorudPathBox(const Rect& r, int longest, const char* initial, FileBoxEditor* editor)
    : DUVorudTextBox(r, longest, initial, false), owner(editor), button(std::make_unique<D2DBitmap>()) {
    button->loadResource(kBrowseButton);
    // A disabled path box acts as a button: Enter or a click anywhere on it opens the folder
    // chooser. The file box enables its own, which makes the text editable.
    setEnabled(false);
    setSmall(true);
    kind.kind = 27;
    setColour(widgetColours[40]);
}

DUVorudPathBox::~DUVorudPathBox() = default;

int DUVorudPathBox::buttonWidth() { return button ? button->getWidth() : 0; }
int DUVorudPathBox::buttonHeight() { return button ? button->getHeight() : 0; }

// Compares with what was last drawn, so a moved caret asks for a repaint even when the text is the
// same.
bool DUVorudPathBox::isDirty() { return text != drawnText || caret != drawnCaret || View::isDirty(); }

// The type of the result tells the caller what happened. When enabled, text means that the path
// was confirmed with Enter, while integer 0 means it is still being edited and must not be opened
// yet.
Control::Value DUVorudPathBox::onKey(const KeyCode& key) {
    if (isEnabled()) {
        if (key.virtualKey == VirtualKey::kEnter && !key.released) return Value::text(text.c_str());
        DUVorudTextBox::onKey(key);
        return Value::integer(0);
    }
    if (key.virtualKey == VirtualKey::kEnter && !key.released) return Value::text(browse());
    return Value::text(text.c_str());
}

Control::Value DUVorudPathBox::onMouse(Point point, int flags) {
    if (isEnabled() && point.x < rect.right - 4) {  // the button is drawn from there
        DUVorudTextBox::onMouse(point, flags);
        return Value::integer(0);
    }
    return Value::text(browse());
}

// Reaches past rect by the width of the button, which is drawn outside the text field. Without
// that, clicks on the button would miss the box.
bool DUVorudPathBox::hitTest(const Point& p, int) {
    return p.x >= rect.left && p.x <= rect.right + buttonWidth() && p.y >= rect.top && p.y <= rect.bottom;
}

void DUVorudPathBox::draw(IDrawContext* target, const Value& shown, bool isFocused) {
    if (shown.which() == Value::kText && shown.asText()) setText(shown.asText());
    drawBox(target, isFocused);
}

// Draws the box's own text, so the file box can call it without passing a value; draw is the entry
// that first takes over a text given to it.
void DUVorudPathBox::drawBox(IDrawContext* target, bool isFocused) {
    DUVorudTextBox::draw(target, Value::text(text.c_str()), isFocused);
    if (isEnabled() && target && button && buttonWidth() > 0) {
        const int x = rect.right - 4;
        target->setFillColour(getFillColour());
        target->fillRect({x, rect.top + 1, x + buttonWidth(), rect.top + 2 + buttonHeight()});
        button->drawAt(target, {x, rect.top + 2, x + buttonWidth(), rect.top + 2 + buttonHeight()}, {0, 0});
    }
}

// Returns the old text when the chooser is cancelled, so callers can't tell the two cases apart.
// The pointer leads into text and is good only until the text changes.
const char* DUVorudPathBox::browse() {
    FileSelector selector(FileSelector::Style::selectDirectory);
    selector.setTitle(chooserTitle);
    selector.setInitialDirectory(text);
    if (selector.runModal(owner ? owner->window() : nullptr)) {
        std::string chosen = selector.selectedFile();
        // The added slash marks the choice as a folder.
        if (!endsWithSlash(chosen)) chosen += '/';
        setText(chosen.c_str());
    }
    setCaret(static_cast<int>(text.size()));
    return text.c_str();
}

// ---- File box.

DUVorudFileBox::DUVorudFileBox(const Rect& r, const char* initialPath, FileBoxEditor* owner, FileBoxMode listMode)
    : Control(DUVorudClass::kFileBox, nullptr),
      DUVorudLockable("FileBox"),
      scratch(std::make_unique<Module>()),
      // Paths are longer than the 260 characters a path field once held; the field grows.
      pathBox({r.left, r.top - 1, r.right + 2, r.top + 11}, kPathFieldLength, initialPath, owner),
      list({r.left, r.top + 12, r.right, r.bottom}),
      editor(owner),
      mode(listMode) {
    rect = r;
    pathBox.setFramed(false);
    pathBox.setEnabled(true);
    pathBox.setSmall(true);
    Rect field = pathBox.getRect();
    // Narrows the field so that the button beside it ends near the list's right edge.
    field.right -= pathBox.buttonWidth();
    pathBox.setRect(field);
    setPath(initialPath ? initialPath : "");
    // Must be set before the loader starts, as the new thread reads it. If no thread can be
    // started, the first listing is made right here and the constructor waits for it.
    startPath_ = folderPath;
    if (!loader.start(&DUVorudFileBox::loaderEntry, this)) openPath(startPath_, false);
}

DUVorudFileBox::~DUVorudFileBox() {
    // The listing checks the request between two entries, so the join is quick.
    stopListing_.store(true, std::memory_order_release);
    // Joined before anything else is torn down, because the thread works on this object's list,
    // path and scratch song.
    loader.stop();
    // A held or looping preview would go on reading the scratch song once it is freed.
    if (Module* song = nullptr; lockSong(song)) {
        cutPreviewLocked();
        song->unlock();
    }
}

// The caller must hold the lock taken by lockSong. Without an engine nothing can be playing the
// scratch song, so there is nothing to cut.
void DUVorudFileBox::cutPreviewLocked() {
    if (Engine* engine = editor ? editor->engine() : nullptr) engine->cutPreview();
}

int DUVorudFileBox::loaderEntry(System::Thread&, void* argument) {
    auto* box = static_cast<DUVorudFileBox*>(argument);
    // Passing false keeps the loader thread from asking the editor to repaint its panels.
    box->openPath(box->startPath_, false);
    return 0;
}

// Keeps the visible text and folderPath equal; later file names are combined with folderPath, not
// with what is being typed.
void DUVorudFileBox::setPath(const std::string& path) {
    pathBox.setText(path.c_str());
    folderPath = path;
    pathBox.setCaret(static_cast<int>(pathBox.getText().size()));
    pathBox.forceRender();
}

// The first match decides. In sample mode an instrument file counts as a container whose samples
// are listed; in the other modes that test is skipped, and such a file is opened only if a later
// test accepts it.
DUVorudFileBox::Listing DUVorudFileBox::listingOf(const std::string& path) const {
    const char* p = path.c_str();
    if (mode == FileBoxMode::samples && instrumentFileKind(p) != 0) return Listing::instrumentFile;
    if (moduleFileKind(p) != SongFileKind::none) return Listing::module;
    if (isZipArchive(p)) return Listing::zip;
    if (isDirectory(p)) return Listing::folder;
    if (isSoundFontFile(p)) return Listing::soundFont;
    return Listing::none;
}

void DUVorudFileBox::addRows(const std::vector<FileRow>& rows) {
    for (const FileRow& row : rows)
        list.addItem(row.text.c_str(), row.icon, static_cast<int>(row.value), row.detail.c_str(), row.slot);
}

void FileList::setDetail(int row, const std::string& detail) {
    if (row < 0 || row >= count()) return;
    items[static_cast<std::size_t>(row)].detail = detail;
    setDirty(true);
}

// With an engine the lock is that of the playing song, though the data guarded is the scratch
// song: the engine reads the scratch while it plays a preview. On true the caller must unlock the
// module handed back in song, not scratch.
bool DUVorudFileBox::lockSong(Module*& song) {
    Engine* engine = editor ? editor->engine() : nullptr;
    song = engine ? engine->module : scratch.get();
    return song && song->lock(kSongLockMs);
}

void DUVorudFileBox::sampleRowsOf(std::vector<FileRow>& rows) {
    for (int i = 0; i < kSongSamples; ++i) {
        FileRow row;
        // Samples are fetched by numbers from 1 while rows store slots from 0. Skipped samples
        // leave gaps, so a row's position says nothing about its slot.
        if (const DUVorudSample* s = scratch->instruments.sample(i + 1); s && sampleRow(*s, i, row)) rows.push_back(row);
    }
}

// The order matters: lock, cut the preview, then reset, since a sounding voice may still read what
// reset clears. There is no return between lock and unlock, so each outcome releases the song.
bool DUVorudFileBox::loadInstrumentFile(const std::string& path) {
    Module* song = nullptr;
    if (!lockSong(song)) return false;
    cutPreviewLocked();
    scratch->reset(120.0, 6.0, 4);
    Instrument* first = scratch->instruments.instrumentAt(0);
    const bool loaded = first && first->importFile(path.c_str(), scratch->instruments, 0) == 2;
    song->unlock();
    return loaded;
}

bool DUVorudFileBox::openPath(std::string path, bool userAction) {
    if (path.empty()) return false;
    // A trailing slash is taken off for the tests in listingOf, but "/" alone is kept as the root.
    if (path.size() > 1 && endsWithSlash(path)) path.pop_back();
    // onKey and onMouse already hold this mutex when they get here, so one thread takes it twice.
    // It stays held during the whole listing, which makes drawing and input wait for the loader.
    MutexLock held(mutex, kWaitForever);
    const Listing found = listingOf(path);
    // Indexed by the value of Listing, so the messages must stay in the order of that enumeration.
    static constexpr const char* kMessages[] = {"", "Scanning folder...", "Loading archive...", "Loading module...",
                                                "Loading instrument...", "Loading SoundFont..."};
    if (found == Listing::none) return false;
    list.setMessage(kMessages[static_cast<int>(found)]);
    // Asked for before the slow part, so that the message can be seen while the listing runs.
    if (userAction && editor) editor->repaintPanels();
    if (found == Listing::folder && path.size() > 1) path += '/';

    // The listing is made first: one that fails leaves the path and the rows shown as they were.
    std::vector<FileRow> rows;
    bool listed = false;
    switch (found) {
        case Listing::instrumentFile:
            listed = loadInstrumentFile(path);
            if (listed) sampleRowsOf(rows);
            break;
        case Listing::module: {
            SongHost plain;  // no engine: the scratch song alone, under its own lock
            SongHost& host = editor && editor->engine() ? static_cast<SongHost&>(*editor->engine()) : plain;
            if (Module* song = nullptr; lockSong(song)) {
                // The lock is held just long enough to silence the preview and is released before
                // loadSong fills the scratch. If it can't be had, the song is not loaded and
                // listed stays false.
                cutPreviewLocked();
                song->unlock();
            } else {
                break;
            }
            if (loadSong(host, path.c_str(), scratch.get()) != kLoadDone) break;
            listed = true;
            // In song mode no rows are added: the module counts as listed and shows only the two
            // navigation rows.
            if (mode == FileBoxMode::samples) {
                sampleRowsOf(rows);
            } else if (mode == FileBoxMode::instruments) {
                for (int i = 0; i < kSongInstruments; ++i) {
                    const Instrument& instrument = scratch->instruments.at(i);
                    if (instrument.isDefault()) continue;
                    // A set, so that a sample used on many keys is counted once.
                    std::set<int> used;
                    instrument.collectSamples(used);
                    rows.push_back(instrumentRow(instrument, i, static_cast<int>(used.size())));
                }
            }
            break;
        }
        case Listing::zip:
            listed = listZip(path, mode, rows);
            break;
        case Listing::folder:
            // The stop flag lets the destructor end a long folder listing early.
            listed = listFolder(path, rows, &stopListing_);
            break;
        case Listing::soundFont:
            listed = listSoundFont(path, mode, rows);
            break;
        case Listing::none:
            break;
    }
    list.setMessage("");
    if (!listed) {
        // A listing stopped by the destructor is no error, so it reports nothing.
        if (!stopListing_.load(std::memory_order_acquire)) showStatus("Cannot read " + path);
        list.setDirty(true);
        return false;
    }
    setPath(path);
    list.clear();
    if (found != Listing::folder || !isDriveRoot(path)) addRows({{"/", FileIcon::kOther, rowOfInterest(), "", -1}});
    // Every listing that isn't a folder starts with "/" and ".." in rows 0 and 1. The tests for a
    // selection above 1 here and in openSelected rely on it.
    if (found != Listing::folder) addRows({{"..", FileIcon::kOther, rowOfInterest(), "", -1}});
    shown_ = found;
    addRows(rows);
    if (found == Listing::soundFont) list.sortItems();  // presets by bank and program
    list.setSelected(0);
    list.refresh();
    list.setDirty(true);
    return true;
}

// Gives -1 for the two navigation rows and for an empty list. Rows that stand for no slot carry -1
// themselves.
int DUVorudFileBox::selectedSlot() {
    const ListItem* row = list.getSelected() > 1 ? rowAt(list, list.getSelected()) : nullptr;
    return row ? row->slot : -1;
}

// Loads one file into the first slot of the scratch song, fills in the details of its row and
// makes instrument 0 the preview. When loading or locking fails, the row and preview stay as they
// were and the status is cleared all the same.
void DUVorudFileBox::loadFileIntoScratch(const std::string& path, bool instrument) {
    showStatus(instrument ? "(Loading instrument...)" : "(Loading sample...)");
    if (editor) editor->repaintPanels();
    bool loaded = false;
    if (instrument) {
        loaded = loadInstrumentFile(path);
    } else if (Module* song = nullptr; lockSong(song)) {
        cutPreviewLocked();
        scratch->reset(120.0, 6.0, 4);
        DUVorudSample* first = scratch->instruments.sample(1);
        loaded = first && first->loadFile(path.c_str()) == DUVorudSample::kLoaded;
        song->unlock();
    }
    if (loaded) {
        FileRow row;
        if (instrument) {
            std::set<int> used;
            scratch->instruments.at(0).collectSamples(used);
            row = instrumentRow(scratch->instruments.at(0), 0, static_cast<int>(used.size()));
        } else {
            sampleRow(*scratch->instruments.sample(1), 0, row);
        }
        // A SoundFont row keeps its preset index in the detail, where presetIndex looks for it, so
        // that text must not be replaced.
        if (shown_ != Listing::soundFont) list.setDetail(list.getSelected(), row.detail);
        list.refresh();
        preview = scratch->instruments.instrumentAt(0);
    }
    showStatus("");
}

// Called after nearly every key and click. Without force it does nothing unless the list has
// changed; with force it may also read a file from disk, which happens on the first note played on
// a row.
void DUVorudFileBox::selectItem(bool force) {
    if (!list.isDirty() && !force) return;
    // Dropped first, so that a failed load can't leave the preview of the row selected before.
    preview = nullptr;
    const int slot = selectedSlot();
    if (slot >= 0 && (shown_ == Listing::module || shown_ == Listing::instrumentFile)) {
        if (mode == FileBoxMode::samples) {
            // The instrument of the sample's number plays it on every key once reset.
            Module* song = nullptr;
            // The last instrument stands in for samples numbered beyond the instruments.
            Instrument* instrument = scratch->instruments.instrumentAt(std::min(slot, kSongInstruments - 1));
            if (instrument && lockSong(song)) {
                cutPreviewLocked();  // a voice may be playing the instrument about to be reset
                instrument->reset();
                // Has to follow reset, which would otherwise undo the mapping to this sample.
                instrument->resetKeymap(slot);
                song->unlock();
                preview = instrument;
            }
        } else {
            preview = scratch->instruments.instrumentAt(slot);
        }
        return;
    }
    // Entries of a zip archive get no preview. Without force, moving through the rows of a folder
    // loads nothing.
    if (shown_ == Listing::zip || !force) return;
    const std::string file = combinePath(folderPath, rowText(list, list.getSelected()));
    // For a SoundFont preset the path gets "::" and the index, so preset 12 is loaded from the
    // SoundFont's path followed by "::12".
    if (mode == FileBoxMode::samples && sampleFileKind(file.c_str()) != 0)
        loadFileIntoScratch(file, false);
    else if (mode == FileBoxMode::instruments && instrumentFileKind(file.c_str()) != 0)
        loadFileIntoScratch(file, true);
    else if (mode == FileBoxMode::instruments && shown_ == Listing::soundFont && list.getSelected() > 1)
        loadFileIntoScratch(currentPath() + "::" + presetIndex(list, list.getSelected()), true);
}

// Keeps the text in a member because path ends with this call. The next answer overwrites it.
Control::Value DUVorudFileBox::answer(std::string path) {
    result = std::move(path);
    return Value::text(result.c_str());
}

// Text in the result means a choice was made; integer 0 means that the box tried to open the row
// itself and the caller has nothing to load.
Control::Value DUVorudFileBox::openSelected(bool byKey) {
    const int k = list.getSelected();
    const std::string path = currentPath();
    if (k > 1 && (shown_ == Listing::module || shown_ == Listing::instrumentFile)) {
        // The slot's own number, also where earlier slots were skipped or it has three digits.
        char number[16];
        // Slots count from 0 and the path from 1: slot 0 gives "01" and slot 99 gives "100".
        std::snprintf(number, sizeof number, "%02d", std::max(selectedSlot(), 0) + 1);
        return answer(path + "::" + number);
    }
    if (k > 1 && shown_ == Listing::zip) return answer(path + "::" + rowText(list, k));
    if (k > 1 && shown_ == Listing::soundFont && byKey && mode == FileBoxMode::instruments) return answer(path + "::" + presetIndex(list, k));
    const std::string name = list.selectedText();
    const std::string file = combinePath(folderPath, name);
    if (mode == FileBoxMode::samples && sampleFileKind(file.c_str()) != 0) return answer(file);
    if (mode == FileBoxMode::instruments && instrumentFileKind(file.c_str()) != 0) return answer(file);
    // A key chooses a song at once, while a double click falls through to openPath and shows what
    // is inside.
    if (byKey && mode == FileBoxMode::songs && moduleFileKind(file.c_str()) != SongFileKind::none)
        return answer(path + name);
    openPath(file, true);
    // 0 stands for the path box and anything higher for the list, as the selected row plus one.
    listFocus = list.getSelected() + 1;
    selectItem(false);
    return Value::integer(0);
}

bool DUVorudFileBox::isDirty() {
    // Waits for a listing in progress, since the loader changes the same rows and text.
    MutexLock held(mutex, kWaitForever);
    return pathBox.isDirty() || list.isDirty();
}

bool DUVorudFileBox::hitTest(const Point& p, int unused) { return list.hitTest(p, unused) || pathBox.hitTest(p, unused); }

void DUVorudFileBox::setColour(RGBA c) {
    pathBox.setColour(c);
    list.setColour(c);
}

Control::Value DUVorudFileBox::onWheel(Point point, float distance) {
    MutexLock held(mutex, kWaitForever);
    return list.hitTest(point, 0) ? list.onWheel(point, distance) : Value::notHandled();
}

// The order of the tests decides who gets a key: releases, the search, the octave keys, the path
// box, then the list. A key taken by an earlier step doesn't reach the later ones.
Control::Value DUVorudFileBox::onKey(const KeyCode& key) {
    MutexLock held(mutex, kWaitForever);
    if (key.released) {
        if (listFocus > 0 && editor) {
            // Turns the command and the base octave into the key to release: command 95 at octave
            // 4 gives key 48.
            if (const int id = editor->noteCommandForKey(key); id != 0)
                editor->releaseInstrumentKey(0, id + 12 * editor->baseOctave() - 95);
        }
        return Value::integer(0);
    }
    const bool control = key.modifiers & KeyModifier::kControl;
    if (control && key.character == 'f') {
        listFocus = 1;
        list.getSearch().active = true;
        list.applySearch(list.getSearch().text.c_str());
        list.setDirty(true);
        return Value::integer(0);
    }
    if (list.getSearch().active) {
        const Value v = list.onKey(key);
        // An answer of -1 ends the handling here, so that a letter typed into the search plays no
        // note.
        if (v.isInteger() && v.asInt() == -1) return Value::integer(0);
    }
    const bool onlyControl = key.modifiers == KeyModifier::kControl;
    const int octave = editor ? editor->baseOctave() : 0;
    // Compares the modifiers exactly, so Ctrl together with another modifier is not taken. The
    // minus of the numeric pad is left out, and its divide key works without Ctrl.
    if ((onlyControl && key.character == '-' && key.virtualKey != kNumPadMinus) || key.virtualKey == kNumPadDivide) {
        if (editor) editor->setBaseOctave(std::clamp(octave - 1, 0, 9));
        return Value::integer(0);
    }
    if ((onlyControl && key.character == '=') || key.virtualKey == kNumPadMultiply) {
        if (editor) editor->setBaseOctave(std::clamp(octave + 1, 0, 9));
        return Value::integer(0);
    }
    if (listFocus == 0) {
        if (key.virtualKey == VirtualKey::kDown) {
            listFocus = 1;
            selectItem(false);
            return Value::integer(0);
        }
        const Value v = pathBox.onKey(key);
        if (v.which() == Value::kText && v.asText()) {
            // Copied, because the value refers to the path box's text and openPath replaces that
            // text.
            const std::string typed = v.asText();
            // A path that already names an entry inside a file is answered as typed, without being
            // opened here.
            if (typed.find("::") != std::string::npos) return answer(typed);
            const std::string path = combinePath(typed, ".");
            if (mode == FileBoxMode::samples && sampleFileKind(path.c_str()) != 0) return answer(path);
            if (mode == FileBoxMode::instruments && instrumentFileKind(path.c_str()) != 0) return answer(path);
            openPath(path, true);
        }
        selectItem(false);
        return Value::integer(0);
    }
    if (key.virtualKey == VirtualKey::kUp && list.getSelected() == 0) {
        listFocus = 0;
        selectItem(false);
        return Value::integer(0);
    }
    // While the list shows a message, its rows can be neither moved through nor opened.
    if (!list.getMessage().empty()) {
        selectItem(false);
        return Value::integer(0);
    }
    if (key.virtualKey == VirtualKey::kReturn || key.virtualKey == VirtualKey::kEnter) return openSelected(true);
    if (const int note = editor ? editor->noteForKey(key) : -1; note >= 0) {
        // The file is loaded on the first note, not when the row is selected. If that gives no
        // preview, the key goes on to the list as an ordinary one.
        if (!preview) selectItem(true);
        if (preview) {
            DUVorudSubrow cell;
            cell.pitch = static_cast<std::uint16_t>(note & 0x7F);
            // Cells number instruments from 1 and index counts from 0. The effect set below is
            // S74, which the effect help lists as the new note action "continue".
            cell.instrument = static_cast<std::int16_t>(preview->index + 1);
            cell.effect.command = 'S';
            cell.effect.high = '7';
            cell.effect.low = '4';
            // A key that is still held starts no second note when its key-down repeats.
            if (!editor->holdsKey(0, note & 0x7F)) editor->auditionNote(cell, scratch.get());
            return Value::integer(0);
        }
    }
    list.onKey(key);
    listFocus = list.getSelected() + 1;
    selectItem(false);
    return Value::integer(0);
}

Control::Value DUVorudFileBox::onMouse(Point point, int flags) {
    MutexLock held(mutex, kWaitForever);
    // Any event without the left button ends a drag of the scroll bar, even if the button was
    // released outside the box.
    if (!(flags & MouseFlags::kLeft)) list.getScrollBar().dragging = false;
    if ((flags & MouseFlags::kLeft) && pathBox.hitTest(point, 0)) {
        listFocus = 0;
        const Value v = pathBox.onMouse(point, flags);
        // A cancelled chooser also returns text, so the present path is then listed again.
        if (v.which() == Value::kText && v.asText()) openPath(v.asText(), true);
    } else if ((flags & MouseFlags::kLeft) && list.hitTest(point, 0) && list.getMessage().empty()) {
        listFocus = list.getSelected() + 1;
        if (flags & MouseFlags::kDoubleClick) {
            // Acts on the row already selected; the double click itself is not passed to the list.
            const Value v = openSelected(false);
            if (v.which() == Value::kText) return v;
        } else {
            list.onMouse(point, flags);
        }
    }
    selectItem(false);
    return Value::integer(0);
}

void DUVorudFileBox::draw(IDrawContext* target, const Value&, bool isFocused) {
    // Keeps the loader from replacing rows while they are being drawn.
    MutexLock held(mutex, kWaitForever);
    pathBox.drawBox(target, isFocused && listFocus == 0);
    list.draw(target, Value::integer(0), isFocused && listFocus > 0);
}

// ---- The editor's side.

bool FileBoxEditor::auditionNote(const DUVorudSubrow& cell, Module* song) {
    Engine* e = engine();
    return e && e->auditionNote(cell, song);
}

void FileBoxEditor::releaseInstrumentKey(int instrument, int key) {
    if (Engine* e = engine()) e->releaseInstrumentKey(instrument, key, false);
}

bool FileBoxEditor::holdsKey(int instrument, int key) {
    Engine* e = engine();
    // Channel 0 is the engine's answer for a key that isn't held.
    return e && e->heldKeyChannel(instrument, key) != 0;
}

}  // namespace TQ
