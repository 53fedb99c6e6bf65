// Channel strips: the binding of a strip to its records, construction, input and the writes of
// the controls' values, and the panel's routing. Drawing is in ChannelsDraw.cpp.
#include "ui/panels/Channels.h"
#include "ui/panels/Lane.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/Palette.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstring>
#include <string>

namespace TQ {

// Selects the set of records the strips edit and show: 1 is the live mix held by the engine's
// services, 0 the song's own channels. All strips share it. The mode button sets it in
// applyControl, setVisible sets it from the playing state, and each ChannelBinding is built with
// it.
int liveChannelMode = 0;

namespace {

// The slider rows of the strip's table: minimum, maximum, default, Shift step, digits, start and
// the text at the minimum (null: none).
struct SliderSpec {
    int index;
    const char* caption;
    int minimum, maximum, defaultValue, step, digits, start;
    const char* atMinimum;
};

// Each index from kPolyphony up to kControlCount that the constructor does not build as a button
// needs a row here, because the constructor uses the found row without testing for the end. A new
// slider therefore needs both an index and a row.
constexpr SliderSpec kSliders[] = {
    {ChannelUI::kPolyphony, "", 1, 8, 1, 5, 2, 1, nullptr},
    {ChannelUI::kVolume, "VOLUME", 0, 255, 0, 8, 3, 64, nullptr},
    {ChannelUI::kPan, "PAN", 0, 64, 32, 4, 2, 32, nullptr},
    {ChannelUI::kCopyChannelFx, "COPY CHANNEL FX", 0, 64, 0, 4, 2, 0, "  "},
    {ChannelUI::kEqHigh, "HIGH", 0, 128, 64, 4, 3, 64, nullptr},
    {ChannelUI::kEqMid, "MID", 0, 128, 64, 4, 3, 64, nullptr},
    {ChannelUI::kEqLow, "LOW", 0, 128, 64, 4, 3, 64, nullptr},
    {ChannelUI::kAttack, "ATTACK", 0, 128, 0, 4, 3, 0, nullptr},
    {ChannelUI::kRelease, "RELEASE", 0, 128, 0, 4, 3, 0, nullptr},
    {ChannelUI::kKnee, "KNEE", 0, 128, 0, 4, 3, 0, nullptr},
    {ChannelUI::kThreshold, "THRESHOLD", 0, 128, 0, 4, 3, 0, nullptr},
    {ChannelUI::kRatio, "RATIO", 0, 128, 0, 4, 3, 0, nullptr},
    {ChannelUI::kGain, "GAIN", 0, 128, 64, 4, 3, 0, nullptr},
    {ChannelUI::kReverb, "AMOUNT", -1, 255, -1, 8, 3, -1, "Auto"},
};

constexpr int kVirtualF1 = 40, kVirtualF3 = 42, kVirtualF12 = 51;

// The effect settings of a record as the sliders hold them, by control index.
float* effectField(Channel& c, int index) {
    // Gives one accessor to nine float fields so that showValues and applyControl need no case for
    // each. showValues dereferences the result for every index from kEqHigh to kGain, so an index
    // added inside that range needs a case here. Reverb is not among them and is handled by its
    // own code.
    switch (index) {
        case ChannelUI::kEqHigh:
            return &c.eqhigh;
        case ChannelUI::kEqMid:
            return &c.eqmid;
        case ChannelUI::kEqLow:
            return &c.eqlow;
        case ChannelUI::kAttack:
            return &c.attack;
        case ChannelUI::kRelease:
            return &c.release;
        case ChannelUI::kKnee:
            return &c.knee;
        case ChannelUI::kThreshold:
            return &c.threshold;
        case ChannelUI::kRatio:
            return &c.ratio;
        case ChannelUI::kGain:
            return &c.gain;
        // Null tells applyControl that the index has no effect field, and it then refuses the
        // write.
        default:
            return nullptr;
    }
}

// Exact float comparison is enough: the question is whether a copy still equals its record, not
// whether two computed results are close.
bool sameEffects(const Channel& a, const Channel& b) {
    return a.eqlow == b.eqlow && a.eqmid == b.eqmid && a.eqhigh == b.eqhigh && a.attack == b.attack &&
           a.release == b.release && a.knee == b.knee && a.threshold == b.threshold && a.ratio == b.ratio &&
           a.gain == b.gain && a.reverb == b.reverb;
}

// The whole name array is compared, including bytes behind the terminator, so two names that read
// the same can still count as different. applyControl zero-fills the names it stores, which keeps
// its own writes comparable.
bool sameShown(const Channel& a, const Channel& b) {
    return a.panning == b.panning && a.volume == b.volume && a.active == b.active && a.solo == b.solo &&
           std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.colour == b.colour && a.instrument == b.instrument &&
           a.polyphony == b.polyphony && a.groupLeader == b.groupLeader && a.slave == b.slave && a.chain == b.chain &&
           sameEffects(a, b);
}

// What typed digits or the keys of a slider leave in it, as an int of the record's range.
int sliderValue(Control* c) { return c ? c->getValue() : 0; }

}  // namespace

//==================================================================================================
// Master gain rules.

float masterGainAfterWheel(float gain, float distance) {
    // The steps are factors of one decibel: 10^(1/20) is about 1.122 and 10^(-1/20) about 0.891.
    // In the same terms kTop is +12 dB, kStart -95 dB and kFloor -96 dB. Only the sign of distance
    // counts, so a large turn still moves one step.
    constexpr float kStepUp = 1.1220185f, kStepDown = 0.8912509f;
    constexpr float kTop = 3.9810717f, kStart = 1.7782793e-5f, kFloor = 1.5848931e-5f;
    float g = gain;
    if (distance > 0) {
        // Zero cannot grow by multiplication, so the first step up from silence jumps to kStart.
        g = g <= 0.0f ? kStart : std::min(kTop, g * kStepUp);
    } else if (distance < 0) {
        // At or below kFloor the next step down gives exact silence instead of ever smaller gains.
        g = g > kFloor ? g * kStepDown : 0.0f;
    }
    // Repeated factors leave rounding errors, so a gain within 0.0001 of unity is set to exactly 1
    // and stepping up and down returns to it.
    if (std::fabs(g - 1.0f) < 0.0001f) g = 1.0f;
    return g;
}

// Maps 0..1 linearly onto -96..+24 dB and then limits the gain to 4. Position 0.8 gives 0.8 * 120
// - 96 = 0 dB, a gain of 1; position 1 gives +24 dB, about 15.8, which is cut to 4. Position 0
// gives about 0.000016 and not zero, so exact silence is reached with the wheel.
float masterGainAt(double position) {
    const double db = position * 120.0 - 96.0;
    float g = static_cast<float>(std::clamp(std::pow(10.0, db / 20.0), 0.0, 4.0));
    // The snap to unity is wider than the wheel's, 0.001 against 0.0001, because a pointer
    // position rarely hits 0.8 exactly.
    if (std::fabs(g - 1.0f) < 0.001f) g = 1.0f;
    return g;
}

//==================================================================================================
// Binding.

ChannelBinding::ChannelBinding(int channel, Engine* engine, int mode) {
    // With no engine, no song or a channel out of range the binding stays unfilled. Code that uses
    // the records has to test valid() first, as applyControl and showValues do.
    if (!engine || !engine->module || channel < 0 || channel >= kMaxCopyChannel) return;
    module = engine->module;
    moduleChannel = &module->channels[static_cast<std::size_t>(channel)];
    // Numbers come from songs: outside 1..262 the channel has no instrument.
    const int n = moduleChannel->instrument;
    // Instrument numbers in a channel are one-based: number 5 is the instrument at index 4.
    if (n >= 1 && n <= kMaxChannelInstrument) instrument = &module->instruments.at(n - 1);
    guitar = instrument && instrument->internalGuitar() >= 0;
    songRecord = moduleChannel;
    Global* services = engine->services();
    // A channel whose instrument has an internal guitar, or an engine without services, has no
    // separate live record here. Both pointers then name the song's record, so even in live mode
    // the strip edits the song.
    if (guitar || !services) {
        liveRecord = edited = moduleChannel;
    } else {
        liveRecord = &services->channels[channel];
        // Any mode other than 1 edits the song's record; liveRecord still points to the live one,
        // since some writes go to both.
        edited = mode == 1 ? liveRecord : moduleChannel;
    }
    fxSource = edited;
    const int s = edited->slave;
    // slave is one-based and 0 means the channel uses its own effects: slave 3 takes them from
    // channels[2]. The source is looked up in the same set as the edited record, live or song.
    // Only one step is followed, so the slave of the source itself plays no part.
    if (s >= 1 && s <= kMaxCopyChannel) {
        const std::size_t source = static_cast<std::size_t>(s - 1);
        fxSource = mode == 1 && services && !guitar ? &services->channels[source] : &module->channels[source];
    }
}

//==================================================================================================
// Cache.

int ChannelUI::Cache::differsFrom(const Channel& editedRecord, const Channel& fxSource) const {
    // A cache that was not filled yet reports a difference, so its empty copies are not compared.
    if (!filled) return 1;
    return sameShown(edited, editedRecord) && sameEffects(effects, fxSource) ? 0 : 1;
}

// Both records are kept as copies, so later writes to the originals show up as differences. The
// effect source has its own copy because it may be another channel: a change made there must also
// be noticed by the strips that copy from it.
void ChannelUI::Cache::refreshFrom(const Channel& editedRecord, const Channel& fxSource) {
    edited = editedRecord;
    effects = fxSource;
    filled = true;
}

//==================================================================================================
// Strip: construction.

ChannelUI::ChannelUI(ChannelsUI& owner, int channel)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner.getEditor(), DUVorudClass::kChannelStrip, nullptr),
      panel(owner),
      channelNumber(channel) {
    const RGBA sliderColour = themeColours[5];
    // The box takes one character less than the record's array, which leaves room for the
    // terminator. The name and colour controls are added before the loop because controls are
    // found again by index, and those two come before kPolyphony.
    auto* name = new DUVorudTextBox({0, 0, 1, 1}, static_cast<int>(Channel::kNameSize) - 1, "", false);
    children.addOwned(name);
    auto* colourButton = new DUVorudPalette(nullptr);
    colourButton->setColours(sliderColour, 0);
    children.addOwned(colourButton);
    // The sliders and buttons take their places in index order.
    for (int i = kPolyphony; i < kControlCount; ++i) {
        Control* made = nullptr;
        if (i == kInstrument) {
            made = new Button({0, 0, 1, 1}, "Instrument", themeColours[8], themeColours[8], nullptr);
        } else if (i == kMode) {
            // A toggle: its two colours differ.
            made = new Button({0, 0, 1, 1}, "", themeColours[7], themeColours[4], nullptr);
        } else if (i == kSetDefault) {
            made = new Button({0, 0, 1, 1}, "Set as Default", themeColours[8], themeColours[8], nullptr);
        } else {
            const SliderSpec* spec = std::find_if(std::begin(kSliders), std::end(kSliders),
                                                  [i](const SliderSpec& s) { return s.index == i; });
            auto* s = new Slider(nullptr);
            s->minimum = spec->minimum;
            s->maximum = spec->maximum;
            s->defaultValue = spec->defaultValue;
            s->step = spec->step;
            s->digits = spec->digits;
            s->setValue(spec->start);
            s->setText(spec->atMinimum ? spec->atMinimum : (spec->digits == 2 ? "--" : "---"));
            if (spec->caption[0]) s->setCaption(spec->caption, 5, themeColours[11], 0);
            s->setColour(sliderColour);
            made = s;
        }
        children.addOwned(made);
    }
    children.markGroup(kVolume, kPan);
    children.markGroup(kEqHigh, kEqLow);
    children.markGroup(kAttack, kGain);
    children.setAccentColourAll(themeColours[6]);
    // The lane exists from the start but hidden. While it is visible, onKey and onMouse hand it
    // their events before anything else.
    lane_ = std::make_unique<Automation>(*this);
    lane_->setVisible(false);
    setDirty(true);
}

