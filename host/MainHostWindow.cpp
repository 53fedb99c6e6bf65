/*
 * Sets up the devices and the graph, then works from callbacks. The constructor registers the
 * plug-in formats, opens the audio device, switches the MIDI inputs and only then creates the
 * graph document, which is handed those managers. After that a one-second timer polls the product
 * plug-in and passes its requests on to the settings dialog, the installer or the application. A
 * change in the known plug-in list writes that list back to the settings, and the graph panel's
 * menu turns a chosen item id into a description for the graph.
 */
#include "host/MainHostWindow.h"

#include "host/PluginInstaller.h"

#include "host/PluginWindow.h"
#include "host/TestTone.h"
#include "host/audio/LinuxAudioDeviceType.h"
#include "platform/vst/VstAbi.h"

namespace TQ::Host {

int testToneState() { return TestTone::state(); }

void HostDeviceManager::createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) {
    // Ours first: a fresh start opens its default (all outputs of a card) before JUCE's own types.
    types.add(createLinuxAudioDeviceType().release());
    juce::AudioDeviceManager::createAudioDeviceTypes(types);
}

MainHostWindow::MainHostWindow(juce::PropertiesFile& settings, bool concert)
    : juce::DocumentWindow("Quorvenda", juce::Colour(0xFF1A1B22), juce::DocumentWindow::allButtons, true),
      settings_(settings) {
    formatManager_.addFormat(new juce::VSTPluginFormat());
    formatManager_.addFormat(new InternalPluginFormat());

    // Errors are dropped: without a device the program runs silent.
    const std::unique_ptr<juce::XmlElement> savedState = settings_.getXmlValue("audioDeviceState");
    // Asks for no inputs and up to 256 outputs. The final true lets JUCE fall back to a default
    // device when the saved one does not open.
    deviceManager_.initialise(0, 256, savedState.get(), true);
    // A fresh start whose first type opens nothing (no card, or a sound server holding it) tries
    // the next types in order rather than stay silent.
    openNextWorkingDeviceType(deviceManager_, savedState != nullptr);

    // Inputs named "from..." are other programs' network ports: they keep their saved state.
    const auto inputs = juce::MidiInput::getAvailableDevices();
    for (int i = inputs.size(); --i >= 0;)
        if (!inputs[i].name.startsWith("from"))
            deviceManager_.setMidiInputDeviceEnabled(inputs[i].identifier, !concert);

    setResizable(true, false);
    setResizeLimits(400, 300, 10000, 10000);
    centreWithSize(640, 400);

    // The window owns the document from here on and deletes it; false keeps the window's size
    // instead of fitting it to the content.
    setContentOwned(new GraphDocumentComponent(formatManager_, deviceManager_), false);
    setVisible(false);
    // The panel offers the menu only while it lies inside this window (not in the dialog).
    getGraphEditor()->parts().graphPanel().onPluginMenu = [this](double x, double y) { showPluginMenu(x, y); };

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
                // Any child not tagged BLACKLISTED is tried as a description, and one that does
                // not load is skipped, so a bad entry costs only itself.
                if (desc.loadFromXml(*e)) knownPlugins_.addType(desc);
            }
        }
    }
    sortMethod_ = static_cast<juce::KnownPluginList::SortMethod>(
        settings_.getIntValue("pluginSortMethod", juce::KnownPluginList::sortByManufacturer));
    // Registered only after the saved list is in: loading it with a listener attached would
    // trigger a needless write of the same list.
    knownPlugins_.addChangeListener(this);

    juce::Process::setPriority(juce::Process::HighPriority);
    startTimer(1000);
}

MainHostWindow::~MainHostWindow() {
    stopTimer();
    knownPlugins_.removeChangeListener(this);
    settings_.setValue("mainWindowPos", getWindowStateAsString());
    // Deletes the graph document while the device and format managers still exist. Left to the
    // base class destructor, it would go after these members, to which it was given references.
    clearContentComponent();
}

// Null once the content is cleared. getGraph() dereferences the result unchecked, so it may be
// called only while the document exists.
GraphDocumentComponent* MainHostWindow::getGraphEditor() const {
    return dynamic_cast<GraphDocumentComponent*>(getContentComponent());
}

