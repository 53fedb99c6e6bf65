#include "engine/core/HostTimeMap.h"

#include "engine/core/Global.h"
#include "engine/support/Log.h"
#include "platform/vst/VstAbi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

Vst::VstTimeInfo bar(double barStart, int numerator = 4, int denominator = 4, double tempo = 120,
                     double samplePos = 0, double sampleRate = 44100) {
    Vst::VstTimeInfo info{};
    info.barStartPos = barStart;
    info.timeSigNumerator = numerator;
    info.timeSigDenominator = denominator;
    info.tempo = tempo;
    info.samplePos = samplePos;
    info.sampleRate = sampleRate;
    return info;
}

class HostTimeMapTest : public ::testing::Test {
protected:
    void SetUp() override { global = Global::acquire(nullptr, true); }
    void TearDown() override { Global::release(); }

    std::string newestLogLine() { return Log::Reader(global->log).line(0); }

    std::vector<double> keys() const {
        std::vector<double> out;
        for (const auto& [key, record] : map.records) out.push_back(key);
        return out;
    }

    HostTimePosition at(double position) {
        HostTimePosition out;
        EXPECT_TRUE(map.find(position, out)) << position;
        return out;
    }

    Global* global = nullptr;
    HostTimeMap map;
};

TEST_F(HostTimeMapTest, RoundToEighthSnapsOnlyNearMultiples) {
    struct Case {
        double in, out;
    } cases[] = {{1.0000004, 1.0}, {0.1249995, 0.125}, {7.3750009, 7.375}, {0.3, 0.3},
                 {2.0625, 2.0625}, {-0.0000004, 0.0}, {1e9 + 0.0000001, 1e9}};
    for (const Case& k : cases) EXPECT_DOUBLE_EQ(k.out, roundToEighth(k.in)) << k.in;
}

TEST_F(HostTimeMapTest, RecordFromTheHostsTimeInformation) {
    const HostTimeRecord r = HostTimeRecord::fromTimeInfo(bar(8.0000003, 3, 8, 97.5, 88200.7, 44100));
    EXPECT_EQ(0u, r.bar);
    EXPECT_EQ(8.0, r.barStart);
    EXPECT_DOUBLE_EQ(88200.7 / 44100, r.seconds);
    EXPECT_EQ(88200u, r.samplePosition);
    EXPECT_EQ(97.5, r.tempo);
    EXPECT_EQ(3, r.numerator);
    EXPECT_EQ(8, r.denominator);
    // No sample rate, or a position before the start: nothing to divide by, nothing negative.
    const HostTimeRecord none = HostTimeRecord::fromTimeInfo(bar(0, 4, 4, 120, -500, 0));
    EXPECT_EQ(0.0, none.seconds);
    EXPECT_EQ(0u, none.samplePosition);
}

TEST_F(HostTimeMapTest, BarsAreNumberedFromTheStart) {
    map.record(bar(0));
    map.record(bar(8, 3, 4, 60));  // bar 3, after two bars of 4/4 at 120 bpm: 4 seconds
    map.record(bar(14, 4, 4));     // bar 5, after two bars of 3/4 at 60 bpm: 6 more seconds
    ASSERT_EQ((std::vector<double>{0, 8, 14}), keys());
    EXPECT_EQ(1u, map.records.at(0).bar);
    EXPECT_EQ(3u, map.records.at(8).bar);
    EXPECT_EQ(4.0, map.records.at(8).seconds);
    EXPECT_EQ(5u, map.records.at(14).bar);
    EXPECT_EQ(10.0, map.records.at(14).seconds);

    struct Case {
        double position;
        unsigned bar;
        int beat;
        double seconds;
        double hint;
    } cases[] = {
        {0, 1, 1, 0, 1},        // on a bar start: beat 1 of that bar
        {8, 3, 1, 4, 1},        {9.5, 3, 2, 5.5, 0.5},  {11, 4, 1, 7, 0.5},  // one bar further in 3/4
        {14, 5, 1, 10, 1},      {22.25, 7, 1, 14.125, 0.5}, {5.9999996, 2, 3, 2.9999998, 0.5},
        {-2, 1, 0, -1, 0.5},  // before the first key: the first record, counted backwards
    };
    for (const Case& k : cases) {
        const HostTimePosition p = at(k.position);
        EXPECT_EQ(k.bar, p.bar) << k.position;
        EXPECT_EQ(k.beat, p.beat) << k.position;
        EXPECT_NEAR(k.seconds, p.seconds, 1e-9) << k.position;
        EXPECT_EQ(k.hint, p.roundingHint) << k.position;
    }
    EXPECT_EQ(3, at(9).numerator);
    HostTimePosition unused;
    EXPECT_FALSE(HostTimeMap().find(3, unused)) << "an empty map";
}

