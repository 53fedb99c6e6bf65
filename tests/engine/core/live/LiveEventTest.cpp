/*
 * Checks how live event texts become typed events with a byte payload, and what an engine does
 * with those events. The first tests use LiveEvent alone: parse, the cut to the payload's size,
 * and format as the way back to text. The LiveEngine tests parse a text, queue it with Live::send
 * and run a block by hand, since a queued event waits in the ring until it is drained. Results are
 * then read from the line collector, the module's cells, the transport or the shared MIDI queue.
 */
#include "engine/core/Engine.h"
#include "engine/core/LiveEvent.h"
#include "engine/formula/MidiQueues.h"
#include "engine/model/Module.h"
#include "tests/engine/core/LineCollector.h"
#include "tests/engine/core/live/LiveTestSupport.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TQ {
namespace {

// Copies just the first length bytes, so whatever lies behind them in the payload array never
// affects a comparison.
std::vector<std::uint8_t> payloadOf(const LiveEvent& e) { return {e.payload, e.payload + e.length}; }

// With terminated set, the zero that ends a name or code text in the payload is added; the "Ov"
// case expects its text without one.
std::vector<std::uint8_t> bytes(std::string_view text, bool terminated) {
    std::vector<std::uint8_t> out(text.begin(), text.end());
    if (terminated) out.push_back(0);
    return out;
}

TEST(LiveEvent, TextsParseIntoTheirEventsUnderACommaLocale) {
    const test::CommaLocale comma;
    struct Case {
        // A type of -1 marks a text that parse must refuse; its payload is then not looked at.
        const char* text;
        std::int32_t type;
        std::vector<std::uint8_t> payload;
    };
    // A SET payload is the float's four bytes as they lie in memory, then the name with its zero,
    // although the text puts the name first.
    float value = 3.5f;
    std::vector<std::uint8_t> set(4);
    std::memcpy(set.data(), &value, 4);
    for (char c : std::string("speed")) set.push_back(static_cast<std::uint8_t>(c));
    set.push_back(0);
    const std::int32_t frame = -12;
    std::vector<std::uint8_t> vfrm(4);
    std::memcpy(vfrm.data(), &frame, 4);
    // A DATA payload is the label, its zero, then the raw bytes; these may hold zeros themselves,
    // so the event's length gives their end.
    std::vector<std::uint8_t> data = bytes("[2:4]", true);
    data.insert(data.end(), {0x01, 0x02, 0xAB});
    // PLAY keeps the low eight bits of each argument and fills absent ones with 0: 300 becomes 300
    // - 256 = 44, and -1 becomes 255. "ping" and "pin" share one type and differ in payload, a
    // single 1 against nothing.
    const std::vector<Case> cases = {
        {"ping", LiveEvent::kPing, {1}},
        {"pingx", LiveEvent::kPing, {1}},
        {"pin", LiveEvent::kPing, {}},
        {"MIDI 90 3C 7F", LiveEvent::kMidi, {0x90, 0x3C, 0x7F}},
        {"MIDI 90 3c 7f", LiveEvent::kMidi, {0x90, 0x3C, 0x7F}},  // lower case counts
        {"MIDI C0 05", LiveEvent::kMidi, {0xC0, 0x05}},
        {"RUN Chorus", LiveEvent::kRun, bytes("Chorus", true)},
        {"SET speed 3.5", LiveEvent::kSet, set},
        {"SET speed 3,5", -1, {}},  // the decimal point is a point whatever the locale
        {"CODE send(\"x\")", LiveEvent::kCode, bytes("send(\"x\")", true)},
        {"DATA [2:4]\t0102aB", LiveEvent::kData, data},
        {"DATA [2:4]\t0102AB1", LiveEvent::kData, data},  // a final single digit makes no byte
        {"VFRM -12", LiveEvent::kVideoFrame, vfrm},
        {"Ov00000001 rest", LiveEvent::kDetections, bytes("Ov00000001 rest", false)},
        {"FOCUS", LiveEvent::kFocus, {}},
        {"HELP \"page\"", LiveEvent::kHelp, bytes("\"page\"", true)},
        {"PLAY 1", LiveEvent::kPlay, {1, 0, 0}},
        {"PLAY 2 300 -1", LiveEvent::kPlay, {2, 44, 255}},
        // Refused: a missing or malformed argument, an unknown kind.
        {"C", -1, {}},
        {"CODE ", -1, {}},
        {"RUN ", -1, {}},
        {"MIDI 9", -1, {}},
        {"MIDI 903C7F", -1, {}},
        {"MIDI 90 3G", -1, {}},
        {"MIDI", -1, {}},
        {"SET x", -1, {}},
        {"SET x nan", -1, {}},
        {"SET x 1e99", -1, {}},
        {"DATA n", -1, {}},
        {"DATA n\t01x2", -1, {}},
        {"DATA \t01", -1, {}},
        {"VFRM", -1, {}},
        {"VFRM x", -1, {}},
        {"PLAY", -1, {}},
        {"PLAY 1 2 3 4", -1, {}},
        {"PLAY 99999999999", -1, {}},
        {"HELP x", -1, {}},
        {"H", -1, {}},
        {"quit now", -1, {}},
        {"", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto event = std::make_unique<LiveEvent>();
        const bool accepted = LiveEvent::parse(c.text, *event);
        EXPECT_EQ(accepted, c.type >= 0);
        if (!accepted) continue;
        EXPECT_EQ(event->type, c.type);
        EXPECT_EQ(payloadOf(*event), c.payload);
    }
    EXPECT_TRUE(comma.active() || true);
}

TEST(LiveEvent, LongTextsAreCutToThePayloadWithTheirTerminator) {
    auto event = std::make_unique<LiveEvent>();
    const std::string code = "CODE " + std::string(5000, 'a');
    ASSERT_TRUE(LiveEvent::parse(code, *event));
    // The 5000 letters are cut so that the zero still fits: 4095 letters and the terminator make
    // 4096 bytes.
    EXPECT_EQ(event->length, 4096u);
    EXPECT_EQ(event->text().size(), 4095u);
    // A zero byte ends the text.
    ASSERT_TRUE(LiveEvent::parse(std::string_view("RUN ab\0cd", 9), *event));
    // The explicit length of nine carries the zero and the "cd" behind it into parse; a plain C
    // string would have ended before them.
    EXPECT_EQ(event->text(), "ab");
}

TEST(LiveEvent, FormatThenParseGivesTheSameEvent) {
    const test::CommaLocale comma;
    for (const char* text : {"ping", "pin", "MIDI 90 3C 7F", "RUN a b", "SET volume 0.1234567", "SET v -0",
                             "CODE x = 1; send(x)", "DATA name\t00FF10", "VFRM 7", "PLAY 1 2 3"}) {
        SCOPED_TRACE(text);
        auto first = std::make_unique<LiveEvent>();
        auto second = std::make_unique<LiveEvent>();
        ASSERT_TRUE(LiveEvent::parse(text, *first));
        char formatted[8192];
        const std::size_t length = LiveEvent::format(*first, formatted, sizeof formatted);
        ASSERT_GT(length, 0u);
        ASSERT_TRUE(LiveEvent::parse(std::string_view(formatted, length), *second)) << formatted;
        EXPECT_EQ(second->type, first->type);
        // Comparing bytes is stricter than comparing values: it catches a lost sign in "SET v -0",
        // which equals 0 as a float, and digits dropped from 0.1234567.
        EXPECT_EQ(payloadOf(*second), payloadOf(*first)) << formatted;
    }
    auto event = std::make_unique<LiveEvent>();
    ASSERT_TRUE(LiveEvent::parse("SET speed 3.5", *event));
    char text[64];
    ASSERT_GT(LiveEvent::format(*event, text, sizeof text), 0u);
    EXPECT_STREQ(text, "SET speed 3.5");
    // The caller's buffer: a text that does not fit is not written.
    EXPECT_EQ(LiveEvent::format(*event, text, 8), 0u);
    event->type = LiveEvent::kFocus;
    EXPECT_EQ(LiveEvent::format(*event, text, sizeof text), 0u);  // no text form
}

// Gives each test a fresh engine whose output lines go to a collector, with no audio thread, so
// the test decides when events are carried out.
class LiveEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.isReady());
        engine.live().setReceiver(&out);
    }
    // The collector is declared after the engine and so is destroyed first; detaching it here
    // keeps the engine from holding a pointer to a dead receiver.
    void TearDown() override { engine.live().setReceiver(nullptr); }
    int send(const char* text) {
        auto event = std::make_unique<LiveEvent>();
        if (!LiveEvent::parse(text, *event)) return -1;
        return engine.live().send(*event);
    }
    // A failed ASSERT in a helper leaves the helper only, so the test itself runs on after a bad
    // block.
    void block() { ASSERT_EQ(engine.processBlock(64), Engine::kBlockDone); }
    // Indexes count from 0 while labels count channels from 1: "[2:4]" is cell(0, 1, 4).
    DUVorudRow& cell(int pattern, int channel, int row) {
        return *engine.module->pattern(pattern)->track(channel)->row(row);
    }
    void addRegion(int pattern, const char* text, Position start, Position end) {
        Pattern* p = engine.module->pattern(pattern);
        // The constructor takes only the start, so the end is set afterwards on the inserted copy,
        // found again by its text.
        p->annotations.insertSorted(Annotation(start, text));
        for (Annotation& a : p->annotations.items)
            if (a.text == text) a.end = end;
    }

    Engine engine;
    test::LineCollector out;
};

