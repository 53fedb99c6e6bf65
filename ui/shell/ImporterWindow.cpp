// The song viewer's window (ImporterWindow.h).
#include "ui/shell/ImporterWindow.h"

// The editor's headers before the windows': X's headers define names the engine's use.
#include "ui/panels/FileBox.h"
#include "ui/shell/PluginEditor.h"
#include "ui/shell/EditorWindows.h"

namespace TQ {

namespace {

class X11ImporterWindow : public IWindow {
public:
    explicit X11ImporterWindow(const TopWindow::Spec& spec)
        : editor_(dynamic_cast<PluginEditor*>(spec.owner)),
          frame_(spec.owner, 0, X11::Box{spec.bounds.left, spec.bounds.top, spec.bounds.right, spec.bounds.bottom},
                 spec.title),
          keys_(spec.keys) {
        if (!frame_.valid()) return;
        frame_.setContent(spec.content);
        frame_.setDropHandler(spec.drops);
        // In manual key mode the viewer takes the keys its window receives; otherwise they are
        // the editor's, as in any frame of ours.
        frame_.keys = [this](const KeyCode& k) {
            if (editor_ && editor_->preferences().keyboardmode == 1 && keys_) keys_(k);
            else if (editor_) editor_->handleKey(k);
        };
        if (editor_)
            if (Window owner = editor_->mainWindowHandle()) frame_.window().setTransientFor(owner);
    }

    bool valid() const { return frame_.valid(); }
    void show(bool visible) override { frame_.window().show(visible); }
    bool isVisible() override { return frame_.window().visible(); }
    void setTitle(const std::string& title) override { frame_.window().setTitle(title); }
    IFrame* frame() override { return &frame_; }

private:
    PluginEditor* editor_;
    X11Frame frame_;
    std::function<void(const KeyCode&)> keys_;
};

class FileBoxList : public ViewerFileList {
public:
    void open(const std::string& folder) override {
        // Listed here, not by the box's loader: a key right after the load finds the list made.
        if (!box_) box_ = std::make_unique<DUVorudFileBox>(Rect{0, 0, 320, 240}, "", nullptr, FileBoxMode::songs);
        box_->openPath(folder, true);
    }
    std::string onKey(const KeyCode& key) override {
        if (!box_) return {};
        const Control::Value v = box_->onKey(key);
        return v.which() == Control::Value::kText && v.asText() ? v.asText() : std::string();
    }

private:
    std::unique_ptr<DUVorudFileBox> box_;
};

}  // namespace

std::unique_ptr<ViewerFileList> makeImporterFileList() { return std::make_unique<FileBoxList>(); }

std::unique_ptr<IWindow> makeImporterWindow(const TopWindow::Spec& spec) {
    auto window = std::make_unique<X11ImporterWindow>(spec);
    if (!window->valid()) return nullptr;
    return window;
}

}  // namespace TQ
