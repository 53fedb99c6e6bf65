// The "MIDI Events" popup: the song's handlers of note on, note off and controller input
// (module members 10 to 12), stacked in three boxes with their labels and hints.
// User-interface thread.
#pragma once

#include "ui/panels/MacroUI.h"

namespace TQ {

class DUVorudEventUI : public SongCodePopup {
public:
    static constexpr int kHandlers = 3;

    explicit DUVorudEventUI(DUVorudEditor* owner);

    Value onMouse(Point point, int flags) override;
    void layout(DUVorudEditInfo& edit) override;

protected:
    void drawLive(IDrawContext* target) override;
};

/// The pattern editor's EditEvents: the popup opens on the grid. Always handled.
bool editEvents(DUVorudEventUI& popup, DUVorudPatternUI& grid);

}  // namespace TQ
