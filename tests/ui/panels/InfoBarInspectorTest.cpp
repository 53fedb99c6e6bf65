// The information bar's sizes and showing, its gauges' glyph counts, and the keyboard's hit test
// at several screen densities (a key is hit where it is drawn; a short keyboard still finds its
// keys); the inspector's views with what they show for empty and out-of-range values, the keys
// that sound, its clicks on every field, and its pictures of a packaged module in both themes.
#include "ui/panels/InfoUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "engine/model/ItImport.h"
#include "platform/ThemeColours.h"
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/RecordingDrawContext.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace TQ {
namespace {

class InfoBarTest : public ::testing::Test {
protected:
    void SetUp() override { services = Global::acquire(nullptr, true); }
    void TearDown() override {
        setScreenDpi(96);
        Global::release();
    }
    Global* services = nullptr;
    DUVorudEditInfo edit{nullptr};
};

TEST_F(InfoBarTest, SizeModesGiveTheirHeightsAndAnswerThePreviousMode) {
    DUVorudInfoUI bar(&edit, nullptr);
    const int font = bar.getStyle()->fontSize;
    struct Case {
        int mode, horizontal, height, answer;
    } cases[] = {{2, 0, 85, 0}, {1, 0, 120, 2}, {1, 1, 240, 1}, {3, 0, 200, 1}, {7, 0, 200, 3}, {0, 0, 30, 3}};
    for (const Case& c : cases) {
        edit.horizontal = static_cast<std::uint8_t>(c.horizontal);
        EXPECT_EQ(bar.setSize(c.mode), c.answer) << c.mode;
        EXPECT_EQ(bar.height, c.height * font / 15) << c.mode;
    }
    bar.show(true, false);
    EXPECT_TRUE(bar.isShownSteady());
    // An animated hide slides the bar shut over some draws, then hides it.
    bar.show(false, true);
    EXPECT_FALSE(bar.isShownSteady());
    D2DDrawContext picture(64, 64, 0x000000FF);
    for (int i = 0; i < 200 && bar.isVisible(); ++i) bar.draw(&picture);
    EXPECT_FALSE(bar.isVisible());
}

// The bar slides open a step a draw ((height - shown) / 2.5, at most 10, at least 0.1 pixels)
// and shut likewise (shown / 15); the canvas's top rows show at the bar's bottom edge.
TEST_F(InfoBarTest, TheBarSlidesOpenAndShutAndRevealsItsTopFromTheBottomEdge) {
    DUVorudInfoUI bar(&edit, nullptr);
    bar.setRect({0, 100, 200, 130});
    ASSERT_EQ(bar.height, 30);
    const RGBA ground = themeColours[8];
    ASSERT_NE(ground, 0x000000FFu);
    auto drawn = [&](D2DDrawContext& picture) {
        bar.setDirty(true);
        bar.draw(&picture);
    };
    D2DDrawContext picture(200, 200, 0x000000FF);
    ASSERT_TRUE(picture.beginDraw());
    bar.show(true, true);
    EXPECT_TRUE(bar.isDirty());
    const float opening[] = {10.0f, 18.0f, 22.8f, 25.68f};
    for (float expected : opening) {
        drawn(picture);
        EXPECT_NEAR(bar.shownHeight, expected, 0.01f);
    }
    // 25.68 pixels shown: rows 104.32.. are the bar, its caption band first; above, nothing drawn.
    EXPECT_EQ(Inspection::readPixel(&picture, 100, 129), ground);
    EXPECT_EQ(Inspection::readPixel(&picture, 100, 102), 0x000000FFu);
    int draws = 0;
    while (bar.sliding && draws < 100) {
        drawn(picture);
        ++draws;
    }
    EXPECT_FALSE(bar.sliding);
    EXPECT_LT(draws, 100);
    EXPECT_FLOAT_EQ(bar.shownHeight, 30.0f);
    EXPECT_TRUE(bar.isShownSteady());

    // Shut: 30 - 2 = 28, then 28 - 28/15.
    bar.show(false, true);
    drawn(picture);
    EXPECT_NEAR(bar.shownHeight, 28.0f, 0.01f);
    drawn(picture);
    EXPECT_NEAR(bar.shownHeight, 28.0f - 28.0f / 15.0f, 0.01f);
    EXPECT_TRUE(bar.isVisible());
    // Showing again stops the slide shut.
    bar.show(true, false);
    EXPECT_TRUE(bar.isShownSteady());
    EXPECT_FLOAT_EQ(bar.shownHeight, 30.0f);

    // A shown bar that grows slides open again; one that shrinks jumps.
    bar.setHeight(60);
    EXPECT_TRUE(bar.sliding);
    EXPECT_FLOAT_EQ(bar.shownHeight, 0.0f);
    bar.setHeight(20);
    EXPECT_LE(bar.shownHeight, 20.0f);
    picture.endDraw();
}

TEST_F(InfoBarTest, GaugesLightTheirGlyphs) {
    struct Case {
        int value, volume, pan;
    } cases[] = {{-1, 0, 0}, {0, 1, 33}, {30, 31, 3}, {31, 32, 2}, {32, 33, 1}, {64, 65, 33}, {200, 65, 33}};
    for (const Case& c : cases) {
        EXPECT_EQ(DUVorudInfoUI::volumeGlyphsLit(c.value), c.volume) << c.value;
        EXPECT_EQ(DUVorudInfoUI::panGlyphsLit(c.value), c.pan) << c.value;
    }
}

TEST_F(InfoBarTest, KeysAreHitWhereTheyAreDrawnAtEveryDensity) {
    for (int dpi : {96, 120, 192}) {
        SCOPED_TRACE(dpi);
        setScreenDpi(dpi);
        DUVorudInfoUI bar(&edit, nullptr);
        bar.setRect({0, 0, scaleToDpi(1024), scaleToDpi(30)});
        const DUVorudInfoUI::Keyboard k = bar.keyboard();
        const int octave = 56 * k.unit;
        const int lower = k.top + k.height - 1, upper = k.top + 1;
        struct Case {
            int x, y, note;
        } cases[] = {
            {k.left + 5 * octave + k.unit, lower, 60},                 // C-5
            {k.left + 5 * octave + 6 * k.unit, upper, 61},             // C#5
            {k.left + 5 * octave + 54 * k.unit, lower, 71},            // B-5, the octave's last unit
            {k.left + 9 * octave + 55 * k.unit, lower, 119},           // the last key
            {k.left - 1, lower, -1},                                   // left of the keyboard
            {k.left + 10 * octave, lower, -1},                         // right of it
            {k.left + 5 * octave + k.unit, k.top + k.height + 1, -1},  // below it
        };
        for (const Case& c : cases) EXPECT_EQ(bar.noteAt({c.x, c.y}), c.note) << c.x << "," << c.y;
        // No unit of an octave reads past the octave's 56.
        for (int x = k.left; x < k.left + 10 * octave; x += k.unit) {
            const int n = bar.noteAt({x, lower});
            EXPECT_GE(n, 0);
            EXPECT_LE(n, 119);
        }
    }
}

TEST(InfoBarPicture, TheCellsNoteIsTheRedKeyAndAClickWritesTheKeyUnderIt) {
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    Module& song = *engine.module;
    Pattern& p = *song.patterns[0];
    p.clear();
    p.track(0)->row(0)->pitch = 79;
    DUVorudEditInfo edit(nullptr);
    DUVorudPatternUI_Y grid(edit);
    grid.attach(&p, &song, nullptr, {0, 0, 0, 0});
    grid.updateColumns();
    edit.cursor = {0, 1, 0, 0};
    ASSERT_EQ(edit.columns[0].kindOf(1), ColumnKind::kPitch);
    DUVorudInfoUI bar(&edit, nullptr);
    bar.bind(&engine, [&grid] { return &grid; });
    bar.setRect({0, 100, 1024, 130});
    bar.show(true, false);
    D2DDrawContext picture(1024, 200, 0x000000FF);
    ASSERT_TRUE(picture.beginDraw());
    bar.draw(&picture);
    picture.endDraw();
    const DUVorudInfoUI::Keyboard k = bar.keyboard();
    auto keyPoint = [&](int octave, int unit) {
        return Point{k.left + octave * 56 * k.unit + unit * k.unit, k.top + k.height - 2};
    };
    const Point g6 = keyPoint(6, 35);  // G in the octave's fifth white key
    EXPECT_EQ(Inspection::readPixel(&picture, g6.x, 100 + g6.y), 0xFF0000FFu);
    const Point c6 = keyPoint(6, 3);
    EXPECT_NE(Inspection::readPixel(&picture, c6.x, 100 + c6.y), 0xFF0000FFu);
    // A click on C-5 writes 60; the OFF box a note off.
    const Point c5 = keyPoint(5, 3);
    bar.onMouse({c5.x, 100 + c5.y}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(p.trackAt(0).cellAt(0).pitch, 60);
    bar.onMouse({k.left + 560 * k.unit + 2, 100 + k.top + 2}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(p.trackAt(0).cellAt(0).pitch, Pitch::kOff);
}

// On a sub-row the inspector shows and writes that sub-row (made by the click when missing),
// never the row's main cell.
TEST(InfoBarPicture, OnASubRowTheSubRowIsShownAndWritten) {
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    Module& song = *engine.module;
    Pattern& p = *song.patterns[0];
    p.clear();
    DUVorudRow& row = *p.track(0)->row(4);
    row.pitch = 79;
    Track::positionIn(row, 2)->pitch = 50;
    DUVorudEditInfo edit(nullptr);
    DUVorudPatternUI_Y grid(edit);
    grid.attach(&p, &song, nullptr, {0, 0, 0, 0});
    grid.updateColumns();
    DUVorudInfoUI bar(&edit, nullptr);
    bar.bind(&engine, [&grid] { return &grid; });
    bar.setRect({0, 100, 1024, 130});
    bar.show(true, false);
    const DUVorudInfoUI::Keyboard k = bar.keyboard();
    auto keyPoint = [&](int note) {
        static constexpr int kWhiteUnit[12] = {3, -1, 10, -1, 18, 26, -1, 34, -1, 42, -1, 50};
        return Point{k.left + (note / 12) * 56 * k.unit + kWhiteUnit[note % 12] * k.unit, 100 + k.top + k.height - 2};
    };
    struct Case {
        int subrow, shownRed, clicked, rowPitch, subrowPitch;
    } cases[] = {
        {2, 50, 60, 79, 60},  // the sub-row the cursor is on
        {1, -1, 62, 79, 62},  // a sub-row not made yet: the click makes it
        {0, 79, 64, 64, -1},  // the row itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subrow);
        edit.cursor = {0, 1, 4, static_cast<std::int16_t>(c.subrow)};
        D2DDrawContext picture(1024, 200, 0x000000FF);
        ASSERT_TRUE(picture.beginDraw());
        bar.draw(&picture);
        picture.endDraw();
        for (int note : {50, 79}) {
            const Point at = keyPoint(note);
            EXPECT_EQ(Inspection::readPixel(&picture, at.x, at.y) == 0xFF0000FFu, note == c.shownRed) << note;
        }
        const Point at = keyPoint(c.clicked);
        bar.onMouse(at, MouseFlags::kLeft | MouseFlags::kPress);
        const DUVorudRow& after = p.trackAt(0).cellAt(4);
        EXPECT_EQ(after.pitch, c.rowPitch);
        if (c.subrow > 0) {
            const DUVorudSubrow* s = after.findSubrow(c.subrow);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->pitch, c.subrowPitch);
        }
    }
}

// ---- The inspector's views

// The runs and fills an inspector draw made, read off a recording context.
struct Recorded {
    std::vector<std::pair<std::string, RGBA>> texts;  // drawn text and its colour
    std::vector<std::string> fonts;                   // each text's font: "face size style"
    std::vector<RGBA> fills;                          // the colour of each filled rectangle
};

Recorded record(DUVorudInfoUI& bar) {
    test_support::RecordingDrawContext ctx;
    bar.drawInspector(ctx);
    Recorded out;
    RGBA font = 0, fill = 0;
    std::string face;
    for (const std::string& call : ctx.calls) {
        if (call.rfind("setFontColour ", 0) == 0) font = static_cast<RGBA>(std::stoul(call.substr(14), nullptr, 16));
        else if (call.rfind("setFontByName ", 0) == 0) face = call.substr(14);
        else if (call.rfind("setFillColour ", 0) == 0)
            fill = static_cast<RGBA>(std::stoul(call.substr(14), nullptr, 16));
        else if (call.rfind("fillRect ", 0) == 0) out.fills.push_back(fill);
        else if (call.rfind("drawText \"", 0) == 0 && call.rfind('"') > 10) {
            out.texts.emplace_back(call.substr(10, call.rfind('"') - 10), font);
            out.fonts.push_back(face);
        }
    }
    return out;
}

// The text drawn right after `label` (empty when the label is missing).
std::pair<std::string, RGBA> after(const Recorded& r, const std::string& label) {
    for (std::size_t i = 0; i + 1 < r.texts.size(); ++i)
        if (r.texts[i].first == label) return r.texts[i + 1];
    return {};
}

// Of the volume column's 65 gauge cells (the view's last fills), those in a colour.
int litIn(const Recorded& r, RGBA colour) {
    if (r.fills.size() < 65) return -1;
    int n = 0;
    for (std::size_t i = r.fills.size() - 65; i < r.fills.size(); ++i) n += r.fills[i] == colour;
    return n;
}

class EditorSpy : public DUVorudEditor {
public:
    bool doContextCommand(int id, const char* context) override {
        commands.push_back(std::to_string(id) + " " + context);
        return true;
    }
    std::vector<std::string> commands;
};

class InspectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pattern& p = pattern();
        p.clear();
        grid.attach(&p, &song(), nullptr, {0, 0, 0, 0});
        grid.updateColumns();
        bar.bind(&engine, [this] { return &grid; });
        bar.setRect({0, 100, 1024, 130});
        bar.show(true, false);
        Instrument& first = *song().instruments.instrumentAt(0);
        first.name = "Lead   ";
        first.defaultPan = -1;
        song().instruments.sample(1)->defaultVolume = 48;
        song().instruments.sample(1)->defaultPan = -1;
        song().channels[0].panning = 50;
        song().channels[0].instrument = 0;
    }
    void TearDown() override {
        for (int i = 0; i < 65; ++i) engine.services()->channels[i].instrument = 0;
        engine.services()->statistics.clear();
        for (auto& keys : engine.services()->statistics.activeNotes)
            for (auto& count : keys) count = 0;
    }
    Module& song() { return *engine.module; }
    Pattern& pattern() { return *song().patterns[0]; }
    DUVorudRow& cell(int row) { return *pattern().track(0)->row(row); }
    void onField(int kind, int row) {
        for (int c = 0; c < edit.columns[0].charCount; ++c)
            if (edit.columns[0].kindOf(c) == kind) {
                edit.cursor = {0, static_cast<std::int16_t>(c), static_cast<std::int16_t>(row), 0};
                return;
            }
        FAIL() << "no column of kind " << kind;
    }

    Engine engine{Engine::LiveLink::none, Engine::Instruments::onDemand};
    DUVorudEditInfo edit{nullptr};
    DUVorudPatternUI_Y grid{edit};
    EditorSpy editor;
    DUVorudInfoUI bar{&edit, &editor};
};

// A value the cell holds is drawn in the foreground colour; an empty one that a note starts with
// shows the note's default (its key's, its instrument's or sample's, else the channel's pan) in
// grey; an empty one without a note "none" over a dark gauge; a value past 64 from a song fills
// the gauge.
TEST_F(InspectorTest, TheVolumeColumnShowsItsValueTheNotesDefaultOrNone) {
    const RGBA fore = themeColours[11], grey = themeColours[10], dark = themeColours[0];
    struct Case {
        const char* name;
        int mode, volume, panning, instrument, instrumentPan, samplePan;
        std::string shown;
        RGBA colour;
        int lit;
    } cases[] = {
        {"volume set", 0, 40, -1, 0, -1, -1, "40", fore, 41},
        {"volume past the gauge", 0, 200, -1, 0, -1, -1, "200", fore, 65},
        {"the sample's default volume", 0, -1, -1, 1, -1, -1, "48", grey, 49},
        {"no note", 0, -1, -1, 0, -1, -1, "none", grey, 0},
        {"an instrument from a song outside the banks", 0, -1, -1, -7, -1, -1, "none", grey, 0},
        {"pan 0", 1, -1, 0, 0, -1, -1, "00", fore, 33},
        {"pan 32", 1, -1, 32, 0, -1, -1, "32", fore, 1},
        {"the instrument's pan", 1, -1, -1, 1, 10, 20, "10", grey, 23},
        {"the sample's pan", 1, -1, -1, 1, -1, 20, "20", grey, 13},
        {"the channel's pan", 1, -1, -1, 1, -1, -1, "50", grey, 19},
        {"no pan without a note", 1, -1, -1, 0, 10, 20, "none", grey, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cell(2).volume = static_cast<std::int16_t>(c.volume);
        cell(2).panning = static_cast<std::int16_t>(c.panning);
        cell(2).instrument = static_cast<std::int16_t>(c.instrument);
        cell(2).pitch = 60;
        song().instruments.instrumentAt(0)->defaultPan = c.instrumentPan;
        song().instruments.sample(1)->defaultPan = c.samplePan;
        edit.volumeColumnMode = static_cast<std::uint8_t>(c.mode);
        onField(ColumnKind::kVolume, 2);
        const Recorded r = record(bar);
        const auto value = after(r, c.mode == 1 ? ".pan = " : ".volume = ");
        EXPECT_EQ(value.first, c.shown);
        EXPECT_EQ(value.second, c.colour);
        EXPECT_EQ(litIn(r, c.colour), c.lit);
        EXPECT_EQ(litIn(r, dark), 65 - c.lit);
        // "  00 " lights with a value (a pan only at 0); " 64" only at the gauge's end.
        EXPECT_EQ(after(r, value.first).second == c.colour, c.mode == 1 ? c.panning == 0 : c.shown != "none");
        EXPECT_EQ(r.texts.back().second == c.colour, c.lit == 65 || (c.mode == 1 && c.panning == 64));
    }
}

TEST_F(InspectorTest, TheInstrumentFieldShowsTheLabelOrNumberAndTheNameOrNone) {
    song().instruments.instrumentAt(1)->name = "Bass";
    std::memcpy(song().instruments.instrumentAt(1)->label, "BS", 3);
    const RGBA fore = themeColours[11], grey = themeColours[10];
    struct Case {
        int instrument;
        std::string head, name;
        RGBA nameColour;
    } cases[] = {
        {1, "01 ", "Lead ", fore},
        {2, "\"BS\" ", "Bass ", fore},
        {0, "none ", "(no instrument) ", grey},
        {-7, "none ", "(no instrument) ", grey},
        {263, "none ", "(no instrument) ", grey},
    };
    onField(ColumnKind::kInstrument, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instrument);
        cell(3).instrument = static_cast<std::int16_t>(c.instrument);
        const Recorded r = record(bar);
        ASSERT_EQ(r.texts.size(), 3u);
        EXPECT_EQ(r.texts[0], std::make_pair(std::string(".instr = "), grey));
        EXPECT_EQ(r.texts[1], std::make_pair(c.head, fore));
        EXPECT_EQ(r.texts[2], std::make_pair(c.name, c.nameColour));
        EXPECT_GT(bar.textArea.width(), 0);
    }
}

// A click in the volume column's gauge sets the glyph's value; left of it: 0, clear, the edit
// mode's command, clear; past its end by more than 3 units: clear.
TEST_F(InspectorTest, VolumeClicksSetClearOrCycleTheMode) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        edit.volumeColumnMode = static_cast<std::uint8_t>(mode);
        onField(ColumnKind::kVolume, 1);
        cell(1).volume = cell(1).panning = 20;
        D2DDrawContext picture(1024, 200, 0x000000FF);
        ASSERT_TRUE(picture.beginDraw());
        bar.setDirty(true);
        bar.draw(&picture);
        picture.endDraw();
        const Rect g = bar.gaugeAreas[0];
        ASSERT_GT(g.width(), 0);
        const int u = bar.getStyle()->unit, w = bar.glyphWidth();
        struct Case {
            int x, value;
        } cases[] = {
            {g.left + 10 * w + 1, 10}, {g.left - 2 * u, 0}, {g.left + 30 * w, 30}, {g.left - 4 * u, -1},
            {g.right + 2 * u, 64},     {g.left + 7 * w, 7}, {g.right + 4 * u, -1}, {g.left - 17 * u, -1},
        };
        for (const Case& c : cases) {
            bar.onMouse({c.x, 100 + g.top + 2}, MouseFlags::kLeft | MouseFlags::kPress);
            EXPECT_EQ(mode == 1 ? cell(1).panning : cell(1).volume, c.value) << c.x - g.left;
        }
        editor.commands.clear();
        cell(1).volume = cell(1).panning = 20;
        bar.onMouse({g.left - 10 * u, 100 + g.top + 2}, MouseFlags::kLeft | MouseFlags::kPress);
        EXPECT_EQ(editor.commands, std::vector<std::string>{"86 PatternEditor.Pattern"});
        EXPECT_EQ(mode == 1 ? cell(1).panning : cell(1).volume, 20);
    }
}