// The lane was built on this strip, so it goes first, while the strip's controls still exist.
ChannelUI::~ChannelUI() {
    lane_.reset();
    children.deleteOwned();
}

DUVorudSlider* ChannelUI::slider(int index) {
    // The cast below has no run-time check, so indices of the text box, the palette and the
    // buttons must be turned away here. Callers use the null result to ask whether a control is a
    // slider.
    if (index < kPolyphony || index == kInstrument || index == kMode || index >= kSetDefault) return nullptr;
    return static_cast<DUVorudSlider*>(children.find(index));
}

ChannelUI_Y::ChannelUI_Y(ChannelsUI& owner, int channel) : ChannelUI(owner, channel) { layoutX = false; }

// The base constructor has already made the controls, so this one only replaces two captions and
// one text with shorter ones for the horizontal layout.
ChannelUI_X::ChannelUI_X(ChannelsUI& owner, int channel) : ChannelUI(owner, channel) {
    layoutX = true;
    if (Control* c = children.find(kCopyChannelFx)) c->setCaption("COPY CHN. FX", 5, themeColours[11], 0);
    if (Control* c = children.find(kReverb)) {
        c->setCaption("REVERB", 5, themeColours[11], 0);
        c->setText("Aut");
    }
}

// A channel leads its group when its groupLeader is its own zero-based number. Without a song the
// answer is false, and the input methods then go no further than moving the focus.
bool ChannelUI::leadsGroup() const {
    const Module* m = panel.engine() ? panel.engine()->module : nullptr;
    return m && m->channels[static_cast<std::size_t>(channelNumber)].groupLeader == channelNumber;
}

