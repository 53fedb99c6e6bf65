// The channel strips over an engine's song: which records a strip binds (numbers from songs
// checked), what the keys, wheel and mouse write where in DEFAULT and LIVE mode, COPY CHANNEL FX,
// Set as Default, disabled controls, the master gain rules, the lane's points and the strip's
// picture.
#include "ui/panels/Channels.h"
#include "ui/panels/Lane.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/formula/OutputBuiltIns.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "platform/Mutex.h"
#include "ui/pattern/EditInfo.h"
#include "ui/toolkit/Palette.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "tests/support/RecordingDrawContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace TQ {
namespace {

// Checks the channel strips by feeding them keys, wheel and mouse input and reading back the
// records they write. A channel has two records, one in the song and one in the engine's services,
// and the global liveChannelMode decides which of them a strip edits. One engine serves the whole
// suite, so the fixture resets both sets of records and builds a new panel before each test.
// Drawing tests render into a D2DDrawContext and compare pixels, or replay a strip's face into a
// recording context and read its calls.
KeyCode stripKey(int vk) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(vk);
    return k;
}

// Goes through unsigned char so that a character above 127 is not sign-extended into the wider
// field. The virtual key keeps its default, unlike in stripKey.
KeyCode typedKey(char c) {
    KeyCode k;
    k.character = static_cast<unsigned char>(c);
    k.translated = static_cast<std::uint8_t>(c);
    return k;
}

// A gain of 1 is 0 dB and 4 is about 12.04 dB. A gain of 0 has no finite answer, so silence is
// tested by comparing the gain itself.
double decibels(float gain) { return 20.0 * std::log10(static_cast<double>(gain)); }

// The engine and its song outlive each test. SetUp restores the channel records, song gain,
// pattern 0 and mode; a test that alters something else of lasting effect, such as an instrument,
// the screen density or the colour scheme, has to put it back itself. The edit info, grids and
// panel are members and therefore new for each test.
class ChannelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine = new Engine(Engine::LiveLink::none, Engine::Instruments::onDemand); }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so these checks stand before
        // the first use of the song and services.
        ASSERT_NE(engine->module, nullptr);
        ASSERT_NE(engine->services(), nullptr);
        for (int i = 0; i < 64; ++i) {
            // The song's record is reset first and then copied to the live one, so both start
            // equal: volume 64 and panning 32, the values the tests expect where nothing was
            // written.
            song().channels[static_cast<std::size_t>(i)].reset(i);
            live(i) = song().channels[static_cast<std::size_t>(i)];
        }
        song().gain = 1.0f;
        // Notes and automation points that an earlier test left in the shared song would otherwise
        // still be there.
        song().patterns[0]->clear();
        liveChannelMode = 0;
        // The grid gets the pattern with an empty rectangle; tests that depend on the grid's
        // layout attach it again and call relayout.
        gridY.attach(song().patterns[0].get(), &song(), nullptr, {0, 0, 0, 0});
        panel = std::make_unique<ChannelsUI>(&editor, engine, &edit, &gridX, &gridY);
        panel->setRect({0, 0, 1024, 768});
    }
    // Destroys the panel while the editor, edit info and grids it was given pointers to still
    // exist.
    void TearDown() override { panel.reset(); }

    static Module& song() { return *engine->module; }
    // The record a strip edits in LIVE mode, separate from the song's record of the same channel.
    static Channel& live(int i) { return engine->services()->channels[i]; }
    ChannelUI& strip(int c) { return *panel->strip(c); }
    // Keys to the strip of channel c with the focus on a control.
    void keys(int c, int focus, const std::vector<KeyCode>& pressed) {
        // The focus is set once, before the first key, so keys that move it act from wherever the
        // previous key left it. The keys go straight to the strip and bypass the panel's own key
        // handling.
        strip(c).setFocusIndex(focus);
        for (const KeyCode& k : pressed) strip(c).onKey(k);
    }
    // A number is written once its field is full: volume takes three digits, pan and COPY CHANNEL
    // FX two. "10" therefore sets a pan but leaves a volume as it was.
    void type(int c, int focus, const std::string& digits) {
        std::vector<KeyCode> pressed;
        for (char d : digits) pressed.push_back(typedKey(d));
        keys(c, focus, pressed);
    }

    static inline Engine* engine = nullptr;
    DUVorudEditor editor;
    // Declared ahead of the two grids because both are constructed from it.
    DUVorudEditInfo edit{nullptr};
    DUVorudPatternUI_X gridX{edit};
    DUVorudPatternUI_Y gridY{edit};
    std::unique_ptr<ChannelsUI> panel;
};

