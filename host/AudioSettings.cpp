/*
 * Turns JUCE's device selector into a restyled settings panel and runs the modal dialog around it,
 * which stores the chosen device when it closes. The constructor renames the selector's labels,
 * and those new texts are the keys by which the layout later finds each row. A device change
 * arrives through the listener, prunes graph connections that are no longer legal and points the
 * Test button at the tone again. The tone is started on the message thread and rendered in the
 * audio callback, with the device manager's callback lock guarding the handover.
 */
#include "host/AudioSettings.h"

#include "host/FilterGraph.h"
#include "host/GraphLayout.h"

namespace TQ::Host {

namespace {
// The labels JUCE 7's selector gives its rows, and what we call them.
constexpr const char* kTypeLabel = "Audio device type:";
constexpr const char* kMidiInLabel = "Active MIDI inputs:";
constexpr const char* kMidiOutLabel = "MIDI Output:";
}  // namespace

std::unique_ptr<juce::XmlElement> currentDeviceState(juce::AudioDeviceManager& deviceManager) {
    // JUCE keeps state only once the user chose something; a dialog closed unchanged still
    // records the device in use, in the manager's own element and attribute names.
    auto xml = std::make_unique<juce::XmlElement>("DEVICESETUP");
    const juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager.getAudioDeviceSetup();
    xml->setAttribute("deviceType", deviceManager.getCurrentAudioDeviceType());
    xml->setAttribute("audioOutputDeviceName", setup.outputDeviceName);
    xml->setAttribute("audioInputDeviceName", setup.inputDeviceName);
    // With no device open, only the type and the two device names are recorded.
    if (auto* device = deviceManager.getCurrentAudioDevice()) {
        xml->setAttribute("audioDeviceRate", device->getCurrentSampleRate());
        // A buffer size equal to the device's default is left out: with a default of 512, a
        // current 512 writes nothing and 256 writes "256".
        if (device->getDefaultBufferSize() != device->getCurrentBufferSizeSamples())
            xml->setAttribute("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
        // Base 2 writes the channel set as a bit string: channels 0 and 1 give "11".
        if (!setup.useDefaultOutputChannels) xml->setAttribute("audioDeviceOutChans", setup.outputChannels.toString(2));
    }
    for (const auto& input : juce::MidiInput::getAvailableDevices()) {
        if (deviceManager.isMidiInputDeviceEnabled(input.identifier)) {
            auto* child = xml->createNewChildElement("MIDIINPUT");
            child->setAttribute("name", input.name);
            child->setAttribute("identifier", input.identifier);
        }
    }
    if (auto* out = deviceManager.getDefaultMidiOutput()) {
        xml->setAttribute("defaultMidiOutput", out->getName());
        xml->setAttribute("defaultMidiOutputDevice", out->getIdentifier());
    }
    return xml;
}

void runAudioSettingsDialog(juce::Component& content, AudioSettings& settings, juce::Component* centreAround,
                            juce::PropertiesFile& propertiesFile, juce::AudioDeviceManager& deviceManager,
                            FilterGraph& graph) {
    // The content cannot sit in two dialogs at once.
    static juce::Component::SafePointer<juce::DialogWindow> open;
    // The modal loop below keeps dispatching messages, so a second call can arrive while the first
    // is still inside it.
    if (open) {
        open->toFront(true);
        return;
    }
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Audio Settings";
    options.dialogBackgroundColour = juce::Colour(0xFF141923);
    // The window only borrows the content, so destroying the dialog leaves it alive for the next
    // opening.
    options.content.setNonOwned(&content);
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;
    std::unique_ptr<juce::DialogWindow> dialog(options.create());
    open = dialog.get();
    settings.resized();
    // Blocks until the dialog closes; the state is therefore read only after the user's last
    // choice.
    dialog->runModalLoop();
    open = nullptr;
    dialog.reset();

    std::unique_ptr<juce::XmlElement> state = deviceManager.createStateXml();
    if (!state) state = currentDeviceState(deviceManager);
    // The pointer is never null here, since the fallback above always builds an element.
    propertiesFile.setValue("audioDeviceState", state.get());
    propertiesFile.saveIfNeeded();
    // The graph is marked changed only if a connection was really removed, so merely opening and
    // closing the dialog does not mark it.
    if (graph.getGraph().removeIllegalConnections()) graph.markChanged();
}

// Looks at direct children only and needs the exact text; the first match wins.
juce::Label* findLabel(const juce::Component& parent, const juce::String& text) {
    for (auto* child : parent.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child); label && label->getText() == text) return label;
    return nullptr;
}

// Searches depth first, testing a component before its children, because the Test button sits
// inside the nested device panel rather than directly in the selector.
juce::TextButton* findTextButton(juce::Component& root, const juce::String& text) {
    if (auto* button = dynamic_cast<juce::TextButton*>(&root); button && button->getButtonText() == text) return button;
    for (auto* child : root.getChildren())
        if (auto* found = findTextButton(*child, text)) return found;
    return nullptr;
}

void AudioSettings::ToneCallback::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs,
                                                                   int numOutputs, int numSamples,
                                                                   const juce::AudioIODeviceCallbackContext&) {
    // The device manager hands later callbacks a scratch buffer it does not clear.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c]) juce::FloatVectorOperations::clear(outputs[c], numSamples);
    // Rendering comes after the clearing, so samples the tone does not write stay silent.
    tone.render(outputs, numOutputs, numSamples);
}

