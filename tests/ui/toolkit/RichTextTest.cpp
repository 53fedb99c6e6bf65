/*
 * Checks text whose characters each carry their own colour and font, the two routines that fade
 * it, and AnimText, which plays such a routine. On each frame AnimText reads a progress value from
 * its curve and hands it to the routine, which rewrites the opacity of the characters. Misuse ends
 * the process in debug builds, while release builds continue, so those tests have a branch for
 * each.
 */
#include "tests/platform/PlatformTestSupport.h"
#include "engine/draw/RichText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace TQ;

namespace {

// Collects the opacities as ints, so a whole fade step can be compared and printed as one vector.
std::vector<int> alphas(const Rich::Text& text) {
    std::vector<int> out;
    for (const Rich::Character& c : text) out.push_back(c.alpha());
    return out;
}

}  // namespace

TEST(RichText, IsOneStyledCharacterPerByte) {
    FontInfo font;
    std::strcpy(font.name, "Quorvenda");
    font.size = 12;
    const Rich::Text text("Hi!", font, 0x11223344);
    // ASSERT stops the test here if the size is wrong, because the lines below index up to 2.
    ASSERT_EQ(3, text.size());
    EXPECT_EQ('H', text[0].character);
    EXPECT_EQ('!', text[2].character);
    for (const Rich::Character& c : text) {
        EXPECT_EQ(0x11223344u, c.colour);
        EXPECT_STREQ("Quorvenda", c.font.name);
        EXPECT_EQ(12, c.font.size);
        for (std::uint8_t b : c.animation) EXPECT_EQ(0, b);
    }

    Rich::Text blank(2);  // a new array: black, the context's font
    EXPECT_EQ(0x000000FFu, blank[1].colour);
    EXPECT_STREQ("", blank[1].font.name);
    EXPECT_EQ(96, blank[1].font.dpi);
    // Clearing writes zeros and does not return to a new array's values: the colour loses its
    // opaque alpha and the dpi goes from 96 to 0.
    blank.clear();
    EXPECT_EQ(0u, blank[0].colour);
    EXPECT_EQ(0, blank[0].font.dpi);

    // The capacity has to equal that of the source, which holds three characters.
    Rich::Text copy(3);
    copy.assign(text);
    EXPECT_EQ('i', copy[1].character);
    EXPECT_EQ(0x11223344u, copy[1].colour);
}

TEST(RichText, AssigningUnequalCapacitiesIsAProgrammingError) {
    const Rich::Text three("abc", FontInfo{}, Colours::kBlack);
    Rich::Text two("xy", FontInfo{}, Colours::kBlack);
#ifdef NDEBUG
    // Release builds log it once and leave the array as it was.
    test::LogCapture log;
    // Two calls but one expected log line: the repeat must stay silent.
    two.assign(three);
    two.assign(three);
    EXPECT_EQ(std::vector<std::string>{"ERROR: Assertion failed: Capacity == in.Capacity"}, log.lines);
    EXPECT_EQ('x', two[0].character);
#else
    EXPECT_DEATH(two.assign(three), "Capacity == in.Capacity");
#endif
}

TEST(RichText, FadeInRevealsCharacterAfterCharacter) {
    Rich::Text text("abcd", FontInfo{}, Colours::kBlack);
    struct Case {
        float p;
        std::vector<int> alphas;
    };
    // For character i of 4 the values follow 2p - i / 4, held between 0 and 1 and scaled to 255.
    // At p = 0.25 the first has 0.5, or 128, the second 0.25, or 64, and the rest 0. The text is
    // reused, so each call must compute the opacity afresh from p.
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {0.25f, {128, 64, 0, 0}},
        {0.5f, {255, 191, 128, 64}},
        {1, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        fadeInText(&text, c.p);
        EXPECT_EQ(c.alphas, alphas(text)) << c.p;
    }
}

TEST(RichText, FadeOutHidesCharacterAfterCharacter) {
    Rich::Text text("abcd", FontInfo{}, 0x336699FF);
    struct Case {
        float p;
        std::vector<int> alphas;
    };
    // The complement of fading in: at p = 0.5 the second character has 1 - (1 - 0.25) = 0.25, or
    // 64.
    const Case cases[] = {
        {0, {255, 255, 255, 255}},
        {0.5f, {0, 64, 128, 191}},
        {1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        fadeOutText(&text, c.p);
        EXPECT_EQ(c.alphas, alphas(text)) << c.p;
    }
    EXPECT_EQ(0x33669900u, text[0].colour);  // only the opacity changes
    Rich::Text empty(0);
    fadeInText(&empty, 0.5f);  // nothing to do, nothing divided by 0
}

TEST(AnimText, EachFrameReadsTheCurveAndRunsTheRoutine) {
    // Two frames per second make each advance worth half a second, independent of the real clock.
    setFixedFrameRate(2);
    AnimText anim;
    anim.text = std::make_unique<Rich::Text>("abcd", FontInfo{}, Colours::kBlack);
    anim.progress.addKey(0, 0, Anim<float>::linear);
    // The value comes first and the time second: progress reaches 1 after 2 seconds, so the second
    // frame, at 0.5 seconds, reads 0.25.
    anim.progress.addKey(1, 2, Anim<float>::linear);
    anim.onFrame = fadeInText;
    EXPECT_EQ(0.0f, anim.advance());
    EXPECT_EQ(0.25f, anim.advance());
    // The rate is a global setting, so it is put back before other tests run.
    setFixedFrameRate(0);
    EXPECT_EQ((std::vector<int>{128, 64, 0, 0}), alphas(*anim.getText()));
}

TEST(AnimText, ReadingTheTextOfOneWithoutTextIsAProgrammingError) {
    AnimText anim;
#ifdef NDEBUG
    EXPECT_EQ(nullptr, anim.getText());
    EXPECT_EQ(0.0f, anim.advance());  // no routine runs without a text
#else
    EXPECT_DEATH(anim.getText(), "text");
#endif
}
