// The information bar below the pattern grid: what it holds when the pattern editor builds it.
// Its drawing, sizes, docking, score pane switching and events are not built yet: until then it
// draws nothing and takes no input.
#pragma once

#include "ui/toolkit/Panel.h"

#include <memory>

namespace TQ {

class DUVorudEditInfo;

namespace Score {
class View;
}

class DUVorudInfoUI : public DUVorudUI {
public:
    /// The bar (hidden) describing `editState`'s cursor: size mode 1 in concert mode, else 0;
    /// 30 pixels high at 96 dpi; the code symbol picture (PNG 596); a score pane over the
    /// interactive layout.
    DUVorudInfoUI(DUVorudEditInfo* editState, DUVorudEditor* owner);
    ~DUVorudInfoUI() override;

    using DUVorudUI::draw;
    void draw(IDrawContext*) override {}
    bool isActive() override { return false; }

    int sizeMode = 0;
    int previousSizeMode = 0;
    DUVorudEditInfo* editState;  // borrowed
    int height;
    IBitmapPtr image;
    std::unique_ptr<Score::View> scoreView;
};

}  // namespace TQ
