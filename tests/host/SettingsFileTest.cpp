// The settings file as the program opens it: a file it cannot read is kept aside untouched and
// never overwritten, even when it cannot be moved.
#include "host/SettingsFile.h"

#include "host/GraphRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace TQ::Host {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> readFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SettingsFile, AFileThatCannotBeReadIsNeverOverwritten) {
    const std::string valid =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"song\" val=\"mine\"/></PROPERTIES>\n";
    const std::string notUtf8 = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"x\" val=\"\xff\xff\xff";
    const std::string notXml = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"song\" val=\"mine\"";
    const std::string otherXml = "<?xml version=\"1.0\"?>\n<SONG name=\"mine\"/>\n";
    // An instruction after text inside an element: JUCE's reader never ends on it, in the file
    // or in a value that holds a document of its own (the graph).
    const std::string looping = "<?xml version=\"1.0\"?>\n<PROPERTIES>t<?x?>u</PROPERTIES>\n";
    const std::string loopingValue =
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"song\" val=\"mine\"/>"
        "<VALUE name=\"filterGraph\" val=\"&lt;A&gt;t&lt;?x?&gt;u&lt;/A&gt;\"/></PROPERTIES>\n";
    // Its reader reads each level of elements in a call of its own: nested this deep, in the file
    // or in a value, it overflows the stack. (The deep value's 400,000 references are refused
    // before that: its reader would copy the value again for each one.)
    std::string deep = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"song\" val=\"mine\"/>";
    for (int i = 0; i < 1000000; ++i) deep += "<A>";
    std::string deepValue =
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"song\" val=\"mine\"/>"
        "<VALUE name=\"filterGraph\" val=\"";
    for (int i = 0; i < 200000; ++i) deepValue += "&lt;A&gt;";
    deepValue += "\"/></PROPERTIES>\n";
    // Nested only just past the limit, its few references do not stop the file being read.
    std::string nestedValue =
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"song\" val=\"mine\"/>"
        "<VALUE name=\"filterGraph\" val=\"";
    for (int i = 0; i <= kMaxXmlNesting; ++i) nestedValue += "&lt;A&gt;";
    nestedValue += "\"/></PROPERTIES>\n";
    // Its reader writes a value holding a document back to one line of text, and its writer fails
    // (a null line break) on an element after text that holds elements.
    const std::string mixedValue =
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"song\" val=\"mine\"/>"
        "<VALUE name=\"filterGraph\"><A>t<B><C/></B></A></VALUE></PROPERTIES>\n";
    // Its reader looks each key up among all before it: time grows with the square of their number.
    std::string manyValues = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"song\" val=\"mine\"/>";
    for (int i = 0; i < 1024; ++i) manyValues += "<VALUE name=\"k" + std::to_string(i) + "\" val=\"\"/>";
    manyValues += "</PROPERTIES>\n";
    // A valid file one byte larger than its reader is given.
    std::string large = valid.substr(0, valid.size() - 14) + "<VALUE name=\"pad\" val=\"";
    large += std::string(kMaxXmlTextBytes + 1 - large.size() - 17, 'x') + "\"/></PROPERTIES>\n";
    struct Case {
        const char* what;
        std::optional<std::string> content;  // none: no file
        bool asideBlocked;                   // a folder with content stands where the file would go
        std::optional<std::string> song;     // the value read, none when nothing was
        bool keptAside;                      // the file moved to ".invalid", as it was
        bool saved;                          // the new settings reach the file
    };
    const Case cases[] = {
        {"no file", std::nullopt, false, std::nullopt, false, true},
        {"valid file", valid, false, "mine", false, true},
        {"not UTF-8", notUtf8, false, std::nullopt, true, true},
        {"UTF-8 but not XML", notXml, false, std::nullopt, true, true},
        {"XML of another kind", otherXml, false, std::nullopt, true, true},
        {"empty file", std::string(), false, std::nullopt, true, true},
        {"an instruction its reader loops on", looping, false, std::nullopt, true, true},
        {"a value its reader loops on", loopingValue, false, std::nullopt, true, true},
        {"nested a million deep", deep, false, std::nullopt, true, true},
        {"a value nested 200,000 deep", deepValue, false, std::nullopt, true, true},
        {"a value nested past the limit", nestedValue, false, std::nullopt, true, true},
        {"a value mixing text and elements", mixedValue, false, std::nullopt, true, true},
        {"more values than a settings file holds", manyValues, false, std::nullopt, true, true},
        {"larger than its reader takes", large, false, std::nullopt, true, true},
        {"larger, cannot be moved", large, true, std::nullopt, false, false},
        {"not UTF-8, cannot be moved", notUtf8, true, std::nullopt, false, false},
        {"not XML, cannot be moved", notXml, true, std::nullopt, false, false},
    };
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = false;
    options.millisecondsBeforeSaving = -1;  // saved only when asked
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = fs::temp_directory_path() / ("qv-settings-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path path = folder / "Quorvenda.settings";
        const fs::path aside = folder / "Quorvenda.settings.invalid";
        if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
        if (c.asideBlocked) {
            fs::create_directories(aside);
            std::ofstream(aside / "keep") << "x";
        }

        std::unique_ptr<juce::PropertiesFile> settings = openSettingsFile(juce::File(path.string()), options);
        ASSERT_NE(settings, nullptr);
        if (c.song) {
            EXPECT_EQ(settings->getValue("song").toStdString(), *c.song);
        } else {
            EXPECT_FALSE(settings->containsKey("song"));
        }
        if (c.keptAside) {
            EXPECT_EQ(readFile(aside), c.content);
        } else if (!c.asideBlocked) {
            EXPECT_FALSE(fs::exists(aside));
        }

        settings->setValue("graph", "new");
        settings->saveIfNeeded();
        settings.reset();
        const std::optional<std::string> after = readFile(path);
        if (c.saved) {
            ASSERT_TRUE(after.has_value());
            EXPECT_NE(after->find("new"), std::string::npos) << *after;
            if (c.song) {
                EXPECT_NE(after->find("mine"), std::string::npos) << *after;
            }
        } else {
            EXPECT_EQ(after, c.content);
        }
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace TQ::Host
