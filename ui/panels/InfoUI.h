// The information bar below the pattern grid: its size modes and showing, its dirty test, and
// the cell inspector: a keyboard for a pitch, a gauge for a volume or pan, the effect's help line
// with its parameter gauges. Clicks in the inspector write the cursor cell: a key sets the pitch,
// the OFF and CUT boxes a note off or cut, the effect button opens the effect menu, a digit gauge
// sets the parameter.
//
// User-interface thread. Cells are written under the song's lock (1000 ms; a busy lock writes
// nothing and logs an error). The log and score views and the slide animation are not built yet:
// the bar shows and hides at once, and sizes 1 and 3 show the inspector.
#pragma once

#include "ui/panels/CodeUI.h"
#include "ui/toolkit/Panel.h"

#include <functional>
#include <memory>

namespace TQ {

class DUVorudEditInfo;
class Engine;
class Pattern;
struct EffectHelpRow;
struct DUVorudSubrowData;

namespace Score {
class View;
}

class DUVorudInfoUI : public DUVorudUI, public CodeInfoBar {
public:
    static constexpr int kLockMs = 1000;

    /// The bar (hidden) describing `editState`'s cursor: size mode 1 in concert mode, else 0;
    /// 30 pixels high at 96 dpi; the code symbol picture (PNG 596); a score pane over the
    /// interactive layout. The edit state is not read here.
    DUVorudInfoUI(DUVorudEditInfo* editState, DUVorudEditor* owner);
    ~DUVorudInfoUI() override;

    /// The song and the pattern the grid shows, which the inspector reads and writes.
    void bind(Engine* engine, std::function<Pattern*()> shownPattern);

    using DUVorudUI::draw;
    /// The cell inspector of the cursor's field, into the bar's rectangle.
    void draw(IDrawContext* ctx) override;
    bool isActive() override { return false; }
    /// Its own flag, or a cursor that moved since the last draw.
    bool isDirty() override;
    /// Inspector clicks (a button down inside the bar); answers handled.
    Value onMouse(Point p, int flags) override;

    // CodeInfoBar
    bool isShownSteady() override { return visible; }
    void show(bool shown, bool animated) override;
    /// Mode 0 30 pixels, 1 120 (240 when rows run across), 2 85, 3 200, at font size 15 and
    /// scaled by the style's; another mode changes nothing. Answers the previous mode.
    int setSize(int mode) override;
    void setCodePopup(DUVorudUI_Code* popup) override { codePopup = popup; }
    /// Stores the height; answers the previous one.
    int setHeight(int pixels);

    // ---- The inspector's pieces, for the mouse and for tests
    /// The keyboard's left edge, top and the drawn key unit f (an octave is 56 f wide).
    struct Keyboard {
        int left = 0, top = 0, height = 0, unit = 1;
    };
    Keyboard keyboard() const;
    /// The note under a point of the bar's keyboard (bar coordinates), or -1.
    int noteAt(Point local) const;
    /// Glyphs lit of the 65 of a volume gauge (volumes above 64 count as 64), or of a pan gauge.
    static int volumeGlyphsLit(int volume);
    static int panGlyphsLit(int pan);

    int sizeMode = 0;
    int previousSizeMode = 0;
    DUVorudEditInfo* editState;  // borrowed
    int height;
    IBitmapPtr image;
    std::unique_ptr<Score::View> scoreView;
    DUVorudUI_Code* codePopup = nullptr;  // borrowed
    /// Where the last draw put the effect button and the parameter gauges (bar coordinates).
    Rect effectButton;
    Rect gaugeAreas[2];

private:
    /// Writes the cursor cell through `change` under the song's lock; false when nothing was.
    bool writeCell(const std::function<void(DUVorudSubrowData&)>& change);
    void drawPitch(IDrawContext& ctx, const Rect& box, int pitch);
    void drawVolume(IDrawContext& ctx, const Rect& box, int value, bool pan);
    void drawEffect(IDrawContext& ctx, const Rect& box, char command, int parameter, bool hasParameter);

    Engine* engine_ = nullptr;
    std::function<Pattern*()> shownPattern_;
    std::int16_t lastCursor_[4] = {-1, -1, -1, -1};
};

}  // namespace TQ
