/*
 * Checks the engine's precomputed tables: pitch rates and note names, slide factors, pan laws and
 * pan rotation. Each fixture test gets its own heap-allocated Constants, so it may overwrite
 * ratios, names or the sample rate without touching the next test. Pitch edits follow one path: a
 * field is written, then build() recomputes the rates from the fields, while reset() also restores
 * the default ratios and names. The last test leaves the fixture and uses the process-wide shared
 * pointer, which has to be null when it starts and is null again when it ends.
 */
#include "engine/support/Constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace TQ {
namespace {

// One heap object per fixture, as the owner keeps it.
class ConstantsTest : public ::testing::Test {
protected:
    // Built anew for every test.
    std::unique_ptr<Constants> c = std::make_unique<Constants>();
};

TEST_F(ConstantsTest, StartsWithTheMagicBytes) {
    // Nine letters and their terminating zero make the ten bytes; the zero is part of the magic.
    EXPECT_EQ(0, std::memcmp(c->magic, "QUORVENDA\0", 10));
    EXPECT_TRUE(c->hasMagic());
    c->magic[3] = 'X';
    EXPECT_FALSE(c->hasMagic());
}

TEST_F(ConstantsTest, NoteOneTwentyPlaysAtUnityAndOctavesHalveBelowIt) {
    // Both tables must start out alike; later tests alter only c->pitch.
    for (const PitchTable* t : {&c->pitch, &c->referencePitch}) {
        EXPECT_EQ(44100.0, t->sampleRate);
        EXPECT_FLOAT_EQ(1.0f, t->rate[120]);
        EXPECT_FLOAT_EQ(0.5f, t->rate[108]);
        EXPECT_FLOAT_EQ(2.0f, t->rate[132]);
        // A4 (note 57, 440 Hz) sits 63 semitones below the unity note.
        EXPECT_NEAR(std::pow(2.0, -63.0 / 12), t->rate[57], 1e-6);
    }
}

TEST_F(ConstantsTest, RatiosAreRunningProductsOfTheSystemSemitone) {
    double r = 1.0;
    // Compared for exact equality, so r repeats the running multiplication. std::pow could differ
    // in the last bits.
    for (int k = 0; k < 12; ++k, r *= kSemitone) EXPECT_EQ(r, c->pitch.ratio[k]) << k;
}

TEST_F(ConstantsTest, RateScalesInverselyWithTheSampleRate) {
    for (double sr : {8000.0, 22050.0, 48000.0, 96000.0, 192000.0}) {
        c->pitch.reset(sr);
        EXPECT_EQ(sr, c->pitch.sampleRate);
        // The table holds playback steps: at 48000 Hz, note 120 advances 44100 / 48000 = 0.91875
        // per output frame.
        EXPECT_FLOAT_EQ(static_cast<float>(44100.0 / sr), c->pitch.rate[120]) << sr;
    }
}

TEST_F(ConstantsTest, DoublingTheSampleRateHalvesEveryEntryExactly) {
    // A copy, because reset() rebuilds the table in place. Halving a float changes only its
    // exponent, which is why exact equality can be asked for.
    const PitchTable at44 = c->pitch;
    c->pitch.reset(88200);
    for (int n = 0; n < PitchTable::kNotes; ++n) EXPECT_EQ(at44.rate[n] / 2, c->pitch.rate[n]) << n;
}

TEST_F(ConstantsTest, CustomRatiosKeepTheOctaveDoubling) {
    // Just intonation, as a tuning would write it.
    const double just[12] = {1.0,       16.0 / 15, 9.0 / 8, 6.0 / 5,  5.0 / 4,  4.0 / 3,
                             45.0 / 32, 3.0 / 2,   8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8};
    std::memcpy(c->pitch.ratio, just, sizeof just);
    // Writing the ratios alone leaves the old rates standing; build() applies them. reset() would
    // not do here, as it puts the default ratios back.
    c->pitch.build();
    for (int n = 0; n + 12 < PitchTable::kNotes; ++n)
        EXPECT_EQ(2 * c->pitch.rate[n], c->pitch.rate[n + 12]) << n;
    // Note 127 is 7 semitones above the unity note, so it takes ratio[7], the 3/2 fifth.
    EXPECT_NEAR(1.5 * c->pitch.rate[120], c->pitch.rate[127], 1e-6);
    // The reference table is a separate object and keeps equal temperament.
    EXPECT_NE(c->pitch.rate[127], c->referencePitch.rate[127]);
}

TEST_F(ConstantsTest, ResetRestoresTheRatiosAndEveryNamingRow) {
    // Damage is done to a ratio and to an early and a late naming row, so a reset that covered
    // only the first row would be noticed. The 3 bytes copied include the terminator.
    c->pitch.ratio[3] = 1.2;
    std::memcpy(c->pitch.names[7][2], "X#", 3);
    std::memcpy(c->pitch.names[262][25], "Z-", 3);
    c->pitch.reset(48000);
    EXPECT_EQ(kSemitone * kSemitone * kSemitone, c->pitch.ratio[3]);
    for (int row = 0; row < kNamingRows; ++row)
        ASSERT_EQ(0, std::memcmp(c->pitch.names[row], kDefaultNoteNames, sizeof(NoteNameBlock))) << row;
    // Entries 2 and 3 spell the same semitone, once as a sharp and once as a flat.
    EXPECT_STREQ("C#", c->pitch.names[0][2]);
    EXPECT_STREQ("Db", c->pitch.names[0][3]);
    EXPECT_STREQ("C-", c->pitch.names[0][25]);
}

TEST_F(ConstantsTest, AnUnusableSampleRateKeepsThePreviousOne) {
    c->pitch.reset(48000);
    const float rate120 = c->pitch.rate[120];
    // NaN compares false with everything, so a plain "too small" test would let it through. 0.5
    // shows that being positive is not enough.
    for (double sr : {0.0, -44100.0, 0.5, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
        c->pitch.reset(sr);
        EXPECT_EQ(48000.0, c->pitch.sampleRate) << sr;
        EXPECT_EQ(rate120, c->pitch.rate[120]) << sr;
    }
    // A rate written straight into the field builds as 44,100 Hz rather than as infinities.
    c->pitch.sampleRate = 0;
    c->pitch.build();
    for (float r : c->pitch.rate) ASSERT_TRUE(std::isfinite(r));
    EXPECT_FLOAT_EQ(1.0f, c->pitch.rate[120]);
}

// Each table stores upward factors first and their reciprocals in the second half: 256 + 256
// linear entries, 16 + 16 fine ones. A linear step is 1/192 octave, 16 to the semitone, and a fine
// step is a quarter of that: fineSlide[4] equals linearSlide[1] mathematically.
TEST_F(ConstantsTest, SlideTablesHoldPowersOfTwoAndTheirReciprocals) {
    EXPECT_EQ(1.0f, c->linearSlide[0]);
    EXPECT_EQ(1.0f, c->linearSlide[256]);
    EXPECT_EQ(2.0f, c->linearSlide[192]);
    EXPECT_EQ(0.5f, c->linearSlide[256 + 192]);
    for (int k = 0; k < 256; ++k) {
        EXPECT_FLOAT_EQ(static_cast<float>(std::pow(2.0, k / 192.0)), c->linearSlide[k]) << k;
        EXPECT_FLOAT_EQ(static_cast<float>(std::pow(2.0, -k / 192.0)), c->linearSlide[256 + k]) << k;
    }
    for (int k = 0; k < 16; ++k) {
        EXPECT_FLOAT_EQ(static_cast<float>(std::pow(2.0, k / 768.0)), c->fineSlide[k]) << k;
        EXPECT_NEAR(1.0, double(c->fineSlide[k]) * c->fineSlide[16 + k], 1e-7) << k;
    }
}

TEST_F(ConstantsTest, PanLawTablesAreTruncatedQuarterWaves) {
    struct Case {
        int k;
        int sinMono, cosMono, sinStereo, cosStereo;
    };
    // At k = 16 the angle is 22.5 degrees. The mono law gives 64 · sin = 24.49, kept as 24, and
    // the stereo law 64 · √2 · cos = 83.62, kept as 83; rounding would give 84.
    const Case cases[] = {
        {0, 0, 64, 0, 90},     // hard left: the √2 law reaches 90
        {16, 24, 59, 34, 83},
        {32, 45, 45, 64, 64},  // centre
        {48, 59, 24, 83, 34},
        {64, 64, 0, 90, 0},    // hard right
    };
    for (const Case& t : cases) {
        EXPECT_EQ(t.sinMono, c->panSinMono[t.k]) << t.k;
        EXPECT_EQ(t.cosMono, c->panCosMono[t.k]) << t.k;
        EXPECT_EQ(t.sinStereo, c->panSinStereo[t.k]) << t.k;
        EXPECT_EQ(t.cosStereo, c->panCosStereo[t.k]) << t.k;
    }
    // Starts at 1 because each step is compared with the one before. Equal neighbours are allowed,
    // since truncation can map two steps to one value.
    for (int k = 1; k < Constants::kPanSteps; ++k) {
        EXPECT_GE(c->panSinMono[k], c->panSinMono[k - 1]);
        EXPECT_LE(c->panCosStereo[k], c->panCosStereo[k - 1]);
    }
}

TEST_F(ConstantsTest, RotationEdgePointTurnsAQuarterToTheTopEdge) {
    // Row 32, column 64: the middle of the right edge of the pan/depth square.
    EXPECT_EQ(0, c->rotation[64][32][64].x);
    // Indices run angle, row, column; x carries the row and y the column. Angle 64 is a quarter
    // turn, so (32, 64) lands on (0, 32), while angle 0 leaves it in place.
    EXPECT_EQ(32, c->rotation[64][32][64].y);
    EXPECT_EQ(32, c->rotation[0][32][64].x);
    EXPECT_EQ(64, c->rotation[0][32][64].y);
}

// The table is computed when the product is built: what every engine copies is exactly what
// the computation gives now (a stale or mis-assembled table would turn pans wrongly).
TEST_F(ConstantsTest, TheBuiltRotationTableIsTheComputedOne) {
    std::vector<RotationPoint> computed(Rotation::kPoints);
    Rotation::fill(computed.data());
    // The sizes must agree first, or the memcmp could read past the computed vector.
    ASSERT_EQ(sizeof c->rotation, computed.size() * sizeof(RotationPoint));
    EXPECT_EQ(0, std::memcmp(c->rotation, computed.data(), sizeof c->rotation));
}

// The centre's offset is zero at any angle, so truncation has nothing to cut and the match is
// exact.
TEST_F(ConstantsTest, RotationCentreStaysAtEveryAngle) {
    for (int j = 0; j < Constants::kAngles; ++j) {
        EXPECT_EQ(32, c->rotation[j][32][32].x) << j;
        EXPECT_EQ(32, c->rotation[j][32][32].y) << j;
    }
}

TEST_F(ConstantsTest, RotationAtAngleZeroIsTheIdentityUpToTruncation) {
    int below = 0;
    for (int l = 0; l < 65; ++l)
        for (int d = 0; d < 65; ++d) {
            const RotationPoint p = c->rotation[0][l][d];
            ASSERT_TRUE(p.x == l || p.x == l - 1) << l << "," << d;
            ASSERT_TRUE(p.y == d || p.y == d - 1) << l << "," << d;
            // Counts coordinates rather than points, so one point can add 2.
            below += (p.x != l) + (p.y != d);
        }
    // Truncating sin/cos products drops many points one step.
    EXPECT_GT(below, 100);
}

TEST_F(ConstantsTest, RotationStaysInsideTheSquareAndMovesPointsAlongRays) {
    for (int j = 0; j < Constants::kAngles; j += 5)
        for (int l = 0; l < 65; ++l)
            for (int d = 0; d < 65; ++d) {
                const RotationPoint p = c->rotation[j][l][d];
                ASSERT_LE(p.x, 64);
                ASSERT_LE(p.y, 64);
                // A turn never moves a point further from the centre (clipping only pulls in).
                const double before = std::hypot(l - 32, d - 32);
                const double after = std::hypot(p.x - 32, p.y - 32);
                // Truncation may shift both axes by one step, a distance of √2 ≈ 1.41, which the
                // 1.5 covers.
                ASSERT_LE(after, before + 1.5) << j << ":" << l << "," << d;
            }
    // A half turn mirrors through the centre.
    const RotationPoint p = c->rotation[128][10][20];
    // Mirroring gives 64 - 10 = 54 and 64 - 20 = 44, with one step allowed for truncation.
    EXPECT_NEAR(54, p.x, 1);
    EXPECT_NEAR(44, p.y, 1);
}

TEST(NoteNameBlockTest, ReadsTheSharedCurrentPitchTable) {
    EXPECT_EQ(nullptr, Constants::shared());
    EXPECT_STREQ("C#", noteNameBlock(0)[2]);  // the defaults before anything is shared

    auto c = std::make_unique<Constants>();
    Constants::setShared(c.get());
    std::memcpy(c->pitch.names[5][2], "H#", 3);
    std::memcpy(c->pitch.names[0][2], "K#", 3);
    EXPECT_STREQ("H#", noteNameBlock(5)[2]);
    EXPECT_STREQ("K#", noteNameBlock(0)[2]);
    // Rows outside 0 to 262 fall back to row 0 of the shared table, not to the built-in defaults,
    // hence the edited K#.
    for (int outside : {-1, 263, 1000}) EXPECT_STREQ("K#", noteNameBlock(outside)[2]) << outside;
    EXPECT_STREQ("C#", c->referencePitch.names[0][2]);

    // Destroying the registered tables withdraws them.
    c.reset();
    EXPECT_EQ(nullptr, Constants::shared());
    EXPECT_STREQ("C#", noteNameBlock(5)[2]);
}

}  // namespace
}  // namespace TQ
