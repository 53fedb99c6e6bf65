// The splash's timeline, progress and readiness with a stand-in library, the city's reveal and
// colours, and the title card's and credits' drawing calls, all at the video export's fixed 60
// frames per second so that every frame is one step of 1/60 s.
#include "ui/visuals/Splash.h"

#include "platform/Random.h"
#include "tests/support/RecordingDrawContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace TQ {
namespace {

// The library's worker as the splash sees it, and what the editor was asked to do.
struct StandInLibrary : SplashHost {
    // Tests write these fields directly between steps, and the overrides below hand them to the
    // splash, so a change made here reaches it the next time it asks.
    int count = 0;
    int total = 1000;
    bool running = true;
    // Counts rather than flags, so that a test can tell one call from a repeated one.
    int dismissed = 0, repaints = 0, handedOver = 0;

    int librarySamples() override { return count; }
    int librarySampleTotal() override { return total; }
    bool libraryLoading() override { return running; }
    void splashDismissed() override { ++dismissed; }
    void repaintUnderSplash() override { ++repaints; }
    void afterSplash() override { ++handedOver; }
};

// The frame rate is set through a free function and not on the splash, so TearDown puts it back to
// 0 to keep it from reaching tests outside this fixture.
struct SplashTest : ::testing::Test {
    void SetUp() override { setFixedFrameRate(60); }
    void TearDown() override { setFixedFrameRate(0); }
    StandInLibrary library;
    // Declared after the library because it is given the library's address: members are built in
    // order and destroyed in reverse, so the library outlives the splash.
    DUVorudSplashUI2 splash{nullptr, &library};
    // Shows the splash as the editor does at its start and runs the first frame.
    void start() {
        // The second argument asks for the hold before the splash counts as visible. Without it
        // the first step already leaves the appearing state.
        splash.setVisible(true, false);
        splash.step();
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) splash.step();
    }
};

// The arguments of fadeIn and fadeOut are a length in seconds and a hold in frames. With length 0
// and hold 30 the opacity is 1 at once, but the state stays kFadingIn for 30 updates and turns to
// kIn on the 31st.
TEST_F(SplashTest, TheFadeHoldsItsFramesAndRestartsOnlyForTheOtherDirection) {
    Visuals::Fade fade;
    EXPECT_EQ(fade.opacity(), 0);
    fade.fadeIn(0, 30);
    EXPECT_EQ(fade.opacity(), 1) << "an instant fade-in";
    for (int f = 0; f < 30; ++f) EXPECT_EQ(fade.update(), Visuals::Fade::kFadingIn) << "held frame " << f;
    EXPECT_EQ(fade.update(), Visuals::Fade::kIn);

    fade.fadeOut(1, 0);
    // 30 updates of a one-second fade at 60 frames per second are half its length. The tolerance
    // leaves room for a frame or so at either end.
    for (int f = 0; f < 30; ++f) fade.update();
    const float half = fade.opacity();
    EXPECT_NEAR(half, 0.5, 0.05);
    fade.fadeOut(1, 0);
    EXPECT_EQ(fade.opacity(), half) << "a second fade-out does not restart the curve";
    fade.fadeIn(1, 0);
    EXPECT_EQ(fade.state, Visuals::Fade::kFadingIn);
    EXPECT_EQ(fade.opacity(), 0) << "a fade-in restarts from 0";
    // One update first, so that the next fadeIn meets a fade already under way. With the 60 in the
    // loop and the one checked after it, 62 updates follow the first call, enough for a fade of 60
    // frames.
    fade.update();
    fade.fadeIn(1, 0);
    for (int f = 0; f < 60; ++f) fade.update();
    EXPECT_EQ(fade.update(), Visuals::Fade::kIn) << "the second fade-in left the first one running";
    EXPECT_EQ(fade.opacity(), 1);
}

// The step inside start() gives 1, and 98 more give 99. The last two steps make 101 in all, so the
// check at 100 also shows that progress stops there.
TEST_F(SplashTest, WithNothingLoadingProgressClimbsAFramePerStepToOneHundred) {
    library.running = false;
    start();
    EXPECT_EQ(splash.progress, 1);
    steps(98);
    EXPECT_EQ(splash.progress, 99);
    // Compares by order: the states before loaded must have smaller values in SplashState.
    EXPECT_LT(splash.state, SplashState::loaded);
    steps(2);
    EXPECT_EQ(splash.progress, 100);
    EXPECT_EQ(splash.state, SplashState::loaded);
}

