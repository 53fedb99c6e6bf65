// Stand-ins the pattern editor panel's tests install: popups and side panels that say whether
// they are active or visible and record what reaches them, and an editor that records what the
// panel asks of it.
#pragma once

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "ui/pattern/editor/PatternEditorUI.h"

#include <memory>
#include <string>
#include <vector>

namespace TQ::test {

class FakePopup : public Control {
public:
    explicit FakePopup(std::string popupName) : Control(52, nullptr), name(std::move(popupName)) { visible = false; }
    using Control::draw;
    void draw(IDrawContext*, const Value&, bool) override {}
    void draw(IDrawContext*) override { ++draws; }
    Value onKey(const KeyCode&) override {
        got.push_back("key");
        return answer;
    }
    Value onMouse(Point, int) override {
        got.push_back("mouse");
        return answer;
    }
    Value onWheel(Point, float) override {
        got.push_back("wheel");
        return answer;
    }
    bool hitTest(const Point&, int) override { return true; }

    std::string name;
    Value answer = Value::integer(0);
    std::vector<std::string> got;
    int draws = 0;
};

class FakeEditor : public DUVorudEditor {
public:
    int commandForKey(const KeyCode& key, const char* context) override {
        asked.push_back(key);
        (void)context;
        for (const auto& [character, id] : bindings)
            if (key.character == character && key.virtualKey == 0) return id;
        return 0;
    }
    void cellMenu(Point at, DUVorudUI*) override { menus.push_back(at); }
    void focusPatternEditor(bool) override { ++focusReturns; }
    void refreshPlaybackState(int parts, int) override { refreshes.push_back(parts); }
    void openHelp(const char* page) override { helpPages.emplace_back(page ? page : ""); }

    std::vector<std::pair<int, int>> bindings;  // character -> command id
    std::vector<KeyCode> asked;
    std::vector<Point> menus;
    std::vector<int> refreshes;
    std::vector<std::string> helpPages;
    int focusReturns = 0;
};

// A detached engine over a song of the test's own, the editor and the panel on it.
struct PanelBench {
    explicit PanelBench(Rect area = {0, 0, 800, 600}) : engine(&song) {
        panel = std::make_unique<DUVorudPatternEditorUI>(area, &editor, &engine);
        panel->setRect(area);
        editor.focusedView = panel.get();
    }
    Module song;
    Engine engine;
    FakeEditor editor;
    std::unique_ptr<DUVorudPatternEditorUI> panel;
};

}  // namespace TQ::test
