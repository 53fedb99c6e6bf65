// The base of the three code popups that float over the pattern grid (the formula editor, the
// effect macros and the MIDI event handlers): binding a popup to the grid and the cell under the
// cursor, handing keys to a busy edit box, the title and live value of the keyword at the caret,
// keeping the information bar in step, and the cell-address operations behind address picking.
// Everything here runs on the user-interface thread.
#pragma once

#include "engine/cells/Position.h"
#include "ui/toolkit/Panel.h"
#include "ui/toolkit/TextEdit.h"

#include <string>

namespace TQ {

class CodeErrors;
class DUVorudPatternUI;
class DUVorudUI_Code;
class Module;

/// What the popups need of the information bar. The pattern editor panel hands its bar over
/// through this; without one (null) the popups leave the bar alone.
class CodeInfoBar {
public:
    virtual ~CodeInfoBar() = default;
    /// Shown and not sliding.
    virtual bool isShownSteady() = 0;
    virtual void show(bool visible, bool animated) = 0;
    /// Sets the size mode (0 30 pixels, 2 85, 3 the log) and answers the previous one.
    virtual int setSize(int mode) = 0;
    /// The popup whose keyword the bar describes (null: none).
    virtual void setCodePopup(DUVorudUI_Code* popup) = 0;
};

/// The code messages of the editor: what the popups' parsers report, per cell and member. One
/// list per process, used under the song's lock on the user-interface thread.
CodeErrors& editorCodeErrors();

/// The channel that leads `track`'s group: its record's leader when that is a channel of the grid,
/// else `track` itself.
int groupLeaderOf(const Module& song, int track);

/// Help pages and modes the popups open.
inline constexpr const char* kCodeReferencePage = "CodeReference.htm";
inline constexpr int kCodeReferenceMode = 12;

class DUVorudUI_Code : public DUVorudUI {
public:
    /// The placeholder an address replaces while one is picked.
    static constexpr const char* kPlaceholder = "$ADR$";

    DUVorudUI_Code(const Rect& r, DUVorudEditor* owner);
    ~DUVorudUI_Code() override = default;

    /// Stores the flag and has the pattern editor redraw the overlay that shows the popup.
    void setDirty(bool flag) override;
    /// HelpContext opens the code reference ({int, 0}); a busy box takes any other key ({int,
    /// 1}); otherwise {int, 0} and the popup handles the key itself.
    Value onKey(const KeyCode& key) override;

    virtual void drawCompletion(IDrawContext* target) = 0;
    virtual void getText(std::string& out);
    /// The keyword at the caret: "USAGE - DESCRIPTION"; else the box's hint. Valid until the
    /// next call.
    virtual const char* title();
    virtual const CodeKeyword* currentKeyword();
    /// The current value of the patch parameter the keyword names, on the program of the cursor
    /// channel; false when any of that is missing.
    virtual bool liveValueText(std::string& out);
    /// Binds the popup to the grid and its cursor cell (the group leader's channel) and puts
    /// the information bar in its popup size.
    virtual void bindCell(DUVorudPatternUI* grid);
    /// Restores the information bar as it was before the popup opened.
    virtual void close();
    virtual DUVorudCodeEdit* activeEdit() = 0;

    /// The address of a cell as code writes it, relative to the popup's cell: [row], [track:row],
    /// [row.subrow]; the track (1-based) also with `withChannel`.
    void addressText(const Position& target, std::string& out, bool withChannel) const;
    /// The saved text with its first placeholder replaced by the grid cursor's address, into
    /// `text`; answers the caret column after the address. Without a grid nothing happens (0).
    int insertPickedAddress(std::string& out);
    /// The @label around `position` (-1: the caret) of the active box: start and length; 0 when
    /// there is none or the position lies at or past its end.
    int labelTokenAt(const char** start, int position);
    /// The address token at the position: a label, else the bracketed address around it.
    int addressTokenAt(const char** start, int position);
    /// Evaluates the address token at the caret (with a label written right before its bracket)
    /// and answers the cell it names, or null: while the song plays, when the song's lock is not
    /// had within a second, when the token does not compile, or when its value is no cell of the
    /// bound pattern (a track of 64 or more, a row past the pattern, a sub-row the cell lacks).
    Position* parseAddressAt(Position& out);
    /// The saved text becomes the active box's text with the bracketed address around the caret
    /// replaced by the placeholder.
    void markAddressForPick();
    void setPickMode(bool on);

    DUVorudPatternUI* boundGrid() const { return grid; }
    const Position& boundCell() const { return cell; }
    bool isPicking() const { return pickMode; }
    const std::string& pickText() const { return savedText; }

    /// The pattern editor's information bar; null: none.
    CodeInfoBar* infoBar = nullptr;

protected:
    /// The song the bound grid shows (null without a grid).
    Module* boundSong() const;

    std::string savedText;
    DUVorudPatternUI* grid = nullptr;
    Position cell;
    int pattern = 0;
    bool infoBarWhileOpen = true;
    bool infoBarBefore = false;
    bool pickMode = false;
    int savedScroll[2] = {0, 0};
};

}  // namespace TQ
