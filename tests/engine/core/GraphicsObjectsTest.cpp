/*
 * Checks a linked container of drawable objects: who owns them, how they fade, and how they are
 * drawn, taken out and deleted. Small numbered markers go into a container, and the tests then
 * read the chain, a count of deletions and the list of recorded drawing calls. Fading moves the
 * chain into a second container held by the first, so many checks look at both. The deletion count
 * and the fixed frame rate are shared by the whole process, so the fixture sets them before each
 * of its tests and puts the rate back afterwards.
 */
#include "engine/formula/GraphicsObjects.h"
#include "tests/support/RecordingDrawContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace TQ;
using namespace TQ::Graphics;
using test_support::RecordingDrawContext;

std::atomic<int> gDeleted{0};

// Draws its number as a one-pixel rectangle and counts its deletion.
class Marker : public Object {
public:
    explicit Marker(int id) : id_(id) {}
    ~Marker() override { ++gDeleted; }
    // The number becomes the x position, so marker 3 is recorded as "fillRect 3 0 4 1" and the
    // order of calls reveals the order of objects.
    void draw(IDrawContext* dc) override { dc->fillRect({id_, 0, id_ + 1, 1}); }
    int id() const { return id_; }

private:
    int id_;
};

// Follows the chain without taking the container's lock, so no other thread may be changing it.
// The cast holds only because these tests add nothing but markers.
std::vector<int> idsOf(Objects& objects) {
    std::vector<int> ids;
    for (Object* o = objects.next; o; o = o->next) ids.push_back(static_cast<Marker*>(o)->id());
    return ids;
}

// Drawing clocks advance one frame (0.1 s) per drawing.
class GraphicsObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setFixedFrameRate(10);
        gDeleted = 0;
    }
    void TearDown() override { setFixedFrameRate(0); }
};

TEST_F(GraphicsObjectsTest, FadingHandsTheObjectsToAFadingContainerAndReplacesAnOlderOne) {
    Objects objects;
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(objects.add(new Marker(i)));
    EXPECT_EQ(&objects.ownFade, objects.next->containerFade);

    // Nothing is deleted yet: the three markers change owner, the emptied container starts fading
    // in, and the one that received them fades out.
    objects.fade(0.5);
    EXPECT_EQ(0, objects.count());
    EXPECT_EQ(Fade::kFadingIn, objects.ownFade.state);
    ASSERT_NE(nullptr, objects.fading);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), idsOf(*objects.fading));
    EXPECT_EQ(Fade::kFadingOut, objects.fading->ownFade.state);
    // Each moved object must now follow the fade of its new container. With the old pointer it
    // would fade in along with the emptied one.
    for (Object* o = objects.fading->next; o; o = o->next) EXPECT_EQ(&objects.fading->ownFade, o->containerFade);
    EXPECT_TRUE(objects.isAnimating());
    EXPECT_EQ(0, gDeleted);

    // Appending still works on the emptied chain; a second fade deletes the older fading objects.
    ASSERT_TRUE(objects.add(new Marker(4)));
    objects.fade(0.5);
    // Markers 1 to 3 are gone, while marker 4 has just taken their place in the fading container.
    EXPECT_EQ(3, gDeleted);
    ASSERT_NE(nullptr, objects.fading);
    EXPECT_EQ((std::vector<int>{4}), idsOf(*objects.fading));

    // A duration of 0 skips the handover and deletes at once, including what was still fading.
    // That is marker 4, so the total reaches 4.
    objects.fade(0);
    EXPECT_EQ(4, gDeleted);
    EXPECT_EQ(nullptr, objects.fading);
    EXPECT_EQ(0, objects.count());
    // Clearing leaves the fade in its present state: it still fades in.
    EXPECT_TRUE(objects.isAnimating());
}

TEST_F(GraphicsObjectsTest, ClearingAShownContainerLeavesNothingAnimating) {
    Objects objects;
    objects.add(new Marker(1));
    objects.fade(0);
    EXPECT_EQ(1, gDeleted);
    EXPECT_FALSE(objects.isAnimating());
}

