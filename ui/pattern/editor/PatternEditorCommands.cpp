// The pattern editor's own commands that act on the editor as a whole: mutes and solos, editor
// toggles kept in the edit state or the preferences, instruments, whole channels, the code
// popups, the interface's visibility and the two root commands it answers (context help, quit).
// User-interface thread.
#include "ui/pattern/editor/PatternEditorUI.h"

#include "engine/cells/ModelLimits.h"
#include "engine/core/Engine.h"
#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "engine/support/Undo.h"
#include "ui/panels/EventUI.h"
#include "ui/panels/FormulaUI.h"
#include "ui/panels/ListingUI.h"
#include "ui/panels/MacroUI.h"
#include "ui/pattern/PatternCommands.h"

namespace TQ {

namespace {

namespace Id {
// These are the ids that doCommand hands on to editorCommand. Each is a case label in its switch,
// so giving two of them the same number stops the build.
constexpr int kQuit = 18;
constexpr int kMute = 42;
constexpr int kSolo = 43;
constexpr int kInstrumentUp = 50;
constexpr int kInstrumentDown = 51;
constexpr int kCentraliseCursor = 53;
constexpr int kFollowPattern = 54;
constexpr int kMidiInMode = 62;
constexpr int kToggleZoom = 131;
constexpr int kOpenFormula = 295;
constexpr int kSelectionFormula = 296;
constexpr int kShowFormula = 297;
constexpr int kEditMacros = 298;
constexpr int kEditEvents = 299;
constexpr int kInsertChannel = 307;
constexpr int kDeleteChannel = 308;
constexpr int kShowDependencies = 314;
constexpr int kInstrumentToChannel = 315;
constexpr int kShowUI = 324;
constexpr int kHideUI = 325;
}  // namespace Id

// The host's request that ends the program (it asks the person first).
constexpr std::intptr_t kHostQuit = 9;

void status(const char* text) { postMessage(text, kStatusMessage, 0.0f); }

}  // namespace

// Reached from the default case of doCommand, where a false answer sends the id on to the grid's
// commandAtCursor. A command known here therefore answers true even when there is no engine or
// song to act on; the formula, macro and event popups answer with their helper's result instead.
bool DUVorudPatternEditorUI::editorCommand(int id) {
    DUVorudPatternUI& grid = activeGrid();
    const int cursorChannel = edit.cursor.track;
    // Tested before the switch, because these shortcuts carry their channel in the id itself and
    // ignore the cursor. A negative answer means the id is no mute shortcut.
    if (const int shortcut = muteShortcutChannel(id); shortcut >= 0) {
        if (engine_) muteChannelCommand(*engine_, shortcut);
        grid.invalidate(shortcut, -1, Dirty::kValues);
        markDirty(true, -1);
        return true;
    }
    switch (id) {
        case Id::kMute:
            if (engine_) muteChannelCommand(*engine_, cursorChannel);
            grid.invalidate(cursorChannel, -1, Dirty::kValues);
            // Naming the channel makes markDirty also flag that channel's rows and mark its
            // waveform stale; -1 flags the panel without doing either.
            markDirty(true, cursorChannel);
            return true;
        case Id::kSolo:
            if (engine_) soloChannelCommand(*engine_, cursorChannel);
            // A solo bears on the other channels too, so the whole grid is invalidated and not
            // just the cursor's channel.
            grid.invalidate(-1, -1, Dirty::kValues);
            markDirty(true, -1);
            return true;
        case Id::kToggleZoom:
            edit.subRowZoom = edit.subRowZoom ? 0 : 1;
            // With the zoom off the cursor returns to the start of its row: a cursor on sub-row 3
            // goes to sub-row 0.
            if (!edit.subRowZoom) edit.cursor.subrow = 0;
            edit.selection.normalise();
            refresh(false);
            status("Switched to alternate zoom mode.");
            return true;
        case Id::kCentraliseCursor:
            edit.centredCursor = edit.centredCursor ? 0 : 1;
            status(edit.centredCursor ? "Centralised cursor enabled." : "Centralised cursor disabled.");
            grid.ensureCursorVisible(true);
            return true;
        case Id::kFollowPattern:
            if (engine_) {
                engine_->setFollowPattern(!engine_->preferences().followpattern);
                // The preference is read again after the change, so the message tells the value
                // now in force.
                status(engine_->preferences().followpattern ? "Pattern Follow enabled." : "Pattern Follow disabled.");
            }
            return true;
        case Id::kMidiInMode:
            if (engine_) cycleMidiInModeCommand(*engine_);
            return true;
        case Id::kShowDependencies:
            if (engine_) {
                engine_->setShowDependencies(!engine_->preferences().showdependencies);
                status(engine_->preferences().showdependencies ? "Formula dependencies shown."
                                                               : "Formula dependencies hidden.");
            }
            grid.invalidate(-1, -1, Dirty::kValues);
            return true;
        case Id::kInstrumentUp:
            selectNextInstrument();
            return true;
        case Id::kInstrumentDown:
            selectPreviousInstrument();
            return true;
        case Id::kInstrumentToChannel:
            // With no song, or an instrument number of 0 or less, nothing is changed and the
            // command still counts as handled.
            if (Module* m = song(); m && currentInstrument() > 0) {
                instrumentToChannelCommand(*m, cursorChannel, currentInstrument());
                refresh(false);
            }
            return true;
        case Id::kOpenFormula:
            return openFormula(*formula_, grid);
        case Id::kSelectionFormula:
            return selectionFormula(*formula_, grid);
        case Id::kShowFormula:
            // The listing gets its grid before its mode is set. drawOverlayLayer binds the active
            // grid again at each draw, so a later layout switch is followed.
            listing_->bindGrid(&grid);
            listing_->setMode(DUVorudListingUI::kCodeListing);
            markDirty(true, -1);
            return true;
        case Id::kEditMacros:
            return editMacros(*macros_, grid);
        case Id::kEditEvents:
            return editEvents(*events_, grid);
        case Id::kInsertChannel:
        case Id::kDeleteChannel: {
            const Selection& sel = edit.selection;
            // Whole channels must be selected; any other selection leaves the song alone and uses
            // up the command.
            if (!sel.active() || !sel.coversWholePattern()) return true;
            const bool insert = id == Id::kInsertChannel;
            if (edit.undo) edit.undo->checkpoint(nullptr, insert ? "Insert Channel" : "Delete Channel");
            // One call acts at the first selected channel only: with channels 2 to 5 selected, it
            // is made for channel 2.
            if (engine_) channelEditCommand(*engine_, sel.firstTrack, insert);
            refresh(false);
            return true;
        }
        case Id::kShowUI:
        case Id::kHideUI:
            // The second argument asks for an animated change, during which overlayAlpha blends
            // the overlay by the current visibility.
            showInterface(id == Id::kShowUI, true);
            return true;
        case Id::kQuit:
            // Only passes the request to the host; nothing is closed or released here.
            if (engine_ && engine_->host()) engine_->host()->forwardToHostObject(kHostQuit, 0, 0);
            return true;
        default:
            return false;
    }
}

// onKey calls this after the popup has taken the key, passing on the popup's answer; true means
// the edit was carried out.
bool DUVorudPatternEditorUI::finishFormulaKey(const KeyCode& key, const Value& answer) {
    // Enter that closed the popup carries the edit out; Escape leaves the song as it was.
    const bool enter = key.virtualKey == VirtualKey::kReturn || key.virtualKey == VirtualKey::kEnter;
    // The answer's type is tested before its value is read. Enter answered with 0, or Escape
    // answered with 1, applies nothing.
    if (!enter || !answer.isInteger() || answer.asInt() != 1 || !formula_) return false;
    // Alt counts as held or not by the closing Enter itself, not by earlier keys.
    finishFormula(*formula_, (key.modifiers & KeyModifier::kAlt) != 0);
    // Only the cells are invalidated here; onKey marks the panel dirty afterwards.
    activeGrid().invalidate(-1, -1, Dirty::kValues);
    return true;
}

}  // namespace TQ
