#include "host/PluginHostApp.h"

#include "host/CaptureMode.h"
#include "host/PluginInstaller.h"
#include "host/FilterGraph.h"
#include "host/GraphRules.h"
#include "host/HandOver.h"
#include "host/LookAndFeel_Quorvenda.h"
#include "host/MainHostWindow.h"
#include "host/PluginWindow.h"
#include "host/ScheduledEditor.h"
#include "host/SettingsFile.h"
#include "host/X11WindowForms.h"
#include "platform/Folders.h"
#include "platform/vst/VstAbi.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace TQ::Host {
namespace {

// Handed out by address through the library's commands 1, 2, 4 and 5.
char fullScreenFlag = 0;
const std::int32_t alwaysZero[2] = {0, 0};

std::intptr_t dispatch(juce::AudioProcessor* processor, std::int32_t opcode, std::int32_t index, void* ptr) {
    Vst::AEffect* effect = vstEffectOf(processor);
    return effect && effect->dispatcher ? effect->dispatcher(effect, opcode, index, 0, ptr, 0.0f) : 0;
}

// Why a library does not load as our plug-in, in the loader's words where it has some.
juce::String loaderReason(const juce::String& file) {
    if (!juce::File(file).existsAsFile()) return "The file does not exist.";
    void* handle = dlopen(file.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        return error ? juce::String(error) : juce::String("The file could not be loaded.");
    }
    const bool entry = dlsym(handle, "VSTPluginMain") || dlsym(handle, "main");
    dlclose(handle);
    return entry ? juce::String("The plug-in refused to start.") : juce::String("The file has no VST entry point.");
}

// Ctrl+C and SIGTERM (a logout, or the window manager's kill of a window that does not answer)
// end the program as a confirmed quit does: the graph, which holds the song, is saved. JUCE looks
// at its own Ctrl+C flag only when its loop wakes for something else, and lets SIGTERM kill the
// process unsaved. The handler writes a byte the loop waits on, whichever thread took the signal.
std::atomic<int> terminationPipeWrite{-1};
int terminationPipeRead = -1;
// A signal written to the pipe that the loop has not read yet.
std::atomic<bool> terminationPending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void onTerminationSignal(int signal) {
    const int saved = errno;
    // A second signal while the loop has not taken the first (a box of the library runs a loop of
    // its own, or the loop hangs): the signal's default action, as a second Ctrl+C does elsewhere.
    if (terminationPending.exchange(true)) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        ::raise(signal);
        errno = saved;
        return;
    }
    const int fd = terminationPipeWrite.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void quitOnTerminationSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    terminationPipeRead = fds[0];
    terminationPipeWrite.store(fds[1]);
    juce::LinuxEventLoop::registerFdCallback(fds[0], [](int fd) {
        char bytes[16];
        while (::read(fd, bytes, sizeof bytes) > 0) {}
        terminationPending = false;
        juce::JUCEApplicationBase::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// From the start of the shutdown: a second Ctrl+C ends a shutdown that hangs, as users expect.
void stopQuittingOnTerminationSignals() {
    if (terminationPipeRead < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const int write = terminationPipeWrite.exchange(-1);
    juce::LinuxEventLoop::unregisterFdCallback(terminationPipeRead);
    ::close(terminationPipeRead);
    ::close(write);
    terminationPipeRead = -1;
}

juce::StringArray tokensOf(const juce::String& commandLine) {
    juce::StringArray tokens;
    tokens.addTokens(commandLine, true);
    tokens.removeEmptyStrings(true);
    return tokens;
}

}  // namespace

PluginHostApp::PluginHostApp() = default;
PluginHostApp::~PluginHostApp() = default;

juce::File PluginHostApp::settingsFile(bool slave) {
    const std::string config = System::configFolder();
    const juce::File folder = config.empty() ? juce::File("~/.config") : juce::File(config);
    // A slave shares no file with the copy that started it: the last one to quit would
    // overwrite the other's graph, which holds its song.
    return folder.getChildFile("Quorvenda").getChildFile(slave ? "Quorvenda-slave.settings" : "Quorvenda.settings");
}

void PluginHostApp::initialise(const juce::String& commandLine) {
    std::vector<std::string> tokens;
    for (const auto& t : tokensOf(commandLine)) tokens.push_back(t.toStdString());
    line_ = parseHostCommandLine(tokens, commandLine.toStdString());
    argumentText_ = juce::String::fromUTF8(line_.argumentText.c_str());

    if (line_.capture) {
        capture_ = true;
        setApplicationReturnValue(runCaptureMode(line_.captureRequest));
        quit();
        return;
    }
    if (line_.slaveSpawns > 0) spawnSlave();
    if (line_.concert) concertRect_ = concertRectangle(line_.numbers, screenDpi());

    if (!line_.slave) {
        Ipc::HandOverResult result = Ipc::HandOverResult::failed;
        if (handOverToRunningCopy(line_.handOverText, &result)) {
            quit();
            return;
        }
        if (result == Ipc::HandOverResult::tooLong || result == Ipc::HandOverResult::invalid) {
            // A running copy serves but cannot take this line: say so rather than start a second host.
            std::fprintf(stderr, "Quorvenda: the command line cannot be handed to the running copy\n");
            setApplicationReturnValue(1);
            quit();
            return;
        }
        // Served from now on, not once the host stands: a start in the seconds between would
        // otherwise become a second host on the same settings. A text arriving before the library
        // is loaded is kept and reaches it then.
        handOver_ =
            std::make_unique<HandOverServer>([this](const juce::String& text) { anotherInstanceStarted(text); });
        if (!handOver_->isServing())
            juce::Logger::writeToLog("Quorvenda: no hand-over for later starts: " + juce::String(handOver_->why()));
    }
    quitOnTerminationSignals();
    eventWake_ = std::make_unique<QueuedEventWake>();
    startHost();
}

void PluginHostApp::startHost() {
    juce::PropertiesFile::Options options;
    options.applicationName = "Quorvenda";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Preferences";
    options.ignoreCaseOfKeyNames = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const juce::File file = settingsFile(line_.slave);
    file.getParentDirectory().createDirectory();
    settings_ = openSettingsFile(file, options);

    lookAndFeel_ = std::make_unique<LookAndFeel_Quorvenda>();
    lookAndFeel_->setUsingNativeAlertWindows(true);
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel_.get());

    mainWindow_ = std::make_unique<MainHostWindow>(*settings_, line_.concert);
    mainWindow_->setUsingNativeTitleBar(true);
    mainWindow_->setTopLeftPosition(100, 100);
    mainWindow_->setVisible(false);
    // It is never shown: without a native window the window manager cannot map it either (openbox
    // maps a hidden window when another of the program's is activated).
    mainWindow_->removeFromDesktop();
    mainWindow_->onQuitRequest = [this] { confirmQuit(); };

    FilterGraph& graph = mainWindow_->getGraph();
    product_ = graph.restoreAndFindProductNode(*settings_);
    if (!product_) {
        graph.resetToIoNodes();
        juce::PluginDescription desc;
        desc.name = kProductName;
        // JUCE 7 picks the format by name: the library is a VST plug-in.
        desc.pluginFormatName = "VST";
        desc.fileOrIdentifier = graph.libraryFile();
        desc.numInputChannels = 0;
        desc.numOutputChannels = 2;
        graph.addPluginNode(desc, double(0.4f), double(0.4f));
        product_ = graph.wireDefaultRouting();
    }
    if (!product_) {
        reportLibraryFailure(graph.libraryFile());
        return;
    }

    double version = 0.0;
    dispatch(product_, static_cast<std::int32_t>(Vst::EffectOpcode::vendorSpecific), -2, static_cast<TQ::IHost*>(this));
    version = static_cast<std::uint32_t>(
                  dispatch(product_, static_cast<std::int32_t>(Vst::EffectOpcode::getVendorVersion), 0, nullptr)) /
              10000.0;

    if (FilterGraph::Node::Ptr node = graph.nodeAt(3)) {
        if (PluginWindow* window = PluginWindow::windowForNode(node.get())) {
            char versionText[32];
            formatVersionText(versionText, version, line_.concert);
            char title[256];
            std::snprintf(title, sizeof title, "%s %s", "Quorvenda", versionText);
            // Arranged off the desktop: JUCE maps a window when its title bar changes or it is
            // brought forward, and a place sent while the window manager is taking the window is
            // lost to the manager's own placement. Shown once, where it belongs.
            window->removeFromDesktop();
            window->setName(title);
            if (line_.concert) {
                window->setTitleBarHeight(0);
                window->setResizeLimits(500, 400, 8192, 2160);
                window->setResizable(false, false);
                if (concertRect_.width >= 1 && concertRect_.height >= 1) {
                    window->setBounds(concertRect_.x, concertRect_.y, concertRect_.width, concertRect_.height);
                } else {
                    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
                    const auto area = display ? display->userArea : juce::Rectangle<int>(0, 0, 1024, 768);
                    window->setBounds(0, 0, area.getWidth(), area.getHeight());
                }
            } else {
                window->setResizeLimits(400, 300, 4096, 2160);
                window->setResizable(true, false);
                window->setTopLeftPosition(50, 50);
                window->setUsingNativeTitleBar(true);
            }
            if (line_.slaveWindow) {
                window->setTopLeftPosition(250, 350);
                window->setName("Quorvenda (slave)");
            }
            if (!line_.concert) window->keepInWorkArea();
            window->addToDesktop();
            setDarkTitleBar(*window);
            window->setVisible(true);
            window->toFront(true);
            window->setWantsKeyboardFocus(false);
            mainWindow_->setPluginWindow(window);
            mainWindow_->setProduct(product_);
            window->setMainWindow(mainWindow_.get(), [this] {
                if (mainWindow_) mainWindow_->setPluginWindow(nullptr);
            });
            mainWindow_->setName("Audio/MIDI IO");
        }
    }
    sendArgumentText();

}

void PluginHostApp::sendArgumentText() {
    if (!product_) return;
    std::string text = argumentText_.toStdString();
    dispatch(product_, static_cast<std::int32_t>(Vst::EffectOpcode::vendorSpecific), -3, text.data());
    // The editor takes the text at its next idle, which may not be due for a while.
    if (PluginWindow* window = mainWindow_ ? mainWindow_->getPluginWindow() : nullptr)
        if (auto* editor = dynamic_cast<ScheduledEditor*>(window->getContentComponent())) editor->idleSoon();
}

void PluginHostApp::reportLibraryFailure(const juce::String& file) {
    const juce::String message =
        "The Quorvenda library could not be loaded.\n\nFile: " + file + "\n" + loaderReason(file);
    juce::Logger::writeToLog(message);
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, "Quorvenda", message, "Quit");
    setApplicationReturnValue(1);
    quit();
}

void PluginHostApp::anotherInstanceStarted(const juce::String& commandLine) {
    const juce::String trimmed = commandLine.trimStart();
    argumentText_ = trimmed.startsWithChar('"') || trimmed.startsWithChar('\'') ? trimmed.unquoted() : commandLine;
    sendArgumentText();
}

void PluginHostApp::systemRequestedQuit() {
    if (mainWindow_) {
        confirmQuit();
    } else {
        quit();
    }
}

void PluginHostApp::confirmQuit() {
    PluginWindow::askToQuit([this] {
        if (mainWindow_) mainWindow_->setPluginWindow(nullptr);
        PluginWindow::closeAllToQuit();
        quit();
    });
}

void PluginHostApp::shutdown() {
    if (capture_) return;
    stopQuittingOnTerminationSignals();
    eventWake_.reset();
    handOver_.reset();
    if (mainWindow_) {
        mainWindow_->setPluginWindow(nullptr);
        mainWindow_->setProduct(nullptr);
        FilterGraph& graph = mainWindow_->getGraph();
        if (product_) {
            // A start whose library failed keeps the saved graph (and its song) for the next one.
            const std::unique_ptr<juce::XmlElement> xml = graph.toXml();
            settings_->setValue(FilterGraph::kSettingsKey, xml.get());
        }
        PluginWindow::closeAll();
        graph.getGraph().clear();
        graph.markChanged();
        product_ = nullptr;
        mainWindow_.reset();
    }
    if (settings_) settings_->saveIfNeeded();
    settings_.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel_.reset();
}

std::intptr_t PluginHostApp::command(std::intptr_t command, std::intptr_t, std::intptr_t) {
    PluginWindow* window = mainWindow_ ? mainWindow_->getPluginWindow() : nullptr;
    switch (command) {
        case 1:
            if (window) fullScreenFlag = window->toggleBorderlessFullScreen() ? 1 : 0;
            return reinterpret_cast<std::intptr_t>(&fullScreenFlag);
        case 2:
            if (window) fullScreenFlag = window->countsAsFullScreen() ? 1 : 0;
            return reinterpret_cast<std::intptr_t>(&fullScreenFlag);
        case 3:
            if (mainWindow_) mainWindow_->showAudioSettings();
            return 0;
        case 4:
            return reinterpret_cast<std::intptr_t>(&alwaysZero[0]);
        case 5:
            return reinterpret_cast<std::intptr_t>(&alwaysZero[1]);
        case 8:
            installPlugin();
            return 0;
        case 9:
            // Asked from the library's own menu handler: quitting closes its editor, which must not
            // be destroyed while that handler is still on the stack.
            juce::MessageManager::callAsync([] {
                if (auto* app = dynamic_cast<PluginHostApp*>(juce::JUCEApplicationBase::getInstance()))
                    app->confirmQuit();
            });
            return 0;
        default:
            return 0;
    }
}

}  // namespace TQ::Host
