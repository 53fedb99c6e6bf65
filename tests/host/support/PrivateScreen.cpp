// The window tests of the host's pieces run with QV_HOST_TEST_SCREEN set (tests/host/CMakeLists.txt):
// before the first test they get the private X server with its window manager, so JUCE connects
// to it rather than to the caller's display or to none.
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class PrivateScreen : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("QV_HOST_TEST_SCREEN")) return;
        ASSERT_TRUE(TQ::test::XServer::get().running()) << "Xvfb could not be started (scripts/setup installs it)";
        TQ::test::XServer::get().startWindowManager();
    }
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new PrivateScreen);

}  // namespace