// The first count seen becomes 50 and the total becomes 100, with a straight line between them.
// From 10 to 1000, a count of 505 is 495 of 990, which is half, so progress is 50 + 25 = 75. A
// first count at or past the total leaves no range to cross and gives 100 straight away.
TEST_F(SplashTest, ProgressFollowsTheLibrarysCountAgainstItsTotal) {
    struct Case {
        const char* name;
        int first, later, total;
        float firstProgress, laterProgress;
    };
    const Case cases[] = {
        {"the first sample seen maps to 50", 1, 1, 1000, 50, 50},
        {"halfway from the first count to the total", 10, 505, 1000, 50, 75},
        {"the total maps to 100", 1, 1000, 1000, 50, 100},
        {"a count past the total is capped", 1, 5000, 1000, 50, 100},
        {"no sample yet: nothing moves", 0, 0, 1000, 0, 0},
        {"a first count of the total is all there is", 1000, 1000, 1000, 100, 100},
        {"a first count past the total too", 1001, 1001, 1000, 100, 100},
        {"an empty library", 5, 5, 0, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own library and splash, because a splash remembers the first count it
        // saw and would measure the next case from it.
        StandInLibrary lib;
        DUVorudSplashUI2 s(nullptr, &lib);
        lib.total = c.total;
        lib.count = c.first;
        s.setVisible(true, false);
        s.step();
        EXPECT_EQ(s.progress, c.firstProgress);
        // When the first count equals the total, the range is zero wide and a plain division would
        // be 0 / 0. This guards that case.
        EXPECT_FALSE(std::isnan(s.progress));
        lib.count = c.later;
        s.step();
        EXPECT_EQ(s.progress, c.laterProgress);
        EXPECT_TRUE(s.state == SplashState::visible || s.state == SplashState::loaded);
    }
}

// Covers both answers to a hide request: refused while libraryLoading() is true, accepted once it
// is false, even though only 300 of 1000 samples arrived. A refused request must leave no trace,
// so the state and the dismissed count are checked before the worker stops.
TEST_F(SplashTest, AHideRequestWaitsForTheLibraryThenFadesOutOverASecond) {
    library.count = 300;
    start();
    const SplashState before = splash.state;
    splash.setVisible(false, false);
    EXPECT_EQ(splash.state, before) << "refused while the library loads";
    // The integer result means the splash consumed the press. It must not dismiss the splash while
    // the library loads, hence the second look at the state.
    EXPECT_EQ(splash.onMouse({10, 10}, MouseFlags::kPress).which(), Control::Value::kInteger) << "a press is taken";
    EXPECT_EQ(splash.state, before);
    EXPECT_EQ(library.dismissed, 0);

    // The worker stops part-way (a failed archive): the splash may go all the same.
    library.running = false;
    // The splash learns that the worker has stopped by asking during a step, so a frame has to run
    // before isReady() is checked.
    splash.step();
    EXPECT_TRUE(splash.isReady());
    splash.setVisible(false, false);
    EXPECT_EQ(splash.state, SplashState::dismissing);
    EXPECT_TRUE(splash.fadingOut());
    EXPECT_EQ(library.dismissed, 1);
    int frames = 0;
    // The bound of 200 frames ends the loop if the splash never hides, so the test fails on the
    // frame count instead of hanging.
    while (splash.isVisible() && frames < 200) {
        splash.step();
        ++frames;
    }
    EXPECT_NEAR(frames, 61, 1) << "one second at 60 frames per second";
    EXPECT_EQ(splash.state, SplashState::done);
    // The count never went past 300, yet progress ends at 100: a stopped worker does not leave it
    // part-way.
    EXPECT_EQ(splash.progress, 100);
    EXPECT_EQ(library.handedOver, 1);
    EXPECT_GE(library.repaints, 59) << "the editor repaints under the thinning splash";
    steps(10);
    EXPECT_EQ(library.handedOver, 1) << "the editor takes over once";
}

TEST_F(SplashTest, WithoutTheHandOverFlagTheFadeOutOnlyHides) {
    library.running = false;
    // Clears one bit and keeps the other default flags, so that the missing hand-over is the only
    // difference from the test above.
    splash.setFlags(SplashFlags::kDefault & ~SplashFlags::kAfterSplash);
    start();
    splash.setVisible(false, false);
    // 70 steps outlast the 60-frame fade with some to spare.
    steps(70);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(library.handedOver, 0);
}

// This is the fade's length 0 and hold 30 seen from the splash: full opacity from the first
// moment, 30 steps in the appearing state, visible on the 31st.
TEST_F(SplashTest, AShowWithHoldWaitsThirtyFramesBeforeItIsVisible) {
    splash.setVisible(true, true);
    EXPECT_EQ(splash.state, SplashState::appearing);
    EXPECT_EQ(splash.fade.opacity(), 1) << "the veil is there at once";
    steps(30);
    EXPECT_EQ(splash.fade.state, Visuals::Fade::kFadingIn);
    EXPECT_EQ(splash.state, SplashState::appearing);
    splash.step();
    EXPECT_EQ(splash.state, SplashState::visible);
}

TEST_F(SplashTest, OnceDoneShowAndHideFadeOverASecondWhateverTheLibraryDoes) {
    library.running = false;
    start();
    splash.setVisible(false, false);
    steps(70);
    // An assertion that stops the test, since everything below is about a splash that has already
    // finished once.
    ASSERT_EQ(splash.state, SplashState::done);
    // Before the splash was done, a running library would have made it refuse a hide. From done
    // onwards it must not.
    library.running = true;  // a reload runs
    splash.setVisible(true, false);
    EXPECT_TRUE(splash.isVisible());
    steps(30);
    EXPECT_NEAR(splash.fade.opacity(), 0.5, 0.05) << "half way into a one-second fade-in";
    // 30 + 40 = 70 steps, past the 60 that the fade-in takes.
    steps(40);
    EXPECT_EQ(splash.fade.opacity(), 1);
    splash.setVisible(false, false);
    EXPECT_TRUE(splash.fadingOut()) << "a title card goes even while the library loads";
    steps(70);
    EXPECT_FALSE(splash.isVisible());
}

// A second thread holds the overlay's lock while a third draws. If drawing needed the lock it
// would block, the five-second wait would run out and finished would be false. The lock is then
// released whatever the outcome, so a failure is reported and the test does not hang.
TEST_F(SplashTest, CreditsModeNeitherStepsNorTakesTheLock) {
    splash.setFlags(SplashFlags::kCredits);
    splash.setVisible(true, false);
    std::promise<void> held, release;
    std::thread holder([&] {
        splash.overlayLock.lock(kWaitForever);
        held.set_value();
        release.get_future().wait();
        splash.overlayLock.unlock();
    });
    // Drawing may start only once the lock is surely held, or the test could pass without having
    // tried anything.
    held.get_future().wait();
    test_support::RecordingDrawContext ctx;
    ctx.create(320, 180, 0);
    auto drawn = std::async(std::launch::async, [&] { splash.draw(&ctx, {0, 0, 320, 180}); });
    const bool finished = drawn.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Must come before the join: the holder waits for this promise and would otherwise never end.
    release.set_value();
    holder.join();
    // The recorded calls are read below, so the drawing thread has to be finished with the context
    // first.
    drawn.wait();
    EXPECT_TRUE(finished) << "the credits frame waited for the overlay's lock";
    EXPECT_EQ(splash.fade.state, Visuals::Fade::kFadingIn) << "the timeline stepped";
    EXPECT_EQ(splash.state, SplashState::appearing);
    EXPECT_FALSE(ctx.only({"drawScene"}).size());
    EXPECT_EQ(ctx.only({"drawRichText"}).size(), 2u);
}

// Houses are shared out over the 100 - firstStatus parts of progress that remain after the first
// count. From 100 upwards no parts are left to divide by, so every house shows at once, although
// 150 of 1000 puts progress only at 50.
TEST_F(SplashTest, AFirstCountOfOneHundredOrMoreRevealsEveryHouseAtOnce) {
    // A fixed seed makes the random values the same on each run.
    System::srand(5);
    splash.buildCity();
    library.count = 150;
    library.total = 1000;
    start();
    ASSERT_EQ(splash.firstStatus, 150);
    splash.revealHouses();
    EXPECT_EQ(splash.revealedCount, splash.city.houseCount());
}

TEST_F(SplashTest, HousesAppearWithProgressAndKeepTheirColourUntilTheyLeaveTheGround) {
    System::srand(5);
    splash.buildCity();
    library.count = 1;
    start();
    splash.revealHouses();
    // Adding 49, half of 99 rounded down, before the integer division rounds to the nearest house.
    // With 100 houses, (4900 + 49) / 99 gives 49.
    const int n = splash.city.houseCount();
    // Progress 50 from a first count of 1: 49 of 99 parts, rounded.
    EXPECT_EQ(splash.revealedCount, (49 * n + 49) / 99);
    // The first frame of every revealed house: its curve starts below the ground.
    splash.raiseHouses();
    // A reference and not a copy, so the vertices read after the later raiseHouses() calls are the
    // current ones.
    const DirectX::Mesh& mesh = splash.city.scene.model.mesh;
    for (int h = 0; h < splash.revealedCount; ++h) {
        const auto g = mesh.findGroup(DirectX::SplashCity::kSuburb, h);
        ASSERT_TRUE(g);
        EXPECT_EQ(mesh.vertices[static_cast<std::size_t>(g->firstVertex)].colour, (DirectX::Float4{0, 0, 0, 0}))
            << "house " << h;
    }
    // Two seconds on every revealed house has risen and shows its colour.
    for (int f = 0; f < 220; ++f) splash.raiseHouses();
    for (int h = 0; h < splash.revealedCount; ++h) {
        const auto g = mesh.findGroup(DirectX::SplashCity::kSuburb, h);
        EXPECT_EQ(mesh.vertices[static_cast<std::size_t>(g->firstVertex)].colour,
                  splash.city.suburbColour[static_cast<std::size_t>(h)]);
        EXPECT_GE(splash.city.top(DirectX::SplashCity::kSuburb, h), 0.25f);
    }
}

// A colour of 0 means that each channel is drawn on its own around 0.5. Another colour keeps its
// hue, and each house adds a single offset of at most 0.25 to all three channels.
TEST_F(SplashTest, HouseColoursAreGreysOrOneHueWithItsOwnBrightnessEach) {
    System::srand(5);
    splash.buildCity();
    // Refers to the city's own list, so it shows the result of each setColour() below.
    const auto& colours = splash.city.suburbColour;
    splash.setColour(0x00000000);
    int differing = 0;
    for (const auto& c : colours) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[static_cast<std::size_t>(i)], 0.5, 0.25 + 1e-6);
        EXPECT_EQ(c[3], 1);
        // Adds 1 for a house whose three channels are not all equal.
        differing += c[0] != c[1] || c[1] != c[2];
    }
    EXPECT_GT(differing, static_cast<int>(colours.size()) / 2) << "each channel drawn apart";
    splash.setColour(0x708090FF);
    // The bytes are red, green, blue and alpha from the top. The bases are about 0.44, 0.50 and
    // 0.56, so an offset of 0.25 either way stays between 0 and 1 and no channel is cut off, which
    // the equal offsets depend on.
    const float base[3] = {0x70 / 255.0f, 0x80 / 255.0f, 0x90 / 255.0f};
    // A set drops repeated values, so its size is the number of different brightnesses.
    std::set<float> offsets;
    for (const auto& c : colours) {
        const float e = c[0] - base[0];
        EXPECT_NEAR(c[1] - base[1], e, 1e-5);
        EXPECT_NEAR(c[2] - base[2], e, 1e-5);
        EXPECT_LE(std::abs(e), 0.25f + 1e-6);
        offsets.insert(e);
    }
    EXPECT_GT(offsets.size(), colours.size() / 2) << "every house its own brightness";
    const DirectX::Mesh& mesh = splash.city.scene.model.mesh;
    const auto g = mesh.findGroup(DirectX::SplashCity::kSuburb, 0);
    // setColour() also writes the vertices: the new colour is in the mesh with no raiseHouses()
    // call in between.
    EXPECT_EQ(mesh.vertices[static_cast<std::size_t>(g->firstVertex)].colour, colours[0]);
}

