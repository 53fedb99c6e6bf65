// The graph's XML as the settings file holds it, read into a graph of the built-in processors
// (no plug-in format that loads files: a fuzzer must not load libraries named by its input).
#include "host/FilterGraph.h"
#include "host/GraphRules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once and never destroyed: at exit JUCE's own statics (its shutdown list among them) are
    // destroyed before these would be, and shutting JUCE down then frees that list twice.
    static const auto* const gui = new juce::ScopedJuceInitialiser_GUI;
    static auto* const devices = new juce::AudioDeviceManager;
    static auto* const formats = [] {
        auto* made = new juce::AudioPluginFormatManager;
        made->addFormat(new TQ::Host::InternalPluginFormat());
        return made;
    }();
    (void)gui;
    // As the program does: only text JUCE's XML reader can take reaches it.
    if (!TQ::Host::xmlReaderCanTake({reinterpret_cast<const char*>(data), size})) return 0;
    const auto xml =
        juce::parseXML(juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!xml) return 0;
    // The reader's calls per level are bounded only if the nesting check never counts too few.
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> open{{xml.get(), 1}};
    while (!open.empty()) {
        const auto [element, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto* child : element->getChildIterator()) open.emplace_back(child, depth + 1);
    }
    if (deepest > TQ::Host::kMaxXmlNesting) std::abort();
    // Read as with a stereo device's channels, and as a start without a device reads it (the
    // device's nodes without channels: the audio connections to them are held and written again).
    for (const int deviceOutputs : {2, 0}) {
        TQ::Host::FilterGraph graph(*formats, *devices);
        graph.getGraph().setPlayConfigDetails(0, deviceOutputs, 48000.0, 512);
        graph.fromXml(*xml);
        graph.restoreDeviceRouting();
        // What was read is written again as the program would store it: every connection between
        // nodes it writes.
        const auto written = graph.toXml();
        std::vector<int> uids;
        for (const auto* f : written->getChildWithTagNameIterator("FILTER")) uids.push_back(f->getIntAttribute("uid"));
        for (const auto* c : written->getChildWithTagNameIterator("CONNECTION"))
            if (std::find(uids.begin(), uids.end(), c->getIntAttribute("srcFilter")) == uids.end() ||
                std::find(uids.begin(), uids.end(), c->getIntAttribute("dstFilter")) == uids.end())
                std::abort();
    }
    return 0;
}