// The right button clears the instrument; the left one writes the current instrument while note
// entry fills instruments. A key click brings the note-entry fields; note off clears the
// instrument they fill.
TEST_F(InspectorTest, InstrumentAndKeyClicksFollowTheNoteEntryOptions) {
    editor.currentInstrument = 5;
    onField(ColumnKind::kInstrument, 0);
    cell(0).instrument = 3;
    edit.columnMarks[ColumnKind::kInstrument] = 0;
    bar.onMouse({500, 110}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(cell(0).instrument, 3);
    edit.columnMarks[ColumnKind::kInstrument] = 1;
    bar.onMouse({500, 110}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(cell(0).instrument, 5);
    bar.onMouse({500, 110}, MouseFlags::kRight | MouseFlags::kPress);
    EXPECT_EQ(cell(0).instrument, 0);

    edit.columnMarks[ColumnKind::kVolume] = 1;
    edit.entryTemplate.volume = 33;
    onField(ColumnKind::kPitch, 0);
    const DUVorudInfoUI::Keyboard k = bar.keyboard();
    bar.onMouse({k.left + 5 * 56 * k.unit + 3 * k.unit, 100 + k.top + k.height - 2},
                MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(cell(0).pitch, 60);
    EXPECT_EQ(cell(0).instrument, 5);
    EXPECT_EQ(cell(0).volume, 33);
    bar.onMouse({k.left + 560 * k.unit + 2, 100 + k.top + 2}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(cell(0).pitch, Pitch::kOff);
    EXPECT_EQ(cell(0).instrument, 0);
    // A channel with its own instrument keeps the cell's.
    song().channels[0].instrument = 7;
    cell(0).instrument = 2;
    bar.onMouse({k.left + 5 * 56 * k.unit + 3 * k.unit, 100 + k.top + k.height - 2},
                MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(cell(0).instrument, 2);
}

// ---- The effect view

// A cell's effect with the cursor on one of its characters (0 the letter, 1 and 2 the digits).
void putEffect(DUVorudRow& row, const char* text) {
    row.effect.command = text[0];
    row.effect.high = text[1];
    row.effect.low = text[2];
}

class EffectViewTest : public InspectorTest {
protected:
    void onEffectDigit(int row, int digit) {
        for (int c = 0; c < edit.columns[0].charCount; ++c)
            if (edit.columns[0].kindOf(c) == ColumnKind::kEffect && edit.columns[0].chars[c].digit == digit) {
                edit.cursor = {0, static_cast<std::int16_t>(c), static_cast<std::int16_t>(row), 0};
                return;
            }
        FAIL() << "no effect digit " << digit;
    }
    // Draws the bar into a picture as the editor does, for the click areas and the pixels.
    std::unique_ptr<D2DDrawContext> drawBar() {
        auto picture = std::make_unique<D2DDrawContext>(bar.getRect().right, bar.getRect().bottom, 0x000000FF);
        EXPECT_TRUE(picture->beginDraw());
        bar.setDirty(true);
        bar.draw(picture.get());
        picture->endDraw();
        return picture;
    }
};

// The help line's pieces in order (texts the view draws, empty ones left out) with their colours:
// the value's pieces in grey for no effect, else in the foreground colour; a hint after a dark
// gap; a label, the digit and its decimal, then a gauge of 15 cells per digit with a meaning; a
// "00" parameter with the cursor on one of its digits looks that digit up as any; a letter
// without rows draws nothing.
TEST_F(EffectViewTest, TheHelpLineLaysOutItsPiecesForEachKindOfRow) {
    const RGBA g = themeColours[10], f = themeColours[11], d = themeColours[0];
    using Piece = std::pair<std::string, RGBA>;
    struct Case {
        const char* effect;
        int digit;
        std::vector<Piece> pieces;
        std::vector<int> lit;  // lit cells of each digit gauge
    } cases[] = {
        {"...",
         0,
         {{".effect = ", g},
          {"none", g},
          {"    .type = ", g},
          {"none ", g},
          {"  .param = ", g},
          {"00h", g},
          {" (0)", g},
          {"     ", g},
          {"(no effect)", g},
          {"   ", d},
          {"(click or press F1 for effect list)", g}},
         {}},
        {"H37",
         0,
         {{".effect = ", g},
          {"H37", f},
          {"    .type = ", g},
          {"H  ", f},
          {"  .param = ", g},
          {"37h", f},
          {"     ", f},
          {"Vibrato (Hxy)", f},
          {"    ", g},
          {"RATE", g},
          {" 3", f},
          {" (3) ", g},
          {" ", d},
          {"    ", g},
          {"DEPTH", g},
          {" 7", f},
          {" (7) ", g},
          {" ", d}},
         {3, 7}},
        {"D00",
         2,
         {{".effect = ", g},
          {"D00", f},
          {"    .type = ", g},
          {"D  ", f},
          {"  .param = ", g},
          {"00h", f},
          {"     ", f},
          {"Volume Slide Down (D0x)", f},
          {"    ", g},
          {"SPEED", g},
          {" 0", f},
          {" (0) ", g},
          {" ", d}},
         {0}},
        {"D00",
         0,
         {{".effect = ", g},
          {"D00", f},
          {"    .type = ", g},
          {"D  ", f},
          {"  .param = ", g},
          {"00h", f},
          {"     ", f},
          {"Volume Slide (Dxx)", f},
          {"   ", d},
          {"(D00 repeats last volume slide)", g}},
         {}},
        {"SCF",
         0,
         {{".effect = ", g},
          {"SCF", f},
          {"    .type = ", g},
          {"S  ", f},
          {"  .param = ", g},
          {"CFh", f},
          {"     ", f},
          {"Note Cut (SCx)", f},
          {"    ", g},
          {"DELAY", g},
          {" F", f},
          {" (15) ", g},
          {" ", d}},
         {15}},
        {"d12", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.effect << " digit " << c.digit);
        putEffect(cell(6), c.effect);
        onEffectDigit(6, c.digit);
        const Recorded r = record(bar);
        EXPECT_EQ(r.texts, c.pieces);
        for (const std::string& font : r.fonts) {
            // The line is plain "Arial" at the panel's font size; the gauges' spaces are the face's.
            const bool gaugeSpace = font.rfind("\"Quorvenda\"", 0) == 0;
            if (!gaugeSpace) {
                EXPECT_EQ(font, "\"Arial\" " + std::to_string(bar.getStyle()->fontSize) + " 0");
            }
        }
        ASSERT_EQ(r.fills.size(), 15 * c.lit.size());
        for (std::size_t k = 0; k < c.lit.size(); ++k) {
            int lit = 0;
            for (std::size_t i = 0; i < 15; ++i) lit += r.fills[15 * k + i] == f;
            EXPECT_EQ(lit, c.lit[k]) << "gauge " << k;
            EXPECT_EQ(bar.gaugeAreas[k].width(), 15 * bar.glyphWidth());
        }
        for (std::size_t k = c.lit.size(); k < 2; ++k) EXPECT_EQ(bar.gaugeAreas[k].width(), 0) << k;
        if (c.pieces.empty()) {
            EXPECT_EQ(bar.textArea.width(), 0);
        } else if (c.effect[0] == '.') {
            // No effect: the whole box opens the menu.
            EXPECT_EQ(bar.textArea.width(), bar.getRect().width());
        } else {
            EXPECT_GT(bar.textArea.width(), 0);
            EXPECT_LT(bar.textArea.width(), bar.getRect().width() / 2);
        }
    }
}

// A whole-byte parameter: its label, the value in hexadecimal and decimal, then a graph of 65,
// 128 or 256 steps in the row's style, each step lit up to the value, and the step count. Each
// step's right edge is kept for clicks.
TEST_F(EffectViewTest, WholeByteParametersDrawAGraphOfTheirStepsInTheirStyle) {
    const RGBA g = themeColours[10], f = themeColours[11], d = themeColours[0];
    const Control::Style* style = bar.getStyle();
    const std::string fontSize = std::to_string(style->fontSize);
    const std::string dot = "\xB7";
    struct Case {
        const char* effect;
        int value, steps, style;
        std::string label, tail;
        // Expected step texts and fonts at some steps.
        std::vector<std::tuple<int, std::string, std::string>> marks;
    } cases[] = {
        {"M20",
         0x20,
         65,
         2,
         "VOLUME",
         "41",
         {{0, "00", "\"Arial\" " + fontSize + " 1"},
          {8, "I", "\"Arial\" " + fontSize + " 1"},
          {9, "I", "\"Arial\" " + fontSize + " 0"},
          {48, "30", "\"Arial\" " + fontSize + " 1"},
          {64, "40", "\"Arial\" " + fontSize + " 1"}}},
        {"Z7F",
         0x7F,
         128,
         3,
         "CUTOFF",
         "80",
         {{0, "00", "\"Arial\" " + fontSize + " 1"},
          {8, "8", "\"Arial\" " + fontSize + " 0"},
          {9, dot, "\"Arial\" " + fontSize + " 0"},
          {112, "70", "\"Arial\" " + fontSize + " 1"}}},
        {"O80",
         0x80,
         256,
         4,
         "OFFSET",
         "100",
         {{0, "00", "\"Arial\" " + fontSize + " 1"},
          {16, "10", "\"Arial\" " + fontSize + " 0"},
          {64, "40", "\"Arial\" " + fontSize + " 1"},
          {65, dot, "\"Arial\" 1 0"},  // a quarter of a line height of 7 or less
          {240, "F0", "\"Arial\" " + fontSize + " 0"},
          {255, dot, "\"Arial\" 1 0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        putEffect(cell(6), c.effect);
        onEffectDigit(6, 0);
        const Recorded r = record(bar);
        char value[16], decimal[16];
        std::snprintf(value, sizeof value, " %02X", c.value);
        std::snprintf(decimal, sizeof decimal, " (%d) ", c.value);
        // The label and the value after the name.
        std::size_t at = 0;
        while (at < r.texts.size() && r.texts[at].first != c.label) ++at;
        ASSERT_LT(at + 2, r.texts.size());
        EXPECT_EQ(r.texts[at - 1], std::make_pair(std::string("    "), g));
        EXPECT_EQ(r.texts[at].second, g);
        EXPECT_EQ(r.texts[at + 1], std::make_pair(std::string(value), f));
        EXPECT_EQ(r.texts[at + 2], std::make_pair(std::string(decimal), g));
        // The steps, then the count in bold at the unit's size, dark while the value is below it.
        const std::size_t first = at + 3;
        ASSERT_EQ(r.texts.size(), first + c.steps + 1);
        for (int i = 0; i < c.steps; ++i) EXPECT_EQ(r.texts[first + i].second, i <= c.value ? f : d) << i;
        for (const auto& [step, text, font] : c.marks) {
            EXPECT_EQ(r.texts[first + step].first, text) << step;
            EXPECT_EQ(r.fonts[first + step], font) << step;
        }
        EXPECT_EQ(r.texts.back(), std::make_pair(c.tail, d));
        EXPECT_EQ(r.fonts.back(), "\"Arial\" " + std::to_string(style->unit) + " 1");
        // The steps' right edges run from the graph's left to its right; the rest stay 0.
        EXPECT_GT(bar.gaugeAreas[0].width(), 0);
        EXPECT_EQ(bar.graphStops[c.steps - 1], bar.gaugeAreas[0].width());
        for (int i = 1; i < c.steps; ++i) EXPECT_LE(bar.graphStops[i - 1], bar.graphStops[i]) << i;
        for (int i = c.steps; i < 256; ++i) EXPECT_EQ(bar.graphStops[i], 0) << i;
        EXPECT_EQ(bar.gaugeAreas[1].width(), 0);
    }
}

// Clicks: a digit gauge sets its digit (the second gauge the second digit), the graph the step
// under the click; the parameter then keeps to the row's range (DxF's digit runs 1 to 14, Exx's
// byte to DF). (The 256-step graph's dots are a quarter of the caption height, too small to
// measure at the default style: its labelled steps are the ones to click.)
TEST_F(EffectViewTest, GaugeAndGraphClicksSetTheParameterWithinTheRowsRange) {
    struct Case {
        const char* effect;
        int gauge;     // 0 or 1
        int position;  // a digit gauge's cell, or a graph's step
        const char* after;
    } cases[] = {
        {"H37", 1, 9, "H39"},   {"H37", 0, 0, "H07"},   {"H37", 0, 14, "HE7"}, {"D3F", 0, 0, "D1F"},
        {"D3F", 0, 14, "DEF"},  {"M20", 0, 39, "M27"},  {"M20", 0, 0, "M00"},  {"M20", 0, 64, "M40"},
        {"O80", 0, 192, "OC0"}, {"E10", 0, 240, "EDF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.effect << " gauge " << c.gauge << " at " << c.position);
        putEffect(cell(7), c.effect);
        onEffectDigit(7, 0);
        drawBar();
        const Rect area = bar.gaugeAreas[c.gauge];
        ASSERT_GT(area.width(), 0);
        const bool graph = std::string("MOE").find(c.effect[0]) != std::string::npos;
        const int x = graph ? area.left + bar.graphStops[c.position] - 1
                            : area.left + c.position * bar.glyphWidth() + bar.glyphWidth() / 2;
        if (graph && c.position > 0) {
            ASSERT_GT(bar.graphStops[c.position], bar.graphStops[c.position - 1]);
        }
        bar.onMouse({x, bar.getRect().top + area.top + 2}, MouseFlags::kLeft | MouseFlags::kPress);
        EXPECT_EQ(std::string(cell(7).effect.text(), 3), c.after);
    }
}

// The picture, in both themes at 96 and 192 dpi: the digit gauges' cells lit in the foreground
// colour up to the digit, the graph's labels inked in the foreground colour up to the value and
// in the dark colour past it.
TEST(EffectViewPictures, GaugesAndGraphLightUpToTheValueInBothThemesAndDensities) {
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    Pattern& p = *engine.module->patterns[0];
    p.clear();
    putEffect(*p.track(0)->row(0), "H3C");
    putEffect(*p.track(0)->row(1), "M20");
    struct Case {
        int dpi;
        bool light;
    } cases[] = {{96, false}, {96, true}, {192, false}, {192, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, light " << c.light);
        setScreenDpi(c.dpi);
        setColourScheme(c.light);
        const RGBA fore = themeColours[11], dark = themeColours[0];
        DUVorudEditInfo edit(nullptr);
        DUVorudPatternUI_Y grid(edit);
        grid.attach(&p, engine.module, nullptr, {0, 0, 0, 0});
        grid.updateColumns();
        DUVorudInfoUI bar(&edit, nullptr);
        bar.bind(&engine, [&grid] { return &grid; });
        const int width = scaleToDpi(1024), height = scaleToDpi(30), top = scaleToDpi(100);
        bar.setRect({0, top, width, top + height});
        bar.show(true, false);
        auto drawn = [&](int row) {
            for (int col = 0; col < edit.columns[0].charCount; ++col)
                if (edit.columns[0].kindOf(col) == ColumnKind::kEffect) {
                    edit.cursor = {0, static_cast<std::int16_t>(col), static_cast<std::int16_t>(row), 0};
                    break;
                }
            auto picture = std::make_unique<D2DDrawContext>(width, top + height, 0x000000FF);
            EXPECT_TRUE(picture->beginDraw());
            bar.setDirty(true);
            bar.draw(picture.get());
            picture->endDraw();
            return picture;
        };
        auto gauges = drawn(0);
        const int w = bar.glyphWidth();
        const Control::Style* s = bar.getStyle();
        const int mid = top + (s->border - 1 + height - s->border) / 2;
        for (int k = 0; k < 2; ++k) {
            const Rect g = bar.gaugeAreas[k];
            ASSERT_EQ(g.width(), 15 * w) << k;
            int lit = 0, unlit = 0;
            for (int i = 0; i < 15; ++i) {
                const RGBA at = Inspection::readPixel(gauges.get(), g.left + i * w + w / 2, mid);
                lit += at == fore;
                unlit += at == dark;
            }
            EXPECT_EQ(lit, k == 0 ? 3 : 12) << k;
            EXPECT_EQ(unlit, 15 - lit) << k;
        }
        // Of a step's span of the graph, the pixels exactly in a colour.
        auto graph = drawn(1);
        const Rect area = bar.gaugeAreas[0];
        ASSERT_GT(area.width(), 0);
        auto inked = [&](int step, RGBA colour) {
            const int from = area.left + (step == 0 ? 0 : bar.graphStops[step - 1]);
            const int to = area.left + bar.graphStops[step];
            int n = 0;
            for (int x = from; x < to; ++x)
                for (int y = top; y < top + height; ++y) n += Inspection::readPixel(graph.get(), x, y) == colour;
            return n;
        };
        // The labels 00 and 20 are lit, 30 and 40 dark.
        for (int step : {0, 32}) EXPECT_GT(inked(step, fore), 0) << step;
        for (int step : {48, 64}) {
            EXPECT_EQ(inked(step, fore), 0) << step;
            EXPECT_GT(inked(step, dark), 0) << step;
        }
    }
    setScreenDpi(96);
    setColourScheme(false);
}

// The keys the instrument sounds now light dull red: the live record's instrument (its group
// leader's), else the current one; a number outside the banks lights none.
TEST_F(InspectorTest, KeysThatSoundLightDullRed) {
    Global& services = *engine.services();
    cell(0).pitch = 79;
    onField(ColumnKind::kPitch, 0);
    const DUVorudInfoUI::Keyboard k = bar.keyboard();
    auto keyColour = [&](int note) {
        static constexpr int kWhiteUnit[12] = {3, -1, 10, -1, 18, 26, -1, 34, -1, 42, -1, 50};
        D2DDrawContext picture(1024, 200, 0x000000FF);
        EXPECT_TRUE(picture.beginDraw());
        bar.setDirty(true);
        bar.draw(&picture);
        picture.endDraw();
        return Inspection::readPixel(&picture, k.left + (note / 12) * 56 * k.unit + kWhiteUnit[note % 12] * k.unit,
                                     100 + k.top + k.height - 2);
    };
    services.statistics.activeNotes[4][64] = 2;  // instrument 5, E-5
    services.statistics.activeNotes[2][67] = 1;  // instrument 3, G-5
    struct Case {
        const char* name;
        int liveInstrument, leader, current;
        int lit;  // the lit key, -1 none
    } cases[] = {
        {"the live record's instrument", 5, 0, 3, 64},      {"none live: the current instrument", 0, 0, 3, 67},
        {"the group leader's record", 0, 1, 0, 64},         {"a leader past the records: its own", 3, 70, 0, 67},
        {"an instrument outside the banks", 300, 0, 0, -1}, {"a negative one", -4, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.channels[0].instrument = c.liveInstrument;
        services.channels[0].groupLeader = c.leader;
        services.channels[1].instrument = 5;
        editor.currentInstrument = c.current;
        EXPECT_EQ(keyColour(79), 0xFF0000FFu);
        EXPECT_EQ(keyColour(64) == 0x9E6262FFu, c.lit == 64);
        EXPECT_EQ(keyColour(67) == 0x9E6262FFu, c.lit == 67);
    }
    services.channels[0].groupLeader = 0;
}

// The keyboard reads the note counts while another thread plays blocks (the ThreadSanitizer stage
// runs this test).
TEST_F(InspectorTest, TheKeyboardDrawsWhileBlocksPlay) {
    for (int r = 0; r < 64; r += 2) {
        cell(r).pitch = static_cast<std::uint16_t>(48 + r % 24);
        cell(r).instrument = 1;
    }
    engine.setSampleRate(44100.0f);
    editor.currentInstrument = 1;
    onField(ColumnKind::kPitch, 0);
    ASSERT_TRUE(engine.playPattern(0, 0, 0));
    constexpr int kBlocks = 100;
    std::atomic<int> played{0};
    std::thread audio([&] {
        for (int b = 0; b < kBlocks; ++b) {
            engine.processBlock(256);
            played.fetch_add(1);
        }
    });
    D2DDrawContext picture(1024, 200, 0x000000FF);
    int draws = 0;
    while (played.load() < kBlocks || draws < 3) {
        if (!picture.beginDraw()) break;
        bar.setDirty(true);
        bar.draw(&picture);
        picture.endDraw();
        ++draws;
    }
    audio.join();
    engine.stop();
    EXPECT_GE(draws, 3);
}

// pingus-1.it (Debian pingus-data) at 96 and 192 dpi in both themes: the first note's key in red,
// channel 4's volume 30 at row 8 with its 31 glyphs, a pan of 0 lighting 33.
TEST(InspectorPictures, ThePackagedModulesCellsInBothThemesAndDensities) {
    namespace fs = std::filesystem;
    const test::ReferenceFiles modules = test::fetchReferenceFiles(
        QV_FETCH_MODULES, fs::path(QV_TEST_BUILD_DIR) / "reference-modules", "tracker modules");
    fs::path pingus;
    for (const fs::path& m : modules.files)
        if (m.filename() == "pingus-1.it") pingus = m;
    if (pingus.empty()) GTEST_SKIP() << modules.skipReason;
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    Module& song = *engine.module;
    ASSERT_EQ(importImpulseTracker(nullptr, pingus.c_str(), &song), kImportLoaded);
    Pattern& p = *song.patterns[0];
    ASSERT_EQ(p.trackAt(0).cellAt(0).pitch, 79);
    ASSERT_EQ(p.trackAt(4).cellAt(8).volume, 30);
    struct Case {
        int dpi;
        bool light;
    } cases[] = {{96, false}, {96, true}, {192, false}, {192, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, light " << c.light);
        setScreenDpi(c.dpi);
        setColourScheme(c.light);
        DUVorudEditInfo edit(nullptr);
        DUVorudPatternUI_Y grid(edit);
        grid.attach(&p, &song, nullptr, {0, 0, 0, 0});
        grid.updateColumns();
        DUVorudInfoUI bar(&edit, nullptr);
        bar.bind(&engine, [&grid] { return &grid; });
        const int width = scaleToDpi(1024), height = scaleToDpi(30), top = scaleToDpi(100);
        bar.setRect({0, top, width, top + height});
        bar.show(true, false);
        auto drawn = [&](int channel, int kind, int row) {
            for (int col = 0; col < edit.columns[channel].charCount; ++col)
                if (edit.columns[channel].kindOf(col) == kind) {
                    edit.cursor = {static_cast<std::int16_t>(channel), static_cast<std::int16_t>(col),
                                   static_cast<std::int16_t>(row), 0};
                    break;
                }
            auto picture = std::make_unique<D2DDrawContext>(width, top + height, 0x000000FF);
            EXPECT_TRUE(picture->beginDraw());
            bar.setDirty(true);
            bar.draw(picture.get());
            picture->endDraw();
            return picture;
        };
        // The key of pitch 79 (G-6: the octave's fifth white key).
        auto keys = drawn(0, ColumnKind::kPitch, 0);
        const DUVorudInfoUI::Keyboard k = bar.keyboard();
        EXPECT_EQ(Inspection::readPixel(keys.get(), k.left + 6 * 56 * k.unit + 35 * k.unit, top + k.top + k.height - 2),
                  0xFF0000FFu);
        EXPECT_NE(Inspection::readPixel(keys.get(), k.left + 5 * 56 * k.unit + 35 * k.unit, top + k.top + k.height - 2),
                  0xFF0000FFu);
        // The volume gauge's cells lit in the foreground colour, read off the picture.
        auto litCells = [&](D2DDrawContext& picture) {
            const Rect g = bar.gaugeAreas[0];
            const int w = bar.glyphWidth();
            const int mid = top + (g.top + g.bottom) / 2 - bar.getStyle()->captionHeight / 2;
            int lit = 0;
            for (int i = 0; i < 65; ++i)
                lit += Inspection::readPixel(&picture, g.left + i * w + w / 2, mid) == themeColours[11];
            return lit;
        };
        auto volume = drawn(4, ColumnKind::kVolume, 8);
        EXPECT_EQ(litCells(*volume), 31);
        EXPECT_EQ(after(record(bar), ".volume = "), std::make_pair(std::string("30"), themeColours[11]));
        edit.volumeColumnMode = 1;
        const std::int16_t before = p.track(4)->row(8)->panning;
        p.track(4)->row(8)->panning = 0;
        auto pan = drawn(4, ColumnKind::kVolume, 8);
        EXPECT_EQ(litCells(*pan), 33);
        p.track(4)->row(8)->panning = before;
    }
    setScreenDpi(96);
    setColourScheme(false);
}

}  // namespace
}  // namespace TQ
