#include "host/SettingsFile.h"

#include "platform/TextConversion.h"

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
                                 !System::isValidUtf8({static_cast<const char*>(bytes.getData()), bytes.getSize()})) {
        // JUCE's reader overruns its buffer on broken UTF-8.
        if (!putAside(file, "not UTF-8 text")) return unsaved(options);
    }
    auto settings = std::make_unique<juce::PropertiesFile>(file, options);
    if (settings->isValidFile()) return settings;
    settings.reset();
    if (!putAside(file, "not a settings file")) return unsaved(options);
    return std::make_unique<juce::PropertiesFile>(file, options);
}

}  // namespace TQ::Host
