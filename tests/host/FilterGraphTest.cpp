// The processor graph: the default routing by product and device channels, the graph's XML (node
// positions as shortest round-trip texts, the library's state, connections) read back into a fresh
// graph, which saved plug-ins count as our library, the edge cases of restoring, and the audio
// routing a restored graph keeps or gets back by whether a device is open.
#include "host/FilterGraph.h"
#include "host/GraphRules.h"
#include "tests/host/support/FakeProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace TQ::Host {
namespace {

// A device of a chosen number of outputs that opens and never plays: what the graph asks of the
// device manager is only whether a device is open.
class SilentDevice : public juce::AudioIODevice {
public:
    explicit SilentDevice(int outputs) : juce::AudioIODevice("Silent", "Silent"), outputs_(outputs) {}
    juce::StringArray getOutputChannelNames() override {
        juce::StringArray names;
        for (int c = 0; c < outputs_; ++c) names.add("out " + juce::String(c + 1));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {512}; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override {
        open_ = true;
        return {};
    }
    void close() override { open_ = false; }
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override {
        juce::BigInteger active;
        active.setRange(0, outputs_, true);
        return active;
    }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    int outputs_;
    bool open_ = false;
};

class SilentDevices : public juce::AudioDeviceManager {
public:
    explicit SilentDevices(int outputs) : outputs_(outputs) {}
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override {
        struct Type : juce::AudioIODeviceType {
            explicit Type(int count) : juce::AudioIODeviceType("Silent"), outputs(count) {}
            void scanForDevices() override {}
            juce::StringArray getDeviceNames(bool input) const override {
                return input ? juce::StringArray() : juce::StringArray("Silent");
            }
            int getDefaultDeviceIndex(bool input) const override { return input ? -1 : 0; }
            int getIndexOfDevice(juce::AudioIODevice* d, bool input) const override { return d && !input ? 0 : -1; }
            bool hasSeparateInputsAndOutputs() const override { return true; }
            juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override {
                return new SilentDevice(outputs);
            }
            int outputs;
        };
        types.add(new Type(outputs_));
    }

private:
    int outputs_;
};

// The lines of ours ("Quorvenda: ...") logged while it lives; JUCE's own (loading a plug-in) aside.
class LogLines : public juce::Logger {
public:
    LogLines() { juce::Logger::setCurrentLogger(this); }
    ~LogLines() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override {
        if (message.startsWith("Quorvenda: ")) lines.add(message);
    }
    juce::StringArray lines;
};

// A product with a chosen number of outputs, named as the library is.
class FakeProduct : public Testing::FakeInstance {
public:
    explicit FakeProduct(int outputs)
        : FakeInstance({.outputs = juce::AudioChannelSet::discreteChannels(outputs), .midiIn = true, .midiOut = true}) {
    }
};

class FilterGraphTest : public ::testing::Test {
protected:
    FilterGraphTest() {
        formats.addFormat(new juce::VSTPluginFormat());
        formats.addFormat(new InternalPluginFormat());
    }
    /// `manager`: whose device counts as open (none by default).
    std::unique_ptr<FilterGraph> makeGraph(int deviceOutputs = 2, juce::AudioDeviceManager* manager = nullptr) {
        auto graph = std::make_unique<FilterGraph>(formats, manager ? *manager : devices);
        graph->setLibraryFile(QV_TEST_PLUGIN);
        // The audio output node takes as many inputs as the graph has outputs.
        graph->getGraph().setPlayConfigDetails(0, deviceOutputs, 48000.0, 512);
        return graph;
    }
    static juce::PluginDescription productDescription(const juce::String& file = QV_TEST_PLUGIN) {
        juce::PluginDescription desc;
        desc.name = "Quorvenda";
        desc.pluginFormatName = "VST";
        desc.fileOrIdentifier = file;
        desc.numOutputChannels = 2;
        return desc;
    }
    // (source node index, channel, destination node index, channel) of every connection.
    static std::set<std::tuple<int, int, int, int>> connectionsByIndex(FilterGraph& graph) {
        std::set<std::tuple<int, int, int, int>> found;
        auto index = [&](FilterGraph::NodeID id) {
            for (int i = 0; i < graph.getNumNodes(); ++i)
                if (graph.nodeAt(i)->nodeID == id) return i;
            return -1;
        };
        for (const auto& c : graph.getGraph().getConnections())
            found.emplace(index(c.source.nodeID), c.source.channelIndex, index(c.destination.nodeID),
                          c.destination.channelIndex);
        return found;
    }

