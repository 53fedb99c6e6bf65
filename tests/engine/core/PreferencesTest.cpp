// The preferences record: defaults, reading the `preferences` element with its checks, writing
// it back, and the checked replacement of "Quorvenda.ini".
#include "engine/core/Preferences.h"
#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "tests/platform/PlatformTestSupport.h"
#include "tests/support/XmlText.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace TQ {
namespace {

// Catches messages for as long as the object lives. The constructor installs it as the listener
// and keeps the one it displaced, and the destructor puts that one back, so nested or successive
// instances must end in reverse order of creation.
struct Messages : Listener {
    Messages() { previous = setMessageListener(this); }
    ~Messages() override { setMessageListener(previous); }
    // Each text is copied into a string of its own, because the view need not outlive the call.
    // The two numeric arguments are dropped.
    void message(std::string_view text, int, float) override { lines.emplace_back(text); }
    Listener* previous = nullptr;
    std::vector<std::string> lines;
};

// Reads a whole document into a record that starts from the defaults.
DUVorudPreferences readText(const std::string& text, PreferencesScheme* scheme = nullptr) {
    // The text goes through the same document reader as a real file, only from memory. With a null
    // `scheme`, the reader is handed no scheme to fill.
    FileBuffer buffer;
    EXPECT_TRUE(test::fillBuffer(buffer, text));
    DUVorudPreferences p;
    readPreferencesDocument(buffer, p, scheme);
    return p;
}

// Captures the preferences element alone, without a scheme. Comparing two such texts compares
// every written attribute at once.
std::string writeText(const DUVorudPreferences& p) {
    return test::captureXml([&](std::FILE* f) { EXPECT_TRUE(p.write(f)); });
}

TEST(PreferencesTest, DefaultsAreTheDocumentedOnes) {
    const DUVorudPreferences p;
    EXPECT_EQ(-1, p.mididelay);
    EXPECT_STREQ("(Plugin Host)", p.midisyncoutput);
    EXPECT_EQ(1, p.keyboardmode);
    EXPECT_TRUE(p.showdependencies);
    EXPECT_FALSE(p.alwaysontop);
    EXPECT_EQ(1, p.windowstate);
    EXPECT_STREQ("Quorvenda", p.font.face);
    EXPECT_EQ(16, p.font.size);
    EXPECT_EQ(120.0, p.defaultTempo);
    EXPECT_EQ(6.0, p.defaultSpeed);
    EXPECT_EQ(4, p.defaultRowsPerBeat);
    EXPECT_EQ(1, p.interpolation);
    // The file dialogs start where the process was started.
    const std::string here = std::filesystem::current_path().string();
    // The expected path ends in exactly one slash: "/tmp" gives "/tmp/", while the root "/" stays
    // as it is.
    EXPECT_EQ(here + (here.back() == '/' ? "" : "/"), p.projectpath);
    EXPECT_STREQ(p.projectpath, p.samplepath);
}

TEST(PreferencesTest, OldOutputNameBecomesThePluginHostAndTheRestKeepsDefaults) {
    const DUVorudPreferences p = readText("<preferences midisyncoutput=\"(VST Host)\"/>\n");
    EXPECT_STREQ("(Plugin Host)", p.midisyncoutput);
    // Comparing the whole written text shows that the renamed output was the only thing the
    // element touched, and that it equals the default again.
    const std::string defaults = writeText(DUVorudPreferences());
    EXPECT_EQ(defaults, writeText(p));
}

TEST(PreferencesTest, UserNameFallsBackToTheOldAttribute) {
    // The old attribute counts only while `username` is absent; in the second document both are
    // given and `username` wins.
    EXPECT_STREQ("a@b", readText("<preferences emailaddress=\"a@b\"/>").username);
    EXPECT_STREQ("me", readText("<preferences emailaddress=\"a@b\" username=\"me\"/>").username);
}

TEST(PreferencesTest, NamesMatchAsTheFileFormatSays) {
    // Attribute names without regard to case, element names exactly.
    EXPECT_TRUE(readText("<preferences FollowPattern=\"1\"/>").followpattern);
    // The capital P makes this an unknown element, so its attribute is not applied and the default
    // false stays.
    EXPECT_FALSE(readText("<Preferences followpattern=\"1\"/>").followpattern);
    // The font's face, weight and width are written for the reader's eyes only.
    const DUVorudPreferences p = readText("<preferences fontname=\"X\" fontweight=\"700\" fontwidth=\"9\"/>");
    EXPECT_STREQ("Quorvenda", p.font.face);
    EXPECT_EQ(0, p.font.style);
    EXPECT_EQ(0, p.font.width);
}

TEST(PreferencesTest, ASecondElementStartsAgainFromTheDefaults) {
    // The first element sets both values, and the second names neither. Finding false and 0
    // afterwards proves a reset between the elements rather than a merge.
    const DUVorudPreferences p =
        readText("<preferences followpattern=\"1\" midiinmode=\"2\"/>\n<preferences showguide=\"1\"/>\n");
    EXPECT_FALSE(p.followpattern);
    EXPECT_EQ(0, p.midiinmode);
    EXPECT_TRUE(p.showguide);
}

TEST(PreferencesTest, ValuesTheUsersCannotTakeKeepTheirDefaults) {
    // One row of attributes and the values expected after reading them. An attribute that is
    // refused or absent shows the default: tempo 120, speed 6, rows 4, MIDI input mode 0, font
    // size 16.
    struct Case {
        const char* attributes;
        double tempo;
        double speed;
        int rows;
        int midiin;
        int fontSize;
    };
    // The rows probe both sides of the limits. Font sizes 6 and 32 are taken while 5 and 33 fall
    // back to 16; MIDI input mode 2 is taken while 3 and -1 fall back to 0; tempo 512 is taken
    // while 512.5 falls back to 120. One refused attribute does not spoil the others in its
    // element.
    const Case cases[] = {
        {"defaulttempo=\"99.5\" defaultresolution=\"3\" defaultrowsperbeat=\"8\" midiinmode=\"2\" fontsize=\"20\"", 99.5, 3,
         8, 2, 20},
        {"defaulttempo=\"x\" defaultresolution=\"x\" defaultrowsperbeat=\"x\" midiinmode=\"3\" fontsize=\"x\"", 120, 6, 4, 0,
         16},
        {"defaulttempo=\"nan\" defaultresolution=\"0\" defaultrowsperbeat=\"-4\" midiinmode=\"-1\" fontsize=\"5\"", 120, 6, 4,
         0, 16},
        {"defaulttempo=\"inf\" defaultresolution=\"-1\" defaultrowsperbeat=\"0\" fontsize=\"33\"", 120, 6, 4, 0, 16},
        {"defaulttempo=\"-80\" fontsize=\"6\"", 120, 6, 4, 0, 6},
        {"defaulttempo=\"1e400\" fontsize=\"32\"", 120, 6, 4, 0, 32},
        // Finite but past what playback runs at.
        {"defaulttempo=\"1e300\"", 120, 6, 4, 0, 16},
        {"defaulttempo=\"512.5\"", 120, 6, 4, 0, 16},
        {"defaulttempo=\"512\"", 512, 6, 4, 0, 16},
    };
    for (const Case& c : cases) {
        const DUVorudPreferences p = readText(std::string("<preferences ") + c.attributes + "/>");
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(c.tempo, p.defaultTempo);
        EXPECT_EQ(c.speed, p.defaultSpeed);
        EXPECT_EQ(c.rows, p.defaultRowsPerBeat);
        EXPECT_EQ(c.midiin, p.midiinmode);
        EXPECT_EQ(c.fontSize, p.font.size);
    }
}

TEST(PreferencesTest, OptionalAttributesAreWrittenOnlyWhenTheyDifferAndReadBack) {
    DUVorudPreferences p;
    std::string text = writeText(p);
    EXPECT_EQ(std::string::npos, text.find("showdependencies"));
    EXPECT_EQ(std::string::npos, text.find("interpolation"));
    EXPECT_EQ(std::string::npos, text.find("username"));
    EXPECT_EQ(std::string::npos, text.find("fontwidth"));
    // Unlike the attributes above, the tempo is written even at its default, with six decimals.
    EXPECT_NE(std::string::npos, text.find("defaulttempo=\"120.000000\""));

    p.showdependencies = false;
    p.interpolation = 0;
    // The ampersand and quotes here, and the angle brackets in the path below, would break the XML
    // unless the writer escapes them and the reader undoes it.
    std::snprintf(p.username, sizeof p.username, "%s", "Ann & \"B\"");
    p.font.width = -1;
    p.alwaysontop = true;
    p.positionx1 = -30;
    p.positiony2 = 900;
    p.windowstate = 3;
    p.fileformat = 2;
    std::snprintf(p.projectpath, sizeof p.projectpath, "%s", "/a b/<c>/");
    text = writeText(p);
    EXPECT_NE(std::string::npos, text.find("showdependencies=\"0\""));
    EXPECT_NE(std::string::npos, text.find("interpolation=\"0\""));
    EXPECT_NE(std::string::npos, text.find("fontwidth=\"-1\""));
    const DUVorudPreferences back = readText(text);
    EXPECT_FALSE(back.showdependencies);
    EXPECT_EQ(0, back.interpolation);
    EXPECT_STREQ("Ann & \"B\"", back.username);
    EXPECT_TRUE(back.alwaysontop);
    EXPECT_EQ(-30, back.positionx1);
    EXPECT_EQ(900, back.positiony2);
    EXPECT_EQ(3, back.windowstate);
    EXPECT_EQ(2, back.fileformat);
    EXPECT_STREQ("/a b/<c>/", back.projectpath);
    EXPECT_EQ(0, back.font.width);  // written for the reader's eyes only
    DUVorudPreferences again = back;
    // The width is written but not read, so `back` holds 0 and would leave the attribute out.
    // Setting it to -1 again lets the two texts match in full.
    again.font.width = -1;
    EXPECT_EQ(text, writeText(again));
}

// A scheme that records what the reader gave it.
struct RecordingScheme : PreferencesScheme {
    void loadDefaults() override { calls.push_back("defaults"); }
    // Called with the scheme's opening element already read. It logs the tag and the version it
    // was given, then must read on to the closing tag; otherwise the nested elements would reach
    // the document reader as its own.
    void readScheme(FileBuffer& reader, const XmlElement& e, double version) override {
        calls.push_back(std::string("scheme ") + e.tag + " " + std::to_string(version));
        // Consumes its children, as the keyboard scheme does.
        XmlElement child;
        while (reader.nextElement(child))
            if (child.closes("scheme")) break;
    }
    bool writeScheme(std::FILE* f) override {
        std::fputs("<scheme name=\"Default\">\n</scheme>\n", f);
        return true;
    }
    std::vector<std::string> calls;
};

TEST(PreferencesTest, TheSchemeIsUpgradedWithTheVersionReadBeforeIt) {
    RecordingScheme scheme;
    const DUVorudPreferences p = readText(
        "<preferences version=\"1.5\"/>\n<scheme name=\"x\">\n<key/>\n<preferences version=\"9\"/>\n</scheme>\n",
        &scheme);
    // A single entry also shows that `loadDefaults` was not called for a document that has a
    // scheme.
    ASSERT_EQ(1u, scheme.calls.size());
    // `std::to_string` prints six decimals, so 1.5 appears as 1.500000.
    EXPECT_EQ("scheme scheme 1.500000", scheme.calls[0]);
    EXPECT_EQ(1.5, p.version);  // the element inside the scheme was the scheme's
}
// A version no release has is held to a short number, so that what is read writes back whole.
TEST(PreferencesTest, AnImpossibleVersionIsHeldInRangeAndRoundTrips) {
    // Finite values are clamped, so 1e300 becomes 99999 and -3 becomes 0. Values that are not
    // finite become 0, even positive infinity.
    const std::pair<const char*, double> cases[] = {
        {"1.5", 1.5}, {"1e300", 99999.0}, {"-3", 0.0}, {"nan", 0.0}, {"-inf", 0.0}, {"inf", 0.0},
    };
    for (auto [text, version] : cases) {
        SCOPED_TRACE(text);
        // The tempo of 1e300 is refused on reading, so 120 is what must survive the round trip
        // along with the version.
        const DUVorudPreferences p = readText(std::string("<preferences version=\"") + text + "\" defaulttempo=\"1e300\"/>");
        EXPECT_EQ(version, p.version);
        const DUVorudPreferences back = readText(writeText(p));
        EXPECT_EQ(p.version, back.version);
        EXPECT_EQ(p.defaultTempo, back.defaultTempo);
    }
}

class PreferencesFileTest : public ::testing::Test {
protected:
    // Declared before `messages`, so the scratch home exists before the listener is installed and
    // goes away only after it is removed.
    test::ScratchHome home;
    Messages messages;
};

TEST_F(PreferencesFileTest, SaveReplacesTheFileAndReportsOnlyThen) {
    DUVorudPreferences p;
    p.defaultTempo = 138.0;
    RecordingScheme scheme;
    ASSERT_TRUE(savePreferencesFile(p, &scheme));
    ASSERT_EQ(1u, messages.lines.size());
    EXPECT_EQ("Preferences saved as default.", messages.lines[0]);
    const std::string path = home.home + "/.local/share/Quorvenda/Quorvenda.ini";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Position 0 means that nothing precedes the element in the file.
    EXPECT_EQ(0u, text.str().find("<preferences version="));
    EXPECT_NE(std::string::npos, text.str().find("\n<scheme name=\"Default\">"));
    EXPECT_EQ(138.0, readText(text.str()).defaultTempo);
    // Nothing else is left in the folder.
    int files = 0;
    // A temporary file left behind by the replacement would raise this count to 2.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(home.home + "/.local/share/Quorvenda")) ++files;
    EXPECT_EQ(1, files);
}

// Saves onto a folder that is mounted read-only in a mount namespace of a child of its own (so
// that even root cannot write there); the child's exit status says what it saw.
TEST_F(PreferencesFileTest, AFailedSaveKeepsTheOldFileAndSaysSo) {
    const std::string folder = home.home + "/.local/share/Quorvenda";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder + "/Quorvenda.ini") << "<preferences defaulttempo=\"77\"/>\n"; }
    // The child works on its own copy of memory, so the messages it collects never reach the
    // parent; only the exit status carries the outcome back.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The order matters. The new namespace comes first, then all mounts are made private so
        // that nothing spreads back to the parent's. Binding the folder onto itself turns it into
        // a mount point, which the last call can then remount read-only. Status 77 reports that
        // one of these steps was refused.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            _exit(77);
        const bool saved = savePreferencesFile(DUVorudPreferences(), nullptr);
        // Exactly one message is accepted, and `rfind` with position 0 tests that it starts with
        // the error prefix.
        const bool reported = messages.lines.size() == 1 && messages.lines[0].rfind("ERROR: ", 0) == 0;
        // `_exit` skips destructors and exit handlers, so the fixture is torn down by the parent
        // alone.
        _exit(!saved && reported ? 0 : 1);
    }
    // A child stuck in the save must not hold the whole run.
    int status = 0;
    pid_t waited = 0;
    // With WNOHANG, `waitpid` returns 0 while the child still runs. 2000 tries of 10 ms each make
    // the limit of about 20 s.
    for (int tries = 0; tries < 2000 && waited == 0; ++tries) {
        waited = waitpid(child, &status, WNOHANG);
        if (waited == 0) usleep(10000);
    }
    if (waited == 0) {
        kill(child, SIGKILL);
        // After the kill this wait may block, and it collects the child so that no zombie remains.
        waitpid(child, &status, 0);
        FAIL() << "the save did not end within 20 s";
    }
    // An error from `waitpid` gives -1, which also ends the loop and is caught here.
    ASSERT_EQ(child, waited);
    // The exit status has meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for this user";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the save succeeded or said nothing";
    // The parent looks at the same folder from its own namespace. Finding the old first line shows
    // that the failed save neither emptied nor replaced the file.
    std::ifstream in(folder + "/Quorvenda.ini");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ("<preferences defaulttempo=\"77\"/>", line);
}

}  // namespace
}  // namespace TQ
