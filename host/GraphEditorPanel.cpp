/*
 * Shows a processor graph as boxes, pins and cables and turns mouse gestures into edits of that
 * graph. The graph holds the state: updateComponents() brings the components in line with it on
 * change messages, on resizing and while a box is dragged. Boxes are handled before cables there,
 * because a cable finds its ends through the panel's boxes and their pins. Pins and cables both
 * hand a cable drag to the panel's start, move and finish calls, in that order, and the panel owns
 * the cable meanwhile. A separate bar polls the mouse for tooltips while it shows.
 */
#include "host/GraphEditorPanel.h"

#include "host/GraphLayout.h"
#include "host/MainHostWindow.h"

#include <algorithm>
#include <cmath>

namespace TQ::Host {

namespace {
using NodeID = juce::AudioProcessorGraph::NodeID;
using Connection = juce::AudioProcessorGraph::Connection;

const juce::Colour kMidiColour(0xFF84C2C2);
const juce::Colour kAudioColour(0xFF84A8C2);
constexpr int kPin = Layout::kPinSize;
constexpr int kMidi = Layout::kMidiChannel;
}  // namespace

juce::String pinTooltip(FilterGraph& graph, NodeID node, int channel, bool isInput) {
    const FilterGraph::Node::Ptr n = graph.nodeForId(node);
    // A node that has left the graph gives an empty tip.
    if (!n) return {};
    // MIDI is answered before the processor is asked, since 4096 is a marker and not an index into
    // its audio channels.
    if (channel == kMidi) return isInput ? "MIDI Input" : "MIDI Output";
    auto* processor = n->getProcessor();
    juce::String name;
    // The per-channel names are what a VST plug-in reports for its pins; JUCE 7 keeps them only
    // behind these deprecated calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!isInput) {
        name = processor->getOutputChannelName(channel);
    } else if (dynamic_cast<juce::AudioProcessorGraph::AudioGraphIOProcessor*>(processor)) {
        // The device's side: the name of the open device's active output channel.
        name = graph.outputChannelName(channel);
    } else {
        name = processor->getInputChannelName(channel);
    }
#pragma GCC diagnostic pop
    // Channels count from 0 but the fallback text counts from 1: unnamed input channel 0 reads
    // "Input 1".
    if (name.isEmpty()) name = (isInput ? "Input " : "Output ") + juce::String(channel + 1);
    return name;
}

// A pin's parent is its box, so this search climbs past it to the panel. It gives null outside a
// panel, hence the checks in the mouse handlers.
GraphEditorPanel* PinComponent::panel() const { return findParentComponentOfClass<GraphEditorPanel>(); }
GraphEditorPanel* ConnectorComponent::panel() const { return findParentComponentOfClass<GraphEditorPanel>(); }

//==============================================================================
PinComponent::PinComponent(FilterGraph& graph, NodeID node, int ch, bool input)
    : nodeId(node), channel(ch), isInput(input), graph_(graph) {
    // The text is read once, here; a pin shows a new name only after its box has rebuilt its pins.
    setTooltip(pinTooltip(graph_, node, ch, input));
    setSize(kPin, kPin);
}

void PinComponent::paint(juce::Graphics& g) {
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    juce::Path p;
    p.addEllipse(w * 0.25f, h * 0.25f, w * 0.5f, h * 0.5f);
    // The stem points at the box's body: down from an input pin on the top edge, up from an output
    // pin on the bottom edge.
    p.addRectangle(w * 0.4f, isInput ? 0.5f * h : 0.0f, w * 0.2f, h * 0.5f);
    g.setColour(channel == kMidi ? kMidiColour : kAudioColour);
    g.fillPath(p);
}

// This pin becomes the fixed end and the other end gets the empty node ID, which marks it as
// loose. Both ends receive this pin's channel, so a cable pulled from a MIDI pin has the MIDI
// colour from the start.
void PinComponent::mouseDown(const juce::MouseEvent& e) {
    if (auto* p = panel())
        p->startCableDrag(isInput ? NodeID() : nodeId, channel, isInput ? nodeId : NodeID(), channel, e);
}
void PinComponent::mouseDrag(const juce::MouseEvent& e) {
    if (auto* p = panel()) p->moveCableDrag(e);
}
// A click without movement also ends here: the drop then lands on the pin the cable started from,
// whose direction does not fit the loose end, so nothing is connected.
void PinComponent::mouseUp(const juce::MouseEvent& e) {
    if (auto* p = panel()) p->finishCableDrag(e);
}

