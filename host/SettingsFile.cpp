#include "host/SettingsFile.h"

#include "host/GraphRules.h"

namespace TQ::Host {

namespace {

bool putAside(const juce::File& file, const char* what) {
    const juce::File aside = file.getSiblingFile(file.getFileName() + ".invalid");
    if (file.moveFileTo(aside)) {
        juce::Logger::writeToLog(juce::String("Quorvenda: the settings file is ") + what + "; kept as " +
                                 aside.getFullPathName());
        return true;
    }
    juce::Logger::writeToLog(juce::String("Quorvenda: the settings file is ") + what + " and cannot be moved to " +
                             aside.getFullPathName() + "; settings will not be saved");
    return false;
}

std::unique_ptr<juce::PropertiesFile> unsaved(const juce::PropertiesFile::Options& options) {
    juce::PropertiesFile::Options untouched = options;
    untouched.doNotSave = true;
    return std::make_unique<juce::PropertiesFile>(juce::File(), untouched);
}

}  // namespace

std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::File& file,
                                                       const juce::PropertiesFile::Options& options) {
    // Left in place, an unreadable file would be overwritten by the default graph at the end.
    if (juce::MemoryBlock bytes; file.existsAsFile() && file.loadFileAsData(bytes) &&
                                 !xmlReaderCanTake({static_cast<const char*>(bytes.getData()), bytes.getSize()})) {
        // JUCE's reader overruns its buffer on broken UTF-8 and loops on some instructions.
        if (!putAside(file, "not text its reader can take")) return unsaved(options);
    }
    auto settings = std::make_unique<juce::PropertiesFile>(file, options);
    // The graph, the device state and the plug-in list are documents of their own inside values,
    // read by the same reader when asked for.
    const auto valuesReadable = [&] {
        const juce::StringPairArray& values = settings->getAllProperties();
        for (const juce::String& value : values.getAllValues())
            if (!xmlReaderCanTake(value.toStdString())) return false;
        return true;
    };
    if (settings->isValidFile() && valuesReadable()) return settings;
    settings.reset();
    if (!putAside(file, "not a settings file")) return unsaved(options);
    return std::make_unique<juce::PropertiesFile>(file, options);
}

}  // namespace TQ::Host
