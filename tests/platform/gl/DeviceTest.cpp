// The GL device: its context lives on its render thread; jobs run there and are waited for.
#include "platform/gl/Device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Gl {
namespace {

TEST(GlDevice, JobsRunOnTheRenderThreadWithACoreContext) {
    std::string why;
    const std::shared_ptr<Device> device = Device::open(&why);
    ASSERT_TRUE(device) << why;
    std::thread::id ranOn;
    GLint major = 0, minor = 0, profile = 0;
    // The locals are captured by reference and read straight afterwards, which works because run
    // returns only once the job has finished.
    ASSERT_TRUE(device->run([&](const Api& gl) {
        ranOn = std::this_thread::get_id();
        gl.GetIntegerv(GL_MAJOR_VERSION, &major);
        gl.GetIntegerv(GL_MINOR_VERSION, &minor);
        gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    }));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    // Folds the version into one number, so 3.3 gives 33 and 4.6 gives 46; anything below 3.3
    // fails.
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_FALSE(device->onRenderThread());
    EXPECT_FALSE(device->description().empty());
    // A job that runs a job runs it at once, on the same thread.
    bool nested = false;
    // If the inner run waited for its turn like a job from outside, the render thread would wait
    // for itself and the test would hang.
    device->run([&](const Api&) { device->run([&](const Api&) { nested = device->onRenderThread(); }); });
    EXPECT_TRUE(nested);
}

TEST(GlDevice, AJobNotStartedInTimeIsTakenBack) {
    std::string why;
    const std::shared_ptr<Device> device = Device::open(&why);
    ASSERT_TRUE(device) << why;
    std::atomic<bool> release{false};
    std::atomic<bool> blocking{false};
    // The holder needs a thread of its own because its run call does not return until the job
    // ends, and that job spins until release is set.
    std::thread holder([&] {
        device->run([&](const Api&) {
            blocking = true;
            while (!release) std::this_thread::yield();
        });
    });
    while (!blocking) std::this_thread::yield();
    bool ran = false;
    EXPECT_FALSE(device->run([&](const Api&) { ran = true; }, 50));
    // Must come before the join, or the holder's job would never end.
    release = true;
    holder.join();
    // Running another job first gives one wrongly left waiting the chance to run, so ran is only
    // checked after it.
    EXPECT_TRUE(device->run([](const Api&) {}));
    EXPECT_FALSE(ran);
}

TEST(GlDevice, DevicesAreIndependentAndEndCleanly) {
    std::string why;
    auto a = Device::open(&why);
    auto b = Device::open(&why);
    ASSERT_TRUE(a && b) << why;
    GLuint nameA = 0, nameB = 0;
    a->run([&](const Api& gl) { gl.GenBuffers(1, &nameA); });
    b->run([&](const Api& gl) { gl.GenBuffers(1, &nameB); });
    // Each name is only compared with zero, not with the other: separate contexts may well hand
    // out the same number.
    EXPECT_NE(nameA, 0u);
    EXPECT_NE(nameB, 0u);
    a.reset();
    EXPECT_TRUE(b->run([](const Api&) {}));
}

}  // namespace
}  // namespace Gl