void MainHostWindow::showAudioSettings() {
    if (auto* doc = getGraphEditor())
        runAudioSettingsDialog(*doc, doc->parts().settings(), pluginWindow_, settings_, deviceManager_,
                               doc->getGraph());
}

void MainHostWindow::timerCallback() {
    if (testToneState() != 0) return;
    // Both pointers are needed, and the application sets them after construction, so ticks before
    // that or after either is cleared do nothing.
    if (!pluginWindow_ || !product_) return;
    pluginWindow_->setVisible(true);
    pluginWindow_->settlePlace();

    Vst::AEffect* plugin = vstEffectOf(product_);
    if (!plugin || !plugin->dispatcher) return;
    // The private request poll: the address of a request word, or 0.
    auto* word = reinterpret_cast<std::int32_t*>(plugin->dispatcher(plugin, -2, 0, 0, nullptr, 0.0f));
    if (!word || *word == 0) return;
    // The word is copied and zeroed before acting, because the settings dialog returns only when
    // it closes: a tick during that wait would otherwise find the same request and start it again.
    const std::int32_t request = *word;
    *word = 0;
    // Other values are dropped, having already been cleared.
    if (request == 3) {
        showAudioSettings();
    } else if (request == 8) {
        installPlugin();
    } else if (request == 9) {
        if (onQuitRequest) onQuitRequest();
    }
}

bool MainHostWindow::keyPressed(const juce::KeyPress&) {
    // Moves the focus only; the key itself is not forwarded, and false leaves it unhandled.
    if (pluginWindow_) pluginWindow_->grabKeyboardFocus();
    return false;
}

// Rebuilds the whole element on each change, in the form the constructor reads: descriptions
// first, then one BLACKLISTED child per id. It is saved at once rather than after the settings'
// delay.
void MainHostWindow::changeListenerCallback(juce::ChangeBroadcaster*) {
    auto xml = std::make_unique<juce::XmlElement>("KNOWNPLUGINS");
    for (const auto& desc : knownPlugins_.getTypes()) xml->addChildElement(desc.createXml().release());
    for (const auto& id : knownPlugins_.getBlacklistedFiles())
        xml->createNewChildElement("BLACKLISTED")->setAttribute("id", id);
    settings_.setValue("pluginList", xml.get());
    settings_.saveIfNeeded();
    if (auto* doc = getGraphEditor()) doc->parts().updateMidiOutput();
}

void MainHostWindow::addPluginsToMenu(juce::PopupMenu& menu) const {
    for (int i = 0; i < builtInTypes_.size(); ++i) menu.addItem(i + 1, builtInTypes_[i].name);
    menu.addSeparator();
    // The sort method affects only the layout: JUCE numbers each item by its position in
    // getTypes(), which chosenPluginType relies on.
    juce::KnownPluginList::addToMenu(menu, knownPlugins_.getTypes(), sortMethod_);
}

std::optional<juce::PluginDescription> MainHostWindow::chosenPluginType(int itemId) const {
    // Built-in ids start at 1 because JUCE reports a dismissed menu as 0. Id 3 gives
    // builtInTypes_[2], and kFirstKnownPluginItem + 1 gives known[1].
    if (itemId >= 1 && itemId <= builtInTypes_.size()) return builtInTypes_[itemId - 1];
    const juce::Array<juce::PluginDescription> known = knownPlugins_.getTypes();
    // Compared as a difference: ids near the top of the range must not wrap.
    if (itemId >= kFirstKnownPluginItem && itemId - kFirstKnownPluginItem < known.size())
        return known[itemId - kFirstKnownPluginItem];
    return std::nullopt;
}

void MainHostWindow::addChosenPluginType(int itemId, double x, double y) {
    if (const std::optional<juce::PluginDescription> desc = chosenPluginType(itemId))
        getGraph().addPluginNode(*desc, x, y);
}

void MainHostWindow::showPluginMenu(double x, double y) {
    juce::PopupMenu menu;
    addPluginsToMenu(menu);
    // The menu returns at once and answers later; the safe pointer becomes null if the window is
    // deleted in between.
    juce::Component::SafePointer<MainHostWindow> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withMousePosition(), [self, x, y](int itemId) {
        if (self) self->addChosenPluginType(itemId, x, y);
    });
}

}  // namespace TQ::Host
