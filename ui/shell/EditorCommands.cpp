// The editor's keys and commands: repeat counting, Caps Lock notes, the editor's own keys, the
// root commands it runs, and the requests song code leaves for it.
#include "engine/core/Global.h"
#include "engine/support/MessageSink.h"
#include "engine/support/ProgramVersion.h"
#include "engine/formula/EditorCommandGate.h"
#include "ui/shell/CommandMenus.h"
#include "ui/shell/DUVorudCommandScheme.h"
#include "ui/shell/PluginEditor.h"

#include <algorithm>
#include <cstring>

namespace TQ {

namespace {

namespace Vk {
constexpr int kTab = 2, kReturn = 4, kEscape = 6, kEnd = 9, kHome = 10, kLeft = 11, kPageDown = 16, kEnter = 19,
              kNumPad0 = 24, kNumPad9 = 33, kMultiply = 34, kDivide = 39, kF1 = 40, kF2 = 41, kF4 = 43, kF8 = 47,
              kF11 = 50, kF12 = 51, kCapsLock = 58, kEquals = 57;
}

namespace Command {
constexpr int kNewProject = 2, kOpenProject = 3, kSaveProject = 4, kSaveProjectAs = 5, kPlaySong = 6,
              kPlayVideo = 7, kPlayPattern = 8, kPlayFromCursor = 9, kStop = 10, kReset = 11, kPlayPatternFromCursor = 12,
              kRebuildSync = 13, kBaseOctaveDown = 14, kBaseOctaveUp = 15, kHelpKeyboard = 17, kPatternEditor = 31;
}

// The keys that still run their commands while Caps Lock plays notes.
bool passesNoteMode(int vk) {
    return vk == Vk::kTab || vk == Vk::kReturn || vk == Vk::kEnd || vk == Vk::kHome ||
           (vk >= Vk::kLeft && vk <= Vk::kPageDown) || vk == Vk::kEnter ||
           (vk >= Vk::kNumPad0 && vk <= Vk::kNumPad9) || (vk >= Vk::kF2 && vk <= Vk::kF8) || vk == Vk::kF11 ||
           vk == Vk::kF12;
}

void normalise(KeyCode& k) {
    if (k.translated == 13) k.translated = 10;
    if (k.virtualKey >= 60) k.virtualKey = 0;
    if (k.virtualKey == Vk::kEquals && k.character == '=') k.virtualKey = 0;
    if (k.virtualKey == Vk::kReturn) k.virtualKey = Vk::kEnter;
}

// Host and song code hand in any 32-bit character: only A..Z become lower case.
std::int32_t lowerLetter(std::int32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

void markDirty(View* view) {
    if (auto* c = dynamic_cast<Control*>(view)) c->setDirty(true);
}

}  // namespace

void PluginEditor::setBaseOctave(int octave) {
    baseOctave = std::clamp(octave, 0, 9);
    if (patternEditor) {
        patternEditor->setBaseOctave(baseOctave);
        patternEditor->markDirty(true, -1);
    }
}

// The sample a key of instrument `number` (1-262) plays, 0 for none (also when the song's lock,
// under which the engine's worker fills the library's instruments, cannot be had).
static int keySample(Engine& e, int number, int key) {
    MutexLock lock(*e.module, 1000);
    if (!lock.taken()) return 0;
    const Instrument& instrument = e.module->instruments.at(number - 1);
    const DUVorudRow* cell = instrument.keymap.findCell(key);
    return cell ? cell->instrument : 0;
}

static bool usesSample(Engine& e, int number, int sample) {
    // One hold for all keys; each key's own lock is then taken at once.
    MutexLock lock(*e.module, 1000);
    if (!lock.taken()) return false;
    for (int key = 0; key < 120; ++key)
        if (keySample(e, number, key) == sample) return true;
    return false;
}

bool PluginEditor::selectInstrument(int number, bool selectSample) {
    const bool valid = number == 0 ? activeArea_ == 1 : number >= 1 && number <= 262;
    if (!valid) return false;
    if (number != currentInstrument) {
        currentInstrument = number;
        if (patternEditor) patternEditor->markDirty(true, -1);
        if (focusedView != pattern_.get()) markDirty(focusedView);
    }
    // The instrument's lowest key that plays a sample gives the current sample, unless one of
    // its keys plays the current one already.
    if (number > 0 && selectSample && !usesSample(engine(), number, currentSample)) {
        for (int key = 0; key < 120; ++key) {
            const int sample = keySample(engine(), number, key);
            if (sample >= 1 && sample <= 2000) {
                currentSample = sample;
                break;
            }
        }
    }
    return true;
}

bool PluginEditor::selectSample(int number, bool findInstrument) {
    if (number < 1 || number > 2000) return false;
    currentSample = number;
    if (!findInstrument) return true;
    // The current instrument first, then the one numbered like the sample, then the song's in order.
    const int first = currentInstrument, second = std::min(number, 99);
    auto tryInstrument = [&](int i) { return i >= 1 && i <= 262 && usesSample(engine(), i, number) && selectInstrument(i, false); };
    if (tryInstrument(first) || (second != first && tryInstrument(second))) return true;
    for (int i = 1; i <= 99; ++i)
        if (i != first && i != second && tryInstrument(i)) return true;
    return true;
}

int PluginEditor::noteForKey(const KeyCode& key) const {
    const int id = noteCommandForKey(key);
    return id == 0 ? -1 : baseOctave * 12 + id - 95;
}

void PluginEditor::setKeyboardMode(int mode, bool quiet) {
    if (!quiet) {
        if (mode == 1) postMessage("Manual key mode enabled.", kStatusMessage, 0.0f);
        else if (preferences().keyboardmode == 1) postMessage("Manual key mode disabled.", kStatusMessage, 0.0f);
    }
    engine().setKeyboardMode(mode);
    // Switching off leaves the filter in place, so that the same keys switch it on again.
    if (mode == 1 && main_) installKeyFilter();
}

void PluginEditor::toggleAlwaysOnTop() {
    engine().setAlwaysOnTop(!preferences().alwaysontop);
    alwaysOnTop = preferences().alwaysontop;
    if (main_ && !ownHost_) main_->setTopmost(alwaysOnTop);
    if (patternEditor) patternEditor->markDirty(true, -1);
}

void PluginEditor::toggleChannel(int channel) {
    // The mixer's record decides: a channel that plays is muted, a muted one plays again.
    Engine& e = engine();
    if (channel < 0 || channel >= 8 || !e.toggleChannel(channel)) return;
    if (patternEditor) patternEditor->markDirty(true, -1);
    markDirty(focusedView);
}

// The audition cell's instrument: the channel's own in the mixer, else the current one.
static int auditionInstrument(Engine& e, int channel, int current) {
    const int own = e.services() && channel >= 0 && channel < 64 ? e.services()->channels[channel].instrument : 0;
    return own ? own : current;
}

bool PluginEditor::keyDown(KeyCode& k) {
    if (!main_ && !offscreen_) return true;
    normalise(k);
    // The same key pressed again counts up, without a time limit; any other key restarts.
    k.repeat = (!previousKey_.empty() && KeyCode::matches(k, previousKey_)) ? static_cast<std::int16_t>(previousKey_.repeat + 1)
                                                                             : static_cast<std::int16_t>(0);
    previousKey_ = k;
    // Keys reach the editor again once the splash fades out; a set list's card stays.
    if (shown_ && !setListControl->hasItems() && splashVisible()) {
        dismissSplash();
        return true;
    }
    if (blocked) return true;
    // The number pad types digits while Num Lock is on.
    if (k.virtualKey >= Vk::kNumPad0 && k.virtualKey <= Vk::kNumPad9 && isNumLockOn())
        k.character = '0' + (k.virtualKey - Vk::kNumPad0);
    if (k.virtualKey == Vk::kCapsLock) markDirty(focusedView);

    capsLock_ = isCapsLockOn();
    if (capsLock_) {
        const bool controlOnly = k.modifiers == KeyModifier::kControl;
        if (k.virtualKey == Vk::kDivide || (k.character == '-' && controlOnly && k.virtualKey == 0)) {
            setBaseOctave(baseOctave - 1);
        } else if (k.virtualKey == Vk::kMultiply || (k.character == '=' && controlOnly)) {
            setBaseOctave(baseOctave + 1);
        } else if (k.translated != '>' && k.translated != '<') {
            k.translated = 0;
            k.character = lowerLetter(k.character);
            const int n = noteForKey(k);
            if (n != -1) {
                const int channel = patternEditor ? patternEditor->cursorChannel() : 0;
                DUVorudSubrow cell;
                cell.pitch = static_cast<std::uint16_t>(n & 127);
                cell.instrument = static_cast<std::int16_t>(auditionInstrument(engine(), channel, currentInstrument));
                cell.code[0] = cell.code[1] = 0;
                cell.effect.command = 'S';
                cell.effect.setValue(0x74);
                // A key held down repeats: the note sounds once.
                if (engine().heldKeyChannel(cell.instrument, cell.pitch) == 0)
                    engine().auditionCell(cell, focusedView == pattern_.get() ? channel : 64);
            }
        }
        if (!passesNoteMode(k.virtualKey)) return true;
    }

    const bool ctrlAlt = (k.modifiers & KeyModifier::kAlt) && (k.modifiers & KeyModifier::kControl);
    if (ctrlAlt && k.character == 't') {
        toggleAlwaysOnTop();
        return true;
    }
    if ((k.modifiers & KeyModifier::kAlt) && k.virtualKey >= Vk::kF1 && k.virtualKey <= Vk::kF8) {
        toggleChannel(k.virtualKey - Vk::kF1);
        return true;
    }
    auto* view = dynamic_cast<Control*>(focusedView);
    if (view && view->isActive()) {
        view->onKey(k);
        view->setDirty(true);
        return true;
    }
    const int id = DUVorudCommandScheme::Default().findByKey(k, false).id;
    if (!doCommand(id)) {
        if (k.virtualKey == Vk::kEscape && shown_) {
            // A hidden interface comes back first; another panel gives the keys back to the
            // pattern editor; there, Escape is its own.
            if (pattern_ && pattern_->edit.interfaceVisibility.value() < 1.0f) pattern_->showInterface(true, true);
            else if (focusedView != pattern_.get() && pattern_) focusPatternEditor(true);
            else if (pattern_) pattern_->onKey(k);
        } else if (k.virtualKey == Vk::kF4 && (k.modifiers & KeyModifier::kControl)) {
            hideMainWindow();
        } else if (view) {
            view->onKey(k);
        }
    }
    markDirty(focusedView);
    if (toolbarPanel) toolbarPanel->setDirty(true);
    return true;
}

bool PluginEditor::keyUp(KeyCode& k) {
    if (!main_ && !offscreen_) return true;
    normalise(k);
    if (blocked) return true;
    if (k.virtualKey == Vk::kCapsLock) markDirty(focusedView);
    capsLock_ = isCapsLockOn();
    if (capsLock_) {
        k.translated = 0;
        k.character = lowerLetter(k.character);
        const int id = noteCommandForKey(k);
        // With Shift held the note keeps sounding.
        if (id != 0 && !(k.modifiers & KeyModifier::kShift)) {
            const int n = (baseOctave * 12 + id - 95) & 127;
            const int channel = patternEditor ? patternEditor->cursorChannel() : 0;
            engine().releaseInstrumentKey(auditionInstrument(engine(), channel, currentInstrument), n, false);
        }
        return true;
    }
    // Keys the editor does not play go on to the focused view, releases too.
    if (auto* view = dynamic_cast<Control*>(focusedView)) view->onKey(k);
    return true;
}

void PluginEditor::playFrom(int pattern, int row) {
    Engine& e = engine();
    {
        MutexLock lock(*e.module, 1000);
        if (!lock.taken()) return;
        if (focusedView) {
            if (pattern == -1) pattern = pattern_ ? pattern_->shownPattern() : 0;
            if (row == -1) row = patternEditor ? patternEditor->cursorRow() : 0;
            if (pattern >= 0 && row >= 0) e.playPattern(pattern, row, 0);
        }
    }
    // Armed video capture records from the first play on (a running worker goes on).
    if (e.captureMode() == 3) startVideoWorker();
}

bool PluginEditor::doCommand(int id) {
    Engine& e = engine();
    if (splash_ && splash_->isVisible()) dismissSplash();
    switch (id) {
    case Command::kNewProject:
        // With Shift held a new song also brings the built-in library back to its first state.
        if (newProject() && (getMouseButtons() & 8)) LibraryLoader::reload(e);
        return true;
    case Command::kOpenProject: openDialog(); return true;
    case Command::kSaveProject: save(false); return true;
    case Command::kSaveProjectAs: save(true); return true;
    case Command::kPlaySong:
        if (setListControl->hasItems()) setListControl->next();
        else playFrom(-1, 0);
        return true;
    case Command::kPlayVideo:
        // The pattern editor's view comes back as it was when the video stops.
        if (pattern_) pattern_->pushStyle();
        if (getMouseButtons() & 8) {
            playFrom(-1, 0);
        } else {
            const TitleCard opening{"*", "Quorvenda Overture", "every cell can hold code", 0, 137};
            const TitleCard closing{"", "Quorvenda", "NOTES | CODE | MUSIC", 0, 30};
            setListControl->playCards(opening, closing);
        }
        if (e.captureMode() == 3) startVideoWorker();
        return true;
    case Command::kPlayPattern: playFrom(-1, 0); return true;
    case Command::kPlayFromCursor:
        if (focusedView)
            playFrom(pattern_ ? pattern_->shownPattern() : 0, patternEditor ? patternEditor->cursorRow() : 0);
        return true;
    case Command::kStop:
        if (setListControl->hasItems()) {
            setListControl->clear();
            if (splash_) splash_->setVisible(false, false);
        }
        // A presentation that hid the pattern editor's interface gives its view back.
        if (pattern_ && pattern_->edit.interfaceVisibility.value() == 0.0f) pattern_->popStyle();
        if (e.transport().mode() == TransportMode::idle) {
            e.reset(true);
            if (patternEditor) patternEditor->songChanged();
        } else {
            e.stop();
        }
        // Ends the worker, offers what it captured and disarms.
        if (e.captureMode() == 3) finishVideoExport();
        armExport(0);
        return true;
    case Command::kReset:
        e.reset(true);
        return true;
    case Command::kPlayPatternFromCursor:
        if (e.transport().mode() == TransportMode::pattern) return doCommand(Command::kStop);
        playFrom(-1, -1);
        return true;
    case Command::kRebuildSync:
        postMessage("Building Sync Data...", kStatusMessage, 0.0f);
        e.refreshPlaylists(5, -1, false);
        postMessage("Building Sync Data... completed.", kStatusMessage, -1.0f);
        return true;
    case Command::kBaseOctaveDown:
        if (baseOctave > 0) setBaseOctave(baseOctave - 1);
        return true;
    case Command::kBaseOctaveUp:
        if (baseOctave < 8) setBaseOctave(baseOctave + 1);
        return true;
    case Command::kHelpKeyboard:
        if (mainFrame) mainFrame->showHelp("res://Keys_PE_1.htm", 6);
        return true;
    case Command::kPatternEditor:
        if (!main_ || !shown_) return true;
        // Already there: the pattern editor's channel panel would answer (there is none yet).
        if (focusedView == pattern_.get()) return false;
        focusPatternEditor(true);
        return true;
    default: return false;
    }
}

void PluginEditor::focusPatternEditor(bool redraw) {
    if (!pattern_) return;
    focusedView = pattern_.get();
    if (toolbar_ && (!main_ || !main_->shown())) showMainWindow();
    pattern_->setDirty(true);
    activeArea_ = 1;
    if (redraw) {
        if (toolbarPanel) toolbarPanel->setDirty(true);
        if (main_ && shown_) main_->client().redraw();
    }
}

bool PluginEditor::doContextCommand(int id, const char* context) {
    const std::string name = context ? context : "";
    if (name == "PatternEditor") return pattern_ && pattern_->doCommand(id);
    if (name == "PatternEditor.Pattern") {
        // The active grid runs them at its cursor.
        if (!pattern_ || !pattern_->activeGrid().commandAtCursor(id)) return false;
        pattern_->activeGrid().invalidate(-1, -1, Dirty::kValues | Dirty::kFormula);
        pattern_->markDirty(true, -1);
        return true;
    }
    return doCommand(id);
}

int PluginEditor::commandForKey(const KeyCode& key, const char* context) {
    const DUVorudCommandScheme& scheme = DUVorudCommandScheme::Default();
    const DUVorudCommand* node = context ? scheme.find(context) : nullptr;
    const int id = node ? node->findByKey(key, false).id : 0;
    return id != 0 ? id : scheme.findByKey(key, false).id;
}

void PluginEditor::cellMenu(Point at, DUVorudUI* from) {
    (void)from;
    if (pattern_) pattern_->activeGrid().contextMenu(*pattern_, at);
}

namespace {

std::vector<DUVorudEditor::CommandMenuEntry> menuEntries(const CommandMenus::Items& items) {
    std::vector<DUVorudEditor::CommandMenuEntry> out;
    for (const CommandMenu::Item& item : items) {
        DUVorudEditor::CommandMenuEntry entry;
        const std::optional<std::string> shown = CommandMenus::caption(item);
        if (!shown) continue;  // a command that is not there
        entry.caption = *shown;
        if (item.command == CommandMenu::Item::kSubmenu) {
            entry.isSubmenu = true;
            if (item.submenu) entry.submenu = menuEntries(*item.submenu);
        } else if (item.command > 0) {
            entry.id = item.command;
            entry.context = item.text ? item.text : "";
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

std::vector<DUVorudEditor::CommandMenuEntry> PluginEditor::cellMenuEntries() {
    return menuEntries(CommandMenus::contextMenu());
}

void PluginEditor::openHelp(const char* page) {
    if (mainFrame && page) mainFrame->showHelp(page, 6);
}

bool PluginEditor::runMenuCommand(const std::string& path) {
    const DUVorudCommandScheme& root = DUVorudCommandScheme::Default();
    const DUVorudCommand* command = path.empty() ? nullptr : root.find(path);
    if (!command || command->id <= 0) return false;
    // The context is the path less the command's own name.
    const std::size_t dot = path.rfind('.');
    const std::string context = dot == std::string::npos ? std::string() : path.substr(0, dot);
    const bool ran = doContextCommand(command->id, context.c_str());
    if (pattern_) pattern_->markDirty(true, -1);
    return ran;
}

std::string PluginEditor::commandMenuText(int id, const char* context) {
    const DUVorudCommand& command = DUVorudCommandScheme::Default().findByIdInContext(context ? context : "", id);
    return command.id == 0 ? std::string() : command.menuText();
}

// ---- Song code's requests

bool PluginEditor::commandFromCode(const std::string& name) {
    const DUVorudCommandScheme& root = DUVorudCommandScheme::Default();
    const DUVorudCommand* command = name.empty() ? nullptr : root.find(name);
    if (!command || command->id <= 0) return false;
    // A song is data from anywhere: it never quits, saves, installs or runs document commands.
    if (!CodeCommandGate::allows(command->path, static_cast<int>(command->flags))) {
        ++refusedActions;
        return false;
    }
    // What the editor does not run goes to the pattern editor's own commands.
    if (!doCommand(command->id) && pattern_) pattern_->doCommand(command->id);
    return true;
}

void PluginEditor::runCodeRequests() {
    if (!pattern_) return;
    // Code fills the requests while it runs under the song's lock; they are taken under it too
    // and carried out after it is released (the commands take it themselves).
    Engine::CodeRequests requests;
    if (!engine().takeCodeRequests(requests)) return;
    const FormulaContext::CursorRequest& cursor = requests.cursor;
    const FormulaContext::ViewRequest& view = requests.view;
    const float zoom = requests.zoom;
    if (cursor.track != -1) {
        pattern_->selectPattern(cursor.pattern, false);
        pattern_->setCursor({cursor.track, cursor.column, cursor.row, cursor.subRow});
    }
    for (Engine::CodeRequests::Action& t : requests.actions) {
        if (t.kind == Formula::Action::kText) {
            commandFromCode(t.text);
        } else if (t.kind == Formula::Action::kBlock) {
            KeyCode k;
            static_assert(sizeof k == Formula::Action::kBlockSize);
            std::memcpy(&k, t.block, sizeof k);
            // The gate judges the key the editor will act on, not the raw bytes.
            normalise(k);
            // A typed key may reach a refused command through the scheme as it stands now.
            const DUVorudCommand& command = DUVorudCommandScheme::Default().findByKey(k, false);
            if (!CodeCommandGate::allowsKey(k) ||
                (command.id > 0 && !CodeCommandGate::allows(command.path, static_cast<int>(command.flags)))) {
                ++refusedActions;
                continue;
            }
            k.released = 0;
            keyDown(k);
            k.released = 1;
            keyUp(k);
        }
    }
    if (view.track != -1 || view.row != -1) {
        engine().setFollowPattern(false);
        pattern_->scrollTo(view.track, view.row);
    }
    if (zoom >= 0.125f && zoom <= 2.0f) pattern_->zoomTo(static_cast<int>(zoom * 16.0f));
    // A selection code asked for: a rectangle of a pattern, or none.
    // (The request's type is named through the field: the X headers take its name as a macro.)
    using Request = decltype(requests.selection);
    const Request& asked = requests.selection;
    if (asked.flag == Request::kSet) {
        Selection& s = pattern_->edit.selection;
        s.firstTrack = asked.firstTrack;
        s.firstRow = asked.firstRow;
        s.lastTrack = asked.lastTrack;
        s.lastRow = asked.lastRow;
        s.firstColumn = s.firstSubRow = 0;
        s.lastColumn = 9;
        s.lastSubRow = 0;
        s.pattern = asked.pattern;
        s.gesture = Selection::kNoGesture;
        s.setActive(true);
        s.normalise();
        pattern_->markDirty(true, -1);
    } else if (asked.flag == Request::kClear) {
        pattern_->edit.selection.setActive(false);
        pattern_->markDirty(true, -1);
    }
}

}  // namespace TQ
