/*
 * Runs cell code that calls the built-in output functions and checks what each leaves behind. MIDI
 * calls fill the shared MIDI queues, send writes lines to the process-wide message ring, and the
 * editor calls (window, cursor, select, score, cmd and keyboard) only store requests in the
 * formula context. Errors come back as texts, and many cases also check that a refused call queued
 * nothing. The final tests call the command gate, the key reader, the meter and the colour
 * conversions directly.
 */
#include "engine/formula/OutputBuiltIns.h"

#include "engine/formula/EditorCommandGate.h"
#include "engine/formula/MessageRing.h"
#include "engine/formula/MidiQueues.h"
#include "engine/cells/Channel.h"
#include "tests/engine/formula/CellCodeFixture.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace {

using namespace cell_code_test;

using Bytes = std::vector<int>;

// The queues, the ring, the timecode rate and the refused keys are shared beyond one test, so the
// fixture resets them to keep tests independent of their order.
class OutputBuiltInsTest : public CellCodeTest {
protected:
    void SetUp() override {
        // The base class comes first because the context used on the next line belongs to it;
        // TearDown runs the other way round.
        CellCodeTest::SetUp();
        context->clear();
        queues().output.clear();
        queues().systemExclusive.clear();
        MessageRing::instance().drain([](std::string_view) {});
        // The rate given to one mtc call is kept for the next, so it would carry over into other
        // tests.
        setTimecodeRateCode(0);
    }
    void TearDown() override {
        // A test may publish its own list of refused keys, which replaces the default one until
        // this reset.
        CodeCommandGate::resetRefusedKeys();
        context->clear();
        CellCodeTest::TearDown();
    }

    static MidiQueues& queues() { return MidiQueues::instance(); }

    /// The queued records as {status, data 1, data 2, time}.
    static std::vector<Bytes> records() {
        std::vector<Bytes> out;
        for (const auto& r : queues().output) {
            EXPECT_EQ(0xFFFFFFFFu, r.port);
            out.push_back({r.data[0], r.data[1], r.data[2], static_cast<int>(r.time)});
        }
        return out;
    }
    // Answers an empty list when nothing was sent, which lets a table write that case as {}.
    static Bytes lastSysEx() {
        if (queues().systemExclusive.empty()) return {};
        const auto& b = queues().systemExclusive.back();
        return Bytes(b.begin(), b.end());
    }
    // Taking the lines empties the ring, so each call answers only what was written since the one
    // before.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        MessageRing::instance().drain([&](std::string_view l) { out.emplace_back(l); });
        return out;
    }
    /// Runs `a = expression` and answers a's value.
    double valueOf(const std::string& expression) {
        // Variable a is slot 0 of the context. The answer may be a typed value such as a string,
        // which callers unpack with stringOf.
        const auto errors = run("a = " + expression);
        EXPECT_TRUE(errors.empty()) << expression << ": " << (errors.empty() ? "" : errors.front());
        return context->variables[0];
    }
};

// Arguments are cut into groups of three, missing bytes become 0, and the time field is the number
// of the group within the call. Thus 128, 60 after a full group is queued as {128, 60, 0} at time
// 1. Rounding makes 175.99995 into 176, and -2 into -1, which is refused.
TEST_F(OutputBuiltInsTest, MidiQueuesShortMessagesInGroupsOfThree) {
    struct Case {
        const char* code;
        std::vector<Bytes> queued;
        const char* error;
    };
    const Case cases[] = {
        {"midi(144, 60, 100, 128, 60)", {{144, 60, 100, 0}, {128, 60, 0, 1}}, ""},
        {"midi(175.99995, 7)", {{176, 7, 0, 0}}, ""},  // int(value + 0.0001)
        {"a = 9; midi(144, a, 1)", {{144, 9, 1, 0}}, ""},
        {"midi(144, 256)", {}, "MIDI data bytes must be 0 to 255 (8-bit)."},
        {"midi(-2)", {}, "MIDI data bytes must be 0 to 255 (8-bit)."},
        {"midi(-0.5)", {{0, 0, 0, 0}}, ""},  // int(value + 0.0001) truncates toward zero
        // A failing second group leaves the first one queued.
        {"midi(144, 60, 100, 128, 300)", {{144, 60, 100, 0}}, "MIDI data bytes must be 0 to 255 (8-bit)."},
        {"midi(144, \"x\")", {}, "Unrecognised type in MIDI message."},
        {"midi([1:0])", {}, "Unrecognised type in MIDI message."},
    };
    for (const Case& c : cases) {
        queues().output.clear();
        EXPECT_EQ(c.error, errorOf(c.code)) << c.code;
        EXPECT_EQ(c.queued, records()) << c.code;
    }
}

