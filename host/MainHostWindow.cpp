#include "host/MainHostWindow.h"

#include "host/PluginWindow.h"
#include "platform/vst/VstAbi.h"

#include <cstdio>

namespace TQ::Host {

int testToneState() { return 0; }

void HostDeviceManager::createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) {
    juce::AudioDeviceManager::createAudioDeviceTypes(types);
}

MainHostWindow::MainHostWindow(juce::PropertiesFile& settings, bool concert)
    : juce::DocumentWindow("Quorvenda", juce::Colour(0xFF1A1B22), juce::DocumentWindow::allButtons, true),
      settings_(settings) {
    formatManager_.addFormat(new juce::VSTPluginFormat());
    formatManager_.addFormat(new InternalPluginFormat());

    // Errors are dropped: without a device the program runs silent.
    const std::unique_ptr<juce::XmlElement> savedState = settings_.getXmlValue("audioDeviceState");
    deviceManager_.initialise(0, 256, savedState.get(), true);
    // A fresh start whose first type opens nothing (no card, or a sound server holding it) tries
    // the next types in order rather than stay silent.
    if (!savedState && !deviceManager_.getCurrentAudioDevice()) {
        for (auto* type : deviceManager_.getAvailableDeviceTypes()) {
            deviceManager_.setCurrentAudioDeviceType(type->getTypeName(), true);
            if (deviceManager_.getCurrentAudioDevice()) break;
        }
    }

    // Inputs named "from..." are other programs' network ports: they keep their saved state.
    const auto inputs = juce::MidiInput::getAvailableDevices();
    for (int i = inputs.size(); --i >= 0;)
        if (!inputs[i].name.startsWith("from"))
            deviceManager_.setMidiInputDeviceEnabled(inputs[i].identifier, !concert);

    setResizable(true, false);
    setResizeLimits(400, 300, 10000, 10000);
    centreWithSize(640, 400);

    setContentOwned(new GraphDocumentComponent(formatManager_, deviceManager_), false);
    setVisible(false);

    builtInTypes_ = InternalPluginFormat().allTypes();

    if (std::unique_ptr<juce::XmlElement> list = settings_.getXmlValue("pluginList");
        list && list->getTagName().equalsIgnoreCase("KNOWNPLUGINS")) {
        knownPlugins_.clear();
        knownPlugins_.clearBlacklistedFiles();
        for (const auto* e : list->getChildIterator()) {
            if (e->hasTagName("BLACKLISTED")) {
                knownPlugins_.addToBlacklist(e->getStringAttribute("id"));
            } else {
                juce::PluginDescription desc;
                if (desc.loadFromXml(*e)) knownPlugins_.addType(desc);
            }
        }
    }
    sortMethod_ = static_cast<juce::KnownPluginList::SortMethod>(
        settings_.getIntValue("pluginSortMethod", juce::KnownPluginList::sortByManufacturer));
    knownPlugins_.addChangeListener(this);

    juce::Process::setPriority(juce::Process::HighPriority);
    startTimer(1000);
}

MainHostWindow::~MainHostWindow() {
    stopTimer();
    knownPlugins_.removeChangeListener(this);
    settings_.setValue("mainWindowPos", getWindowStateAsString());
    clearContentComponent();
}

GraphDocumentComponent* MainHostWindow::getGraphEditor() const {
    return dynamic_cast<GraphDocumentComponent*>(getContentComponent());
}

void MainHostWindow::showAudioSettings() {
    // The dialog comes with the audio settings work; until then the request is only noted.
    std::fprintf(stderr, "Quorvenda: the audio settings dialog is not available in this build\n");
    juce::Logger::writeToLog("Audio settings requested: not available in this build");
}

void MainHostWindow::timerCallback() {
    if (testToneState() != 0) return;
    if (!pluginWindow_ || !product_) return;
    pluginWindow_->setVisible(true);
    if (pluginWindow_->takeMaximisedNote()) pluginWindow_->makeBorderlessFullScreen();

    Vst::AEffect* plugin = vstEffectOf(product_);
    if (!plugin || !plugin->dispatcher) return;
    // The private request poll: the address of a request word, or 0.
    auto* word = reinterpret_cast<std::int32_t*>(plugin->dispatcher(plugin, -2, 0, 0, nullptr, 0.0f));
    if (!word || *word == 0) return;
    const std::int32_t request = *word;
    *word = 0;
    if (request == 3) {
        showAudioSettings();
    } else if (request == 9) {
        if (onQuitRequest) onQuitRequest();
    }
}

bool MainHostWindow::keyPressed(const juce::KeyPress&) {
    if (pluginWindow_) pluginWindow_->grabKeyboardFocus();
    return false;
}

void MainHostWindow::changeListenerCallback(juce::ChangeBroadcaster*) {
    auto xml = std::make_unique<juce::XmlElement>("KNOWNPLUGINS");
    for (const auto& desc : knownPlugins_.getTypes()) xml->addChildElement(desc.createXml().release());
    for (const auto& id : knownPlugins_.getBlacklistedFiles())
        xml->createNewChildElement("BLACKLISTED")->setAttribute("id", id);
    settings_.setValue("pluginList", xml.get());
    settings_.saveIfNeeded();
}

}  // namespace TQ::Host