bool ChannelUI::isDisabled(int index, const ChannelBinding& b) const {
    // Only the range kEqHigh to kGain is locked while a channel copies its effects. kCopyChannelFx
    // stays usable, otherwise the copying could not be switched off again. The song's slave
    // decides in both modes, which works because applyControl writes slave to both records.
    if (index < kEqHigh || index > kGain || !b.valid()) return false;
    const int s = b.moduleChannel->slave;
    return s >= 1 && s <= kMaxCopyChannel;
}

// Loads the records into the controls. The input methods call it before passing on an event, so a
// key, drag or wheel step starts from the current value of the record and not from one the control
// held earlier.
void ChannelUI::showValues(const ChannelBinding& b) {
    if (!b.valid()) return;
    auto set = [this](int i, int v) {
        if (Control* c = children.find(i)) c->setValue(v);
    };
    // An active name box is skipped so that the text being typed is not replaced. strnlen stops at
    // the array's size, so a name that fills it without a terminator is still read within bounds.
    if (auto* name = static_cast<DUVorudTextBox*>(children.find(kName));
        name && !name->isActive() &&
        name->getText() != std::string(b.songRecord->name, strnlen(b.songRecord->name, Channel::kNameSize)))
        name->setText(std::string(b.songRecord->name, strnlen(b.songRecord->name, Channel::kNameSize)).c_str());
    set(kPolyphony, b.songRecord->polyphony);
    set(kMode, liveChannelMode == 1 ? 1 : 0);
    set(kVolume, b.edited->volume);
    set(kPan, b.edited->panning);
    set(kCopyChannelFx, b.edited->slave);
    // The sliders hold whole numbers, so a fraction in the record is cut off: 64.7 shows as 64.
    for (int i = kEqHigh; i <= kGain; ++i) set(i, static_cast<int>(*effectField(*b.fxSource, i)));
    set(kReverb, b.fxSource->reverb);
    for (int i = kEqHigh; i <= kGain; ++i)
        if (Control* c = children.find(i)) c->setEnabled(!isDisabled(i, b));
}

//==================================================================================================
// Strip: writes.

