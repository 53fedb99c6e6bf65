// The "Keyboard Shortcuts" panel: the command tree with each command's shortcuts and the
// commands that share its keys; a shortcut is recorded by pressing it, then confirmed. Edits go
// to the process scheme at once; the whole scheme can be loaded, saved or reset.
#pragma once

#include "platform/keys/KeyCode.h"
#include "ui/toolkit/Panel.h"
#include "ui/toolkit/TreeView.h"

#include <string>
#include <vector>

namespace TQ {

class DUVorudCommand;

class DUVorudKeyboardUI2 : public DUVorudUI, public Timer {
public:
    static constexpr int kRecordTicks = 40;  // 50 ms each: recording ends 2 s after the last key

    explicit DUVorudKeyboardUI2(DUVorudEditor* owner);
    ~DUVorudKeyboardUI2() override;

    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    Value onKey(const KeyCode& key) override;
    bool isActive() override { return visible || countdown >= 0; }
    void onTimer() override;

    /// Asks, then puts the default shortcuts back.
    void loadDefaults();
    void loadScheme();
    /// Writes the scheme to the chosen file through a temporary file renamed over it.
    void saveScheme();

    /// The command shown on the right: the tree's selected node's (the root when none).
    const DUVorudCommand* selectedCommand();
    /// Selects the node of a command path ("" the root); false when the tree has none.
    bool selectPath(const std::string& path);
    /// The list rows as drawn: the shortcuts' texts, then "(new shortcut)".
    std::vector<std::string> rows();
    /// The status text of the recorded key.
    std::string recordedText() const;

    DUVorudTreeview tree;
    int listRow = 0;      // the list's selected row
    int focus = 0;        // 0 tree, 1 list, 2 file buttons, 3 defaults
    int fileButton = 0;   // 0 "Load", 1 "Save"
    int countdown = -1;   // -1 browsing, 1..40 recording, 0 confirming
    KeyCode recorded{};
    std::string folder;   // where scheme files were last chosen
    bool visible = true;

private:
    void rebuildTree();
    void assign();
    TreeNodeT* schemeNode_ = nullptr;
};

}  // namespace TQ