//==============================================================================
FilterComponent::FilterComponent(FilterGraph& graph, NodeID node) : nodeId(node), graph_(graph) {
    shadow_.setShadowProperties(juce::DropShadow(juce::Colour(0x7F000000), 3, {0, 1}));
    // The component keeps only a pointer to the effect, so the shadow must be a member that lives
    // as long as the box.
    setComponentEffect(&shadow_);
}

juce::Colour FilterComponent::colourForName(const juce::String& name) {
    // The exact name is tested first; the prefix test after it is case-sensitive.
    if (name == "Quorvenda") return juce::Colours::white;
    return name.startsWith("MIDI") ? kMidiColour : kAudioColour;
}

void FilterComponent::refreshFromNode() {
    // The counted pointer keeps the node and its processor alive until this method returns.
    const FilterGraph::Node::Ptr node = graph_.nodeForId(nodeId);
    if (!node) {
        // The node is gone: so is its box (the panel's update reaches no member after this).
        delete this;
        return;
    }
    auto* processor = node->getProcessor();
    // MIDI takes one pin whatever its channels: a stereo input that also accepts MIDI gives 3.
    numIns_ = processor->getTotalNumInputChannels() + (processor->acceptsMidi() ? 1 : 0);
    numOuts_ = processor->getTotalNumOutputChannels() + (processor->producesMidi() ? 1 : 0);

    const juce::String name = processor->getName();
    const int textWidth = juce::roundToInt(font_.getStringWidthFloat(name));
    const Layout::Point size = Layout::boxSize(numIns_, numOuts_, textWidth);
    setSize(size.x, size.y);
    setName(name);

    int pw = 0, ph = 0;
    // Positions are fractions of the parent, so its size is needed; a box without a parent is
    // placed by the primary display's usable area instead.
    if (auto* parent = getParentComponent()) {
        pw = parent->getWidth();
        ph = parent->getHeight();
    } else {
        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        pw = area.getWidth();
        ph = area.getHeight();
    }
    const double x = node->properties.getWithDefault("x", 0.0);
    const double y = node->properties.getWithDefault("y", 0.0);
    // The size must be set by now, because the stored position is the box's centre. With x = 0.5,
    // a panel 800 wide and a box 120 wide, the left edge is 400 - 60 = 340.
    const Layout::Point topLeft = Layout::boxTopLeft(x, y, getWidth(), getHeight(), pw, ph);
    setTopLeftPosition(topLeft.x, topLeft.y);

    // Pins are rebuilt only when a count changes, which keeps a pin alive through the updates that
    // run while the mouse holds it. The initial -1 forces the first build.
    if (numIns_ != builtIns_ || numOuts_ != builtOuts_) {
        builtIns_ = numIns_;
        builtOuts_ = numOuts_;
        deleteAllChildren();
        for (int i = 0; i < processor->getTotalNumInputChannels(); ++i)
            addAndMakeVisible(new PinComponent(graph_, nodeId, i, true));
        if (processor->acceptsMidi()) addAndMakeVisible(new PinComponent(graph_, nodeId, kMidi, true));
        for (int i = 0; i < processor->getTotalNumOutputChannels(); ++i)
            addAndMakeVisible(new PinComponent(graph_, nodeId, i, false));
        if (processor->producesMidi()) addAndMakeVisible(new PinComponent(graph_, nodeId, kMidi, false));
        // The setSize() above ran before these pins existed, so they still need placing.
        resized();
    }
}

void FilterComponent::resized() {
    for (auto* child : getChildren()) {
        if (auto* pin = dynamic_cast<PinComponent*>(child)) {
            const int total = pin->isInput ? numIns_ : numOuts_;
            pin->setBounds(Layout::pinLeft(pin->channel, total, getWidth()), pin->isInput ? 0 : getHeight() - kPin,
                           kPin, kPin);
        }
    }
}

// A pin's position is relative to its box, so the box's own is added: a box at x = 200 with a pin
// at 42 gives 200 + 42 + 8 = 250.
bool FilterComponent::pinCentre(int channel, bool isInput, juce::Point<float>& out) const {
    for (auto* child : getChildren()) {
        if (auto* pin = dynamic_cast<PinComponent*>(child); pin && pin->channel == channel && pin->isInput == isInput) {
            out = {static_cast<float>(getX() + pin->getX() + kPin / 2),
                   static_cast<float>(getY() + pin->getY() + kPin / 2)};
            return true;
        }
    }
    return false;
}

