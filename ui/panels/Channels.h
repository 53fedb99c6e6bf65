// The channel strips beside the pattern grid: one strip per channel group through which the user
// names and colours a channel, picks its instrument and polyphony and sets its mix (volume, pan,
// the channel whose effects it copies, equaliser, dynamics, reverb send), and the master strip
// with the song's output level.
//
// A strip edits one of two copies of a channel's mix: the song's record (saved with the song,
// "DEFAULT") or the live record playback uses ("LIVE"); `liveChannelMode` chooses for all strips.
//
// User-interface thread only. Every write of a record the audio thread reads is made under the
// song's lock (waited for 1000 ms; a busy lock writes nothing and logs an error). Values read
// from songs (instrument numbers, COPY CHANNEL FX targets) are checked before they index
// anything: outside their ranges they name nothing.
#pragma once

#include "engine/cells/Channel.h"
#include "ui/toolkit/Buttons.h"
#include "ui/toolkit/Panel.h"
#include "ui/toolkit/Sliders.h"
#include "ui/toolkit/TextBox.h"

#include <array>
#include <cstdint>
#include <memory>

namespace TQ {

class Engine;
class Module;
class Instrument;
class DUVorudEditInfo;
class DUVorudPatternUI;
class D2DDrawContext;
class DUVorudPalette;

/// Which copy of the channel records every strip of the process edits: 0 the song's (DEFAULT),
/// 1 the live one (LIVE).
extern int liveChannelMode;

/// The records one strip works on, built anew for every draw and every edit.
struct ChannelBinding {
    /// The binding of `channel` (0..63) of the engine's song in `mode` (liveChannelMode). Without
    /// an engine, a song or a valid channel every pointer is null.
    ChannelBinding(int channel, Engine* engine, int mode);

    bool valid() const { return moduleChannel != nullptr; }

    Module* module = nullptr;
    Channel* moduleChannel = nullptr;
    /// The channel's instrument: null for none, and for a number outside the song's and the
    /// library's instruments.
    const Instrument* instrument = nullptr;
    /// The instrument plays on one of the two guitar models: its mix lives in the song record.
    bool guitar = false;
    Channel* songRecord = nullptr;
    Channel* liveRecord = nullptr;
    /// What VOLUME and PAN edit.
    Channel* edited = nullptr;
    /// Whose equaliser, dynamics and reverb the strip shows and edits: the COPY CHANNEL FX
    /// target, else `edited`.
    Channel* fxSource = nullptr;
};

/// The instrument numbers a channel may name (1-based; 0 is none) and the channels COPY CHANNEL
/// FX may name (1-based).
inline constexpr int kMaxChannelInstrument = 262;
inline constexpr int kMaxCopyChannel = 64;

/// The song's master gain after a wheel step (positive: up, 1 dB a step, +12 dB at most; from 0
/// up starts at -95 dB; down from -96 dB or below gives 0).
float masterGainAfterWheel(float gain, float distance);
/// The song's master gain for a point along the master meter (0 low end, 1 high end): -96 dB at
/// the low end, +24 dB at the high end, clamped to 0..4, within 0.001 of 1 exactly 1.
float masterGainAt(double position);

class ChannelsUI;

class ChannelUI : public DUVorudUI {
public:
    /// The strip's controls, in focus and hit-test order.
    enum ControlIndex : int {
        kName,
        kColour,
        kPolyphony,
        kInstrument,
        kMode,
        kVolume,
        kPan,
        kCopyChannelFx,
        kEqHigh,
        kEqMid,
        kEqLow,
        kAttack,
        kRelease,
        kKnee,
        kThreshold,
        kRatio,
        kGain,
        kReverb,
        kSetDefault,
        kControlCount
    };
    /// How long a write waits for the song's lock.
    static constexpr int kLockMs = 1000;

    class Automation;

    /// The record the strip drew last: a change of the edited or the effects record re-renders.
    struct Cache {
        Channel edited;
        Channel effects;
        bool filled = false;
        /// 0 when both equal what was drawn (the effects record only in its effect settings).
        int differsFrom(const Channel& editedRecord, const Channel& fxSource) const;
        void refreshFrom(const Channel& editedRecord, const Channel& fxSource);
    };

    ChannelUI(ChannelsUI& panel, int channel);
    ~ChannelUI() override;

    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override { drawStrip(ctx, false); }
    virtual void drawStrip(IDrawContext* ctx, bool selected) = 0;
    /// The channel's output level across the VOLUME slider, in LIVE mode only.
    virtual void drawLiveMeter(IDrawContext* ctx);
    /// Places the strip over its channel group's place in the grid and its controls in it.
    virtual void layoutStrip() = 0;

    void setVisible(bool flag) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point p, int flags) override;
    Value onWheel(Point p, float distance) override;
    bool isActive() override;
    void invalidateCache() override;

    /// Writes the focused control's value into the records (under the song's lock); false when
    /// nothing was written.
    bool applyControl(int index);
    /// Shows the values of the bound records in the controls.
    void showValues(const ChannelBinding& b);
    /// Whether a control takes no input now: EQ and dynamics while the song channel copies
    /// another channel's effects.
    bool isDisabled(int index, const ChannelBinding& b) const;
    bool leadsGroup() const;
    /// The colour picker (control 1).
    DUVorudPalette* colourPalette();
    /// The colour a record shows: the channel colour of the theme when none was chosen.
    static RGBA shownColourOf(const Channel& record);
    /// Writes the song channel's colour (under the song's lock); false when nothing was written.
    bool applyColour(RGBA chosen);
    /// Opens the instrument menu and writes the chosen instrument; false when nothing was chosen.
    bool chooseInstrument();

