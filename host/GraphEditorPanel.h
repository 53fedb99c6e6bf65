// The graph editor: the processor graph as boxes (one per node) with pins (one per channel, MIDI
// last) joined by cables (one per connection). The user moves boxes and makes, moves and removes
// connections with the mouse; the graph decides what it accepts. Message thread only.
#pragma once

#include "host/FilterGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>

namespace TQ::Host {

class GraphEditorPanel;

/// One pin: an input (top edge) or output (bottom edge) channel of a node; MIDI is channel 4096.
class PinComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    PinComponent(FilterGraph& graph, juce::AudioProcessorGraph::NodeID node, int channel, bool isInput);

    const juce::AudioProcessorGraph::NodeID nodeId;
    const int channel;
    const bool isInput;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    GraphEditorPanel* panel() const;
    FilterGraph& graph_;
};

/// One box per graph node, sized for its pins and name, centred on the node's position.
class FilterComponent : public juce::Component {
public:
    FilterComponent(FilterGraph& graph, juce::AudioProcessorGraph::NodeID node);

    const juce::AudioProcessorGraph::NodeID nodeId;

    /// Re-reads the node (size, name, position, pins); a box whose node is gone deletes itself.
    void refreshFromNode();
    /// Panel coordinates of that pin's centre; `out` unchanged when there is no such pin.
    bool pinCentre(int channel, bool isInput, juce::Point<float>& out) const;
    /// The box's fill for its name.
    static juce::Colour colourForName(const juce::String& name);

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool hitTest(int x, int y) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    int inputCount() const noexcept { return numIns_; }
    int outputCount() const noexcept { return numOuts_; }

private:
    FilterGraph& graph_;
    int builtIns_ = -1, builtOuts_ = -1;
    int numIns_ = 0, numOuts_ = 0;
    juce::Point<int> dragOrigin_;
    bool dragged_ = false;
    juce::Font font_{13.0f, juce::Font::bold};
    juce::DropShadowEffect shadow_;
};

/// One cable per connection; a node ID of 0 means that end follows the mouse.
class ConnectorComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    explicit ConnectorComponent(FilterGraph& graph);

    juce::AudioProcessorGraph::NodeID sourceNode, destNode;
    int sourceChannel = 0, destChannel = 0;

    void setSource(juce::AudioProcessorGraph::NodeID node, int channel);
    void setDest(juce::AudioProcessorGraph::NodeID node, int channel);
    /// Where the moving end was last put (panel coordinates).
    void setLooseEnd(juce::Point<float> p);
    /// The two ends: the stored points, each replaced by its pin's centre when that box exists.
    void endPoints(juce::Point<float>& source, juce::Point<float>& dest) const;
    void refreshEnds();
    void fitToEnds();
    bool sameAs(const juce::AudioProcessorGraph::Connection& c) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool hitTest(int x, int y) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    GraphEditorPanel* panel() const;
    FilterGraph& graph_;
    juce::Point<float> lastSource_, lastDest_;
    juce::Path linePath_, hitPath_;
    bool dragging_ = false;
};

class GraphEditorPanel : public juce::Component, public juce::ChangeListener {
public:
    explicit GraphEditorPanel(FilterGraph& graph);
    ~GraphEditorPanel() override;

    /// Called on the panel's change messages (graph or device manager), after the update.
    std::function<void()> onChange;
    /// A right click on free space inside a main window: the place as fractions of the panel.
    /// The main window's plug-in menu is offered there; nothing happens without a main window.
    std::function<void(double x, double y)> onPluginMenu;

    void updateComponents();
    FilterComponent* findBoxForNode(juce::AudioProcessorGraph::NodeID node) const;
    PinComponent* findPinAtPoint(juce::Point<int> panelPoint) const;
    void startCableDrag(juce::AudioProcessorGraph::NodeID sourceNode, int sourceChannel,
                        juce::AudioProcessorGraph::NodeID destNode, int destChannel, const juce::MouseEvent& e);
    void moveCableDrag(const juce::MouseEvent& e);
    void finishCableDrag(const juce::MouseEvent& e);
    ConnectorComponent* draggedCable() const noexcept { return dragged_.get(); }

    void resized() override { updateComponents(); }
    void mouseDown(const juce::MouseEvent& e) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    FilterGraph& graph() noexcept { return graph_; }

private:
    FilterGraph& graph_;
    std::unique_ptr<ConnectorComponent> dragged_;
};

/// The tip of a pin, as the graph names its channels.
juce::String pinTooltip(FilterGraph& graph, juce::AudioProcessorGraph::NodeID node, int channel, bool isInput);

/// Calls `changed` when the component starts or stops showing, its own visibility or that of a
/// window around it changed: for a component's periodic work, which nobody needs while it is hidden.
class ShowingWatch : public juce::ComponentMovementWatcher {
public:
    ShowingWatch(juce::Component& watched, std::function<void()> changed)
        : juce::ComponentMovementWatcher(&watched), changed_(std::move(changed)) {}
    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override { changed_(); }
    void componentVisibilityChanged() override { changed_(); }
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    std::function<void()> changed_;
};

/// One line at the foot of the settings: the tooltip of what the mouse is over. It polls the
/// mouse only while it shows: the hidden main window's bar wakes nobody.
class TooltipBar : public juce::Component, private juce::Timer {
public:
    TooltipBar();
    void paint(juce::Graphics& g) override;
    /// One poll of the mouse (the timer's, every 100 ms).
    void timerCallback() override;
    const juce::String& tip() const noexcept { return tip_; }
    /// Whether it polls the mouse now.
    bool polling() const noexcept { return isTimerRunning(); }

private:
    void updatePolling();

    juce::String tip_;
    ShowingWatch watch_{*this, [this] { updatePolling(); }};
};

}  // namespace TQ::Host
