/*
 * Checks key presses as data: how they are written as text, how a press is compared with a
 * shortcut, and how shortcut text is parsed back into a key. The three table tests run each row
 * through one call. Parsing depends on the published keyboard layout, which decides whether a
 * named character is what its modifiers really type. That layout is shared by the whole process,
 * so the last test, which replaces it, must put the US one back.
 */
#include "platform/keys/KeyCode.h"
#include "platform/keys/KeyboardLayout.h"
#include "tests/support/KeyCodes.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace TQ {
namespace {

using test::keyPress;

TEST(KeyCode, TextNamesModifiersKeysAndRepeats) {
    struct Case {
        KeyCode key;
        // Spells the key with its modifiers even where the press produced a character, so '4' with
        // Shift gives "Shift-4" instead of "$".
        bool forceName;
        bool withoutRepeat;
        const char* text;
    };
    // The arguments of keyPress are character, virtual key, modifier bits, produced character and
    // repeat. The bits are Shift 1, Alt 2, Cmd 4 and Ctrl 8, so 15 is all four. The repeat counts
    // extra presses: 1 reads "x 2" and 99 reads "x 100".
    const Case cases[] = {
        {keyPress('k', 0, 8, 255), false, false, "Ctrl-k"},  // the character as stored, lower case
        {keyPress(0, 40, 1, 0), false, false, "Shift-F1"},
        {keyPress(0, 47, 0, 0, 1), false, false, "F8 x 2"},
        {keyPress(0, 47, 0, 0, 1), false, true, "F8"},
        {keyPress('4', 0, 1, '$'), false, false, "$"},        // the press produces a character
        {keyPress('4', 0, 1, '$'), true, false, "Shift-4"},
        {keyPress('>', 0, 0, '>'), false, false, ">"},
        {keyPress(0, 0, 8, 0), false, false, "Ctrl-"},        // modifiers only
        {keyPress(0, 53, 15, 0), false, false, "Cmd-Ctrl-Alt-Shift-Scroll Lock"},
        // Past the 31 characters a fixed buffer would hold, the repeat suffix stays whole.
        {keyPress(0, 53, 15, 0, 99), false, false, "Cmd-Ctrl-Alt-Shift-Scroll Lock x 100"},
        {keyPress('a', 0, 2, 'a'), false, false, "Alt-a"},    // Alt: never a produced character
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.key.toString(c.forceName, c.withoutRepeat)) << c.text;
}

TEST(KeyCode, PressesMatchShortcutsByProducedCharacterOrByKeyAndModifiers) {
    struct Case {
        const char* what;
        KeyCode pressed;
        KeyCode bound;
        bool same;
    };
    // A produced character of 255 in the shortcut makes key and modifiers decide. Otherwise the
    // typed characters decide: '.' with Shift types '>' and so meets a shortcut for '>' that has
    // no modifiers.
    const Case cases[] = {
        {"typed symbol answers to whatever types it", keyPress('.', 0, 1, '>'), keyPress('>', 0, 0, '>'), true},
        {"lower-case z", keyPress('z', 0, 0, 'z'), keyPress('z', 0, 0, 255), true},
        {"Shift+Z produces Z, and the modifiers differ", keyPress('z', 0, 1, 'Z'), keyPress('z', 0, 0, 255), false},
        {"Alt-m needs exactly Alt", keyPress('m', 0, 2, 'm'), keyPress('m', 0, 2, 255), true},
        {"Alt-Shift-m is another key", keyPress('m', 0, 3, 'M'), keyPress('m', 0, 2, 255), false},
        {"virtual keys compare", keyPress(0, 47, 0, 0), keyPress(0, 47, 0, 0, 1), true},
        {"repeat counts take no part", keyPress(0, 47, 0, 0, 2), keyPress(0, 47, 0, 0), true},
        {"other virtual key", keyPress(0, 46, 0, 0), keyPress(0, 47, 0, 0), false},
        {"a shortcut naming no key matches only a bare press", keyPress(0, 0, 8, 0), keyPress(0, 0, 8, 0), true},
        {"produced character against a shortcut with 255", keyPress('4', 0, 1, '$'), keyPress('4', 0, 1, 255), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.same, KeyCode::matches(c.pressed, c.bound)) << c.what;
}

TEST(KeyBinding, ParsesPrefixesAnyCaseAndNamesExactlyTheLongestFirst) {
    struct Case {
        const char* text;
        int modifiers;
        int virtualKey;
        int character;
        // Stays the character itself if the layout types it under those modifiers or has no key
        // for it; 255 if the layout types something else.
        int translated;
    };
    const Case cases[] = {
        {"F10", 0, 49, 0, 0},             // not F1
        {"Page Down", 0, 16, 0, 0},
        {"NumPad 5", 0, 0, 0, 0},         // the key is called "Numpad 5"
        {"Numpad 5", 0, 29, 0, 0},
        {"ctrl-alt-Delete", 10, 22, 0, 0},
        {"Ctrl-alt-delete", 10, 0, 0, 0}, // names compare exactly
        {"Ctrl-", 8, 0, 0, 0},
        {"Shift-Ctrl-F1", 1, 55, 0, 0},   // "Ctrl" read as a key name
        {"F8 x 2", 0, 47, 0, 0},          // what follows a name is ignored
        {"$", 0, 0, '$', '$'},
        {"z", 0, 0, 'z', 'z'},
        {"Shift-4", 1, 0, '4', 255},      // Shift+4 types "$"
        {"Shift-=", 1, 0, '=', 255},
        {"Ctrl-k", 8, 0, 'k', 255},       // a control code
        {"Alt-m", 2, 0, 'm', 'm'},        // Alt changes nothing
        {"Cmd-x", 4, 0, 'x', 'x'},
        {"Shift-\xA7", 1, 0, 0xA7, 0xA7}, // no US key types it
        {"", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The repeat is passed in, not read from the text, so 3 must come back for each row, even
        // for "F8 x 2" and the empty text.
        const KeyCode k = KeyBinding::fromText(c.text, 3);
        EXPECT_EQ((std::array<int, 5>{c.modifiers, c.virtualKey, c.character, c.translated, 3}),
                  (std::array<int, 5>{k.modifiers, k.virtualKey, k.character, k.translated, k.repeat}))
            << '"' << c.text << '"';
    }
}

TEST(KeyboardLayout, ControlMakesControlCodesAsXDoesAndPublishedLayoutsTakeOver) {
    const KeyboardLayout& us = KeyboardLayout::us();
    EXPECT_EQ('A', us.typeWith('a', KeyModifier::kShift));
    EXPECT_EQ('+', us.typeWith('=', KeyModifier::kShift));
    EXPECT_EQ(0x01, us.typeWith('a', KeyModifier::kControl));
    // Digits do not follow the letters' rule: 'a' keeps its low five bits (0x61 to 0x01), but '3'
    // would then give 0x13, not 0x1B.
    EXPECT_EQ(0x00, us.typeWith('2', KeyModifier::kControl));
    EXPECT_EQ(0x1B, us.typeWith('3', KeyModifier::kControl));
    EXPECT_EQ(0x7F, us.typeWith('8', KeyModifier::kControl));
    EXPECT_EQ('-', us.typeWith('-', KeyModifier::kControl));  // no control code for "-"
    EXPECT_EQ('q', us.typeWith('q', KeyModifier::kAlt));
    // No key types it. The answer is -1 because 0 is a real result, as for Ctrl+2.
    EXPECT_EQ(-1, us.typeWith(0xA7, 0));

    // A layout where a key types "\xA7" and "\xB0" with Shift: "Shift-\xA7" then types something else.
    auto layout = std::make_unique<KeyboardLayout>(us);
    layout->setKey(200, 0xA7, 0xB0);
    KeyboardLayout::publish(std::move(layout));
    // Shift on that key now types 0xB0, not the 0xA7 named, hence 255.
    EXPECT_EQ(255, KeyBinding::fromText("Shift-\xA7").translated);
    EXPECT_EQ(0xA7, KeyBinding::fromText("\xA7").translated);
    // Without this, the parsing test's "Shift-\xA7" row would fail if it ran afterwards.
    KeyboardLayout::publish(std::make_unique<KeyboardLayout>(us));
    EXPECT_EQ(0xA7, KeyBinding::fromText("Shift-\xA7").translated);
}

}  // namespace
}  // namespace TQ
