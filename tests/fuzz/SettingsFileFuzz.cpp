// Feeds arbitrary bytes to the desktop program's settings reader as its settings file. Whatever the
// file holds, it is read or kept aside without a crash, every value the program reads as XML
// parses to a tree no deeper than the reader is given, and the settings save again.
#include "host/GraphRules.h"
#include "host/SettingsFile.h"
#include "tests/fuzz/FuzzFolder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string folder;

// Counted without recursion: an unsound limit would show here, not as an overflow of our own.
int depthOf(const juce::XmlElement& root) {
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> open{{&root, 1}};
    while (!open.empty()) {
        const auto [element, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto* child : element->getChildIterator()) open.emplace_back(child, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = TQ::fuzz::makeFuzzFolder("qv-fuzz-settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once and never destroyed, as in the graph's fuzzer: JUCE's statics go first at exit.
    static const auto* const gui = new juce::ScopedJuceInitialiser_GUI;
    (void)gui;
    const juce::File file = juce::File(folder).getChildFile("Quorvenda.settings");
    const juce::File aside = file.getSiblingFile("Quorvenda.settings.invalid");
    aside.deleteFile();
    if (!file.replaceWithData(data, size)) std::abort();

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = false;
    options.millisecondsBeforeSaving = -1;
    const std::unique_ptr<juce::PropertiesFile> settings = TQ::Host::openSettingsFile(file, options);
    if (!settings) std::abort();
    // The program reads the graph, the device state and the plug-in list this way.
    for (const juce::String& key : settings->getAllProperties().getAllKeys())
        if (const std::unique_ptr<juce::XmlElement> xml = settings->getXmlValue(key))
            if (depthOf(*xml) > TQ::Host::kMaxXmlNesting) std::abort();
    settings->setValue("fuzz", "1");
    if (!settings->saveIfNeeded()) std::abort();
    return 0;
}
