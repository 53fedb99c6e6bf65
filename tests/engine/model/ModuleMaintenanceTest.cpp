// Channel groups, pattern renumbering and the scan of used instruments.
#include "engine/model/Module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace TQ {
namespace {

// A copy of the group data, indexed by channel number. It does not follow later changes, so it has
// to be taken again after each call of updateChannelGroups.
struct Leaders {
    std::vector<int> leader;     // group leader of each channel
    std::vector<int> polyphony;  // polyphony of each channel
};

Leaders groupsOf(const Module& m) {
    Leaders l;
    for (const Channel& c : m.channels) {
        l.leader.push_back(c.groupLeader);
        l.polyphony.push_back(c.polyphony);
    }
    return l;
}

// A channel with polyphony n leads itself and the n - 1 channels after it, and members get
// polyphony 1. With 3 on channel 10 the group is 10 to 12; the 5 on channel 12 must be gone before
// it could open a group of its own, so 13 leads itself.
TEST(ChannelGroups, GroupsFollowPolyphony) {
    auto m = std::make_unique<Module>();

    m->channels[10].polyphony = 3;
    m->channels[11].groupLeader = 40;  // stale values are overwritten
    m->channels[12].polyphony = 5;     // a member's own polyphony is overwritten
    m->updateChannelGroups();
    Leaders g = groupsOf(*m);
    EXPECT_EQ(g.leader[10], 10);
    EXPECT_EQ(g.leader[11], 10);
    EXPECT_EQ(g.leader[12], 10);
    EXPECT_EQ(g.polyphony[12], 1);
    EXPECT_EQ(g.leader[13], 13);
    EXPECT_EQ(g.polyphony[10], 3);

    // The kept polyphony is the smaller of the wish and 64 - channel: for channel 60 and 10 that
    // is 4, so 61 to 63 are members. Zero and negative values stay as they are and give no
    // members. Adding the channel to INT_MAX would overflow, so the limit has to be applied first.
    struct Case {
        int channel, polyphony, keptPolyphony, lastMember;
    } cases[] = {
        {0, 70, 64, 63},        // the whole song is one group
        {60, 10, 4, 63},        // a group never passes channel 63
        {63, 2, 1, 63},
        {5, 0, 0, 5},           // no members
        {5, -4, -4, 5},
        {5, INT_MAX, 59, 63},   // no overflow on the way
        {5, 1, 1, 5},
    };
    for (const Case& c : cases) {
        // Clears the group of the previous case, which would otherwise show up among the channels
        // expected to lead themselves.
        m->reset();
        m->channels[c.channel].polyphony = c.polyphony;
        m->updateChannelGroups();
        g = groupsOf(*m);
        EXPECT_EQ(g.polyphony[c.channel], c.keptPolyphony) << c.channel << " " << c.polyphony;
        for (int i = 0; i < kChannels; ++i) {
            bool member = i > c.channel && i <= c.lastMember;
            EXPECT_EQ(g.leader[i], member ? c.channel : i) << c.channel << " " << c.polyphony << ", channel " << i;
            if (member) {
                EXPECT_EQ(g.polyphony[i], 1);
            }
            EXPECT_EQ(m->channels[i].index, i);
        }
    }
}

// Tags pattern p with its old number so that a test can see where it went.
void tagPatterns(Module& m) {
    for (int p = 0; p < kMaxPatterns; ++p) m.patterns[p]->label = "old " + std::to_string(p);
}

// Skips the four characters of "old " and throws if no number follows, so the patterns have to be
// tagged first. The label travels with a pattern, while its index is rewritten to match its place.
int oldNumberAt(const Module& m, int place) { return std::stoi(m.patterns[place]->label.substr(4)); }

// Patterns get new numbers when first met in the order list: 5 becomes 0, 2 becomes 1, the second
// 5 adds nothing and 9 becomes 2. Order entries are rewritten to match, while -1, the mark -2 and
// the impossible 250 stay.
TEST(PatternRenumbering, PatternsTakeTheOrderInWhichTheyArePlayed) {
    auto m = std::make_unique<Module>();
    tagPatterns(*m);
    m->orders[0].pattern[0] = 5;
    m->orders[1].pattern[0] = 2;
    m->orders[1].pattern[1] = 250;  // names no pattern: left alone
    m->orders[2].pattern[0] = 5;
    m->orders[3].pattern[0] = 9;
    m->orders[3].pattern[2] = -2;
    m->countUsedOrders();
    m->renumberPatternsByOrder();

    EXPECT_EQ(m->orders[0].pattern[0], 0);
    EXPECT_EQ(m->orders[1].pattern[0], 1);
    EXPECT_EQ(m->orders[1].pattern[1], 250);
    EXPECT_EQ(m->orders[2].pattern[0], 0);
    EXPECT_EQ(m->orders[3].pattern[0], 2);
    EXPECT_EQ(m->orders[3].pattern[2], -2);
    EXPECT_EQ(m->orders[3].pattern[1], -1);

    // Old pattern numbers by new place. Patterns that are not played follow in their former
    // sequence, so the list goes on 0, 1, 3, 4, 6.
    std::vector<int> expectOld = {5, 2, 9};
    for (int p = 0; p < kMaxPatterns; ++p)
        if (p != 2 && p != 5 && p != 9) expectOld.push_back(p);
    for (int place = 0; place < kMaxPatterns; ++place) {
        EXPECT_EQ(oldNumberAt(*m, place), expectOld[place]) << place;
        EXPECT_EQ(m->patterns[place]->index, place);
    }
}

// A duplicate or a number outside 0 to 199 would lose patterns, so the table has to be checked in
// full before anything moves; labels and orders are both compared afterwards.
TEST(PatternRenumbering, ATableThatIsNotAPermutationChangesNothing) {
    auto m = std::make_unique<Module>();
    tagPatterns(*m);
    m->orders[0].pattern[0] = 3;
    std::array<int, kMaxPatterns> table;
    std::iota(table.begin(), table.end(), 0);

    auto bad = table;
    bad[7] = 8;  // twice 8, no 7
    EXPECT_FALSE(m->applyPatternRenumbering(bad));
    bad = table;
    bad[0] = 200;
    EXPECT_FALSE(m->applyPatternRenumbering(bad));
    bad[0] = -1;
    EXPECT_FALSE(m->applyPatternRenumbering(bad));
    for (int p = 0; p < kMaxPatterns; ++p) EXPECT_EQ(oldNumberAt(*m, p), p);
    EXPECT_EQ(m->orders[0].pattern[0], 3);

    std::reverse(table.begin(), table.end());
    EXPECT_TRUE(m->applyPatternRenumbering(table));
    EXPECT_EQ(oldNumberAt(*m, 0), 199);
    // Reversing sends pattern p to 199 - p, so the entry that named 3 now names 196.
    EXPECT_EQ(m->orders[0].pattern[0], 196);
}

TEST(PatternRenumbering, MovesThePatternsWhole) {
    auto m = std::make_unique<Module>();
    Pattern& p = *m->patterns[4];
    p.track(2)->envelope.push_back({1, 2, 3});
    p.track(2)->row(7)->pitch = 61;
    m->orders[0].pattern[0] = 4;
    m->countUsedOrders();
    m->renumberPatternsByOrder();
    ASSERT_NE(m->patterns[0]->tracks[2], nullptr);
    EXPECT_EQ(m->patterns[0]->tracks[2]->envelope.size(), 1u);
    EXPECT_EQ(m->patterns[0]->tracks[2]->cellAt(7).pitch, 61);
    // Place 4 now holds old pattern 3, which never had a track 2: the contents were moved and not
    // copied.
    EXPECT_EQ(m->patterns[4]->tracks[2], nullptr);
}

// --- Used instruments ---

bool instrumentFlag(const UsedFlags& f, int instrument) { return f[instrument - 1] != 0; }
// One array holds both kinds of flags: instruments 1 to 262 at 0 to 261, then samples 1 to 2000
// from 262 on, so sample 1 is at 261 + 1.
bool sampleFlag(const UsedFlags& f, int sample) { return f[261 + sample] != 0; }

TEST(UsedInstruments, CellsAndChannelsMarkInstrumentsAndTheirSamples) {
    auto m = std::make_unique<Module>();
    m->channels[3].instrument = 3;
    m->channels[4].instrument = 300;  // no such instrument
    Pattern& p = *m->patterns[7];
    p.track(0)->row(5)->instrument = 5;
    p.track(1)->row(2)->instrument = 150;  // a library instrument
    DUVorudRow* withSubrows = p.track(2)->row(9);
    // The cell's own 20 and the 12 of its sub-row must both be marked; neither hides the other.
    withSubrows->instrument = 20;
    DUVorudSubrow sub(4);
    sub.instrument = 12;
    withSubrows->setSubrow(4, sub);
    DUVorudRow* emptySubrows = p.track(3)->row(0);
    emptySubrows->instrument = 30;
    emptySubrows->setSubrow(2, DUVorudSubrow(2));  // an empty sub-row marks nothing more
    // Instrument 5 (index 4) plays sample 5 on every key by default; add a layer and a key
    // naming samples 300 and 2000, and a key naming a sample the song does not have.
    Instrument& five = *m->instruments.instrumentAt(4);
    // The sample number sits in the upper 16 bits of a layer. 0x7D10000 is 0x7D1 shifted up by 16,
    // which is 2001, one past the song's last sample.
    five.layers[60][0] = (300u << 16) | 0x4000;
    five.layers[61][0] = (2000u << 16) | 0x4000;
    five.layers[62][0] = 0x7D10000;  // sample 2001: not the song's
    five.keymap.row(70)->instrument = 2001;

    // Has to start at zero, because flags already set count as used.
    UsedFlags flags{};
    EXPECT_FALSE(m->markUsedInstruments(flags, false));

    std::vector<int> instrumentsUsed, samplesUsed;
    for (int i = 1; i <= 262; ++i)
        if (instrumentFlag(flags, i)) instrumentsUsed.push_back(i);
    for (int s = 1; s <= 2000; ++s)
        if (sampleFlag(flags, s)) samplesUsed.push_back(s);
    // 300 is missing because instrument numbers end at 262. Instrument 150 is marked itself but
    // adds no sample 150 to the list below.
    EXPECT_EQ(instrumentsUsed, (std::vector<int>{3, 5, 12, 20, 30, 150}));
    // The library's instruments play the library's samples: none of the song's.
    EXPECT_EQ(samplesUsed, (std::vector<int>{3, 5, 12, 20, 30, 300, 2000}));
}

// With the second argument set, the cells are not consulted: even instrument 5 stays unmarked, and
// samples 1 to 99 are marked, the default sample of each song instrument.
TEST(UsedInstruments, AllMarksTheSamplesOfEverySongInstrument) {
    auto m = std::make_unique<Module>();
    m->patterns[0]->track(0)->row(0)->instrument = 5;
    UsedFlags flags{};
    EXPECT_TRUE(m->markUsedInstruments(flags, true));
    for (int i = 1; i <= 262; ++i) EXPECT_FALSE(instrumentFlag(flags, i)) << i;
    for (int s = 1; s <= 2000; ++s) EXPECT_EQ(sampleFlag(flags, s), s <= 99) << s;
}

// Nothing in this song uses instrument 10, yet its sample gets marked because of the flag the
// caller set. That lets a caller add instruments, and it means that flags from an earlier scan
// have to be cleared.
TEST(UsedInstruments, FlagsAlreadySetStaySetAndCountAsUsed) {
    auto m = std::make_unique<Module>();
    UsedFlags flags{};
    flags[9] = 1;  // instrument 10
    m->markUsedInstruments(flags, false);
    EXPECT_TRUE(sampleFlag(flags, 10));
    EXPECT_FALSE(sampleFlag(flags, 11));
}

}  // namespace
}  // namespace TQ