bool ChannelUI::applyControl(int index) {
    // The mode belongs to no record, so it is handled before the lock. Channel -1 makes
    // channelChanged invalidate every strip, since each now shows the other set of records.
    if (index == kMode) {
        liveChannelMode = sliderValue(children.find(kMode)) ? 1 : 0;
        panel.channelChanged(-1, false);
        return true;
    }
    Module* m = panel.module();
    if (!m) return false;
    // The wait for the song is limited to kLockMs. When it fails, the user gets a message and the
    // value is dropped; the next showValues puts the record's value back into the control. The
    // optional allows the lock to end before the end of the method.
    std::optional<MutexLock> lock(std::in_place, *m, kLockMs);
    if (!lock->taken()) {
        panel.reportBusy();
        return false;
    }
    // The binding is made under the lock: a song load may move the records otherwise.
    ChannelBinding b(channelNumber, panel.engine(), liveChannelMode);
    // onKey, onMouse and onWheel test for disabled controls without the lock, so the test is
    // repeated here on the records that are about to be written.
    if (!b.valid() || isDisabled(index, b)) return false;
    const int v = sliderValue(children.find(index));
    bool relayout = false;
    switch (index) {
        case kName: {
            const std::string& t = children.find(kName)->getText();
            // The zero-filled buffer ends the name and also clears what an older, longer name
            // would leave behind it. The comparison can then cover the whole array, and a key that
            // changes nothing returns before any redraw.
            char name[Channel::kNameSize] = {};
            std::memcpy(name, t.data(), std::min(t.size(), Channel::kNameSize - 1));
            if (std::memcmp(name, b.songRecord->name, sizeof name) == 0) return false;
            std::memcpy(b.songRecord->name, name, sizeof name);
            break;
        }
        // Polyphony, like the name, goes to the song's record in both modes. The groups are
        // updated under the same lock as the write, so other holders of the lock do not see the
        // new polyphony with the old groups. relayout then makes the grid update its columns.
        case kPolyphony:
            if (b.songRecord->polyphony == v) return false;
            b.songRecord->polyphony = v;
            m->updateChannelGroups();
            relayout = true;
            break;
        // Volume and panning go to the record chosen by the mode, live or song.
        case kVolume:
            b.edited->volume = v;
            break;
        case kPan:
            b.edited->panning = v;
            break;
        // slave is written to both records so that isDisabled, which reads the song's, and the
        // binding, which reads the edited one, agree in either mode.
        case kCopyChannelFx:
            b.liveRecord->slave = v;
            b.moduleChannel->slave = v;
            break;
        // The write goes to the effect source, so on a channel that copies its effects this
        // changes the record of the channel it copies from.
        case kReverb:
            b.fxSource->reverb = v;
            break;
        case kSetDefault: {
            // The channel's own mix comes from the record the strip edits; only the effect
            // settings come from the channel it copies them from.
            Channel& to = *b.moduleChannel;
            // Both are taken as copies because the target may be the same record as either source,
            // for example in song mode or on a guitar channel. Writing to it then cannot alter
            // values still to be read.
            const Channel mix = *b.edited;
            const Channel fx = *b.fxSource;
            to.panning = mix.panning;
            to.volume = mix.volume;
            to.outputBus = mix.outputBus;
            to.depth = mix.depth;
            to.rotation = mix.rotation;
            to.routingMask = mix.routingMask;
            to.outputLayout = mix.outputLayout;
            to.slave = mix.slave;
            to.eqlow = fx.eqlow;
            to.eqmid = fx.eqmid;
            to.eqhigh = fx.eqhigh;
            to.attack = fx.attack;
            to.release = fx.release;
            to.knee = fx.knee;
            to.threshold = fx.threshold;
            to.ratio = fx.ratio;
            to.gain = fx.gain;
            to.reverb = fx.reverb;
            if (Global* g = Global::instance()) g->message("Live channel settings set as default.", 0, 0.0f);
            break;
        }
        default:
            // Takes the sliders from kEqHigh to kGain. Any other index that arrives here, such as
            // the instrument or the colour, has its own writer and is refused.
            if (float* f = effectField(*b.fxSource, index)) {
                *f = static_cast<float>(v);
                break;
            }
            return false;
    }
    // The lock ends before the views are told, so their updates do not run while this method holds
    // the song.
    lock.reset();
    invalidateCache();
    panel.channelChanged(channelNumber, relayout);
    return true;
}

// While this is true the panel gives the strip its keys ahead of Tab and Escape, and its mouse
// events wherever the pointer is.
bool ChannelUI::isActive() {
    if (lane_->isVisible() && lane_->isActive()) return true;
    return children.anyActive();
}

void ChannelUI::invalidateCache() {
    children.invalidateAll();
    picture_.reset();
    setDirty(true);
}

void ChannelUI::setVisible(bool flag) {
    // The mode is chosen only when a hidden strip becomes visible. A repeated call with true keeps
    // the mode the user has set with the button since then.
    if (flag && !visible) {
        // A strip shown while the song plays edits the live mix; stopped, the song's.
        Engine* e = panel.engine();
        liveChannelMode = e && e->isPlaying() ? 1 : 0;
        invalidateCache();
    }
    visible = flag;
}

//==================================================================================================
// Strip: input.

