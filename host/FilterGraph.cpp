/*
 * Keeps the host's graph of processors and carries it between a live JUCE graph and XML. A restore
 * goes from the settings text through fromXml, which clears the graph, builds the nodes and then
 * joins them with connectChannels; toXml walks the same data back. Audio connections refused
 * because no device is open wait in heldConnections_, and routingPending_ makes deviceOpened retry
 * them when the device manager reports a change. Edits that go through markChanged end in changed,
 * which drops connections the graph no longer accepts. wireDefaultRouting finds its nodes by
 * index, so it relies on the order in which resetToIoNodes adds them.
 */
#include "host/FilterGraph.h"

#include "host/GraphRules.h"
#include "host/PluginWindow.h"

#include <optional>

namespace TQ::Host {
namespace {

using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;

juce::PluginDescription describe(IO::IODeviceType type) {
    juce::PluginDescription desc;
    IO(type).fillInPluginDescription(desc);
    return desc;
}

// The attribute's text, or none when the node lacks the property.
juce::String propertyText(const FilterGraph::Node& node, const juce::Identifier& name, bool position) {
    const juce::var* value = node.properties.getVarPointer(name);
    if (!value) return {};
    if (position && (value->isDouble() || value->isInt() || value->isInt64()))
        return juce::String(positionText(static_cast<double>(*value)));
    return value->toString();
}

// The kind of a device node (audio or MIDI input or output); none for any other processor.
std::optional<IO::IODeviceType> deviceNodeKind(const FilterGraph::Node* node) {
    // The cast gives null for a missing processor as well as for a plug-in, so both end as an
    // empty optional. An empty optional equals no kind, which lets callers compare the result
    // directly with one.
    auto* io = node ? dynamic_cast<IO*>(node->getProcessor()) : nullptr;
    return io ? std::optional<IO::IODeviceType>(io->getType()) : std::nullopt;
}

// JUCE's MIDI channel number is positive, so a test for negative channels alone would let MIDI
// through as audio.
bool isAudio(int channel) { return channel >= 0 && channel != FilterGraph::kMidiChannel; }

}  // namespace

Vst::AEffect* vstEffectOf(juce::AudioProcessor* processor) {
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*>(processor);
    if (!plugin) return nullptr;
    // getExtensions calls back the visit method that fits the plug-in's format. For a plug-in that
    // is not VST, visitVSTClient is not called and effect keeps its initial null.
    struct Visitor : juce::ExtensionsVisitor {
        void visitVSTClient(const VSTClient& client) override {
            effect = reinterpret_cast<Vst::AEffect*>(client.getAEffectPtr());
        }
        Vst::AEffect* effect = nullptr;
    } visitor;
    plugin->getExtensions(visitor);
    return visitor.effect;
}

//==============================================================================
InternalPluginFormat::InternalPluginFormat()
    : audioInDesc(describe(IO::audioInputNode)),
      audioOutDesc(describe(IO::audioOutputNode)),
      midiInDesc(describe(IO::midiInputNode)),
      midiOutDesc(describe(IO::midiOutputNode)) {}

juce::Array<juce::PluginDescription> InternalPluginFormat::allTypes() const {
    return {audioInDesc, audioOutDesc, midiInDesc, midiOutDesc};
}

// Matches by name alone; the other fields of the description are ignored. A name that fits none of
// the four gives null, which createPluginInstance turns into an error text.
std::unique_ptr<juce::AudioPluginInstance> InternalPluginFormat::createInternal(const juce::PluginDescription& desc) {
    // Compared in the order audio output, audio input, MIDI input, MIDI output.
    for (const auto type : {IO::audioOutputNode, IO::audioInputNode, IO::midiInputNode, IO::midiOutputNode})
        if (desc.name == describe(type).name) return std::make_unique<IO>(type);
    return nullptr;
}

void InternalPluginFormat::createPluginInstance(const juce::PluginDescription& desc, double, int,
                                                PluginCreationCallback callback) {
    auto instance = createInternal(desc);
    // The error is worked out before instance is moved into the callback; afterwards the pointer
    // would be empty and a success would read as a failure.
    const juce::String error = instance ? juce::String() : juce::String("Invalid internal plug-in name");
    callback(std::move(instance), error);
}

//==============================================================================
FilterGraph::FilterGraph(juce::AudioPluginFormatManager& formatManager, juce::AudioDeviceManager& deviceManager)
    : juce::FileBasedDocument(".filtergraph", "*.filtergraph", "Load a graph", "Save a graph"),
      formatManager_(formatManager),
      deviceManager_(deviceManager),
      libraryFile_(libraryBesideProgram()) {
    deviceManager_.addChangeListener(this);
}

FilterGraph::~FilterGraph() {
    deviceManager_.removeChangeListener(this);
    graph_.clear();
}

void FilterGraph::deviceOpened() {
    // The manager also reports changes that open nothing, so the flag stays set until a device is
    // there. Clearing it then limits the retry to one for each restore or wiring.
    if (!deviceOpen() || !routingPending_) return;
    routingPending_ = false;
    for (auto it = heldConnections_.begin(); it != heldConnections_.end();) {
        // A held connection that the graph now takes is erased, as toXml finds it in the graph
        // from then on. One still refused, say for channel 5 of a device with two outputs, stays
        // held and can still be saved.
        if (graph_.addConnection(*it)) it = heldConnections_.erase(it);
        else ++it;
    }
    // Must follow the loop: a returned connection may already bring sound to the device, and then
    // the default routing is not added on top.
    restoreDeviceRouting();
}

void FilterGraph::changed() {
    // removeIllegalConnections runs with the flag set, so a call that comes back here from it
    // returns at once instead of recursing. The base class has marked the document by then.
    if (inChange_) return;
    juce::FileBasedDocument::changed();
    inChange_ = true;
    graph_.removeIllegalConnections();
    inChange_ = false;
}

FilterGraph::Node::Ptr FilterGraph::nodeAt(int index) const { return graph_.getNode(index); }

FilterGraph::Node::Ptr FilterGraph::nodeForId(NodeID id) const { return graph_.getNodeForId(id); }

std::unique_ptr<juce::AudioPluginInstance> FilterGraph::createInstance(const juce::PluginDescription& desc) const {
    juce::String error;
    return formatManager_.createPluginInstance(desc, graph_.getSampleRate(), graph_.getBlockSize(), error);
}

bool FilterGraph::addPluginNode(const juce::PluginDescription& desc, double x, double y) {
    auto instance = createInstance(desc);
    if (!instance) return false;
    Node::Ptr node = graph_.addNode(std::move(instance));
    if (!node) return false;
    node->properties.set("x", x);
    node->properties.set("y", y);
    markChanged();
    return true;
}

void FilterGraph::setNodePosition(NodeID id, double x, double y) {
    if (Node::Ptr node = graph_.getNodeForId(id)) {
        node->properties.set("x", juce::jlimit(0.0, 1.0, x));
        node->properties.set("y", juce::jlimit(0.0, 1.0, y));
    }
}

bool FilterGraph::connectChannels(NodeID source, int sourceChannel, NodeID destination, int destinationChannel) {
    const juce::AudioProcessorGraph::Connection connection{{source, sourceChannel}, {destination, destinationChannel}};
    if (!graph_.canConnect(connection)) return false;
    if (!graph_.addConnection(connection)) return false;
    markChanged();
    return true;
}

void FilterGraph::clearGraph() {
    // The windows go first because a plug-in's editor must not outlive its processor, which clear
    // may delete.
    PluginWindow::closeAll();
    graph_.clear();
    // Held connections name nodes by id, and a graph loaded next can use the same ids; kept ones
    // could then join the wrong nodes.
    heldConnections_.clear();
    markChanged();
}

bool FilterGraph::deviceOpen() const { return deviceManager_.getCurrentAudioDevice() != nullptr; }

bool FilterGraph::refusedForWantOfADevice(const juce::AudioProcessorGraph::Connection& c) const {
    const Node::Ptr source = graph_.getNodeForId(c.source.nodeID);
    const Node::Ptr destination = graph_.getNodeForId(c.destination.nodeID);
    if (!source || !destination || source == destination) return false;
    if (!isAudio(c.source.channelIndex) || !isAudio(c.destination.channelIndex)) return false;
    // An end on a device node waits for the device; any other end must exist as it is.
    const bool fromDevice = deviceNodeKind(source.get()) == IO::audioInputNode;
    const bool toDevice = deviceNodeKind(destination.get()) == IO::audioOutputNode;
    // Only an end that is not a device node is checked against its channel count. With no device,
    // output 3 of a plug-in with four outputs to channel 0 of the audio output is held, while
    // output 4 fails on 4 >= 4 and is given up.
    if (!fromDevice && c.source.channelIndex >= source->getProcessor()->getTotalNumOutputChannels()) return false;
    if (!toDevice && c.destination.channelIndex >= destination->getProcessor()->getTotalNumInputChannels())
        return false;
    return fromDevice || toDevice;
}

std::vector<juce::AudioProcessorGraph::Connection> FilterGraph::heldToSave() const {
    // Leaves out a connection whose node has been removed, and one the graph has meanwhile made
    // itself, which toXml would otherwise write twice.
    std::vector<juce::AudioProcessorGraph::Connection> kept;
    for (const auto& c : heldConnections_)
        if (graph_.getNodeForId(c.source.nodeID) && graph_.getNodeForId(c.destination.nodeID) && !graph_.isConnected(c))
            kept.push_back(c);
    return kept;
}

void FilterGraph::resetToIoNodes() {
    clearGraph();
    // Positions as the first version stored them: single-precision constants widened.
    const InternalPluginFormat internal;
    // The order of these calls gives the nodes the indices 0, 1 and 2 that wireDefaultRouting
    // reads; the library is expected after them as node 3.
    addPluginNode(internal.midiInDesc, double(0.4f), double(0.1f));
    addPluginNode(internal.audioOutDesc, double(0.3f), double(0.85f));
    addPluginNode(internal.midiOutDesc, double(0.6f), 0.65);
}

juce::AudioProcessor* FilterGraph::restoreAndFindProductNode(juce::PropertiesFile& settings) {
    // Read only when JUCE's reader can take it: a graph nested some hundred thousand deep
    // overflows its stack, whoever opened the settings.
    if (const juce::String saved = settings.getValue(kSettingsKey); xmlReaderCanTake(saved.toStdString()))
        if (std::unique_ptr<juce::XmlElement> xml = juce::parseXML(saved)) {
            fromXml(*xml);
            // The connections that fromXml held wait for this flag: without it deviceOpened would
            // return early and not retry them.
            routingPending_ = !deviceOpen();
            restoreDeviceRouting();
        }
    for (Node* node : graph_.getNodes())
        if (node->getProcessor() && node->getProcessor()->getName() == kProductName) return node->getProcessor();
    return nullptr;
}

bool FilterGraph::restoreDeviceRouting() {
    if (!deviceOpen()) return false;
    Node::Ptr product, audioOut;
    for (Node* node : graph_.getNodes()) {
        if (!product && node->getProcessor() && node->getProcessor()->getName() == kProductName) product = node;
        if (!audioOut && deviceNodeKind(node) == IO::audioOutputNode) audioOut = node;
    }
    if (!product || !audioOut) return false;
    // Sound already reaches the device (through the library or anything else): the user's routing stands.
    for (const auto& c : graph_.getConnections())
        if (isAudio(c.destination.channelIndex) &&
            deviceNodeKind(graph_.getNodeForId(c.destination.nodeID)) == IO::audioOutputNode)
            return false;
    const int productOutputs = product->getProcessor()->getTotalNumOutputChannels();
    const int deviceOutputs = audioOut->getProcessor()->getTotalNumInputChannels();
    int made = 0;
    for (const auto& [from, to] : defaultAudioRouting(productOutputs, deviceOutputs))
        if (connectChannels(product->nodeID, from, audioOut->nodeID, to)) ++made;
    if (made == 0) return false;
    juce::Logger::writeToLog("Quorvenda: the saved graph sent no sound to the audio device; the library's " +
                             juce::String(made) + " outputs are connected to it as in a new graph.");
    return true;
}

juce::AudioProcessor* FilterGraph::wireDefaultRouting() {
    while (!graph_.getConnections().empty()) graph_.removeConnection(graph_.getConnections().front());
    // A new routing: nothing of a saved graph's is kept for later.
    heldConnections_.clear();
    markChanged();

    const Node::Ptr midiIn = nodeAt(0), audioOut = nodeAt(1), midiOut = nodeAt(2), product = nodeAt(3);
    if (!product) return nullptr;
    if (!audioOut) return product->getProcessor();
    if (midiIn) connectChannels(midiIn->nodeID, kMidiChannel, product->nodeID, kMidiChannel);
    const int productOutputs = product->getProcessor()->getTotalNumOutputChannels();
    const int deviceOutputs = audioOut->getProcessor()->getTotalNumInputChannels();
    for (const auto& [from, to] : defaultAudioRouting(productOutputs, deviceOutputs))
        connectChannels(product->nodeID, from, audioOut->nodeID, to);
    // With no device the audio output node has no channels, so the loop above can connect nothing
    // to it and deviceOpened is left to finish the work. An open device without outputs is treated
    // the same way.
    routingPending_ = !deviceOpen() || deviceOutputs == 0;
    if (midiOut) connectChannels(product->nodeID, kMidiChannel, midiOut->nodeID, kMidiChannel);
    return product->getProcessor();
}

std::unique_ptr<juce::XmlElement> FilterGraph::toXml() const {
    auto xml = std::make_unique<juce::XmlElement>("FILTERGRAPH");
    for (const Node* node : graph_.getNodes()) {
        auto* plugin = dynamic_cast<juce::AudioPluginInstance*>(node->getProcessor());
        if (!plugin) continue;
        auto* filter = xml->createNewChildElement("FILTER");
        filter->setAttribute("uid", static_cast<int>(node->nodeID.uid));
        filter->setAttribute("x", propertyText(*node, "x", true));
        filter->setAttribute("y", propertyText(*node, "y", true));
        filter->setAttribute("uiLastX", propertyText(*node, "uiLastX", false));
        filter->setAttribute("uiLastY", propertyText(*node, "uiLastY", false));
        juce::PluginDescription desc;
        plugin->fillInPluginDescription(desc);
        filter->addChildElement(desc.createXml().release());
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        // JUCE's own Base64 form puts the byte count and a dot before the data, so the text for
        // three bytes starts with "3."; createNodeFromXml reads it back with the matching call.
        filter->createNewChildElement("STATE")->addTextElement(state.toBase64Encoding());
    }
    std::vector<juce::AudioProcessorGraph::Connection> connections = graph_.getConnections();
    const std::vector<juce::AudioProcessorGraph::Connection> held = heldToSave();
    connections.insert(connections.end(), held.begin(), held.end());
    for (const auto& c : connections) {
        auto* e = xml->createNewChildElement("CONNECTION");
        e->setAttribute("srcFilter", static_cast<int>(c.source.nodeID.uid));
        e->setAttribute("srcChannel", c.source.channelIndex);
        e->setAttribute("dstFilter", static_cast<int>(c.destination.nodeID.uid));
        e->setAttribute("dstChannel", c.destination.channelIndex);
    }
    return xml;
}

void FilterGraph::createNodeFromXml(const juce::XmlElement& xml) {
    juce::PluginDescription desc;
    bool found = false;
    // loadFromXml fails on children that are not a plug-in description, such as STATE, so the
    // first child that loads is taken and the order of the children does not matter.
    for (const auto* child : xml.getChildIterator())
        if (desc.loadFromXml(*child)) {
            found = true;
            break;
        }
    if (!found) return;
    // A saved node of our library loads the library beside the program, wherever it was saved.
    if (namesOurLibrary(desc.fileOrIdentifier.toStdString())) desc.fileOrIdentifier = libraryFile_;

    auto instance = createInstance(desc);
    // The node is then missing, and fromXml drops the connections that name it: connectChannels
    // refuses them and refusedForWantOfADevice answers false for an absent node.
    if (!instance) return;
    // uid 0 or missing: the graph picks a new id.
    const int uid = xml.getIntAttribute("uid");
    // The saved uid is kept because the CONNECTION elements refer to nodes by it; a negative one
    // counts as 0.
    Node::Ptr node = graph_.addNode(std::move(instance), NodeID(static_cast<juce::uint32>(juce::jmax(0, uid))));
    if (!node) return;

    const juce::XmlElement* state = nullptr;
    for (const auto* child : xml.getChildIterator())
        if (!state && child->getTagName().equalsIgnoreCase("STATE")) state = child;
    // A damaged state is left out: the node starts as a new one would.
    if (state && stateTextFits(state->getAllSubText().trim().toStdString())) {
        juce::MemoryBlock bytes;
        bytes.fromBase64Encoding(state->getAllSubText().trim());
        node->getProcessor()->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    }
    node->properties.set("x", positionFromText(xml.getStringAttribute("x").toStdString(), 0.0));
    node->properties.set("y", positionFromText(xml.getStringAttribute("y").toStdString(), 0.0));
    node->properties.set("uiLastX", xml.getIntAttribute("uiLastX"));
    node->properties.set("uiLastY", xml.getIntAttribute("uiLastY"));
}

bool FilterGraph::fromXml(const juce::XmlElement& xml) {
    clearGraph();
    // The FILTER elements are all read before the first CONNECTION, since a connection needs both
    // its nodes to exist; the two kinds may therefore be mixed in the XML.
    for (const auto* e : xml.getChildIterator())
        if (e->getTagName().equalsIgnoreCase("FILTER")) {
            createNodeFromXml(*e);
            markChanged();
        }
    for (const auto* e : xml.getChildIterator())
        if (e->getTagName().equalsIgnoreCase("CONNECTION")) {
            const auto id = [&](const char* name) {
                return NodeID(static_cast<juce::uint32>(juce::jmax(0, e->getIntAttribute(name))));
            };
            const juce::AudioProcessorGraph::Connection c{{id("srcFilter"), e->getIntAttribute("srcChannel")},
                                                          {id("dstFilter"), e->getIntAttribute("dstChannel")}};
            if (connectChannels(c.source.nodeID, c.source.channelIndex, c.destination.nodeID,
                                c.destination.channelIndex))
                continue;
            if (!deviceOpen() && refusedForWantOfADevice(c)) heldConnections_.insert(c);
        }
    return graph_.removeIllegalConnections();
}

juce::String FilterGraph::outputChannelName(int n) const {
    if (auto* device = deviceManager_.getCurrentAudioDevice()) {
        const juce::StringArray names = device->getOutputChannelNames();
        const juce::BigInteger active = device->getActiveOutputChannels();
        int seen = 0;
        // seen counts active channels only, as seen++ is evaluated after the active test. With
        // channels 2 and 3 active, n = 0 gives the name at index 2 and n = 1 the one at index 3; n
        // = 2 finds none and becomes "Output 3".
        for (int i = 0; i < names.size(); ++i)
            if (active[i] && seen++ == n) return names[i];
    }
    return "Output " + juce::String(n + 1);
}

}  // namespace TQ::Host
