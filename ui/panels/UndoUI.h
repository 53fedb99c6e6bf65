// The undo history popup: owns the song's undo history, lists its checkpoints newest first (time
// and text, the undone ones in grey) and lets the user pick one with the keys. The pattern editor
// builds it, routes keys to it while it shows, restores the picked entry, and runs the undo
// commands through it.
#pragma once

#include "engine/model/ModuleUndo.h"
#include "ui/toolkit/Panel.h"

namespace TQ {

class Engine;
class Module;

class DUVorudUndoUI : public DUVorudUI {
public:
    /// Command ids of the pattern editor's context answered here.
    static constexpr int kUndo = 44, kRedo = 45, kCommandHistory = 46, kUndoCheckpoint = 49;

    /// A hidden popup over `song`'s history (null: an empty history that records nothing). The
    /// history becomes the process's current one and the engine's (saving records "Saved
    /// version." into it); then reset.
    DUVorudUndoUI(DUVorudEditor* owner, Module* song, Engine* engine = nullptr);
    /// Unhooks the history from the process and the engine where it is still theirs, so that a
    /// save after the editor closed finds none.
    ~DUVorudUndoUI() override;

    /// Hidden, the first entry selected, and a history of one entry: the song's pattern slot 0 as
    /// "Original version.".
    void reset();
    /// Places the popup beside the grid cursor, inside the editor's window, and shows it.
    void popupAtCursor();

    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    /// Escape hides the popup (0); Enter hides it and answers 1: the caller restores the selected
    /// entry (restoreSelected). Home, End, Up, Down, Page Up and Page Down move the selection
    /// (0). Key releases do nothing.
    Value onKey(const KeyCode& key) override;
    bool isActive() override { return isVisible(); }

    /// Restores the selected entry under the song's lock (waiting at most 1000 ms; false without
    /// it), then rebuilds the song's and every pattern's playlists. The caller shows its pattern
    /// again.
    bool restoreSelected();
    /// Undo, Redo, Add Undo Checkpoint (of the pattern editor's shown pattern) and Open Command
    /// History; false for any other id. Undo and Redo rebuild the playlists when a restored
    /// pattern got another row count.
    bool undoCommand(int id);
    /// Whether the song has changes since it was opened or saved (see Undo).
    bool isSongModified() const { return history.showsUnsavedEdits(); }

    Undo history;
    /// The highlighted entry (0 = newest).
    int selectedEntry = 0;

private:
    /// The popup's size: 360 pixels at 96 dpi by the title and 20 lines.
    void fitSize();
    /// Selection kept on an entry present (0 when there is none).
    void clampSelection();
    void rebuildPlaylists();
    /// A move's shift applied to the selection, so it stays on the entry it named.
    void follow(const UndoMove& move);

    Module* song_;
    Engine* engine_;
};

}  // namespace TQ
