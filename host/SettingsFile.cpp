#include "host/SettingsFile.h"

#include "host/GraphRules.h"
#include "platform/Files.h"

#include <cstdio>
#include <string>
#include <vector>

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

// JUCE's settings reader looks each key up among all those read before it: a file of half a
// million values (16 MB) held the start for a quarter of an hour. The program keeps five.
constexpr int kMaxSettingsValues = 1024;

// JUCE's settings reader writes each value that holds a document back to text on one line, and its
// writer then writes a line break it does not have (a null text) for an element after text that
// holds elements or several attributes: the program crashed at start. Our values never mix text
// and elements, so a file whose values do is put aside.
bool valueMixesTextAndElements(const juce::XmlElement& settings) {
    std::vector<const juce::XmlElement*> open;
    for (const auto* value : settings.getChildWithTagNameIterator("VALUE"))
        if (const juce::XmlElement* document = value->getFirstChildElement()) open.push_back(document);
    while (!open.empty()) {
        const juce::XmlElement* element = open.back();
        open.pop_back();
        bool afterText = false;
        for (const auto* child : element->getChildIterator()) {
            if (!child->isTextElement()) {
                if (afterText) return true;
                open.push_back(child);
            }
            afterText = child->isTextElement();
        }
    }
    return false;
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
    if (!read.problem) {
        const auto document =
            juce::parseXML(juce::String::fromUTF8(read.bytes.data(), static_cast<int>(read.bytes.size())));
        if (document && document->getNumChildElements() > kMaxSettingsValues) {
            read.problem = "more values than its reader takes in good time";
        } else if (document && valueMixesTextAndElements(*document)) {
            read.problem = "a value its reader cannot write back";
        }
    }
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
