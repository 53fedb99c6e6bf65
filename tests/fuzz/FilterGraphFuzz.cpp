// The graph's XML as the settings file holds it, read into a graph of the built-in processors
// (no plug-in format that loads files: a fuzzer must not load libraries named by its input).
#include "host/FilterGraph.h"
#include "host/GraphRules.h"
#include "platform/TextConversion.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const juce::ScopedJuceInitialiser_GUI gui;
    static juce::AudioDeviceManager devices;
    static juce::AudioPluginFormatManager formats;
    static const bool added = (formats.addFormat(new TQ::Host::InternalPluginFormat()), true);
    (void)added;
    // As the program does: broken UTF-8 never reaches JUCE's XML reader.
    if (!TQ::System::isValidUtf8({reinterpret_cast<const char*>(data), size})) return 0;
    const auto xml =
        juce::parseXML(juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!xml) return 0;
    TQ::Host::FilterGraph graph(formats, devices);
    graph.getGraph().setPlayConfigDetails(0, 2, 48000.0, 512);
    graph.fromXml(*xml);
    // What was read is written again as the program would store it.
    (void)graph.toXml();
    return 0;
}