AudioSettings::AudioSettings(juce::AudioDeviceManager& manager)
    : juce::AudioDeviceSelectorComponent(manager, 0, 0, 0, 256, true, true, true, false), deviceManager_(manager) {
    setItemHeight(Layout::kSettingsItemHeight);
    renameLabels();
    setOpaque(false);
    deviceManager_.addAudioCallback(&toneCallback_);
    deviceManager_.addChangeListener(&deviceListener_);
    hookTestButton();
}

// The manager keeps plain pointers to both members, so they are unregistered here, before the
// members themselves are destroyed.
AudioSettings::~AudioSettings() {
    deviceManager_.removeChangeListener(&deviceListener_);
    deviceManager_.removeAudioCallback(&toneCallback_);
}

void AudioSettings::renameLabels() {
    const std::pair<const char*, const char*> names[] = {
        {kTypeLabel, "Driver Type"}, {kMidiInLabel, "MIDI Inputs"}, {kMidiOutLabel, "MIDI Output"}};
    // The new texts must stay equal to those resized() searches for; otherwise a row is no longer
    // found and drops out of the layout.
    for (const auto& [from, to] : names) {
        if (auto* label = findLabel(*this, from)) {
            label->setText(to, juce::dontSendNotification);
            label->setColour(juce::Label::textColourId, juce::Colour(0xFFA0A0A0));
            label->setBorderSize(juce::BorderSize<int>(0, 0, 0, 8));
        }
    }
}

// Does nothing while no such button exists, and repeating it merely replaces the handler, so it
// may be called after any event that could have rebuilt the panel.
void AudioSettings::hookTestButton() {
    // JUCE's playTestSound is not virtual: the button it makes is pointed at our tone instead,
    // after every rebuild of the device panel.
    if (auto* button = findTextButton(*this, "Test")) button->onClick = [this] { playTestTone(); };
}

void AudioSettings::playTestTone() {
    auto* device = deviceManager_.getCurrentAudioDevice();
    // A missing or closed device gives a rate of 0.
    const double rate = device != nullptr && device->isOpen() ? device->getCurrentSampleRate() : 0.0;
    toneCallback_.tone.press(rate, [this](const std::function<void()>& swap) {
        // The device manager holds this lock while it runs its callbacks, so the swap cannot
        // happen in the middle of a rendered block.
        const juce::ScopedLock lock(deviceManager_.getAudioCallbackLock());
        swap();
    });
}

