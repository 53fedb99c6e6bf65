// The editor's document commands on a plug-in made as a host makes it, with the desktop's
// dialogs and boxes answered by the test.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/Global.h"
#include "engine/core/Plugin.h"
#include "engine/support/Log.h"
#include "engine/support/MessageSink.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "engine/model/SongLoader.h"
#include "platform/Desktop.h"
#include "tests/support/VstTestHost.h"
#include "ui/shell/PluginEditor.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace TQ::test {


namespace fs = std::filesystem;

// Dialogs and boxes answered from the test's script; what they were asked is kept.
class ScriptedDesktop : public System::Desktop {
public:
    bool isCapsLockOn() override { return capsLock; }
    bool capsLock = false;
    int messageBox(const char* text, const char* caption, int, void*) override {
        boxes.push_back(std::string(caption) + ": " + text);
        if (answers.empty()) return MessageBoxAnswer::kCancel;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    int fileDialog(const FileDialogRequest& request, std::string& path) override {
        dialogs.push_back(request);
        if (files.empty()) return FileDialogAnswer::kCancelled;
        path = files.front();
        files.pop_front();
        return path.empty() ? FileDialogAnswer::kCancelled : FileDialogAnswer::kChosen;
    }
    std::deque<int> answers;
    std::deque<std::string> files;  // "" cancels
    std::vector<std::string> boxes;
    std::vector<FileDialogRequest> dialogs;
};

// Stands in for the pattern editor: counts song changes, holds unsaved edits when told.
class PatternEditorStandIn : public PatternEditorSeam {
public:
    void songChanged() override {
        ++changes;
        modified = false;
    }
    bool isSongModified() override { return modified; }
    int changes = 0;
    bool modified = false;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A song archive marked by its tempo, written by the archive's own writer.
inline void writeSong(const std::string& path, double tempo) {
    Module song;
    song.tempo = tempo;
    SongHost host(&song);
    ASSERT_TRUE(saveSong(host, path.c_str(), 0x61)) << path;
}

inline double tempoOf(const std::string& path) {
    Module song;
    SongHost host(&song);
    if (loadSong(host, path.c_str(), &song) != kLoadDone) return -1.0;
    return song.tempo;
}

// Runs the diagnostic tool or another program through the shell: its standard output, and the
// exit code in `status`.
inline std::string commandOutput(const std::string& command, int& status) {
    std::string out;
    status = -1;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        const int rc = pclose(p);
        status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

class DocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        installPluginEditor();
        previous_ = System::setDesktop(&desktop);
        char pattern[] = "/tmp/qv-docs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        host = std::make_unique<VstTestHost>();
        ASSERT_TRUE(host->create(&DUVorudPlugin::create).ok());
        auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host->effect()));
        editor = dynamic_cast<PluginEditor*>(plugin->getEditor());
        ASSERT_NE(editor, nullptr);
        // These tests read the newest log lines: the built-in library's background load would
        // post its own lines between them.
        editor->engine().stopLibrary();
        editor->patternEditor = &pattern_;
        editor->recentFiles.clear();
    }
    void TearDown() override {
        if (editor) editor->patternEditor = nullptr;
        host.reset();
        System::setDesktop(previous_);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    Engine& engine() { return editor->engine(); }
    std::string status() {
        Log::Reader r(engine().services()->log);
        return r.statusText();
    }
    std::string newestLine() {
        Log::Reader r(engine().services()->log);
        return r.line(0);
    }
    std::string file(const std::string& name) const { return folder + "/" + name; }

    ScriptedDesktop desktop;
    PatternEditorStandIn pattern_;
    std::string folder;
    std::unique_ptr<VstTestHost> host;
    PluginEditor* editor = nullptr;

private:
    System::Desktop* previous_ = nullptr;
};

}  // namespace TQ::test