TEST_F(ChannelsTest, BindingChecksNumbersFromSongsAndFollowsTheMode) {
    struct Case {
        const char* name;
        int mode, instrument, slave;
        bool hasInstrument, editsLive;
        int fxChannel;  // -1: the edited record itself
    } cases[] = {
        {"DEFAULT, nothing copied", 0, 0, 0, false, false, -1},
        {"LIVE, nothing copied", 1, 0, 0, false, true, -1},
        {"DEFAULT copies channel 5", 0, 0, 5, false, false, 4},
        {"LIVE copies channel 5", 1, 0, 5, false, true, 4},
        {"COPY CHANNEL FX 64 is the last channel", 0, 0, 64, false, false, 63},
        {"COPY CHANNEL FX 1000 names nothing", 0, 0, 1000, false, false, -1},
        {"a negative COPY CHANNEL FX names nothing", 1, 0, -3, false, true, -1},
        {"instrument 1", 0, 1, 0, true, false, -1},
        {"instrument 262 is the last", 0, 262, 0, true, false, -1},
        {"instrument -7 is none", 0, -7, 0, false, false, -1},
        {"instrument 300 is none", 0, 300, 0, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // COPY CHANNEL FX and instrument numbers count from 1 while the records count from 0: 5
        // selects index 4, and 64 selects index 63, the last. Instruments run from 1 to 262. A
        // number outside its range counts as nothing chosen.
        Channel& own = song().channels[2];
        own.instrument = c.instrument;
        // Written to both records so that the case means the same in either mode.
        own.slave = live(2).slave = c.slave;
        const ChannelBinding b(2, engine, c.mode);
        ASSERT_TRUE(b.valid());
        EXPECT_EQ(b.songRecord, &own);
        EXPECT_EQ(b.instrument != nullptr, c.hasInstrument);
        EXPECT_EQ(b.edited, c.editsLive ? &live(2) : &own);
        // The source is taken from the same side as the edited record: the live channel in LIVE
        // mode, the song's channel in DEFAULT. Without a usable number it is the edited record
        // itself.
        Channel* fx = c.fxChannel < 0 ? b.edited
                      : c.mode == 1   ? &live(c.fxChannel)
                                      : &song().channels[static_cast<std::size_t>(c.fxChannel)];
        EXPECT_EQ(b.fxSource, fx);
    }
    // Channels run from 0 to 63; one past either end, or a null engine, gives a binding that says
    // it is not valid.
    EXPECT_FALSE(ChannelBinding(64, engine, 0).valid());
    EXPECT_FALSE(ChannelBinding(-1, engine, 0).valid());
    EXPECT_FALSE(ChannelBinding(0, nullptr, 0).valid());
}

TEST_F(ChannelsTest, VolumeAndPanEditTheRecordOfTheMode) {
    struct Case {
        const char* name;
        int mode, control;
        std::string digits;
        int songVolume, liveVolume, songPan, livePan;
    } cases[] = {
        {"DEFAULT volume", 0, ChannelUI::kVolume, "100", 100, 64, 32, 32},
        {"LIVE volume", 1, ChannelUI::kVolume, "100", 64, 100, 32, 32},
        {"volume above 255 is clamped", 0, ChannelUI::kVolume, "999", 255, 64, 32, 32},
        {"DEFAULT pan", 0, ChannelUI::kPan, "10", 64, 64, 10, 32},
        {"LIVE pan", 1, ChannelUI::kPan, "10", 64, 64, 32, 10},
        {"half-typed digits write nothing", 0, ChannelUI::kVolume, "10", 64, 64, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand so each case starts from volume 64 and panning 32. The mode is set
        // afterwards because SetUp puts it back to 0.
        SetUp();
        liveChannelMode = c.mode;
        type(0, c.control, c.digits);
        EXPECT_EQ(song().channels[0].volume, c.songVolume);
        EXPECT_EQ(live(0).volume, c.liveVolume);
        EXPECT_EQ(song().channels[0].panning, c.songPan);
        EXPECT_EQ(live(0).panning, c.livePan);
    }
}

// A channel whose instrument plays on a guitar model reads "GTR" on its switch, and its volume
// lives in the song's record in either mode.
TEST_F(ChannelsTest, AGuitarChannelsVolumeEditsTheSongRecordInEitherMode) {
    Instrument& guitar = *song().instruments.instrumentAt(0);
    // SetUp does not restore instruments, so these three settings are kept here and written back
    // at the end for the tests that follow.
    const auto midiOut = guitar.MIDIOut;
    const auto device = guitar.outputDevice;
    const auto midiChannel = guitar.MIDIChannel;
    guitar.MIDIOut = 1;
    guitar.outputDevice = 1;
    guitar.MIDIChannel = 2;
    // The answer 0 is a guitar model, not "none"; the binding below must report a guitar with it.
    ASSERT_EQ(guitar.internalGuitar(), 0);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        SetUp();
        // Has to follow SetUp, which resets the channel. Number 1 refers to the instrument at
        // index 0, the one changed above.
        song().channels[0].instrument = 1;
        liveChannelMode = mode;
        EXPECT_TRUE(ChannelBinding(0, engine, mode).guitar);
        type(0, ChannelUI::kVolume, "100");
        EXPECT_EQ(song().channels[0].volume, 100);
        EXPECT_EQ(live(0).volume, 64);
    }
    guitar.MIDIOut = midiOut;
    guitar.outputDevice = device;
    guitar.MIDIChannel = midiChannel;
    liveChannelMode = 0;
}

TEST_F(ChannelsTest, ABusySongTakesNoStripWrite) {
    // The first promise tells this thread that the lock is held, the second tells the holder to
    // let go. The strip is thus tried while another thread owns the song, without relying on
    // timing.
    std::promise<void> held, done;
    std::thread holder([&] {
        MutexLock lock(song(), kWaitForever);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    strip(0).setFocusIndex(ChannelUI::kVolume);
    // The control already shows 100 when it is applied, so the false answer and the unchanged 64
    // come from the song being locked.
    static_cast<Control*>(strip(0).slider(ChannelUI::kVolume))->setValue(100);
    EXPECT_FALSE(strip(0).applyControl(ChannelUI::kVolume));
    // Must come before the join, as the holder waits for it and the join would otherwise never
    // return. The volume is read after the join, once the other thread is finished.
    done.set_value();
    holder.join();
    EXPECT_EQ(song().channels[0].volume, 64);
}

TEST_F(ChannelsTest, FocusWrapsOverTheNineteenControls) {
    // The name is the first control and Set as Default the last, so Up from one and Down from the
    // other cross the ends.
    keys(0, ChannelUI::kName, {stripKey(VirtualKey::kUp)});
    EXPECT_EQ(strip(0).focusIndex(), ChannelUI::kSetDefault);
    keys(0, ChannelUI::kSetDefault, {stripKey(VirtualKey::kDown)});
    EXPECT_EQ(strip(0).focusIndex(), ChannelUI::kName);
    keys(0, ChannelUI::kName, std::vector<KeyCode>(5, stripKey(VirtualKey::kDown)));
    EXPECT_EQ(strip(0).focusIndex(), ChannelUI::kVolume);
}

TEST_F(ChannelsTest, CopyChannelFxShowsAndEditsTheSourceChannel) {
    song().channels[4].eqhigh = 11;
    song().channels[4].attack = 22;
    song().channels[4].reverb = 33;
    type(1, ChannelUI::kCopyChannelFx, "05");
    EXPECT_EQ(song().channels[1].slave, 5);
    EXPECT_EQ(live(1).slave, 5);
    // Built after the digits are typed, because a binding settles its source channel when it is
    // constructed.
    const ChannelBinding b(1, engine, 0);
    strip(1).showValues(b);
    EXPECT_EQ(strip(1).control(ChannelUI::kEqHigh)->getValue(), 11);
    EXPECT_EQ(strip(1).control(ChannelUI::kAttack)->getValue(), 22);
    EXPECT_EQ(strip(1).control(ChannelUI::kReverb)->getValue(), 33);
    // The controls from high EQ to gain show channel 5's values and are disabled.
    for (int i = ChannelUI::kEqHigh; i <= ChannelUI::kGain; ++i) EXPECT_FALSE(strip(1).control(i)->isEnabled()) << i;
    // The reverb send stays editable: it writes channel 5's.
    type(1, ChannelUI::kReverb, "044");
    EXPECT_EQ(song().channels[4].reverb, 44);
    // The strip's own reverb send keeps its reset value of -1, which shows that the write went to
    // the source alone.
    EXPECT_EQ(song().channels[1].reverb, -1);
    // Back to 0: the strip's own values, enabled; 0 shows two spaces.
    type(1, ChannelUI::kCopyChannelFx, "00");
    strip(1).showValues(ChannelBinding(1, engine, 0));
    EXPECT_EQ(strip(1).control(ChannelUI::kEqHigh)->getValue(), 64);
    EXPECT_TRUE(strip(1).control(ChannelUI::kEqHigh)->isEnabled());
    EXPECT_STREQ(strip(1).slider(ChannelUI::kCopyChannelFx)->label, "  ");
}

TEST_F(ChannelsTest, DisabledControlsTakeNoKeysWheelOrClicks) {
    song().channels[0].slave = live(0).slave = 5;
    const float before = song().channels[4].eqhigh;
    type(0, ChannelUI::kEqHigh, "100");
    keys(0, ChannelUI::kKnee, {stripKey(VirtualKey::kDelete), stripKey(VirtualKey::kEnd)});
    // Places the controls, whose rectangles are needed to aim the wheel and the mouse.
    panel->rebuildStrips();
    const Rect r = strip(0).control(ChannelUI::kEqHigh)->getRect();
    const Rect s = strip(0).getRect();
    // A control's rectangle is relative to its strip, so the strip's corner is added to get a
    // point in the panel.
    const Point over{s.left + (r.left + r.right) / 2, s.top + (r.top + r.bottom) / 2};
    strip(0).onWheel(over, 1.0f);
    strip(0).onMouse({s.left + r.right - 20, over.y}, MouseFlags::kLeft | MouseFlags::kPress);
    // Drops the mouse capture a press may have taken, so it cannot carry over into later input.
    Control::releaseCapture(0);
    // Both places a stray write could land are checked: the source channel's record and the
    // strip's own.
    EXPECT_EQ(song().channels[4].eqhigh, before);
    EXPECT_EQ(song().channels[4].knee, 10.0f);
    EXPECT_EQ(song().channels[0].eqhigh, 64.0f);
}

TEST_F(ChannelsTest, SetAsDefaultTakesTheMixFromTheEditedRecord) {
    liveChannelMode = 1;
    // In LIVE mode the edited record is the live one, and its slave number 5 makes live channel 4
    // the source of the effect values.
    Channel& own = live(1);
    own.volume = 100;
    own.panning = 10;
    own.depth = 7;
    own.slave = 5;
    Channel& source = live(4);
    // Volume 30 and panning 60 are decoys: had they been taken from the source, the checks for 100
    // and 10 would fail.
    source.volume = 30;
    source.panning = 60;
    source.eqlow = 12;
    source.reverb = 80;
    keys(1, ChannelUI::kSetDefault, {stripKey(VirtualKey::kReturn)});
    const Channel& saved = song().channels[1];
    EXPECT_EQ(saved.volume, 100);
    EXPECT_EQ(saved.panning, 10);
    EXPECT_EQ(saved.depth, 7);
    EXPECT_EQ(saved.slave, 5);
    // EQ and reverb come from the source, so the song's record now holds the values that were
    // heard through the copy.
    EXPECT_EQ(saved.eqlow, 12.0f);
    EXPECT_EQ(saved.reverb, 80);
    // The name, colour, instrument and polyphony are not copied.
    EXPECT_EQ(std::string(saved.name), "Channel 2");
}

TEST_F(ChannelsTest, LiveModeLeavesTheSongUntilSetAsDefault) {
    keys(0, ChannelUI::kMode, {stripKey(VirtualKey::kReturn)});
    EXPECT_EQ(liveChannelMode, 1);
    type(0, ChannelUI::kVolume, "100");
    EXPECT_EQ(song().channels[0].volume, 64);
    // Set as Default carries the live volume of 100 into the song's record, which still held 64.
    keys(0, ChannelUI::kSetDefault, {stripKey(VirtualKey::kReturn)});
    EXPECT_EQ(song().channels[0].volume, 100);
    keys(0, ChannelUI::kMode, {stripKey(VirtualKey::kReturn)});
    EXPECT_EQ(liveChannelMode, 0);
}

TEST_F(ChannelsTest, AStripInsideAGroupOnlyMovesItsFocus) {
    // A polyphony of 3 joins channels 0, 1 and 2 under channel 0, once updateChannelGroups has
    // worked out the leaders.
    song().channels[0].polyphony = 3;
    song().updateChannelGroups();
    ASSERT_EQ(song().channels[1].groupLeader, 0);
    type(1, ChannelUI::kVolume, "100");
    EXPECT_EQ(song().channels[1].volume, 64);
    // The digits above were ignored, but Down still moves the focus, so a grouped strip can be
    // walked through without being edited.
    keys(1, ChannelUI::kVolume, {stripKey(VirtualKey::kDown)});
    EXPECT_EQ(strip(1).focusIndex(), ChannelUI::kPan);
    // The panel works on the group's leader.
    edit.cursor.track = 2;
    EXPECT_EQ(panel->selectedChannel(), 0);
}

TEST_F(ChannelsTest, PanelKeysTabThroughGroupsAndEscapeHides) {
    panel->setVisible(true);
    // Channels 0 and 1 form one group, so Tab from 0 passes over 1 and stops at 2.
    song().channels[0].polyphony = 2;
    song().updateChannelGroups();
    edit.cursor.track = 0;
    panel->onKey(stripKey(VirtualKey::kTab));
    EXPECT_EQ(edit.cursor.track, 2);
    KeyCode back = stripKey(VirtualKey::kTab);
    back.modifiers = KeyModifier::kShift;
    panel->onKey(back);
    EXPECT_EQ(edit.cursor.track, 0);
    // Tabbing stops at either end instead of wrapping: Shift+Tab stays on 0 here, and Tab stays on
    // 63 below.
    panel->onKey(back);
    EXPECT_EQ(edit.cursor.track, 0);
    edit.cursor.track = 63;
    panel->onKey(stripKey(VirtualKey::kTab));
    EXPECT_EQ(edit.cursor.track, 63);
    panel->onKey(stripKey(VirtualKey::kEscape));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->isActive());
}

// F3 is the panel's; the other function keys stay the pattern editor's commands (F2 opens the
// pattern options over the strips), except while the lane or the colour popup takes every key.
TEST_F(ChannelsTest, FunctionKeysOtherThanF3AreLeftToTheEditorsCommands) {
    panel->setVisible(true);
    edit.cursor.track = 0;
    struct Case {
        int virtualKey;
        bool handled;
    } cases[] = {{40, false},  // F1
                 {41, false},  // F2
                 {42, true},   // F3: every strip shown
                 {43, false},  // F4
                 {51, false},  // F12
                 {52, true},   // past the function keys: the strip's
                 {VirtualKey::kDown, true},
                 {VirtualKey::kEscape, true}};
    for (const Case& c : cases) {
        // Visibility and focus are set anew for each case, since Escape hides the panel and Down
        // moves the focus.
        panel->setVisible(true);
        strip(0).setFocusIndex(ChannelUI::kVolume);
        EXPECT_EQ(panel->onKey(stripKey(c.virtualKey)).handled(), c.handled) << "virtual key " << c.virtualKey;
    }
    // Digits typed before F2 are the channel's, and F2 leaves the volume as typed.
    type(0, ChannelUI::kVolume, "100");
    EXPECT_FALSE(panel->onKey(stripKey(41)).handled());
    EXPECT_EQ(song().channels[0].volume, 100);
    keys(0, ChannelUI::kColour, {stripKey(VirtualKey::kReturn)});
    ASSERT_NE(strip(0).colourPalette()->getOpenState(), DUVorudPalette::kClosed);
    EXPECT_TRUE(panel->onKey(stripKey(41)).handled()) << "the open colour popup takes F2";
    // Closes the popup first; while open it would take the next keys and the lane could not be
    // opened.
    strip(0).onKey(stripKey(VirtualKey::kEscape));
    strip(0).setFocusIndex(ChannelUI::kVolume);
    // On the volume control the letter "a" opens the lane, which then claims the function keys as
    // well.
    strip(0).onKey(typedKey('a'));
    ASSERT_TRUE(strip(0).lane().isVisible());
    EXPECT_TRUE(panel->onKey(stripKey(41)).handled()) << "the open lane takes F2";
}

TEST_F(ChannelsTest, TheColourPopupTakesTheKeysAndStoresItsColour) {
    const RGBA before = song().channels[3].colour;
    keys(3, ChannelUI::kColour, {stripKey(VirtualKey::kReturn)});
    DUVorudPalette* palette = strip(3).colourPalette();
    ASSERT_NE(palette->getOpenState(), DUVorudPalette::kClosed);
    // Up and Down move in the swatches, not the strip's focus; Escape closes without a change.
    strip(3).onKey(stripKey(VirtualKey::kDown));
    EXPECT_EQ(strip(3).focusIndex(), ChannelUI::kColour);
    strip(3).onKey(stripKey(VirtualKey::kEscape));
    EXPECT_EQ(song().channels[3].colour, before);
    keys(3, ChannelUI::kColour, {stripKey(VirtualKey::kReturn), stripKey(VirtualKey::kRight)});
    // Read while the popup is still open, before Return stores the colour and closes it.
    const RGBA picked = palette->colourAt(palette->getCurrentIndex());
    strip(3).onKey(stripKey(VirtualKey::kReturn));
    EXPECT_EQ(palette->getOpenState(), DUVorudPalette::kClosed);
    EXPECT_EQ(song().channels[3].colour, picked);
    // Makes sure the choice really changed something; otherwise storing nothing would pass the
    // check above.
    EXPECT_NE(picked, before);
}

TEST_F(ChannelsTest, LiveStripsShowTheChannelsLevelAcrossVolume) {
    // Writes a level straight into the engine's first slot, standing in for a block that was
    // played.
    ChannelMeter& meter = (*engine->slots())[0].buffers->meters[0];
    meter.value[0] = 1.0f;
    meter.count = 1;
    panel->setVisible(true);
    // Draws the panel in the given mode and returns the pixel at the middle of channel 0's volume
    // control. The strip's cached picture is dropped first, or a change of level or mode might not
    // be painted.
    auto volumeMiddle = [&](int mode) {
        liveChannelMode = mode;
        strip(0).invalidateCache();
        D2DDrawContext picture(1024, 768, 0x000000FF);
        EXPECT_TRUE(picture.beginDraw());
        panel->draw(&picture);
        picture.endDraw();
        const Rect s = strip(0).getRect();
        const Rect v = strip(0).control(ChannelUI::kVolume)->getRect();
        return Inspection::readPixel(&picture, s.left + (v.left + v.right) / 2, s.top + (v.top + v.bottom) / 2);
    };
    // The level must show in LIVE mode and not in DEFAULT. The meter is then cleared, and LIVE
    // without a level has to match the DEFAULT pixel exactly.
    const RGBA dark = volumeMiddle(0);
    const RGBA lit = volumeMiddle(1);
    meter = ChannelMeter{};
    EXPECT_NE(dark, lit);
    EXPECT_EQ(volumeMiddle(1), dark);
}

// Every strip with its live meter, and the master strip, drawn while another thread plays
// blocks: the levels and gains the audio thread writes are read without a race (the
// ThreadSanitizer stage runs this test).
TEST_F(ChannelsTest, StripsDrawWhileBlocksPlay) {
    // A note on every fourth row in four channels, at pitches 48, 55, 62 and 69, gives the drawn
    // strips something to meter.
    Pattern& p = *song().patterns[0];
    for (int r = 0; r < 64; r += 4)
        for (int c = 0; c < 4; ++c) {
            p.track(c)->row(r)->pitch = static_cast<std::uint16_t>(48 + 7 * c);
            p.track(c)->row(r)->instrument = 1;
        }
    engine->setSampleRate(44100.0f);
    liveChannelMode = 1;
    panel->setVisible(true);
    panel->showAllStrips = 1;
    ASSERT_TRUE(engine->playPattern(0, 0, 0));
    // 120 blocks of 256 frames are 30720 frames, about 0.7 seconds at 44100 Hz, though they are
    // computed as fast as the thread can.
    constexpr int kBlocks = 120;
    std::atomic<int> played{0};
    std::thread audio([&] {
        for (int b = 0; b < kBlocks; ++b) {
            engine->processBlock(256);
            played.fetch_add(1);
        }
    });
    D2DDrawContext picture(1024, 768, 0x000000FF);
    int draws = 0;
    bool began = true;
    // Goes on until the blocks are finished and at least three pictures were drawn, so a fast
    // audio thread cannot leave the drawing untested. A failed beginDraw ends the loop instead of
    // returning, because destroying a thread that was not joined would terminate the program.
    while (began && (played.load() < kBlocks || draws < 3)) {
        began = picture.beginDraw();
        // Forces these strips to be painted again each time; a cached picture would not read the
        // meters.
        for (int c = 0; c < 4; ++c) strip(c).invalidateCache();
        panel->draw(&picture);
        picture.endDraw();
        ++draws;
    }
    // The engine is stopped after the join, when no block can still be running.
    audio.join();
    EXPECT_TRUE(began);
    EXPECT_GE(draws, 3);
    engine->stop();
    panel->showAllStrips = 0;
    liveChannelMode = 0;
}

// Rows across: each strip spans its group's lanes from the gutter to the panel's right edge, at
// least as high as its controls, which run across in table order; the master sits above.
TEST_F(ChannelsTest, AcrossEachStripSpansItsGroupsLanesWithItsControlsInRows) {
    song().channels[4].polyphony = 2;
    // Names the leader directly, so channels 4 and 5 count as one group with strip 4 standing for
    // both.
    song().channels[5].groupLeader = 4;
    edit.horizontal = 1;
    // The strips take their places from this grid, so it is attached, given its columns and laid
    // out before rebuildStrips is called.
    gridX.attach(song().patterns[0].get(), &song(), nullptr, {0, 0, 0, 0});
    gridX.updateColumns();
    gridX.relayout({0, 0, 1024, 768}, true);
    panel->setVisible(true);
    panel->rebuildStrips();
    ASSERT_TRUE(strip(0).horizontal());
    const Point inset = gridX.gridInsets(0, false);
    // Runs down the lanes from the grid's top inset, growing by one channel's lane per step, and
    // gives the top each strip must have.
    int laneTop = inset.y;
    for (int c = 0; c < 7; ++c) {
        SCOPED_TRACE(c);
        const Rect r = strip(c).getRect();
        EXPECT_EQ(r.top, laneTop);
        EXPECT_EQ(r.left, inset.x);
        // The strip reaches the panel's right edge at 1024 unless the minimum width of 220 scaled
        // units goes beyond it.
        EXPECT_EQ(r.right, std::max(inset.x + scaleToDpi(220), 1024));
        EXPECT_GE(r.height(), gridX.spanSize(c, true));
        laneTop += gridX.spanSize(c, false);
        // Controls inside the strip, each after the one before it in reading order.
        Rect before{0, 0, 0, 0};
        for (int i = 0; i < ChannelUI::kControlCount; ++i) {
            const Rect k = strip(c).control(i)->getRect();
            EXPECT_GE(k.left, 0) << i;
            EXPECT_LE(k.right, r.width()) << i;
            EXPECT_LE(k.bottom, r.height()) << i;
            // Reading order: the next control either starts lower, or has the same top and begins
            // at or after the right end of the one before. The zero rectangle lets the first
            // control pass.
            EXPECT_TRUE(k.top > before.top || (k.top == before.top && k.left >= before.right)) << i;
            before = k;
        }
    }
    EXPECT_GT(strip(4).getRect().height(), 0);
    // The leader's strip has to cover the lanes of both channels 4 and 5.
    EXPECT_GE(strip(4).getRect().height(), gridX.spanSize(4, false) + gridX.spanSize(5, false));
    const Rect master = panel->master.getRect();
    // The master strip ends exactly where the first lane begins, and is wider than it is high.
    EXPECT_EQ(master.bottom, inset.y);
    EXPECT_GT(master.width(), master.height());
    // Without an instrument the EQ sliders sit on a dark panel and "EQ" is written on it.
    D2DDrawContext picture(1024, 768, 0x000000FF);
    ASSERT_TRUE(picture.beginDraw());
    panel->draw(&picture);
    picture.endDraw();
    const Rect s = strip(0).getRect();
    const Rect high = strip(0).control(ChannelUI::kEqHigh)->getRect();
    // Two pixels left of the slider and one below its top lies outside the control, so the panel's
    // own colour is read there.
    EXPECT_EQ(Inspection::readPixel(&picture, s.left + high.left - 2, s.top + high.top + 1), themeColours[0]);
    edit.horizontal = 0;
}

TEST_F(ChannelsTest, MasterGainSteps) {
    // Zero gain counts as -96 dB for the wheel, so one step up gives -95 and the next -94.
    float g = masterGainAfterWheel(0.0f, 1.0f);
    EXPECT_NEAR(decibels(g), -95.0, 0.01);
    g = masterGainAfterWheel(g, 1.0f);
    EXPECT_NEAR(decibels(g), -94.0, 0.01);
    // 1.5848931e-5 is -96 dB; a step down from there gives exact silence, and silence stays
    // silent.
    EXPECT_EQ(masterGainAfterWheel(1.5848931e-5f, -1.0f), 0.0f);
    EXPECT_EQ(masterGainAfterWheel(0.0f, -1.0f), 0.0f);
    // 3.9810717 is 12 dB, the most the wheel reaches, so a step up leaves it there. Below,
    // 0.8912509 is -1 dB and one step must land on exactly 1.
    EXPECT_NEAR(decibels(masterGainAfterWheel(3.9810717f, 1.0f)), 12.0, 0.01);
    EXPECT_EQ(masterGainAfterWheel(0.8912509f, 1.0f), 1.0f);
    struct Place {
        double position, db;
    } places[] = {{0.5, -36.0}, {0.0, -96.0}, {0.75, -6.0}};
    // Up to 0.8 the scale is linear at 120 dB per unit from -96: 0.5 gives -96 + 60 = -36, and
    // 0.75 gives -96 + 90 = -6.
    for (const Place& p : places) EXPECT_NEAR(decibels(masterGainAt(p.position)), p.db, 0.01) << p.position;
    // -96 + 120 x 0.8 is 0 dB, and the gain must be exactly 1. The end of the scale is 4, slightly
    // above the wheel's 12 dB limit.
    EXPECT_EQ(masterGainAt(0.8), 1.0f);
    EXPECT_EQ(masterGainAt(1.0), 4.0f);
    // Through the strip: the wheel writes the song's gain.
    song().gain = 0.0f;
    panel->master.onWheel({0, 0}, 1.0f);
    EXPECT_NEAR(decibels(song().gain), -95.0, 0.01);
}

TEST_F(ChannelsTest, LanePointsStaySortedOnePerRow) {
    std::vector<TrackEnvelopePoint> envelope;
    ChannelUI::Automation::setPoint(envelope, {7, 100, 0});
    ASSERT_EQ(envelope.size(), 1u);
    // Row 3 is added after row 7 but has to be stored before it.
    ChannelUI::Automation::setPoint(envelope, {3, 50, 0});
    ASSERT_EQ(envelope.size(), 2u);
    EXPECT_EQ(envelope[0].time, 3);
    // Gives the point at row 7 a curve, to show that setting the row again replaces its value and
    // keeps its curve.
    envelope[1].curve = 9;
    ChannelUI::Automation::setPoint(envelope, {7, 200, 0});
    ASSERT_EQ(envelope.size(), 2u);
    EXPECT_EQ(envelope[1].value, 200);
    EXPECT_EQ(envelope[1].curve, 9);
    EXPECT_TRUE(ChannelUI::Automation::removePoint(envelope, 3));
    // Removing a row that has no point answers false and changes nothing.
    EXPECT_FALSE(ChannelUI::Automation::removePoint(envelope, 3));
    EXPECT_TRUE(ChannelUI::Automation::removePoint(envelope, 7));
    EXPECT_TRUE(envelope.empty());
}

TEST_F(ChannelsTest, TheLaneWritesAndDeletesThePointAtTheCursorRow) {
    // The point is written at the cursor's row, so its time has to come out as 4.
    edit.cursor.row = 4;
    keys(0, ChannelUI::kVolume, {typedKey('a')});
    ASSERT_TRUE(strip(0).lane().isVisible());
    // Sent directly to the strip, since keys would set the focus again between opening the lane
    // and typing in it.
    for (KeyCode k : {typedKey('2'), typedKey('0'), typedKey('0'), stripKey(VirtualKey::kReturn)}) strip(0).onKey(k);
    const Track& t = song().patterns[0]->trackAt(0);
    ASSERT_EQ(t.envelope.size(), 1u);
    EXPECT_EQ(t.envelope[0].time, 4);
    EXPECT_EQ(t.envelope[0].value, 200);
    // The cursor is still on row 4, so Delete finds the point just written.
    strip(0).onKey(stripKey(VirtualKey::kDelete));
    EXPECT_TRUE(song().patterns[0]->trackAt(0).envelope.empty());
    strip(0).onKey(typedKey('a'));
    EXPECT_FALSE(strip(0).lane().isVisible());
    // "a" in the name box is a letter of the name.
    keys(0, ChannelUI::kName, {typedKey('a')});
    EXPECT_FALSE(strip(0).lane().isVisible());
}

TEST_F(ChannelsTest, TheStripBodyIsTheDisplayColourDarkenedInBothThemesAndDensities) {
    song().channels[0].colour = 0x80C040FF;
    struct Case {
        int dpi;
        bool light;
    } cases[] = {{96, false}, {96, true}, {192, false}, {192, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, light " << c.light);
        setScreenDpi(c.dpi);
        setColourScheme(c.light);
        // Built after the density and scheme are set, so the strips are laid out and painted under
        // the case's settings.
        auto strips = std::make_unique<ChannelsUI>(&editor, engine, &edit, &gridX, &gridY);
        strips->setRect({0, 0, 2048, 1536});
        strips->setVisible(true);
        D2DDrawContext picture(2048, 1536, 0x000000FF);
        ASSERT_TRUE(picture.beginDraw());
        strips->draw(&picture);
        picture.endDraw();
        const Rect r = strips->strip(0)->getRect();
        // Right of the head band, below the controls.
        const RGBA body = Inspection::readPixel(&picture, (r.left + r.right) / 2, r.bottom - 4);
        // The expected colour is derived with the same shade functions instead of fixed numbers,
        // so it follows the scheme in force.
        EXPECT_EQ(body, darkerShade(channelDisplayColour(song().channels[0])));
    }
    // Density and scheme are global, so they go back to the values the other tests run with.
    setScreenDpi(96);
    setColourScheme(false);
}

// What a strip's face draws, read off a recording context: each text with its colour and box.
struct DrawnText {
    std::string text;
    RGBA colour;
    Rect box;
};

// Paints the face into a context that notes its calls as text, then reads them in order. A font
// colour holds for the texts drawn after it until the next one is set. An invalid binding gives an
// empty list.
std::vector<DrawnText> drawnTexts(ChannelUI& strip, Engine* engine) {
    test_support::RecordingDrawContext recording;
    const ChannelBinding b(strip.channel(), engine, liveChannelMode);
    if (!b.valid()) return {};
    strip.paintFace(recording, b, false);
    std::vector<DrawnText> out;
    RGBA colour = 0;
    for (const std::string& call : recording.calls) {
        if (call.rfind("setFontColour ", 0) == 0) {
            // The prefix is 14 characters long, and the colour after it is written in hexadecimal.
            colour = static_cast<RGBA>(std::stoul(call.substr(14), nullptr, 16));
        } else if (call.rfind("drawText \"", 0) == 0) {
            // The text starts at position 10, after the opening quote, and ends at the next quote;
            // the four numbers behind it are the box. A text containing a quote would be cut
            // there.
            const std::size_t close = call.find('"', 10);
            Rect r{};
            std::sscanf(call.c_str() + close + 1, "%d %d %d %d", &r.left, &r.top, &r.right, &r.bottom);
            out.push_back({call.substr(10, close - 10), colour, r});
        }
    }
    return out;
}

// How far apart two colours look: the largest difference of their components (0-255).
int colourDistance(RGBA a, RGBA b) {
    int most = 0;
    // Compares the three upper bytes and leaves out the lowest: 0x80C040FF and 0x70C040FF are 16
    // apart. The components become int before subtracting, so the difference can be negative.
    for (int shift : {24, 16, 8})
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
    return most;
}

// The mode switch's DEFAULT and LIVE and the "Dynamics" label are drawn, rows down and across,
// in DEFAULT and LIVE mode, both themes, 96 and 192 dpi: each text inside the strip, in a colour
// that stands apart from what is behind it, and inked into the strip's picture.
TEST_F(ChannelsTest, TheModeSwitchAndTheDynamicsLabelAreDrawnLegiblyInBothThemesAndDensities) {
    song().channels[0].instrument = 0;  // without an instrument the labels show across too
    struct Case {
        int dpi;
        bool light;
    } cases[] = {{96, false}, {96, true}, {192, false}, {192, true}};
    for (const Case& c : cases) {
        // With the four cases around it and both modes inside, this makes 16 combinations, each
        // looking for three texts.
        for (int across : {0, 1}) {
            for (int mode : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << c.dpi << " dpi, light " << c.light << ", across " << across << ", mode " << mode);
                setScreenDpi(c.dpi);
                setColourScheme(c.light);
                edit.horizontal = static_cast<std::uint8_t>(across);
                // The picture grows with the density, so the strips have comparable room at 96 and
                // 192 dpi.
                const int width = scaleToDpi(1024), height = scaleToDpi(768);
                // The cast gives both branches the common base type; the grid for the current
                // direction is the one attached and laid out.
                DUVorudPatternUI& grid = across ? static_cast<DUVorudPatternUI&>(gridX) : gridY;
                grid.attach(song().patterns[0].get(), &song(), nullptr, {0, 0, 0, 0});
                grid.updateColumns();
                grid.relayout({0, 0, width, height}, true);
                auto strips = std::make_unique<ChannelsUI>(&editor, engine, &edit, &gridX, &gridY);
                strips->setRect({0, 0, width, height});
                strips->setVisible(true);
                strips->rebuildStrips();
                // Showing the strips follows the engine's playing state: the mode is set after.
                liveChannelMode = mode;
                ChannelUI& s = *strips->strip(0);
                ASSERT_EQ(s.horizontal(), across == 1);
                D2DDrawContext picture(width, height, 0x000000FF);
                ASSERT_TRUE(picture.beginDraw());
                strips->draw(&picture);
                picture.endDraw();
                ASSERT_NE(s.picture(), nullptr);
                const Rect r = s.getRect();
                // Paints the face a second time, now into the recorder, to learn where each text
                // belongs and in which colour; the pixels are then read from the picture drawn
                // above.
                const std::vector<DrawnText> texts = drawnTexts(s, engine);
                for (const char* wanted : {"DEFAULT", "LIVE", "Dynamics"}) {
                    SCOPED_TRACE(wanted);
                    auto found =
                        std::find_if(texts.begin(), texts.end(), [&](const DrawnText& t) { return t.text == wanted; });
                    ASSERT_NE(found, texts.end());
                    const Rect box = found->box;
                    EXPECT_GE(box.left, 0);
                    EXPECT_GE(box.top, 0);
                    EXPECT_LE(box.right, r.width());
                    EXPECT_LE(box.bottom, r.height());
                    EXPECT_GT(box.width(), 0);
                    EXPECT_GT(box.height(), 0);
                    // Behind the text: its box's corner in the strip's picture; in the box, ink
                    // near the text's colour. The switch's inactive part is dark on a dimmed
                    // colour, quieter than the rest but still apart.
                    const RGBA behind = Inspection::readPixel(s.picture(), box.left + 1, box.top + 1);
                    // The mode not in use is the quiet one: DEFAULT in LIVE mode and LIVE in
                    // DEFAULT mode. "Dynamics" matches neither and is held to the stricter
                    // distance.
                    const bool quiet = std::string(wanted) == (mode == 1 ? "DEFAULT" : "LIVE");
                    EXPECT_GE(colourDistance(found->colour, behind), quiet ? 40 : 64)
                        << std::hex << found->colour << " on " << behind;
                    if (std::string(wanted) != "Dynamics") {
                        EXPECT_EQ(found->colour, themeColours[quiet ? 0 : 11]);
                    }
                    // Counts pixels within 32 of the text's colour. The background is at least 40
                    // away by the check above, so plain background like the sampled corner is not
                    // counted as ink.
                    int inked = 0;
                    for (int y = box.top; y < box.bottom; ++y)
                        for (int x = box.left; x < box.right; ++x)
                            inked += colourDistance(Inspection::readPixel(s.picture(), x, y), found->colour) < 32;
                    EXPECT_GT(inked, 3);
                }
            }
        }
    }
    edit.horizontal = 0;
    liveChannelMode = 0;
    setScreenDpi(96);
    setColourScheme(false);
}

}  // namespace
}  // namespace TQ
