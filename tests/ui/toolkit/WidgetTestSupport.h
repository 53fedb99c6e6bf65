// Shared pieces of the widget tests: keys, a plain control that records what happens to it, and
// a popup presenter that answers from a script.
#pragma once

#include "ui/toolkit/Control.h"
#include "ui/toolkit/EditorSeams.h"

#include <string>
#include <vector>

namespace TQ::WidgetTest {

inline KeyCode key(int virtualKey, int modifiers = 0) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(virtualKey);
    k.modifiers = static_cast<std::uint8_t>(modifiers);
    return k;
}

inline KeyCode character(char c) {
    KeyCode k;
    k.character = static_cast<unsigned char>(c);
    k.translated = static_cast<std::uint8_t>(c);
    return k;
}

/// A control that logs its draws into a shared list and answers keys with its id.
class Probe : public Control {
public:
    Probe(int number, std::vector<int>* drawList = nullptr, Style* styleRecord = nullptr)
        : Control(DUVorudClass::kButton, styleRecord), id(number), drawn(drawList) {}

    using Control::draw;
    Value onKey(const KeyCode&) override {
        ++keys;
        setDirty(true);
        return Value::integer(id);
    }
    Value onMouse(Point, int flags) override {
        lastFlags = flags;
        ++mice;
        return Value::integer(id);
    }
    void draw(IDrawContext*, const Value& v, bool isFocused) override {
        if (drawn) drawn->push_back(id);
        lastValue = v.asInt();
        lastFocused = isFocused;
    }
    bool wantsArrowKeys() override { return arrows; }

    int id;
    std::vector<int>* drawn;
    int keys = 0;
    int mice = 0;
    int lastFlags = -1;
    int lastValue = -1;
    bool lastFocused = false;
    bool arrows = false;
};

/// Answers each popup with the next scripted number (-1 when the script is spent) and keeps the
/// menus it was shown.
class ScriptedMenus : public MenuPresenter {
public:
    int popup(const VSTMenu& menu) override {
        ++shown;
        lastEntries.clear();
        for (const auto& e : menu.getEntries()) lastEntries.push_back(e.text);
        lastPath = menu.getValue();
        if (answers.empty()) return -1;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<int> answers;
    std::vector<std::string> lastEntries;
    std::uint32_t lastPath = 0;
    int shown = 0;
};

}  // namespace TQ::WidgetTest