TEST_F(GraphicsObjectsTest, DrawingSetsTheFontAndWhiteInTheFadeOpacityThenDrawsInOrder) {
    Objects objects;
    objects.add(new Marker(1));
    objects.add(new Marker(2));
    objects.fade(0.2);  // both fade out, the (now empty) container fades in
    objects.add(new Marker(3));

    RecordingDrawContext dc;
    // The container's own objects are drawn before the fading ones, which is why marker 3 comes
    // ahead of 1 and 2 in the expected calls.
    objects.draw(&dc);
    // Clocks start at 0 on the first drawing: the container is transparent, the fading one opaque.
    const std::vector<std::string> first = {
        "setFontByName \"Quorvenda\" 12 0", "setFrameColour FFFFFF00", "setFillColour FFFFFF00",
        "setFontColour FFFFFF00",           "fillRect 3 0 4 1",        "setFont null",
        "setFontByName \"Quorvenda\" 12 0", "setFrameColour FFFFFFFF", "setFillColour FFFFFFFF",
        "setFontColour FFFFFFFF",           "fillRect 1 0 2 1",        "fillRect 2 0 3 1",
        "setFont null"};
    EXPECT_EQ(first, dc.calls);

    dc.calls.clear();
    objects.draw(&dc);  // 0.1 s of 0.2: half way, 127.5 rounds to even
    EXPECT_EQ((std::vector<std::string>{"setFrameColour FFFFFF80", "setFrameColour FFFFFF80"}),
              dc.only({"setFrameColour"}));

    // This third drawing stands at 0.2 s, the very end of the fade. Its calls are discarded, and
    // the next drawing is the one checked.
    objects.draw(&dc);
    dc.calls.clear();
    objects.draw(&dc);  // 0.3 s: both fades have ended
    EXPECT_EQ((std::vector<std::string>{"setFrameColour FFFFFFFF", "setFrameColour FFFFFF00"}),
              dc.only({"setFrameColour"}));
    EXPECT_EQ(Fade::kShown, objects.ownFade.state);
    // A finished fade hides the old objects but does not delete them. Their container is still
    // there and still drawn, with opacity 00.
    EXPECT_EQ(Fade::kHidden, objects.fading->ownFade.state);
    EXPECT_FALSE(objects.isAnimating());
}

TEST_F(GraphicsObjectsTest, AFadeHeldForNDrawsKeepsItsValueUntilThen) {
    Fade fade;
    fade.fadeOut(1.0, 2);
    for (int i = 0; i < 2; ++i) {
        fade.advance();
        EXPECT_EQ(1.0, fade.value()) << "held draw " << i;
        EXPECT_EQ(-1, fade.clock.elapsed);
    }
    // The two held draws leave the clock unstarted at -1. The third advance starts it at 0 and the
    // fourth moves it to 0.1 s, so a fade-out of 1 s has reached 0.9.
    fade.advance();
    fade.advance();
    EXPECT_NEAR(0.9, fade.value(), 1e-12);
}

TEST_F(GraphicsObjectsTest, AddingGivesUpAfterABoundedWaitAndDropsOnlyTheNewObject) {
    Objects objects;
    objects.add(new Marker(1));
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    // The lock is held on a second thread, so that add() on this one has to wait for it.
    std::thread painter([&] {
        DUVorudLock lock(objects);
        holding = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding) std::this_thread::yield();

    const auto start = std::chrono::steady_clock::now();
    // This must not be a fatal assertion: returning here would destroy a thread that is still
    // joinable, which ends the process.
    EXPECT_FALSE(objects.add(new Marker(2)));
    const auto waited = std::chrono::steady_clock::now() - start;
    done = true;
    painter.join();

    EXPECT_LT(waited, std::chrono::seconds(1));
    // The container deletes the object it could not add, so a caller must not use or delete it
    // after false.
    EXPECT_EQ(1, gDeleted);
    EXPECT_EQ((std::vector<int>{1}), idsOf(objects));
    EXPECT_TRUE(objects.add(new Marker(3)));
    EXPECT_EQ((std::vector<int>{1, 3}), idsOf(objects));
}

TEST_F(GraphicsObjectsTest, TakingObjectsOutKeepsTheirOrderAndAppendingWorksAfterwards) {
    Objects objects;
    for (int i = 1; i <= 3; ++i) objects.add(new Marker(i));
    std::vector<int> taken;
    // Taking an object out passes ownership to the caller, hence the delete in the loop.
    while (Object* o = objects.takeFirst()) {
        taken.push_back(static_cast<Marker*>(o)->id());
        delete o;
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), taken);
    // Once the chain has been emptied this way, the next object must become its first, not be
    // linked behind a deleted one.
    objects.add(new Marker(4));
    EXPECT_EQ((std::vector<int>{4}), idsOf(objects));
}

TEST_F(GraphicsObjectsTest, ATakenObjectOutlivesItsContainerWithoutItsFade) {
    std::unique_ptr<Object> taken;
    {
        Objects objects;
        objects.add(new Marker(1));
        taken.reset(objects.takeFirst());
    }
    // A fade pointer kept here would name the gone container's fade.
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(nullptr, taken->containerFade);
    Objects other;
    other.add(taken.release());
    EXPECT_EQ(&other.ownFade, other.next->containerFade);
}

TEST_F(GraphicsObjectsTest, AVeryLongChainIsDeletedWithoutRecursion) {
    {
        Objects objects;
        // With this many objects, a destructor that deleted its successor would nest 200000 calls
        // and could exhaust the stack.
        for (int i = 0; i < 200000; ++i) objects.add(new Marker(i));
    }
    EXPECT_EQ(200000, gDeleted);
}

TEST(PlotSeries, ClearEmptiesPointsAndSamples) {
    PlotSeries series;
    series.points.resize(100);
    series.samples.resize(100);
    // The cursor points into the samples, so clearing them has to reset it too, or it would refer
    // to an element that no longer exists.
    series.cursor = &series.samples[5];
    IPath& path = series;
    path.clear();
    EXPECT_EQ(0, series.size());
    EXPECT_TRUE(series.samples.empty());
    EXPECT_EQ(nullptr, series.cursor);
}

}  // namespace