TEST_F(HostTimeMapTest, AFirstRecordAfterTheStartIsCopiedToTheStart) {
    map.record(bar(8, 4, 4, 120, 176400));
    ASSERT_EQ((std::vector<double>{0, 8}), keys());
    EXPECT_EQ(1u, map.records.at(0).bar);
    EXPECT_EQ(0.0, map.records.at(0).seconds);
    EXPECT_EQ(3u, map.records.at(8).bar);
    EXPECT_EQ(4.0, map.records.at(8).seconds);
    const HostTimePosition p = at(2);
    EXPECT_EQ(1u, p.bar);
    EXPECT_EQ(3, p.beat);
    EXPECT_EQ(1.0, p.seconds);
}

TEST_F(HostTimeMapTest, ABarStartInsideABarEmptiesTheMapFromThere) {
    map.record(bar(0));
    map.record(bar(12));
    map.record(bar(6));  // 4/4 bars start at 0, 4, 8: 6 lies inside the second
    EXPECT_EQ((std::vector<double>{0}), keys());
    EXPECT_EQ("ERROR: Insufficient time info - play host from start to rebuild sync.", newestLogLine());
}

TEST_F(HostTimeMapTest, RecordsWithoutATimeSignatureCountNoBars) {
    map.record(bar(0, 0, 4));
    EXPECT_EQ((std::vector<double>{0}), keys());
    const HostTimePosition p = at(5.5);
    EXPECT_EQ(1u, p.bar);
    EXPECT_EQ(1, p.beat) << "beat 0 + 1";
    std::uint32_t bars = 7;
    EXPECT_EQ(0, HostTimeMap::beatInBar(HostTimeRecord{1, 0, 0, 0, 120, 4, 0}, 9, bars));
    EXPECT_EQ(7u, bars);
    // A later bar start cannot be numbered after a record without bar length.
    map.record(bar(4));
    EXPECT_EQ((std::vector<double>{0}), keys());
    // A host tempo of 0 gives no seconds to count with but no division either.
    HostTimeMap still;
    still.record(bar(0, 4, 4, 0));
    HostTimePosition q;
    ASSERT_TRUE(still.find(3, q));
    EXPECT_EQ(0.0, q.seconds);
}

TEST_F(HostTimeMapTest, OnlyBarStartsFromTheSongsStartAreRecorded) {
    for (double start : {-4.0, -0.5, std::nan(""), HUGE_VAL}) {
        map.record(bar(start));
        EXPECT_TRUE(map.records.empty()) << start;
    }
    // A host far into a song: its bar is counted at once.
    map.record(bar(4e9));
    ASSERT_EQ(2u, map.records.size());
    EXPECT_EQ(1e9 + 1, map.records.at(4e9).bar);
    EXPECT_EQ(2e9, map.records.at(4e9).seconds);
}

TEST_F(HostTimeMapTest, AnUnchangedBarIsNotRecordedAgainAndAChangedOneIsRenumbered) {
    map.record(bar(0));
    map.record(bar(4));
    EXPECT_EQ(2.0, map.records.at(4).seconds);
    map.records.at(4).bar = 99;  // would be renumbered by any change
    map.record(bar(4));
    EXPECT_EQ(99u, map.records.at(4).bar);
    map.record(bar(0, 4, 4, 60));  // the first bar slower: bar 2 starts later
    EXPECT_EQ(2u, map.records.at(4).bar);
    EXPECT_EQ(4.0, map.records.at(4).seconds);
}

TEST_F(HostTimeMapTest, BarsPastTheCapacityAreNotRecordedAndLaterPositionsCountOn) {
    // A host that starts past the song's start: the copy at key 0 needs a place of its own.
    const std::size_t recorded = HostTimeMap::kCapacity - 1;
    for (std::size_t b = 1; b <= recorded + 10; ++b) map.record(bar(4.0 * static_cast<double>(b)));
    ASSERT_EQ(HostTimeMap::kCapacity, map.records.size());
    EXPECT_EQ(0.0, map.records.begin()->first);
    const double last = 4.0 * static_cast<double>(recorded);
    EXPECT_EQ(last, std::prev(map.records.end())->first);
    // Positions after the last record count bars on from it.
    const HostTimePosition later = at(last + 4.0 * 10 + 1);
    EXPECT_EQ(recorded + 1 + 10, later.bar);
    EXPECT_EQ(2, later.beat);
}

}  // namespace
}  // namespace TQ::test
