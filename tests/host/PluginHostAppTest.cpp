// The application's answers to the library's commands that need no window: the full-screen flag
// and the two always-zero words handed out by address, and nothing for unknown commands.
#include "host/PluginHostApp.h"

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

}  // namespace
}  // namespace TQ::Host
