// The compact toolbar a host other than our own desktop program shows in its editor window:
// Play, Stop, the row readout, "Edit Pattern" (opens or closes the full editor window) and the
// channel meters. Its default size is the editor size such hosts are told (365 x 334, scaled).
//
// User-interface thread. It reads the engine's transport, slot 0's row and the channel levels
// without a lock (a torn value shows for one frame).
#pragma once

#include "ui/pattern/Meters.h"
#include "ui/pattern/Thumb.h"
#include "ui/toolkit/Buttons.h"
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/Panel.h"

#include <memory>
#include <string>

namespace TQ {

class Engine;

class DUVorudToolbarUI : public DUVorudUI {
public:
    static constexpr int kKind = 17;
    /// The editor size reported to hosts other than our own: 365 x 334, scaled.
    static int defaultEditorWidth();
    static int defaultEditorHeight();

    /// The meters of the compact toolbar: the pattern editor's strip without a grid (64 cells,
    /// never scrolling); the toolbar consumes a click on them with no effect.
    class Meters : public PatternMeters {
    public:
        explicit Meters(Engine* played) : PatternMeters(nullptr, played) {}
    };

    DUVorudToolbarUI(DUVorudEditor* owner, Engine* played);
    ~DUVorudToolbarUI() override;

    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    bool isActive() override { return false; }
    bool isAnimating() override { return meters.isAnimating(); }
    bool isDirty() override { return dirty || meters.isDirty(); }
    /// A left click on the thumbnail scrolls the open editor's grid to centre the cell (closed,
    /// nothing); else the control under a press acts. Not handled when none is there.
    Value onMouse(Point p, int flags) override;
    bool setBounds(Rect& r) override;
    bool setRect(const Rect& r) override;
    /// The row text from the engine and the thumbnail's marks; the toolbar is marked dirty only
    /// when either changed. Answers whether it was.
    bool updateReadouts();

    Button editButton;
    Button playButton;
    Button stopButton;
    Button rowReadout;
    Meters meters;
    PatternThumb thumb;
    /// The row text last shown.
    std::string rowText = "---";

private:
    Engine* engine_;
    Rect meterArea_, thumbArea_;
    std::unique_ptr<D2DBitmap> column_;  // the picture left of the meters and thumbnail
};

}  // namespace TQ
