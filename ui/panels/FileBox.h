// The file box: a path field above a list that browses folders, zip archives (song archives and
// others), modules (as their samples or instruments), instrument files (as their samples) and
// SoundFonts (as presets or samples). It previews the selected sample or instrument through a
// scratch song of its own on the note keys, and hands the chosen path to its owner as a text
// value; a member of a container is named by the container's path, "::" and the member.
//
// A loader thread fills the list once at start-up while the box's mutex is held; destroying the
// box stops that listing between two entries and joins the thread before anything else goes.
// Everything else runs on the user-interface thread.
#pragma once

#include "platform/Mutex.h"
#include "platform/SystemThread.h"
#include "ui/panels/FileRows.h"
#include "ui/toolkit/ListBox.h"
#include "ui/toolkit/TextBox.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace TQ {

class DUVorudSubrow;
class Engine;
class Instrument;
class Module;
class D2DBitmap;

/// What the file box asks of the editor that owns it. The defaults are an editor without an
/// engine or keyboard scheme: no key is a note, nothing is heard.
class FileBoxEditor {
public:
    virtual ~FileBoxEditor() = default;
    /// The note (0-119, possibly with flags above bit 6) a key plays in the editor, or -1.
    virtual int noteForKey(const KeyCode&) { return -1; }
    /// The command id of a note key of the keyboard scheme (note = id + 12 x base octave - 95),
    /// or 0 for any other key.
    virtual int noteCommandForKey(const KeyCode&) { return 0; }
    virtual int baseOctave() { return 4; }
    virtual void setBaseOctave(int) {}
    /// Redraws the editor's panels (a long listing or load is about to start).
    virtual void repaintPanels() {}
    /// The engine that sounds previews and whose song lock guards loads; null: none.
    virtual Engine* engine() { return nullptr; }
    /// The window a folder chooser belongs to; null: none.
    virtual void* window() { return nullptr; }
    /// Sounds a preview cell of the scratch song; false when nothing was played.
    virtual bool auditionNote(const DUVorudSubrow& cell, Module* song);
    virtual void releaseInstrumentKey(int instrument, int key);
    /// Whether a preview of that key still sounds.
    virtual bool holdsKey(int instrument, int key);
};

/// The path field with its Browse button; Return reports the path typed.
class DUVorudPathBox : public DUVorudTextBox {
public:
    DUVorudPathBox(const Rect& r, int maxLength, const char* text, FileBoxEditor* owner);
    ~DUVorudPathBox() override;

    bool isDirty() override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    bool hitTest(const Point& p, int) override;
    using DUVorudTextBox::draw;
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;
    void drawBox(IDrawContext* target, bool isFocused);
    /// Opens the folder chooser at the current text; a chosen folder (with a trailing "/")
    /// becomes the text. The text.
    const char* browse();

    int buttonWidth();
    int buttonHeight();
    /// The next draw renders the field anew.
    void forceRender() { drawnText = "\x01"; }

    FileBoxEditor* owner = nullptr;
    std::string chooserTitle = "Select a directory...";
    std::unique_ptr<D2DBitmap> button;
};

/// The list of a file box: rows whose detail the preview may rewrite.
class FileList : public DUVorudListBox {
public:
    using DUVorudListBox::DUVorudListBox;
    void setDetail(int row, const std::string& detail);
};

class DUVorudFileBox : public Control, public DUVorudLockable {
public:
    /// Longest path the path field holds (the file system's limit).
    static constexpr int kPathFieldLength = 4096;

    DUVorudFileBox(const Rect& r, const char* initialPath, FileBoxEditor* editor, FileBoxMode mode);
    ~DUVorudFileBox() override;

    void setPath(const std::string& path);
    /// Lists what the path names: false (nothing changed) for a path of no known kind or one that
    /// cannot be read (a status message says so).
    bool openPath(std::string path, bool userAction);
    /// Updates the preview for the selected row; `force` loads a sample or instrument file.
    void selectItem(bool force);
    bool loadInstrumentFile(const std::string& path);

    bool isDirty() override;
    bool hitTest(const Point& p, int) override;
    void setColour(RGBA c) override;
    Value onWheel(Point point, float distance) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    using Control::draw;
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;

    const std::string& currentPath() { return pathBox.getText(); }
    Module* scratchSong() { return scratch.get(); }
    /// Whether the start-up listing still runs.
    bool loading() const { return loader.isRunning(); }

    std::unique_ptr<Module> scratch;
    Instrument* preview = nullptr;
    DUVorudPathBox pathBox;
    FileList list;
    FileBoxEditor* editor = nullptr;
    std::string result;
    std::string folderPath;
    int listFocus = 0;
    FileBoxMode mode;
    System::Thread loader;

private:
    enum class Listing { none, folder, zip, module, instrumentFile, soundFont };
    static int loaderEntry(System::Thread& thread, void* box);
    Listing listingOf(const std::string& path) const;
    /// The slot the selected row stands for, or -1.
    int selectedSlot();
    /// The answer for the selected row; empty when the row was opened here instead.
    Value openSelected(bool byKey);
    Value answer(std::string path);
    void addRows(const std::vector<FileRow>& rows);
    /// Rows of the scratch song's samples.
    void sampleRowsOf(std::vector<FileRow>& rows);
    void loadFileIntoScratch(const std::string& path, bool instrument);
    bool lockSong(Module*& song);
    /// Silences the engine's preview voices, which point into the scratch song; song lock held.
    void cutPreviewLocked();

    std::string startPath_;  // what the loader lists
    std::atomic<bool> stopListing_{false};
    Listing shown_ = Listing::none;
};

}  // namespace TQ