// A colour taken from a channel is turned into a controller byte. Channel 3 gives the same 68 as
// its leader, channel 2, while channel 5 leads itself and keeps the default colour.
TEST_F(OutputBuiltInsTest, ColourValuesBecomeControllerPadBytes) {
    Channel& red = song.channels[2];
    red.colour = 0x7F0000FF;
    red.groupLeader = 2;
    song.channels[3].groupLeader = 2;  // shows its group leader's colour
    song.channels[5].groupLeader = 5;
    // Six arguments make two records; the second is filled up with a zero byte.
    ASSERT_EQ("", errorOf("midi(144, chan(2, 59), chan(3, 59), 145, chan(5, 59))"));
    EXPECT_EQ((std::vector<Bytes>{{144, 68, 68, 0}, {145, 42, 0, 1}}), records());

    queues().output.clear();
    red.active = 0;  // a muted channel's colour is darker: 0x36 lies nearest 0x54
    ASSERT_EQ("", errorOf("midi(144, chan(2, 59))"));
    EXPECT_EQ((std::vector<Bytes>{{144, 16, 0, 0}}), records());
}

// A leading 240 makes all arguments one message. The bytes go to a separate list, and the short
// record in the output queue carries the message's index there as its first data byte: 0, then 1.
// Calls that fail add to neither.
TEST_F(OutputBuiltInsTest, SystemExclusiveKeepsAllBytesAsOneMessage) {
    ASSERT_EQ("", errorOf("midi(240, 67, 16, 247)"));
    EXPECT_EQ((Bytes{240, 67, 16, 247}), lastSysEx());
    EXPECT_EQ((std::vector<Bytes>{{240, 0, 247, 0}}), records());

    ASSERT_EQ("", errorOf("midi(240, 1)"));
    EXPECT_EQ((std::vector<Bytes>{{240, 0, 247, 0}, {240, 1, 247, 0}}), records());

    EXPECT_EQ("Unrecognised type in SysEx message.", errorOf("midi(240, \"x\")"));
    EXPECT_EQ("MIDI data bytes must be 0 to 255 (8-bit).", errorOf("midi(240, 999)"));
    EXPECT_EQ(2u, queues().systemExclusive.size());
}

TEST_F(OutputBuiltInsTest, SystemExclusiveMessagesBeyondThePassRoomAreDroppedWithTheirRecords) {
    // Empties the list, so that exactly kMessages messages fit before the next one is dropped.
    ASSERT_TRUE(queues().beginPass());
    const auto count = static_cast<int>(SystemExclusiveList::kMessages);
    for (int i = 0; i < count; ++i) ASSERT_EQ("", errorOf("midi(240, 1, 247)"));
    // Dropping a message raises no error. The marker byte 2 would show up in the last message if
    // it had been stored.
    ASSERT_EQ("", errorOf("midi(240, 2, 247)"));
    EXPECT_EQ(SystemExclusiveList::kMessages, queues().systemExclusive.size());
    EXPECT_EQ((Bytes{240, 1, 247}), lastSysEx());
    EXPECT_EQ(static_cast<std::size_t>(count), records().size());
    EXPECT_EQ((Bytes{240, count - 1, 247, 0}), records().back());
    // Bytes are still checked.
    EXPECT_EQ("MIDI data bytes must be 0 to 255 (8-bit).", errorOf("midi(240, 999)"));
    // The new pass makes room again, so message 3 is kept.
    ASSERT_TRUE(queues().beginPass());
    ASSERT_EQ("", errorOf("midi(240, 3, 247)"));
    EXPECT_EQ((Bytes{240, 3, 247}), lastSysEx());
}

