// The host's processor graph: the built-in MIDI and audio input/output processors and the
// plug-ins (our library among them), the connections between them, and the graph's XML under the
// settings key "filterGraph", which carries each plug-in's state, so the last song comes back with
// the graph. Message thread only; the audio thread runs the graph through the player.
//
// The audio input and output nodes have as many channels as the open device, none without one: a
// graph restored while no device is open keeps the audio connections it cannot make yet and saves
// them again, and a graph restored while one is open and sending it no sound (saved by a start
// without a device) gets the library's default routing back.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <set>
#include <vector>

namespace TQ::Vst {
struct AEffect;
}

namespace TQ::Host {

/// The VST 2.4 record behind a hosted plug-in; null for any other processor.
Vst::AEffect* vstEffectOf(juce::AudioProcessor* processor);

/// The format of the four built-in processors: audio input, audio output, MIDI input, MIDI
/// output, as the graph's own input/output processors describe themselves.
class InternalPluginFormat : public juce::AudioPluginFormat {
public:
    InternalPluginFormat();

    juce::PluginDescription audioInDesc, audioOutDesc, midiInDesc, midiOutDesc;
    /// The four descriptions in the order audio input, audio output, MIDI input, MIDI output.
    juce::Array<juce::PluginDescription> allTypes() const;

    juce::String getName() const override { return "Internal"; }
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    // JUCE 7's format manager asks this before creating any instance: the built-ins have no file.
    bool fileMightContainThisPluginType(const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier(const juce::String& id) override { return id; }
    bool pluginNeedsRescanning(const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist(const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

    /// A new input/output processor of the kind whose description has the same name; null else.
    static std::unique_ptr<juce::AudioPluginInstance> createInternal(const juce::PluginDescription& desc);

private:
    void createPluginInstance(const juce::PluginDescription&, double, int, PluginCreationCallback) override;
    bool requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription&) const override { return false; }
};

class FilterGraph : public juce::FileBasedDocument, private juce::ChangeListener {
public:
    using Node = juce::AudioProcessorGraph::Node;
    using NodeID = juce::AudioProcessorGraph::NodeID;
    /// The channel number that stands for the MIDI stream of a connection.
    static constexpr int kMidiChannel = juce::AudioProcessorGraph::midiChannelIndex;
    /// The settings key of the graph's XML.
    static constexpr const char* kSettingsKey = "filterGraph";

    FilterGraph(juce::AudioPluginFormatManager& formatManager, juce::AudioDeviceManager& deviceManager);
    ~FilterGraph() override;

    juce::AudioProcessorGraph& getGraph() noexcept { return graph_; }

    /// The change hook: marks the document changed, tells the listeners, then drops the
    /// connections the graph no longer accepts (a hook reached meanwhile does nothing).
    void changed() override;
    void markChanged() { changed(); }

    int getNumNodes() const noexcept { return graph_.getNumNodes(); }
    Node::Ptr nodeAt(int index) const;
    Node::Ptr nodeForId(NodeID id) const;

    /// Adds an instance of the description at the graph's rate and block size, at (x, y) as
    /// fractions of the editor's size. False, the graph unchanged, when it cannot be created.
    bool addPluginNode(const juce::PluginDescription& desc, double x, double y);
    /// Moves a node, each coordinate clamped to 0..1. The caller marks the graph changed.
    void setNodePosition(NodeID id, double x, double y);
    /// Adds the connection when the graph accepts it.
    bool connectChannels(NodeID source, int sourceChannel, NodeID destination, int destinationChannel);

    /// The graph of a fresh start without the library: MIDI input, audio output, MIDI output.
    void resetToIoNodes();
    /// Restores the graph saved in the settings (when there is one that xmlReaderCanTake), gives
    /// it its default audio routing back when needed (restoreDeviceRouting), and answers the
    /// processor of the first node named "Quorvenda"; null when there is none.
    juce::AudioProcessor* restoreAndFindProductNode(juce::PropertiesFile& settings);
    /// While a device is open and no audio connection reaches any audio output node: connects the
    /// library's node (the first named "Quorvenda") to the first audio output node as
    /// wireDefaultRouting does, and logs one line saying so. Other connections stay. Answers
    /// whether connections were made.
    bool restoreDeviceRouting();
    /// A device that opens after the graph was restored or wired without one (slow to start, or
    /// chosen later): the connections it refused come back, then a graph that sends it nothing
    /// gets the default routing (restoreDeviceRouting). Later device changes leave the routing
    /// as the user made it.
    void deviceOpened();
    /// Connects node 0 (MIDI input), 3 (the library) and 1, 2 (audio and MIDI output) as a fresh
    /// start wants them; answers node 3's processor (null without node 3).
    juce::AudioProcessor* wireDefaultRouting();

    std::unique_ptr<juce::XmlElement> toXml() const;
    /// Replaces the graph by the XML's; answers whether connections had to be dropped at the end.
    /// While no device is open, the saved audio connections to or from the device's nodes that
    /// the graph refuses are held and written again by toXml (so a start without sound does not
    /// lose them), as long as both their nodes stay.
    bool fromXml(const juce::XmlElement& xml);
    /// The held connections: saved ones the graph refused for want of a device.
    const std::set<juce::AudioProcessorGraph::Connection>& heldConnections() const noexcept { return heldConnections_; }

    /// The name of the n-th active output channel of the open device, else "Output n+1".
    juce::String outputChannelName(int n) const;

    /// The library file a saved graph's node of ours loads: the one beside the program, unless a
    /// test sets another.
    void setLibraryFile(const juce::String& path) { libraryFile_ = path; }
    const juce::String& libraryFile() const noexcept { return libraryFile_; }

    // FileBasedDocument: the graph is never loaded from or saved to a file of its own.
    juce::String getDocumentTitle() override { return "Quorvenda"; }
    juce::Result loadDocument(const juce::File&) override { return juce::Result::fail("not supported"); }
    juce::Result saveDocument(const juce::File&) override { return juce::Result::fail("not supported"); }
    juce::File getLastDocumentOpened() override { return {}; }
    void setLastDocumentOpened(const juce::File&) override {}

private:
    std::unique_ptr<juce::AudioPluginInstance> createInstance(const juce::PluginDescription& desc) const;
    void createNodeFromXml(const juce::XmlElement& xml);
    void clearGraph();
    bool deviceOpen() const;
    /// Whether the graph refused `connection` only because the device's nodes have no channels.
    bool refusedForWantOfADevice(const juce::AudioProcessorGraph::Connection& connection) const;
    /// The held connections whose nodes still exist and that the graph does not hold itself.
    std::vector<juce::AudioProcessorGraph::Connection> heldToSave() const;

    juce::AudioPluginFormatManager& formatManager_;
    juce::AudioDeviceManager& deviceManager_;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { deviceOpened(); }
    bool routingPending_ = false;  // restored or wired while no device was open
    juce::AudioProcessorGraph graph_;
    bool inChange_ = false;
    juce::String libraryFile_;
    std::set<juce::AudioProcessorGraph::Connection> heldConnections_;

    JUCE_DECLARE_NON_COPYABLE(FilterGraph)
};

}  // namespace TQ::Host
