// The panel itself on a real graph: boxes, pins, tips and colours, cables following the graph,
// and cable drags made of synthetic mouse events.
#include "host/GraphEditorPanel.h"
#include "host/GraphLayout.h"
#include "tests/host/support/FakeProcessor.h"

#include <gtest/gtest.h>

#include <optional>

namespace TQ::Host {
namespace {

// A plug-in with two audio channels each way and MIDI in and out, named as the product is.
class TwoByTwo : public Testing::FakeInstance {
public:
    TwoByTwo()
        : FakeInstance({.inputs = juce::AudioChannelSet::stereo(),
                        .outputs = juce::AudioChannelSet::stereo(),
                        .midiIn = true,
                        .midiOut = true}) {}
};

constexpr int M = FilterGraph::kMidiChannel;

class GraphEditorPanelTest : public ::testing::Test {
protected:
    GraphEditorPanelTest() {
        formats.addFormat(new InternalPluginFormat());
        graph = std::make_unique<FilterGraph>(formats, devices);
        graph->getGraph().setPlayConfigDetails(0, 2, 48000.0, 512);
        graph->resetToIoNodes();  // MIDI Input, Audio Output, MIDI Output
        product = graph->getGraph().addNode(std::make_unique<TwoByTwo>());
        product->properties.set("x", 0.5);
        product->properties.set("y", 0.5);
        panel = std::make_unique<GraphEditorPanel>(*graph);
        panel->setSize(600, 400);  // lays the panel out
    }
    FilterGraph::NodeID nodeNamed(const juce::String& name) const {
        for (int i = 0; i < graph->getNumNodes(); ++i)
            if (graph->nodeAt(i)->getProcessor()->getName() == name) return graph->nodeAt(i)->nodeID;
        return {};
    }
    // Connects the product's `channel` to the same channel of "Audio Output"; the panel's cable
    // for it, or null when the graph refused the connection.
    ConnectorComponent* connectToOutput(int channel) {
        if (!graph->connectChannels(product->nodeID, channel, nodeNamed("Audio Output"), channel)) return nullptr;
        panel->updateComponents();
        ConnectorComponent* cable = nullptr;
        for (auto* child : panel->getChildren())
            if (auto* c = dynamic_cast<ConnectorComponent*>(child)) cable = c;
        return cable;
    }
    PinComponent* pin(FilterGraph::NodeID node, int channel, bool isInput) const {
        auto* box = panel->findBoxForNode(node);
        if (!box) return nullptr;
        for (auto* child : box->getChildren())
            if (auto* p = dynamic_cast<PinComponent*>(child); p && p->channel == channel && p->isInput == isInput)
                return p;
        return nullptr;
    }
    juce::Point<float> centreOf(PinComponent* p) const {
        return panel->getLocalPoint(p, p->getLocalBounds().getCentre()).toFloat();
    }
    // A mouse event at a panel point, as `origin` receives it.
    juce::MouseEvent at(juce::Component* origin, juce::Point<float> panelPoint, bool dragged = false,
                        juce::ModifierKeys mods = {}, std::optional<juce::Point<float>> downAt = {}) const {
        const auto local = origin->getLocalPoint(panel.get(), panelPoint);
        const auto down = origin->getLocalPoint(panel.get(), downAt.value_or(panelPoint));
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, origin, origin, now, down, now, 1, dragged);
    }
    int cableCount() const {
        int n = 0;
        for (auto* child : panel->getChildren()) n += dynamic_cast<ConnectorComponent*>(child) != nullptr;
        return n;
    }
    bool connected(FilterGraph::NodeID s, int sc, FilterGraph::NodeID d, int dc) const {
        return graph->getGraph().isConnected({{s, sc}, {d, dc}});
    }

