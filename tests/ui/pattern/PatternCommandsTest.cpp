#include "ui/pattern/PatternCommands.h"

#include "engine/cells/Track.h"
#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/support/MessageSink.h"
#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace TQ;

namespace {

// Collects the messages while it is the listener.
class CommandMessages : public Listener {
public:
    CommandMessages() : previous_(setMessageListener(this)) {}
    ~CommandMessages() override { setMessageListener(previous_); }
    void message(std::string_view text, int, float) override { lines.emplace_back(text); }
    std::vector<std::string> lines;

private:
    Listener* previous_;
};

}  // namespace

class PatternCommandsTest : public ::testing::Test {
protected:
    Engine engine{Engine::LiveLink::none, Engine::Instruments::onDemand};
    Module& song() { return *engine.module; }
    std::uint8_t& live(int c) { return engine.services()->channels[c].active; }
};

TEST_F(PatternCommandsTest, MuteDecidesByTheLiveRecordAndChangesTheSongsOnlyWhereTheyAgree) {
    struct Case {
        const char* name;
        std::uint8_t live, song;
        std::uint8_t songAfter;
    };
    const Case cases[] = {
        {"both play: muted", 1, 1, 2},
        {"both muted: plays again", 2, 2, 3},
        {"importer's muted flag: plays again", 0, 2, 3},
        {"live muted, song plays: the song is left alone", 2, 3, 3},
        {"live plays, song muted: the song is left alone", 3, 2, 2},
    };
    for (const Case& c : cases) {
        song().channels[6].active = c.song;
        live(6) = c.live;
        ASSERT_TRUE(muteChannelCommand(engine, 6)) << c.name;
        EXPECT_EQ(c.songAfter, song().channels[6].active) << c.name;
        // The mixer follows the song's record.
        EXPECT_EQ(c.songAfter, live(6)) << c.name;
    }
    EXPECT_FALSE(muteChannelCommand(engine, 64));
    EXPECT_FALSE(muteChannelCommand(engine, -1));
}

TEST_F(PatternCommandsTest, TheMuteShortcutsToggleChannelIndexZeroToSeven) {
    struct Case {
        int id, channel;
    };
    for (const Case& c : {Case{134, 0}, Case{136, 2}, Case{141, 7}, Case{133, -1}, Case{142, -1}, Case{42, -1}})
        EXPECT_EQ(c.channel, muteShortcutChannel(c.id)) << c.id;
    // MuteChannel3 (136) mutes index 2 and leaves its neighbours alone.
    ASSERT_TRUE(muteChannelCommand(engine, muteShortcutChannel(136)));
    EXPECT_EQ(2, song().channels[2].active);
    EXPECT_EQ(1, song().channels[1].active);
    EXPECT_EQ(1, song().channels[3].active);
}

TEST_F(PatternCommandsTest, SoloThenSoloAgainMakesEveryChannelPlay) {
    song().channels[9].active = 2;  // muted before the solo
    ASSERT_TRUE(soloChannelCommand(engine, 5));
    for (int j = 0; j < 64; ++j) {
        EXPECT_EQ(j == 5, (song().channels[j].active & 1) != 0) << j;
        EXPECT_EQ(j == 5 ? 1 : 0, song().channels[j].solo) << j;
        EXPECT_EQ(j == 5 ? 1 : 0, engine.services()->channels[j].solo) << j;
    }
    ASSERT_TRUE(soloChannelCommand(engine, 5));
    for (int j = 0; j < 64; ++j) {
        EXPECT_EQ(1, song().channels[j].active & 1) << j;  // also channel 9, muted before
        EXPECT_EQ(0, song().channels[j].solo) << j;
        EXPECT_EQ(0, engine.services()->channels[j].solo) << j;
    }
    // Soloing another channel moves the solo.
    ASSERT_TRUE(soloChannelCommand(engine, 1));
    ASSERT_TRUE(soloChannelCommand(engine, 2));
    EXPECT_EQ(0, song().channels[1].solo);
    EXPECT_EQ(2, song().channels[1].active);
    EXPECT_EQ(1, song().channels[2].solo);
}

