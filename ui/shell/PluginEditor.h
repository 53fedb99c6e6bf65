// The plug-in's editor as the host drives it: the "Toolbar" frame in the host's window, the
// main window the first idle makes (outside the own host a top-level "Quorvenda" window below the
// toolbar; in the own host a child of the host's window), the hot keys, and keys to the focused
// view. The panels it shows are stand-ins until the pattern editor and the compact toolbar exist.
#pragma once

#include "engine/core/Plugin.h"
#include "platform/Desktop.h"
#include "ui/shell/EditorWindows.h"

#include <memory>
#include <string>
#include <vector>

namespace TQ {

/// Stands in for a panel that is not built yet (pattern editor, compact toolbar): draws the panel
/// frame with its title and records the input that reaches it.
class PanelSeam : public DUVorudUI {
public:
    PanelSeam(DUVorudEditor* owner, std::string title) : DUVorudUI(owner, nullptr), title_(std::move(title)) {}
    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    bool isActive() override { return false; }
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point p, int flags) override;
    Value onScroll(Point p, float distance) override;

    /// Mouse flags and scroll distances ("m101", "s+1"), and keys, in arrival order.
    std::vector<std::string> events;
    std::vector<KeyCode> keys;

private:
    std::string title_;
};

class PluginEditor : public DUVorudEditor, public Vst::AEffEditor {
public:
    explicit PluginEditor(IPlugin& plugin);
    ~PluginEditor() override;

    // Vst::AEffEditor
    bool getRect(Vst::ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    bool isOpen() override { return toolbar_ != nullptr; }
    void idle() override;
    bool onKeyDown(const Vst::VstKeyCode& key) override;
    bool onKeyUp(const Vst::VstKeyCode& key) override;

    // DUVorudEditor
    bool isOwnHost() override { return ownHost_; }

    void update();
    void createWindows(Window parent);
    void showMainWindow();
    void hideMainWindow();
    /// Keys from the host and from our windows: the focused view takes them unless a popup is open.
    bool handleKey(const KeyCode& key);

    X11MainFrame* mainWindow() { return main_.get(); }
    X11Frame* toolbarWindow() { return toolbar_.get(); }
    PanelSeam* patternPanel() { return pattern_.get(); }
    bool isShown() const { return shown_; }
    int hotKeyCount() const;
    /// How many changed screen settings the editor has answered.
    int dpiChanges() const { return dpiChanges_; }

    /// The rectangle a new top-level main window is given: the remembered one when at least
    /// 20 x 20 pixels of it lie on a screen of the size, else the default.
    static X11::Box placement(const X11::Box& remembered, const X11::Box& byDefault, int screenWidth, int screenHeight);

private:
    void toggleShown();
    void removeHotKeys();

    IPlugin& plugin_;
    bool ownHost_ = false;
    Vst::ERect rect_{};
    Window hostWindow_ = 0;
    std::unique_ptr<X11Frame> toolbar_;
    std::unique_ptr<X11MainFrame> main_;
    std::unique_ptr<PanelSeam> toolbarPanel_;
    std::unique_ptr<PanelSeam> pattern_;
    bool shown_ = true;
    bool focusLost_ = false;
    bool ready_ = true;
    int activeArea_ = -1;
    std::vector<int> hotKeys_;
    X11TimerService timers_;
    TimerService* previousTimers_ = nullptr;
    System::Desktop* previousDesktop_ = nullptr;
    bool servicesTaken_ = false;  // the two above hold what open replaced
    int dpiChanges_ = 0;
};

/// Installs the editor for the plug-ins made from now on.
void installPluginEditor();

}  // namespace TQ