    const juce::ScopedJuceInitialiser_GUI juce_;
    juce::AudioPluginFormatManager formats;
    juce::AudioDeviceManager devices;
    std::unique_ptr<FilterGraph> graph;
    FilterGraph::Node::Ptr product;
    std::unique_ptr<GraphEditorPanel> panel;
};

TEST_F(GraphEditorPanelTest, BoxesShowEveryNodeWithItsPinsTipsAndColour) {
    ASSERT_EQ(graph->getNumNodes(), 4);
    auto* box = panel->findBoxForNode(product->nodeID);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->inputCount(), 3);
    EXPECT_EQ(box->outputCount(), 3);
    EXPECT_EQ(box->getWidth(), 100);
    EXPECT_EQ(box->getHeight(), 60);
    EXPECT_EQ(box->getBounds().getCentre(), juce::Point<int>(300, 200));
    // Input pins at 1/4, 2/4, 3/4 of the width, MIDI last; outputs along the bottom.
    struct PinCase {
        int channel;
        bool isInput;
        juce::Point<int> centre;
        const char* tip;
    };
    const PinCase pins[] = {
        {0, true, {275, 178}, ""},  {1, true, {300, 178}, ""},  {M, true, {325, 178}, "MIDI Input"},
        {0, false, {275, 222}, ""}, {1, false, {300, 222}, ""}, {M, false, {325, 222}, "MIDI Output"},
    };
    for (const PinCase& c : pins) {
        SCOPED_TRACE(testing::Message() << c.channel << (c.isInput ? " in" : " out"));
        PinComponent* p = pin(product->nodeID, c.channel, c.isInput);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(centreOf(p).toInt(), c.centre);
        juce::Point<float> centre;
        ASSERT_TRUE(box->pinCentre(c.channel, c.isInput, centre));
        EXPECT_EQ(centre.toInt(), c.centre);
        // Audio pins carry the processor's channel names (or "Input n"/"Output n"), never nothing.
        if (c.channel == M) EXPECT_EQ(p->getTooltip(), c.tip);
        else EXPECT_TRUE(p->getTooltip().isNotEmpty());
    }
    // The device's side is named by the graph: no device open, "Output n".
    EXPECT_EQ(pin(nodeNamed("Audio Output"), 1, true)->getTooltip(), "Output 2");

    const std::pair<const char*, juce::uint32> colours[] = {{"Quorvenda", 0xFFFFFFFF},   {"MIDI Input", 0xFF84C2C2},
                                                            {"MIDI Output", 0xFF84C2C2}, {"Audio Output", 0xFF84A8C2},
                                                            {"Audio Input", 0xFF84A8C2}, {"Quorvenda 2", 0xFF84A8C2}};
    for (const auto& [name, argb] : colours) EXPECT_EQ(FilterComponent::colourForName(name).getARGB(), argb) << name;
    for (int i = 0; i < graph->getNumNodes(); ++i)
        EXPECT_EQ(panel->findBoxForNode(graph->nodeAt(i)->nodeID)->getName(),
                  graph->nodeAt(i)->getProcessor()->getName());
}

TEST_F(GraphEditorPanelTest, CablesFollowTheGraphsConnectionsAndRemovedNodesTakeTheirBoxes) {
    EXPECT_EQ(cableCount(), 0);
    const auto out = nodeNamed("Audio Output");
    ASSERT_TRUE(graph->connectChannels(product->nodeID, 0, out, 0));
    ASSERT_TRUE(graph->connectChannels(product->nodeID, M, nodeNamed("MIDI Output"), M));
    panel->updateComponents();
    EXPECT_EQ(cableCount(), 2);
    // The audio cable's bounds reach from the product's output 0 to the device's input 0.
    for (auto* child : panel->getChildren())
        if (auto* cable = dynamic_cast<ConnectorComponent*>(child); cable && cable->destChannel == 0) {
            juce::Point<float> s, d;
            cable->endPoints(s, d);
            EXPECT_EQ(s, centreOf(pin(product->nodeID, 0, false)));
            EXPECT_EQ(d, centreOf(pin(out, 0, true)));
            const auto b = Layout::cableBounds(s.x, s.y, d.x, d.y);
            EXPECT_EQ(cable->getBounds(), juce::Rectangle<int>(b.x, b.y, b.w, b.h));
        }
    graph->getGraph().removeNode(product->nodeID);
    product = nullptr;
    panel->updateComponents();
    panel->updateComponents();  // the first drops the box, the second its cables
    EXPECT_EQ(cableCount(), 0);
    EXPECT_EQ(panel->getNumChildComponents(), 3);
}

