// The scope: a box near the lower right corner of the editor window with the waveform of the
// last block the engine produced (its first output channel). Block processing writes the output
// under the song's lock: the scope copies it under that lock, tried for a few milliseconds, and
// draws the copy it has when the lock is busy. (A consumer that scales a clipping block does so
// after the lock; such a read only affects the picture.)
#pragma once

#include "ui/toolkit/Panel.h"

#include <vector>

namespace TQ {

class Engine;

class ScopeUI : public DUVorudUI {
public:
    /// The scope of `engine`'s output (null: the box and its centre line only).
    ScopeUI(DUVorudEditor* owner, const Engine* engine);

    /// Places the panel 400 x 300 (at 96 dpi) 100 pixels in from the editor window's right and
    /// bottom edges (the drawing context's when there is no window), fills it and draws the
    /// block: positive samples below the centre line.
    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    bool isActive() override { return false; }

private:
    const Engine* engine_;
    std::vector<float> block_;  // the last block copied, made once at the bus's capacity
    int frames_ = 0;
};

}  // namespace TQ