void FilterComponent::paint(juce::Graphics& g) {
    g.setColour(colourForName(getName()));
    g.fillRoundedRectangle(4.0f, static_cast<float>(kPin), static_cast<float>(getWidth() - 8),
                           static_cast<float>(getHeight() - 2 * kPin), 3.0f);
    g.setColour(juce::Colours::black);
    g.setFont(font_);
    g.drawFittedText(getName(), getLocalBounds().reduced(4, 2), juce::Justification::centred, 2);
}

// Pins count with their whole square. Elsewhere only the body does, so clicks in the empty strips
// between pins pass to what lies behind the box.
bool FilterComponent::hitTest(int x, int y) {
    for (auto* child : getChildren())
        if (child->getBounds().contains(x, y)) return true;
    return x >= 3 && x < getWidth() - 6 && y >= kPin && y < getHeight() - kPin;
}

void FilterComponent::mouseDown(const juce::MouseEvent&) {
    // Screen coordinates stay valid while the box moves, so each drag event adds the whole
    // distance to one fixed origin and no rounding builds up.
    dragOrigin_ = getScreenPosition();
    dragged_ = false;
    toFront(true);
}

void FilterComponent::mouseDrag(const juce::MouseEvent& e) {
    // A drag with the popup-menu button must not move the box.
    if (e.mods.isPopupMenu()) return;
    auto* parent = getParentComponent();
    if (!parent) return;
    juce::Point<int> pos = dragOrigin_ + juce::Point<int>(e.getDistanceFromDragStartX(), e.getDistanceFromDragStartY());
    pos = parent->getLocalPoint(nullptr, pos);
    double x = 0, y = 0;
    Layout::nodePositionOfBox(pos.x, pos.y, getWidth(), getHeight(), parent->getWidth(), parent->getHeight(), x, y);
    // The box is not moved directly: the new fractions go into the graph, and the panel's update
    // below reads them back and also refits the attached cables.
    graph_.setNodePosition(nodeId, x, y);
    dragged_ = true;
    if (auto* panel = dynamic_cast<GraphEditorPanel*>(parent)) panel->updateComponents();
}

void FilterComponent::mouseUp(const juce::MouseEvent&) {
    // The graph is marked once per finished drag, not for every mouse movement, and a plain click
    // leaves it unmarked.
    if (dragged_) graph_.markChanged();
    dragged_ = false;
}

//==============================================================================
ConnectorComponent::ConnectorComponent(FilterGraph& graph) : graph_(graph) { setAlwaysOnTop(true); }

// Refitting looks up pins through the panel, so it is done only when the end really changes.
void ConnectorComponent::setSource(NodeID node, int channel) {
    if (sourceNode != node || sourceChannel != channel) {
        sourceNode = node;
        sourceChannel = channel;
        fitToEnds();
    }
}

void ConnectorComponent::setDest(NodeID node, int channel) {
    if (destNode != node || destChannel != channel) {
        destNode = node;
        destChannel = channel;
        fitToEnds();
    }
}

// Only stores the point; the caller must call fitToEnds() to redraw. With a fixed source the point
// goes to the destination end.
void ConnectorComponent::setLooseEnd(juce::Point<float> p) {
    if (sourceNode == NodeID()) lastSource_ = p;
    else lastDest_ = p;
}

bool ConnectorComponent::sameAs(const Connection& c) const {
    return c.source.nodeID == sourceNode && c.source.channelIndex == sourceChannel &&
           c.destination.nodeID == destNode && c.destination.channelIndex == destChannel;
}

void ConnectorComponent::endPoints(juce::Point<float>& source, juce::Point<float>& dest) const {
    source = lastSource_;
    dest = lastDest_;
    if (auto* p = panel()) {
        // A loose end has no box and pinCentre() leaves its argument alone on failure, so in both
        // cases the stored point stays.
        if (auto* box = p->findBoxForNode(sourceNode)) box->pinCentre(sourceChannel, false, source);
        if (auto* box = p->findBoxForNode(destNode)) box->pinCentre(destChannel, true, dest);
    }
}

void ConnectorComponent::refreshEnds() {
    juce::Point<float> s, d;
    endPoints(s, d);
    // Updates run often during a box drag; cables whose ends did not move are left as they are.
    if (s != lastSource_ || d != lastDest_) fitToEnds();
}