TEST_F(PatternCommandsTest, InsertAndDeleteChannelMoveEveryPatternsTracks) {
    for (int p : {0, 7})
        for (int c : {1, 2, 3})
            song().patterns[p]->track(c)->row(c)->instrument = static_cast<std::int16_t>(10 * p + c);
    std::strcpy(song().channels[2].name, "Two");
    ASSERT_TRUE(channelEditCommand(engine, 2, true));
    for (int p : {0, 7}) {
        EXPECT_TRUE(song().patterns[p]->trackAt(2).isEmpty()) << p;
        EXPECT_EQ(10 * p + 2, song().patterns[p]->trackAt(3).cellAt(2).instrument) << p;
        EXPECT_EQ(10 * p + 3, song().patterns[p]->trackAt(4).cellAt(3).instrument) << p;
        EXPECT_EQ(10 * p + 1, song().patterns[p]->trackAt(1).cellAt(1).instrument) << p;
    }
    EXPECT_STREQ("Two", song().channels[3].name);
    ASSERT_TRUE(channelEditCommand(engine, 2, false));
    for (int p : {0, 7})
        for (int c : {1, 2, 3}) EXPECT_EQ(10 * p + c, song().patterns[p]->trackAt(c).cellAt(c).instrument) << p << c;
    EXPECT_STREQ("Two", song().channels[2].name);
}

TEST_F(PatternCommandsTest, InsertChannelWithEveryColumnUsedChangesNothingAndSaysSo) {
    for (int c = 0; c < 64; ++c) song().patterns[0]->track(c)->row(0)->instrument = static_cast<std::int16_t>(c + 1);
    CommandMessages messages;
    EXPECT_FALSE(channelEditCommand(engine, 5, true));
    for (int c = 0; c < 64; ++c) EXPECT_EQ(c + 1, song().patterns[0]->trackAt(c).cellAt(0).instrument) << c;
    ASSERT_EQ(1u, messages.lines.size());
    EXPECT_EQ("ERROR: No space for new channel. Clear an existing channel and retry.", messages.lines[0]);
}

TEST_F(PatternCommandsTest, ChannelEditsWaitForTheSongAndChangeNothingWithoutIt) {
    song().patterns[0]->track(4)->row(0)->instrument = 9;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        MutexLock lock(song(), 1000);
        held = lock.taken();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CommandMessages messages;
    const bool inserted = channelEditCommand(engine, 2, true);  // waits out its 1000 ms
    const bool soloed = soloChannelCommand(engine, 3);
    done = true;
    holder.join();
    EXPECT_FALSE(inserted);
    EXPECT_FALSE(soloed);
    EXPECT_EQ(9, song().patterns[0]->trackAt(4).cellAt(0).instrument);
    EXPECT_EQ(0, song().channels[3].solo);
    ASSERT_FALSE(messages.lines.empty());
    EXPECT_EQ(0u, messages.lines[0].find("ERROR: ")) << messages.lines[0];
}

TEST_F(PatternCommandsTest, InstrumentToChannelTakesElevenCharactersTerminated) {
    struct Case {
        const char* name;
        const char* stored;
    };
    const Case cases[] = {
        {"string-piano-long", "string-pian"}, {"12345678901", "12345678901"}, {"bass", "bass"}, {"", ""}};
    Instrument* instrument = song().instruments.instrumentAt(0);
    ASSERT_NE(nullptr, instrument);
    for (const Case& c : cases) {
        std::memset(song().channels[0].name, 'Z', Channel::kNameSize);  // no terminator left
        instrument->name = c.name;
        instrument->colour = 0x11223344;
        ASSERT_TRUE(instrumentToChannelCommand(song(), 0, 1)) << c.name;
        EXPECT_STREQ(c.stored, song().channels[0].name) << c.name;
        EXPECT_EQ('\0', song().channels[0].name[Channel::kNameSize - 1]);
        EXPECT_EQ(0x11223344u, song().channels[0].colour);
        EXPECT_EQ(1, song().channels[0].instrument);
    }
    song().channels[1].instrument = 4;
    EXPECT_FALSE(instrumentToChannelCommand(song(), 1, 0));
    EXPECT_EQ(4, song().channels[1].instrument);
}

TEST_F(PatternCommandsTest, MidiInModeCyclesAndReportsTheNewMode) {
    struct Case {
        int from, to;
        const char* text;
    };
    const Case cases[] = {{0, 1, "MIDI Input mode selected."},
                          {1, 2, "Alphanumeric pitch mode selected."},
                          {2, 0, "Virtual Piano pitch mode selected."}};
    for (const Case& c : cases) {
        engine.setMidiInputMode(c.from);
        CommandMessages messages;
        EXPECT_EQ(c.text, cycleMidiInModeCommand(engine));
        EXPECT_EQ(c.to, engine.preferences().midiinmode);
        ASSERT_EQ(1u, messages.lines.size());
        EXPECT_EQ(c.text, messages.lines[0]);
    }
}
