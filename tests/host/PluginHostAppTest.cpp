// The application's answers to the library's commands that need no window: the full-screen flag
// and the two always-zero words handed out by address, and nothing for unknown commands.
#include "host/PluginHostApp.h"
#include "host/PluginWindow.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace TQ::Host {
namespace {

TEST(PluginHostAppTest, CommandsWithoutAWindowAnswerStableAddresses) {
    const juce::ScopedJuceInitialiser_GUI gui;
    PluginHostApp app;
    TQ::IHost& host = app;
    const std::intptr_t toggle = host.command(1, 0, 0), read = host.command(2, 0, 0);
    ASSERT_NE(toggle, 0);
    EXPECT_EQ(toggle, read) << "both full-screen commands hand out the one flag";
    EXPECT_EQ(*reinterpret_cast<const char*>(read), 0) << "no window: the flag stays clear";

    const std::intptr_t four = host.command(4, 0, 0), five = host.command(5, 0, 0);
    ASSERT_NE(four, 0);
    ASSERT_NE(five, 0);
    EXPECT_NE(four, five);
    EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(four), 0);
    EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(five), 0);

    for (const std::intptr_t other : {0, 3, 6, 7, 10, -1}) EXPECT_EQ(host.command(other, 0, 0), 0) << other;
    EXPECT_FALSE(host.isConcert());
}

TEST(PluginHostAppTest, TheLibrarysQuitCommandAsksOnlyOnceItsHandlerHasReturned) {
    // Quitting closes the library's editor; asked from the editor's own menu, it must not go
    // while that handler still runs, so the question comes from the message loop.
    const juce::ScopedJuceInitialiser_GUI gui;
    PluginHostApp app;
    TQ::IHost& host = app;
    int asked = 0;
    PluginWindow::setQuitQuestion([&] {
        ++asked;
        return false;  // cancelled: nothing closes
    });
    EXPECT_EQ(host.command(9, 0, 0), 0);
    EXPECT_EQ(asked, 0);
    for (int i = 0; i < 100 && asked == 0; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_EQ(asked, 1);
    PluginWindow::setQuitQuestion(nullptr);
}

}  // namespace
}  // namespace TQ::Host