void ConnectorComponent::fitToEnds() {
    juce::Point<float> s, d;
    endPoints(s, d);
    const Layout::Rect r = Layout::cableBounds(s.x, s.y, d.x, d.y);
    const juce::Rectangle<int> bounds(r.x, r.y, r.w, r.h);
    // setBounds() would not call resized() for equal bounds, yet the curve may differ: a cable
    // flipped from one diagonal to the other keeps the same rectangle.
    if (bounds == getBounds()) resized();
    else setBounds(bounds);
    repaint();
}

void ConnectorComponent::resized() {
    juce::Point<float> s, d;
    endPoints(s, d);
    // The stored ends are in panel coordinates, while the paths below are relative to this
    // component, hence the subtraction of its position.
    lastSource_ = s;
    lastDest_ = d;
    s -= getPosition().toFloat();
    d -= getPosition().toFloat();
    juce::Path curve;
    curve.startNewSubPath(s);
    // Each control point sits straight above or below its own end, so the cable leaves both pins
    // vertically. From (0, 0) to (100, 100) they are (0, 33) and (100, 66).
    curve.cubicTo(s.x, s.y + (d.y - s.y) * 0.33f, d.x, s.y + (d.y - s.y) * 0.66f, d.x, d.y);
    hitPath_.clear();
    // The path for hits is wider than the 2.5 pixel line, so a thin cable is easy to grab.
    juce::PathStrokeType(8.0f).createStrokedPath(hitPath_, curve);
    linePath_.clear();
    juce::PathStrokeType(2.5f).createStrokedPath(linePath_, curve);
    linePath_.setUsingNonZeroWinding(true);
}

void ConnectorComponent::paint(juce::Graphics& g) {
    // Either channel is enough, so the colour holds while one end is loose.
    g.setColour(sourceChannel == kMidi || destChannel == kMidi ? kMidiColour : kAudioColour);
    g.fillPath(linePath_);
}

// The bounds are a rectangle that can cover boxes and other cables; only points close to the curve
// may take the mouse.
bool ConnectorComponent::hitTest(int x, int y) {
    const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
    if (!hitPath_.contains(p, 1.0f)) return false;
    // Clicks near a pin belong to the pin.
    const juce::Point<float> offset = getPosition().toFloat();
    return p.getDistanceFrom(lastSource_ - offset) > 7.0f && p.getDistanceFrom(lastDest_ - offset) > 7.0f;
}

void ConnectorComponent::mouseDown(const juce::MouseEvent&) { dragging_ = false; }

void ConnectorComponent::mouseDrag(const juce::MouseEvent& e) {
    auto* p = panel();
    if (!p) return;
    if (dragging_) {
        p->moveCableDrag(e);
        return;
    }
    // A plain click must not detach the cable, so nothing happens before a real drag.
    if (!e.mouseWasDraggedSinceMouseDown()) return;
    dragging_ = true;
    // getConnections() returns its own list, so removing from the graph inside the loop is
    // allowed. The connection goes now; if the drop adds none, it stays removed.
    for (const Connection& c : graph_.getGraph().getConnections())
        if (sameAs(c)) graph_.getGraph().removeConnection(c);
    graph_.markChanged();
    juce::Point<float> s, d;
    endPoints(s, d);
    const juce::Point<float> at = e.getEventRelativeTo(p).position;
    // The end nearer to the pointer comes loose and the other stays on its pin. Both points are in
    // panel coordinates.
    if (at.getDistanceFrom(s) < at.getDistanceFrom(d))
        p->startCableDrag(NodeID(), sourceChannel, destNode, destChannel, e);
    else p->startCableDrag(sourceNode, sourceChannel, NodeID(), destChannel, e);
}

void ConnectorComponent::mouseUp(const juce::MouseEvent& e) {
    // The finish call deletes the dragged cable, which is normally this component, so no member
    // may be touched after it.
    if (dragging_)
        if (auto* p = panel()) p->finishCableDrag(e);
}

//==============================================================================
GraphEditorPanel::GraphEditorPanel(FilterGraph& graph) : graph_(graph) {
    setOpaque(false);
    graph_.addChangeListener(this);
}

GraphEditorPanel::~GraphEditorPanel() {
    graph_.removeChangeListener(this);
    // The dragged cable is also a child of the panel. Releasing it first removes it from the
    // children, so deleteAllChildren() cannot delete it a second time.
    dragged_.reset();
    deleteAllChildren();
}