    // (source node index, channel, destination node index, channel) of every CONNECTION of a
    // graph's XML, the indices those of the FILTER elements.
    static std::set<std::tuple<int, int, int, int>> savedConnections(const juce::XmlElement& xml) {
        std::vector<int> uids;
        for (const auto* f : xml.getChildWithTagNameIterator("FILTER")) uids.push_back(f->getIntAttribute("uid"));
        auto index = [&](int uid) {
            const auto at = std::find(uids.begin(), uids.end(), uid);
            return at == uids.end() ? -1 : static_cast<int>(at - uids.begin());
        };
        std::set<std::tuple<int, int, int, int>> found;
        for (const auto* c : xml.getChildWithTagNameIterator("CONNECTION"))
            found.emplace(index(c->getIntAttribute("srcFilter")), c->getIntAttribute("srcChannel"),
                          index(c->getIntAttribute("dstFilter")), c->getIntAttribute("dstChannel"));
        return found;
    }

    const juce::ScopedJuceInitialiser_GUI juce_;
    juce::AudioPluginFormatManager formats;
    juce::AudioDeviceManager devices;
};

constexpr int M = FilterGraph::kMidiChannel;

TEST_F(FilterGraphTest, DefaultRoutingFollowsTheProductAndDeviceChannelCounts) {
    struct Case {
        int product, device;
        std::set<std::pair<int, int>> audio;
    };
    const Case cases[] = {
        {2, 1, {{0, 0}}},
        {2, 2, {{0, 0}, {1, 1}}},
        {2, 4, {{0, 0}, {1, 1}}},
        {2, 6, {{0, 0}, {1, 1}}},
        {2, 8, {{0, 0}, {1, 1}}},
        // Connections beyond the device's channels are refused.
        {6, 1, {{0, 0}}},
        {6, 2, {{0, 0}, {1, 1}}},
        {6, 4, {{0, 0}, {1, 1}, {4, 2}, {5, 3}}},
        {6, 6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        // A six-channel product has no channels 6 and 7.
        {6, 8, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "P " << c.product << ", D " << c.device);
        auto graph = makeGraph(c.device);
        graph->resetToIoNodes();
        ASSERT_EQ(graph->getNumNodes(), 3);
        ASSERT_EQ(graph->nodeAt(1)->getProcessor()->getTotalNumInputChannels(), c.device);
        graph->getGraph().addNode(std::make_unique<FakeProduct>(c.product));
        ASSERT_NE(graph->wireDefaultRouting(), nullptr);

        std::set<std::tuple<int, int, int, int>> expected{{0, M, 3, M}, {3, M, 2, M}};
        for (const auto& [from, to] : c.audio) expected.emplace(3, from, 1, to);
        EXPECT_EQ(connectionsByIndex(*graph), expected);
    }
}

TEST_F(FilterGraphTest, DefaultRoutingWithoutProductOrOutputMakesNoAudioConnection) {
    auto graph = makeGraph();
    graph->resetToIoNodes();
    EXPECT_EQ(graph->wireDefaultRouting(), nullptr);
    EXPECT_TRUE(graph->getGraph().getConnections().empty());
    // Six outputs on a five-channel device: no table row, only the MIDI.
    auto five = makeGraph(5);
    five->resetToIoNodes();
    five->getGraph().addNode(std::make_unique<FakeProduct>(6));
    five->wireDefaultRouting();
    EXPECT_EQ(connectionsByIndex(*five), (std::set<std::tuple<int, int, int, int>>{{0, M, 3, M}, {3, M, 2, M}}));
}

TEST_F(FilterGraphTest, TheGraphXmlKeepsPositionsStateAndConnectionsAcrossARoundTrip) {
    auto graph = makeGraph();
    graph->resetToIoNodes();
    ASSERT_TRUE(graph->addPluginNode(productDescription(), double(0.4f), double(0.4f)));
    auto* product = graph->wireDefaultRouting();
    ASSERT_NE(product, nullptr);
    {
        // The host's state of the plug-in is its chunk inside JUCE's bank record.
        juce::MemoryBlock state;
        product->getStateInformation(state);
        ASSERT_GT(state.getSize(), 160u);
        EXPECT_EQ(juce::String(static_cast<const char*>(state.getData()), 4), "CcnK");
    }

    const auto xml = graph->toXml();
    ASSERT_EQ(xml->getTagName(), "FILTERGRAPH");
    const char* const positions[][2] = {{"0.10000000149011612", "0.4000000059604645"},
                                        {"0.8500000238418579", "0.30000001192092896"},
                                        {"0.65", "0.6000000238418579"},
                                        {"0.4000000059604645", "0.4000000059604645"}};
    int filters = 0, connections = 0;
    for (const auto* e : xml->getChildIterator()) {
        if (e->hasTagName("FILTER")) {
            ASSERT_LT(filters, 4);
            EXPECT_EQ(e->getStringAttribute("y"), positions[filters][0]) << filters;
            EXPECT_EQ(e->getStringAttribute("x"), positions[filters][1]) << filters;
            // Missing properties give empty values.
            EXPECT_TRUE(e->hasAttribute("uiLastX"));
            EXPECT_EQ(e->getStringAttribute("uiLastX"), "");
            ++filters;
        } else if (e->hasTagName("CONNECTION")) {
            EXPECT_EQ(filters, 4) << "connections follow every filter";
            ++connections;
        }
    }
    EXPECT_EQ(filters, 4);
    EXPECT_EQ(connections, 4);

    // Restored into a fresh graph: the same nodes at the same ids and places, the same wiring.
    auto restored = makeGraph();
    EXPECT_FALSE(restored->fromXml(*xml));
    ASSERT_EQ(restored->getNumNodes(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(restored->nodeAt(i)->nodeID, graph->nodeAt(i)->nodeID);
        EXPECT_EQ(static_cast<double>(restored->nodeAt(i)->properties["x"]),
                  static_cast<double>(graph->nodeAt(i)->properties["x"]));
        EXPECT_EQ(static_cast<double>(restored->nodeAt(i)->properties["y"]),
                  static_cast<double>(graph->nodeAt(i)->properties["y"]));
        EXPECT_EQ(static_cast<int>(restored->nodeAt(i)->properties["uiLastX"]), 0);
    }
    EXPECT_EQ(connectionsByIndex(*restored), connectionsByIndex(*graph));
    // Each plug-in's state comes back whole (the library's is its song).
    const auto again = restored->toXml();
    auto states = [](const juce::XmlElement& root) {
        juce::StringArray texts;
        for (const auto* f : root.getChildWithTagNameIterator("FILTER"))
            texts.add(f->getChildByName("STATE")->getAllSubText());
        return texts;
    };
    EXPECT_EQ(states(*again), states(*xml));
}

TEST_F(FilterGraphTest, OnlyTheLibrarysBaseNameMakesASavedPluginOurs) {
    const struct {
        const char* saved;
        bool ours;
    } cases[] = {
        {"D:\\Old\\Quorvenda.dll", true},
        {"/opt/old/Quorvenda.so", true},
        {"Quorvenda.so", true},
        {"/opt/Quorvenda/Other.so", false},
        {"/opt/old/QuorvendaFX.so", false},
        {"/opt/old/MyQuorvenda.dll", false},
        {"/opt/old/quorvenda.so", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        EXPECT_EQ(namesOurLibrary(c.saved), c.ours);
        // A graph saved elsewhere loads our library beside the program; another plug-in keeps its
        // own (missing) file and is left out.
        auto graph = makeGraph();
        auto xml = juce::parseXML(
            "<FILTERGRAPH><FILTER uid=\"7\" x=\"0.5\" y=\"0.25\">"
            "<PLUGIN name=\"Quorvenda\" format=\"VST\" category=\"\" manufacturer=\"\" "
            "version=\"\" file=\"" +
            juce::String(c.saved).replace("\\", "\\") +
            "\" uid=\"0\" isInstrument=\"1\" "
            "fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"0\" numOutputs=\"2\" "
            "isShell=\"0\"/></FILTER></FILTERGRAPH>");
        ASSERT_NE(xml, nullptr);
        graph->fromXml(*xml);
        ASSERT_EQ(graph->getNumNodes(), c.ours ? 1 : 0);
        if (c.ours) {
            EXPECT_EQ(graph->nodeAt(0)->nodeID.uid, 7u);
            EXPECT_EQ(static_cast<double>(graph->nodeAt(0)->properties["x"]), 0.5);
        }
    }
}

TEST_F(FilterGraphTest, RestoringEdgeCases) {
    auto graph = makeGraph();
    graph->resetToIoNodes();
    const auto id = graph->nodeAt(0)->nodeID;
    graph->setNodePosition(id, -0.2, 1.7);
    EXPECT_EQ(static_cast<double>(graph->nodeAt(0)->properties["x"]), 0.0);
    EXPECT_EQ(static_cast<double>(graph->nodeAt(0)->properties["y"]), 1.0);

    // Without a device the output pins count up from one.
    EXPECT_EQ(graph->outputChannelName(3), "Output 4");

    // A FILTER without positions reads 0; lower-case names count; a broken connection is skipped.
    auto xml = juce::parseXML(
        "<filtergraph><filter uid=\"3\"><PLUGIN name=\"MIDI Input\" format=\"Internal\" file=\"\" uid=\"0\" "
        "isInstrument=\"0\" numInputs=\"0\" numOutputs=\"0\" isShell=\"0\"/></filter>"
        "<connection srcFilter=\"3\" srcChannel=\"4096\" dstFilter=\"99\" dstChannel=\"4096\"/></filtergraph>");
    ASSERT_NE(xml, nullptr);
    graph->fromXml(*xml);
    ASSERT_EQ(graph->getNumNodes(), 1);
    EXPECT_EQ(static_cast<double>(graph->nodeAt(0)->properties["x"]), 0.0);
    EXPECT_EQ(static_cast<int>(graph->nodeAt(0)->properties["uiLastY"]), 0);
    EXPECT_TRUE(graph->getGraph().getConnections().empty());

    // An empty graph, and settings whose graph is not XML: no product, so the caller builds the default.
    const juce::File folder = juce::File::createTempFile("graph");
    folder.createDirectory();
    // A graph nested past what JUCE's reader takes (its calls per level overflow the stack) is not read.
    std::string deep = "<FILTERGRAPH>";
    for (int i = 0; i < 200000; ++i) deep += "<FILTER>";
    for (const std::string& saved :
         {std::string("<FILTERGRAPH/>"), std::string("<FILTERGRAPH><FILTER"), std::string("not xml at all"), deep}) {
        SCOPED_TRACE(saved.substr(0, 40));
        juce::PropertiesFile::Options options;
        // Only read here; JUCE's saving would read each value as XML again.
        options.doNotSave = true;
        juce::PropertiesFile settings(folder.getChildFile("s.settings"), options);
        settings.setValue(FilterGraph::kSettingsKey, juce::String(saved));
        graph->resetToIoNodes();
        EXPECT_EQ(graph->restoreAndFindProductNode(settings), nullptr);
    }
    folder.deleteRecursively();
}

// What a start makes of a saved graph by whether a device is open. A graph saved by a start without
// a device (only its MIDI connections) gets the library's outputs connected again as a new graph
// has them, with one log line; one whose sound reaches the device stays as it was; without a
// device the audio connections the graph cannot make are saved again as they were.
TEST_F(FilterGraphTest, ARestoredGraphKeepsItsAudioRoutingOrGetsTheDefaultBackByWhetherADeviceIsOpen) {
    using Connections = std::set<std::tuple<int, int, int, int>>;
    const Connections midi{{0, M, 3, M}, {3, M, 2, M}};
    const Connections stereo{{0, M, 3, M}, {3, M, 2, M}, {3, 0, 1, 0}, {3, 1, 1, 1}};
    const Connections mono{{0, M, 3, M}, {3, M, 2, M}, {3, 0, 1, 0}};
    // The user's own: the left output to the right channel only.
    const Connections crossed{{0, M, 3, M}, {3, M, 2, M}, {3, 0, 1, 1}};
    struct Case {
        const char* name;
        int device;  // active outputs of the open device; 0: no device open
        Connections saved, live, savedAgain;
        int logLines;
    };
    const Case cases[] = {
        {"open, audio present", 2, stereo, stereo, stereo, 0},
        {"open, audio missing", 2, midi, stereo, stereo, 1},
        {"open with one output, audio missing", 1, midi, mono, mono, 1},
        {"open, the user's own audio", 2, crossed, crossed, crossed, 0},
        {"closed, audio present", 0, stereo, midi, stereo, 0},
        {"closed, the user's own audio", 0, crossed, midi, crossed, 0},
        {"closed, audio missing", 0, midi, midi, midi, 0},
    };
    const juce::File folder = juce::File::createTempFile("graph");
    ASSERT_TRUE(folder.createDirectory());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The saved graph: the default nodes and library, with the case's connections.
        auto saving = makeGraph(2);
        saving->resetToIoNodes();
        ASSERT_TRUE(saving->addPluginNode(productDescription(), double(0.4f), double(0.4f)));
        ASSERT_NE(saving->wireDefaultRouting(), nullptr);
        for (const auto& connection : saving->getGraph().getConnections())
            saving->getGraph().removeConnection(connection);
        for (const auto& [from, fromChannel, to, toChannel] : c.saved)
            ASSERT_TRUE(saving->connectChannels(saving->nodeAt(from)->nodeID, fromChannel, saving->nodeAt(to)->nodeID,
                                                toChannel));
        const auto xml = saving->toXml();
        ASSERT_EQ(savedConnections(*xml), c.saved);

        SilentDevices open(c.device);
        if (c.device > 0) {
            ASSERT_EQ(open.initialise(0, c.device, nullptr, true), "");
            ASSERT_NE(open.getCurrentAudioDevice(), nullptr);
        }
        juce::PropertiesFile::Options options;
        options.doNotSave = true;
        juce::PropertiesFile settings(folder.getChildFile("s.settings"), options);
        settings.setValue(FilterGraph::kSettingsKey, xml.get());
        LogLines log;
        auto graph = makeGraph(c.device, c.device > 0 ? &open : nullptr);
        ASSERT_NE(graph->restoreAndFindProductNode(settings), nullptr);
        EXPECT_EQ(connectionsByIndex(*graph), c.live);
        EXPECT_EQ(savedConnections(*graph->toXml()), c.savedAgain);
        EXPECT_EQ(log.lines.size(), c.logLines) << log.lines.joinIntoString("\n");
    }
    folder.deleteRecursively();
}

// The audio connections a start without a device saved again come back whole once a device is
// open, with nothing added; held ones go with their node, and a new routing drops them.
TEST_F(FilterGraphTest, HeldConnectionsComeBackWithADeviceAndGoWithTheirNode) {
    auto saving = makeGraph(2);
    saving->resetToIoNodes();
    ASSERT_TRUE(saving->addPluginNode(productDescription(), double(0.4f), double(0.4f)));
    ASSERT_NE(saving->wireDefaultRouting(), nullptr);
    const auto first = saving->toXml();

    auto closed = makeGraph(0);
    closed->fromXml(*first);
    EXPECT_EQ(closed->heldConnections().size(), 2u);
    const auto again = closed->toXml();
    EXPECT_EQ(savedConnections(*again), savedConnections(*first));

    SilentDevices devices2(2);
    ASSERT_EQ(devices2.initialise(0, 2, nullptr, true), "");
    LogLines log;
    auto opened = makeGraph(2, &devices2);
    opened->fromXml(*again);
    EXPECT_FALSE(opened->restoreDeviceRouting());
    EXPECT_EQ(connectionsByIndex(*opened), savedConnections(*first));
    EXPECT_TRUE(opened->heldConnections().empty());
    EXPECT_EQ(log.lines.size(), 0);

    // The audio output node removed: its held connections are not saved.
    closed->getGraph().removeNode(closed->nodeAt(1)->nodeID);
    EXPECT_EQ(savedConnections(*closed->toXml()),
              (std::set<std::tuple<int, int, int, int>>{{0, M, 2, M}, {2, M, 1, M}}));
    // A saved connection the library could never make (it has no third output) is not held.
    auto third = makeGraph(0);
    auto xml = std::make_unique<juce::XmlElement>(*first);
    auto* extra = xml->createNewChildElement("CONNECTION");
    extra->setAttribute("srcFilter", first->getChildElement(3)->getIntAttribute("uid"));
    extra->setAttribute("srcChannel", 2);
    extra->setAttribute("dstFilter", first->getChildElement(1)->getIntAttribute("uid"));
    extra->setAttribute("dstChannel", 2);
    third->fromXml(*xml);
    EXPECT_EQ(third->heldConnections().size(), 2u);
    third->wireDefaultRouting();
    EXPECT_TRUE(third->heldConnections().empty());
}

TEST_F(FilterGraphTest, ADeviceThatOpensAfterTheGraphWasWiredGetsTheDefaultRoutingOnce) {
    SilentDevices late(2);  // not open yet: slow to start, or chosen later
    auto graph = makeGraph(0, &late);
    graph->resetToIoNodes();
    ASSERT_TRUE(graph->addPluginNode(productDescription(), double(0.4f), double(0.4f)));
    ASSERT_NE(graph->wireDefaultRouting(), nullptr);
    EXPECT_EQ(connectionsByIndex(*graph), (std::set<std::tuple<int, int, int, int>>{{0, M, 3, M}, {3, M, 2, M}}));
    // The device opens; the player lays the graph out for its outputs.
    ASSERT_EQ(late.initialise(0, 2, nullptr, true), "");
    graph->getGraph().setPlayConfigDetails(0, 2, 48000.0, 512);
    graph->getGraph().prepareToPlay(48000.0, 512);
    LogLines log;
    graph->deviceOpened();
    EXPECT_EQ(connectionsByIndex(*graph),
              (std::set<std::tuple<int, int, int, int>>{{0, M, 3, M}, {3, M, 2, M}, {3, 0, 1, 0}, {3, 1, 1, 1}}));
    EXPECT_EQ(log.lines.size(), 1);
    // Later changes of the device leave the user's routing as it is, even without sound.
    for (const auto& c :
         std::vector(graph->getGraph().getConnections().begin(), graph->getGraph().getConnections().end()))
        if (c.destination.channelIndex != M) graph->getGraph().removeConnection(c);
    graph->deviceOpened();
    EXPECT_EQ(connectionsByIndex(*graph), (std::set<std::tuple<int, int, int, int>>{{0, M, 3, M}, {3, M, 2, M}}));
}

}  // namespace
}  // namespace TQ::Host
