// The scenes' fade (its states, holds and curves a frame at a time) and their animated text (its
// starting curve and text, and owning a copy of a text it is given).
#include "ui/visuals/SceneFade.h"
#include "ui/visuals/SceneText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace TQ::Visuals {
namespace {

// Steps a Fade one update at a time and compares the states it answers and its opacity, then
// checks how AnimText starts and what it keeps of a text. The fixture fixes the frame rate at 10,
// so an update moves a curve by 0.1 s. That rate is shared state, hence it is set back to 0 after
// each of these tests.
struct SceneFadeFrames : ::testing::Test {
    void SetUp() override { setFixedFrameRate(10); }
    void TearDown() override { setFixedFrameRate(0); }
};

TEST_F(SceneFadeFrames, StatesOpacitiesAndHoldsFrameByFrame) {
    struct Case {
        const char* what;
        std::function<void(Fade&)> act;
        int initial;
        float opacityBefore;      // before the first update
        std::vector<int> states;  // answered by the updates, in order
        float opacityAfter;       // after them
    };
    // The states run 0 out, 1 fading in, 2 in, 3 fading out, 4 faded out. A curve shows its start
    // on its first update, so 0.3 s takes four updates (0, 0.1, 0.2, 0.3) and the fifth answers 2.
    // A curve of length 0 is done at once.
    const Case cases[] = {
        {"out holds 0", [](Fade&) {}, Fade::kOut, 0, {0, 0}, 0},
        {"fading in when built: its curve of length 0 is done at once", [](Fade&) {}, Fade::kFadingIn, 0, {2}, 0},
        {"in holds 1", [](Fade&) {}, Fade::kIn, 1, {2}, 1},
        {"faded out when built holds 1", [](Fade&) {}, Fade::kFadedOut, 1, {4}, 1},
        {"an instant fade-in after a hold of 3: 1 at once, in after the hold",
         [](Fade& f) { f.fadeIn(0, 3); },
         Fade::kOut,
         1,
         {1, 1, 1, 2, 2},
         1},
        {"a fade-in of 0.3 s at 10 frames a second",
         [](Fade& f) { f.fadeIn(0.3f, 0); },
         Fade::kOut,
         0,
         {1, 1, 1, 1, 2},
         1},
        {"a fade-out of 0.2 s after one held frame",
         [](Fade& f) { f.fadeOut(0.2f, 1); },
         Fade::kIn,
         1,
         {3, 3, 3, 3, 4},
         0},
        {"an instant fade-out", [](Fade& f) { f.fadeOut(0, 0); }, Fade::kIn, 0, {4}, 0},
        {"a fractional hold ends", [](Fade& f) { f.fadeIn(0, 1.5f); }, Fade::kOut, 1, {1, 1, 2}, 1},
        {"a negative hold ends", [](Fade& f) { f.fadeIn(0, -2); }, Fade::kOut, 1, {1, 2}, 1},
        {"a NaN hold ends", [](Fade& f) { f.fadeIn(0, NAN); }, Fade::kOut, 1, {1, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fade fade(c.initial);
        c.act(fade);
        // Read before any update: an instant fade has its final opacity as soon as it is asked
        // for, even while a hold keeps the state at fading.
        EXPECT_FLOAT_EQ(fade.opacity(), c.opacityBefore);
        std::vector<int> states;
        // Holds count down by update: 3 gives three updates and 1.5 gives two, while a negative or
        // NaN hold gives one, so none of them blocks the fade for good.
        for (std::size_t i = 0; i < c.states.size(); ++i) states.push_back(fade.update());
        EXPECT_EQ(states, c.states);
        EXPECT_FLOAT_EQ(fade.opacity(), c.opacityAfter);
    }
}

TEST_F(SceneFadeFrames, ASecondFadeInKeepsItsCurveAndAFadeOutTurnsIt) {
    Fade fade;
    fade.fadeIn(1, 0);
    for (int i = 0; i < 5; ++i) fade.update();
    const float halfway = fade.opacity();
    // The limits are wide because the curve's exact shape does not matter here, just that it is
    // well between its ends.
    EXPECT_GT(halfway, 0.2f);
    EXPECT_LT(halfway, 0.8f);
    fade.fadeIn(1, 0);  // ignored: the curve runs on
    EXPECT_EQ(fade.update(), Fade::kFadingIn);
    EXPECT_GT(fade.opacity(), halfway);
    fade.fadeOut(1, 0);  // starts from 1 down
    EXPECT_EQ(fade.state, Fade::kFadingOut);
    fade.update();
    // The fade-out does not continue from the opacity reached: it jumps to 1, which its first
    // update shows.
    EXPECT_FLOAT_EQ(fade.opacity(), 1);
    fade.reset(Fade::kOut);
    EXPECT_EQ(fade.state, Fade::kOut);
    // reset drops the hold and the running curve along with the state, so nothing of the fade-out
    // carries on.
    EXPECT_EQ(fade.hold, 0);
    EXPECT_FLOAT_EQ(fade.opacity(), 0);
}

TEST(SceneText, StartsFinishedAndEmptyAndOwnsACopyOfItsText) {
    AnimText anim;
    ASSERT_EQ(anim.progress.keys.size(), 2);
    EXPECT_EQ(anim.progress.keys[0].easing, &Anim<float>::linear);
    EXPECT_EQ(anim.progress.keys[1].easing, &Anim<float>::spline);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(anim.progress.keys[k].time, 0);
        EXPECT_EQ(anim.progress.keys[k].value, 0);
    }
    EXPECT_EQ(anim.progress.end, 0);
    EXPECT_EQ(anim.onFrame, nullptr);
    ASSERT_NE(anim.getText(), nullptr);
    EXPECT_EQ(anim.getText()->size(), 0);
    EXPECT_EQ(anim.advance(), 0);  // drawn before it is set: nothing, no failure

    struct Case {
        const char* text;
        RGBA colour;
    };
    const Case cases[] = {{"Quorvenda", 0x336699FF}, {"", 0xFFFFFFFF}, {"a", 0x000000FF}};
    // Set once before the loop, so the check at its end shows that setText leaves the routine
    // alone.
    anim.onFrame = fadeInText;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Held by pointer so that it can be destroyed before the animation's text is read; an
        // animation that kept a reference would fail here.
        auto given = std::make_unique<Rich::Text>(c.text, FontInfo{}, c.colour);
        anim.setText(*given);
        // The empty text has no first character to change.
        if (given->size() > 0) (*given)[0].colour = 0x12345678;  // the copy is the animation's own
        given.reset();
        Rich::Text* own = anim.getText();
        ASSERT_EQ(own->size(), static_cast<int>(std::strlen(c.text)));
        for (int i = 0; i < own->size(); ++i) {
            // Characters are stored as unsigned bytes, so the source char is converted the same
            // way before comparing.
            EXPECT_EQ((*own)[i].character, static_cast<std::uint8_t>(c.text[i]));
            EXPECT_EQ((*own)[i].colour, c.colour);
        }
        EXPECT_EQ(anim.onFrame, &fadeInText);  // the routine and curve stay
        EXPECT_EQ(anim.progress.keys.size(), 2);
    }
}

}  // namespace
}  // namespace TQ::Visuals
