#include "host/PluginWindow.h"

#include "host/ScheduledEditor.h"
#include "host/X11WindowForms.h"

#include <memory>
#include <utility>

namespace TQ::Host {

namespace {

juce::Array<PluginWindow*>& windows() {
    static juce::Array<PluginWindow*> list;
    return list;
}

std::function<bool()>& quitQuestion() {
    static std::function<bool()> question;
    return question;
}

juce::Rectangle<int> displayAreaAround(juce::Rectangle<int> bounds) {
    const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
    if (const juce::Displays::Display* display = displays.getDisplayForPoint(bounds.getCentre()))
        return display->totalArea;
    if (const juce::Displays::Display* main = displays.getPrimaryDisplay()) return main->totalArea;
    return bounds;
}

}  // namespace

PluginWindow* PluginWindow::windowForNode(Node* node) {
    if (!node || !node->getProcessor()) return nullptr;
    for (int i = windows().size(); --i >= 0;) {
        PluginWindow* w = windows()[i];
        if (w->owner_.get() == node && !w->generic_) return w;
    }
    juce::AudioProcessor* processor = node->getProcessor();
    bool generic = false;
    juce::AudioProcessorEditor* editor = processor->getActiveEditor();
    // A plug-in that says when its editor's idle is due gets it then, not on JUCE's fixed beat.
    if (!editor) editor = ScheduledEditor::create(*processor).release();
    if (!editor) editor = processor->createEditorIfNeeded();
    if (!editor) {
        editor = new juce::GenericAudioProcessorEditor(*processor);
        generic = true;
    }
    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*>(processor)) editor->setName(instance->getName());
    return new PluginWindow(editor->getName(), node, editor, generic);
}

PluginWindow::PluginWindow(const juce::String& name, Node* node, juce::AudioProcessorEditor* editor, bool generic)
    : juce::DocumentWindow(name, juce::Colour(0xFFADD8E6), juce::DocumentWindow::allButtons, true),
      owner_(node),
      generic_(generic) {
    setSize(400, 300);
    setContentOwned(editor, true);
    setTopLeftPosition(100, 100);
    setVisible(false);
    windows().add(this);
}

PluginWindow::~PluginWindow() {
    // However the window goes (its close button, closeAll, shutdown), the main window must not
    // keep its address.
    if (forgetThisWindow_) forgetThisWindow_();
    windows().removeFirstMatchingValue(this);
    clearContentComponent();
}

const juce::Array<PluginWindow*>& PluginWindow::openWindows() { return windows(); }

void PluginWindow::closeAllToQuit() {
    while (!windows().isEmpty()) delete windows().getLast();
}

void PluginWindow::closeAll() {
    if (windows().isEmpty()) return;
    closeAllToQuit();
    // Lets the messages the editors left behind run while nothing else takes input.
    juce::Component modal;
    modal.enterModalState(false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    modal.exitModalState(0);
}

void PluginWindow::askToQuit(std::function<void()> confirmed) {
    // One question at a time: a second close while the box shows (the title bar's button again,
    // the library's quit command) is answered by the open box.
    static bool asking = false;
    if (asking) return;
    asking = true;
    if (quitQuestion()) {
        const bool yes = quitQuestion()();
        asking = false;
        if (yes && confirmed) confirmed();
        return;
    }
    juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::NoIcon, "Quit Quorvenda...",
                                       "Any unsaved changes will be lost. Are you sure?", "Confirm", "Cancel", nullptr,
                                       juce::ModalCallbackFunction::create([confirmed](int result) {
                                           asking = false;
                                           if (result != 0 && confirmed) confirmed();
                                       }));
}

void PluginWindow::setQuitQuestion(std::function<bool()> question) { quitQuestion() = std::move(question); }

void PluginWindow::setMainWindow(juce::Component* mainWindow, std::function<void()> forgetThisWindow) {
    mainWindow_ = mainWindow;
    forgetThisWindow_ = std::move(forgetThisWindow);
}

