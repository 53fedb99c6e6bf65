// Ends the plug-in editor's splash as a person does, for window tests that look at the editor
// under it: once the library the editor's first update started has loaded, a key through the
// host's key call, then the host's idles until the splash has faded out and handed over; the
// help the hand-over opens is closed.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/VstTestHost.h"
#include "ui/shell/PluginEditor.h"

#include "platform/x11/Connection.h"

#include <unistd.h>

#include <chrono>
#include <functional>

namespace TQ::test::splashend {

inline bool idleEditorUntil(VstTestHost& host, const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        host.idleEditor();
        if (done()) return true;
        if (X11::Connection::display()) X11::Connection::waitForEvent(20);
        else usleep(20000);
    }
    return done();
}

inline ::testing::AssertionResult endSplash(VstTestHost& host, PluginEditor& editor) {
    using namespace std::chrono_literals;
    if (!idleEditorUntil(
            host, [&] { return !editor.engine().libraryLoading(); }, 120s))
        return ::testing::AssertionFailure() << "the library did not load within two minutes";
    host.dispatch(Vst::EffectOpcode::editKeyDown, 'x', 0, nullptr, 0);
    if (!idleEditorUntil(
            host, [&] { return !editor.splash().isVisible(); }, 10s))
        return ::testing::AssertionFailure() << "the splash did not end and fade out within 10 s of a key";
    host.idleEditor();  // the hand-over runs at the update after the fade
    // The hand-over opens the help's welcome beside the editor: these tests look at the editor
    // alone, so it is closed as the live link's "HELP 0" closes it.
    if (editor.mainWindow()) editor.mainWindow()->showHelp(nullptr, 0);
    host.idleEditor();
    return ::testing::AssertionSuccess();
}

}  // namespace TQ::test::splashend