Control::Value ChannelUI::onKey(const KeyCode& key) {
    if (lane_->isVisible()) return lane_->onKey(key);
    const ChannelBinding b(channelNumber, panel.engine(), liveChannelMode);
    showValues(b);
    // An open colour popup takes every key; a colour it closes with is the channel's.
    if (auto* palette = colourPalette(); palette && palette->getOpenState() != DUVorudPalette::kClosed) {
        palette->onKey(key);
        // Escape closes it unchanged; a pick or Delete (no colour) closes it with one.
        if (palette->getOpenState() == DUVorudPalette::kClosed && key.virtualKey != VirtualKey::kEscape)
            applyColour(palette->getColour());
        setDirty(true);
        return Value::integer(focus);
    }
    // The arrows are taken before any control sees them. The old control gets onBlur first, so
    // that it can finish its input before the focus leaves it.
    if (key.virtualKey == VirtualKey::kUp || key.virtualKey == VirtualKey::kDown) {
        if (Control* c = children.find(focus)) c->onBlur();
        setFocusIndex(focus + (key.virtualKey == VirtualKey::kUp ? -1 : 1));
        setDirty(true);
        return Value::integer(focus);
    }
    // "a" anywhere but in the name box opens the automation lane over the strip.
    const int typed = key.translated ? key.translated : key.character;
    if (focus != kName && key.virtualKey == 0 && typed == 'a' && key.modifiers == 0) {
        if (auto* s = slider(focus)) s->onBlur();
        lane_->setVisible(true);
        lane_->entry.setActive(true);
        setDirty(true);
        return Value::integer(focus);
    }
    // Keys on a strip of a channel inside a group only move the focus; disabled controls take none.
    if (!leadsGroup() || isDisabled(focus, b)) return Value::integer(focus);
    Control* c = children.find(focus);
    if (!c) return Value::integer(focus);
    // The button itself gets no keys: only Return or Enter opens the menu, and the menu's method
    // does its own locking and writing.
    if (focus == kInstrument) {
        if (key.virtualKey == VirtualKey::kReturn || key.virtualKey == VirtualKey::kEnter) chooseInstrument();
        return Value::integer(focus);
    }
    if (focus == kColour) {
        const bool confirm = key.virtualKey == VirtualKey::kReturn || key.virtualKey == VirtualKey::kEnter ||
                             key.virtualKey == VirtualKey::kSpace;
        if (auto* palette = colourPalette(); palette && confirm)
            palette->open(shownColourOf(*b.songRecord), DUVorudPalette::kWaiting);
        setDirty(true);
        return Value::integer(focus);
    }
    // Kept for the mode button below, which is applied only when its value has changed; applying
    // it invalidates every strip.
    const int before = c->getValue();
    const Value answer = c->onKey(key);
    if (focus == kName) {
        // The name box holds its text until Enter or the focus moves on; it takes the keys.
        c->setActive(key.virtualKey != VirtualKey::kReturn && key.virtualKey != VirtualKey::kEnter &&
                     key.virtualKey != VirtualKey::kEscape);
        applyControl(kName);
    } else if (focus == kSetDefault) {
        // The button answers 1 when it was triggered. Other answers must not copy the settings
        // into the song.
        if (answer.isInteger() && answer.asInt() == 1) applyControl(kSetDefault);
    } else if (focus == kMode) {
        if (c->getValue() != before) applyControl(kMode);
    } else {
        applyControl(focus);
    }
    setDirty(true);
    return Value::integer(focus);
}

// Gives null when the control is not a palette, and the callers test for that.
DUVorudPalette* ChannelUI::colourPalette() { return dynamic_cast<DUVorudPalette*>(children.find(kColour)); }

RGBA ChannelUI::shownColourOf(const Channel& record) {
    // The default colour is a marker and not a colour to draw. It is replaced by the theme's
    // colour so that the palette opens on the colour the user sees.
    return record.colour == Channel::kDefaultColour ? themeColours[7] : record.colour;
}

// Writes to the song's record in both modes. The inner block ends the lock before the redraw
// calls, and choosing the stored colour again returns without a redraw.
bool ChannelUI::applyColour(RGBA chosen) {
    Module* m = panel.module();
    if (!m) return false;
    {
        MutexLock lock(*m, kLockMs);
        if (!lock.taken()) {
            panel.reportBusy();
            return false;
        }
        Channel& record = m->channels[static_cast<std::size_t>(channelNumber)];
        if (record.colour == chosen) return false;
        record.colour = chosen;
    }
    invalidateCache();
    panel.channelChanged(channelNumber, false);
    return true;
}

