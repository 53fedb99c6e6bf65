// The process scheme reset to its defaults before each test, and small key helpers.
#pragma once

#include "platform/keys/KeyCode.h"
#include "tests/support/KeyCodes.h"
#include "ui/shell/DUVorudCommandScheme.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace TQ::test {

class DefaultSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheme().loadDefaults();
        // Set separately, since loadDefaults keeps the name.
        scheme().name = "Default";
        // Cleared after the load, so that a test counts only the conflicts it causes.
        commandConflicts().clear();
    }
    static DUVorudCommandScheme& scheme() { return DUVorudCommandScheme::Default(); }
    // Throws on an unknown path, so a mistyped one fails with its name and no null is used.
    static DUVorudCommand& command(const char* path) {
        DUVorudCommand* c = scheme().find(path);
        if (!c) throw std::runtime_error(std::string("no command ") + path);
        return *c;
    }
};

// A repeat of 0 is the first press.
inline KeyCode pressOf(const char* text, int repeat = 0) { return KeyBinding::fromText(text, repeat); }

}  // namespace TQ::test