TEST_F(GraphEditorPanelTest, DraggingFromAPinConnectsOnlyWhatTheGraphAccepts) {
    const auto out = nodeNamed("Audio Output"), midiOut = nodeNamed("MIDI Output");
    PinComponent* from = pin(product->nodeID, 0, false);
    PinComponent* accepted = pin(out, 0, true);
    PinComponent* refused = pin(midiOut, M, true);
    ASSERT_TRUE(from && accepted && refused);

    from->mouseDown(at(from, centreOf(from)));
    ASSERT_NE(panel->draggedCable(), nullptr);
    // Over a pin the graph accepts: snapped to it, with its tip.
    const juce::Point<float> near = centreOf(accepted) + juce::Point<float>(3, 2);
    from->mouseDrag(at(from, near, true));
    juce::Point<float> s, d;
    panel->draggedCable()->endPoints(s, d);
    EXPECT_EQ(d, centreOf(accepted));
    EXPECT_EQ(panel->draggedCable()->getTooltip(), accepted->getTooltip());
    // Over a pin it refuses (audio into MIDI): the cable follows the mouse, without a tip.
    const juce::Point<float> overRefused = centreOf(refused) + juce::Point<float>(2, 1);
    from->mouseDrag(at(from, overRefused, true));
    panel->draggedCable()->endPoints(s, d);
    EXPECT_EQ(d, overRefused);
    EXPECT_TRUE(panel->draggedCable()->getTooltip().isEmpty());
    from->mouseUp(at(from, overRefused, true));
    EXPECT_EQ(panel->draggedCable(), nullptr);
    EXPECT_TRUE(graph->getGraph().getConnections().empty());

    // Input onto input: nothing.
    PinComponent* productIn = pin(product->nodeID, 0, true);
    accepted->mouseDown(at(accepted, centreOf(accepted)));
    accepted->mouseUp(at(accepted, centreOf(productIn), true));
    EXPECT_TRUE(graph->getGraph().getConnections().empty());

    // Output onto the accepted input: connected.
    from->mouseDown(at(from, centreOf(from)));
    from->mouseDrag(at(from, centreOf(accepted), true));
    from->mouseUp(at(from, centreOf(accepted), true));
    EXPECT_TRUE(connected(product->nodeID, 0, out, 0));
    EXPECT_EQ(graph->getGraph().getConnections().size(), 1u);
}

TEST_F(GraphEditorPanelTest, ACableIsHitOnItsCurveButNotNearItsPins) {
    ConnectorComponent* cable = connectToOutput(0);
    ASSERT_NE(cable, nullptr);
    juce::Point<float> s, d;
    cable->endPoints(s, d);
    const auto local = [&](juce::Point<float> p) { return (p - cable->getPosition().toFloat()).toInt(); };
    struct Case {
        float along;  // 0 at the source, 1 at the destination, on the straight line between them
        bool hit;
    };
    // Source and destination are vertically far apart, so the curve passes their mid-point.
    for (const Case c : {Case{0.0f, false}, Case{0.5f, true}, Case{1.0f, false}}) {
        const auto p = local(s + (d - s) * c.along);
        EXPECT_EQ(cable->hitTest(p.x, p.y), c.hit) << c.along;
    }
    // Far off the curve: no hit.
    const auto side = local((s + d) * 0.5f + juce::Point<float>(40.0f, 0.0f));
    EXPECT_FALSE(cable->hitTest(side.x, side.y));
}

TEST_F(GraphEditorPanelTest, ACablePickedUpNearItsEndAndDroppedOnFreeSpaceIsRemoved) {
    const auto out = nodeNamed("Audio Output");
    ConnectorComponent* cable = connectToOutput(1);
    ASSERT_NE(cable, nullptr);
    juce::Point<float> s, d;
    cable->endPoints(s, d);
    // A point on the curve near the destination end, more than 7 pixels from it.
    const juce::Point<float> grab = d + (s - d) * 0.15f;
    cable->mouseDown(at(cable, grab));
    cable->mouseDrag(at(cable, grab + juce::Point<float>(5, 5), true));
    EXPECT_FALSE(connected(product->nodeID, 1, out, 1));
    ASSERT_EQ(panel->draggedCable(), cable);
    // The destination end follows the mouse: the source stays on its pin.
    EXPECT_EQ(cable->destNode, FilterGraph::NodeID());
    EXPECT_EQ(cable->sourceNode, product->nodeID);
    cable->mouseUp(at(cable, {595.0f, 5.0f}, true));
    EXPECT_EQ(panel->draggedCable(), nullptr);
    EXPECT_TRUE(graph->getGraph().getConnections().empty());
}

TEST_F(GraphEditorPanelTest, MovingABoxMovesItsNodeAndARightClickOutsideAMainWindowAddsNothing) {
    auto* box = panel->findBoxForNode(product->nodeID);
    box->mouseDown(at(box, {300, 200}));
    box->mouseDrag(at(box, {360, 240}, true, {}, juce::Point<float>(300, 200)));
    box->mouseUp(at(box, {360, 240}, true, {}, juce::Point<float>(300, 200)));
    EXPECT_DOUBLE_EQ(static_cast<double>(product->properties["x"]), 0.6);
    EXPECT_DOUBLE_EQ(static_cast<double>(product->properties["y"]), 0.6);
    EXPECT_EQ(box->getBounds().getCentre(), juce::Point<int>(360, 240));

    bool menuAsked = false;
    panel->onPluginMenu = [&](double, double) { menuAsked = true; };
    panel->mouseDown(at(panel.get(), {20, 20}, false, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE(menuAsked);
    EXPECT_EQ(graph->getNumNodes(), 4);
}

}  // namespace
}  // namespace TQ::Host