// Locks the song twice, once to build the list and once to store the choice, and not while the
// menu is open: the menu waits for the user, and the song would be blocked for that time. As the
// song can change in between, the choice is looked up again by its label.
bool ChannelUI::chooseInstrument() {
    Module* m = panel.module();
    DUVorudEditor* owner = getEditor();
    if (!m || !owner || !owner->mainFrame) return false;
    // The menu lists the song's instruments that are in use, behind "no instrument".
    VSTMenu menu(getFrameRect());
    std::vector<std::string> items{"00: (no instrument)"};
    {
        MutexLock lock(*m, kLockMs);
        if (!lock.taken()) {
            panel.reportBusy();
            return false;
        }
        const int count = m->instruments.instrumentCount();
        for (int i = 0; i < count; ++i) {
            const Instrument& inst = m->instruments.at(i);
            // Instruments without a name are left out, so a menu position is not an instrument
            // number. With a blank second instrument, item 2 is the third instrument.
            if (inst.trimmedName().empty()) continue;
            items.push_back(std::string(inst.label, strnlen(inst.label, 2)) + ": " + inst.trimmedName());
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) menu.addItem(items[i].c_str(), 0, static_cast<int>(i) + 1);
    const int chosen = owner->mainFrame->popupMenu(menu);
    // The result is used as a position in items, with 0 for no instrument. Anything outside the
    // list leaves the channel as it is.
    if (chosen < 0 || chosen >= static_cast<int>(items.size())) return false;
    std::optional<MutexLock> lock(std::in_place, *m, kLockMs);
    if (!lock->taken()) {
        panel.reportBusy();
        return false;
    }
    Channel& record = m->channels[static_cast<std::size_t>(channelNumber)];
    int number = 0;
    if (chosen > 0) {
        // An item names its instrument by the label in its first two characters.
        const int found = m->instruments.findByLabel(items[static_cast<std::size_t>(chosen)].substr(0, 2).c_str());
        // Turns the index found back into the one-based number of the record: index 4 is stored as
        // 5. A label that is gone, or an index beyond the limit, stores 0, no instrument.
        number = found >= 0 && found < kMaxChannelInstrument ? found + 1 : 0;
    }
    // The columns are updated only when the channel gains or loses its instrument; a change from 3
    // to 5 keeps them.
    const bool relayout = (record.instrument == 0) != (number == 0);
    record.instrument = number;
    lock.reset();
    invalidateCache();
    panel.channelChanged(channelNumber, relayout);
    return true;
}

int ChannelUI::controlAt(Point p) {
    // The controls are placed relative to the strip, so the point is moved into the strip's own
    // coordinates before the test.
    const Point local{p.x - rect.left, p.y - rect.top};
    for (auto& [id, c] : children) {
        if (!c || !c->isVisible()) continue;
        // "Set as Default" can be hit only in live mode, where the live mix can differ from the
        // song's values.
        if (id == kSetDefault && liveChannelMode != 1) continue;
        if (c->hitTest(local, 0)) return id;
    }
    return -1;
}

Control::Value ChannelUI::onMouse(Point p, int flags) {
    if (lane_->isVisible()) return lane_->onMouse(p, flags);
    // An open colour popup (drawn in panel coordinates) gets the event; a pick is stored.
    if (auto* palette = colourPalette(); palette && palette->getOpenState() != DUVorudPalette::kClosed) {
        // The colour before the event tells a pick from a plain close: closing without a new
        // colour writes nothing.
        const RGBA before = palette->getColour();
        palette->onMouse(p, flags);
        if (palette->getOpenState() == DUVorudPalette::kClosed && palette->getColour() != before)
            applyColour(palette->getColour());
        setDirty(true);
        return Value::integer(2);
    }
    Control* held = Control::mouseCapture();
    // Without the left button an event matters only to a control of this strip that holds the
    // mouse, for instance the release that ends a drag.
    if (!(flags & MouseFlags::kLeft) && !(held && children.findAt({0, 0}, true) >= 0)) return Value::notHandled();
    // A held control keeps receiving the drag when the pointer leaves it, so the point is used for
    // the search only when nothing is held.
    const int index = held ? children.findAt({0, 0}, true) : controlAt(p);
    if (index < 0) return Value::notHandled();
    const ChannelBinding b(channelNumber, panel.engine(), liveChannelMode);
    showValues(b);
    focus = index;
    setDirty(true);
    // The focus has already moved by now, so a click on a disabled control, or on a strip that
    // does not lead its group, selects it without changing a value.
    if (isDisabled(index, b) || !leadsGroup()) return Value::integer(1);
    Control* c = children.find(index);
    const Point local{p.x - rect.left, p.y - rect.top};
    if (index == kInstrument) {
        if (flags & MouseFlags::kPress) chooseInstrument();
    } else if (index == kSetDefault || index == kMode) {
        const int before = c->getValue();
        const Value answer = c->onMouse(local, flags);
        if (index == kSetDefault && (flags & MouseFlags::kPress) && answer.isInteger() && answer.asInt() == 1)
            applyControl(kSetDefault);
        if (index == kMode && c->getValue() != before) applyControl(kMode);
    } else if (index == kColour) {
        auto* palette = colourPalette();
        if (palette && (flags & MouseFlags::kPress) && palette->getOpenState() == DUVorudPalette::kClosed)
            palette->open(shownColourOf(*b.songRecord), DUVorudPalette::kWaiting);
    } else {
        // The slider takes the event first and its value is then stored, so a drag writes to the
        // record with every move.
        c->onMouse(local, flags);
        applyControl(index);
    }
    return Value::integer(index == kMode || index >= kCopyChannelFx ? 2 : 1);
}

Control::Value ChannelUI::onWheel(Point p, float distance) {
    if (lane_->isVisible()) return Value::notHandled();
    const int index = controlAt(p);
    if (index < 0) return Value::notHandled();
    const ChannelBinding b(channelNumber, panel.engine(), liveChannelMode);
    showValues(b);
    // Over a control that is not a slider the wheel does nothing but still counts as handled.
    // Unlike a click, the wheel leaves the focus where it is.
    if (isDisabled(index, b) || !leadsGroup() || !slider(index)) return Value::integer(1);
    slider(index)->onWheel(p, distance);
    applyControl(index);
    return Value::integer(index >= kCopyChannelFx ? 2 : 1);
}

//==================================================================================================
// The panel.

ChannelsUI::ChannelsUI(DUVorudEditor* owner, Engine* engine, DUVorudEditInfo* edit, DUVorudPatternUI* gridX,
                       DUVorudPatternUI* gridY)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, DUVorudClass::kChannelStrips, nullptr),
      master(*this, owner),
      engine_(engine),
      edit_(edit),
      gridX_(gridX),
      gridY_(gridY) {
    // Every channel gets a strip at once, in the vertical form, so a channel number from 0 to 63
    // can index strips directly. rebuildStrips swaps them when the layout is horizontal.
    for (int i = 0; i < 64; ++i) strips[static_cast<std::size_t>(i)] = std::make_unique<ChannelUI_Y>(*this, i);
    visible = false;
}

ChannelsUI::~ChannelsUI() {
    // The strips hold a reference to this panel, so they are destroyed here, while its other
    // members still exist.
    for (auto& s : strips) s.reset();
}

Module* ChannelsUI::module() { return engine_ ? engine_->module : nullptr; }

DUVorudPatternUI* ChannelsUI::activeGrid() {
    if (!edit_) return gridY_;
    return edit_->horizontal == 1 ? gridX_ : gridY_;
}

void ChannelsUI::reportBusy() {
    if (Global* g = Global::instance()) g->message("ERROR: The song is busy: the channel was not changed.", 1, 1.0f);
}

// The writes of the strips end here after releasing the song's lock. Channel -1 stands for all
// channels. The columns are updated before the row is invalidated, so that the row is marked in
// the new layout.
void ChannelsUI::channelChanged(int channel, bool relayout) {
    if (DUVorudPatternUI* grid = activeGrid()) {
        if (relayout) grid->updateColumns();
        grid->invalidate(channel, -1, Dirty::kRow);
    }
    if (channel < 0)
        for (auto& s : strips) s->invalidateCache();
    if (editor && editor->patternEditor) editor->patternEditor->markDirty(true, channel);
    setDirty(true);
}