TEST_F(SplashTest, TextAndCaptionLoseTheirTrailingSpaces) {
    const std::pair<const char*, const char*> cases[] = {
        {"Live set   ", "Live set"}, {"   ", ""}, {"a b", "a b"}, {"", ""}};
    for (const auto& [given, stored] : cases) {
        // Only the end is trimmed: the space inside "a b" stays, and a text of nothing but spaces
        // becomes empty.
        splash.setText(given);
        EXPECT_EQ(splash.getText(), stored);
        EXPECT_EQ(splash.tagline.text->size(), static_cast<int>(std::strlen(stored)));
        splash.setCaption(given, 1, 0xFFFFFFFF, 0);
        EXPECT_EQ(splash.caption.text->size(), static_cast<int>(std::strlen(given)));
    }
}

// The title card at full strength (the fade in, the title faded in) into a recording context.
struct TitleCard : SplashTest {
    // Sets the fades directly and calls drawTitles() itself, so no step runs and the result
    // depends only on the arguments. The fade is only compared with 0: a positive value means
    // fully in, 0 fully out.
    std::vector<std::string> draw(int height, int flags, float fade = 1) {
        splash.setFlags(flags);
        splash.city.titleFade = animConstant(1);
        splash.fade.reset(fade > 0 ? Visuals::Fade::kIn : Visuals::Fade::kOut);
        test_support::RecordingDrawContext ctx;
        // Integer arithmetic: a height of 750 gives 12000 / 9 = 1333, the width in the expected
        // lines below.
        ctx.create(height * 16 / 9, height, 0);
        splash.splashRect = {0, 0, ctx.getWidth(), height};
        splash.drawTitles(&ctx);
        return ctx.calls;
    }
};

