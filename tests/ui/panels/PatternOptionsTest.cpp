// The pattern options dialog over an engine's song: filled from the pattern, Apply's writes
// (label back to the number, length cutting rows, code removed, a tempo never below 1), the keys
// that close it or stay in the code box, and the theme switching before Apply.
#include "ui/panels/PatternOptionsUI.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace TQ {
namespace {

// Leaves the character fields alone, so this is for command keys; digits go through typeInto.
KeyCode optionsKey(int vk, std::uint8_t modifiers = 0) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(vk);
    k.modifiers = modifiers;
    return k;
}

// One engine serves the whole suite, so what a test changes in the song lasts into the next unless
// SetUp resets it or the test puts it back. The colours are global to the process, which is why
// the suite's teardown sets the scheme again.
class PatternOptionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine = new Engine(Engine::LiveLink::none, Engine::Instruments::onDemand); }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
        setColourScheme(false);
    }
    void SetUp() override {
        ASSERT_NE(engine->module, nullptr);
        shown().clear();
        song().tempo = 120.0;
        dialog = std::make_unique<DUVorudPatternOptionsUI>(&editor, engine, &edit);
        // Loaded last, so that the controls are filled from the cleared pattern and the tempo of
        // 120.
        dialog->loadFrom(&shown(), {0, 0, 800, 600});
    }

    static Module& song() { return *engine->module; }
    static Pattern& shown() { return *song().patterns[7]; }
    // Sends the digits straight to the control, whichever one has the dialog's focus, then takes
    // the focus away as when the user moves on. The cast to unsigned char keeps a negative char
    // from being sign-extended into the character code.
    void typeInto(int field, const std::string& digits) {
        for (char d : digits) {
            KeyCode k;
            k.character = static_cast<unsigned char>(d);
            k.translated = static_cast<std::uint8_t>(d);
            dialog->control(field)->onKey(k);
        }
        dialog->control(field)->onBlur();
    }

    static inline Engine* engine = nullptr;
    DUVorudEditor editor;
    DUVorudEditInfo edit{nullptr};
    std::unique_ptr<DUVorudPatternOptionsUI> dialog;
};

// Pattern 7 without a label shows as 007, and that same text is stored as an empty label. Applying
// an untouched dialog therefore doesn't turn the number into a name.
TEST_F(PatternOptionsTest, TheLabelShowsTheNumberAndTheNumberClearsIt) {
    EXPECT_EQ(dialog->control(DUVorudPatternOptionsUI::kLabel)->getText(), "007");
    dialog->apply();
    EXPECT_TRUE(shown().label.empty());
    dialog->control(DUVorudPatternOptionsUI::kLabel)->setText("Intro");
    dialog->apply();
    EXPECT_EQ(shown().label, "Intro");
    dialog->control(DUVorudPatternOptionsUI::kLabel)->setText("007");
    dialog->apply();
    EXPECT_TRUE(shown().label.empty());
}

TEST_F(PatternOptionsTest, ApplyWritesLengthCodeAndSongSettings) {
    shown().track(0)->row(40)->volume = 33;
    shown().code.set(0, "x = 1");
    // Loads again because the code was added after SetUp had filled the dialog.
    dialog->loadFrom(&shown(), {0, 0, 800, 600});
    typeInto(DUVorudPatternOptionsUI::kLength, "32");
    typeInto(DUVorudPatternOptionsUI::kLevel, "080");
    dialog->control(DUVorudPatternOptionsUI::kInitCode)->setText("");
    EXPECT_TRUE(dialog->apply());
    EXPECT_EQ(shown().rowCount(), 32);
    EXPECT_FALSE(shown().code.contains(0));
    EXPECT_EQ(song().level, 80);
    EXPECT_EQ(edit.pendingOptions, &shown());
    // Growing again brings no cell back.
    typeInto(DUVorudPatternOptionsUI::kLength, "64");
    dialog->apply();
    EXPECT_EQ(shown().rowCount(), 64);
    // Compares with the same row of track 1, which this test never wrote, so no particular value
    // for an empty volume is assumed.
    EXPECT_EQ(shown().trackAt(0).cellAt(40).volume, shown().trackAt(1).cellAt(40).volume);
}

