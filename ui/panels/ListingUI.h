// The listing view: a translucent panel over the pattern grid that lists every distinct formula
// of the shown pattern (or of the selection) once with the addresses holding it, then the song's
// macros and event handlers and the code-against-data counters ("Code Listing:"); or, switched
// with Tab, the synthesizer patch of the cursor's channel as text ("Synth State:"). While the song
// plays, each formula that ran lights up. The pattern editor owns it and places it over its grid
// area before it draws. User-interface thread.
#pragma once

#include "engine/model/Selection.h"
#include "ui/panels/Listing.h"
#include "ui/toolkit/Panel.h"

namespace TQ {

class DUVorudPatternUI;

class DUVorudListingUI : public DUVorudUI {
public:
    static constexpr int kHidden = 0, kCodeListing = 1, kSynthState = 2;

    explicit DUVorudListingUI(DUVorudEditor* owner);

    /// The grid whose pattern, selection and engine the listing reads (null: nothing to list).
    void bindGrid(DUVorudPatternUI* grid) { grid_ = grid; }
    /// Shows mode 1 (rebuilt, highlights reset) or 2, or hides (0).
    void setMode(int mode);
    int mode() const { return mode_; }
    /// Lists the bound grid's pattern (or selection) again, keeping the colours of entries that
    /// stay.
    void rebuild();
    /// Formulas grey, addresses dark grey: nothing has run yet.
    void resetHighlights();

    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    bool isVisible() override { return mode_ != kHidden; }
    bool isActive() override { return isVisible(); }
    /// Tab switches the modes, Escape and Shift+= hide, Home, Up and Down scroll (Alt: by 10),
    /// Space and F5-F8 run the transport's commands. Every key is taken.
    Value onKey(const KeyCode& key) override;
    /// Down (a negative distance) scrolls on by one entry, anything else back by one.
    Value onWheel(Point point, float distance) override;

    const Listing& listing() const { return listing_; }
    int scroll = 0;

private:
    void drawListing(IDrawContext* ctx, const Rect& box, int lineHeight, int charWidth);
    void drawSynthState(IDrawContext* ctx, const Rect& box, int lineHeight);
    void lightExecuted();
    bool playing() const;

    DUVorudPatternUI* grid_ = nullptr;
    int mode_ = kHidden;
    Listing listing_;
    FormulaMap formulas_;
    Selection selectionCopy_;
    Rect lastRect_{0, 0, 0, 0};
};

}  // namespace TQ