int ChannelsUI::selectedChannel() const {
    if (!edit_) return 0;
    const int c = std::clamp<int>(edit_->cursor.track, 0, 63);
    const Module* m = engine_ ? engine_->module : nullptr;
    if (!m) return c;
    const int leader = m->channels[static_cast<std::size_t>(c)].groupLeader;
    // A cursor inside a group selects the group's leader: track 5 with leader 4 gives 4. A leader
    // that is negative or lies behind the channel is ignored. The result therefore stays within
    // 0..63, and callers index the strips with it unchecked.
    return leader >= 0 && leader <= c ? leader : c;
}

int ChannelsUI::visibleChannelCount() const {
    if (!edit_) return 1;
    // In the horizontal layout the channels run down the screen, so their number is the vertical
    // count. At least one is reported, also for an empty view.
    return std::clamp(edit_->horizontal == 1 ? edit_->visibleY : edit_->visibleX, 1, 64);
}

bool ChannelsUI::isDirty() {
    if (dirty) return true;
    const int c = selectedChannel();
    return strips[static_cast<std::size_t>(c)]->isDirty();
}

bool ChannelsUI::isAnimating() { return visible && (master.isAnimating() || liveChannelMode == 1); }

void ChannelsUI::setActive(bool flag) {
    active = flag;
    // Losing the activation also hides the panel, since refresh(false) clears visible.
    if (!flag && visible) refresh(false);
}

void ChannelsUI::setVisible(bool flag) {
    visible = flag;
    if (flag) refresh(true);
}

void ChannelsUI::refresh(bool show) {
    // Opening and closing both move the cursor to the leader of its group, so the strip shown and
    // the cursor name the same channel. The column restarts at 0 because the old one belonged to
    // another track.
    if (edit_ && module()) {
        const int leader = selectedChannel();
        if (leader != edit_->cursor.track) {
            edit_->cursor.track = static_cast<std::int16_t>(leader);
            edit_->cursor.column = 0;
        }
    }
    visible = show;
    // One strip is enough here: setVisible is called for its choice of liveChannelMode, which all
    // strips share.
    strips[0]->setVisible(show);
    // Hiding the panel ends the view of all strips, so the next opening begins with the current
    // one alone.
    if (!show) showAllStrips = 0;
    for (auto& s : strips) s->invalidateCache();
    setDirty(true);
}

void ChannelsUI::rebuildStrips() {
    const std::uint8_t wanted = edit_ && edit_->horizontal == 1 ? 1 : 0;
    // The two layouts use different strip classes, so a change of layout replaces all strips and
    // whatever state they held, such as the focus or an open lane. With the layout unchanged only
    // the positions are worked out again.
    if (wanted != layoutX) {
        for (int i = 0; i < 64; ++i) {
            auto& s = strips[static_cast<std::size_t>(i)];
            s.reset();
            if (wanted) s = std::make_unique<ChannelUI_X>(*this, i);
            else s = std::make_unique<ChannelUI_Y>(*this, i);
        }
        layoutX = wanted;
        setDirty(true);
    }
    for (auto& s : strips) s->layoutStrip();
    layoutMaster();
}

int ChannelsUI::stripAt(Point p, bool preferActive) {
    // An active strip comes before the position, so its open lane or control also gets events
    // outside the strip's rectangle. onWheel passes false and goes by the pointer alone.
    if (preferActive)
        for (int i = 0; i < 64; ++i)
            if (strips[static_cast<std::size_t>(i)]->isActive()) return i;
    const Module* m = module();
    if (!m || !edit_) return -1;
    const int first = std::clamp(edit_->horizontal == 1 ? edit_->origin.firstY : edit_->origin.firstX, 0, 63);
    // The range includes its end: with first 8 and a count of 6, channels 8 to 14 are tested, one
    // more than the count.
    const int last = std::min(63, first + visibleChannelCount());
    for (int c = first; c <= last; ++c) {
        // Only leaders are tested; a group is represented by its leader's strip.
        if (m->channels[static_cast<std::size_t>(c)].groupLeader != c) continue;
        const Rect r = strips[static_cast<std::size_t>(c)]->getRect();
        if (p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom) return c;
    }
    return -1;
}