    int channel() const { return channelNumber; }
    int focusIndex() const { return focus; }
    void setFocusIndex(int index) { focus = (index % kControlCount + kControlCount) % kControlCount; }
    Control* control(int index) { return children.find(index); }
    DUVorudSlider* slider(int index);
    Automation& lane() { return *lane_; }
    /// The cached picture of the strip (null before the first draw).
    D2DDrawContext* picture() { return picture_.get(); }
    bool horizontal() const { return layoutX; }

    /// Paints the strip's face into a context of the strip's size, already cleared to the body
    /// colour: the head band, names, the mode switch, the controls and their labels. The cached
    /// picture is painted so; tests paint into a recording context to read what was drawn.
    void paintFace(IDrawContext& p, const ChannelBinding& b, bool selected);

protected:
    /// Draws the strip's picture (when dirty) and lays it onto the context.
    void renderStrip(IDrawContext* ctx, bool selected);
    /// The control under a point of the panel, or -1.
    int controlAt(Point p);
    /// The DEFAULT / LIVE (GTR) switch: state 0 DEFAULT, 1 LIVE, 2 a guitar channel.
    void drawModeSwitch(IDrawContext& p, const Rect& r, int state, bool withFocus, const Channel& record);

    ChannelsUI& panel;
    std::unique_ptr<Automation> lane_;
    int channelNumber;
    int focus = 0;
    bool layoutX = false;
    Cache cache;
    std::unique_ptr<D2DDrawContext> picture_;
    bool pictureSelected_ = false;
    int pictureFocus_ = -1;
    /// The height of the band along the strip's head (rows across: the grid header's height).
    int headBand_ = 0;
};

/// The strip over a channel column when rows run down.
class ChannelUI_Y : public ChannelUI {
public:
    ChannelUI_Y(ChannelsUI& panel, int channel);
    void drawStrip(IDrawContext* ctx, bool selected) override;
    void layoutStrip() override;
};

/// The strip beside a channel's lane when rows run across: it spans the lanes of its group (at
/// least as high as its controls need) from the grid's row-number gutter to the panel's right
/// edge, below a band of the grid header's height; its controls follow each other across in
/// rows, the EQ and dynamics sliders each on a dark panel with their name.
class ChannelUI_X : public ChannelUI {
public:
    ChannelUI_X(ChannelsUI& panel, int channel);
    void drawStrip(IDrawContext* ctx, bool selected) override;
    void layoutStrip() override;
};

class ChannelsUI : public DUVorudUI {
public:
    class Master : public DUVorudUI {
    public:
        Master(ChannelsUI& panel, DUVorudEditor* owner);
        using DUVorudUI::draw;
        void draw(IDrawContext* ctx) override;
        bool isActive() override { return dragging; }
        bool isAnimating() override { return lastLevel != 0.0f; }
        /// A left-button drag along the meter sets the song's master gain.
        Value onMouse(Point p, int flags) override;
        /// One dB a step.
        Value onWheel(Point p, float distance) override;
        /// Where the meter runs from (0) to its other end (1) for a point; horizontal meters
        /// run from the left, vertical ones from the bottom.
        double positionOf(Point p) const;
        /// Writes the gain under the song's lock; false when the lock was busy.
        bool setGain(float gain);

        Slider masterSlider;
        float lastLevel = 0.0f;
        bool dragging = false;

    private:
        ChannelsUI& panel_;
    };

    ChannelsUI(DUVorudEditor* owner, Engine* engine, DUVorudEditInfo* edit, DUVorudPatternUI* gridX,
               DUVorudPatternUI* gridY);
    ~ChannelsUI() override;

    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    bool isActive() override { return visible; }
    /// Another panel mode takes over: the strips hide.
    void setActive(bool flag) override;
    bool isAnimating() override;
    bool isDirty() override;
    void setVisible(bool flag) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point p, int flags) override;
    Value onWheel(Point p, float distance) override;

    /// Shows (flag) or hides the panel; the cursor first moves to the leader of its group.
    void refresh(bool show);
    /// Recreates the 64 strips as the other variant when the grid's layout changed, then lays
    /// every strip out.
    void rebuildStrips();
    /// The master strip left of the strips (above them when rows run across).
    void layoutMaster();
    /// The channel of the strip under a point, or -1.
    int stripAt(Point p, bool preferActive);
    /// How many channels the grid shows from its first visible one.
    int visibleChannelCount() const;
    /// The strip the panel works on: the cursor channel's group leader.
    int selectedChannel() const;

    ChannelUI* strip(int channel) {
        return channel >= 0 && channel < 64 ? strips[static_cast<std::size_t>(channel)].get() : nullptr;
    }
    Engine* engine() { return engine_; }
    Module* module();
    DUVorudEditInfo* editState() { return edit_; }
    DUVorudPatternUI* activeGrid();
    /// Logs an error that a write found the song busy.
    void reportBusy();
    /// The grid redraws the channel (-1 every one) and the pattern editor its panel.
    void channelChanged(int channel, bool relayout);

    std::array<std::unique_ptr<ChannelUI>, 64> strips;
    Master master;
    std::array<std::int16_t, 4> cursorCopy{};
    std::uint8_t showAllStrips = 0;
    std::uint8_t layoutX = 0;

private:
    Engine* engine_;
    DUVorudEditInfo* edit_;
    DUVorudPatternUI* gridX_;
    DUVorudPatternUI* gridY_;
};

}  // namespace TQ