void AudioSettings::deviceChanged() {
    if (graph_ && graph_->getGraph().removeIllegalConnections()) graph_->markChanged();
    // JUCE's own listener may run after this one and rebuild the device panel.
    juce::Component::SafePointer<AudioSettings> self(this);
    // Queued behind the current notification, so it runs after JUCE's listener; the safe pointer
    // covers a panel deleted before the message arrives.
    juce::MessageManager::callAsync([self] {
        if (self) self->hookTestButton();
    });
    // Hooked at once as well, so a click before the queued message already plays our tone.
    hookTestButton();
}

void AudioSettings::resized() {
    const int w = getWidth();
    // Each label leads to its row through the component it is attached to; a row that is absent
    // stays null and is passed over below.
    juce::Label* typeLabel = findLabel(*this, "Driver Type");
    juce::Label* midiInLabel = findLabel(*this, "MIDI Inputs");
    juce::Label* midiOutLabel = findLabel(*this, "MIDI Output");
    juce::Component* typeBox = typeLabel ? typeLabel->getAttachedComponent() : nullptr;
    auto* midiList = midiInLabel ? dynamic_cast<juce::ListBox*>(midiInLabel->getAttachedComponent()) : nullptr;
    juce::Component* midiOut = midiOutLabel ? midiOutLabel->getAttachedComponent() : nullptr;

    // The device panel is the one child that is none of the rows or their labels.
    juce::Component* devicePanel = nullptr;
    for (auto* child : getChildren())
        if (child != typeBox && child != midiList && child != midiOut && !dynamic_cast<juce::Label*>(child))
            devicePanel = child;

    Layout::SettingsInput in;
    in.width = w;
    in.height = getHeight();
    in.hasTypeBox = typeBox != nullptr;
    if (devicePanel) {
        // Laid out at the full width first: its height follows from its rows.
        devicePanel->setBounds(0, devicePanel->getY(), w, devicePanel->getHeight());
        // setBounds calls resized() only when the size changes, so this explicit call refreshes
        // the panel's height even at an unchanged width.
        devicePanel->resized();
        in.devicePanelHeight = devicePanel->getHeight();
    }
    in.hasMidiInputs = midiList != nullptr;
    if (midiList) {
        midiList->setRowHeight(juce::jmin(22, Layout::kSettingsItemHeight));
        // JUCE's rule for its MIDI list (a private class): two rows at least, all rows at most.
        in.midiListBestHeight = [midiList](int preferred) {
            const int extra = midiList->getOutlineThickness() * 2;
            const int rows = midiList->getModel() ? midiList->getModel()->getNumRows() : 0;
            // With rows of 22 and an outline of 1, extra is 2: five rows and a preferred 80 give
            // min(112, 80) = 80, while a single row gives 24, raised to the two-row minimum of 46.
            return juce::jmax(midiList->getRowHeight() * 2 + extra,
                              juce::jmin(midiList->getRowHeight() * rows + extra, preferred));
        };
    }
    in.hasMidiOutput = midiOut != nullptr;

    const Layout::SettingsLayout l = Layout::layoutSettings(in);
    const auto place = [](juce::Component* c, const Layout::Rect& r) {
        if (c) c->setBounds(r.x, r.y, r.w, r.h);
    };
    place(typeBox, l.typeBox);
    place(devicePanel, l.devicePanel);
    place(midiList, l.midiList);
    place(midiInLabel, l.midiListLabel);
    place(midiOut, l.midiOutput);
    hookTestButton();

    // The panel's own height from its lowest child, then the parent follows it.
    int lowest = 0;
    for (auto* child : getChildren()) lowest = juce::jmax(lowest, child->getBottom());
    const int space = Layout::kSettingsItemHeight / 4;
    // A changed size makes JUCE call resized() again from within setSize; the comparison ends that
    // once the height fits. With items 24 high, space is 6, so a lowest edge of 300 asks for a
    // height of 318.
    if (getHeight() != lowest + 3 * space) setSize(getWidth(), lowest + 3 * space);
    if (auto* parent = getParentComponent()) parent->resized();
}

}  // namespace TQ::Host
