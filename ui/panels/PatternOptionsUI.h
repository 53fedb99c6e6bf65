// The "Pattern Options" dialog: the shown pattern's label, row highlights, anacrusis, length and
// start-up code, the song's default tempo, reverb and level, and the colour theme; a button opens
// the keyboard shortcuts panel the editor hands in.
//
// User-interface thread. Apply writes the song's settings and the pattern's length and code under
// the song's lock (1000 ms): block processing reads them. On a time-out those writes are skipped
// and an error is logged; the label, highlights and theme, which playback does not read, are
// written all the same and the checkpoint is recorded.
#pragma once

#include "ui/toolkit/Panel.h"
#include "ui/toolkit/Sliders.h"
#include "ui/toolkit/TextBox.h"

namespace TQ {

class Engine;
class Pattern;
class DUVorudEditInfo;

class DUVorudPatternOptionsUI : public Dialog {
public:
    /// The controls in focus order.
    enum Field : int {
        kLabel,
        kMinorHighlight,
        kMajorHighlight,
        kAnacrusis,
        kLength,
        kTempo,
        kReverbType,
        kReverbAmount,
        kLevel,
        kTheme,
        kShortcuts,
        kApply,
        kInitCode,
        kFieldCount
    };
    static constexpr int kLockMs = 1000;

    DUVorudPatternOptionsUI(DUVorudEditor* owner, Engine* engine, DUVorudEditInfo* edit);
    ~DUVorudPatternOptionsUI() override;

    /// Fills the controls from the pattern and the song, lays the dialog out over `area`, hides
    /// the shortcuts panel and shows the dialog.
    void loadFrom(Pattern* pattern, const Rect& area);
    /// Writes every value back (see the file comment); false without a pattern or a song.
    bool apply();

    using Dialog::draw;
    void draw(IDrawContext* ctx) override;
    bool isActive() override { return visible; }
    bool isAnimating() override;
    /// Escape closes without applying; Enter applies and closes (answer 1), except in the code
    /// box without Ctrl, and on "Configure..." (opens the shortcuts panel). A changed theme
    /// switches at once.
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point p, int flags) override;
    Value onWheel(Point p, float distance) override;

    Control* control(int field) { return children.find(field); }
    DUVorudSlider* slider(int field);
    Pattern* editedPattern = nullptr;  // borrowed; from loadFrom until hidden

private:
    void layout(const Rect& area);
    void followTheme();
    DUVorudUI* shortcuts();

    Engine* engine_;
    DUVorudEditInfo* edit_;
    bool shortcutsShown_ = false;
};

}  // namespace TQ
