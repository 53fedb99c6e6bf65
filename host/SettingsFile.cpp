#include "host/SettingsFile.h"

#include "host/GraphRules.h"
#include "platform/Files.h"

#include <cstdio>
#include <string>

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

// What reading the settings file found; the reason a file is put aside, or none.
struct Read {
    const char* problem = nullptr;
    std::string bytes;
};

// Reads the file whole through the regular-file open, never more than the XML reader may be
// given: JUCE's own read waits for ever on a FIFO and never ends on a device (a link to
// /dev/zero), and a file of a hundred megabytes holds the start for a minute and more.
Read readSettingsFile(const juce::File& file) {
    Read read;
    // Nothing there (a dangling link included): JUCE reads nothing either, and saving makes the file.
    if (!file.exists()) return read;
    std::string problem;
    std::FILE* stream = System::openRegularStream(file.getFullPathName().toRawUTF8(), &problem);
    if (!stream) {
        read.problem = problem == System::kNotRegularFile ? "not a regular file" : "unreadable";
        return read;
    }
    char block[65536];
    for (std::size_t got = sizeof block; got == sizeof block && !read.problem;) {
        got = std::fread(block, 1, sizeof block, stream);
        read.bytes.append(block, got);
        if (read.bytes.size() > kMaxXmlTextBytes) read.problem = "larger than its reader takes";
    }
    if (std::ferror(stream) && !read.problem) read.problem = "unreadable";
    std::fclose(stream);
    // JUCE's reader overruns its buffer on broken UTF-8, loops on some instructions and overflows
    // its stack on deep nesting.
    if (!read.problem && !xmlReaderCanTake(read.bytes)) read.problem = "not text its reader can take";
    return read;
}

}  // namespace

std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::File& file,
                                                       const juce::PropertiesFile::Options& options) {
    // Left in place, an unreadable file would be overwritten by the default graph at the end.
    if (const Read read = readSettingsFile(file); read.problem) {
        if (!putAside(file, read.problem)) return unsaved(options);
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