TEST_F(OutputBuiltInsTest, SystemExclusiveMessagesLastOnePass) {
    // A song that sends one message a row: the list never outgrows a pass, and each record
    // names its own message rather than sharing index 0 once 256 have been sent.
    for (int pass = 0; pass < 300; ++pass) {
        ASSERT_TRUE(queues().beginPass());
        ASSERT_EQ("", errorOf("midi(240, " + std::to_string(pass % 128) + ", 247)"));
        ASSERT_EQ(1u, queues().systemExclusive.size()) << pass;
        EXPECT_EQ((Bytes{240, pass % 128, 247}), lastSysEx());
        EXPECT_EQ((std::vector<Bytes>{{240, 0, 247, 0}}), records());
    }
}

// The hour byte holds a rate code above five bits of hours: 33 is 1 * 32 + 1 for 25 frames, 87 is
// 2 * 32 + 23 for 29.97. The order of the rows matters: the second row relies on the 25 of the
// first, and mtc(0, 0, 0) sends 64 because the 29.97 is still in force.
TEST_F(OutputBuiltInsTest, TimecodeSendsFullFrameMessagesAndKeepsItsRate) {
    struct Case {
        const char* code;
        Bytes sent;  // empty: nothing sent
        const char* error;
    };
    const Case cases[] = {
        {"mtc(1, 2, 3, 4, 25)", {240, 127, 127, 1, 1, 33, 2, 3, 4, 247}, ""},
        {"mtc(1, 2, 3, 24)", {240, 127, 127, 1, 1, 33, 2, 3, 24, 247}, ""},  // 25 fps kept
        {"mtc(1, 2, 3, 25)", {}, "Invalid timecode frame index."},
        {"mtc(23, 59, 59, 29, 29.97)", {240, 127, 127, 1, 1, 87, 59, 59, 29, 247}, ""},
        {"mtc(0, 0, 0)", {240, 127, 127, 1, 1, 64, 0, 0, 0, 247}, ""},
        {"mtc(24, 0, 0)", {}, "Timecode hours out of range (0-23)."},
        {"mtc(-1, 0, 0)", {}, "Timecode hours out of range (0-23)."},
        {"mtc(0, 60, 0)", {}, "Timecode minutes out of range (0-59)."},
        {"mtc(0, 0, 60)", {}, "Timecode seconds out of range (0-59)."},
        {"mtc(0, 0, 0, -1)", {}, "Invalid timecode frame index."},
        {"mtc(0, 0, 0, 0, 26)", {}, "Unsupported timecode framerate."},
        {"mtc(1, 2)", {}, "MIDI Timecode supports 3 to 5 arguments (hh,mm,ss[,ff][,framerate])."},
        {"mtc(1, 2, 3, 4, 25, 6)", {}, "MIDI Timecode supports 3 to 5 arguments (hh,mm,ss[,ff][,framerate])."},
    };
    for (const Case& c : cases) {
        // Cleared for each case, or a refused call would be compared with the message of the case
        // before it.
        queues().systemExclusive.clear();
        EXPECT_EQ(c.error, errorOf(c.code)) << c.code;
        EXPECT_EQ(c.sent, lastSysEx()) << c.code;
    }
}

// The functions read the tables that trackNote fills: the velocity of a held key, 0 once it is
// released, and the last value of a controller.
TEST_F(OutputBuiltInsTest, MidiInputTablesAnswerTheLastValues) {
    queues().trackNote(0x90, 60, 90);
    queues().trackNote(0xB0, 7, 33);
    EXPECT_EQ(90, valueOf("midiin(60)"));
    EXPECT_EQ(33, valueOf("midicc(7)"));
    EXPECT_EQ(0, valueOf("midiin(none)"));
    queues().trackNote(0x80, 60, 0);
    EXPECT_EQ(0, valueOf("midiin(60)"));
    EXPECT_EQ("Invalid MIDI pitch (0-127).", errorOf("midiin(128)"));
    EXPECT_EQ("Invalid MIDI Control Change (0-127).", errorOf("midicc(-1)"));
    EXPECT_EQ("Invalid MIDI pitch (0-127).", errorOf("midiin(\"x\")"));
    // Just below 128 the value reads as 128, one past the tables (the next table's first byte).
    queues().trackNote(0x90, 127, 55);
    // The 99 is what a read one past the velocities would return, so the error expected below
    // proves that the range check stops it.
    queues().trackNote(0xB0, 0, 99);
    EXPECT_EQ(55, valueOf("midiin(127.9)"));
    EXPECT_EQ("Invalid MIDI pitch (0-127).", errorOf("midiin(127.9995)"));
    EXPECT_EQ("Invalid MIDI Control Change (0-127).", errorOf("midicc(127.9995)"));
    // The fixture does not clear these tables, so the test puts its own entries back to 0.
    queues().trackNote(0x80, 127, 0);
    queues().trackNote(0xB0, 0, 0);
}