// Compares whole recorded lines, so an expected call must match in each argument and space.
bool contains(const std::vector<std::string>& calls, const std::string& line) {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// With u = 15 and d = 2 the slogan's left edge is 2 x 15 = 30, its top 750 - 17 - 30 = 703 and its
// right edge 1333 - 30 = 1303.
TEST_F(TitleCard, At750PixelsTheTitleIs32AndTheSlogan15) {
    EXPECT_EQ(DUVorudSplashUI2::textUnit(750, 0), 15);
    EXPECT_EQ(DUVorudSplashUI2::textStep(15), 2);
    EXPECT_EQ(DUVorudSplashUI2::textUnit(750, SplashFlags::kLargeText), 18);
    const auto calls = draw(750, SplashFlags::kTitle);
    EXPECT_TRUE(contains(calls, "setFontByName \"Arial\" 32 1"));
    EXPECT_TRUE(contains(calls, "setFontByName \"Arial\" 15 0"));
    const std::string slogan = "drawText \"every cell can hold code\" 30 703 1303 750 0";
    EXPECT_TRUE(contains(calls, "setFontColour 808080FF"));
    EXPECT_TRUE(contains(calls, slogan)) << "the slogan at (2u, H - (u + d) - 2u)";
}

TEST_F(TitleCard, AnEmptyCaptionDrawsNoBand) {
    splash.setCaption("", 1, 0xFFFFFFFF, 0);
    splash.setText("");
    const auto calls = draw(750, SplashFlags::kTitle);
    // rfind with position 0 can match only at the start of the line, so this asks whether the call
    // is a fillRect.
    for (const std::string& c : calls) EXPECT_EQ(c.rfind("fillRect", 0), std::string::npos) << c;
}

// The h worked out below is half the band's height: 30810 / 512 is 60 in integers, and the band
// runs from 537 - 60 = 477 to 537 + 60 = 597. Its alpha 80 is hexadecimal for 128 of 255.
TEST_F(TitleCard, TheBandStaysAtHalfAlphaWhileTheCaptionReachesFull) {
    splash.setCaption("Opening", 1, 0xFFFFFFFF, 0);
    const auto calls = draw(750, 0);
    EXPECT_TRUE(contains(calls, "setFillColour 00000080"));
    EXPECT_TRUE(contains(calls, "setFontColour FFFFFFFF")) << "the caption's face at full alpha";
    // y = 500 + 37, h = (90 + 240 x 128) / 512 = 60.
    EXPECT_TRUE(contains(calls, "fillRect 0 477 1333 597"));
}

TEST_F(TitleCard, WithTheFadeAtZeroNothingShows) {
    EXPECT_EQ(DUVorudSplashUI2::cardAlpha(0, 1), 0);
    EXPECT_EQ(DUVorudSplashUI2::cardAlpha(1, 1), 255);
    EXPECT_EQ(DUVorudSplashUI2::cardAlpha(0.5f, 0.5f), 64);
    splash.setCaption("Opening", 1, 0xFFFFFFFF, 0);
    const auto calls = draw(750, SplashFlags::kDefault, 0);
    for (const std::string& c : calls)
        if (c.rfind("setFontColour", 0) == 0 || c.rfind("setFillColour", 0) == 0) {
            // Drawing calls may still be recorded, so the test looks at the last two hex digits of
            // each colour, which are its alpha.
            EXPECT_EQ(c.substr(c.size() - 2), "00") << c;
        }
}

}  // namespace
}  // namespace TQ
