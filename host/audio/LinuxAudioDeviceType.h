// Device type "Linux Audio": every ALSA playback and capture PCM device as a device of its own and,
// for every card with two or more playback devices, "All outputs (card)", which plays through all
// of them at once as one multichannel device. Device changes are noticed by inotify on /dev/snd and
// picked up 500 ms later, when the card has settled.
#pragma once

#include "host/audio/LinuxAudioDevice.h"
#include "platform/alsa/DeviceLists.h"
#include "platform/alsa/DeviceWatcher.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace TQ::Host {

class LinuxAudioDeviceType : public juce::AudioIODeviceType, private juce::Timer, private juce::AsyncUpdater {
public:
    static constexpr const char* kTypeName = "Linux Audio";

    /// Over the machine's ALSA cards, watching /dev/snd from the first scan on.
    LinuxAudioDeviceType();
    /// Over a given system (tests); `watchFolder` empty: no watching.
    LinuxAudioDeviceType(std::shared_ptr<TQ::System::Audio::AudioSystem> system, std::string watchFolder);
    ~LinuxAudioDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    /// 0 both ways: the first all-outputs entry when there is one, else the default device.
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

    /// Rescans; replaces the lists when anything changed; always tells the listeners.
    void systemDeviceChanged();

    bool hasScanned() const { return hasScanned_; }
    const TQ::System::Audio::DeviceLists& lists() const { return lists_; }

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;

    std::shared_ptr<TQ::System::Audio::AudioSystem> system_;
    std::string watchFolder_;
    bool hasScanned_ = false;
    TQ::System::Audio::DeviceLists lists_;
    std::unique_ptr<TQ::System::Audio::DeviceWatcher> watcher_;
};

/// The type the host puts first in its device manager's list (its createAudioDeviceTypes adds this
/// before JUCE's own ALSA and JACK types).
std::unique_ptr<juce::AudioIODeviceType> createLinuxAudioDeviceType();

/// Start-up without saved state: a sound server holding the card must not silence a fresh start.
/// When no device is open after initialising, tries the types after the current one in the
/// manager's order and keeps the first whose default device opens. Answers whether a device is
/// open; with saved state it changes nothing.
bool openNextWorkingDeviceType(juce::AudioDeviceManager& manager, bool hadSavedState);

}  // namespace TQ::Host