// Arguments are joined by single spaces. Numbers lose trailing zeros and switch to an exponent
// when very large or small, so 1000000 becomes 1e+06. A none adds no text but keeps its separator,
// which gives two spaces in a row.
TEST_F(OutputBuiltInsTest, SendWritesOneLineWithSixSignificantDigits) {
    struct Case {
        const char* code;
        const char* line;
    };
    const Case cases[] = {
        {"send(\"level\", 1.5, 1/3)", "level 1.5 0.333333"},
        {"send(100000, 1000000, 0.0001, 0.00001234567, -2.5e-7)", "100000 1e+06 0.0001 1.23457e-05 -2.5e-07"},
        {"send(1, none, 2)", "1  2"},  // values without a text keep their space
        {"send(2.50000)", "2.5"},
        {"a = 7; send(a)", "7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("", errorOf(c.code)) << c.code;
        EXPECT_EQ(std::vector<std::string>{c.line}, lines()) << c.code;
    }
}

TEST_F(OutputBuiltInsTest, SendWritesNumbersTheSameInAnyLocale) {
    TQ::test::CommaLocale comma;
    const std::string error = errorOf("send(1.5, 0.25e-6)");
    // The locale is put back before the checks, so that it is restored even if one of them fails.
    comma.restore();
    EXPECT_EQ("", error);
    EXPECT_EQ(std::vector<std::string>{"1.5 2.5e-07"}, lines());
    // Tested last: the expectations hold in the ordinary locale too, and the skip only tells that
    // the comma case was not exercised.
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale installed";
}

TEST_F(OutputBuiltInsTest, SendDropsTheLineWhenTheRingIsFull) {
    // push answers an optional, so slot 0 counts as success; the check looks at presence, not at
    // the number.
    for (std::uint32_t i = 0; i < MessageRing::kSlots; ++i) ASSERT_TRUE(MessageRing::instance().push("x"));
    EXPECT_EQ("", errorOf("send(1)"));
    EXPECT_EQ(MessageRing::kSlots, lines().size());
}

// hex rounds halves up, so 254.5 gives FF, and refuses anything that lands outside 0..255. round
// sends halves to the even neighbour, 2.5 to 2 and 3.5 to 4, and int cuts toward zero.
TEST_F(OutputBuiltInsTest, ConversionsUseTheirRoundingAndRefuseWhatHasNoNumber) {
    EXPECT_EQ("0A", stringOf(valueOf("hex(10.4)")));
    EXPECT_EQ("00", stringOf(valueOf("hex(-0.4)")));
    EXPECT_EQ("FF", stringOf(valueOf("hex(254.5)")));
    for (const char* bad : {"hex(255.5)", "hex(-1.6)", "hex(\"x\")", "hex(none)"})
        EXPECT_EQ("Cannot convert to hex string: not a number.", errorOf(bad)) << bad;

    struct Case {
        const char* code;
        double value;
    };
    const Case cases[] = {
        {"round(2.5)", 2}, {"round(3.5)", 4}, {"round(-2.5)", -2}, {"int(-2.7)", -2}, {"int(2.7)", 2},
        // Beyond the range of a 32-bit integer the number itself is truncated.
        {"int(1e12 + 0.5)", 1e12}, {"round(-3e10 - 0.5)", -3e10},
        // Values without a number go through the guarded conversion.
        {"int(\"x\")", 0}, {"round(none)", 0}, {"int(1/0)", HUGE_VAL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, valueOf(c.code)) << c.code;
    // An apostrophe starts a comment in cell code, but inside quotes it must stay part of the
    // text.
    EXPECT_EQ("It's", stringOf(valueOf("\"It's\"")));
}

// Code counts tracks from one, while the context stores them from zero: window(3, 10) asks for
// track 2. Track 0 stays 0 instead of becoming -1.
TEST_F(OutputBuiltInsTest, EditorRequestsLandInTheFormulaContext) {
    ASSERT_EQ("", errorOf("window(3, 10)"));
    EXPECT_EQ(2, context->view.track);
    EXPECT_EQ(10, context->view.row);
    ASSERT_EQ("", errorOf("window(0, 10)"));
    EXPECT_EQ(0, context->view.track);
    ASSERT_EQ("", errorOf("window([4:7])"));
    EXPECT_EQ(3, context->view.track);
    EXPECT_EQ(7, context->view.row);
    EXPECT_EQ("Invalid track/row.", errorOf("window(1, \"x\")"));
    EXPECT_EQ("Invalid cell address.", errorOf("window(5)"));
    EXPECT_EQ("Invalid cell address.", errorOf("window(1, 2, 3)"));

    ASSERT_EQ("", errorOf("zoom(0.5)"));
    EXPECT_EQ(0.5f, context->zoom);
    EXPECT_EQ("Invalid zoom factor (must be 0.125 to 2.0).", errorOf("zoom(2.5)"));
    EXPECT_EQ("Invalid zoom factor (must be 0.125 to 2.0).", errorOf("zoom(0.1)"));
    // The refused factors leave the earlier request in place.
    EXPECT_EQ(0.5f, context->zoom);

    ASSERT_EQ("", errorOf("cursor([3:4])"));
    EXPECT_EQ(2, context->cursor.track);
    EXPECT_EQ(4, context->cursor.row);
    // An address without a member asks for column 0; naming volume, as below, asks for column 3.
    EXPECT_EQ(0, context->cursor.column);
    EXPECT_EQ(4, context->cursor.pattern);
    ASSERT_EQ("", errorOf("cursor([5:6], volume)"));
    EXPECT_EQ(4, context->cursor.track);
    EXPECT_EQ(3, context->cursor.column);
    EXPECT_EQ("Invalid address for cursor.", errorOf("cursor(12)"));

    ASSERT_EQ("", errorOf("select([1:2] to [3:5])"));
    const auto& s = context->selection;
    EXPECT_EQ((std::array<int, 6>{0, 2, 2, 5, 4, 1}),
              (std::array<int, 6>{s.firstTrack, s.firstRow, s.lastTrack, s.lastRow, s.pattern, s.flag}));
    ASSERT_EQ("", errorOf("select(none)"));
    // Asking for no selection is a request of its own, distinct from the flag 0 that means nothing
    // was asked.
    EXPECT_EQ(255, context->selection.flag);
    EXPECT_EQ("Invalid range for selection.", errorOf("select(3)"));

    // After clearing, -1 marks the cursor, view and zoom as not requested; 0 could not, as it is a
    // valid track.
    context->clear();
    EXPECT_EQ(-1, context->cursor.track);
    EXPECT_EQ(0, context->selection.flag);
    EXPECT_EQ(-1, context->view.track);
    EXPECT_EQ(-1.0f, context->zoom);
}

TEST_F(OutputBuiltInsTest, ScoreRequestSelectsARangeAndSwitchesTracks) {
    ASSERT_EQ("", errorOf("score([1:0] to [2:3])"));
    // A reference into the context, so the checks below see the result of each later call.
    const auto& score = context->score;
    EXPECT_TRUE(score.range.active);
    EXPECT_EQ((std::array<int, 4>{0, 0, 1, 3}),
              (std::array<int, 4>{score.range.firstTrack, score.range.firstRow, score.range.lastTrack, score.range.lastRow}));

    ASSERT_EQ("", errorOf("score([1:0] to [2:3], [2:15] to [1:1])"));
    EXPECT_TRUE(score.comparison.active);
    EXPECT_EQ(1, score.comparison.firstRow);  // corners ordered
    EXPECT_EQ(15, score.comparison.lastRow);
    EXPECT_EQ(4, score.comparison.pattern);
    // A none as second argument switches the comparison off again.
    ASSERT_EQ("", errorOf("score([1:0], none)"));
    EXPECT_FALSE(score.comparison.active);

    // Runs on track 5. The -3 switches off the third channel, index 2; the 70 has no effect here
    // and raises no error; index 4 shows that the others stay on.
    ASSERT_EQ("", errorOf("score(-3, 70, 0)", 5));
    EXPECT_EQ(0, score.selection.channels[2]);
    EXPECT_EQ(0, score.selection.channels[5]);  // 0 switches the current track off
    EXPECT_EQ(1, score.selection.channels[4]);
    // A lone none resets the request: the channels are on again and the range is gone.
    ASSERT_EQ("", errorOf("score(none)"));
    EXPECT_EQ(1, score.selection.channels[2]);
    EXPECT_FALSE(score.range.active);
}

// Accepted commands are queued as text and accepted keys as a block of bytes; the count of actions
// shows that refused calls add nothing, even when a valid key stands before the refused one.
TEST_F(OutputBuiltInsTest, CommandsAndKeysPassTheGateOrQueueNothing) {
    ASSERT_EQ("", errorOf("cmd(\"PatternEditor.Pattern.TransposeUp\")"));
    ASSERT_EQ(1, context->actionCount);
    ASSERT_NE(nullptr, context->actions[0].text());
    EXPECT_EQ("PatternEditor.Pattern.TransposeUp", *context->actions[0].text());

    for (const char* refused : {"Quit", "SaveProject", "SaveProjectAs", "PatternEditor.exportaudio", "NewProject"})
        EXPECT_EQ(std::string("Command not available to code (\"") + refused + "\").",
                  errorOf(std::string("cmd(\"") + refused + "\")"));
    EXPECT_EQ("Invalid command - must be string.", errorOf("cmd(5)"));

    ASSERT_EQ("", errorOf("keyboard(\"a\", \"Ctrl-Shift-F5\")"));
    ASSERT_EQ(3, context->actionCount);
    KeyCode keys[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(nullptr, context->actions[1 + i].block());
        // The block is raw memory, so the key is copied out rather than read through a cast
        // pointer.
        std::memcpy(&keys[i], context->actions[1 + i].block(), sizeof(KeyCode));
    }
    EXPECT_EQ('a', keys[0].character);
    EXPECT_EQ(0, keys[0].modifiers);
    EXPECT_EQ(44, keys[1].virtualKey);  // F5
    EXPECT_EQ(KeyModifier::kControl | KeyModifier::kShift, keys[1].modifiers);

    // The default save shortcuts are refused, and a refused key queues none of the others.
    for (const char* refused : {"keyboard(\"b\", \"Ctrl-s\")", "keyboard(\"ctrl-shift-S\")", "keyboard(\"F10\")"})
        EXPECT_EQ(0u, errorOf(refused).rfind("Key not available to code", 0)) << refused;
    EXPECT_EQ("Keyboard arguments must be strings.", errorOf("keyboard(\"a\", 1)"));
    EXPECT_EQ(3, context->actionCount);

    // Once the keyboard scheme publishes the keys of the refused commands, they decide.
    const KeyCode f5 = KeyBinding::fromText("F5");
    // Publishing replaces the default list instead of adding to it: F5 is now refused, while
    // Ctrl-s, refused by default, goes through.
    CodeCommandGate::publishRefusedKeys(&f5, 1);
    EXPECT_EQ("Key not available to code (\"F5\").", errorOf("keyboard(\"F5\")"));
    EXPECT_EQ("", errorOf("keyboard(\"Ctrl-s\")"));
    EXPECT_EQ(4, context->actionCount);
}

// Upper and lower case are treated alike, as "quit" shows. A command may be refused by its path
// even with no flags, and the document category does not lift the refusal.
TEST(CodeCommandGate, RefusesQuittingInstallingAndWritingFiles) {
    struct Case {
        const char* path;
        int flags;
        bool allowed;
    };
    const Case cases[] = {
        {"PatternEditor.Pattern.TransposeUp", 0, true}, {"PlaySong", 0, true}, {"PatternEditor.ToggleLog", 0, true},
        {"Quit", 0, false}, {"quit", 0, false}, {"Settings.InstallPlugin", 0, false}, {"SaveProject", 0, false},
        {"SaveProjectAs", 0, false}, {"ExportVideo", 0, false}, {"PatternEditor.WriteMidiFile", 0, false},
        {"OpenProject", CodeCommandGate::kDocumentCategory, false},
        // Built-in commands carry their category: the document commands are refused by it.
        {"NewProject", 0, false}, {"OpenProject", 0, false}, {"PatternEditor.Pattern.NoteEntry.C-1", 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.allowed, CodeCommandGate::allows(c.path, c.flags)) << c.path;
}

// The modifier bits are Shift 1, Alt 2, Cmd 4 and Ctrl 8, so Ctrl-Shift gives 9 and all four give
// 15. An unknown key name keeps its modifiers but yields neither key nor character. F1 is 40 and
// the function keys follow on, which puts F10 at 49.
TEST(KeyBinding, ReadsModifierPrefixesKeyNamesAndCharacters) {
    struct Case {
        const char* text;
        int modifiers;
        int virtualKey;
        int character;
    };
    const Case cases[] = {
        {"Ctrl-Shift-F1", 9, 40, 0}, {"alt-m", 2, 0, 'm'}, {"F10", 0, 49, 0}, {"F1", 0, 40, 0},
        {"Page Down", 0, 16, 0}, {"Cmd-Ctrl-Alt-Shift-x", 15, 0, 'x'}, {"Ctrl-", 8, 0, 0}, {"Ctrl-Nothing", 8, 0, 0},
    };
    for (const Case& c : cases) {
        const KeyCode k = KeyBinding::fromText(c.text);
        EXPECT_EQ((std::array<int, 3>{c.modifiers, c.virtualKey, c.character}),
                  (std::array<int, 3>{k.modifiers, k.virtualKey, k.character}))
            << c.text;
    }
}

TEST(OutputServices, MeterLevelsDisplayColoursAndControllerPalette) {
    EXPECT_NEAR(0.856, VolumeMeter::levelOf({{0.5f, 0.25f}, 2}), 0.0005);
    EXPECT_EQ(1.0f, VolumeMeter::levelOf({{1.0f, 0.0f}, 2}));
    EXPECT_EQ(0.0f, VolumeMeter::levelOf({{0.0f, 0.0f}, 2}));
    // An amplitude of 1e-6 is -120 dB.
    EXPECT_EQ(0.0f, VolumeMeter::levelOf({{1e-6f, 0.0f}, 2}));  // below -96 dB
    // With a channel count of 0 the sample values are ignored.
    EXPECT_EQ(0.0f, VolumeMeter::levelOf({{0.5f, 0.5f}, 0}));

    Channel channel;
    channel.colour = 0xFF804020;
    EXPECT_EQ(0xFF804020u, channelDisplayColour(channel));
    // Worked through with fractions cut: 255 gives 109 (6D), 128 gives 55 (37) and 64 gives 27
    // (1B). The lowest byte, 20, is not a colour component and stays.
    channel.active = 0;
    EXPECT_EQ(0x6D371B20u, channelDisplayColour(channel));  // 0.43 of each component
    channel.active = 1;
    channel.colour = Channel::kDefaultColour;
    EXPECT_EQ(kDefaultDisplayColour, channelDisplayColour(channel));

    struct Case {
        std::uint32_t colour;
        int byte;
    };
    // Most expected bytes fit two bits per component, red * 16 + green * 4 + blue with levels 0 to
    // 3. 2A still counts as level 0 and 2B as level 1, so 2B2B2B gives 16 + 4 + 1 = 21. The greys
    // that give 64 and 127 stand outside that rule, and the lowest byte of the colour makes no
    // difference.
    const Case cases[] = {
        {0x404040FF, 64}, {0x40404000, 64}, {0xBFCFCF00, 127}, {0xFF000000, 48}, {0x00FF00FF, 12},
        {0x0000FFFF, 3}, {0x2A2A2AFF, 0}, {0x2B2B2BFF, 21}, {0xA8A8A8FF, 42},
    };
    for (const Case& c : cases) EXPECT_EQ(c.byte, controllerColourIndex(c.colour)) << std::hex << c.colour;

    // The pending functions answer the queue itself, not a copy, and null while it is empty.
    MidiQueues queues;
    EXPECT_EQ(nullptr, pendingInput(queues));
    EXPECT_EQ(nullptr, pendingOutput(queues));
    queues.pushInput({});
    queues.output.push_back({});
    EXPECT_EQ(&queues.incoming, pendingInput(queues));
    EXPECT_EQ(&queues.output, pendingOutput(queues));
}

}  // namespace
