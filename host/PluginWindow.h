// The top-level window that shows the editor of one graph node's processor. The product
// plug-in's window is the program's main window as far as the user can see: closing it asks
// whether to quit. Every open window is in one list, so the graph code can close them all before
// the graph changes. Message thread only.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace TQ::Host {

class PluginWindow : public juce::DocumentWindow {
public:
    using Node = juce::AudioProcessorGraph::Node;

    /// The window of the node's editor: the newest open one that is not generic, else a new one
    /// (hidden, 400 x 300 or the editor's size, at (100, 100)) that the caller places and shows.
    /// A processor without an editor of its own gets JUCE's generic editor in a generic window.
    static PluginWindow* windowForNode(Node* node);
    /// Deletes every open window, the newest first; when there was one, lets pending messages run
    /// for 50 ms. Clear references to the product's window before calling.
    static void closeAll();
    /// The open windows, oldest first.
    static const juce::Array<PluginWindow*>& openWindows();

    /// Deletes every open window, the newest first, as the program quits: what they leave behind
    /// runs in the main loop before the quit it is about to post (no loop of its own; see askToQuit).
    static void closeAllToQuit();

    /// The quit question ("Quit Quorvenda..."): `confirmed` runs once the user confirms. It
    /// returns at once and the box waits without a loop of its own: JUCE's run loop on Linux does
    /// not survive a nested loop run from one of its callbacks (the outer one goes on through a
    /// list the inner one has freed), and every callback of the program's is one of those.
    static void askToQuit(std::function<void()> confirmed);
    /// Replaces the quit question (tests answer it at once, without a box); null restores the box.
    static void setQuitQuestion(std::function<bool()> question);

    ~PluginWindow() override;

    Node* ownerNode() const { return owner_.get(); }
    bool isGeneric() const { return generic_; }

    /// The product's window learns what to do before the program quits from its close button:
    /// clear the main window's reference to it.
    void setMainWindow(juce::Component* mainWindow, std::function<void()> forgetThisWindow);

    /// Command 1: borderless full screen on the window's display, or back to the frame and the
    /// size it had. Answers the new full-screen flag. Maximising is the window manager's own and
    /// never counts as full screen: a maximised window keeps its frame and its way back.
    bool toggleBorderlessFullScreen();
    /// Command 2 and the toggle's test: full screen by our toggle or the window manager's
    /// full-screen state.
    bool countsAsFullScreen();
    /// Before the first show: the window made smaller and moved as far as it needs to lie in the
    /// screen's work area (the frame the window manager adds is fitted once it is known, when
    /// the place settles).
    void keepInWorkArea();

    /// Also names the X window the way window managers' tools read it (_NET_WM_NAME).
    void setName(const juce::String& name) override;
    /// Shown at the place the program gave it: the window manager is told to keep it.
    void setVisible(bool shouldBeVisible) override;
    /// Called by the main window's timer: once the window manager has framed the window shown
    /// first, puts the frame where the program placed it if the manager put it elsewhere, the
    /// whole frame kept in the screen's work area (once).
    void settlePlace();
    void visibilityChanged() override;
    void moved() override;
    void closeButtonPressed() override;

private:
    PluginWindow(const juce::String& name, Node* node, juce::AudioProcessorEditor* editor, bool generic);

    Node::Ptr owner_;
    bool generic_ = false;
    juce::Component* mainWindow_ = nullptr;
    std::function<void()> forgetThisWindow_;
    // Borderless full screen by our toggle, and what the window was before it.
    bool borderless_ = false;
    bool framedBefore_ = true;
    // The place given before the first show, until the window manager's frame has been checked.
    std::optional<juce::Point<int>> placeToSettle_;
    // The frame has been fitted into the work area once (later moves are the user's).
    bool frameFitted_ = false;
    juce::Rectangle<int> boundsBefore_;

    JUCE_DECLARE_NON_COPYABLE(PluginWindow)
};

}  // namespace TQ::Host