bool PluginWindow::countsAsFullScreen() { return borderless_ || hasFullScreenState(*this); }

bool PluginWindow::toggleBorderlessFullScreen() {
    if (!countsAsFullScreen()) {
        framedBefore_ = hasFrame(*this);
        boundsBefore_ = getBounds();
        setFrame(*this, false);
        setFullScreenState(*this, true);
        // Without a window manager nobody else sizes it; with one, it does, and keeps the size to
        // go back to.
        if (!windowManagerRuns()) setBounds(displayAreaAround(getScreenBounds()));
        borderless_ = true;
        return true;
    }
    // A window maximised before stays so: only the full screen is left.
    setFullScreenState(*this, false);
    setFrame(*this, framedBefore_);
    borderless_ = false;
    if (!windowManagerRuns() && !boundsBefore_.isEmpty()) setBounds(boundsBefore_);
    return false;
}

void PluginWindow::keepInWorkArea() {
    const juce::Rectangle<int> area = workArea();
    if (!area.isEmpty()) setBounds(getBounds().constrainedWithin(area));
}

void PluginWindow::setName(const juce::String& name) {
    juce::DocumentWindow::setName(name);
    setWindowManagerName(*this, name);
}

void PluginWindow::setVisible(bool shouldBeVisible) {
    // JUCE marks a place as the program's only when it moves the window, and each configure
    // event after that rewrites the size hints without it: a window mapped later would be put
    // wherever the window manager likes.
    if (shouldBeVisible && !isVisible() && isOnDesktop()) {
        keepPlaceOnMap(*this);
        // JUCE may rewrite the size hints before the window manager reads them (a configure event
        // it handles in between, more likely on a loaded machine): the place is checked again
        // once the window is framed.
        if (!placeToSettle_ && getPeer() && !getPeer()->getFrameSizeIfPresent()) placeToSettle_ = getPosition();
    }
    juce::DocumentWindow::setVisible(shouldBeVisible);
}

void PluginWindow::settlePlace() {
    if (!isVisible()) return;
    if (placeToSettle_) {
        if (settleFrameAt(*this, *placeToSettle_)) placeToSettle_.reset(), frameFitted_ = true;
    } else if (!frameFitted_) {
        // Shown with its frame known at once: only the fit into the work area is left.
        frameFitted_ = fitFrameInWorkArea(*this);
    }
}

void PluginWindow::visibilityChanged() {
    // A native title bar or a frame change makes a new X window: name it again when shown.
    if (isVisible()) setWindowManagerName(*this, getName());
    juce::DocumentWindow::visibilityChanged();
}

void PluginWindow::moved() {
    if (owner_) {
        owner_->properties.set("uiLastX", getX());
        owner_->properties.set("uiLastY", getY());
    }
    juce::DocumentWindow::moved();
}

void PluginWindow::closeButtonPressed() {
    juce::AudioProcessor* processor = owner_ ? owner_->getProcessor() : nullptr;
    if (!dynamic_cast<juce::AudioPluginInstance*>(processor)) return;
    juce::AudioProcessorEditor* editor = processor->getActiveEditor();
    // A plug-in without an editor of its own shows JUCE's generic one, which its processor does not
    // count as active: it is this window's editor all the same, named after the plug-in.
    if (!editor) editor = dynamic_cast<juce::AudioProcessorEditor*>(getContentComponent());
    if (editor && editor->getName().startsWith("Quorvenda")) {
        askToQuit([window = juce::Component::SafePointer<PluginWindow>(this)] {
            // Closing deletes this window: nothing of it is used after. The main window forgets it
            // first, once: the destructor has nothing left to tell it.
            if (window && window->mainWindow_ && window->forgetThisWindow_)
                std::exchange(window->forgetThisWindow_, nullptr)();
            closeAllToQuit();
            if (juce::JUCEApplicationBase* app = juce::JUCEApplicationBase::getInstance()) app->quit();
        });
        return;
    }
    delete this;
}

}  // namespace TQ::Host
