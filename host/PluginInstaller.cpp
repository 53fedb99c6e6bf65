/*
 * Installs the plug-in library and its help browser into a VST folder, either found by itself or
 * picked by the user. installPlugin drives the dialogue: it locates the library beside the running
 * program, lists the existing search folders and tries the copy straight away when there is
 * exactly one. Otherwise, or when that copy fails, it loops between the folder chooser and
 * installPluginFile until a copy succeeds or the user stops. Both files go through copyFile, which
 * streams the bytes into a replacement file.
 */
#include "host/PluginInstaller.h"

#include "host/HostCommandLine.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/web/HelpProcess.h"
#include "platform/x11/Programs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TQ::Host {

namespace {

// Left open on purpose: chooseFolder appends the suggested path and the closing bracket, giving
// for example "(e.g. /home/u/.vst)".
constexpr const char* kChooserTitle = "Either select your VST plugins folder, or make a new one...\n(e.g. ";

std::string pluginSource() {
    const std::string program = ownExecutablePath();
    // When the program's own path is unknown, the library is looked for in the current directory,
    // as "./Quorvenda.so".
    return (program.empty() ? std::string(".") : System::folderOf(program)) + "/" + kPluginFileName;
}

// False when the user cancels or the result has no path; `chosen` is only meaningful after true.
bool chooseFolder(const std::string& suggested, std::string& chosen) {
    juce::FileChooser chooser(juce::String(kChooserTitle) + juce::String(suggested) + ")", juce::File(suggested), {},
                              true);
    if (!chooser.browseForDirectory()) return false;
    chosen = chooser.getResult().getFullPathName().toStdString();
    return !chosen.empty();
}

void showInstalled(const std::string& target) {
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::InfoIcon, "Quorvenda VST plugin installed.",
                                      "The Quorvenda plugin was installed to: \n\n" + target +
                                          "\n\nYou may need to restart your DAW or\nhave it re-scan your VST plugins "
                                          "folder.",
                                      "OK");
}

void showFailed() {
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::InfoIcon, "Quorvenda VST plugin install failed.",
                                      "Quorvenda was unable to install the plugin, possibly due to file permissions "
                                      "issues on your system.",
                                      "OK");
}

}  // namespace

std::vector<std::string> existingVstFolders() {
    std::vector<std::string> found;
    const juce::FileSearchPath path = juce::VSTPluginFormat().getDefaultLocationsToSearch();
    for (int i = 0; i < path.getNumPaths(); ++i) {
        const juce::File folder = path[i];
        if (!folder.isDirectory()) continue;
        const std::string name = folder.getFullPathName().toStdString();
        std::printf("VST Plugin Path: %s\n", name.c_str());
        found.push_back(name);
    }
    // Standard output may be buffered when it is a pipe or file; the flush lets a reader see the
    // folders before any dialogue opens.
    std::fflush(stdout);
    return found;
}

namespace {

// Copies `source` over `target` through a private file beside it; a program stays runnable.
bool copyFile(const std::string& source, const std::string& target, bool program, std::string* why) {
    std::string problem;
    const int in = System::openRegularFile(source.c_str(), &problem);
    if (in < 0) {
        if (why) *why = source + ": " + problem;
        return false;
    }
    // Run by the replace call below with the temporary file to fill; its result says whether the
    // contents are complete.
    const auto copy = [&](const System::TemporaryFile& file) {
        char buffer[1 << 16];
        for (;;) {
            // Reads up to 65536 bytes at a time: 0 is the end of the file, and a read interrupted
            // by a signal is simply repeated.
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0) return true;
            if (n < 0 && errno == EINTR) continue;
            // The sign is tested before the cast, since -1 as a size_t would become a huge length.
            if (n < 0 || !System::writeAll(file.fd, buffer, static_cast<std::size_t>(n))) return false;
        }
    };
    const System::ReplaceOutcome outcome =
        program ? System::replaceProgramFile(target, copy) : System::replaceFile(target, copy);
    // Closed only now, because the lambda reads from `in` while the replacement runs.
    System::closeFile(in);
    // An outcome without an error number gets a fixed text instead of strerror's.
    if (!outcome && why) *why = target + ": " + (outcome.error ? std::strerror(outcome.error) : "cannot be copied");
    return static_cast<bool>(outcome);
}

}  // namespace

bool installPluginFile(const std::string& source, const std::string& folder, std::string& target, std::string* why) {
    // Adds the slash only where it is lacking: "/usr/lib/vst" and "/usr/lib/vst/" both lead to
    // "/usr/lib/vst/Quorvenda.so".
    const std::string into = folder + (folder.empty() || folder.back() != '/' ? "/" : "");
    target = into + kPluginFileName;
    // The help browser first: a library never finds an older one beside it than the one it came with.
    const std::string helper = System::folderOf(source) + "/" + Web::kHelperName;
    // A missing help browser is only reported, and the library is still installed; one that is
    // there but cannot be copied ends the install before the library is touched.
    if (System::pathError(helper) == 0) {
        if (!copyFile(helper, into + Web::kHelperName, true, why)) return false;
    } else {
        std::printf("Install: no %s beside %s: the plug-in will show no help\n", Web::kHelperName, source.c_str());
        std::fflush(stdout);
    }
    return copyFile(source, target, false, why);
}

void installPlugin() {
    const std::string source = pluginSource();
    const std::vector<std::string> folders = existingVstFolders();
    std::string target;
    // The size test comes first, so with no folder or several nothing is copied without asking.
    if (folders.size() == 1 && installPluginFile(source, folders.front(), target)) {
        showInstalled(target);
        return;
    }
    // Several folders, none, or a copy that failed: the user picks one, ~/.vst suggested.
    const std::string home = System::homeFolder();
    const std::string suggested = home + "/.vst";
    // With no home folder the suggestion would be "/.vst", so nothing is created then.
    if (!home.empty()) juce::File(suggested).createDirectory();
    std::string chosen;
    if (!chooseFolder(suggested, chosen)) {
        showFailed();
        return;
    }
    for (;;) {
        target = chosen + "/" + kPluginFileName;
        std::printf("Install to: %s\n", target.c_str());
        std::fflush(stdout);
        if (installPluginFile(source, chosen, target)) {
            showInstalled(target);
            return;
        }
        const int answer = juce::AlertWindow::showYesNoCancelBox(
            juce::MessageBoxIconType::WarningIcon, "Install Quorvenda VST plugin...",
            "\nQuorvenda couldn't install the plugin to the selected folder\n(possibly due to permission "
            "problems):\n\n" +
                target + "\n\nWould you like to see the plugin file so that you can copy it manually?",
            "Yes", "No", "Cancel");
        // JUCE answers 1 for Yes, 2 for No and 0 for Cancel. No leads to another folder choice and
        // a new round; Cancel ends without a further message.
        if (answer == 1) {
            // The plug-in's folder in the user's file browser, started by argv (never a shell).
            X11::openWithUserProgram(System::folderOf(source));
            return;
        }
        if (answer != 2) return;
        if (!chooseFolder(suggested, chosen)) {
            showFailed();
            return;
        }
    }
}

}  // namespace TQ::Host
