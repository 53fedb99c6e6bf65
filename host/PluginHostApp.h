// The desktop program's application object: reads the command line, runs capture mode or hands the
// line to a running copy, or starts the host proper (settings, look, hidden main window with the
// devices, the graph with our library as a VST 2.4 plug-in, and the library's window). It is also
// the IHost the library asks for services. Message thread only.
#pragma once

#include "host/HostCommandLine.h"
#include "host/X11WindowForms.h"
#include "platform/vst/HostInterface.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace TQ::Host {

class HandOverServer;
class LookAndFeel_Quorvenda;
class MainHostWindow;

class PluginHostApp : public juce::JUCEApplication, public TQ::IHost {
public:
    PluginHostApp();
    ~PluginHostApp() override;

    const juce::String getApplicationName() override { return "Quorvenda"; }
    const juce::String getApplicationVersion() override { return "1.9.10"; }
    // The hand-over is our own, made in initialise after capture mode had its chance.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /// The quit question; on OK closes the windows and quits. Returns while the box waits.
    void confirmQuit();

    // IHost
    std::intptr_t command(std::intptr_t command, std::intptr_t a, std::intptr_t b) override;
    bool isConcert() override { return line_.concert; }

    /// The settings file: $XDG_CONFIG_HOME/Quorvenda/Quorvenda.settings (a slave copy keeps one
    /// of its own beside it).
    static juce::File settingsFile(bool slave);

private:
    void startHost();
    void sendArgumentText();
    /// The library failed to load: a box naming the file and the loader's reason, then exit 1.
    void reportLibraryFailure(const juce::String& file);

    HostCommandLine line_;
    Rect concertRect_;
    juce::String argumentText_;
    std::unique_ptr<juce::PropertiesFile> settings_;
    std::unique_ptr<LookAndFeel_Quorvenda> lookAndFeel_;
    std::unique_ptr<MainHostWindow> mainWindow_;
    std::unique_ptr<HandOverServer> handOver_;
    std::unique_ptr<QueuedEventWake> eventWake_;
    juce::AudioProcessor* product_ = nullptr;
    bool capture_ = false;
};

}  // namespace TQ::Host
