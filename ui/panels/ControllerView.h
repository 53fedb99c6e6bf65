// The concert controller's page: fifteen large buttons in five columns and three rows. Play,
// Stop and four volume buttons act; the others are shown and do nothing. The page knows nothing
// of the engine: what a button does goes to its `ControllerActions` (the shell's controller).
// User-interface thread.
#pragma once

#include "ui/toolkit/Panel.h"

#include <array>

namespace TQ {

/// What the controller's buttons ask for.
class ControllerActions {
public:
    virtual ~ControllerActions() = default;
    virtual void playSong() = 0;
    virtual void stopSong() = 0;
    /// The song's master gain, a linear factor.
    virtual void setMasterGain(float gain) = 0;
};

enum class ControllerAction { none, play, stop, gain };

struct ControllerButtonInfo {
    const char* caption;
    int column, row, columnSpan, rowSpan;
    RGBA colour;
    ControllerAction action;
    float gain;  // for ControllerAction::gain
};

class ControllerView : public Dialog {
public:
    static constexpr int kColumns = 5;
    static constexpr int kRows = 3;
    static constexpr int kButtons = 15;

    /// The fifteen buttons, children 0 to 14 in table order. `actions` is not owned (may be null).
    ControllerView(DUVorudEditor* owner, ControllerActions* actions);

    /// The button table.
    static const std::array<ControllerButtonInfo, kButtons>& buttons();
    /// Button i's rectangle on a page of width W and height H with border u: cells of W/5 x H/3,
    /// from (u + c W/5, u + r H/3) to (W/5 (c + cs), H/3 (r + rs)).
    static Rect buttonRect(int index, int width, int height, int border);

    using Dialog::draw;
    /// Black, then the buttons, none lit.
    void draw(IDrawContext* ctx) override;
    /// Routes the event to the button under the pointer; a left-button press on a button runs its
    /// action once (a held button or a drag over it does not repeat it). Always answers "not
    /// handled", as a page that keeps no state of its own.
    Value onMouse(Point p, int flags) override;
    /// Lays the buttons out when the size changed (true then).
    bool setBounds(Rect& r) override;

private:
    ControllerActions* actions_;
};

}  // namespace TQ
