/*
 * Lists the audio devices for JUCE, creates them by name and keeps the lists current as hardware
 * comes and goes. The first scan also starts a watcher, whose signal passes through the async
 * updater to a timer on the message thread; when the timer fires, the devices are scanned again
 * and the listeners told. Names and IDs are used as parallel lists, so an index found in one is
 * valid in the other. A separate helper moves a device manager on to a later type when its current
 * one opened nothing.
 */
#include "host/audio/LinuxAudioDeviceType.h"

#include "platform/alsa/AlsaAudioSystem.h"

#include <algorithm>

namespace TQ::Host {

using namespace TQ::System::Audio;

namespace {

constexpr int kSettleMs = 500;  // a card appears as a burst of device nodes: rescan once it settled

juce::StringArray toStringArray(const std::vector<std::string>& names) {
    juce::StringArray out;
    for (const std::string& n : names) out.add(juce::String::fromUTF8(n.c_str()));
    return out;
}

int indexIn(const std::vector<std::string>& list, const std::string& value) {
    const auto it = std::find(list.begin(), list.end(), value);
    // The first match wins: looking for "b" in a, b, b answers 1.
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

}  // namespace

LinuxAudioDeviceType::LinuxAudioDeviceType() : LinuxAudioDeviceType(std::make_shared<AlsaAudioSystem>(), "/dev/snd") {
    setAlsaErrorLog([](const std::string& line) { juce::Logger::writeToLog(juce::String::fromUTF8(line.c_str())); });
}

LinuxAudioDeviceType::LinuxAudioDeviceType(std::shared_ptr<AudioSystem> system, std::string watchFolder)
    : juce::AudioIODeviceType(kTypeName), system_(std::move(system)), watchFolder_(std::move(watchFolder)) {}

LinuxAudioDeviceType::~LinuxAudioDeviceType() {
    watcher_.reset();  // its thread is joined: no further update can be triggered
    cancelPendingUpdate();
    // Stopped last, because an update still pending could have started the timer again.
    stopTimer();
}

void LinuxAudioDeviceType::scanForDevices() {
    hasScanned_ = true;
    lists_ = scanDeviceLists(*system_);
    // Made once, by the first scan, and kept through later ones. An empty folder name means no
    // watching, so the lists then change only when a scan is asked for.
    if (!watcher_ && !watchFolder_.empty())
        watcher_ = std::make_unique<DeviceWatcher>([this] { triggerAsyncUpdate(); }, watchFolder_);
}

juce::StringArray LinuxAudioDeviceType::getDeviceNames(bool wantInputNames) const {
    return toStringArray(wantInputNames ? lists_.inputNames : lists_.outputNames);
}

// The first entry is the default in both directions; the answer is 0 even when the list is empty.
int LinuxAudioDeviceType::getDefaultDeviceIndex(bool) const { return 0; }

int LinuxAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const {
    auto* ours = dynamic_cast<LinuxAudioDevice*>(device);
    if (ours == nullptr) return -1;
    // Looked up by ID rather than by the name shown. An empty input ID means the device has no
    // input side.
    if (asInput) return ours->inputId().empty() ? -1 : indexIn(lists_.inputIds, ours->inputId());
    return ours->outputId() ? indexIn(lists_.outputIds, *ours->outputId()) : -1;
}

juce::AudioIODevice* LinuxAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                        const juce::String& inputDeviceName) {
    const int out = outputDeviceName.isEmpty() ? -1 : indexIn(lists_.outputNames, outputDeviceName.toStdString());
    const int in = inputDeviceName.isEmpty() ? -1 : indexIn(lists_.inputNames, inputDeviceName.toStdString());
    // A name that is not in the list counts like an empty one, so one matching side is enough:
    // output unknown and input at 2 still creates a device with input only.
    if (out < 0 && in < 0) return nullptr;
    std::optional<std::string> outputId;
    if (out >= 0) outputId = lists_.outputIds[out];
    auto device = std::make_unique<LinuxAudioDevice>(outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName,
                                                     getTypeName(), *system_, outputId,
                                                     in >= 0 ? lists_.inputIds[in] : std::string());
    if (!device->initialise()) return nullptr;
    return device.release();
}

void LinuxAudioDeviceType::systemDeviceChanged() {
    DeviceLists fresh = scanDeviceLists(*system_);
    // The lists are replaced only when the scan differs, but the listeners are called either way.
    if (!(fresh == lists_)) {
        hasScanned_ = true;
        lists_ = std::move(fresh);
    }
    callDeviceChangeListeners();
}

// Starting a running timer resets its countdown: signals at 0, 200 and 400 ms lead to a single
// scan at about 900 ms.
void LinuxAudioDeviceType::handleAsyncUpdate() { startTimer(kSettleMs); }

void LinuxAudioDeviceType::timerCallback() {
    stopTimer();
    systemDeviceChanged();
}

std::unique_ptr<juce::AudioIODeviceType> createLinuxAudioDeviceType() {
    return std::make_unique<LinuxAudioDeviceType>();
}

bool openNextWorkingDeviceType(juce::AudioDeviceManager& manager, bool hadSavedState) {
    if (manager.getCurrentAudioDevice() != nullptr) return true;
    // A saved choice that did not open is left selected instead of being replaced by another type.
    if (hadSavedState) return false;
    const auto& types = manager.getAvailableDeviceTypes();
    const juce::String current = manager.getCurrentAudioDeviceType();
    // Only types after the current one are tried: with the current at 0 of 3, these are 1 and 2.
    // If its name is not found, the search covers the whole list.
    int start = 0;
    for (int i = 0; i < types.size(); ++i)
        if (types[i]->getTypeName() == current) start = i + 1;
    for (int i = start; i < types.size(); ++i) {
        manager.setCurrentAudioDeviceType(types[i]->getTypeName(), true);  // opens the type's default devices
        if (manager.getCurrentAudioDevice() != nullptr) return true;
    }
    manager.setCurrentAudioDeviceType(current, false);  // nothing opens: the settings show the first type again
    return manager.getCurrentAudioDevice() != nullptr;
}

}  // namespace TQ::Host