// The outputs follow the song's output type as after a load: the channels the type asks for,
// capped by the host's.
TEST_F(PatternOptionsTest, ApplyTakesTheSongsOutputTypeIntoTheOutputs) {
    const auto before = song().outputBus.type;
    for (int type : {1, 2, 4, 7, 99}) {
        SCOPED_TRACE(type);
        // Written to the song directly, since it is apply that has to bring the type to the
        // engine's outputs. 99 tries a number far above the others.
        song().outputBus.type = static_cast<decltype(song().outputBus.type)>(type);
        EXPECT_TRUE(dialog->apply());
        const Audio::OutputBus& bus = engine->output();
        EXPECT_EQ(bus.wantedChannels, Audio::wantedChannelsFor(type));
        EXPECT_EQ(bus.channelCount, std::min(bus.wantedChannels, bus.channelCap));
    }
    // The engine is shared, so the type and the outputs go back to what they were.
    song().outputBus.type = before;
    dialog->apply();
}

TEST_F(PatternOptionsTest, DeleteOnTheTempoNeverAppliesATempoBelowOne) {
    struct Case {
        const char* name;
        int key;
    } cases[] = {{"Delete", VirtualKey::kDelete}, {"Backspace", VirtualKey::kBackspace}, {"Home", VirtualKey::kHome}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The song returns to 120 before each key, so a tempo of 1.0 afterwards was written by
        // this pass's apply.
        song().tempo = 120.0;
        dialog->control(DUVorudPatternOptionsUI::kTempo)->onKey(optionsKey(c.key));
        dialog->apply();
        EXPECT_EQ(song().tempo, 1.0);
    }
}

// These keys go through the dialog, so the result depends on which control has the focus. Enter
// returns 0 in the code box and leaves the dialog open, while Control and Enter returns 1 and
// closes it.
TEST_F(PatternOptionsTest, EnterAppliesExceptInTheCodeBoxWithoutControl) {
    // Enter on the code box stays in the text.
    while (dialog->focusedIndex() != DUVorudPatternOptionsUI::kInitCode) dialog->onKey(optionsKey(VirtualKey::kTab));
    EXPECT_EQ(dialog->onKey(optionsKey(VirtualKey::kReturn)).asInt(), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->onKey(optionsKey(VirtualKey::kReturn, KeyModifier::kControl)).asInt(), 1);
    EXPECT_FALSE(dialog->isVisible());
    // Escape closes without applying.
    dialog->loadFrom(&shown(), {0, 0, 800, 600});
    dialog->control(DUVorudPatternOptionsUI::kLabel)->setText("Never");
    dialog->onKey(optionsKey(VirtualKey::kEscape));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(shown().label.empty());
}

TEST_F(PatternOptionsTest, ABusySongKeepsItsSettingsLengthAndCodeButTakesTheLabel) {
    // Another thread holds the song's lock past Apply's second of waiting.
    std::promise<void> held, done;
    std::thread holder([&] {
        MutexLock lock(song(), kWaitForever);
        held.set_value();
        done.get_future().wait();
    });
    // Waits until the lock is really taken; otherwise apply could get it first and succeed.
    held.get_future().wait();
    dialog->control(DUVorudPatternOptionsUI::kLabel)->setText("Busy");
    typeInto(DUVorudPatternOptionsUI::kLength, "16");
    // Delete would bring the tempo to 1, so finding 120 at the end shows that apply left the song
    // alone.
    dialog->slider(DUVorudPatternOptionsUI::kTempo)->onKey(optionsKey(VirtualKey::kDelete));
    const auto type = song().outputBus.type;
    const std::uint8_t wanted = engine->output().wantedChannels;
    song().outputBus.type = 1;
    // The checks up to the join must not leave the test early: destroying a thread that is still
    // joinable ends the process.
    EXPECT_FALSE(dialog->apply());
    EXPECT_EQ(engine->output().wantedChannels, wanted);
    song().outputBus.type = type;
    done.set_value();
    holder.join();
    EXPECT_EQ(shown().label, "Busy");
    EXPECT_EQ(shown().rowCount(), 64);
    EXPECT_EQ(song().tempo, 120.0);
}

// The keys alone change the editor's theme and the global colours; apply is never called. End
// picks the light theme and Home goes back to the dark one, with entry 11 standing for the table.
TEST_F(PatternOptionsTest, TheThemeSwitchesBeforeApply) {
    while (dialog->focusedIndex() != DUVorudPatternOptionsUI::kTheme) dialog->onKey(optionsKey(VirtualKey::kTab));
    dialog->onKey(optionsKey(VirtualKey::kEnd));
    EXPECT_EQ(editor.theme, 1);
    EXPECT_EQ(themeColours[11], lightTheme[11]);
    dialog->onKey(optionsKey(VirtualKey::kHome));
    EXPECT_EQ(themeColours[11], darkTheme[11]);
}

}  // namespace
}  // namespace TQ
