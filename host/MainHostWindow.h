// The host's main window. Never shown: it owns the audio and MIDI devices, the plug-in formats and
// the graph, and once a second shows the product's window and asks the product plug-in for
// requests (opcode -2). Message thread only.
#pragma once

#include "host/FilterGraph.h"
#include "host/GraphDocument.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>

namespace TQ::Host {

class PluginWindow;

/// The device manager of the program: its device types are made here, in one place (the
/// program's own type joins the list here, first).
class HostDeviceManager : public juce::AudioDeviceManager {
public:
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override;
};

class MainHostWindow : public juce::DocumentWindow, private juce::ChangeListener, private juce::Timer {
public:
    /// `concert` disables the MIDI inputs at start (other copies' network inputs excepted).
    MainHostWindow(juce::PropertiesFile& settings, bool concert);
    ~MainHostWindow() override;

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager_; }
    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager_; }
    GraphDocumentComponent* getGraphEditor() const;
    FilterGraph& getGraph() const { return getGraphEditor()->getGraph(); }

    /// The product's window and processor, which the timer looks after; null clears them.
    void setPluginWindow(PluginWindow* window) { pluginWindow_ = window; }
    PluginWindow* getPluginWindow() const noexcept { return pluginWindow_; }
    void setProduct(juce::AudioProcessor* product) { product_ = product; }

    /// Opens the "Audio Settings" dialog and returns when it closes.
    void showAudioSettings();

    /// What the timer does with a request word of the product: 3 the audio settings, 9 the quit
    /// question. Set by the application (the quit question is its own).
    std::function<void()> onQuitRequest;

    /// The timer's upkeep, once (tests call it without waiting a second).
    void timerCallback() override;

    void closeButtonPressed() override { setVisible(false); }
    bool keyPressed(const juce::KeyPress& key) override;

    /// The built-in types in the order audio input, audio output, MIDI input, MIDI output.
    const juce::Array<juce::PluginDescription>& builtInTypes() const noexcept { return builtInTypes_; }

    /// The plug-in type menu of the graph panel's right click: the built-in types as items 1 to
    /// 4, a separator, then the known plug-ins as JUCE lays them out for the sort method (items
    /// from kFirstKnownPluginItem up).
    void addPluginsToMenu(juce::PopupMenu& menu) const;
    /// The type of a menu item: none for an item that names no type.
    std::optional<juce::PluginDescription> chosenPluginType(int itemId) const;
    /// Adds the type of a menu item to the graph at (x, y), fractions of the panel; nothing for
    /// an item that names no type.
    void addChosenPluginType(int itemId, double x, double y);
    static constexpr int kFirstKnownPluginItem = 0x324503F4;
    const juce::KnownPluginList& knownPlugins() const noexcept { return knownPlugins_; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void showPluginMenu(double x, double y);

    juce::PropertiesFile& settings_;
    HostDeviceManager deviceManager_;
    juce::AudioPluginFormatManager formatManager_;
    juce::Array<juce::PluginDescription> builtInTypes_;
    juce::KnownPluginList knownPlugins_;
    juce::KnownPluginList::SortMethod sortMethod_ = juce::KnownPluginList::sortByManufacturer;
    PluginWindow* pluginWindow_ = nullptr;
    juce::AudioProcessor* product_ = nullptr;

    JUCE_DECLARE_NON_COPYABLE(MainHostWindow)
};

/// Whether the test tone of the audio settings plays (the timer then leaves the windows alone).
/// 0 while no tone plays.
int testToneState();

}  // namespace TQ::Host
