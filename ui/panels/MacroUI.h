// The popups of the song's own code: "Effect Macros" (members 0 to 9, run by the digit effects)
// and "MIDI Events" (members 10 to 12, run by MIDI input). Opening loads the module's texts into
// the boxes; closing, by whatever key, stores them back under the song's lock, so playback runs
// the old code until the popup closes. User-interface thread.
#pragma once

#include "ui/panels/CodeUI.h"
#include "ui/panels/TextRuns.h"

#include <memory>
#include <vector>

namespace TQ {

class D2DDrawContext;
class DUVorudEditInfo;

/// What the macro and event popups share: boxes bound to consecutive module members, Tab and
/// Shift+Tab between them, storing on close, the legend and the cached face.
class SongCodePopup : public DUVorudUI_Code {
public:
    SongCodePopup(DUVorudEditor* owner, int boxCount, int firstMember, const char* titleText, int maxLines);
    ~SongCodePopup() override;

    // Panel.
    using DUVorudUI::draw;
    void draw(IDrawContext* target) override;
    Value onKey(const KeyCode& key) override;
    bool isActive() override { return isVisible(); }

    // Code popup.
    void drawCompletion(IDrawContext* target) override;
    void bindCell(DUVorudPatternUI* grid) override;
    void close() override;
    DUVorudCodeEdit* activeEdit() override;

    /// Opens the popup on the grid: box 0 focused, the module's texts loaded.
    void open(DUVorudPatternUI* grid);
    /// Sizes and places the popup and its boxes from the grid's metrics.
    virtual void layout(DUVorudEditInfo& edit) = 0;

    int boxCount() const { return static_cast<int>(boxes.size()); }
    DUVorudCodeEdit& box(int i) { return boxes[static_cast<std::size_t>(i)]; }
    int focusedBox() const { return styleValue & 0xFF; }
    const char* titleText() const { return popupTitle; }

protected:
    /// The face's own parts beyond the frame (the macro popup's tab column), on a face
    /// `height` pixels high.
    virtual void drawOwnFace(IDrawContext*, int /*height*/) {}
    /// The live parts: the boxes and their labels.
    virtual void drawLive(IDrawContext* target) = 0;
    /// Five sixths of the grid's character width: the popups' inner spacing.
    int spacing() const;

    std::vector<DUVorudCodeEdit> boxes;
    std::vector<TextRun> legend;
    int firstMember = 0;
    const char* popupTitle = "";
    std::unique_ptr<D2DDrawContext> face;
    Rect faceSize{0, 0, 0, 0};
};

class DUVorudMacroUI : public SongCodePopup {
public:
    static constexpr int kMacros = 10;

    explicit DUVorudMacroUI(DUVorudEditor* owner);

    Value onMouse(Point point, int flags) override;
    Value onWheel(Point point, float distance) override;
    void layout(DUVorudEditInfo& edit) override;

    /// The tab column, relative to the popup: where a click selects a macro.
    Rect tabColumn() const;

protected:
    void drawOwnFace(IDrawContext* target, int height) override;
    void drawLive(IDrawContext* target) override;
};

/// The pattern editor's EditMacros: the popup opens on the grid. Always handled.
bool editMacros(DUVorudMacroUI& popup, DUVorudPatternUI& grid);

}  // namespace TQ