Control::Value ChannelsUI::onKey(const KeyCode& key) {
    // Releases only end a key's press: the press did the work.
    if (key.released) return Value::integer(0);
    ChannelUI& current = *strips[static_cast<std::size_t>(selectedChannel())];
    const bool shift = (key.modifiers & KeyModifier::kShift) != 0;
    // No strip control types a function key: all but F3 stay the pattern editor's commands (F2
    // opens the pattern options over the strips), unless the lane or the colour picker is open.
    const bool functionKey =
        key.virtualKey >= kVirtualF1 && key.virtualKey <= kVirtualF12 && key.virtualKey != kVirtualF3;
    const auto* palette = current.colourPalette();
    const bool popupOpen =
        current.lane().isVisible() || (palette && palette->getOpenState() != DUVorudPalette::kClosed);
    if (functionKey && !popupOpen) {
        // The focused control finishes its input before the key goes on to the pattern editor.
        if (Control* c = current.control(current.focusIndex())) c->onBlur();
        return Value::notHandled();
    }
    // This comes before Tab and Escape, so that Escape ends the input in a strip first and closes
    // the panel only when nothing in it is active.
    if (current.isActive()) {
        current.onKey(key);
    } else if (key.virtualKey == VirtualKey::kTab && edit_ && module()) {
        const int c = edit_->cursor.track;
        int next = c;
        if (!shift) {
            // Tab steps over the whole group: from leader 4 with polyphony 3 it goes to 7. The
            // minimum of 1 keeps it moving when the polyphony is 0.
            next = c + std::max(1, module()->channels[static_cast<std::size_t>(selectedChannel())].polyphony);
        } else if (c > 0) {
            // Shift+Tab goes to the leader of the group in front: from 7 it looks at channel 6 and
            // lands on its leader, 4.
            next = module()->channels[static_cast<std::size_t>(c - 1)].groupLeader;
        }
        // At either end the cursor stays where it is; there is no wrap from the last channel to
        // the first.
        if (next >= 0 && next < 64 && next != c) {
            const int focus = current.focusIndex();
            edit_->cursor.track = static_cast<std::int16_t>(next);
            edit_->cursor.column = 0;
            // selectedChannel() already gives the new channel here, as the cursor has moved. It
            // takes over the focus, so Tab stays on the same control from strip to strip.
            strips[static_cast<std::size_t>(selectedChannel())]->setFocusIndex(focus);
        }
    } else if (key.virtualKey == VirtualKey::kEscape) {
        if (showAllStrips) showAllStrips = 0;
        refresh(false);
    } else if (key.virtualKey == kVirtualF3) {
        // F3 shows every strip of the view, the current one over its neighbours.
        showAllStrips = 1;
        refresh(true);
    } else {
        current.onKey(key);
        const int focus = current.focusIndex();
        // All strips follow the focus of the current one, so another channel opens on the same
        // control.
        for (auto& s : strips) s->setFocusIndex(focus);
    }
    setDirty(true);
    return Value::integer(0);
}

Control::Value ChannelsUI::onMouse(Point p, int flags) {
    const Rect m = master.getRect();
    // An active master strip keeps its events even when the pointer has left its rectangle, and it
    // is asked before the channel strips.
    if (master.isActive() || (p.x >= m.left && p.x <= m.right && p.y >= m.top && p.y <= m.bottom)) {
        const Value v = master.onMouse(p, flags);
        setDirty(true);
        return v;
    }
    const int c = stripAt(p, true);
    if (c < 0) return Value::notHandled();
    ChannelUI& s = *strips[static_cast<std::size_t>(c)];
    const bool press = (flags & MouseFlags::kPress) && (flags & (MouseFlags::kLeft | MouseFlags::kRight));
    // A press on another strip is used up by the selection, or by closing the panel when only one
    // strip is shown. It does not reach the control below it, so changing a value there takes a
    // second press.
    if (press && c != selectedChannel() && !s.isActive()) {
        if (showAllStrips && edit_) {
            edit_->cursor.track = static_cast<std::int16_t>(c);
            edit_->cursor.column = 0;
        } else {
            refresh(false);
        }
        setDirty(true);
        return Value::integer(2);
    }
    const Value v = s.onMouse(p, flags);
    if (v.handled()) setDirty(true);
    return v;
}

Control::Value ChannelsUI::onWheel(Point p, float distance) {
    const Rect m = master.getRect();
    if (p.x >= m.left && p.x <= m.right && p.y >= m.top && p.y <= m.bottom) {
        setDirty(true);
        return master.onWheel(p, distance);
    }
    const int c = stripAt(p, false);
    if (c < 0) return Value::notHandled();
    // The strip under the pointer is changed even if it is not the selected one, and the selection
    // stays.
    const Value v = strips[static_cast<std::size_t>(c)]->onWheel(p, distance);
    if (v.handled()) setDirty(true);
    return v;
}

//==================================================================================================
// Master strip: input.

ChannelsUI::Master::Master(ChannelsUI& panel, DUVorudEditor* owner)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, DUVorudClass::kPanel, nullptr),
      masterSlider(nullptr),
      panel_(panel) {
    // The slider is a member of this object, so it is added without handing over ownership, unlike
    // the controls of a channel strip.
    children.add(&masterSlider);
}

// The longer side gives the direction: a wide strip counts from left to right, a tall one from
// bottom to top. In a strip 200 high, a point 40 above the bottom gives 0.2.
double ChannelsUI::Master::positionOf(Point p) const {
    const bool across = rect.width() > rect.height();
    const double length = across ? rect.width() : rect.height();
    // Before the first layout the length can be zero; the early return avoids dividing by it.
    if (length <= 0) return 0.0;
    const double along = across ? p.x - rect.left : rect.bottom - p.y;
    return std::clamp(along / length, 0.0, 1.0);
}

// When the song is busy the gain stays as it was and the user is told. The lock lasts to the end
// of the method.
bool ChannelsUI::Master::setGain(float g) {
    Module* m = panel_.module();
    if (!m) return false;
    MutexLock lock(*m, ChannelUI::kLockMs);
    if (!lock.taken()) {
        panel_.reportBusy();
        return false;
    }
    m->gain = g;
    setDirty(true);
    return true;
}

Control::Value ChannelsUI::Master::onMouse(Point p, int flags) {
    // A release, or any event without the left button, ends the drag without changing the gain.
    if (!(flags & MouseFlags::kLeft) || (flags & MouseFlags::kRelease)) {
        dragging = false;
        return Value::integer(0);
    }
    dragging = true;
    // The gain jumps to the pointer's position on each event instead of moving by the distance
    // dragged.
    setGain(masterGainAt(positionOf(p)));
    return Value::integer(2);
}

Control::Value ChannelsUI::Master::onWheel(Point, float distance) {
    Module* m = panel_.module();
    if (!m || distance == 0.0f) return Value::integer(0);
    // Each step starts from the gain of the song, so it also follows a value set by dragging.
    setGain(masterGainAfterWheel(m->gain, distance));
    return Value::integer(2);
}

}  // namespace TQ
