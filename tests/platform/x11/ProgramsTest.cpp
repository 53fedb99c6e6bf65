// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include "tests/platform/x11/XServer.h"

#include "platform/x11/Connection.h"
#include "platform/x11/Programs.h"
#include "platform/x11/X11Desktop.h"
#include "tests/platform/x11/RecordingPanel.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace TQ::test {
namespace {

namespace fs = std::filesystem;

// A scratch folder with the XDG folders and PATH pointing into it, put back afterwards.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/qv-programs-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root + "/bin");
        keep("XDG_DATA_HOME", root + "/data");
        keep("XDG_CONFIG_HOME", root + "/config");
        keep("PATH", root + "/bin:" + std::string(std::getenv("PATH")));
    }
    ~Scratch() {
        for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        fs::remove_all(root);
    }
    // A program of the test's own on PATH.
    void program(const std::string& name, const std::string& script) {
        const std::string path = root + "/bin/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << script;
        chmod(path.c_str(), 0755);
    }
    std::string root;

private:
    void keep(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? old : "");
        setenv(name, value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Programs, TheSongAssociationIsFoundByTheDesktopToolsAndASecondRunChangesNothing) {
    for (const std::string program : {"/opt/My Music/Quorvenda", "/opt/q\"uo$te%s`\\/Quorvenda"}) {
        Scratch scratch;
        ASSERT_TRUE(X11::registerSongAssociation(program)) << program;
        const std::string entry = scratch.root + "/data/applications/" + X11::kDesktopEntryName;
        int status = 0;
        const std::string problems = shellOutput("desktop-file-validate '" + entry + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << problems;
        EXPECT_EQ(problems, "") << program;
        std::ofstream(scratch.root + "/x.zq") << "PK";
        EXPECT_EQ(shellOutput("cd '" + scratch.root + "' && xdg-mime query filetype x.zq"), "audio/x-zq\n");
        EXPECT_EQ(shellOutput("xdg-mime query default audio/x-zq"), std::string(X11::kDesktopEntryName) + "\n");

        // The Exec line reads back, by the desktop entry rules, as exactly the program's path.
        const std::string exec = X11::desktopExecLine(program);
        EXPECT_NE(exec.find(" %f"), std::string::npos);

        // Again: every file as it was, to the modification time.
        const std::string list = scratch.root + "/config/mimeapps.list";
        const std::string before = slurp(list) + slurp(entry);
        const auto stamp = fs::last_write_time(entry);
        const auto listStamp = fs::last_write_time(list);
        ASSERT_TRUE(X11::registerSongAssociation(program));
        EXPECT_EQ(slurp(list) + slurp(entry), before);
        EXPECT_EQ(fs::last_write_time(entry), stamp);
        EXPECT_EQ(fs::last_write_time(list), listStamp);
    }
}

TEST(Programs, TheDefaultIsAddedToAnExistingListWithoutLosingItsLines) {
    Scratch scratch;
    fs::create_directories(scratch.root + "/config");
    std::ofstream(scratch.root + "/config/mimeapps.list")
        << "[Added Associations]\ntext/plain=editor.desktop;\n[Default Applications]\naudio/x-zq=other.desktop;\n"
           "image/png=viewer.desktop;\n";
    ASSERT_TRUE(X11::registerSongAssociation("/usr/bin/quorvenda"));
    EXPECT_EQ(slurp(scratch.root + "/config/mimeapps.list"),
              "[Added Associations]\ntext/plain=editor.desktop;\n[Default Applications]\naudio/x-zq="
              "audio.quorvenda.project.desktop;\nimage/png=viewer.desktop;\n");
}

TEST(Programs, ASymbolicallyLinkedListIsWrittenThroughAndADanglingOneLeftAlone) {
    Scratch scratch;
    fs::create_directories(scratch.root + "/config");
    fs::create_directories(scratch.root + "/dotfiles");
    const std::string list = scratch.root + "/config/mimeapps.list", kept = scratch.root + "/dotfiles/mimeapps.list";
    std::ofstream(kept) << "[Default Applications]\nimage/png=viewer.desktop;\n";
    fs::create_symlink(kept, list);
    ASSERT_TRUE(X11::registerSongAssociation("/usr/bin/quorvenda"));
    EXPECT_TRUE(fs::is_symlink(list));
    EXPECT_EQ(slurp(kept), "[Default Applications]\nimage/png=viewer.desktop;\naudio/x-zq=" +
                               std::string(X11::kDesktopEntryName) + ";\n");

    fs::remove(kept);
    EXPECT_FALSE(X11::registerSongAssociation("/usr/bin/quorvenda"));
    EXPECT_TRUE(fs::is_symlink(list));
    EXPECT_FALSE(fs::exists(kept));
}

TEST(Programs, TheUserProgramGetsExactlyOneArgument) {
    Scratch scratch;
    const std::string log = scratch.root + "/opened";
    scratch.program("xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + log + "'\n");
    struct Case {
        const char* target;
        const char* received;
    } cases[] = {{"a b.zq", "1|a b.zq"},
                 {"$(id).zq", "1|$(id).zq"},
                 {"-x.zq", "1|./-x.zq"},
                 {"https://example.org/?a=1&b=2", "1|https://example.org/?a=1&b=2"}};
    std::string expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(X11::openWithUserProgram(c.target));
        expected += std::string(c.received) + "\n";
        for (int i = 0; i < 200 && slurp(log) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(slurp(log), expected);
    EXPECT_FALSE(X11::openWithUserProgram(""));
}

class FileDialogTest : public XTest {};

TEST_F(FileDialogTest, ZenityAnswersAPathOrACancelAndAFailureIsShownInABox) {
    Scratch scratch;
    RecordingPanel panel;
    X11::FrameWindow frame(panel, 0, {0, 0, 50, 50}, "owner");
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::save;
    request.title = "Save Song";
    request.folder = scratch.root;
    request.name = "song.zq";
    request.filters = {{"Songs", "*.zq"}};
    std::string path = "unchanged";

    // The real dialog: a typed name and Return. A name, not a path: a typed '/' opens the dialog's
    // location line, whose completion can take the keys that follow it on a loaded machine.
    // The server hands the dialog its keys in order: Return follows the name without a pause.
    std::thread typist([] {
        unsigned long w = 0;
        ASSERT_TRUE(focusWindowNamed("Save Song", w, std::chrono::seconds(20)));
        EXPECT_TRUE(pictureSettled(w, std::chrono::seconds(20)));
        shellOutput("xdotool key ctrl+a type --delay 5 'typed.zq'; xdotool key Return");
    });
    EXPECT_EQ(X11::desktop().fileDialog(request, path), FileDialogAnswer::kChosen);
    typist.join();
    EXPECT_EQ(path, scratch.root + "/typed.zq");

    const std::string argsLog = scratch.root + "/args";
    scratch.program("zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsLog + "'\nexit 1\n");
    path = "unchanged";
    EXPECT_EQ(X11::desktop().fileDialog(request, path), FileDialogAnswer::kCancelled);
    EXPECT_EQ(path, "unchanged");
    // Success without a path is a cancel too, never an empty path.
    for (const char* script : {"exit 0\n", "printf '\\n'\nexit 0\n"}) {
        scratch.program("zenity", script);
        EXPECT_EQ(X11::desktop().fileDialog(request, path), FileDialogAnswer::kCancelled) << script;
        EXPECT_EQ(path, "unchanged") << script;
    }
    EXPECT_EQ(slurp(argsLog), "--file-selection\n--modal\n--title=Save Song\n--save\n--confirm-overwrite\n--filename=" +
                                  scratch.root + "/song.zq\n--file-filter=Songs | *.zq\n");

    // A dialog program that fails: the "File Dialog" box, which Return closes.
    scratch.program("zenity", "exit 5\n");
    std::atomic<bool> boxSeen{false};
    std::thread closer([&] {
        unsigned long box = 0;
        boxSeen = focusWindowNamed("File Dialog", box, std::chrono::seconds(10));
        shellOutput("xdotool key Return");
    });
    EXPECT_EQ(X11::desktop().fileDialog(request, path), FileDialogAnswer::kFailed);
    closer.join();
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(X11::fileDialogFailure(5, "reason", "/x").substr(0, 23), "5: reason\n(in /x)\n\n(If ");

    // No dialog program at all: our own line, the proposed path corrected by the user.
    const char* oldPath = std::getenv("PATH");
    const std::string keptPath = oldPath ? oldPath : "";
    setenv("PATH", (scratch.root + "/empty").c_str(), 1);
    // Keys go to the line only once it is shown and has the focus; bounded, so a line that never
    // shows fails the test instead of hanging it.
    const auto typeIntoLine = [](const std::string& keys) {
        return std::thread([keys] {
            unsigned long line = 0;
            EXPECT_TRUE(focusWindowNamed("Save Song", line, std::chrono::seconds(10)));
            shellOutput("/usr/bin/xdotool " + keys);
        });
    };
    std::thread editor = typeIntoLine("key BackSpace BackSpace type --delay 5 'mpl'; /usr/bin/xdotool key Return");
    path = "unchanged";
    EXPECT_EQ(X11::desktop().fileDialog(request, path), FileDialogAnswer::kChosen);
    editor.join();
    EXPECT_EQ(path, scratch.root + "/song.mpl");

    // The line holds user-interface text (code page 1252); the proposed path and the answer are
    // UTF-8, each character converted once.
    struct Case {
        std::string folder;
        const char* name;
    };
    for (const Case& c : {Case{scratch.root, "s\xC3\xA9ng.zq"}, Case{scratch.root + "/jos\xC3\xA9/", "\xE2\x82\xAC.zq"}}) {
        SCOPED_TRACE(c.folder + c.name);
        request.folder = c.folder;
        request.name = c.name;
        std::thread accept = typeIntoLine("key Return");
        path = "unchanged";
        EXPECT_EQ(X11::desktop().fileDialog(request, path), FileDialogAnswer::kChosen);
        accept.join();
        EXPECT_EQ(path, c.folder + (c.folder.back() == '/' ? "" : "/") + c.name);
    }
    setenv("PATH", keptPath.c_str(), 1);
}

}  // namespace
}  // namespace TQ::test
