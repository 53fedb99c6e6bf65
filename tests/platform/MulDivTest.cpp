#include "platform/MulDiv.h"
#include "platform/Vectors.h"

#include <gtest/gtest.h>

#include <climits>

using namespace TQ;

TEST(MulDiv, RoundsHalfAwayFromZeroAndAnswersMinusOneForNoResult) {
    struct Case {
        int a, b, c, expected;
    };
    const Case cases[] = {
        {-5, 1, 2, -3},  {5, 1, 2, 3},   {5, -1, 2, -3},  {5, 1, -2, -3}, {-5, -1, -2, -3},  // halves
        {7, 1, 3, 2},    {8, 1, 3, 3},   {-7, 1, 3, -2},  {-8, 1, 3, -3},                     // thirds
        {12, 120, 96, 15}, {0, 5, 7, 0},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // the 64-bit product does not overflow
        {5, 1, 0, -1},                         // divisor 0
        {INT_MAX, 2, 1, -1}, {INT_MIN, 2, 1, -1},  // results that do not fit
        {INT_MIN, 1, 1, INT_MIN},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.expected, MulDiv(k.a, k.b, k.c)) << k.a << " x " << k.b << " / " << k.c;
}

TEST(AddVectors, AddsStridedElements) {
    const float a[] = {1, 100, 2, 100, 3, 100};
    const float b[] = {10, 20, 30};
    float out[6] = {};
    EXPECT_EQ(0, addVectors(a, 2, b, 1, out, 2, 3));
    EXPECT_FLOAT_EQ(11, out[0]);
    EXPECT_FLOAT_EQ(22, out[2]);
    EXPECT_FLOAT_EQ(33, out[4]);
    EXPECT_FLOAT_EQ(0, out[1]);  // the elements between the strides stay
}

// Any nonzero value in any one lane counts, not only the all-ones of a comparison.
TEST(Vectors, AnyLaneFindsANonzeroValueInEachLane) {
    EXPECT_FALSE(Vectors::anyLane(Vectors::Int4{}));
    for (const std::int32_t value : {1, -1, 256, 0x10000, 0x01000000, INT_MIN, INT_MAX})
        for (int lane = 0; lane < 4; ++lane) {
            Vectors::Int4 m = {};
            m[lane] = value;
            EXPECT_TRUE(Vectors::anyLane(m)) << "value " << value << " in lane " << lane;
        }
}