void GraphEditorPanel::changeListenerCallback(juce::ChangeBroadcaster*) {
    updateComponents();
    if (onChange) onChange();
}

void GraphEditorPanel::updateComponents() {
    // Boxes and cables may be deleted in these loops, which drops them from the child list;
    // counting down keeps the indices still to come valid.
    for (int i = getNumChildComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<FilterComponent*>(getChildComponent(i))) box->refreshFromNode();

    const auto connections = graph_.getGraph().getConnections();
    for (int i = getNumChildComponents(); --i >= 0;) {
        auto* cable = dynamic_cast<ConnectorComponent*>(getChildComponent(i));
        // The dragged cable matches no connection while one end is loose and would be deleted here
        // under the mouse.
        if (!cable || cable == dragged_.get()) continue;
        const bool inGraph = std::any_of(connections.begin(), connections.end(),
                                         [cable](const Connection& c) { return cable->sameAs(c); });
        if (inGraph) cable->refreshEnds();
        else delete cable;
    }

    for (int i = graph_.getNumNodes(); --i >= 0;) {
        const FilterGraph::Node::Ptr node = graph_.nodeAt(i);
        if (!node || findBoxForNode(node->nodeID)) continue;
        auto* box = new FilterComponent(graph_, node->nodeID);
        box->setSize(150, 60);
        // The box is added before it is refreshed, so that it is placed by the panel's size and
        // not the display's. The size above is only provisional.
        addAndMakeVisible(box);
        box->refreshFromNode();
    }

    for (int i = static_cast<int>(connections.size()); --i >= 0;) {
        const Connection& c = connections[static_cast<std::size_t>(i)];
        bool shown = false;
        for (auto* child : getChildren())
            if (auto* cable = dynamic_cast<ConnectorComponent*>(child);
                cable && cable != dragged_.get() && cable->sameAs(c))
                shown = true;
        if (shown) continue;
        auto* cable = new ConnectorComponent(graph_);
        // The cable needs its parent before its ends are set, because it reaches the pins through
        // the panel. New boxes already exist at this point.
        addAndMakeVisible(cable);
        cable->setSource(c.source.nodeID, c.source.channelIndex);
        cable->setDest(c.destination.nodeID, c.destination.channelIndex);
    }
}

// Gives null for the empty node ID of a loose end, which lets a cable fall back on its stored
// point.
FilterComponent* GraphEditorPanel::findBoxForNode(NodeID node) const {
    for (int i = getNumChildComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<FilterComponent*>(getChildComponent(i)); box && box->nodeId == node) return box;
    return nullptr;
}

// Searches boxes only, front to back, so the dragged cable under the pointer never hides a pin. A
// hit on a box's body fails the cast and the search goes on behind it.
PinComponent* GraphEditorPanel::findPinAtPoint(juce::Point<int> p) const {
    for (int i = getNumChildComponents(); --i >= 0;) {
        if (auto* box = dynamic_cast<FilterComponent*>(getChildComponent(i))) {
            if (auto* pin = dynamic_cast<PinComponent*>(box->getComponentAt(p - box->getPosition()))) return pin;
        }
    }
    return nullptr;
}

void GraphEditorPanel::startCableDrag(NodeID sourceNode, int sourceChannel, NodeID destNode, int destChannel,
                                      const juce::MouseEvent& e) {
    auto* under = dynamic_cast<ConnectorComponent*>(e.originalComponent);
    std::unique_ptr<ConnectorComponent> cable;
    if (under && under != dragged_.get()) {
        // The picked-up cable becomes the dragged one: the panel owns it from now on.
        cable.reset(under);
    } else if (under) {
        cable = std::move(dragged_);
    } else {
        cable = std::make_unique<ConnectorComponent>(graph_);
    }
    // Whatever cable was still held is deleted by this assignment; a cable dragged again was moved
    // out above and survives.
    dragged_ = std::move(cable);
    // The loose end starts at the pointer.
    dragged_->setLooseEnd(e.getEventRelativeTo(this).position);
    dragged_->setSource(sourceNode, sourceChannel);
    dragged_->setDest(destNode, destChannel);
    addAndMakeVisible(dragged_.get());
    dragged_->toFront(false);
    // The node IDs now tell which end is loose, so this puts that end at the pointer, or on a
    // fitting pin already under it.
    moveCableDrag(e);
}