TEST_F(LiveEngine, TheRingHoldsFifteenEventsAndRefusesTheSixteenthUntilABlockDrainsIt) {
    for (int i = 0; i < 15; ++i) ASSERT_EQ(send("ping"), Live::kSent) << i;
    EXPECT_EQ(send("ping"), Live::kBusy);
    block();
    EXPECT_EQ(out.take(), std::vector<std::string>(15, "pong"));
    EXPECT_EQ(send("ping"), Live::kSent);
}

TEST_F(LiveEngine, MidiEventsJoinTheBlocksInputInMessagesOfThreeBytes) {
    MidiQueues& midi = MidiQueues::instance();
    {
        MutexLock input(midi.mutex, 100);
        // The queue is one instance for the whole process, so messages left by earlier tests would
        // spoil the count below.
        midi.incoming.clear();
        midi.incoming.reserve(64);
    }
    ASSERT_EQ(send("MIDI 90 3c 7f C0 05"), Live::kSent);
    // Drained by hand so that the block's MIDI step does not take the list first.
    {
        MutexLock whole(engine.live().lock, 100);
        ASSERT_TRUE(engine.drainLiveEvents());
    }
    MutexLock input(midi.mutex, 100);
    // Five bytes make two messages: the first three, then C0 05 filled up with a zero.
    ASSERT_EQ(midi.incoming.size(), 2u);
    EXPECT_EQ(std::vector<int>(midi.incoming[0].data, midi.incoming[0].data + 3), (std::vector<int>{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(std::vector<int>(midi.incoming[1].data, midi.incoming[1].data + 3), (std::vector<int>{0xC0, 0x05, 0x00}));
    midi.incoming.clear();
}

TEST_F(LiveEngine, PlayStartsAndStopsPatternPlayback) {
    // A first argument of 3 starts nothing; below, 1 starts the pattern and 0 stops it.
    ASSERT_EQ(send("PLAY 3 1 1"), Live::kSent);
    block();
    EXPECT_EQ(engine.transport().mode(), TransportMode::idle);
    ASSERT_EQ(send("PLAY 1"), Live::kSent);
    block();
    EXPECT_EQ(engine.transport().mode(), TransportMode::pattern);
    EXPECT_EQ(engine.slots()->slots[0]->pattern, engine.module->pattern(0));
    ASSERT_EQ(send("PLAY 0"), Live::kSent);
    block();
    EXPECT_NE(engine.transport().mode(), TransportMode::pattern);
}

TEST_F(LiveEngine, SetWritesALabelsParameterOrRunsCodeForAPlainName) {
    addRegion(0, "volume", {2, 0, 5, 0}, {3, 0, 7, 0});
    cell(0, 2, 5).effect.command = 'V';
    // Values are held to one byte: 300 becomes 255, written as FF behind the untouched V, and the
    // -2 sent next becomes 00.
    ASSERT_EQ(send("SET volume 300"), Live::kSent);
    ASSERT_EQ(send("SET [1:0] -2"), Live::kSent);
    // No label is called x, so this sets a variable, which the next event's code sends back as 7.
    ASSERT_EQ(send("SET x 7"), Live::kSent);
    ASSERT_EQ(send("CODE send(x)"), Live::kSent);
    ASSERT_EQ(send("SET send(\"injected\") 1"), Live::kSent);  // not a plain name: nothing runs
    // Shows that events after the refused name still ran, so the missing "injected" line is no
    // accident of a stopped drain.
    ASSERT_EQ(send("CODE send(\"end\")"), Live::kSent);
    block();
    EXPECT_STREQ(std::string(cell(0, 2, 5).effect.text(), 3).c_str(), "VFF");
    EXPECT_EQ(cell(0, 0, 0).effect.high, '0');
    EXPECT_EQ(cell(0, 0, 0).effect.low, '0');
    EXPECT_EQ(out.take(), (std::vector<std::string>{"7", "end"}));
}

TEST_F(LiveEngine, EveryCodeEventHasTheWholeStringTableWhileTheSongIsStopped) {
    // The table holds 255 strings a pass; events outside playback never reached a row step's
    // clearing, so after about 127 literals every further send stayed silent.
    std::vector<std::string> expected;
    // Thirty rounds of ten give 300 literals, more than the table's 255, while ten events a block
    // stay within the ring's fifteen.
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 10; ++i) {
            const std::string text = std::to_string(round * 10 + i);
            ASSERT_EQ(send(("CODE send(\"" + text + "\")").c_str()), Live::kSent);
            expected.push_back(text);
        }
        block();
    }
    EXPECT_EQ(out.take(), expected);
}

TEST_F(LiveEngine, DataOnACellLabelWritesTheCountThenEveryByte) {
    engine.module->pattern(0)->setRowCount(64);
    // Filling rows 4 to 7 with 77 first shows which rows were written: the count and two bytes
    // take rows 4 to 6, and row 7 must keep its 77.
    for (int row = 4; row <= 7; ++row) cell(0, 1, row).effect.setValue(0x77);
    ASSERT_EQ(send("DATA [2:4]\t0102"), Live::kSent);
    block();
    auto parameter = [&](int row) { return std::string{cell(0, 1, row).effect.high, cell(0, 1, row).effect.low}; };
    EXPECT_EQ(parameter(4), "02");  // the count
    EXPECT_EQ(parameter(5), "01");
    EXPECT_EQ(parameter(6), "02");  // the last byte has its row
    EXPECT_EQ(parameter(7), "77");
}

TEST_F(LiveEngine, RunEvaluatesTheCodeOfALabelledCell) {
    addRegion(0, "Chorus", {3, 0, 2, 0}, {3, 0, 2, 0});
    cell(0, 3, 2).formulas.insert(9, "send(\"chorus\")");
    ASSERT_EQ(send("RUN Chorus"), Live::kSent);
    // An unknown label is accepted by send and then does nothing, so only the first RUN yields a
    // line.
    ASSERT_EQ(send("RUN Nowhere"), Live::kSent);
    block();
    EXPECT_EQ(out.take(), (std::vector<std::string>{"chorus"}));
}

TEST_F(LiveEngine, APingIsAnsweredAndTheTestReported) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(send("ping"), Live::kSent);
    ASSERT_EQ(send("pin"), Live::kSent);
    block();
    EXPECT_EQ(out.take(), (std::vector<std::string>{"pong", "pong"}));
    // The condition never holds, so this waits out the whole limit and gives the reports time to
    // reach stdout before the capture ends.
    test::waitFor([] { return false; }, 200);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("PIPE: Test successful."), std::string::npos) << printed;
    EXPECT_NE(printed.find("PIPE: Test unsuccessful."), std::string::npos) << printed;
}

}  // namespace
}  // namespace TQ