void GraphEditorPanel::moveCableDrag(const juce::MouseEvent& e) {
    if (!dragged_) return;
    const juce::MouseEvent ev = e.getEventRelativeTo(this);
    juce::Point<float> at = ev.position;
    dragged_->setTooltip({});

    if (PinComponent* pin = findPinAtPoint(ev.getPosition())) {
        NodeID src = dragged_->sourceNode, dst = dragged_->destNode;
        int srcCh = dragged_->sourceChannel, dstCh = dragged_->destChannel;
        // Only a pin of the right direction fills the loose end; with another one the connection
        // stays incomplete.
        if (src == NodeID() && !pin->isInput) {
            src = pin->nodeId;
            srcCh = pin->channel;
        } else if (dst == NodeID() && pin->isInput) {
            dst = pin->nodeId;
            dstCh = pin->channel;
        }
        // The cable snaps to the pin's centre and takes its tip only when the graph would accept
        // the connection; otherwise it keeps following the pointer.
        if (graph_.getGraph().canConnect({{src, srcCh}, {dst, dstCh}})) {
            const auto* box = pin->getParentComponent();
            at = {static_cast<float>(box->getX() + pin->getX() + kPin / 2),
                  static_cast<float>(box->getY() + pin->getY() + kPin / 2)};
            dragged_->setTooltip(pin->getTooltip());
        }
    }
    dragged_->setLooseEnd(at);
    // refreshEnds() would not do here: the loose end was just stored, so it would see no
    // difference.
    dragged_->fitToEnds();
}

void GraphEditorPanel::finishCableDrag(const juce::MouseEvent& e) {
    if (!dragged_) return;
    // The event may come from the dragged cable itself: read it before the cable goes.
    const juce::Point<int> dropAt = e.getEventRelativeTo(this).getPosition();
    dragged_->setTooltip({});
    NodeID src = dragged_->sourceNode, dst = dragged_->destNode;
    int srcCh = dragged_->sourceChannel, dstCh = dragged_->destChannel;
    dragged_.reset();

    PinComponent* pin = findPinAtPoint(dropAt);
    if (!pin) return;  // dropped on free space: nothing is added
    // The loose end decides which pin direction is accepted: an output for a loose source, an
    // input for a loose destination.
    if (src == NodeID()) {
        if (pin->isInput) return;
        src = pin->nodeId;
        srcCh = pin->channel;
    } else {
        if (!pin->isInput) return;
        dst = pin->nodeId;
        dstCh = pin->channel;
    }
    graph_.connectChannels(src, srcCh, dst, dstCh);
}

void GraphEditorPanel::mouseDown(const juce::MouseEvent& e) {
    // The plug-in menu belongs to a main window around the panel; inside the Audio Settings
    // dialog there is none, and a right click does nothing.
    if (!e.mods.isPopupMenu() || !findParentComponentOfClass<MainHostWindow>()) return;
    // The place is passed as fractions, the same unit as node positions; the lower limit of 1
    // avoids dividing by zero in a panel without a size.
    if (onPluginMenu)
        onPluginMenu(e.position.x / static_cast<float>(juce::jmax(1, getWidth())),
                     e.position.y / static_cast<float>(juce::jmax(1, getHeight())));
}

//==============================================================================
TooltipBar::TooltipBar() { updatePolling(); }

void TooltipBar::updatePolling() {
    if (!isShowing()) {
        stopTimer();
        // What it showed is stale when it shows again.
        tip_.clear();
    } else if (!isTimerRunning()) {
        startTimer(100);
    }
}

void TooltipBar::paint(juce::Graphics& g) {
    g.setFont(juce::Font(getHeight() * 0.7f, juce::Font::bold));
    g.setColour(juce::Colours::white);
    g.drawFittedText(tip_, 10, 0, getWidth() - 12, getHeight(), juce::Justification::centredLeft, 1);
}

void TooltipBar::timerCallback() {
    juce::String newTip;
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    if (auto* under = source.getComponentUnderMouse()) {
        // While a button is held or a modal component blocks the one under the mouse, the new tip
        // stays empty and the bar goes blank.
        if (auto* client = dynamic_cast<juce::TooltipClient*>(under);
            client && !source.isDragging() && !juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() &&
            !under->isCurrentlyBlockedByAnotherModalComponent())
            newTip = client->getTooltip();
    }
    // Repaints only on a change, not on each poll.
    if (newTip != tip_) {
        tip_ = newTip;
        repaint();
    }
}

}  // namespace TQ::Host
